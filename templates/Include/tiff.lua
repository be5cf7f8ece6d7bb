-- TIFF structure, shared by the TIFF template and by the EXIF blocks of
-- JPEG, PNG and WebP files: the header, the chain of IFDs and the sub-IFDs
-- they point to (EXIF, GPS, interoperability, SubIFDs), each entry with its
-- tag name, type, count and value. Offsets inside are counted from the
-- header; both byte orders and BigTIFF.
local S = require "layout"

local M = {}

local types = {
    [1] = {"BYTE", 1}, [2] = {"ASCII", 1}, [3] = {"SHORT", 2}, [4] = {"LONG", 4}, [5] = {"RATIONAL", 8},
    [6] = {"SBYTE", 1}, [7] = {"UNDEFINED", 1}, [8] = {"SSHORT", 2}, [9] = {"SLONG", 4}, [10] = {"SRATIONAL", 8},
    [11] = {"FLOAT", 4}, [12] = {"DOUBLE", 8}, [13] = {"IFD", 4}, [16] = {"LONG8", 8}, [17] = {"SLONG8", 8},
    [18] = {"IFD8", 8},
}

M.tiffTags = {
    [0x00FE] = "NewSubfileType", [0x00FF] = "SubfileType", [0x0100] = "ImageWidth", [0x0101] = "ImageLength",
    [0x0102] = "BitsPerSample", [0x0103] = "Compression", [0x0106] = "PhotometricInterpretation",
    [0x0107] = "Threshholding", [0x010A] = "FillOrder", [0x010D] = "DocumentName", [0x010E] = "ImageDescription",
    [0x010F] = "Make", [0x0110] = "Model", [0x0111] = "StripOffsets", [0x0112] = "Orientation",
    [0x0115] = "SamplesPerPixel", [0x0116] = "RowsPerStrip", [0x0117] = "StripByteCounts",
    [0x0118] = "MinSampleValue", [0x0119] = "MaxSampleValue", [0x011A] = "XResolution", [0x011B] = "YResolution",
    [0x011C] = "PlanarConfiguration", [0x011D] = "PageName", [0x011E] = "XPosition", [0x011F] = "YPosition",
    [0x0122] = "GrayResponseUnit", [0x0123] = "GrayResponseCurve", [0x0124] = "T4Options", [0x0125] = "T6Options",
    [0x0128] = "ResolutionUnit", [0x0129] = "PageNumber", [0x012D] = "TransferFunction", [0x0131] = "Software",
    [0x0132] = "DateTime", [0x013B] = "Artist", [0x013C] = "HostComputer", [0x013D] = "Predictor",
    [0x013E] = "WhitePoint", [0x013F] = "PrimaryChromaticities", [0x0140] = "ColorMap", [0x0141] = "HalftoneHints",
    [0x0142] = "TileWidth", [0x0143] = "TileLength", [0x0144] = "TileOffsets", [0x0145] = "TileByteCounts",
    [0x014A] = "SubIFDs", [0x014C] = "InkSet", [0x0151] = "TargetPrinter", [0x0152] = "ExtraSamples",
    [0x0153] = "SampleFormat", [0x0154] = "SMinSampleValue", [0x0155] = "SMaxSampleValue",
    [0x015B] = "JPEGTables", [0x0200] = "JPEGProc", [0x0201] = "JPEGInterchangeFormat",
    [0x0202] = "JPEGInterchangeFormatLength", [0x0211] = "YCbCrCoefficients", [0x0212] = "YCbCrSubSampling",
    [0x0213] = "YCbCrPositioning", [0x0214] = "ReferenceBlackWhite", [0x02BC] = "XMLPacket",
    [0x4746] = "Rating", [0x4749] = "RatingPercent", [0x800D] = "ImageID", [0x8298] = "Copyright",
    [0x83BB] = "IPTC-NAA", [0x8649] = "PhotoshopImageResources", [0x8769] = "ExifIFD", [0x8773] = "InterColorProfile",
    [0x8825] = "GPSIFD", [0x9C9B] = "XPTitle", [0x9C9C] = "XPComment", [0x9C9D] = "XPAuthor",
    [0x9C9E] = "XPKeywords", [0x9C9F] = "XPSubject", [0xA005] = "InteropIFD", [0xC612] = "DNGVersion",
    [0xC613] = "DNGBackwardVersion", [0xC614] = "UniqueCameraModel",
    -- EXIF
    [0x829A] = "ExposureTime", [0x829D] = "FNumber", [0x8822] = "ExposureProgram",
    [0x8824] = "SpectralSensitivity", [0x8827] = "ISOSpeedRatings", [0x8828] = "OECF",
    [0x8830] = "SensitivityType", [0x8832] = "RecommendedExposureIndex", [0x9000] = "ExifVersion",
    [0x9003] = "DateTimeOriginal", [0x9004] = "DateTimeDigitized", [0x9010] = "OffsetTime",
    [0x9011] = "OffsetTimeOriginal", [0x9012] = "OffsetTimeDigitized", [0x9101] = "ComponentsConfiguration",
    [0x9102] = "CompressedBitsPerPixel", [0x9201] = "ShutterSpeedValue", [0x9202] = "ApertureValue",
    [0x9203] = "BrightnessValue", [0x9204] = "ExposureBiasValue", [0x9205] = "MaxApertureValue",
    [0x9206] = "SubjectDistance", [0x9207] = "MeteringMode", [0x9208] = "LightSource", [0x9209] = "Flash",
    [0x920A] = "FocalLength", [0x9214] = "SubjectArea", [0x927C] = "MakerNote", [0x9286] = "UserComment",
    [0x9290] = "SubSecTime", [0x9291] = "SubSecTimeOriginal", [0x9292] = "SubSecTimeDigitized",
    [0xA000] = "FlashpixVersion", [0xA001] = "ColorSpace", [0xA002] = "PixelXDimension",
    [0xA003] = "PixelYDimension", [0xA004] = "RelatedSoundFile", [0xA20B] = "FlashEnergy",
    [0xA20E] = "FocalPlaneXResolution", [0xA20F] = "FocalPlaneYResolution", [0xA210] = "FocalPlaneResolutionUnit",
    [0xA214] = "SubjectLocation", [0xA215] = "ExposureIndex", [0xA217] = "SensingMethod", [0xA300] = "FileSource",
    [0xA301] = "SceneType", [0xA302] = "CFAPattern", [0xA401] = "CustomRendered", [0xA402] = "ExposureMode",
    [0xA403] = "WhiteBalance", [0xA404] = "DigitalZoomRatio", [0xA405] = "FocalLengthIn35mmFilm",
    [0xA406] = "SceneCaptureType", [0xA407] = "GainControl", [0xA408] = "Contrast", [0xA409] = "Saturation",
    [0xA40A] = "Sharpness", [0xA40B] = "DeviceSettingDescription", [0xA40C] = "SubjectDistanceRange",
    [0xA420] = "ImageUniqueID", [0xA430] = "CameraOwnerName", [0xA431] = "BodySerialNumber",
    [0xA432] = "LensSpecification", [0xA433] = "LensMake", [0xA434] = "LensModel", [0xA435] = "LensSerialNumber",
    [0xA500] = "Gamma",
}

