-- LZ4 stream: frames with their descriptor (FLG, BD, content size, dictionary id, checked header checksum), blocks, end marks and checksums; legacy and skippable frames
-- magic: 0 04 22 4D 18
-- magic: 0 02 21 4C 18
-- magic: 0 ?? 2A 4D 18
-- extensions: lz4 tlz4
-- param: limit the most entries listed per table (default 5000; all: every one)
local S = require "layout"
local A = require "archive"

local FRAME_MAGIC, LEGACY_MAGIC = 0x184D2204, 0x184C2102
local FRAME_LIMIT = 10000
local BLOCK_LIMIT = S.Limit(5000)
local TWO32 = 4294967296

local blockSizes = {[4] = "64 KiB", [5] = "256 KiB", [6] = "1 MiB", [7] = "4 MiB"}

-- 32-bit arithmetic on Lua numbers for XXH32: products are split so
-- that every partial result stays exact in a double.
local function Mul(a, b)
    local low, high = b % 65536, math.floor(b / 65536)
    return (a * low + ((a * high) % 65536) * 65536) % TWO32
end

local function Rotl(x, r)
    return (x * 2 ^ r) % TWO32 + math.floor(x / 2 ^ (32 - r))
end

local function X(a, b)
    return S.Unsigned(Xor(a, b))
end

local P1, P2, P3, P4, P5 = 2654435761, 2246822519, 3266489917, 668265263, 374761393

