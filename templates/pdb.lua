-- Program database (PDB, MSF 7.0 container): superblock, block map and stream directory with each stream's size and blocks, the PDB info stream (version, signature, age, GUID, named streams), the DBI stream's header and module list, the TPI and IPI type stream headers
-- magic: 0 "Microsoft C/C++ MSF 7.00" 0D 0A 1A 44 53 00 00 00
-- extensions: pdb
-- param: limit the most streams and modules listed (default 10000; all: every one)
local S = require "layout"
local D = require "disk"
local R = require "rows"

local MODULE_LIMIT = 65536
local NAMED_LIMIT = 4096

local pdbVersions = {[19941610] = "VC2", [19950623] = "VC4", [19950814] = "VC41", [19960307] = "VC50",
    [19970604] = "VC98", [19990604] = "VC70Dep", [20000404] = "VC70", [20030901] = "VC80", [20091201] = "VC110",
    [20140508] = "VC140"}
local tpiVersions = {[19950410] = "V40", [19951122] = "V41", [19961031] = "V50", [19990903] = "V70",
    [20040203] = "V80"}
local dbiVersions = {[930803] = "VC41", [19960307] = "V50", [19970606] = "V60", [19990903] = "V70",
    [20091201] = "V110"}
local machines = {[0x14C] = "x86", [0x8664] = "x64", [0x1C0] = "ARM", [0x1C4] = "ARMNT", [0xAA64] = "ARM64",
    [0x200] = "IA64"}
local NIL_STREAM = 4294967295

local size, limit
local msf = {}
local names = {}    -- stream index -> what the stream holds

local function Peek(at, n)
    return S.BytesAt(at, math.min(n, size - at))
end

