-- Avro object container file: magic, the metadata map (schema JSON, codec and the rest), the sync marker, then data blocks with their object counts and sizes, deflate blocks walked to their end, and every block's sync marker checked
-- magic: 0 "Obj" 01
-- extensions: avro
-- param: limit the most data blocks listed (default 5000; all: every one)
local S = require "layout"
local deflate = require "deflate"

local SYNC = 16
-- Deflate blocks longer than this are not walked.
local WALK_LIMIT = 16 * 1048576
local SCHEMA_SHOWN = 2048
-- Metadata entries listed at most.
local ENTRY_LIMIT = 1000

local fileSize

-- A zig-zag varint ("long") at the cursor: its value and length, or nil.
local function Long()
    if S.Pos() >= fileSize then return nil end
    local s = PeekBytes(math.min(10, fileSize - S.Pos())).Data
    local v, scale = 0, 1
    for i = 1, #s do
        local b = string.byte(s, i)
        v = v + (b % 128) * scale
        scale = scale * 128
        if b < 128 then
            local value = v % 2 == 0 and v / 2 or -(v + 1) / 2
            return value, i
        end
    end
    return nil
end

local function LongField(typ, name, comment)
    local v, n = Long()
    if not v then S.Stop(name .. ": not a variable-length number") end
    return S.Decoded(n, typ, name, v, comment)
end

local function Metadata()
    local meta = {}
    S.Struct("metadata", "Metadata", "map of bytes")
    local entries, block = 0, 0
    while true do
        local count = LongField("long", "BlockCount[" .. block .. "]", function(v)
            if v == 0 then return "end of the map" end
            if v < 0 then return -v .. " entries, their size follows" end
            return v .. " entries"
        end)
        if count == 0 then break end
        if count < 0 then
            count = -count
            LongField("long", "BlockSize")
        end
        for _ = 1, count do
            if entries >= ENTRY_LIMIT then S.Stop("more than " .. ENTRY_LIMIT .. " metadata entries") end
            local keyLength, n = Long()
            if not keyLength or keyLength < 0 or S.Pos() + n + keyLength > fileSize then
                S.Stop("a metadata key that does not fit the file")
            end
            local key = keyLength > 0 and S.BytesAt(S.Pos() + n, keyLength) or ""
            S.Struct("entry", S.Printable(key))
            LongField("long", "KeyLength")
            S.Text(keyLength, "string", "Key")
            local valueLength = LongField("long", "ValueLength", function(v)
                if v < 0 or S.Pos() + v > fileSize then return "runs past the end of the file", true end
            end)
            if valueLength < 0 or S.Pos() + valueLength > fileSize then S.Stop("a metadata value that does not fit") end
            local value = PeekBytes(math.min(valueLength, 4096) + (valueLength == 0 and 1 or 0)).Data
            value = string.sub(value, 1, valueLength)
            meta[key] = value
            if key == "avro.schema" then
                S.Text(valueLength, "json", "Schema", nil, SCHEMA_SHOWN)
            else
                S.Text(valueLength, "bytes", "Value", nil, 256)
            end
            S.End()
            entries = entries + 1
        end
        block = block + 1
    end
    S.End()
    return meta
end

-- Where a raw deflate stream of `size` bytes at the cursor ends: a
-- comment on the block's data, and whether to warn.
local function DeflateCheck(size)
    if size > WALK_LIMIT then return "deflate data, not walked: longer than " .. S.Dec(WALK_LIMIT) .. " bytes" end
    if size == 0 then return "empty, which no deflate stream is", true end
    local walked = deflate.Inflate(PeekBytes(size).Data, 1, 0, true)
    if not walked.finish then return "damaged deflate data (" .. walked.problem .. ")", true end
    local finish, out = walked.finish, walked.size
    local rest = size - (finish - 1)
    if rest > 0 and rest <= 4 then
        -- Python's writer strips zlib's header but only one byte of its
        -- Adler-32; readers ignore what follows the stream.
        return string.format("deflate data, inflates to %.0f bytes; %d bytes of a zlib checksum follow it", out, rest)
    elseif rest ~= 0 then
        return string.format("the deflate stream ends after %.0f of %.0f bytes", finish - 1, size), true
    end
    return "deflate data, inflates to " .. S.Dec(out) .. " bytes"
