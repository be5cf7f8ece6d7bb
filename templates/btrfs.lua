-- Btrfs file system: the superblock and its mirrors with their CRC-32C checked, features by name, the device item, the system chunk array, backup roots; the chunk tree and root tree nodes found through the chunk mapping, with their headers, checksums and item keys
-- magic: 0x10040 "_BHRfS_M"
-- extensions: btrfs img
-- param: limit the most tree items listed per node (default 10000; all: every one)
local S = require "layout"
local D = require "disk"
local R = require "rows"
local crc32c = require "crc32c"

local SUPER = 65536
local MIRRORS = {65536, 67108864, 274877906944}
local HEADER = 101                  -- bytes of a tree node's header
local ITEM = 25                     -- bytes of a leaf item
local KEY_PTR = 33                  -- bytes of an internal node's key pointer

local csumTypes = {[0] = "crc32c", [1] = "xxhash64", [2] = "sha256", [3] = "blake2b"}
local incompatNames = {{0x1, "mixed_backref"}, {0x2, "default_subvol"}, {0x4, "mixed_groups"}, {0x8, "compress_lzo"},
    {0x10, "compress_zstd"}, {0x20, "big_metadata"}, {0x40, "extended_iref"}, {0x80, "raid56"},
    {0x100, "skinny_metadata"}, {0x200, "no_holes"}, {0x400, "metadata_uuid"}, {0x800, "raid1c34"},
    {0x1000, "zoned"}, {0x2000, "extent_tree_v2"}}
local compatRoNames = {{0x1, "free_space_tree"}, {0x2, "free_space_tree_valid"}, {0x4, "verity"},
    {0x8, "block_group_tree"}}
local blockGroupNames = {{0x1, "DATA"}, {0x2, "SYSTEM"}, {0x4, "METADATA"}, {0x8, "RAID0"}, {0x10, "RAID1"},
    {0x20, "DUP"}, {0x40, "RAID10"}, {0x80, "RAID5"}, {0x100, "RAID6"}, {0x200, "RAID1C3"}, {0x400, "RAID1C4"}}
local keyTypes = {[1] = "INODE_ITEM", [12] = "INODE_REF", [13] = "INODE_EXTREF", [24] = "XATTR_ITEM",
    [48] = "ORPHAN_ITEM", [60] = "DIR_LOG_ITEM", [72] = "DIR_LOG_INDEX", [84] = "DIR_ITEM", [96] = "DIR_INDEX",
    [108] = "EXTENT_DATA", [128] = "EXTENT_CSUM", [132] = "ROOT_ITEM", [144] = "ROOT_BACKREF",
    [156] = "ROOT_REF", [168] = "EXTENT_ITEM", [169] = "METADATA_ITEM", [176] = "TREE_BLOCK_REF",
    [178] = "EXTENT_DATA_REF", [182] = "SHARED_BLOCK_REF", [184] = "SHARED_DATA_REF",
    [192] = "BLOCK_GROUP_ITEM", [198] = "FREE_SPACE_INFO", [199] = "FREE_SPACE_EXTENT",
    [200] = "FREE_SPACE_BITMAP", [204] = "DEV_EXTENT", [216] = "DEV_ITEM", [228] = "CHUNK_ITEM",
    [248] = "TEMPORARY_ITEM", [249] = "PERSISTENT_ITEM", [250] = "DEV_REPLACE", [251] = "UUID_KEY_SUBVOL",
    [252] = "UUID_KEY_RECEIVED_SUBVOL", [253] = "STRING_ITEM"}
local trees = {[1] = "ROOT_TREE", [2] = "EXTENT_TREE", [3] = "CHUNK_TREE", [4] = "DEV_TREE", [5] = "FS_TREE",
    [6] = "ROOT_TREE_DIR", [7] = "CSUM_TREE", [8] = "QUOTA_TREE", [9] = "UUID_TREE", [10] = "FREE_SPACE_TREE",
    [11] = "BLOCK_GROUP_TREE", [256] = "FIRST_FREE / FIRST_CHUNK_TREE"}

local size, limit
local fs = {chunks = {}}

local function Le(s, i, n) return S.LE(s, i, n) end

-- Objectids from the top of the 64-bit range are negative numbers in C;
-- a Lua number cannot tell them apart, so keys read them as two halves.
local negativeTrees = {[4] = "BALANCE", [5] = "ORPHAN", [6] = "TREE_LOG", [7] = "TREE_LOG_FIXUP",
    [8] = "TREE_RELOC", [9] = "DATA_RELOC_TREE", [10] = "EXTENT_CSUM", [11] = "FREE_SPACE", [12] = "FREE_INO",
    [255] = "MULTIPLE_OBJECTIDS"}

