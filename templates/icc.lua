-- ICC colour profile: the 128-byte header with every field named, the tag table (signature, offset, size), and common tag types decoded (desc, text, mluc, XYZ, curv, para, sf32, sig)
-- magic: 36 "acsp"
-- extensions: icc icm
-- param: limit the most entries listed per table (default 1000; all: every one)
local S = require "layout"
local K = require "mediakit"

-- Tags listed at most; curve points and mluc records shown per tag.
local TAG_LIMIT = S.Limit(1000)
local POINT_LIMIT = 8
local RECORD_LIMIT = 32

local classes = {scnr = "input device", mntr = "display device", prtr = "output device", link = "device link",
    spac = "colour space", abst = "abstract", nmcl = "named colour"}
local platforms = {APPL = "Apple", MSFT = "Microsoft", SGI = "Silicon Graphics", SUNW = "Sun", TGNT = "Taligent"}
local intents = {[0] = "perceptual", [1] = "media-relative colorimetric", [2] = "saturation",
    [3] = "ICC-absolute colorimetric"}
local tagNames = {
    desc = "profile description", cprt = "copyright", wtpt = "media white point", bkpt = "media black point",
    rXYZ = "red colorant", gXYZ = "green colorant", bXYZ = "blue colorant", rTRC = "red tone curve",
    gTRC = "green tone curve", bTRC = "blue tone curve", kTRC = "grey tone curve", chad = "chromatic adaptation",
    dmnd = "device manufacturer", dmdd = "device model", vued = "viewing conditions description",
    view = "viewing conditions", lumi = "luminance", meas = "measurement", tech = "technology", chrm = "chromaticity",
    A2B0 = "device to PCS, perceptual", A2B1 = "device to PCS, colorimetric", A2B2 = "device to PCS, saturation",
    B2A0 = "PCS to device, perceptual", B2A1 = "PCS to device, colorimetric", B2A2 = "PCS to device, saturation",
    gamt = "gamut", pre0 = "preview 0", pre1 = "preview 1", pre2 = "preview 2", targ = "characterization target",
    calt = "calibration date", ciis = "colorimetric intent image state", rig0 = "perceptual rendering intent gamut",
    clro = "colorant order", clrt = "colorant table", ncl2 = "named colour", psid = "profile sequence identifier",
    pseq = "profile sequence description", MS00 = "Windows colour system", meta = "metadata", arts = "Apple chromatic adaptation"}

local function S15(v)
    return string.format("%.5f", S.Signed(v, 32) / 65536)
end

local function Signature(name, table)
    return S.Text(4, "CHAR", name .. "[4]", function(v)
        if v == "\0\0\0\0" then return "none" end
        return table and table[v]
    end)
end

local function Header(size)
    S.Struct("header", "ProfileHeader", "128 bytes")
    local declared = S.U(4, "DWORD", "ProfileSize", function(v)
        if v ~= size then return "the file holds " .. S.Dec(size) .. " bytes", true end
        return "bytes"
    end)
    Signature("PreferredCmm")
    S.U(4, "DWORD", "Version", function(v)
        local major = math.floor(v / 16777216)
        local minor = math.floor(v / 1048576) % 16
        local fix = math.floor(v / 65536) % 16
        return string.format("%d.%d.%d", major, minor, fix)
    end, Hex)
    Signature("DeviceClass", classes)
    Signature("ColourSpace")
    Signature("ConnectionSpace")
    S.Struct("struct", "DateTime")
    for _, name in ipairs({"Year", "Month", "Day", "Hour", "Minute", "Second"}) do S.U(2, "WORD", name) end
    S.End()
    Signature("FileSignature", {acsp = "acsp: an ICC profile"})
    Signature("PrimaryPlatform", platforms)
    S.U(4, "DWORD", "Flags", S.Flags({{1, "embedded"}, {2, "not independent of the colour data"},
        {4, "MCS channels only"}}), Hex)
    Signature("DeviceManufacturer")
    S.U(4, "DWORD", "DeviceModel", nil, Hex)
    S.U(8, "QWORD", "DeviceAttributes", S.Flags({{1, "transparency"}, {2, "matte"}, {4, "negative"},
        {8, "black and white"}}), Hex)
    S.U(4, "DWORD", "RenderingIntent", S.Enum(intents))
    S.Struct("struct", "Illuminant", "PCS illuminant (D50)")
    S.U(4, "DWORD", "X", S15, Hex)
    S.U(4, "DWORD", "Y", S15, Hex)
    S.U(4, "DWORD", "Z", S15, Hex)
    S.End()
    Signature("Creator")
    S.Raw(16, "BYTE", "ProfileId[16]", "MD5 of the profile, or zeros")
    S.Raw(28, "BYTE", "Reserved[28]")
    S.End()
    return declared
