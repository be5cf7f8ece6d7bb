-- SquashFS 4.0 image: superblock, compressor options, inode and directory tables as metadata blocks, fragment, export, id and xattr tables
-- magic: 0 "hsqs"
-- extensions: sqfs squashfs squash snap
-- param: limit the most metadata blocks or pointers listed per table (default 5000; all: every one)
local S = require "layout"
local D = require "disk"

local compressors = {[1] = "gzip", [2] = "lzma", [3] = "lzo", [4] = "xz", [5] = "lz4", [6] = "zstd"}
local flagNames = {{0x1, "uncompressed inodes"}, {0x2, "uncompressed data"}, {0x4, "check"},
    {0x8, "uncompressed fragments"}, {0x10, "no fragments"}, {0x20, "always fragments"},
    {0x40, "duplicates removed"}, {0x80, "exportable"}, {0x100, "uncompressed xattrs"},
    {0x200, "no xattrs"}, {0x400, "compressor options"}, {0x800, "uncompressed ids"}}

local METADATA = 8192        -- bytes of data in a full metadata block
local BLOCK_LIMIT = S.Limit(5000)      -- metadata blocks listed per table

local size
local sb = {}

-- An absent table's start is all ones, which a Lua number holds as 2^64.
local function IsAbsent(v)
    return v >= 18446744073709000000
end

-- A 64-bit table start: its comment says where it lies and whether the
-- file reaches it.
local function Location(v)
    if IsAbsent(v) then return "absent" end
    if v >= D.TWO32 then return "beyond 4 GiB: not reachable", true end
    if v > size then return "past the end of the file", true end
    return "offset " .. S.Hex(v)
end

-- One metadata block at the cursor: its 16-bit header and its data,
-- which is shown raw (compressed metadata is not unpacked here).
local function MetadataBlock(index, limit)
    local header = D.u16(PeekBytes(2).Data, 1)
    local length = header % 32768
    local compressed = header < 32768
    S.Struct("block", "MetadataBlock[" .. index .. "]", S.Dec(length) .. " bytes, " .. (compressed and "compressed" or "stored"))
    S.U(2, "WORD", "Header", function()
        if length == 0 or length > METADATA then return "length " .. length .. " out of range", true end
        return (compressed and "compressed" or "uncompressed") .. ", " .. length .. " bytes follow"
    end, Hex)
    local ok = length > 0 and length <= METADATA and S.Pos() + length <= limit
    if ok then
        S.Raw(length, "BYTE", "Data[" .. length .. "]", compressed and (sb.compressor .. " compressed, not unpacked here") or "metadata")
    elseif length > 0 then
        S.Warn("the block runs past its table or the file")
    end
    S.End()
    return ok and length or nil
end

-- The metadata blocks laid end to end between two offsets.
local function MetadataRun(name, from, to)
    if IsAbsent(from) or from >= size then return end
    to = math.min(to, size)
    if to <= from then return end
    S.At(from)
    S.Struct("table", name, "offset " .. S.Hex(from) .. ", " .. S.Dec(to - from) .. " bytes of metadata blocks")
    local n = 0
    while S.Pos() + 2 <= to do
        if n >= BLOCK_LIMIT then
            S.Line("", "(more blocks)", S.Dec(to - S.Pos()) .. " bytes not listed" .. S.Hint())
            break
        end
        if not MetadataBlock(n, to) then break end
        n = n + 1
    end
    S.End()
end

