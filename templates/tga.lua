-- Truevision TGA image: header with image type, colour map and pixel layout, image ID, colour map, pixel data (RLE packets walked and counted against the image size), TGA 2.0 footer, extension area and developer directory
-- magic: 0 ?? 00 02 00 00 00 00 00
-- magic: 0 ?? 00 03 00 00 00 00 00
-- magic: 0 ?? 00 0A 00 00 00 00 00
-- magic: 0 ?? 00 0B 00 00 00 00 00
-- magic: 0 ?? 01 01 00 00
-- magic: 0 ?? 01 09 00 00
-- extensions: tga icb vda vst tpic
-- param: limit the most RLE packets listed (default 2000; all: every one)
local S = require "layout"
local K = require "mediakit"

-- TGA has no signature. The magic lines above are the first bytes of
-- every common image: an ID of any length, then true-colour and greyscale
-- images without a colour map (the zeros tell them from a cursor's
-- header) and colour-mapped ones whose map starts at entry 0.
local HEADER_SIZE = 18
local FOOTER_SIZE = 26
local SIGNATURE = "TRUEVISION-XFILE.\0"
local EXTENSION_SIZE = 495
-- Developer directory entries listed at most.
local TAG_LIMIT = 1000

local imageTypes = {[0] = "no image data", [1] = "colour-mapped", [2] = "true-colour", [3] = "greyscale",
    [9] = "colour-mapped, RLE", [10] = "true-colour, RLE", [11] = "greyscale, RLE"}
local origins = {[0] = "bottom left", [1] = "bottom right", [2] = "top left", [3] = "top right"}
local attributes = {[0] = "no alpha", [1] = "undefined alpha, ignore", [2] = "undefined alpha, keep",
    [3] = "alpha", [4] = "premultiplied alpha"}

local function Header(fileSize)
    local h = {}
    S.Struct("header", "Header")
    h.idLength = S.U(1, "BYTE", "IdLength")
    h.mapType = S.U(1, "BYTE", "ColorMapType", function(v)
        if v == 0 then return "no colour map" elseif v == 1 then return "colour map follows" end
        return "reserved", v < 128
    end)
    h.imageType = S.U(1, "BYTE", "ImageType", S.Enum(imageTypes))
    S.Struct("colormap", "ColorMapSpec")
    h.mapFirst = S.U(2, "WORD", "FirstEntryIndex")
    h.mapLength = S.U(2, "WORD", "Length")
    h.mapEntryBits = S.U(1, "BYTE", "EntrySize", function(v) return v .. " bits" end)
    S.End()
    S.Struct("image", "ImageSpec")
    S.U(2, "WORD", "XOrigin")
    S.U(2, "WORD", "YOrigin")
    h.width = S.U(2, "WORD", "Width")
    h.height = S.U(2, "WORD", "Height")
    h.depth = S.U(1, "BYTE", "PixelDepth", function(v)
        if v ~= 8 and v ~= 15 and v ~= 16 and v ~= 24 and v ~= 32 then return v .. " bits: not a TGA depth", true end
        return v .. " bits"
    end)
    h.descriptor = S.U(1, "BYTE", "Descriptor", function(v)
        return string.format("%d alpha bits, origin %s", v % 16, origins[math.floor(v / 16) % 4])
            .. (v >= 64 and ", reserved bits set" or "")
    end, Hex)
    S.End()
    S.End()
    return h
end

-- Pixel data: its size when stored as it is, or the RLE packets walked
-- until they make width * height pixels.
local function PixelData(h, limit)
    local bytes = math.ceil(h.depth / 8)
    local pixels = h.width * h.height
    local start = S.Pos()
    if h.imageType == 0 then return start end
    if h.imageType < 8 then
        local size = pixels * bytes
        S.Block(size, "BYTE", "PixelData[" .. S.Dec(size) .. "]", string.format("%d x %d pixels of %d bytes",
            h.width, h.height, bytes), 16, function(want, left)
            return string.format("%.0f bytes for %d x %d pixels, but the file ends %.0f bytes in", want, h.width, h.height, left)
        end)
        return start + size
    end
    local listLimit = S.Limit(2000)
    S.Struct("rle", "RlePixelData", string.format("%d x %d pixels of %d bytes", h.width, h.height, bytes))
    local count, done, packets = 0, 0, 0
    local at = start
    local summaryAt
    while done < pixels do
        if at >= limit then
            S.At(at)
            S.Warn(string.format("the file ends after %.0f of %.0f pixels", done, pixels))
            break
        end
        S.Seek(at)
        local b = string.byte(PeekBytes(1).Data)
        local run = b >= 128
        local n = b % 128 + 1
        local size = 1 + (run and bytes or n * bytes)
        if packets < listLimit then
            S.At(at)
            if at + size > limit then
                S.Raw(limit - at, "packet", "Packet[" .. packets .. "]", function()
                    return "its pixels run past the end of the file", true
                end, 16)
                S.Warn(string.format("the file ends after %.0f of %.0f pixels", done, pixels))
                at = limit
                break
            end
            S.Raw(size, "packet", "Packet[" .. packets .. "]", function()
                return (run and "run of " or "raw, ") .. n .. " pixels"
                    .. (done + n > pixels and " (past the image's last pixel)" or "")
            end, 16)
        elseif not summaryAt then
            summaryAt = at
        end
        at = at + size
        done = done + n
        packets = packets + 1
    end
    if summaryAt then
        S.At(summaryAt)
        S.Line("packets", "Packets", string.format("%.0f more packets not listed%s", packets - listLimit, S.Hint()))
    end
    S.At(math.min(at, limit))
    if done > pixels then
        S.Warn(string.format("the packets make %.0f pixels, %.0f more than the image has", done, done - pixels))
    end
    S.End()
    return math.min(at, limit)