end

local decoders = {}

decoders["desc"] = function(finish)
    local count = S.U(4, "DWORD", "AsciiCount", "with the terminating zero")
    if count > finish - S.Pos() then S.Warn("the ASCII text runs past the tag"); return end
    if count > 0 then K.Fixed(count, "CHAR", "Ascii[" .. count .. "]") end
    if finish - S.Pos() < 8 then return end
    S.U(4, "DWORD", "UnicodeLanguage", nil, Hex)
    local units = S.U(4, "DWORD", "UnicodeCount", "16-bit units")
    if units * 2 > finish - S.Pos() then return end
    if units > 0 then
        local field = "Unicode[" .. units .. "]"
        S.Need(units * 2, field)
        local t = K.Utf16Latin(PeekBytes(units * 2).Data, true)
        S.Raw(units * 2, "WCHAR", field, t and '"' .. S.Printable(t) .. '"', 16)
    end
    if finish - S.Pos() >= 3 then
        S.U(2, "WORD", "ScriptCode")
        S.U(1, "BYTE", "ScriptCount")
    end
end

decoders["text"] = function(finish)
    local left = finish - S.Pos()
    if left > 0 then K.Fixed(left, "CHAR", "Text[" .. left .. "]") end
end

decoders["XYZ "] = function(finish)
    local i = 0
    while finish - S.Pos() >= 12 and i < 64 do
        S.Struct("xyz", "XYZ[" .. i .. "]")
        S.U(4, "DWORD", "X", S15, Hex)
        S.U(4, "DWORD", "Y", S15, Hex)
        S.U(4, "DWORD", "Z", S15, Hex)
        S.End()
        i = i + 1
    end
end

decoders["curv"] = function(finish)
    local count = S.U(4, "DWORD", "EntryCount", function(v)
        if v == 0 then return "identity" end
        if v == 1 then return "a gamma value follows" end
        return "points of a sampled curve"
    end)
    if count == 1 and finish - S.Pos() >= 2 then
        S.U(2, "WORD", "Gamma", function(v) return string.format("%.4f", v / 256) end, Hex)
    elseif count > 1 then
        local room = math.floor((finish - S.Pos()) / 2)
        local n = math.min(count, room)
        for i = 0, math.min(n, POINT_LIMIT) - 1 do S.U(2, "WORD", "Point[" .. i .. "]") end
        if n > POINT_LIMIT then
            S.Block((n - POINT_LIMIT) * 2, "WORD", "Point[" .. POINT_LIMIT .. ".." .. (n - 1) .. "]",
                (n - POINT_LIMIT) .. " more points", 8)
        end
    end
end

local paraCounts = {[0] = 1, [1] = 3, [2] = 4, [3] = 5, [4] = 7}
decoders["para"] = function(finish)
    local kind = S.U(2, "WORD", "FunctionType", function(v) return paraCounts[v] and (paraCounts[v] .. " parameters") or "unknown" end)
    S.U(2, "WORD", "Reserved2")
    local names = {"g", "a", "b", "c", "d", "e", "f"}
    for i = 1, paraCounts[kind] or 0 do
        if finish - S.Pos() < 4 then break end
        S.U(4, "DWORD", names[i], S15, Hex)
    end
end

decoders["mluc"] = function(finish, start)
    local count = S.U(4, "DWORD", "RecordCount")
    local recordSize = S.U(4, "DWORD", "RecordSize")
    if recordSize < 12 then return end
    local n = math.min(count, math.floor((finish - S.Pos()) / recordSize), RECORD_LIMIT)
    for i = 0, n - 1 do
        local r = PeekBytes(12).Data
        local length, offset = S.BE(r, 5, 4), S.BE(r, 9, 4)
        local text
        if start + offset + length <= finish and length > 0 then
            local here = S.Pos()
            S.Seek(start + offset)
            text = K.Utf16Latin(PeekBytes(math.min(length, 512)).Data, true)
            S.Seek(here)
        end
        S.Struct("record", "Record[" .. i .. "]", text and '"' .. S.Printable(text) .. '"' or "")
        S.Text(2, "CHAR", "Language[2]")
        S.Text(2, "CHAR", "Country[2]")
        S.U(4, "DWORD", "Length", "bytes of UTF-16 text")
        S.U(4, "DWORD", "Offset", function() return "at " .. S.Hex(start + offset, 8) end)
        if recordSize > 12 then S.Raw(recordSize - 12, "BYTE", "Extra[" .. (recordSize - 12) .. "]") end
        S.End()
    end
    if count > n then S.Note((count - n) .. " more records not listed") end
