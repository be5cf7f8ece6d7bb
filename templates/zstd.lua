-- Zstandard stream: frames with their header (descriptor, window, dictionary id, content size), blocks by type and size, checksums; skippable frames
-- magic: 0 28 B5 2F FD
-- magic: 0 ?? 2A 4D 18
-- extensions: zst zstd tzst
-- param: limit the most frames, and blocks per frame, listed (defaults 10000 and 5000; all: every one)
local S = require "layout"
local A = require "archive"

local ZSTD_MAGIC = 0xFD2FB528
local FRAME_LIMIT = S.Limit(10000)
-- Blocks listed one by one per frame; the rest is counted.
local BLOCK_LIMIT = S.Limit(5000)

local blockTypes = {[0] = "raw", "RLE", "compressed", "reserved"}

local function Descriptor(v)
    local t = {}
    local fcs = math.floor(v / 64)
    t[#t + 1] = "content size field " .. ({[0] = "0 or 1", "2", "4", "8"})[fcs] .. " bytes"
    if TestBit(v, 0x20) then t[#t + 1] = "single segment" end
    if TestBit(v, 0x08) then t[#t + 1] = "reserved bit set" end
    if TestBit(v, 0x04) then t[#t + 1] = "content checksum" end
    t[#t + 1] = "dictionary id " .. ({[0] = "absent", "1 byte", "2 bytes", "4 bytes"})[v % 4]
    return table.concat(t, ", "), TestBit(v, 0x08)
end

local function WindowSize(v)
    local exponent = math.floor(v / 8)
    local base = 2 ^ (10 + exponent)
    return base + base / 8 * (v % 8)
end

-- A block header: three bytes, little-endian: last-block bit, type, size.
local function BlockHeader()
    local data = ReadBytes(3).Data
    local v = S.LE(data, 1, 3)
    local last = v % 2
    local kind = math.floor(v / 2) % 4
    local size = math.floor(v / 8)
    PrintType("BITS24")
    PrintName("BlockHeader")
    PrintNumber(S.Hex(v, 6))
    PrintSLComment(string.format("%s%s, size %d", blockTypes[kind], last == 1 and ", last" or "", size))
    CrLf()
    return last == 1, kind, size
end

local function Frame(index)
    local start = S.Pos()
    S.Struct("frame", "Frame[" .. index .. "]")
    S.U(4, "DWORD", "Magic", "Zstandard frame", Hex)
    local descriptor = S.U(1, "BYTE", "FrameHeaderDescriptor", Descriptor, Hex)
    local fcsFlag = math.floor(descriptor / 64)
    local single = TestBit(descriptor, 0x20)
    if not single then
        S.U(1, "BYTE", "WindowDescriptor", function(v) return S.Dec(WindowSize(v)) .. " bytes" end, Hex)
    end
    local dictSize = ({[0] = 0, 1, 2, 4})[descriptor % 4]
    if dictSize > 0 then S.U(dictSize, dictSize == 1 and "BYTE" or dictSize == 2 and "WORD" or "DWORD", "DictionaryId") end
    local fcsSize = ({[0] = single and 1 or 0, 2, 4, 8})[fcsFlag]
    if fcsSize == 2 then
        S.U(2, "WORD", "FrameContentSize", function(v) return "+ 256 = " .. (v + 256) .. " bytes" end)
    elseif fcsSize > 0 then
        S.U(fcsSize, fcsSize == 1 and "BYTE" or fcsSize == 4 and "DWORD" or "QWORD", "FrameContentSize", "bytes")
    end
    local blocks = 0
    local last = false
    while not last do
        S.Need(3, "block header")
        if blocks >= BLOCK_LIMIT then
            -- Counted, not listed: each header says how far to skip.
            local n, bytes = 0, 0
            local from = S.Pos()
            while not last do
                S.Need(3, "block header")
                local v = S.LE(ReadBytes(3).Data, 1, 3)
                last = v % 2 == 1
                local kind = math.floor(v / 2) % 4
                local size = kind == 1 and 1 or math.floor(v / 8)
                S.Need(size, "block content")
                S.Seek(S.Pos() + size)
                n = n + 1
            end
            local length = S.Pos() - from
            S.Seek(from)
            A.Blob(length, "BYTE", "MoreBlocks[" .. S.Dec(length) .. "]", n .. " more blocks not listed" .. S.Hint())
            break
        end
        S.Struct("block", "Block[" .. blocks .. "]")
        local kind, size
        last, kind, size = BlockHeader()
        if kind == 3 then S.Stop("reserved block type: the frame cannot be read further") end
        if size > 131072 then S.Warn("block size above the 128 KiB maximum") end
        if kind == 1 then
            S.U(1, "BYTE", "Byte", "repeated " .. size .. " times", Hex)
        elseif size > 0 then
            local whole = A.Blob(size, "BYTE", (kind == 0 and "RawData[" or "CompressedData[") .. size .. "]")
            if not whole then S.Stop("block cut short") end
        end
        S.End()
        blocks = blocks + 1
    end
    if TestBit(descriptor, 0x04) then
        S.U(4, "DWORD", "ContentChecksum", "low 32 bits of the XXH64 of the content", Hex)
    end
    S.End()
end

S.Run(function()
    S.Begin(10, 22, 60)
    if S.Left() == 0 then S.Stop("the file is empty: a Zstandard file holds one frame at least") end
    A.Frames({[ZSTD_MAGIC] = Frame}, FRAME_LIMIT, "Zstandard or skippable frame", S.Hint())
end)
