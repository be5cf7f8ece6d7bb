-- ICC colour profile: the 128-byte header and the tag table, as embedded in
-- JPEG (APP2) and WebP (ICCP) files.
local S = require "layout"

local M = {}

local classes = {scnr = "input device", mntr = "display device", prtr = "output device", link = "device link",
    spac = "colour space", abst = "abstract", nmcl = "named colour"}
local intents = {[0] = "perceptual", "media-relative colorimetric", "saturation", "ICC-absolute colorimetric"}

-- Tags listed at most.
local TAG_LIMIT = 100

local function Signature(name, names)
    return S.Text(4, "CHAR", name .. "[4]", names and function(v) return names[v] end)
end

-- Lists the profile at the cursor, which may take `size` bytes; true when
-- it read the header.
function M.Read(size)
    if size < 128 then
        S.Raw(size, "BYTE", "ProfilePart[" .. size .. "]", "too short for a profile header")
        return false
    end
    Motorola()
    local start = S.Pos()
    S.Struct("struct", "IccProfileHeader")
    local profileSize = S.U(4, "DWORD", "ProfileSize", function(v)
        if v > size then return "more than the " .. size .. " bytes here", true end
    end)
    Signature("PreferredCmm")
    S.U(4, "DWORD", "Version", function(v)
        return string.format("%d.%d.%d", math.floor(v / 16777216), math.floor(v / 1048576) % 16, math.floor(v / 65536) % 16)
    end, Hex)
    Signature("DeviceClass", classes)
    Signature("ColourSpace")
    Signature("ConnectionSpace")
    local d = PeekBytes(12).Data
    local function W(i) return string.byte(d, i) * 256 + string.byte(d, i + 1) end
    S.Raw(12, "BYTE", "DateTime[12]", string.format("%04d-%02d-%02d %02d:%02d:%02d", W(1), W(3), W(5), W(7), W(9), W(11)))
    Signature("FileSignature", {acsp = "ICC profile"})
    Signature("Platform")
    S.U(4, "DWORD", "Flags", nil, Hex)
    Signature("Manufacturer")
    S.U(4, "DWORD", "Model", nil, Hex)
    S.U(8, "QWORD", "Attributes", nil, Hex)
    S.U(4, "DWORD", "RenderingIntent", S.Enum(intents))
    S.Raw(12, "BYTE", "Illuminant[12]", "XYZ, s15Fixed16")
    Signature("Creator")
    S.Raw(16, "BYTE", "ProfileId[16]")
    S.Raw(28, "BYTE", "Reserved[28]")
    S.End()
    local left = size - 128
    if left < 4 then return true end
    local count = S.U(4, "DWORD", "TagCount")
    left = left - 4
    local room = math.floor(left / 12)
    if count > room then S.Warn(string.format("%.0f tags announced, room for %d here", count, room)) end
    local shown = math.min(count, room, TAG_LIMIT)
    for i = 0, shown - 1 do
        local sig = PeekBytes(4).Data
        S.Struct("tag", S.Printable(sig))
        Signature("Signature")
        S.U(4, "DWORD", "Offset", nil, Hex)
        S.U(4, "DWORD", "Size")
        S.End()
    end
    if shown < math.min(count, room) then S.Note((math.min(count, room) - shown) .. " more tags not listed") end
    local used = S.Pos() - start
    if size > used then S.Raw(size - used, "BYTE", "TagData[" .. (size - used) .. "]") end
    return true
end

return M