end

decoders["sf32"] = function(finish)
    local i = 0
    while finish - S.Pos() >= 4 and i < 64 do
        S.U(4, "DWORD", "Value[" .. i .. "]", S15, Hex)
        i = i + 1
    end
end

decoders["sig "] = function(finish)
    if finish - S.Pos() >= 4 then Signature("Signature") end
end

local function Tag(t, size)
    S.At(t.offset)
    local finish = t.offset + t.size
    local typeName = ""
    if finish > size then finish = size end
    if finish - t.offset >= 4 then S.Seek(t.offset); typeName = PeekBytes(4).Data end
    S.Struct("tag", S.Printable(t.sig), (tagNames[t.sig] or "tag") .. ", type '" .. S.Printable(typeName) .. "', "
        .. S.Dec(t.size) .. " bytes" .. (#t.also > 0 and ", also for " .. S.Printable(table.concat(t.also, " ")) or ""))
    if t.offset + t.size > size then
        S.Warn(string.format("the tag claims %.0f bytes; the file ends %.0f bytes after its start", t.size, size - t.offset))
    end
    if finish - t.offset >= 8 then
        S.Text(4, "CHAR", "TypeSignature[4]")
        S.U(4, "DWORD", "Reserved")
        local decoder = decoders[typeName]
        if decoder then decoder(finish, t.offset) end
    end
    local left = finish - S.Pos()
    if left > 0 then S.Block(left, "BYTE", "Data[" .. S.Dec(left) .. "]", nil, 16) end
    S.End()
end

S.Run(function()
    S.Begin(12, 24, 64)
    Motorola()
    local size = S.Left()
    S.Need(132, "profile header and tag count")
    S.Seek(36)
    if PeekBytes(4).Data ~= "acsp" then S.Warn("no 'acsp' signature at offset 36: not an ICC profile?") end
    S.Seek(0)
    UpdateAddress()
    local declared = Header(size)
    local limit = math.min(size, declared >= 132 and declared or size)
    local count = S.U(4, "DWORD", "TagCount")
    local room = math.floor((size - S.Pos()) / 12)
    if count > room then
        S.Warn(string.format("%.0f tags declared; the file holds %d entries", count, room))
        count = room
    end
    local tags, byOffset = {}, {}
    S.Struct("table", "TagTable", count .. " entries")
    for i = 0, math.min(count, TAG_LIMIT) - 1 do
        local e = PeekBytes(12).Data
        local sig, offset, length = string.sub(e, 1, 4), S.BE(e, 5, 4), S.BE(e, 9, 4)
        S.Struct("entry", "Tag[" .. i .. "]", "'" .. S.Printable(sig) .. "' " .. (tagNames[sig] or ""))
        S.Text(4, "CHAR", "Signature[4]")
        S.U(4, "DWORD", "Offset", nil, Hex)
        S.U(4, "DWORD", "Size")
        S.End()
        -- Tags may share their data: it is shown once.
        local key = offset .. ":" .. length
        if byOffset[key] then
            table.insert(byOffset[key].also, sig)
        else
            byOffset[key] = {sig = sig, offset = offset, size = length, also = {}}
            tags[#tags + 1] = byOffset[key]
        end
    end
    if count > TAG_LIMIT then S.Note((count - TAG_LIMIT) .. " more tag entries not listed") end
    S.End()
    table.sort(tags, function(a, b) return a.offset < b.offset end)
    for _, t in ipairs(tags) do
        if t.offset < 128 or t.offset >= size then
            S.Warn("tag '" .. S.Printable(t.sig) .. "': offset " .. S.Hex(t.offset, 8) .. " is outside the tag data")
        else
            Tag(t, size)
        end
    end
end)