end

-- One line for the blocks `first` to `last` - 1, which are not listed.
local function Summary(at, first, last)
    S.At(at)
    S.Line("blocks", "Block[" .. first .. ".." .. (last - 1) .. "]", S.Dec(last - first) .. " blocks not listed" .. S.Hint())
end

S.Run(function()
    S.Begin(12, 22, 64)
    fileSize = S.Left()
    S.Need(4, "magic")
    S.Text(4, "CHAR", "Magic[4]", function(v) if v ~= "Obj\1" then return "should be Obj\\x01", true end end)
    local meta = Metadata()
    local codec = meta["avro.codec"] or "null"
    if codec ~= "null" and codec ~= "deflate" and codec ~= "snappy" and codec ~= "zstandard" and codec ~= "bzip2"
            and codec ~= "xz" then
        S.Warn("unknown codec '" .. S.Printable(codec) .. "'")
    end
    if not meta["avro.schema"] then S.Warn("no avro.schema in the metadata") end
    S.Need(SYNC, "sync marker")
    local sync = PeekBytes(SYNC).Data
    S.Raw(SYNC, "BYTE", "Sync[16]", nil, SYNC)

    local limit = S.Limit(5000)
    local index, objects = 0, 0
    local summaryAt, skipped
    while S.Pos() < fileSize do
        local at = S.Pos()
        local list = index < limit
        if not list and not summaryAt then summaryAt, skipped = at, 0 end
        local count, n1 = Long()
        if not count then S.At(at) S.Stop("a data block whose object count is not a number") end
        S.Seek(at + n1)
        local size, n2 = Long()
        if not size then S.At(at) S.Stop("a data block whose size is not a number") end
        local dataAt = at + n1 + n2
        local finish = dataAt + size + SYNC
        -- Past the limit, the last block and any damaged one are still listed.
        if count < 0 or size < 0 or finish >= fileSize then list = true end
        if list and summaryAt then
            Summary(summaryAt, index - skipped, index)
            summaryAt = nil
        end
        if not list then skipped = skipped + 1 end
        if list then
            S.At(at)
            S.Struct("block", "Block[" .. index .. "]", S.Dec(count) .. " objects, " .. S.Dec(size) .. " bytes")
            S.Seek(at)
            LongField("long", "ObjectCount", function(v) if v < 0 then return "negative", true end end)
            LongField("long", "ByteSize", function(v) if v < 0 then return "negative", true end end)
            if count < 0 or size < 0 then S.Stop("a data block with a negative count or size") end
            local comment, warn
            if dataAt + size <= fileSize and codec == "deflate" then comment, warn = DeflateCheck(size)
            elseif codec ~= "deflate" then comment = codec == "null" and "serialized objects" or (codec .. " data") end
            S.Block(size, "BYTE", "Data[" .. S.Dec(size) .. "]", function() return comment, warn end, 16,
                function(want, left) return string.format("%.0f bytes, but only %.0f left in the file", want, left) end)
            if dataAt + size + SYNC > fileSize then S.Stop("the block's sync marker is cut off by the end of the file") end
            local marker = PeekBytes(SYNC).Data
            S.Raw(SYNC, "BYTE", "Sync[16]", function()
                if marker ~= sync then return "differs from the header's sync marker", true end
            end, SYNC)
            S.End()
        else
            S.Seek(dataAt + size)
            if PeekBytes(SYNC).Data ~= sync then
                S.At(dataAt + size)
                S.Warn("block " .. index .. ": its sync marker differs from the header's")
            end
        end
        S.Seek(finish)
        objects = objects + count
        index = index + 1
    end
    if summaryAt then Summary(summaryAt, index - skipped, index) end
    S.At(fileSize)
    S.Note(string.format("%.0f objects in %d blocks", objects, index))
end)