end

local function ExtensionArea(at, fileSize)
    S.At(at)
    S.Struct("extension", "ExtensionArea")
    local size = S.U(2, "WORD", "Size", function(v)
        if v ~= EXTENSION_SIZE then return "should be " .. EXTENSION_SIZE, true end
    end)
    if size < EXTENSION_SIZE or at + EXTENSION_SIZE > fileSize then S.End() return end
    K.Fixed(41, "CHAR", "AuthorName[41]")
    K.Fixed(324, "CHAR", "AuthorComments[324]")
    local stamp = PeekBytes(12).Data
    local function Word(i) return S.LE(stamp, 2 * i - 1, 2) end
    S.Raw(12, "WORD", "DateTime[6]", function()
        if Word(1) == 0 and Word(3) == 0 then return "not set" end
        return string.format("%04d-%02d-%02d %02d:%02d:%02d", Word(3), Word(1), Word(2), Word(4), Word(5), Word(6))
    end, 12)
    K.Fixed(41, "CHAR", "JobName[41]")
    S.Raw(6, "WORD", "JobTime[3]", nil, 6)
    K.Fixed(41, "CHAR", "SoftwareId[41]")
    S.U(2, "WORD", "SoftwareVersion", function(v) return string.format("%.2f", v / 100) end)
    S.Text(1, "CHAR", "SoftwareLetter")
    S.U(4, "DWORD", "KeyColor", nil, Hex)
    S.U(2, "WORD", "AspectNumerator")
    S.U(2, "WORD", "AspectDenominator")
    S.U(2, "WORD", "GammaNumerator")
    S.U(2, "WORD", "GammaDenominator")
    local outside = function(v) if v ~= 0 and v >= fileSize then return "outside the file", true end end
    S.U(4, "DWORD", "ColorCorrectionOffset", outside, Hex)
    S.U(4, "DWORD", "PostageStampOffset", outside, Hex)
    S.U(4, "DWORD", "ScanLineOffset", outside, Hex)
    S.U(1, "BYTE", "AttributesType", S.Enum(attributes))
    S.End()
end

local function DeveloperDirectory(at, fileSize)
    S.At(at)
    S.Struct("developer", "DeveloperDirectory")
    local count = S.U(2, "WORD", "Count")
    local room = math.floor((fileSize - at - 2) / 10)
    for i = 0, math.min(count, room, TAG_LIMIT) - 1 do
        S.Struct("tag", "Tag[" .. i .. "]")
        S.U(2, "WORD", "TagNumber")
        S.U(4, "DWORD", "Offset", function(v) if v >= fileSize then return "outside the file", true end end, Hex)
        S.U(4, "DWORD", "Size")
        S.End()
    end
    if count > room then S.Warn(string.format("%d tags declared; the file holds %d", count, room)) end
    S.End()
end

S.Run(function()
    S.Begin(12, 22, 64)
    Intel()
    local fileSize = S.Left()
    S.Need(HEADER_SIZE, "TGA header")
    -- A TGA 2.0 file ends with a footer that names the optional areas.
    local footer = fileSize >= HEADER_SIZE + FOOTER_SIZE and S.BytesAt(fileSize - FOOTER_SIZE, FOOTER_SIZE)
    local isV2 = footer and string.sub(footer, 9) == SIGNATURE
    local dataEnd = isV2 and fileSize - FOOTER_SIZE or fileSize
    local extOffset = isV2 and S.LE(footer, 1, 4) or 0
    local devOffset = isV2 and S.LE(footer, 5, 4) or 0
    -- The pixels end before the first of the areas that follow them.
    for _, offset in ipairs({extOffset, devOffset}) do
        if offset > HEADER_SIZE and offset < dataEnd then dataEnd = offset end
    end

    local h = Header(fileSize)
    if not imageTypes[h.imageType] then S.Stop("unknown image type, so the pixel data cannot be read") end
    if h.idLength > 0 then S.Text(h.idLength, "CHAR", "ImageId[" .. h.idLength .. "]", nil, 255) end
    if h.mapType == 1 then
        local size = h.mapLength * math.ceil(h.mapEntryBits / 8)
        S.Raw(size, "BYTE", "ColorMap[" .. h.mapLength .. "]", S.Dec(h.mapLength) .. " entries of "
            .. h.mapEntryBits .. " bits", 16)
    elseif (h.imageType == 1 or h.imageType == 9) then
        S.Warn("a colour-mapped image without a colour map")
    end
    local finish = PixelData(h, dataEnd)
    if finish < dataEnd then
        S.At(finish)
        S.Block(dataEnd - finish, "BYTE", "Unused[" .. S.Dec(dataEnd - finish) .. "]", function()
            return "after the pixel data, and nothing points at them", true
        end)
    end
    if extOffset > 0 then
        if extOffset + 2 > fileSize then S.Warn("the extension area lies outside the file")
        else ExtensionArea(extOffset, fileSize) end
    end
    if devOffset > 0 then
        if devOffset + 2 > fileSize then S.Warn("the developer directory lies outside the file")
        else DeveloperDirectory(devOffset, fileSize) end
    end
    if isV2 then
        S.At(fileSize - FOOTER_SIZE)
        S.Struct("footer", "Footer", "TGA 2.0")
        S.U(4, "DWORD", "ExtensionOffset", nil, Hex)
        S.U(4, "DWORD", "DeveloperOffset", nil, Hex)
        S.Text(18, "CHAR", "Signature[18]")
        S.End()
    end
end)
