-- PNG / APNG image: signature, chunks with their CRCs, IHDR, PLTE, every standard ancillary chunk (compressed text and ICC profiles inflated), APNG animation chunks
-- magic: 0 89 50 4E 47 0D 0A 1A 0A
-- extensions: png apng
-- param: limit the most chunks of one type listed in a row, and suggested palette entries, before the rest is summed up (default 4000; all: every one)
-- param: inflate the most bytes inflated from one compressed text or profile (default 1048576; all: every one)
local S = require "layout"
local crc32 = require "crc32"
local I = require "inflated"
local R = require "rows"

local colourTypes = {[0] = "greyscale", [2] = "truecolour (RGB)", [3] = "indexed colour",
    [4] = "greyscale with alpha", [6] = "truecolour with alpha (RGBA)"}
local units = {[0] = "unit unknown (aspect ratio only)", [1] = "pixels per metre"}

-- Chunks larger than this are listed without checking their CRC, which
-- would take long in Lua.
local CRC_LIMIT = 1048576
-- Chunks of one type listed in a row at most: image data comes in runs
-- of thousands of chunks in large images.
local RUN_LIMIT = 4000
local limit

-- The image header, which later chunks need (palette size, sample depth).
local image = {}

local function IHDR(length)
    image.width = S.U(4, "DWORD", "Width", "pixels")
    image.height = S.U(4, "DWORD", "Height", "pixels")
    image.depth = S.U(1, "BYTE", "BitDepth", "bits per sample or palette index")
    image.colour = S.U(1, "BYTE", "ColourType", S.Enum(colourTypes))
    S.U(1, "BYTE", "Compression", S.Enum({[0] = "deflate"}))
    S.U(1, "BYTE", "Filter", S.Enum({[0] = "adaptive"}))
    S.U(1, "BYTE", "Interlace", S.Enum({[0] = "none", [1] = "Adam7"}))
    return 13
end

-- Palettes and histograms have at most 256 entries; longer ones are damaged.
local ENTRY_LIMIT = 256

local function PLTE(length)
    local count = math.floor(length / 3)
    if length % 3 ~= 0 then S.Warn("palette length " .. length .. " is not a multiple of 3") end
    if count > ENTRY_LIMIT then S.Warn(count .. " palette entries; at most 256 are allowed") end
    for i = 0, math.min(count, ENTRY_LIMIT) - 1 do
        S.U(3, "RGB", "Entry[" .. i .. "]", nil, Hex)
    end
    image.palette = count
    return math.min(count, ENTRY_LIMIT) * 3
end

local function Keyword(limit)
    return S.Asciiz("CHAR", "Keyword[]", nil, math.min(limit, 80))
end

-- What is left of the chunk after the fields read since `start`.
local function Rest(length, start)
    return length - (S.Pos() - start)
end

local function tEXt(length)
    local start = S.Pos()
    Keyword(length)
    local left = Rest(length, start)
    if left > 0 then S.Text(left, "CHAR", "Text[" .. left .. "]", "Latin-1") end
    return length
end

-- Compressed text of `left` bytes at the cursor, shown as it is and as
-- the text it inflates to.
local function CompressedText(left, charset)
    local at = S.Pos()
    S.Raw(left, "BYTE", "CompressedText[" .. left .. "]")
    local result = I.Inflate(at, left, nil, true)
    if #result.data > 0 or not result.problem then
        I.Text(I.Offset(result, 1), "CHAR", "Text[" .. #result.data .. "]", result.data,
            charset .. ", inflated from CompressedText")
    end
    I.Note(result)
    I.Check(result, "the compressed text")
    S.At(at + left)
end

local function zTXt(length)
    local start = S.Pos()
    Keyword(length)
    if Rest(length, start) < 1 then return Rest(length, start) end
    local method = S.U(1, "BYTE", "Compression", S.Enum({[0] = "deflate"}))
    local left = Rest(length, start)
    if left > 0 then
        if method == 0 then CompressedText(left, "Latin-1") else S.Raw(left, "BYTE", "CompressedText[" .. left .. "]") end
    end
    return length