-- XXH32 with seed 0 of a string shorter than 16 bytes (the descriptor).
local function Xxh32Short(s)
    local h = (P5 + #s) % TWO32
    local i = 1
    while i + 3 <= #s do
        h = Mul(Rotl((h + Mul(S.LE(s, i, 4), P3)) % TWO32, 17), P4)
        i = i + 4
    end
    while i <= #s do
        h = Mul(Rotl((h + Mul(string.byte(s, i), P5)) % TWO32, 11), P1)
        i = i + 1
    end
    h = Mul(X(h, math.floor(h / 32768)), P2)
    h = Mul(X(h, math.floor(h / 8192)), P3)
    return X(h, math.floor(h / 65536))
end

local function FlagText(v)
    local t = {"version " .. math.floor(v / 64)}
    t[#t + 1] = TestBit(v, 0x20) and "independent blocks" or "linked blocks"
    if TestBit(v, 0x10) then t[#t + 1] = "block checksums" end
    if TestBit(v, 0x08) then t[#t + 1] = "content size" end
    if TestBit(v, 0x04) then t[#t + 1] = "content checksum" end
    if TestBit(v, 0x02) then t[#t + 1] = "reserved bit set" end
    if TestBit(v, 0x01) then t[#t + 1] = "dictionary id" end
    if math.floor(v / 64) ~= 1 then return table.concat(t, ", "), true end
    return table.concat(t, ", ")
end

-- Blocks past the limit are counted quietly up to the end mark.
local function CountRest(blockChecksum)
    local from = S.Pos()
    local n = 0
    while true do
        S.Need(4, "block size")
        local size = S.Unsigned(ToUI32(ReadBytes(4)))
        if size == 0 then break end
        size = size % 2147483648 + (blockChecksum and 4 or 0)
        S.Need(size, "block data")
        S.Seek(S.Pos() + size)
        n = n + 1
    end
    local length = S.Pos() - 4 - from
    S.Seek(from)
    A.Blob(length, "BYTE", "MoreBlocks[" .. S.Dec(length) .. "]", n .. " more blocks not listed")
end

local function Frame(index)
    local start = S.Pos()
    S.Struct("frame", "Frame[" .. index .. "]")
    S.U(4, "DWORD", "Magic", "LZ4 frame", Hex)
    local flags = S.U(1, "BYTE", "FLG", FlagText, Hex)
    S.U(1, "BYTE", "BD", function(v)
        local id = math.floor(v / 16) % 8
        local text = "block maximum " .. (blockSizes[id] or "invalid")
        if v % 16 ~= 0 or v >= 128 or not blockSizes[id] then return text .. " (reserved bits or bad size)", true end
        return text
    end, Hex)
    if TestBit(flags, 0x08) then S.U(8, "QWORD", "ContentSize", "bytes") end
    if TestBit(flags, 0x01) then S.U(4, "DWORD", "DictionaryId") end
    local descriptorEnd = S.Pos()
    S.Seek(start + 4)
    local computed = math.floor(Xxh32Short(ReadBytes(descriptorEnd - start - 4).Data) / 256) % 256
    S.U(1, "BYTE", "HeaderChecksum", function(v)
        if v == computed then return "OK" end
        return "mismatch: computed " .. S.Hex(computed, 2), true
    end, Hex)
    local blockChecksum = TestBit(flags, 0x10)
    local blocks = 0
    while true do
        S.Need(4, "block size")
        local size = S.Unsigned(ToUI32(PeekBytes(4)))
        if size == 0 then
            S.U(4, "DWORD", "EndMark")
            break
        end
        if blocks >= BLOCK_LIMIT then
            CountRest(blockChecksum)
            S.U(4, "DWORD", "EndMark")
            break
        end
        local stored = size >= 2147483648
        local length = size % 2147483648
        S.Struct("block", "Block[" .. blocks .. "]")
        S.U(4, "DWORD", "BlockSize", (stored and "uncompressed, " or "compressed, ") .. length .. " bytes", Hex)
        if not A.Blob(length, "BYTE", "Data[" .. S.Dec(length) .. "]") then S.Stop("block cut short") end
        if blockChecksum then S.U(4, "DWORD", "BlockChecksum", "XXH32 of the block data", Hex) end
        S.End()
        blocks = blocks + 1
    end
    if TestBit(flags, 0x04) then
        S.U(4, "DWORD", "ContentChecksum", "XXH32 of the content", Hex)
    end
    S.End()
end

local function IsMagic(v)
    return v == FRAME_MAGIC or v == LEGACY_MAGIC or A.IsSkippable(v)
end

-- The legacy frame has no end mark: its blocks run to the end of the
-- file or to the next frame's magic.
local function LegacyFrame(index)
    S.Struct("frame", "LegacyFrame[" .. index .. "]")
    S.U(4, "DWORD", "Magic", "LZ4 legacy frame (blocks of up to 8 MiB)", Hex)
    local blocks = 0
    while S.Left() >= 4 do
        local size = S.Unsigned(ToUI32(PeekBytes(4)))
        if IsMagic(size) then break end
        if size == 0 then
            -- A compressed block holds at least one token: this is not LZ4 data.
            S.Warn("a block of 0 bytes")
            A.Blob(S.Left(), "BYTE", "Rest[" .. S.Dec(S.Left()) .. "]")
            break
        end
        if blocks >= BLOCK_LIMIT then
            local left = S.Left()
            A.Blob(left, "BYTE", "MoreBlocks[" .. S.Dec(left) .. "]", "more blocks not listed")
            break
        end
        S.Struct("block", "Block[" .. blocks .. "]")
        S.U(4, "DWORD", "BlockSize", "compressed bytes")
        if not A.Blob(size, "BYTE", "Data[" .. S.Dec(size) .. "]") then S.Stop("block cut short") end
        S.End()
        blocks = blocks + 1
    end
    if S.Left() > 0 and S.Left() < 4 then
        A.Blob(S.Left(), "BYTE", "Trailing[" .. S.Left() .. "]", function() return "too short for a block", true end)
    end
    S.End()
end

S.Run(function()
    S.Begin(10, 20, 60)
    A.Frames({[FRAME_MAGIC] = Frame, [LEGACY_MAGIC] = LegacyFrame}, FRAME_LIMIT, "LZ4 frame")
end)