local function ObjectText(v, raw)
    if raw and D.u32(raw, 5) == 0xFFFFFFFF and D.u32(raw, 1) >= 0xFFFFFF00 then
        local negative = 4294967296 - D.u32(raw, 1)
        return negativeTrees[negative] or ("-" .. negative)
    end
    return trees[v] or S.Dec(v)
end

-- Maps a logical address through the chunks known so far to an offset
-- of the file (the first stripe).
local function Physical(logical)
    for _, c in ipairs(fs.chunks) do
        if logical >= c.logical and logical < c.logical + c.length then
            return c.physical + (logical - c.logical)
        end
    end
end

local function Crc(at, n)
    return crc32c.Update(0, S.BytesAt(at + 32, n - 32))
end

local function CsumField(expected)
    local data = PeekBytes(32).Data
    local stored = D.u32(data, 1)
    D.Value(32, "BYTE", "Csum[32]", S.HexBytes(string.sub(data, 1, 4)), function()
        if not expected then return "not checked" end
        if stored ~= expected then return "mismatch: CRC-32C is " .. S.Hex(expected, 8), true end
        return "matches"
    end)
end

-- Exact decimal text of a little-endian 64-bit number (a Lua number
-- rounds above 2^53), by long division of its bytes.
local function U64Text(s, i)
    local bytes = {string.byte(s, i, i + 7)}
    local digits = {}
    repeat
        local rest, any = 0, false
        for k = 8, 1, -1 do
            local v = rest * 256 + bytes[k]
            bytes[k] = math.floor(v / 10)
            rest = v % 10
            any = any or bytes[k] ~= 0
        end
        digits[#digits + 1] = rest
    until not any
    return string.reverse(table.concat(digits))
end

local function Key(label, comment)
    local raw = PeekBytes(17).Data
    local object, typ, offset = D.u64(raw, 1), string.byte(raw, 9), D.u64(raw, 10)
    local name = ObjectText(object, raw)
    D.Value(17, "KEY", label, "(" .. name .. " " .. (keyTypes[typ] or S.Dec(typ)) .. " " .. U64Text(raw, 10) .. ")",
        comment)
    return name, typ, offset
end

local function Chunk(logical, tag)
    S.U(8, "QWORD", "Length", function(v) return D.Size(v) end)
    S.U(8, "QWORD", "Owner", ObjectText)
    S.U(8, "QWORD", "StripeLen")
    local kind = S.U(8, "QWORD", "Type", S.Flags(blockGroupNames), Hex)
    S.U(4, "DWORD", "IoAlign")
    S.U(4, "DWORD", "IoWidth")
    S.U(4, "DWORD", "SectorSize")
    local stripes = S.U(2, "WORD", "NumStripes")
    S.U(2, "WORD", "SubStripes")
    local first
    for i = 0, math.min(stripes, 16) - 1 do
        S.Struct("struct", "Stripe[" .. i .. "]")
        S.U(8, "QWORD", "DevId")
        local offset = S.U(8, "QWORD", "Offset", function(v)
            if v >= size then return "past the end of the file", true end
        end, Hex)
        D.Uuid("UUID", "DevUuid")
        S.End()
        first = first or offset
    end
    return first, kind
end

local function ChunkArray(raw, count)
    local at = SUPER + 0x32B
    S.At(at)
    S.Struct("table", "SysChunkArray", S.Dec(count) .. " bytes")
    local stop = at + math.min(count, 2048)
    local i = 0
    while S.Pos() + 17 + 48 <= stop do
        S.Struct("struct", "Item[" .. i .. "]")
        local _, typ, offset = Key("Key")
        if typ ~= 228 then
            S.Warn("not a chunk item")
            S.End()
            break
        end
        local length = D.u64(PeekBytes(8).Data, 1)
        local physical = Chunk(offset)
        S.End()
        if physical then fs.chunks[#fs.chunks + 1] = {logical = offset, length = length, physical = physical} end
        i = i + 1
    end
    if S.Pos() ~= stop then S.Warn("the array's items do not fill its size") end
    S.End()
end

local function BackupRoots()
    S.Struct("table", "SuperRoots", "4 backups")
    for i = 0, 3 do
        S.Struct("struct", "Backup[" .. i .. "]")
        for _, tree in ipairs({"TreeRoot", "ChunkRoot", "ExtentRoot", "FsRoot", "DevRoot", "CsumRoot"}) do
            S.U(8, "QWORD", tree, nil, Hex)
            S.U(8, "QWORD", tree .. "Gen")
        end
        S.U(8, "QWORD", "TotalBytes")
        S.U(8, "QWORD", "BytesUsed")
        S.U(8, "QWORD", "NumDevices")
        S.Raw(32, "BYTE", "Unused64")
        for _, tree in ipairs({"TreeRoot", "ChunkRoot", "ExtentRoot", "FsRoot", "DevRoot", "CsumRoot"}) do
            S.U(1, "BYTE", tree .. "Level")
        end
        S.Raw(10, "BYTE", "Unused8")
        S.End()
    end
    S.End()
end

local function Superblock(at, name, full)
    S.At(at)
    local raw = PeekBytes(4096).Data
    local csumType = D.u16(raw, 0xC5)
    S.Struct("struct", name, "4096 bytes at " .. S.Hex(at))
    CsumField(csumType == 0 and Crc(at, 4096) or nil)
    D.Uuid("UUID", "Fsid")
    S.U(8, "QWORD", "Bytenr", function(v) if v ~= at then return "not where it lies", true end end, Hex)
    S.U(8, "QWORD", "Flags", S.Flags({{0x1, "written"}, {0x2, "reloc"}}), Hex)
    S.Text(8, "char", "Magic", function(v) if v ~= "_BHRfS_M" then return "not _BHRfS_M", true end end)
    local generation = S.U(8, "QWORD", "Generation")
    if not full then
        S.Raw(4096 - 0x50, "BYTE", "Rest")
        S.End()
        return raw, generation
    end
    fs.root = S.U(8, "QWORD", "Root", nil, Hex)
    fs.chunkRoot = S.U(8, "QWORD", "ChunkRoot", nil, Hex)
    S.U(8, "QWORD", "LogRoot", nil, Hex)
    S.U(8, "QWORD", "LogRootTransid")
    fs.total = S.U(8, "QWORD", "TotalBytes", function(v)
        if v > size then return D.Size(v) .. ", more than the file holds", true end
        return D.Size(v)
    end)
    S.U(8, "QWORD", "BytesUsed")
    S.U(8, "QWORD", "RootDirObjectid")
    S.U(8, "QWORD", "NumDevices")
    S.U(4, "DWORD", "SectorSize")
    fs.nodesize = S.U(4, "DWORD", "NodeSize", function(v)
        if v < 4096 or v > 65536 then return "not 4 KiB to 64 KiB", true end
    end)
    S.U(4, "DWORD", "LeafSize")
    S.U(4, "DWORD", "StripeSize")
    local arraySize = S.U(4, "DWORD", "SysChunkArraySize", function(v) if v > 2048 then return "more than 2048", true end end)
    S.U(8, "QWORD", "ChunkRootGeneration")
    S.U(8, "QWORD", "CompatFlags", nil, Hex)
    S.U(8, "QWORD", "CompatRoFlags", S.Flags(compatRoNames), Hex)
    S.U(8, "QWORD", "IncompatFlags", S.Flags(incompatNames), Hex)
    fs.csumType = S.U(2, "WORD", "CsumType", S.Enum(csumTypes))
    S.U(1, "BYTE", "RootLevel")
    S.U(1, "BYTE", "ChunkRootLevel")
    S.U(1, "BYTE", "LogRootLevel")
    S.Struct("struct", "DevItem", "98 bytes")
    S.U(8, "QWORD", "DevId")
    S.U(8, "QWORD", "TotalBytes")
    S.U(8, "QWORD", "BytesUsed")
    S.U(4, "DWORD", "IoAlign")
    S.U(4, "DWORD", "IoWidth")
    S.U(4, "DWORD", "SectorSize")
    S.U(8, "QWORD", "Type")
    S.U(8, "QWORD", "Generation")
    S.U(8, "QWORD", "StartOffset")
    S.U(4, "DWORD", "DevGroup")
    S.U(1, "BYTE", "SeekSpeed")
    S.U(1, "BYTE", "Bandwidth")
    D.Uuid("UUID", "Uuid")
    D.Uuid("UUID", "Fsid", function(v)
        if v ~= string.sub(raw, 0x21, 0x30) then return "not the file system's id" end
    end)
    S.End()
    D.CString(256, "char", "Label")
    S.U(8, "QWORD", "CacheGeneration")
    S.U(8, "QWORD", "UuidTreeGeneration")
    D.Uuid("UUID", "MetadataUuid")
    S.U(8, "QWORD", "NrGlobalRoots")
    S.Raw(216, "BYTE", "Reserved")
    ChunkArray(raw, arraySize)
    S.At(at + 0xB2B)
    BackupRoots()
    S.Raw(565, "BYTE", "Padding")
    S.End()
    return raw, generation
end

-- A tree node at a logical address: its header, then its items' keys
-- (a leaf) or key pointers (an internal node).
local function Node(name, logical, decode)
    local at = Physical(logical)
    if not at then
        S.Warn(name .. " at logical " .. S.Hex(logical) .. " is in no known chunk")
        return
    end
    if at + fs.nodesize > size then
        S.Warn(name .. " at " .. S.Hex(at) .. " lies past the end of the file")
        return
    end
    local raw = S.BytesAt(at, fs.nodesize)
    S.At(at)
    S.Struct("struct", name, "logical " .. S.Hex(logical) .. ", offset " .. S.Hex(at))
    CsumField(fs.csumType == 0 and Crc(at, fs.nodesize) or nil)
    D.Uuid("UUID", "Fsid")
    S.U(8, "QWORD", "Bytenr", function(v) if v ~= logical then return "not the node's address", true end end, Hex)
    S.U(7, "BYTE", "Flags", S.Flags({{0x1, "written"}, {0x2, "reloc"}}), Hex)
    S.U(1, "BYTE", "BackrefRev")
    D.Uuid("UUID", "ChunkTreeUuid")
    S.U(8, "QWORD", "Generation")
    S.U(8, "QWORD", "Owner", ObjectText)
    local count = S.U(4, "DWORD", "NrItems")
    local level = S.U(1, "BYTE", "Level", function(v) return v == 0 and "leaf" or "internal node" end)
    local each = level == 0 and ITEM or KEY_PTR
    if HEADER + count * each > fs.nodesize then
        S.Warn(S.Dec(count) .. " items do not fit the node")
        count = math.floor((fs.nodesize - HEADER) / each)
    end
    R.Each(count, limit, "items", function(i)
        S.At(at + HEADER + i * each)
        S.Struct("struct", (level == 0 and "Item[" or "KeyPtr[") .. i .. "]")
        local object, typ, offset = Key("Key")
        if level == 0 then
            local dataOffset = S.U(4, "DWORD", "Offset")
            local length = S.U(4, "DWORD", "Size", function(v)
                if HEADER + dataOffset + v > fs.nodesize then return "runs past the node", true end
            end)
            if decode and HEADER + dataOffset + length <= fs.nodesize then
                decode(at + HEADER + dataOffset, object, typ, offset, length)
            end
        else
            S.U(8, "QWORD", "BlockPtr", nil, Hex)
            S.U(8, "QWORD", "Generation")
        end
        S.End()
    end)
    S.End()
end

-- Chunk items in the chunk tree add to the mapping.
local function ChunkItem(at, object, typ, offset, length)
    if typ ~= 228 or length < 80 then return end
    S.At(at)
    S.Struct("struct", "ChunkItem", "logical " .. S.Hex(offset))
    local chunkLength = D.u64(PeekBytes(8).Data, 1)
    local physical, kind = Chunk(offset)
    S.End()
    if physical and not Physical(offset) then
        fs.chunks[#fs.chunks + 1] = {logical = offset, length = chunkLength, physical = physical}
    end
end

local function RootItem(at, object, typ, offset, length)
    if typ ~= 132 or length < 239 then return end
    S.At(at + 176)
    S.U(8, "QWORD", "Bytenr", function() return object .. "'s root node" end, Hex)
end

S.Run(function()
    S.Begin(8, 26, 64)
    size = S.Left()
    limit = S.Limit(10000)
    if size < SUPER + 4096 then S.Stop("the btrfs superblock at 64 KiB needs a file of " .. (SUPER + 4096) .. " bytes") end
    S.At(0)
    S.Raw(SUPER, "BYTE", "Unused", "left to boot loaders and partition tables")
    local raw, generation = Superblock(SUPER, "Superblock", true)
    if fs.total < size then S.Note(S.Dec(size - fs.total) .. " bytes after the file system") end
    for i = 2, #MIRRORS do
        local at = MIRRORS[i]
        if at + 4096 <= size and at + 4096 <= fs.total then
            local _, mirrorGeneration = Superblock(at, "Mirror[" .. (i - 1) .. "]", false)
            if mirrorGeneration ~= generation then S.Warn("the mirror's generation differs from the superblock's") end
        end
    end
    if fs.nodesize < 4096 or fs.nodesize > 65536 then S.Stop("the node size is out of range") end
    Node("ChunkTreeRoot", fs.chunkRoot, ChunkItem)
    Node("RootTreeRoot", fs.root, RootItem)
end)
