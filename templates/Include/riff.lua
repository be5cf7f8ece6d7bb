-- RIFF chunk walking, shared by the WAV/AVI and WebP templates: chunk id,
-- size, body and pad byte, lists and their form type, nested to a limit;
-- RIFX (big-endian) and RF64/BW64 with the 64-bit sizes of their ds64 chunk.
local S = require "layout"

local R = {}

-- Nested lists deeper than this are not entered; chunks listed per list
-- (the last one is listed too).
local DEPTH_LIMIT = 16
local CHUNK_LIMIT = S.Limit(2000)
-- Chunks walked without lines at most, past the listing limit.
local WALK_LIMIT = 200000

-- A walk: `readers` maps a chunk id to {function(size, walk, chunk), the
-- least size it needs}; a reader returns how many bytes of the body it used.
-- `listReaders` maps "LISTTYPE/id" to the same for chunks inside a list of
-- that type. `bigSizes` are the 64-bit sizes from ds64, by chunk id.
function R.New(readers, listReaders)
    return {readers = readers or {}, listReaders = listReaders or {}, bigSizes = {}}
end

local function IsList(id)
    return id == "RIFF" or id == "LIST" or id == "RIFX" or id == "RF64" or id == "BW64"
end

-- One chunk; `limit` is where its parent ends. Returns its id.
function R.Chunk(walk, limit, listType, depth)
    S.Need(8, "chunk header")
    local start = S.Pos()
    local id = PeekBytes(4).Data
    local sizeBytes = string.sub(PeekBytes(8).Data, 5, 8)
    local size = S.Unsigned(ToUI32({Bf = false, Bits = 32, Data = sizeBytes}))
    local big = size == 0xFFFFFFFF and walk.bigSizes[id]
    if big then size = big end
    if size == 0xFFFFFFFF and (id == "RF64" or id == "BW64") then
        -- Its real size comes in the ds64 chunk inside it.
        size = limit - start - 8
        big = true
    end
    local isList = IsList(id)
    local formType
    if isList and S.BytesTillEOF() >= 12 then formType = string.sub(PeekBytes(12).Data, 9, 12) end
    S.Struct("chunk", "'" .. S.Printable(id) .. "'", string.format("%.0f bytes", size)
        .. (formType and (", " .. S.Printable(formType)) or ""))
    S.Text(4, "FOURCC", "ckID")
    S.U(4, "DWORD", "ckSize", big and "size in the ds64 chunk" or nil)
    local bodyStart = start + 8
    local bodyEnd = bodyStart + size
    if bodyEnd > limit then
        S.Warn(string.format("the chunk runs %.0f bytes past its parent or the file", bodyEnd - limit))
        bodyEnd = limit
    end
    local bodySize = bodyEnd - bodyStart
    local chunk = {id = id, start = start, size = size, bodyEnd = bodyEnd, listType = listType}
    if isList and bodySize >= 4 then
        S.Text(4, "FOURCC", "fccType")
        if depth < DEPTH_LIMIT then
            R.Chunks(walk, bodyEnd, formType, depth + 1)
        else
            S.Warn("lists nested too deeply; not entered")
        end
    else
        local used = 0
        local reader = (listType and walk.listReaders[listType .. "/" .. id]) or walk.readers[id]
        if not reader and listType and walk.listReaders[listType] then reader = walk.listReaders[listType] end
        if reader and bodySize >= reader[2] then
            used = reader[1](bodySize, walk, chunk, depth) or bodySize
            S.At(math.min(bodyStart + used, bodyEnd))
        end
        if bodySize > used then
            S.Raw(bodySize - used, "BYTE", (used == 0 and "Data[" or "Rest[") .. string.format("%.0f", bodySize - used) .. "]")
        end
    end
    S.At(bodyEnd)
    if size % 2 == 1 and bodyEnd < limit then
        S.U(1, "BYTE", "Pad", "to an even size")
    end
    S.End()
    return id
end

-- The chunks from the cursor up to `limit`; long runs are cut short.
function R.Chunks(walk, limit, listType, depth)
    local count = 0
    while S.Pos() + 8 <= limit do
        -- Chunk ids are printable: anything else (zeros after the end,
        -- damage) is not walked as chunks.
        if string.find(PeekBytes(4).Data, "[^\32-\126]") then
            local left = limit - S.Pos()
            S.Warn("no chunk id here")
            S.Raw(left, "BYTE", "Unknown[" .. string.format("%.0f", left) .. "]")
            return
        end
        if count == CHUNK_LIMIT then
            -- Counted without listing, the sizes only, up to the last
            -- chunk, which is listed; a walk too long stops.
            local from = S.Pos()
            local skipped, at, last = 0, from, from
            while at + 8 <= limit and skipped < WALK_LIMIT do
                S.Seek(at + 4)
                local size = S.Unsigned(ToUI32(ReadBytes(4)))
                last = at
                at = at + 8 + size + size % 2
                skipped = skipped + 1
            end
            if skipped == WALK_LIMIT and at + 8 <= limit then
                S.At(from)
                S.Note(skipped .. " more chunks, not listed" .. S.Hint())
                S.At(at)
                S.Raw(limit - at, "BYTE", "Rest[" .. string.format("%.0f", limit - at) .. "]", "not walked")
                return
            end
            S.At(from)
            if skipped > 1 then S.Note(skipped - 1 .. " more chunks, not listed" .. S.Hint()) end
            S.At(last)
        end
        R.Chunk(walk, limit, listType, depth)
        count = count + 1
    end
    local left = limit - S.Pos()
    if left > 0 then
        S.Raw(left, "BYTE", "Trailing[" .. left .. "]", "too short for a chunk")
    end
end

-- The ds64 chunk of RF64 files: the sizes that do not fit 32 bits.
function R.Ds64(size, walk)
    walk.bigSizes.RF64 = S.U(8, "QWORD", "riffSize")
    walk.bigSizes.BW64 = walk.bigSizes.RF64
    walk.bigSizes.data = S.U(8, "QWORD", "dataSize")
    S.U(8, "QWORD", "sampleCount")
    local count = S.U(4, "DWORD", "tableLength")
    local used = 28
    for i = 0, count - 1 do
        if size - used < 12 then break end
        S.Struct("struct", "ChunkSize[" .. i .. "]")
        local id = S.Text(4, "FOURCC", "chunkId")
        walk.bigSizes[id] = S.U(8, "QWORD", "chunkSize")
        S.End()
        used = used + 12
    end
    return used
end

-- Walks a whole RIFF file from the cursor.
function R.Run(walk)
    S.Need(12, "RIFF header")
    local id = PeekBytes(4).Data
    if id == "RIFX" then Motorola() else Intel() end
    if not IsList(id) then S.Stop("not a RIFF file") end
    R.Chunks(walk, S.Pos() + S.BytesTillEOF(), nil, 0)
end

return R
