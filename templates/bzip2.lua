-- bzip2 stream: stream headers, bit-aligned block headers with their CRCs, end-of-stream marks with the combined CRC checked
-- magic: 0 "BZh" ??
-- extensions: bz2 bz tbz tbz2
local S = require "layout"
local A = require "archive"

-- The two 48-bit marks: a block starts with the digits of pi, the stream
-- ends with those of the square root of pi.
local BLOCK_MAGIC = 0x314159265359
local END_MAGIC = 0x177245385090

local STREAM_LIMIT = 1000
local BLOCK_LIMIT = 20000
local TWO32 = 4294967296

-- Where each mark was last found, per kind and bit shift: the marks lie at
-- any bit position, and each of the eight shifts is searched as a 32-bit
-- byte pattern on its own. Remembering the finds keeps every search moving
-- forward, so the file is scanned at most eight times per kind.
local found = {}

local function Peek48(bit)
    local save = GetFilePosition()
    SetFilePosition({Offset = math.floor(bit / 8), Bit = bit % 8})
    local low, high = ToUI64(PeekBits(48))
    SetFilePosition(save)
    return S.Unsigned(high) * TWO32 + S.Unsigned(low)
end

-- The first bit position at or after `fromBit` where `magic` lies at bit
-- shift `shift`, or false.
local function Search(magic, shift, fromBit, limitBit)
    local needle = math.floor(magic / 2 ^ (8 + shift)) % TWO32
    local firstByte = math.ceil((fromBit - shift) / 8)
    if firstByte < 0 then firstByte = 0 end
    local save = GetFilePosition()
    A.Seek(firstByte + 1)
    local result = false
    while true do
        local at = FindMasked32(needle, 0xFFFFFFFF, true)
        if not at then break end
        at = S.Unsigned(at)
        local bit = (at - 1) * 8 + shift
        if bit + 48 > limitBit then break end
        if Peek48(bit) == magic then result = bit break end
        A.Seek(at + 1)
    end
    SetFilePosition(save)
    return result
end

-- The nearest mark at or after `fromBit`: its bit position and kind.
local function NextMark(fromBit, limitBit)
    local best, kind
    for _, magic in ipairs({BLOCK_MAGIC, END_MAGIC}) do
        found[magic] = found[magic] or {}
        for shift = 0, 7 do
            local at = found[magic][shift]
            if at == nil or (at and at < fromBit) then
                at = Search(magic, shift, fromBit, limitBit)
                found[magic][shift] = at
            end
            if at and (not best or at < best) then best, kind = at, magic end
        end
    end
    return best, kind
end

-- A field of up to 64 bits from the bit stream, most significant bit first.
local function BitField(bits, typ, name, comment, hex)
    local item = ReadBits(bits)
    local low, high = ToUI64(item)
    local value = S.Unsigned(high) * TWO32 + S.Unsigned(low)
    PrintType(typ)
    PrintName(name)
    if hex then
        PrintNumber(S.Hex(value, math.ceil(bits / 4)))
    else
        PrintNumber(A.Dec(value))
    end
    if type(comment) == "function" then
        local text, warn = comment(value)
        if text and warn then PrintWarningComment(text) elseif text then PrintSLComment(text) end
    elseif comment then
        PrintSLComment(comment)
    end
    CrLf()
    return value
end

local function SetBit(bit)
    SetFilePosition({Offset = math.floor(bit / 8), Bit = bit % 8})
end

local function Where(bit)
    return string.format("bit %.0f: byte %s + %d bits", bit, S.Hex(math.floor(bit / 8)), bit % 8)
end

local function Stream(index, limitBit)
    A.Need(4, "stream header")
    local head = PeekBytes(4).Data
    if string.sub(head, 1, 3) ~= "BZh" then S.Stop("no bzip2 stream header here (BZh expected)") end
    local level = string.byte(head, 4) - 48
    S.Struct("stream", "Stream[" .. index .. "]")
    S.Text(2, "CHAR", "Signature[2]")
    S.Text(1, "CHAR", "Version", "Huffman coding")
    S.U(1, "CHAR", "Level", function()
        if level < 1 or level > 9 then return "not 1 to 9", true end
        return "blocks of up to " .. (level * 100000) .. " bytes"
    end, Char)
    local combined = 0
    local blocks = 0
    local bit = A.Pos() * 8
    while true do
        local at, kind = NextMark(bit, limitBit)
        if not at then
            S.Stop("no further block or end-of-stream mark: the stream is cut short")
        end
        if at > bit then
            S.Line("BITS", "Unknown", string.format("%.0f bits before the next mark", at - bit))
            S.Warn("data that is no block")
        end
        SetBit(at)
        UpdateAddress()
        if kind == END_MAGIC then
            S.Struct("end", "StreamEnd", Where(at))
            BitField(48, "BITS", "Magic", "end of stream", true)
            BitField(32, "DWORD", "CombinedCrc", function(v)
                if v == combined then return "OK (" .. blocks .. " block CRCs combined)" end
                return "mismatch: the block CRCs combine to " .. S.Hex(combined, 8), true
            end, true)
            local pad = (8 - (at + 80) % 8) % 8
            if pad > 0 then BitField(pad, "BITS", "Padding", "to the byte boundary") end
            S.End()
            break
        end
        if blocks >= BLOCK_LIMIT then
            S.Stop("more than " .. BLOCK_LIMIT .. " blocks; the rest is not listed")
        end
        S.Struct("block", "Block[" .. blocks .. "]", Where(at))
        BitField(48, "BITS", "Magic", "block header", true)
        local crc = BitField(32, "DWORD", "BlockCrc", "of the block's uncompressed data", true)
        BitField(1, "BIT", "Randomised", S.Enum({[0] = "no", [1] = "yes (deprecated)"}))
        BitField(24, "BITS", "OrigPtr", "start of the Burrows-Wheeler transform")
        local dataBit = at + 105
        local nextAt = NextMark(dataBit, limitBit)
        S.Line("BITS", "HuffmanData", nextAt
            and string.format("%.0f bits: symbol maps, tables and coded data", nextAt - dataBit)
            or "runs to the end of the file")
        S.End()
        combined = (combined * 2) % TWO32 + math.floor(combined / 2147483648)
        combined = S.Unsigned(Xor(combined, crc))
        blocks = blocks + 1
        bit = nextAt or dataBit
    end
    S.End()
end

S.Run(function()
    S.Begin(10, 20, 60)
    Bit7First()
    ReverseBits(false)
    local size = A.Left()
    local index = 0
    while A.Left() > 0 do
        if index >= STREAM_LIMIT then S.Stop("more than " .. STREAM_LIMIT .. " streams; the rest is not listed") end
        if index > 0 and (A.Left() < 4 or string.sub(PeekBytes(math.min(3, A.Left())).Data, 1, 3) ~= "BZh") then
            local left = A.Left()
            A.Blob(left, "BYTE", "Trailing[" .. A.Dec(left) .. "]", "no bzip2 stream")
            break
        end
        Stream(index, size * 8)
        index = index + 1
        UpdateAddress()
    end
end)
