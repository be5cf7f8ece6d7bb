-- xz stream: stream headers and footers, block headers with filters, compressed data as blocks, checks, index records, padding; CRC32s checked
-- magic: 0 FD "7zXZ" 00
-- extensions: xz txz
-- param: limit the most streams and blocks per stream listed, and index records per stream (defaults 1000, 20000 and 2000; all: every one)
local S = require "layout"
local A = require "archive"
local crc32 = require "crc32"

local checks = {[0] = "none", [1] = "CRC32", [4] = "CRC64", [10] = "SHA-256"}
local filters = {[0x03] = "delta", [0x04] = "x86 BCJ", [0x05] = "PowerPC BCJ", [0x06] = "IA-64 BCJ",
    [0x07] = "ARM BCJ", [0x08] = "ARM-Thumb BCJ", [0x09] = "SPARC BCJ", [0x0A] = "ARM64 BCJ",
    [0x0B] = "RISC-V BCJ", [0x21] = "LZMA2"}

-- Streams and blocks per stream listed at most.
local STREAM_LIMIT = S.Limit(1000)
local BLOCK_LIMIT = S.Limit(20000)
-- Index records listed one by one; the rest is summed up.
local RECORD_LIMIT = S.Limit(2000)
-- Index records read at most on the backward pass.
local INDEX_RECORDS = 1000000
-- Streams looked for at most on the backward pass.
local BACKWARD_STREAMS = 100000
-- Stream padding searched backwards at most (in bytes).
local PADDING_LIMIT = 1048576
-- Index sizes read at most on the backward pass.
local INDEX_LIMIT = 16777216

local function CheckSize(check)
    if check == 0 then return 0 end
    return 2 ^ (math.floor((check - 1) / 3) + 2)
end

local function Ceil4(v)
    return math.ceil(v / 4) * 4
end

-- A variable-length integer from string `s` at `i`: 7 bits a byte, the
-- top bit set on every byte but the last. Returns value and length.
local function Vli(s, i)
    local v, scale = 0, 1
    for k = 0, 8 do
        local b = string.byte(s, i + k)
        if not b then return nil end
        v = v + (b % 128) * scale
        scale = scale * 128
        if b < 128 then
            if b == 0 and k > 0 then return v, k + 1, true end
            return v, k + 1
        end
    end
    return nil
end

local function VliField(name, comment)
    S.Need(1, name)
    local head = PeekBytes(math.min(9, S.Left())).Data
    local v, length = Vli(head, 1)
    if not v then S.Stop(name .. ": not a valid variable-length integer") end
    return S.Decoded(length, "VLI", name, v, comment)
end

local function CrcField(name, from, to)
    local save = S.GetFilePosition()
    S.Seek(from)
    local computed = crc32.Update(0, ReadBytes(to - from).Data)
    S.SetFilePosition(save)
    return S.U(4, "DWORD", name, function(v)
        if v == computed then return "OK" end
        return "mismatch: computed " .. S.Hex(computed, 8), true
    end, Hex)
end

-- Reads an index quietly: the unpadded size of every block, or nil.
local function ReadIndex(at, size)
    if size > INDEX_LIMIT or size < 8 then return nil end
    S.Seek(at)
    local s = ReadBytes(size).Data
    if string.byte(s, 1) ~= 0 then return nil end
    local count, n = Vli(s, 2)
    if not count then return nil end
    local i = 2 + n
    local records = {}
    for k = 1, count do
        if k > INDEX_RECORDS then break end
        local unpadded, a = Vli(s, i)
        if not unpadded then return nil end
        local _, b = Vli(s, i + a)
        if not b then return nil end
        records[k] = unpadded
        i = i + a + b
    end
    records.count = count
    return records
end

-- Walks from the end of the file to the front: footers give the index,
-- the index gives the blocks, and they give where the stream starts.
-- Returns the index records of every stream found, by stream start.
local function Backward(size)
    local known = {}
    local pos = size
    for _ = 1, BACKWARD_STREAMS do
        local padding = 0
        while pos >= 4 and padding < PADDING_LIMIT do
            S.Seek(pos - 4)
            if PeekBytes(4).Data ~= "\0\0\0\0" then break end
            pos, padding = pos - 4, padding + 4
        end
        if pos < 24 then break end
        S.Seek(pos - 12)
        local footer = ReadBytes(12).Data
        if string.sub(footer, 11, 12) ~= "YZ" then break end
        local indexSize = (S.LE(footer, 5, 4) + 1) * 4
        local indexAt = pos - 12 - indexSize
        if indexAt < 12 then break end
        local records = ReadIndex(indexAt, indexSize)
        if not records then break end
        local total = 0
        for _, unpadded in ipairs(records) do total = total + Ceil4(unpadded) end
        local start = indexAt - total - 12
        if start < 0 then break end
        S.Seek(start)
        if PeekBytes(6).Data ~= "\253\55\122\88\90\0" then break end
        known[start] = records
        pos = start
        if pos == 0 then break end
    end
    return known