-- A stream's bytes, gathered from its blocks, and where each of its
-- bytes lies in the file.
local function Stream(index)
    local st = {index = index, size = msf.sizes[index], blocks = msf.blocks[index]}
    if not st.size or st.size == NIL_STREAM then return nil end
    local parts = {}
    for i, b in ipairs(st.blocks) do
        local n = math.min(msf.blockSize, st.size - (i - 1) * msf.blockSize)
        parts[#parts + 1] = Peek(b * msf.blockSize, n)
    end
    st.data = table.concat(parts)
    return st
end

local function FileOffset(st, off)
    local b = st.blocks[math.floor(off / msf.blockSize) + 1]
    if not b then return nil end
    return b * msf.blockSize + off % msf.blockSize
end

-- A field of a stream at stream offset `off`, listed at its place in the
-- file; the value comes from the gathered bytes, so a field that crosses
-- from one block to the next reads right.
local function Field(st, off, n, typ, name, comment, mode)
    local v = S.LE(st.data, off + 1, n)
    local at = FileOffset(st, off)
    if not at or off + n > #st.data then
        S.Warn(name .. " lies past the stream's data")
        return nil
    end
    S.At(at)
    ReadBytes(math.min(n, msf.blockSize - off % msf.blockSize))
    PrintType(typ)
    PrintName(name)
    PrintNumber(mode == Hex and S.Hex(v, 2 * n) or S.Dec(v))
    S.Comment(comment, v)
    CrLf()
    return v
end

local function TextField(st, off, typ, name, comment)
    local text = string.match(string.sub(st.data, off + 1), "^([^%z]*)%z")
    if not text then
        S.Warn(name .. " has no terminating zero")
        return nil, #st.data
    end
    local at = FileOffset(st, off)
    S.At(at)
    ReadBytes(math.min(#text + 1, msf.blockSize - off % msf.blockSize))
    PrintType(typ)
    PrintName(name)
    PrintDoubleQuotedString(text)
    S.Comment(comment)
    CrLf()
    return text, off + #text + 1
end

local function GuidField(st, off, name)
    local at = FileOffset(st, off)
    S.At(at)
    if off % msf.blockSize + 16 <= msf.blockSize then
        D.Guid("GUID", name)
    else
        Field(st, off, 16, "GUID", name)
    end
end

local function Superblock()
    S.Struct("struct", "SuperBlock", "56 bytes")
    S.Text(32, "char", "FileMagic")
    msf.blockSize = S.U(4, "DWORD", "BlockSize", function(v)
        if v ~= 512 and v ~= 1024 and v ~= 2048 and v ~= 4096 and v ~= 8192 and v ~= 16384 and v ~= 32768 then
            return "not a power of two from 512 to 32768", true
        end
    end)
    S.U(4, "DWORD", "FreeBlockMapBlock", function(v) if v ~= 1 and v ~= 2 then return "neither 1 nor 2", true end end)
    msf.numBlocks = S.U(4, "DWORD", "NumBlocks", function(v)
        if v * msf.blockSize ~= size then
            return S.Dec(v * msf.blockSize) .. " bytes; the file has " .. S.Dec(size), true
        end
    end)
    msf.directoryBytes = S.U(4, "DWORD", "NumDirectoryBytes")
    S.U(4, "DWORD", "Unknown")
    msf.blockMapAddr = S.U(4, "DWORD", "BlockMapAddr", function(v)
        if v >= msf.numBlocks then return "past the last block", true end
        return "block " .. S.Dec(v) .. ", offset " .. S.Hex(v * msf.blockSize)
    end)
    S.End()
end

local function BlockList(count, at)
    local raw = Peek(at, count * 4)
    local list = {}
    for i = 1, math.floor(#raw / 4) do list[i] = D.u32(raw, 4 * i - 3) end
    return list
end

-- The directory: stream count, sizes and block lists, stored in the
-- blocks that the block map lists.
local function Directory()
    local count = math.ceil(msf.directoryBytes / msf.blockSize)
    local mapAt = msf.blockMapAddr * msf.blockSize
    if mapAt + count * 4 > size then S.Stop("the block map lies past the end of the file") end
    S.At(mapAt)
    S.Struct("table", "BlockMap", count .. " directory blocks")
    local dirBlocks = BlockList(count, mapAt)
    for i, b in ipairs(dirBlocks) do
        S.U(4, "DWORD", "Block[" .. (i - 1) .. "]", function(v)
            if v >= msf.numBlocks then return "past the last block", true end
        end)
    end
    S.End()
    local dir = {index = -1, size = msf.directoryBytes, blocks = dirBlocks}
    local parts = {}
    for i, b in ipairs(dirBlocks) do
        parts[i] = Peek(b * msf.blockSize, math.min(msf.blockSize, msf.directoryBytes - (i - 1) * msf.blockSize))
    end
    dir.data = table.concat(parts)
    if #dir.data < 4 then S.Stop("the stream directory lies past the end of the file") end

    local streams = S.LE(dir.data, 1, 4)
    if streams * 4 + 4 > #dir.data then
        S.Stop("the stream directory is too short for " .. S.Dec(streams) .. " stream sizes")
    end
    msf.sizes, msf.blocks, msf.count = {}, {}, streams
    local off = 4 + streams * 4
    for i = 0, streams - 1 do
        local v = S.LE(dir.data, 4 + 4 * i + 1, 4)
        msf.sizes[i] = v
        local n = v == NIL_STREAM and 0 or math.ceil(v / msf.blockSize)
        msf.blocks[i] = {}
        for k = 1, n do msf.blocks[i][k] = S.LE(dir.data, off + 4 * (k - 1) + 1, 4) end
        msf.blocks[i].at = off
        off = off + 4 * n
    end
    if off > #dir.data then S.Warn("the block lists run past the directory") end
    msf.dir = dir
    return streams
end

-- The directory, listed last: by then the streams' contents have named them.
local function ListStreams()
    local dir = msf.dir
    S.At(FileOffset(dir, 0))
    S.Struct("table", "StreamDirectory", S.Dec(msf.directoryBytes) .. " bytes")
    Field(dir, 0, 4, "DWORD", "NumStreams")
    R.Each(msf.count, limit, "streams", function(i)
        local v = msf.sizes[i]
        local blocks = msf.blocks[i]
        S.Struct("struct", "Stream[" .. i .. "]", (names[i] or "") .. (v == NIL_STREAM and " (nil)" or ""))
        Field(dir, 4 + 4 * i, 4, "DWORD", "Size", function(x) if x == NIL_STREAM then return "nil stream" end end)
        for k, b in ipairs(blocks) do
            local bad = b >= msf.numBlocks
            Field(dir, blocks.at + 4 * (k - 1), 4, "DWORD", "Block[" .. (k - 1) .. "]", function()
                if bad then return "past the last block", true end
                return "offset " .. S.Hex(b * msf.blockSize)
            end)
        end
        S.End()
    end)
    S.End()
end

local function NamedStreams(st, off)
    local length = Field(st, off, 4, "DWORD", "StringBufferSize")
    if not length or off + 4 + length > #st.data then return end
    local buffer = off + 4
    off = buffer + length
    local hashSize = Field(st, off, 4, "DWORD", "HashSize")
    Field(st, off + 4, 4, "DWORD", "HashCapacity")
    local words = Field(st, off + 8, 4, "DWORD", "PresentWordCount")
    if not words or words > 1024 then return end
    off = off + 12 + 4 * words
    local deleted = Field(st, off, 4, "DWORD", "DeletedWordCount")
    if not deleted or deleted > 1024 then return end
    off = off + 4 + 4 * deleted
    S.Struct("table", "NamedStreams", S.Dec(hashSize) .. " names")
    for i = 0, math.min(hashSize, NAMED_LIMIT) - 1 do
        if off + 8 > #st.data then S.Warn("the name table runs past the stream") break end
        local key, value = S.LE(st.data, off + 1, 4), S.LE(st.data, off + 5, 4)
        local name = key < length and string.match(string.sub(st.data, buffer + key + 1), "^([^%z]*)") or nil
        Field(st, off, 4, "DWORD", "NameOffset", function()
            if not name then return "outside the string buffer", true end
            return '"' .. S.Printable(name) .. '"'
        end)
        Field(st, off + 4, 4, "DWORD", "Stream", function(v) return "stream " .. v end)
        if name and value < msf.count then names[value] = 'named stream "' .. S.Printable(name) .. '"' end
        off = off + 8
    end
    S.End()
    return off
end

local function InfoStream()
    local st = Stream(1)
    if not st or #st.data < 28 then S.Warn("no PDB info stream") return end
    S.At(FileOffset(st, 0))
    S.Struct("struct", "PdbInfoStream", "stream 1")
    Field(st, 0, 4, "DWORD", "Version", S.Enum(pdbVersions))
    Field(st, 4, 4, "DWORD", "Signature", nil, Hex)
    Field(st, 8, 4, "DWORD", "Age")
    GuidField(st, 12, "Guid")
    local off = NamedStreams(st, 28)
    if off then
        local n = 0
        while off + 4 <= #st.data and n < 16 do
            Field(st, off, 4, "DWORD", "FeatureCode", S.Enum({[20091201] = "VC110", [20140508] = "VC140",
                [0x4D544F4E] = "NoTypeMerge", [0x494E494D] = "MinimalDebugInfo"}, false), Hex)
            off, n = off + 4, n + 1
        end
    end
    S.End()
end

local function TypeStream(index, name)
    local st = Stream(index)
    if not st or #st.data < 56 then return end
    S.At(FileOffset(st, 0))
    S.Struct("struct", name, "stream " .. index)
    Field(st, 0, 4, "DWORD", "Version", S.Enum(tpiVersions))
    Field(st, 4, 4, "DWORD", "HeaderSize", function(v) if v ~= 56 then return "not 56", true end end)
    local first = Field(st, 8, 4, "DWORD", "TypeIndexBegin", nil, Hex)
    local last = Field(st, 12, 4, "DWORD", "TypeIndexEnd", function(v) return S.Dec(v - first) .. " records" end, Hex)
    Field(st, 16, 4, "DWORD", "TypeRecordBytes", function(v)
        if 56 + v > st.size then return "more than the stream holds", true end
    end)
    local hash = Field(st, 20, 2, "WORD", "HashStreamIndex")
    Field(st, 22, 2, "WORD", "HashAuxStreamIndex")
    Field(st, 24, 4, "DWORD", "HashKeySize")
    Field(st, 28, 4, "DWORD", "NumHashBuckets")
    Field(st, 32, 4, "DWORD", "HashValueBufferOffset")
    Field(st, 36, 4, "DWORD", "HashValueBufferLength")
    Field(st, 40, 4, "DWORD", "IndexOffsetBufferOffset")
    Field(st, 44, 4, "DWORD", "IndexOffsetBufferLength")
    Field(st, 48, 4, "DWORD", "HashAdjBufferOffset")
    Field(st, 52, 4, "DWORD", "HashAdjBufferLength")
    S.End()
    if hash ~= 0xFFFF and hash < msf.count then names[hash] = name .. " hash" end
end

local function DbiStream()
    local st = Stream(3)
    if not st or #st.data < 64 then return end
    S.At(FileOffset(st, 0))
    S.Struct("struct", "DbiStream", "stream 3")
    Field(st, 0, 4, "DWORD", "VersionSignature", function(v) if v ~= 0xFFFFFFFF then return "not -1", true end end, Hex)
    Field(st, 4, 4, "DWORD", "VersionHeader", S.Enum(dbiVersions))
    Field(st, 8, 4, "DWORD", "Age")
    local globals = Field(st, 12, 2, "WORD", "GlobalStreamIndex")
    Field(st, 14, 2, "WORD", "BuildNumber", function(v)
        return "toolset " .. math.floor(v / 256) % 128 .. "." .. v % 256 .. (v >= 32768 and ", new format" or "")
    end, Hex)
    local publics = Field(st, 16, 2, "WORD", "PublicStreamIndex")
    Field(st, 18, 2, "WORD", "PdbDllVersion")
    local symbols = Field(st, 20, 2, "WORD", "SymRecordStream")
    Field(st, 22, 2, "WORD", "PdbDllRbld")
    local modSize = Field(st, 24, 4, "DWORD", "ModInfoSize")
    local sections = Field(st, 28, 4, "DWORD", "SectionContributionSize")
    local sectionMap = Field(st, 32, 4, "DWORD", "SectionMapSize")
    local sourceInfo = Field(st, 36, 4, "DWORD", "SourceInfoSize")
    local typeServer = Field(st, 40, 4, "DWORD", "TypeServerMapSize")
    Field(st, 44, 4, "DWORD", "MFCTypeServerIndex")
    local optional = Field(st, 48, 4, "DWORD", "OptionalDbgHeaderSize")
    local ec = Field(st, 52, 4, "DWORD", "ECSubstreamSize")
    Field(st, 56, 2, "WORD", "Flags", S.Flags({{1, "incrementally linked"}, {2, "private symbols stripped"},
        {4, "conflicting types"}}), Hex)
    Field(st, 58, 2, "WORD", "Machine", S.Enum(machines), Hex)
    Field(st, 60, 4, "DWORD", "Padding")
    for stream, what in pairs({[globals] = "global symbol hash", [publics] = "public symbol hash",
                               [symbols] = "symbol records"}) do
        if stream ~= 0xFFFF and stream < msf.count then names[stream] = what end
    end
    local total = 64 + modSize + sections + sectionMap + sourceInfo + typeServer + optional + ec
    if total > #st.data then S.Warn("the substreams need " .. S.Dec(total) .. " bytes; the stream has " .. S.Dec(#st.data)) end

    -- The module list: one record per object file, each naming the stream
    -- with its symbols.
    S.Struct("table", "Modules", S.Dec(modSize) .. " bytes")
    local off, stop, n = 64, math.min(64 + modSize, #st.data), 0
    while off + 64 <= stop and n < math.min(limit, MODULE_LIMIT) do
        local stream = S.LE(st.data, off + 34 + 1, 2)
        local module = string.match(string.sub(st.data, off + 64 + 1), "^([^%z]*)%z") or ""
        S.At(FileOffset(st, off))
        S.Struct("struct", "Module[" .. n .. "]", '"' .. S.Printable(module) .. '"')
        Field(st, off, 4, "DWORD", "Unused")
        Field(st, off + 4, 2, "WORD", "SectionContribSection")
        Field(st, off + 32, 2, "WORD", "Flags", nil, Hex)
        Field(st, off + 34, 2, "WORD", "ModuleSymStream", function(v) if v == 0xFFFF then return "none" end end)
        Field(st, off + 36, 4, "DWORD", "SymByteSize")
        Field(st, off + 40, 4, "DWORD", "C11ByteSize")
        Field(st, off + 44, 4, "DWORD", "C13ByteSize")
        Field(st, off + 48, 2, "WORD", "SourceFileCount")
        local _, after = TextField(st, off + 64, "char", "ModuleName")
        local _, after2 = TextField(st, after, "char", "ObjFileName")
        S.End()
        if stream ~= 0xFFFF and stream < msf.count then names[stream] = 'module "' .. S.Printable(module) .. '"' end
        off = math.ceil(after2 / 4) * 4
        n = n + 1
    end
    if off + 64 <= stop then S.Note("more modules not listed") end
    S.End()

    -- The optional debug header: streams holding section headers, FPO data...
    local dbgAt = 64 + modSize + sections + sectionMap + sourceInfo + typeServer + ec
    local dbgNames = {"FPO data", "exception data", "fixup data", "OMAP to source", "OMAP from source",
        "section header data", "token/RID map", "xdata", "pdata", "new FPO data", "original section header data"}
    for i = 0, math.floor(optional / 2) - 1 do
        local stream = S.LE(st.data, dbgAt + 2 * i + 1, 2)
        if stream ~= 0xFFFF and stream < msf.count and dbgNames[i + 1] then names[stream] = dbgNames[i + 1] end
    end
    S.End()
end

S.Run(function()
    S.Begin(8, 28, 64)
    size = S.Left()
    limit = S.Limit(10000)
    if size < 56 then S.Stop("an MSF superblock needs 56 bytes; the file has " .. size) end
    Superblock()
    local b = msf.blockSize
    if b ~= 512 and b ~= 1024 and b ~= 2048 and b ~= 4096 and b ~= 8192 and b ~= 16384 and b ~= 32768 then
        S.Stop("the block size is out of range")
    end
    Directory()
    names[0], names[1], names[2], names[3], names[4] = "old directory", "PDB info", "TPI (types)", "DBI (debug info)",
        "IPI (ids)"
    InfoStream()
    TypeStream(2, "TpiStream")
    TypeStream(4, "IpiStream")
    DbiStream()
    ListStreams()
end)