M.gpsTags = {
    [0] = "GPSVersionID", "GPSLatitudeRef", "GPSLatitude", "GPSLongitudeRef", "GPSLongitude", "GPSAltitudeRef",
    "GPSAltitude", "GPSTimeStamp", "GPSSatellites", "GPSStatus", "GPSMeasureMode", "GPSDOP", "GPSSpeedRef",
    "GPSSpeed", "GPSTrackRef", "GPSTrack", "GPSImgDirectionRef", "GPSImgDirection", "GPSMapDatum",
    "GPSDestLatitudeRef", "GPSDestLatitude", "GPSDestLongitudeRef", "GPSDestLongitude", "GPSDestBearingRef",
    "GPSDestBearing", "GPSDestDistanceRef", "GPSDestDistance", "GPSProcessingMethod", "GPSAreaInformation",
    "GPSDateStamp", "GPSDifferential", "GPSHPositioningError",
}

M.interopTags = {[1] = "InteroperabilityIndex", [2] = "InteroperabilityVersion", [0x1001] = "RelatedImageWidth",
    [0x1002] = "RelatedImageLength"}

local valueNames = {
    [0x0103] = {[1] = "none", [2] = "CCITT RLE", [3] = "CCITT T.4", [4] = "CCITT T.6", [5] = "LZW",
        [6] = "old JPEG", [7] = "JPEG", [8] = "deflate (Adobe)", [32773] = "PackBits", [32946] = "deflate",
        [34925] = "LZMA", [50000] = "Zstandard", [50001] = "WebP"},
    [0x0106] = {[0] = "white is zero", [1] = "black is zero", [2] = "RGB", [3] = "palette", [4] = "mask",
        [5] = "separated (CMYK)", [6] = "YCbCr", [8] = "CIELab", [32844] = "LogL", [32845] = "LogLuv"},
    [0x0112] = {[1] = "top left", [2] = "top right", [3] = "bottom right", [4] = "bottom left",
        [5] = "left top", [6] = "right top", [7] = "right bottom", [8] = "left bottom"},
    [0x011C] = {[1] = "chunky", [2] = "planar"},
    [0x0128] = {[1] = "none", [2] = "inch", [3] = "centimetre"},
    [0x0153] = {[1] = "unsigned integer", [2] = "signed integer", [3] = "IEEE float", [4] = "undefined"},
    [0x0213] = {[1] = "centred", [2] = "co-sited"},
    [0xA001] = {[1] = "sRGB", [0xFFFF] = "uncalibrated"},
    [0x9207] = {[0] = "unknown", "average", "centre weighted average", "spot", "multi-spot", "pattern", "partial"},
    [0x8822] = {[0] = "not defined", "manual", "normal", "aperture priority", "shutter priority", "creative",
        "action", "portrait", "landscape"},
}