end

local function StreamFlags(check)
    S.U(1, "BYTE", "Flags0", function(v) if v ~= 0 then return "reserved, must be 0", true end end, Hex)
    return S.U(1, "BYTE", "CheckType", S.Enum(checks, "reserved check type"))
end

local function FilterFlags(index)
    local id = S.Unsigned(ToUI8(PeekBytes(1)))
    S.Struct("filter", "Filter[" .. index .. "]", filters[id] or "unknown filter")
    id = VliField("FilterId", function(v) return filters[v] or "unknown" end)
    local size = VliField("PropertiesSize")
    if id == 0x21 and size == 1 then
        S.U(1, "BYTE", "DictionarySize", function(v)
            if v > 40 then return "above 40: invalid", true end
            if v == 40 then return "4 GiB - 1" end
            local bytes = (2 + v % 2) * 2 ^ (math.floor(v / 2) + 11)
            return S.Dec(bytes) .. " bytes"
        end)
    elseif id == 0x03 and size == 1 then
        S.U(1, "BYTE", "Distance", function(v) return "distance " .. (v + 1) end)
    elseif size > 0 then
        S.Need(size, "filter properties")
        S.Raw(size, "BYTE", "Properties[" .. S.Dec(size) .. "]")
    end
    S.End()
end

local function Block(index, check, unpadded)
    local start = S.Pos()
    local first = string.byte(PeekBytes(1).Data)
    local headerSize = (first + 1) * 4
    S.Need(headerSize, "block header")
    S.Struct("block", "Block[" .. index .. "]")
    S.Struct("header", "BlockHeader", headerSize .. " bytes")
    S.U(1, "BYTE", "HeaderSize", function(v) return "(" .. v .. " + 1) * 4 = " .. headerSize .. " bytes" end)
    local flags = S.U(1, "BYTE", "BlockFlags", function(v)
        local t = {(v % 4 + 1) .. " filters"}
        if TestBit(v, 0x40) then t[#t + 1] = "compressed size" end
        if TestBit(v, 0x80) then t[#t + 1] = "uncompressed size" end
        if v % 64 >= 4 then t[#t + 1] = "reserved bits set" end
        return table.concat(t, ", ")
    end, Hex)
    local packed
    if TestBit(flags, 0x40) then packed = VliField("CompressedSize") end
    if TestBit(flags, 0x80) then VliField("UncompressedSize") end
    for i = 0, flags % 4 do
        if S.Pos() >= start + headerSize - 4 then S.Stop("filter flags run past the block header") end
        FilterFlags(i)
    end
    local pad = start + headerSize - 4 - S.Pos()
    if pad < 0 then S.Stop("block header fields run past its size") end
    if pad > 0 then S.Raw(pad, "BYTE", "Padding[" .. pad .. "]") end
    CrcField("Crc32", start, start + headerSize - 4)
    S.End()
    local checkSize = CheckSize(check)
    if unpadded then
        local fromIndex = unpadded - headerSize - checkSize
        if packed and packed ~= fromIndex then
            S.Warn("the index gives " .. S.Dec(fromIndex) .. " bytes of compressed data")
        end
        packed = packed or fromIndex
    end
    if not packed or packed < 0 then
        S.Stop("the size of the compressed data is neither in the block header nor in an index found from the end")
    end
    local whole = A.Blob(packed, "BYTE", "CompressedData[" .. S.Dec(packed) .. "]",
        unpadded and "size from the index" or "size from the block header")
    if not whole then S.Stop("block cut short") end
    local padding = (4 - packed % 4) % 4
    if padding > 0 then S.Raw(padding, "BYTE", "BlockPadding[" .. padding .. "]") end
    if checkSize > 0 then
        S.Need(checkSize, "check")
        S.Raw(checkSize, "BYTE", "Check[" .. checkSize .. "]", checks[check] or "unknown check", 64)
    end
    S.End()
end

local function Index(start)
    S.Struct("index", "Index")
    S.U(1, "BYTE", "Indicator", "index, not a block")
    local count = VliField("NumberOfRecords")
    for i = 0, count - 1 do
        if i >= RECORD_LIMIT then
            -- The rest is read quietly up to the padding.
            local n = 0
            for _ = i, count - 1 do
                S.Need(1, "index record")
                local head = PeekBytes(math.min(18, S.Left())).Data
                local _, a = Vli(head, 1)
                local b
                if a then _, b = Vli(head, 1 + a) end
                if not b then S.Stop("index record damaged") end
                S.SkipBytes(a + b)
                n = n + 1
            end
            S.Line("records", "More", n .. " more records not listed" .. S.Hint())
            break
        end
        S.Struct("record", "Record[" .. i .. "]")
        VliField("UnpaddedSize")
        VliField("UncompressedSize")
        S.End()
    end
    local pad = (4 - (S.Pos() - start) % 4) % 4
    if pad > 0 then S.Raw(pad, "BYTE", "Padding[" .. pad .. "]") end
    CrcField("Crc32", start, S.Pos())
    S.End()
end

local function Stream(index, records)
    local start = S.Pos()
    S.Struct("stream", "Stream[" .. index .. "]")
    S.Struct("header", "StreamHeader")
    S.Need(12, "stream header")
    S.Raw(6, "BYTE", "Magic[6]", "FD '7zXZ' 00")
    local check = StreamFlags()
    CrcField("Crc32", start + 6, start + 8)
    S.End()
    local blocks = 0
    while true do
        S.Need(1, "block or index")
        if string.byte(PeekBytes(1).Data) == 0 then break end
        if blocks >= BLOCK_LIMIT and records and #records > blocks then
            -- The index says where the remaining blocks end: they are
            -- summed up, the index and footer listed.
            local from = S.Pos()
            local bytes = 0
            for k = blocks + 1, #records do bytes = bytes + Ceil4(records[k]) end
            S.Need(bytes + 1, "blocks")
            S.Line("blocks", "Block[" .. blocks .. ".." .. (#records - 1) .. "]",
                string.format("%d more blocks, %.0f bytes, not listed%s", #records - blocks, bytes, S.Hint()))
            S.At(from + bytes)
            break
        end
        if blocks >= BLOCK_LIMIT then S.Stop("more than " .. BLOCK_LIMIT .. " blocks; the rest is not listed" .. S.Hint()) end
        Block(blocks, check, records and records[blocks + 1])
        blocks = blocks + 1
    end
    local indexAt = S.Pos()
    Index(indexAt)
    local indexSize = S.Pos() - indexAt
    S.Need(12, "stream footer")
    local footerAt = S.Pos()
    S.Struct("footer", "StreamFooter")
    CrcField("Crc32", footerAt + 4, footerAt + 10)
    S.U(4, "DWORD", "BackwardSize", function(v)
        local real = (v + 1) * 4
        if real ~= indexSize then return "(" .. v .. " + 1) * 4 = " .. S.Dec(real) .. ", but the index has " .. indexSize .. " bytes", true end
        return "(" .. v .. " + 1) * 4 = " .. S.Dec(real) .. " bytes of index"
    end)
    local footerCheck = StreamFlags()
    S.Text(2, "CHAR", "Magic[2]")
    if footerCheck ~= check then S.Warn("the footer's check type differs from the header's") end
    S.End()
    S.End()
end

S.Run(function()
    S.Begin(10, 22, 60)
    if S.Left() == 0 then S.Stop("the file is empty: an xz file holds one stream at least") end
    local size = S.Left()
    local known = Backward(size)
    S.At(0)
    local index = 0
    while S.Left() > 0 do
        if index >= STREAM_LIMIT then S.Stop("more than " .. STREAM_LIMIT .. " streams; the rest is not listed" .. S.Hint()) end
        S.Need(12, "stream header")
        if PeekBytes(6).Data ~= "\253\55\122\88\90\0" then
            local left = S.Left()
            A.Blob(left, "BYTE", "Unknown[" .. S.Dec(left) .. "]", "no xz stream here")
            S.Warn("no stream header magic")
            break
        end
        local records = known[S.Pos()]
        if not records then S.Warn("no index found from the end of the file for this stream: sizes come from the block headers") end
        Stream(index, records)
        index = index + 1
        -- Stream padding: zero bytes in fours.
        local padStart = S.Pos()
        local padding = 0
        while S.Left() >= 4 and padding < PADDING_LIMIT and PeekBytes(4).Data == "\0\0\0\0" do
            S.SkipBytes(4)
            padding = padding + 4
        end
        if padding > 0 then
            S.At(padStart)
            A.Blob(padding, "BYTE", "StreamPadding[" .. S.Dec(padding) .. "]", "zero bytes between streams")
        end
    end
end)
