-- Android sparse image: file header, chunks (raw data, fill, don't care, CRC32) with the output blocks each one covers, their sizes checked against the header's block and chunk counts
-- magic: 0 3A FF 26 ED
-- extensions: simg img
-- param: limit the most chunks listed (default 20000; all: every one)
local S = require "layout"
local D = require "disk"

local chunkNames = {[0xCAC1] = "raw", [0xCAC2] = "fill", [0xCAC3] = "don't care", [0xCAC4] = "CRC32"}

S.Run(function()
    S.Begin(8, 22, 60)
    local limit = S.Limit(20000)
    if S.Left() < 28 then S.Stop("a sparse image header needs 28 bytes; the file has " .. S.Left()) end
    S.Struct("struct", "SparseHeader", "28 bytes")
    S.U(4, "DWORD", "Magic", function(v) if v ~= 0xED26FF3A then return "not 0xed26ff3a", true end end, Hex)
    S.U(2, "WORD", "MajorVersion", function(v) if v ~= 1 then return "not 1", true end end)
    S.U(2, "WORD", "MinorVersion")
    local headerSize = S.U(2, "WORD", "FileHeaderSize", function(v) if v < 28 then return "less than 28", true end end)
    local chunkHeader = S.U(2, "WORD", "ChunkHeaderSize", function(v) if v < 12 then return "less than 12", true end end)
    local blockSize = S.U(4, "DWORD", "BlockSize", function(v)
        if v == 0 or v % 4 ~= 0 then return "not a multiple of 4", true end
    end)
    local totalBlocks = S.U(4, "DWORD", "TotalBlocks", function(v) return D.Size(v * blockSize) .. " of output" end)
    local totalChunks = S.U(4, "DWORD", "TotalChunks")
    S.U(4, "DWORD", "ImageChecksum", nil, Hex)
    if headerSize > 28 then S.Raw(headerSize - 28, "BYTE", "HeaderRest") end
    S.End()
    if headerSize < 28 or chunkHeader < 12 or blockSize == 0 or blockSize % 4 ~= 0 then
        S.Stop("the header's sizes are out of range")
    end

    S.Struct("table", "Chunks", S.Dec(totalChunks) .. " chunks")
    local block, n, shown = 0, 0, 0
    local counts = {}
    while S.Left() > 0 do
        if S.Left() < chunkHeader then
            S.Warn("the file ends inside a chunk header")
            break
        end
        local head = PeekBytes(12).Data
        local typ, blocks, total = D.u16(head, 1), D.u32(head, 5), D.u32(head, 9)
        local body = total - chunkHeader
        local expected = typ == 0xCAC1 and blocks * blockSize or (typ == 0xCAC2 or typ == 0xCAC4) and 4 or 0
        local list = shown < limit
        local start = S.Pos()
        if list then
            S.Struct("struct", "Chunk[" .. n .. "]", (chunkNames[typ] or "unknown") .. ", output blocks "
                .. S.Dec(block) .. " to " .. S.Dec(block + blocks - 1))
            S.U(2, "WORD", "ChunkType", function(v) return chunkNames[v] or "unknown", not chunkNames[v] end, Hex)
            S.U(2, "WORD", "Reserved")
            S.U(4, "DWORD", "ChunkSize", function(v) return "blocks" end)
            S.U(4, "DWORD", "TotalSize", function(v)
                if chunkNames[typ] and body ~= expected then
                    return "a " .. chunkNames[typ] .. " chunk of " .. blocks .. " blocks needs " .. S.Dec(chunkHeader + expected), true
                end
            end)
            if chunkHeader > 12 then S.Raw(chunkHeader - 12, "BYTE", "HeaderRest") end
            if typ == 0xCAC1 then
                S.Block(body, "BYTE", "Data")
            elseif typ == 0xCAC2 and body >= 4 then
                S.U(4, "DWORD", "Fill", nil, Hex)
            elseif typ == 0xCAC4 and body >= 4 then
                S.U(4, "DWORD", "Crc32", nil, Hex)
            end
            S.End()
            shown = shown + 1
        end
        if not chunkNames[typ] or total < chunkHeader then
            S.Warn("an unknown or damaged chunk: the rest is not read")
            break
        end
        counts[typ] = (counts[typ] or 0) + 1
        S.At(math.min(start + total, S.Pos() + S.Left()))
        if start + total > S.Pos() then
            S.Warn("the last chunk is cut short")
            break
        end
        if typ ~= 0xCAC4 then block = block + blocks end
        n = n + 1
    end
    S.Unlisted(shown, n, shown, "chunks")
    S.End()
    local t = {}
    for typ, name in pairs(chunkNames) do
        if counts[typ] then t[#t + 1] = counts[typ] .. " " .. name end
    end
    table.sort(t)
    S.Note(S.Dec(n) .. " chunks (" .. table.concat(t, ", ") .. ") covering " .. S.Dec(block) .. " blocks")
    if n ~= totalChunks then S.Warn("the header says " .. S.Dec(totalChunks) .. " chunks") end
    if block ~= totalBlocks then S.Warn("the header says " .. S.Dec(totalBlocks) .. " blocks") end
end)