end

local function iTXt(length)
    local start = S.Pos()
    Keyword(length)
    if Rest(length, start) < 2 then return length - Rest(length, start) end
    local compressed = S.U(1, "BYTE", "CompressionFlag", S.Enum({[0] = "uncompressed", [1] = "compressed"}))
    local method = S.U(1, "BYTE", "Compression", S.Enum({[0] = "deflate"}))
    S.Asciiz("CHAR", "LanguageTag[]", nil, Rest(length, start))
    S.Asciiz("CHAR", "TranslatedKeyword[]", nil, Rest(length, start))
    local left = Rest(length, start)
    if left > 0 then
        if compressed == 1 and method == 0 then
            CompressedText(left, "UTF-8")
        elseif compressed == 1 then
            S.Raw(left, "BYTE", "CompressedText[" .. left .. "]")
        else
            S.Text(left, "CHAR", "Text[" .. left .. "]", "UTF-8")
        end
    end
    return length
end

local function gAMA(length)
    S.U(4, "DWORD", "Gamma", function(v) return string.format("%.5f", v / 100000) end)
    return 4
end

local function cHRM(length)
    for _, name in ipairs({"WhitePointX", "WhitePointY", "RedX", "RedY", "GreenX", "GreenY", "BlueX", "BlueY"}) do
        S.U(4, "DWORD", name, function(v) return string.format("%.5f", v / 100000) end)
    end
    return 32
end

