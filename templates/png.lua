-- PNG image: signature, chunks with their CRCs, IHDR, PLTE, text and common ancillary chunks
-- magic: 0 89 50 4E 47 0D 0A 1A 0A
-- extensions: png apng
local S = require "layout"
local crc32 = require "crc32"

local colourTypes = {[0] = "greyscale", [2] = "truecolour (RGB)", [3] = "indexed colour",
    [4] = "greyscale with alpha", [6] = "truecolour with alpha (RGBA)"}
local units = {[0] = "unit unknown (aspect ratio only)", [1] = "pixels per metre"}

-- Chunks larger than this are listed without checking their CRC, which
-- would take long in Lua.
local CRC_LIMIT = 1048576

local function IHDR(length)
    S.U(4, "DWORD", "Width", "pixels")
    S.U(4, "DWORD", "Height", "pixels")
    S.U(1, "BYTE", "BitDepth", "bits per sample or palette index")
    S.U(1, "BYTE", "ColourType", S.Enum(colourTypes))
    S.U(1, "BYTE", "Compression", S.Enum({[0] = "deflate"}))
    S.U(1, "BYTE", "Filter", S.Enum({[0] = "adaptive"}))
    S.U(1, "BYTE", "Interlace", S.Enum({[0] = "none", [1] = "Adam7"}))
    return 13
end

local function PLTE(length)
    local count = math.floor(length / 3)
    for i = 0, count - 1 do
        S.U(3, "RGB", "Entry[" .. i .. "]", nil, Hex)
    end
    return count * 3
end

local function Keyword(limit)
    return S.Asciiz("CHAR", "Keyword[]", nil, limit)
end

local function tEXt(length)
    local start = GetFilePosition().Offset
    local key = Keyword(length)
    local used = GetFilePosition().Offset - start
    if length > used then S.Text(length - used, "CHAR", "Text[]") end
    return length
end

local function gAMA(length)
    S.U(4, "DWORD", "Gamma", function(v) return string.format("%.5f", v / 100000) end)
    return 4
end

local function pHYs(length)
    S.U(4, "DWORD", "PixelsPerUnitX")
    S.U(4, "DWORD", "PixelsPerUnitY")
    S.U(1, "BYTE", "Unit", S.Enum(units))
    return 9
end

local function tIME(length)
    S.U(2, "WORD", "Year")
    S.U(1, "BYTE", "Month")
    S.U(1, "BYTE", "Day")
    S.U(1, "BYTE", "Hour")
    S.U(1, "BYTE", "Minute")
    S.U(1, "BYTE", "Second")
    return 7
end

local function sRGB(length)
    S.U(1, "BYTE", "RenderingIntent", S.Enum({[0] = "perceptual", "relative colorimetric", "saturation",
        "absolute colorimetric"}))
    return 1
end

local function IDAT(length)
    return 0   -- compressed image data: shown as a whole below
end

-- Each reader returns how many bytes of the chunk it used; it may only be
-- called when the chunk is at least as long as its fixed part.
local readers = {
    IHDR = {IHDR, 13}, PLTE = {PLTE, 0}, tEXt = {tEXt, 1}, gAMA = {gAMA, 4}, pHYs = {pHYs, 9},
    tIME = {tIME, 7}, sRGB = {sRGB, 1}, IDAT = {IDAT, 0},
}

local function Chunk(index)
    S.Need(8, "chunk header")
    local start = GetFilePosition().Offset
    local head = PeekBytes(8).Data
    local kind = string.sub(head, 5, 8)
    Motorola()
    local length = S.Unsigned(ToUI32(PeekBytes(4)))
    S.Struct("chunk", S.Printable(kind), "#" .. index .. ", " .. length .. " bytes of data")
    S.U(4, "DWORD", "Length")
    local kindItem = ReadBytes(4)
    PrintType("CHAR")
    PrintName("Type[4]")
    PrintDoubleQuotedString(kind)
    local flags = {}
    local b1, b2, b4 = string.byte(kind, 1), string.byte(kind, 2), string.byte(kind, 4)
    flags[#flags + 1] = (b1 >= 97) and "ancillary" or "critical"
    if b2 >= 97 then flags[#flags + 1] = "private" end
    if b4 >= 97 then flags[#flags + 1] = "safe to copy" end
    PrintSLComment(table.concat(flags, ", "))
    CrLf()
    if length > 0x7FFFFFFF then S.Stop("chunk length above 2^31-1: not a PNG chunk") end
    if BytesTillEOF() < length + 4 then
        S.Stop(string.format("chunk data and CRC need %d bytes; the file ends %d bytes further on",
            length + 4, BytesTillEOF()))
    end

    local dataStart = start + 8
    local reader = readers[kind]
    local used = 0
    if reader and length >= reader[2] then
        used = reader[1](length)
    end
    if used < length then
        S.Raw(length - used, "BYTE", used == 0 and "Data[" .. length .. "]" or "Rest[" .. (length - used) .. "]")
    end

    -- The CRC covers type and data.
    local computed
    if length <= CRC_LIMIT then
        Seek(start + 4)
        computed = crc32.Update(0, ReadBytes(4 + length).Data)
    end
    Seek(dataStart + length)
    S.U(4, "DWORD", "Crc", function(v)
        if not computed then return "not checked (large chunk)" end
        if v == computed then return "OK" end
        return "mismatch: computed " .. S.Hex(computed, 8), true
    end, Hex)
    S.End()
    return kind
end

S.Run(function()
    S.Begin(12, 22, 60)
    S.Need(8, "PNG signature")
    local signature = PeekBytes(8).Data
    S.Text(8, "BYTE", "Signature[8]", signature == "\137PNG\r\n\26\n" and "PNG" or nil)
    if signature ~= "\137PNG\r\n\26\n" then
        S.Stop("not a PNG signature")
    end
    local index = 0
    while BytesTillEOF() > 0 do
        local kind = Chunk(index)
        index = index + 1
        if kind == "IEND" then break end
    end
    local rest = BytesTillEOF()
    if rest > 0 then
        S.Warn(rest .. " bytes follow the IEND chunk")
    end
end)
