-- bzip2 stream: stream headers, bit-aligned block headers with their CRCs, end-of-stream marks with the combined CRC checked
-- magic: 0 "BZh" ??
-- extensions: bz2 bz tbz tbz2
-- param: limit the most entries listed per table (default 20000; all: every one)
local S = require "layout"
local A = require "archive"

-- The two 48-bit marks: a block starts with the digits of pi, the stream
-- ends with those of the square root of pi.
local BLOCK_MAGIC = 0x314159265359
local END_MAGIC = 0x177245385090

local STREAM_LIMIT = 1000
local BLOCK_LIMIT = S.Limit(20000)
local TWO32 = 4294967296

-- Marks are searched in a window of the largest compressed block that the
-- stream's level allows: a mark further on means the stream is damaged,
-- and the search never runs through the whole of a large file.
local windowBytes = 1190000

local function Peek48(bit)
    local save = S.GetFilePosition()
    S.SetFilePosition({Offset = math.floor(bit / 8), Bit = bit % 8})
    local low, high = ToUI64(PeekBits(48))
    S.SetFilePosition(save)
    return S.Unsigned(high) * TWO32 + S.Unsigned(low)
end

-- The four whole bytes that a mark starting at bit `shift` of a byte
-- puts into the next four bytes, as a string.
local needles = {}
for _, magic in ipairs({BLOCK_MAGIC, END_MAGIC}) do
    needles[magic] = {}
    for shift = 0, 7 do
        local v = math.floor(magic / 2 ^ (8 + shift)) % TWO32
        local b = {}
        for k = 4, 1, -1 do
            b[k] = string.char(v % 256)
            v = math.floor(v / 256)
        end
        needles[magic][shift] = table.concat(b)
    end
end

-- The nearest mark at or after `fromBit`, before `limitBit`: its bit
-- position and kind, and whether the window reached the limit.
local function NextMark(fromBit, limitBit)
    local fromByte = math.floor(fromBit / 8)
    local length = math.min(windowBytes, math.floor(limitBit / 8) - fromByte)
    if length < 6 then return nil, nil, true end
    local save = S.GetFilePosition()
    S.Seek(fromByte)
    local window = PeekBytes(length).Data
    S.SetFilePosition(save)
    local best, kind
    for _, magic in ipairs({BLOCK_MAGIC, END_MAGIC}) do
        for shift = 0, 7 do
            local from = 1
            while true do
                local i = string.find(window, needles[magic][shift], from, true)
                if not i then break end
                local bit = (fromByte + i - 2) * 8 + shift
                if best and bit >= best then break end
                if bit >= fromBit and bit + 48 <= limitBit and Peek48(bit) == magic then
                    best, kind = bit, magic
                    break
                end
                from = i + 1
            end
        end
    end
    return best, kind, fromByte + length >= math.floor(limitBit / 8)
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
        PrintNumber(S.Dec(value))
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
    S.SetFilePosition({Offset = math.floor(bit / 8), Bit = bit % 8})
end

local function Where(bit)
    return string.format("bit %.0f: byte %s + %d bits", bit, S.Hex(math.floor(bit / 8)), bit % 8)
end

local function Stream(index, limitBit)
    S.Need(4, "stream header")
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
    if level >= 1 and level <= 9 then windowBytes = level * 125000 + 65536 end
    local combined = 0
    local blocks = 0
    local bit = S.Pos() * 8
    local at, kind, reachedEnd = NextMark(bit, limitBit)
    while true do
        if not at then
            if reachedEnd then S.Stop("no further block or end-of-stream mark: the stream is cut short") end
            S.Stop("no block or end-of-stream mark within the largest block this level allows: the stream is damaged")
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
        at, kind, reachedEnd = NextMark(dataBit, limitBit)
        S.Line("BITS", "HuffmanData", at
            and string.format("%.0f bits: symbol maps, tables and coded data", at - dataBit)
            or "up to the end of the search window")
        S.End()
        combined = (combined * 2) % TWO32 + math.floor(combined / 2147483648)
        combined = S.Unsigned(Xor(combined, crc))
        blocks = blocks + 1
        bit = at or dataBit
    end
    S.End()
end

S.Run(function()
    S.Begin(10, 20, 60)
    Bit7First()
    ReverseBits(false)
    local size = S.Left()
    if size == 0 then S.Stop("an empty file: a bzip2 stream has at least its header and end mark") end
    local index = 0
    while S.Left() > 0 do
        if index >= STREAM_LIMIT then S.Stop("more than " .. STREAM_LIMIT .. " streams; the rest is not listed") end
        if index > 0 and (S.Left() < 4 or string.sub(PeekBytes(math.min(3, S.Left())).Data, 1, 3) ~= "BZh") then
            local left = S.Left()
            A.Blob(left, "BYTE", "Trailing[" .. S.Dec(left) .. "]", "no bzip2 stream")
            break
        end
        Stream(index, size * 8)
        index = index + 1
        UpdateAddress()
    end
end)