-- A lookup table: `count` 64-bit pointers to metadata blocks.
local function LookupTable(name, at, entries, entrySize)
    if IsAbsent(at) then return end
    if at + 8 > size then
        S.Warn(name .. " lies past the end of the file")
        return
    end
    local count = math.ceil(entries * entrySize / METADATA)
    S.At(at)
    S.Struct("table", name, S.Dec(entries) .. " entries of " .. entrySize .. " bytes in " .. count .. " metadata block(s)")
    local pointers = {}
    for i = 0, count - 1 do
        if i >= BLOCK_LIMIT then
            S.Line("", "(more pointers)", S.Dec(count - i) .. " not listed" .. S.Hint())
            break
        end
        if S.Left() < 8 then
            S.Warn("the file ends inside the table")
            break
        end
        pointers[#pointers + 1] = S.U(8, "QWORD", "Block[" .. i .. "]", Location)
    end
    S.End()
    for i, p in ipairs(pointers) do
        if p + 2 <= size and p < at then
            S.At(p)
            MetadataBlock(i - 1, at)
        end
    end
end

local function CompressorOptions()
    local header = D.u16(PeekBytes(2).Data, 1)
    local length = header % 32768
    S.Struct("block", "CompressorOptions", sb.compressor .. ", " .. length .. " bytes")
    S.U(2, "WORD", "Header", function() return header >= 32768 and "uncompressed" or "compressed", header < 32768 end, Hex)
    local start = S.Pos()
    if header >= 32768 and length <= 64 then
        local id = sb.compression
        if id == 1 and length >= 8 then
            S.U(4, "DWORD", "CompressionLevel")
            S.U(2, "WORD", "WindowSize")
            local strategies = S.Flags({{1, "default"}, {2, "filtered"}, {4, "huffman only"},
                {8, "run length encoded"}, {16, "fixed"}})
            S.U(2, "WORD", "Strategies", function(v) if v == 0 then return "default" end return strategies(v) end, Hex)
        elseif id == 4 and length >= 8 then
            S.U(4, "DWORD", "DictionarySize")
            S.U(4, "DWORD", "Filters", S.Flags({{1, "x86"}, {2, "powerpc"}, {4, "ia64"}, {8, "arm"},
                {16, "armthumb"}, {32, "sparc"}}), Hex)
        elseif id == 5 and length >= 8 then
            S.U(4, "DWORD", "Version")
            S.U(4, "DWORD", "Flags", S.Flags({{1, "high compression"}}), Hex)
        elseif id == 6 and length >= 4 then
            S.U(4, "DWORD", "CompressionLevel")
        elseif id == 3 and length >= 8 then
            S.U(4, "DWORD", "Algorithm")
            S.U(4, "DWORD", "CompressionLevel")
        end
    end
    local rest = length - (S.Pos() - start)
    if rest > 0 and rest <= S.Left() then S.Raw(rest, "BYTE", "Options[" .. rest .. "]") end
    S.End()
end

S.Run(function()
    S.Begin(10, 24, 64)
    size = S.Left()
    if size < 96 then S.Stop("a SquashFS superblock needs 96 bytes; the file has " .. size) end
    local magic = PeekBytes(4).Data
    if magic == "sqsh" then S.Stop("a big-endian SquashFS (version 3 or older): not read here") end
    S.Struct("struct", "Superblock", "96 bytes")
    S.Text(4, "CHAR", "Magic[4]", function(v) if v ~= "hsqs" then return "not hsqs", true end end)
    sb.inodes = S.U(4, "DWORD", "InodeCount")
    S.U(4, "time_t", "ModificationTime", function(v)
        local t = DecodeUnixTime(v, true)
        if t then return string.format("%04d-%02d-%02d %02d:%02d:%02d UTC", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second) end
    end)
    sb.blockSize = S.U(4, "DWORD", "BlockSize")
    sb.fragments = S.U(4, "DWORD", "FragmentEntryCount")
    sb.compression = S.U(2, "WORD", "CompressionId", S.Enum(compressors))
    sb.compressor = compressors[sb.compression] or "unknown compressor"
    S.U(2, "WORD", "BlockLog", function(v)
        if v > 31 or 2 ^ v ~= sb.blockSize then return "does not match the block size", true end
        return "2^" .. v
    end)
    sb.flags = S.U(2, "WORD", "Flags", S.Flags(flagNames), Hex)
    sb.ids = S.U(2, "WORD", "IdCount")
    local major = S.U(2, "WORD", "VersionMajor")
    S.U(2, "WORD", "VersionMinor")
    S.U(8, "QWORD", "RootInodeRef", function(v)
        return "inode table block at +" .. S.Dec(math.floor(v / 65536)) .. ", offset " .. S.Dec(v % 65536) .. " inside it"
    end, Hex)
    sb.used = S.U(8, "QWORD", "BytesUsed", function(v)
        if v > size then return "more than the file holds", true end
        return D.Size(v)
    end)
    sb.idTable = S.U(8, "QWORD", "IdTableStart", Location, Hex)
    sb.xattrTable = S.U(8, "QWORD", "XattrIdTableStart", Location, Hex)
    sb.inodeTable = S.U(8, "QWORD", "InodeTableStart", Location, Hex)
    sb.directoryTable = S.U(8, "QWORD", "DirectoryTableStart", Location, Hex)
    sb.fragmentTable = S.U(8, "QWORD", "FragmentTableStart", Location, Hex)
    sb.exportTable = S.U(8, "QWORD", "ExportTableStart", Location, Hex)
    S.End()
    if magic ~= "hsqs" then S.Stop("no hsqs magic: not a SquashFS 4 image") end
    if major ~= 4 then S.Stop("version " .. major .. ": only version 4 is read here") end

    if TestBit(sb.flags, 0x400) then CompressorOptions() end
    local dataStart = S.Pos()
    local dataEnd = math.min(sb.inodeTable, size)
    if dataEnd > dataStart then
        S.Raw(dataEnd - dataStart, "BYTE", "DataBlocks[" .. S.Dec(dataEnd - dataStart) .. "]",
            "file data and fragment blocks, " .. sb.compressor .. " compressed")
    end

    -- The tables lie in this order after the data; each ends where the
    -- next begins.
    local order = {}
    for _, t in ipairs({sb.inodeTable, sb.directoryTable, sb.fragmentTable, sb.exportTable, sb.idTable,
        sb.xattrTable, sb.used}) do
        if not IsAbsent(t) then order[#order + 1] = t end
    end
    -- The lookup tables' own metadata blocks lie just before them, so
    -- their first blocks end the run before.
    for _, t in ipairs({{sb.fragmentTable, sb.fragments, 16}, {sb.exportTable, sb.inodes, 8}, {sb.idTable, sb.ids, 4}}) do
        local first = not IsAbsent(t[1]) and t[2] > 0 and D.PeekAt(t[1], 8, size)
        if first then
            local p = D.u64(first, 1)
            if p < t[1] then order[#order + 1] = p end
        end
    end
    local function NextAfter(v)
        local best = math.min(sb.used, size)
        for _, t in ipairs(order) do
            if t > v and t < best then best = t end
        end
        return best
    end
    if sb.directoryTable < sb.inodeTable then S.Warn("the directory table starts before the inode table") end
    S.Note("inode and directory tables hold " .. sb.compressor .. " compressed metadata: shown as blocks, not unpacked")
    MetadataRun("InodeTable", sb.inodeTable, NextAfter(sb.inodeTable))
    MetadataRun("DirectoryTable", sb.directoryTable, NextAfter(sb.directoryTable))
    if not TestBit(sb.flags, 0x10) or sb.fragments > 0 then
        LookupTable("FragmentTable", sb.fragmentTable, sb.fragments, 16)
    end
    LookupTable("ExportTable", sb.exportTable, sb.inodes, 8)
    LookupTable("IdTable", sb.idTable, sb.ids, 4)
    if not IsAbsent(sb.xattrTable) then
        if sb.xattrTable + 16 > size then
            S.Warn("the xattr id table lies past the end of the file")
        else
            S.At(sb.xattrTable)
            S.Struct("table", "XattrIdTable")
            S.U(8, "QWORD", "XattrTableStart", Location, Hex)
            local ids = S.U(4, "DWORD", "XattrIds")
            S.U(4, "DWORD", "Unused")
            local count = math.min(math.ceil(ids * 16 / METADATA), BLOCK_LIMIT)
            for i = 0, count - 1 do
                if S.Left() < 8 then S.Warn("the file ends inside the table") break end
                S.U(8, "QWORD", "Block[" .. i .. "]", Location)
            end
            S.End()
        end
    end
    if sb.used < size then
        S.At(sb.used)
        S.Raw(size - sb.used, "BYTE", "Padding[" .. S.Dec(size - sb.used) .. "]", "after the used bytes (images are padded to 4 KiB)")
    elseif sb.used > size then
        S.Warn("the image is cut short: " .. S.Dec(sb.used - size) .. " of its bytes are missing")
    end
end)