-- The text of an ICC profile's description tag: ASCII in version 2
-- profiles ("desc"), UTF-16 in version 4 ("mluc", its first record; other
-- than Latin-1 characters shown as "?"). Returns the text and its index.
local function ProfileDescription(p)
    local count = S.BE(p, 129, 4)
    for i = 0, math.min(count, 256) - 1 do
        local entry = 133 + 12 * i
        if entry + 11 > #p then return nil end
        if string.sub(p, entry, entry + 3) == "desc" then
            local at = S.BE(p, entry + 4, 4) + 1
            local kind = string.sub(p, at, at + 3)
            if kind == "desc" then
                local n = S.BE(p, at + 8, 4)
                local text = string.sub(p, at + 12, at + 11 + math.min(n, 4096))
                return (string.gsub(text, "%z.*$", "")), at + 12
            elseif kind == "mluc" and S.BE(p, at + 8, 4) > 0 then
                local n, offset = S.BE(p, at + 20, 4), S.BE(p, at + 24, 4)
                local raw = string.sub(p, at + offset, at + offset + math.min(n, 8192) - 1)
                local t = {}
                for k = 1, #raw - 1, 2 do
                    local hi, lo = string.byte(raw, k, k + 1)
                    t[#t + 1] = hi == 0 and string.char(lo) or "?"
                end
                return table.concat(t), at + offset
            end
            return nil
        end
    end
    return nil
end

-- The head of an inflated ICC profile: enough to tell which it is.
local function Profile(result)
    local p = result.data
    local resume = I.Open(result, "profile", "Profile", #p .. " bytes")
    if #p >= 128 then
        local function At(k) return I.Offset(result, k) end
        local size = S.BE(p, 1, 4)
        I.Value(At(1), "DWORD", "ProfileSize", S.Dec(size), size ~= #p and not result.cut
            and "the profile inflated to " .. #p .. " bytes" or nil, size ~= #p and not result.cut)
        for _, f in ipairs({{5, "PreferredCmm"}, {13, "DeviceClass"}, {17, "ColourSpace"}, {21, "ConnectionSpace"}}) do
            I.Text(At(f[1]), "CHAR", f[2] .. "[4]", string.sub(p, f[1], f[1] + 3))
        end
        local v = S.BE(p, 9, 4)
        I.Value(At(9), "DWORD", "Version", S.Hex(v, 8), string.format("%d.%d.%d", math.floor(v / 16777216),
            math.floor(v / 1048576) % 16, math.floor(v / 65536) % 16))
        local signature = string.sub(p, 37, 40)
        I.Text(At(37), "CHAR", "FileSignature[4]", signature, signature == "acsp" and "ICC profile"
            or "not an ICC profile (acsp expected)", signature ~= "acsp")
        local text, k = ProfileDescription(p)
        if text then I.Text(At(k), "CHAR", "Description", text, "from the desc tag") end
    else
        I.Text(I.Offset(result, 1), "BYTE", "Data[" .. #p .. "]", p, "too short for a profile header", true)
    end
    I.Close(result, resume)
end

local function iCCP(length)
    local start = S.Pos()
    Keyword(length)
    if Rest(length, start) < 1 then return length - Rest(length, start) end
    local method = S.U(1, "BYTE", "Compression", S.Enum({[0] = "deflate"}))
    local left = Rest(length, start)
    if left > 0 then
        local at = S.Pos()
        S.Raw(left, "BYTE", "CompressedProfile[" .. left .. "]")
        if method == 0 then
            local result = I.Inflate(at, left, nil, true)
            if #result.data > 0 then Profile(result) end
            I.Check(result, "the compressed profile")
            S.At(at + left)
        end
    end
    return length
end

-- Sample fields whose count depends on the colour type.
local channels = {[0] = {"Grey"}, [2] = {"Red", "Green", "Blue"}, [3] = {"Red", "Green", "Blue"},
    [4] = {"Grey", "Alpha"}, [6] = {"Red", "Green", "Blue", "Alpha"}}

local function sBIT(length)
    local names = channels[image.colour] or {}
    local used = 0
    for _, name in ipairs(names) do
        if used >= length then break end
        S.U(1, "BYTE", "Significant" .. name, "bits")
        used = used + 1
    end
    return used
end

local function sRGB(length)
    S.U(1, "BYTE", "RenderingIntent", S.Enum({[0] = "perceptual", "relative colorimetric", "saturation",
        "absolute colorimetric"}))
    return 1
end

local function cICP(length)
    S.U(1, "BYTE", "ColourPrimaries", S.Enum({[1] = "BT.709", [9] = "BT.2020", [12] = "Display P3"}, false))
    S.U(1, "BYTE", "TransferFunction", S.Enum({[1] = "BT.709", [13] = "sRGB", [16] = "PQ", [18] = "HLG"}, false))
    S.U(1, "BYTE", "MatrixCoefficients", S.Enum({[0] = "identity (RGB)"}, false))
    S.U(1, "BYTE", "VideoFullRange", S.Enum({[0] = "narrow", [1] = "full"}))
    return 4
end

local function mDCV(length)
    for _, name in ipairs({"RedX", "RedY", "GreenX", "GreenY", "BlueX", "BlueY", "WhitePointX", "WhitePointY"}) do
        S.U(2, "WORD", name, function(v) return string.format("%.5f", v / 50000) end)
    end
    S.U(4, "DWORD", "MaxLuminance", function(v) return string.format("%.4f cd/m2", v / 10000) end)
    S.U(4, "DWORD", "MinLuminance", function(v) return string.format("%.4f cd/m2", v / 10000) end)
    return 24
end

local function cLLI(length)
    S.U(4, "DWORD", "MaxContentLight", function(v) return string.format("%.4f cd/m2", v / 10000) end)
    S.U(4, "DWORD", "MaxFrameAverageLight", function(v) return string.format("%.4f cd/m2", v / 10000) end)
    return 8
end

local function bKGD(length)
    if image.colour == 3 then
        S.U(1, "BYTE", "PaletteIndex")
        return 1
    end
    local names = (image.colour == 0 or image.colour == 4) and {"Grey"} or {"Red", "Green", "Blue"}
    local used = 0
    for _, name in ipairs(names) do
        if length - used < 2 then break end
        S.U(2, "WORD", name)
        used = used + 2
    end
    return used
end

local function hIST(length)
    local count = math.min(math.floor(length / 2), ENTRY_LIMIT)
    if image.palette and math.floor(length / 2) ~= image.palette then
        S.Warn("the histogram has " .. math.floor(length / 2) .. " entries for " .. image.palette .. " palette entries")
    end
    for i = 0, count - 1 do S.U(2, "WORD", "Frequency[" .. i .. "]") end
    return count * 2
end

local function tRNS(length)
    if image.colour == 3 then
        local count = math.min(length, ENTRY_LIMIT)
        for i = 0, count - 1 do S.U(1, "BYTE", "Alpha[" .. i .. "]") end
        return count
    end
    local names = image.colour == 0 and {"Grey"} or image.colour == 2 and {"Red", "Green", "Blue"} or {}
    if #names == 0 then S.Warn("transparency chunk in an image with an alpha channel") end
    local used = 0
    for _, name in ipairs(names) do
        if length - used < 2 then break end
        S.U(2, "WORD", "Transparent" .. name)
        used = used + 2
    end
    return used
end

local function pHYs(length)
    S.U(4, "DWORD", "PixelsPerUnitX")
    S.U(4, "DWORD", "PixelsPerUnitY")
    S.U(1, "BYTE", "Unit", S.Enum(units))
    return 9
end

local function sPLT(length)
    local start = S.Pos()
    S.Asciiz("CHAR", "PaletteName[]", nil, math.min(length, 80))
    if Rest(length, start) < 1 then return length - Rest(length, start) end
    local depth = S.U(1, "BYTE", "SampleDepth", "bits")
    local width = depth == 16 and 10 or 6
    local left = Rest(length, start)
    local count = math.floor(left / width)
    local shown = math.min(count, limit)
    for i = 0, shown - 1 do
        S.Raw(width, "BYTE", "Entry[" .. i .. "]", "red, green, blue, alpha, frequency")
    end
    S.Unlisted(shown, count, limit, "entries")
    return length - Rest(length, start)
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

local function oFFs(length)
    S.I(4, "LONG", "PositionX")
    S.I(4, "LONG", "PositionY")
    S.U(1, "BYTE", "Unit", S.Enum({[0] = "pixels", [1] = "micrometres"}))
    return 9
end

local function eXIf(length)
    local tiff = require "tiff"
    tiff.Read(S.Pos(), length)
    return length
end

local function acTL(length)
    image.frames = S.U(4, "DWORD", "NumFrames")
    S.U(4, "DWORD", "NumPlays", function(v) if v == 0 then return "loops for ever" end end)
    return 8
end

local function fcTL(length)
    S.U(4, "DWORD", "SequenceNumber")
    S.U(4, "DWORD", "Width", "pixels")
    S.U(4, "DWORD", "Height", "pixels")
    S.U(4, "DWORD", "XOffset")
    S.U(4, "DWORD", "YOffset")
    local numerator = S.U(2, "WORD", "DelayNumerator")
    S.U(2, "WORD", "DelayDenominator", function(v)
        return string.format("%.3f s", numerator / (v == 0 and 100 or v))
    end)
    S.U(1, "BYTE", "DisposeOp", S.Enum({[0] = "none", "background", "previous"}))
    S.U(1, "BYTE", "BlendOp", S.Enum({[0] = "source", "over"}))
    return 26
end

local function fdAT(length)
    S.U(4, "DWORD", "SequenceNumber")
    return 4
end

local function IDAT(length)
    return 0   -- compressed image data: shown as a whole below
end

-- Each reader returns how many bytes of the chunk it used; it is only
-- called when the chunk is at least as long as its fixed part.
local readers = {
    IHDR = {IHDR, 13}, PLTE = {PLTE, 0}, IDAT = {IDAT, 0},
    tEXt = {tEXt, 1}, zTXt = {zTXt, 1}, iTXt = {iTXt, 1}, gAMA = {gAMA, 4}, cHRM = {cHRM, 32},
    iCCP = {iCCP, 1}, sBIT = {sBIT, 1}, sRGB = {sRGB, 1}, cICP = {cICP, 4}, mDCV = {mDCV, 24},
    cLLI = {cLLI, 8}, bKGD = {bKGD, 1}, hIST = {hIST, 2}, tRNS = {tRNS, 1}, pHYs = {pHYs, 9},
    sPLT = {sPLT, 2}, tIME = {tIME, 7}, oFFs = {oFFs, 9}, eXIf = {eXIf, 8},
    acTL = {acTL, 8}, fcTL = {fcTL, 26}, fdAT = {fdAT, 4},
}

local function Chunk(index)
    S.Need(8, "chunk header")
    local start = S.Pos()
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
    if string.find(kind, "^[A-Za-z][A-Za-z][A-Za-z][A-Za-z]$") then
        PrintSLComment(table.concat(flags, ", "))
    else
        PrintWarningComment("not a chunk type: four letters expected")
    end
    CrLf()
    if length > 0x7FFFFFFF then S.Stop("chunk length above 2^31-1: not a PNG chunk") end
    if S.BytesTillEOF() < length + 4 then
        S.Stop(string.format("chunk data and CRC need %d bytes; the file ends %d bytes further on",
            length + 4, S.BytesTillEOF()))
    end

    local dataStart = start + 8
    local reader = readers[kind]
    local used = 0
    if reader and length >= reader[2] then
        used = reader[1](length)
    end
    Motorola()   -- a reader may have switched (EXIF)
    if used < length then
        S.Raw(length - used, "BYTE", used == 0 and "Data[" .. length .. "]" or "Rest[" .. (length - used) .. "]")
    end

    -- The CRC covers type and data.
    local computed
    if length <= CRC_LIMIT then
        S.Seek(start + 4)
        computed = crc32.Update(0, ReadBytes(4 + length).Data)
    end
    S.At(dataStart + length)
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
    limit = S.Limit(RUN_LIMIT)
    local index, ended, frames = 0, false, 0
    local function List()
        local kind = Chunk(index)
        index = index + 1
        if kind == "fcTL" then frames = frames + 1 end
        ended = kind == "IEND"
        return kind
    end
    -- Long runs of one chunk type (image data) are summed up in the
    -- middle; the run's last chunks are listed.
    local runKind, run = nil, 0
    -- A run's first chunk tells its type: at least that one is listed.
    local head = math.max(R.Head(limit), 1)
    while S.BytesTillEOF() > 0 and not ended do
        local kind = List()
        if kind == runKind then run = run + 1 else runKind, run = kind, 1 end
        if run == head then
            local listed, passed = R.Skip(limit, function()
                if S.BytesTillEOF() < 12 then return false end
                local head = PeekBytes(8).Data
                local length = S.BE(head, 1, 4)
                if string.sub(head, 5, 8) ~= kind or length > 0x7FFFFFFF or S.BytesTillEOF() < length + 12 then
                    return false
                end
                S.Seek(length + 12, true)
                return true
            end, function(count, bytes)
                return string.format("%s chunks with %.0f bytes of data", S.Printable(kind), bytes - 12 * count)
            end)
            index = index + passed - listed
            for _ = 1, listed do List() end
            runKind, run = nil, 0
        end
    end
    if not ended then S.Warn("no IEND chunk: the image is cut short") end
    if image.frames and image.frames > 0 and frames ~= image.frames then
        S.Warn(string.format("acTL announces %.0f frames, %d found", image.frames, frames))
    end
    local rest = S.BytesTillEOF()
    if rest > 0 then
        S.Warn(string.format("%.0f bytes follow the IEND chunk", rest))
    end
end)