-- Pointers to further IFDs, and the tag names that count there.
local subIfds = {
    [0x8769] = {"ExifIFD", M.tiffTags}, [0x8825] = {"GPSIFD", M.gpsTags}, [0xA005] = {"InteropIFD", M.interopTags},
    [0x014A] = {"SubIFD", M.tiffTags},
}

-- Listed at most: entries per IFD, IFDs in all, values per entry summary.
local ENTRY_LIMIT = S.Limit(5000)
local IFD_LIMIT = S.Limit(1000)
local DEPTH_LIMIT = 4
local SHOWN_VALUES = 8

-- Offset and byte count tags of the image data: strips, then tiles.
local pieceTags = {[0x0111] = {"strips", "offsets"}, [0x0117] = {"strips", "counts"},
    [0x0144] = {"tiles", "offsets"}, [0x0145] = {"tiles", "counts"}}
-- Bytes of offsets and counts read at most per tag for the check.
local PIECE_BYTES = 16777216

local function Decode(data, i, n, little)
    return (little and S.LE or S.BE)(data, i, n)
end

local function Signed(v, n)
    local limit = 2 ^ (8 * n - 1)
    if v >= limit then return v - 2 * limit end
    return v
end

local function Number(v)
    return string.format("%.0f", v)
end

-- Reads `n` bytes at `at` and puts the cursor back.
local function ReadAt(at, n)
    local here = S.Pos()
    S.Seek(at)
    n = math.min(n, S.BytesTillEOF())
    local data = n > 0 and ReadBytes(n).Data or ""
    S.Seek(here)
    return data
end

-- The value of an entry as short text, from its bytes.
-- Every TIFF has a first IFD: an offset of 0 leaves nothing to read.
local function NoIfd(v)
    if v == 0 then return "no IFD", true end
end

local function Summary(tag, typ, count, data, little)
    local info = types[typ]
    if typ == 2 then
        local text = string.gsub(data, "%z+$", "")
        return '"' .. S.Printable(text) .. '"' .. (#data < count and " ..." or "")
    end
    if typ == 7 or typ == 1 and count > SHOWN_VALUES then
        if tag == 0x9000 or tag == 0xA000 or tag == 0x0002 and #data == 4 then
            return '"' .. S.Printable(data) .. '"'
        end
        return S.HexBytes(data, 16)
    end
    local size = info[2]
    local parts = {}
    local n = math.min(count, SHOWN_VALUES, math.floor(#data / size))
    for k = 0, n - 1 do
        local i = 1 + k * size
        local text
        if typ == 5 or typ == 10 then
            local num, den = Decode(data, i, 4, little), Decode(data, i + 4, 4, little)
            if typ == 10 then num, den = Signed(num, 4), Signed(den, 4) end
            text = Number(num) .. "/" .. Number(den)
        elseif typ == 11 or typ == 12 then
            text = S.HexBytes(string.sub(data, i, i + size - 1))
        else
            local v = Decode(data, i, size, little)
            if typ == 6 or typ == 8 or typ == 9 or typ == 17 then v = Signed(v, size) end
            text = Number(v)
            local names = valueNames[tag]
            if names and names[v] and count == 1 then text = text .. " (" .. names[v] .. ")" end
        end
        parts[#parts + 1] = text
    end
    local text = table.concat(parts, ", ")
    if count > n then text = text .. string.format(" ... (%.0f values)", count) end
    return text
end

-- Reads a TIFF structure whose header is at `base` and which may take
-- `size` bytes (nil: to the end of the file). Returns the offsets of the
-- IFDs it listed, keyed by name ("IFD0", "ExifIFD"...), relative to base.
function M.Read(base, size)
    S.At(base)
    local toEnd = S.BytesTillEOF()
    size = size or toEnd
    if size < 8 then
        S.Warn("a TIFF header needs 8 bytes, " .. size .. " are there")
        return {}
    end
    local order = PeekBytes(2).Data
    local little = order == "II"
    if order == "II" then Intel() elseif order == "MM" then Motorola() else
        S.Warn("not a TIFF byte order mark: " .. S.HexBytes(order))
        return {}
    end
    S.Struct("struct", "TiffHeader", little and "little-endian" or "big-endian")
    S.Text(2, "CHAR", "ByteOrder[2]", little and "Intel" or "Motorola")
    local magic = S.U(2, "WORD", "Magic", S.Enum({[42] = "TIFF", [43] = "BigTIFF"}))
    local big = magic == 43
    local first
    if big then
        if size < 16 then
            S.End()
            S.Warn("a BigTIFF header needs 16 bytes")
            return {}
        end
        S.U(2, "WORD", "OffsetSize")
        S.U(2, "WORD", "Reserved")
        first = S.U(8, "QWORD", "FirstIfdOffset", NoIfd, Hex)
    else
        first = S.U(4, "DWORD", "FirstIfdOffset", NoIfd, Hex)
    end
    S.End()
    if magic ~= 42 and magic ~= 43 then
        S.Warn("not a TIFF magic number")
        return {}
    end

    local entrySize, countSize, inline = big and 20 or 12, big and 8 or 2, big and 8 or 4
    local seen, listed, found = {}, 0, {}
    local where = size == toEnd and "the file" or "the data"

    -- The values of an integer array entry (SHORT, LONG, LONG8), as many as
    -- PIECE_BYTES hold.
    local function Values(piece)
        local width = types[piece.typ][2]
        local n = math.min(piece.count, math.floor(PIECE_BYTES / width))
        local data = ReadAt(piece.at, n * width)
        local values = {}
        for k = 0, math.floor(#data / width) - 1 do values[k + 1] = Decode(data, 1 + k * width, width, little) end
        return values
    end

    -- Strips and tiles whose bytes run past the end: a warning naming the
    -- first of them.
    local function CheckPieces(pieces)
        for _, kind in ipairs({"strips", "tiles"}) do
            local p = pieces[kind]
            if p and p.offsets and p.counts then
                local offsets, counts = Values(p.offsets), Values(p.counts)
                local past, first = 0, nil
                for k = 1, math.min(#offsets, #counts) do
                    if offsets[k] + counts[k] > size then
                        past = past + 1
                        first = first or k
                    end
                end
                if past > 0 then
                    S.Warn(string.format("%d of %.0f %s run past the end of %s: %s %d at %s, %.0f bytes, %.0f of them past the end",
                        past, p.offsets.count, kind, where, string.sub(kind, 1, -2), first - 1, S.Hex(offsets[first], 8),
                        counts[first], offsets[first] + counts[first] - size))
                end
            end
        end
    end

    local IFD
    -- One entry of an IFD: tag, type, count and the value or its offset.
    local function Entry(index, tags, pointers, pieces)
        local d = PeekBytes(entrySize).Data
        local tag, typ = Decode(d, 1, 2, little), Decode(d, 3, 2, little)
        local count = Decode(d, 5, big and 8 or 4, little)
        local info = types[typ]
        local name = tags[tag] or ("Tag_" .. S.Hex(tag, 4))
        local total = info and count * info[2]
        local summary, bad
        local valueAt = S.Pos() + 4 + (big and 8 or 4)
        if info then
            if total > inline then
                local offset = Decode(d, 5 + (big and 8 or 4), inline, little)
                if offset + total > size then
                    bad = "the value runs past the end of the data"
                else
                    valueAt = base + offset
                end
            end
            if not bad then
                summary = Summary(tag, typ, count, ReadAt(valueAt, math.min(total, 4096)), little)
            end
        else
            bad = "unknown type " .. typ
        end
        S.Struct("entry", name, bad or summary)
        S.U(2, "WORD", "Tag", nil, Hex)
        S.U(2, "WORD", "Type", info and info[1] or function() return "unknown type", true end)
        S.U(big and 8 or 4, big and "QWORD" or "DWORD", "Count")
        if info and total > inline then
            S.U(inline, big and "QWORD" or "DWORD", "ValueOffset", bad and function() return bad, true end, Hex)
        else
            S.Raw(inline, "BYTE", "Value")
        end
        S.End()
        local piece = tags == M.tiffTags and pieceTags[tag]
        if piece and not bad and (typ == 3 or typ == 4 or typ == 16) then
            pieces[piece[1]] = pieces[piece[1]] or {}
            pieces[piece[1]][piece[2]] = {at = valueAt, typ = typ, count = count}
        end
        local sub = subIfds[tag]
        if sub and info and not bad and (typ == 4 or typ == 13 or typ == 16 or typ == 18) then
            local width = info[2]
            local data = ReadAt(valueAt, math.min(total, 4096))
            for k = 0, math.min(count, 16) - 1 do
                local name = sub[1] .. (count > 1 and ("[" .. k .. "]") or "")
                pointers[#pointers + 1] = {Decode(data, 1 + k * width, width, little), name, sub[2]}
            end
        end
    end

    IFD = function(offset, name, tags, depth)
        if seen[offset] then
            S.Warn(name .. " at " .. S.Hex(offset, 8) .. " was listed already: a loop")
            return nil
        end
        if listed >= IFD_LIMIT then
            S.Note("more than " .. IFD_LIMIT .. " IFDs; the rest is not listed" .. S.Hint())
            return nil
        end
        if offset + countSize > size then
            S.Warn(name .. " at " .. S.Hex(offset, 8) .. " lies past the end of the data")
            return nil
        end
        seen[offset] = true
        listed = listed + 1
        found[name] = offset
        S.At(base + offset)
        S.Struct("struct", name, "at " .. S.Hex(offset, 8))
        local count = S.U(countSize, big and "QWORD" or "WORD", "EntryCount")
        local room = math.floor((size - offset - countSize) / entrySize)
        if count > room then S.Warn(string.format("%.0f entries announced, room for %d", count, room)) end
        local pointers, pieces = {}, {}
        local shown = math.min(count, room, ENTRY_LIMIT)
        for i = 0, shown - 1 do Entry(i, tags, pointers, pieces) end
        if shown < math.min(count, room) then
            S.Unlisted(shown, math.min(count, room), ENTRY_LIMIT, "entries")
            S.At(base + offset + countSize + math.min(count, room) * entrySize)
        end
        local nextOffset = 0
        if shown == count and offset + countSize + count * entrySize + inline <= size then
            nextOffset = S.U(inline, big and "QWORD" or "DWORD", "NextIfdOffset",
                function(v) if v == 0 then return "last" end end, Hex)
        end
        CheckPieces(pieces)
        S.End()
        if depth < DEPTH_LIMIT then
            for _, p in ipairs(pointers) do IFD(p[1], p[2], p[3], depth + 1) end
        elseif #pointers > 0 then
            S.Warn("IFDs nested deeper than " .. DEPTH_LIMIT .. " are not listed")
        end
        return nextOffset
    end

    local offset, index = first, 0
    while offset and offset ~= 0 do
        offset = IFD(offset, "IFD" .. index, M.tiffTags, 0)
        index = index + 1
    end
    return found
end

return M
