-- ext2/3/4 file system: superblock with features by name, group descriptors, the root directory's inode, extents and entries
-- magic: 1080 53 EF ?? 00 ?? 00 00 00
-- extensions: ext2 ext3 ext4 img
-- param: limit the most group descriptors (default 1024) and root directory entries (default 5000) listed; all: every one
local S = require "layout"
local D = require "disk"
local crc32c = require "crc32c"

local compatNames = {{0x1, "dir_prealloc"}, {0x2, "imagic_inodes"}, {0x4, "has_journal"}, {0x8, "ext_attr"},
    {0x10, "resize_inode"}, {0x20, "dir_index"}, {0x40, "lazy_bg"}, {0x80, "exclude_inode"},
    {0x100, "exclude_bitmap"}, {0x200, "sparse_super2"}, {0x400, "fast_commit"}, {0x800, "stable_inodes"},
    {0x1000, "orphan_file"}}
local incompatNames = {{0x1, "compression"}, {0x2, "filetype"}, {0x4, "needs_recovery"}, {0x8, "journal_dev"},
    {0x10, "meta_bg"}, {0x40, "extent"}, {0x80, "64bit"}, {0x100, "mmp"}, {0x200, "flex_bg"},
    {0x400, "ea_inode"}, {0x1000, "dirdata"}, {0x2000, "metadata_csum_seed"}, {0x4000, "large_dir"},
    {0x8000, "inline_data"}, {0x10000, "encrypt"}, {0x20000, "casefold"}}
local roCompatNames = {{0x1, "sparse_super"}, {0x2, "large_file"}, {0x4, "btree_dir"}, {0x8, "huge_file"},
    {0x10, "uninit_bg"}, {0x20, "dir_nlink"}, {0x40, "extra_isize"}, {0x80, "snapshot"}, {0x100, "quota"},
    {0x200, "bigalloc"}, {0x400, "metadata_csum"}, {0x800, "replica"}, {0x1000, "read-only"},
    {0x2000, "project"}, {0x4000, "shared_blocks"}, {0x8000, "verity"}, {0x10000, "orphan_present"}}
local mountOptionNames = {{0x1, "debug"}, {0x2, "bsdgroups"}, {0x4, "user_xattr"}, {0x8, "acl"}, {0x10, "uid16"},
    {0x20, "journal_data"}, {0x40, "journal_data_ordered"}, {0x60, "journal_data_writeback"},
    {0x100, "nobarrier"}, {0x200, "block_validity"}, {0x400, "discard"}, {0x800, "nodelalloc"}}
local flagNames = {{0x1, "signed_directory_hash"}, {0x2, "unsigned_directory_hash"}, {0x4, "test_filesystem"}}
local groupFlagNames = {{0x1, "INODE_UNINIT"}, {0x2, "BLOCK_UNINIT"}, {0x4, "ITABLE_ZEROED"}}
local inodeFlagNames = {{0x1, "secure deletion"}, {0x2, "undelete"}, {0x4, "compressed"}, {0x8, "synchronous"},
    {0x10, "immutable"}, {0x20, "append only"}, {0x40, "no dump"}, {0x80, "no atime"}, {0x1000, "hashed index"},
    {0x4000, "journal data"}, {0x10000, "directory sync"}, {0x20000, "top directory"}, {0x40000, "huge file"},
    {0x80000, "extents"}, {0x200000, "large extended attribute"}, {0x10000000, "inline data"},
    {0x20000000, "project inherit"}, {0x40000000, "case-insensitive"}, {0x800, "encrypted"},
    {0x100000, "verity"}, {0x2000000, "DAX"}, {0x400000, "snapshot"}}
local oses = {[0] = "Linux", "Hurd", "Masix", "FreeBSD", "Lites"}
local states = {[1] = "clean", [2] = "errors", [3] = "clean with errors", [0] = "not clean"}
local errorPolicies = {[1] = "continue", "remount read-only", "panic"}
local hashes = {[0] = "legacy", "half_md4", "tea", "legacy unsigned", "half_md4 unsigned", "tea unsigned", "siphash"}
local fileTypes = {[0] = "unknown", "regular file", "directory", "character device", "block device", "FIFO",
    "socket", "symbolic link", [0xDE] = "checksum tail"}
local modeTypes = {[1] = "FIFO", [2] = "character device", [4] = "directory", [6] = "block device",
    [8] = "regular file", [10] = "symbolic link", [12] = "socket"}

local GROUP_LIMIT = S.Limit(1024)        -- group descriptors listed
local ENTRY_LIMIT = S.Limit(5000)      -- root directory entries listed
local BLOCK_LIMIT = 256       -- root directory blocks read
local EXTENT_DEPTH = 5
local NODE_LIMIT = 32         -- extent tree blocks read
local EXTENT_LIMIT = 512      -- extent and index entries listed

local size
local fs = {}

local function Time(v)
    if v == 0 then return "never" end
    local t = DecodeUnixTime(v, true)
    if t then return string.format("%04d-%02d-%02d %02d:%02d:%02d UTC", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second) end
end

local function Printable(s)
    return S.Printable((string.gsub(s, "%z+$", "")))
end

local function Superblock()
    S.At(1024)
    local raw = PeekBytes(1024).Data
    S.Struct("struct", "Superblock", "offset 1024")
    fs.inodes = S.U(4, "DWORD", "InodesCount")
    local blocksLo = S.U(4, "DWORD", "BlocksCountLo")
    S.U(4, "DWORD", "ReservedBlocksCountLo")
    S.U(4, "DWORD", "FreeBlocksCountLo")
    S.U(4, "DWORD", "FreeInodesCount")
    fs.firstData = S.U(4, "DWORD", "FirstDataBlock")
    fs.logBlock = S.U(4, "DWORD", "LogBlockSize", function(v)
        if v > 6 then return "more than 64 KiB blocks", true end
        return "blocks of " .. (1024 * 2 ^ v) .. " bytes"
    end)
    S.U(4, "DWORD", "LogClusterSize", function(v) if v <= 16 then return "clusters of " .. (1024 * 2 ^ v) .. " bytes" end end)
    fs.perGroup = S.U(4, "DWORD", "BlocksPerGroup")
    S.U(4, "DWORD", "ClustersPerGroup")
    fs.inodesPerGroup = S.U(4, "DWORD", "InodesPerGroup")
    S.U(4, "time_t", "MountTime", Time)
    S.U(4, "time_t", "WriteTime", Time)
    S.U(2, "WORD", "MountCount")
    S.I(2, "SHORT", "MaxMountCount", function(v) if v < 0 then return "no limit" end end)
    S.U(2, "WORD", "Magic", function(v) if v ~= 0xEF53 then return "not EF53", true end return "ext2/3/4" end, Hex)
    S.U(2, "WORD", "State", S.Flags({{1, "clean"}, {2, "errors"}, {4, "orphans being recovered"}}), Hex)
    S.U(2, "WORD", "Errors", S.Enum(errorPolicies))
    S.U(2, "WORD", "MinorRevLevel")
    S.U(4, "time_t", "LastCheck", Time)
    S.U(4, "DWORD", "CheckInterval", "seconds")
    S.U(4, "DWORD", "CreatorOs", S.Enum(oses))
    fs.rev = S.U(4, "DWORD", "RevLevel", S.Enum({[0] = "original", "dynamic"}))
    S.U(2, "WORD", "DefaultReservedUid")
    S.U(2, "WORD", "DefaultReservedGid")
    S.U(4, "DWORD", "FirstInode", "first non-reserved inode")
    fs.inodeSize = S.U(2, "WORD", "InodeSize")
    S.U(2, "WORD", "BlockGroupNumber", "of this superblock copy")
    fs.compat = S.U(4, "DWORD", "FeatureCompat", S.Flags(compatNames), Hex)
    fs.incompat = S.U(4, "DWORD", "FeatureIncompat", S.Flags(incompatNames), Hex)
    fs.roCompat = S.U(4, "DWORD", "FeatureRoCompat", S.Flags(roCompatNames), Hex)
    D.Uuid("UUID", "Uuid")
    D.CString(16, "CHAR", "VolumeName[16]")
    D.CString(64, "CHAR", "LastMounted[64]")
    S.U(4, "DWORD", "AlgorithmUsageBitmap", nil, Hex)
    S.U(1, "BYTE", "PreallocBlocks")
    S.U(1, "BYTE", "PreallocDirBlocks")
    S.U(2, "WORD", "ReservedGdtBlocks")
    D.Uuid("UUID", "JournalUuid")
    S.U(4, "DWORD", "JournalInode")
    S.U(4, "DWORD", "JournalDevice", nil, Hex)
    S.U(4, "DWORD", "LastOrphan")
    D.Uuid("UUID", "HashSeed")
    S.U(1, "BYTE", "DefaultHashVersion", S.Enum(hashes))
    S.U(1, "BYTE", "JournalBackupType", S.Enum({[0] = "none", [1] = "inode blocks"}))
    fs.descSize = S.U(2, "WORD", "DescriptorSize")
    S.U(4, "DWORD", "DefaultMountOptions", S.Flags(mountOptionNames), Hex)
    S.U(4, "DWORD", "FirstMetaBlockGroup")
    S.U(4, "time_t", "MkfsTime", Time)
    S.Raw(68, "DWORD", "JournalBlocks[17]", "backup of the journal inode's block map and size", 8)
    local blocksHi = S.U(4, "DWORD", "BlocksCountHi")
    S.U(4, "DWORD", "ReservedBlocksCountHi")
    S.U(4, "DWORD", "FreeBlocksCountHi")
    S.U(2, "WORD", "MinExtraInodeSize")
    S.U(2, "WORD", "WantExtraInodeSize")
    S.U(4, "DWORD", "Flags", S.Flags(flagNames), Hex)
    S.U(2, "WORD", "RaidStride")
    S.U(2, "WORD", "MmpInterval")
    S.U(8, "QWORD", "MmpBlock")
    S.U(4, "DWORD", "RaidStripeWidth")
    S.U(1, "BYTE", "LogGroupsPerFlex", function(v) if v > 0 and v < 32 then return "flex groups of " .. 2 ^ v end end)
    S.U(1, "BYTE", "ChecksumType", S.Enum({[0] = "none", [1] = "crc32c"}))
    S.U(1, "BYTE", "EncryptionLevel")
    S.U(1, "BYTE", "ReservedPad")
    S.U(8, "QWORD", "KilobytesWritten")
    S.U(4, "DWORD", "SnapshotInode")
    S.U(4, "DWORD", "SnapshotId")
    S.U(8, "QWORD", "SnapshotReservedBlocks")
    S.U(4, "DWORD", "SnapshotList")
    S.U(4, "DWORD", "ErrorCount")
    S.U(4, "time_t", "FirstErrorTime", Time)
    S.U(4, "DWORD", "FirstErrorInode")
    S.U(8, "QWORD", "FirstErrorBlock")
    D.CString(32, "CHAR", "FirstErrorFunction[32]")
    S.U(4, "DWORD", "FirstErrorLine")
    S.U(4, "time_t", "LastErrorTime", Time)
    S.U(4, "DWORD", "LastErrorInode")
    S.U(4, "DWORD", "LastErrorLine")
    S.U(8, "QWORD", "LastErrorBlock")
    D.CString(32, "CHAR", "LastErrorFunction[32]")
    D.CString(64, "CHAR", "MountOptions[64]")
    S.U(4, "DWORD", "UserQuotaInode")
    S.U(4, "DWORD", "GroupQuotaInode")
    S.U(4, "DWORD", "OverheadClusters")
    S.U(4, "DWORD", "BackupGroups[0]")
    S.U(4, "DWORD", "BackupGroups[1]")
    S.Raw(4, "BYTE", "EncryptionAlgorithms[4]")
    S.Raw(16, "BYTE", "EncryptionSalt[16]")
    S.U(4, "DWORD", "LostAndFoundInode")
    S.U(4, "DWORD", "ProjectQuotaInode")
    S.U(4, "DWORD", "ChecksumSeed", nil, Hex)
    S.Raw(6, "BYTE", "TimeHighBytes[6]", "write, mount, mkfs, check, first and last error times")
    S.U(1, "BYTE", "FirstErrorCode")
    S.U(1, "BYTE", "LastErrorCode")
    S.U(2, "WORD", "Encoding", S.Enum({[0] = "none", [1] = "utf8"}))
    S.U(2, "WORD", "EncodingFlags", nil, Hex)
    S.U(4, "DWORD", "OrphanFileInode")
    local reserved = ReadBytes(376).Data
    PrintType("DWORD")
    PrintName("Reserved[94]")
    PrintNumber(S.HexBytes(reserved, 8))
    if D.Zero(reserved) then PrintSLComment("zero") else PrintSLComment("not zero") end
    CrLf()
    local computed = crc32c.Update(0, string.sub(raw, 1, 1020))
    computed = S.Unsigned(Xor(computed, 0xFFFFFFFF))
    local csum = TestBit(fs.roCompat, 0x400)
    S.U(4, "DWORD", "Checksum", function(v)
        if not csum then return "no metadata_csum: not used" end
        if v == computed then return "crc32c OK" end
        return "mismatch: computed " .. S.Hex(computed, 8), true
    end, Hex)
    S.End()
    fs.is64 = TestBit(fs.incompat, 0x80)
    fs.blocks = blocksLo + (fs.is64 and blocksHi * D.TWO32 or 0)
end

local function BlockOffset(block)
    return block * fs.blockSize
end

local function Groups()
    local count = math.ceil((fs.blocks - fs.firstData) / fs.perGroup)
    fs.groups = count
    local descSize = (fs.is64 and fs.descSize >= 64) and fs.descSize or 32
    if fs.is64 and (fs.descSize < 64 or fs.descSize > 1024) then
        S.Warn("64bit file system with descriptor size " .. fs.descSize .. ": 32 bytes taken")
        descSize = 32
    end
    local at = BlockOffset(fs.firstData + 1)
    if at >= size then
        S.Warn("the group descriptors lie past the end of the file")
        return
    end
    S.At(at)
    local shown = math.min(count, GROUP_LIMIT)
    S.Struct("array", "GroupDescriptors[" .. count .. "]", descSize .. " bytes each, block " .. S.Dec(fs.firstData + 1))
    for g = 0, shown - 1 do
        if S.Left() < descSize then
            S.Warn("the file ends inside group descriptor " .. g)
            break
        end
        local d = PeekBytes(descSize).Data
        local function hi(i) return descSize >= 64 and D.u32(d, i) * D.TWO32 or 0 end
        local inodeTable = D.u32(d, 9) + hi(41)
        if g == 0 then fs.inodeTable = inodeTable end
        S.Struct("struct", "Group[" .. g .. "]", "blocks " .. S.Dec(fs.firstData + g * fs.perGroup) .. " to "
            .. S.Dec(math.min(fs.blocks, fs.firstData + (g + 1) * fs.perGroup) - 1))
        S.U(4, "DWORD", "BlockBitmapLo")
        S.U(4, "DWORD", "InodeBitmapLo")
        S.U(4, "DWORD", "InodeTableLo")
        S.U(2, "WORD", "FreeBlocksCountLo")
        S.U(2, "WORD", "FreeInodesCountLo")
        S.U(2, "WORD", "UsedDirsCountLo")
        S.U(2, "WORD", "Flags", S.Flags(groupFlagNames), Hex)
        S.U(4, "DWORD", "ExcludeBitmapLo")
        S.U(2, "WORD", "BlockBitmapCsumLo", nil, Hex)
        S.U(2, "WORD", "InodeBitmapCsumLo", nil, Hex)
        S.U(2, "WORD", "InodeTableUnusedLo")
        S.U(2, "WORD", "Checksum", nil, Hex)
        if descSize >= 64 then
            S.U(4, "DWORD", "BlockBitmapHi")
            S.U(4, "DWORD", "InodeBitmapHi")
            S.U(4, "DWORD", "InodeTableHi")
            S.U(2, "WORD", "FreeBlocksCountHi")
            S.U(2, "WORD", "FreeInodesCountHi")
            S.U(2, "WORD", "UsedDirsCountHi")
            S.U(2, "WORD", "InodeTableUnusedHi")
            S.U(4, "DWORD", "ExcludeBitmapHi")
            S.U(2, "WORD", "BlockBitmapCsumHi", nil, Hex)
            S.U(2, "WORD", "InodeBitmapCsumHi", nil, Hex)
            S.U(4, "DWORD", "Reserved")
            if descSize > 64 then S.Raw(descSize - 64, "BYTE", "Rest[" .. (descSize - 64) .. "]") end
        end
        S.End()
    end
    if count > shown then S.Line("", "(" .. (count - shown) .. " more groups)", "not listed") end
    S.End()
end

-- The extent tree in an inode's block area or in a tree block at the
-- cursor: lists it and collects the leaves' {logical, length, physical}.
local nodes, listedExtents = 0, 0

local function ExtentNode(extents, depthLeft, room)
    local head = PeekBytes(12).Data
    local entries, maxEntries, depth = D.u16(head, 3), D.u16(head, 5), D.u16(head, 7)
    S.Struct("struct", "ExtentHeader", entries .. " entries, depth " .. depth)
    S.U(2, "WORD", "Magic", function(v) if v ~= 0xF30A then return "not F30A", true end end, Hex)
    S.U(2, "WORD", "Entries")
    S.U(2, "WORD", "Max")
    S.U(2, "WORD", "Depth", function(v) return v == 0 and "leaves follow" or "index entries follow" end)
    S.U(4, "DWORD", "Generation")
    S.End()
    if D.u16(head, 1) ~= 0xF30A then return false end
    local count = math.min(entries, maxEntries, math.floor((room - 12) / 12))
    if count < entries then S.Warn(entries .. " entries do not fit in the node") end
    local children = {}
    for i = 0, count - 1 do
        if listedExtents >= EXTENT_LIMIT then
            S.Warn("more than " .. EXTENT_LIMIT .. " extent entries: the rest is not listed")
            break
        end
        listedExtents = listedExtents + 1
        local e = PeekBytes(12).Data
        if depth == 0 then
            local length = D.u16(e, 5)
            local physical = D.u32(e, 9) + 4294967296 * D.u16(e, 7)
            local unwritten = length > 32768
            if unwritten then length = length - 32768 end
            S.Struct("struct", "Extent[" .. i .. "]", "logical " .. S.Dec(D.u32(e, 1)) .. ", " .. length
                .. " blocks at " .. S.Dec(physical) .. (unwritten and ", unwritten" or ""))
            S.U(4, "DWORD", "LogicalBlock")
            S.U(2, "WORD", "Length", function(v) if v > 32768 then return "unwritten, " .. (v - 32768) .. " blocks" end end)
            S.U(2, "WORD", "StartHi")
            S.U(4, "DWORD", "StartLo", function() return "block " .. S.Dec(physical) end)
            S.End()
            extents[#extents + 1] = {D.u32(e, 1), length, physical}
        else
            local leaf = D.u32(e, 5) + 4294967296 * D.u16(e, 9)
            S.Struct("struct", "Index[" .. i .. "]", "logical " .. S.Dec(D.u32(e, 1)) .. " on, node at block " .. S.Dec(leaf))
            S.U(4, "DWORD", "LogicalBlock")
            S.U(4, "DWORD", "LeafLo")
            S.U(2, "WORD", "LeafHi")
            S.U(2, "WORD", "Unused")
            S.End()
            children[#children + 1] = leaf
        end
    end
    for _, leaf in ipairs(children) do
        if depthLeft <= 0 then
            S.Warn("extent tree deeper than " .. EXTENT_DEPTH .. " levels: not followed")
            break
        end
        local at = BlockOffset(leaf)
        nodes = nodes + 1
        if nodes > NODE_LIMIT then
            S.Warn("more than " .. NODE_LIMIT .. " extent tree blocks: the rest is not followed")
            break
        elseif at + fs.blockSize > size then
            S.Warn("extent node at block " .. S.Dec(leaf) .. " lies past the end of the file")
        else
            S.At(at)
            S.Struct("block", "ExtentNode", "block " .. S.Dec(leaf))
            ExtentNode(extents, depthLeft - 1, fs.blockSize)
            S.End()
        end
    end
    return true
end

local function Inode(number)
    local group = math.floor((number - 1) / fs.inodesPerGroup)
    if group ~= 0 or not fs.inodeTable then return nil end
    local at = BlockOffset(fs.inodeTable) + (number - 1) * fs.inodeSize
    if at + fs.inodeSize > size then
        S.Warn("inode " .. number .. " lies past the end of the file")
        return nil
    end
    S.At(at)
    local raw = PeekBytes(fs.inodeSize).Data
    local info = {flags = D.u32(raw, 33), mode = D.u16(raw, 1)}
    info.size = D.u32(raw, 5) + D.u32(raw, 109) * D.TWO32
    S.Struct("struct", "Inode[" .. number .. "]", "root directory, inode table block " .. S.Dec(fs.inodeTable))
    S.U(2, "WORD", "Mode", function(v)
        return (modeTypes[math.floor(v / 4096)] or "unknown type") .. string.format(", permissions %04o", v % 4096)
    end, Hex)
    S.U(2, "WORD", "UidLo")
    S.U(4, "DWORD", "SizeLo")
    S.U(4, "time_t", "AccessTime", Time)
    S.U(4, "time_t", "ChangeTime", Time)
    S.U(4, "time_t", "ModificationTime", Time)
    S.U(4, "time_t", "DeletionTime", Time)
    S.U(2, "WORD", "GidLo")
    S.U(2, "WORD", "LinksCount")
    S.U(4, "DWORD", "BlocksLo", "512-byte units unless huge_file says otherwise")
    S.U(4, "DWORD", "Flags", S.Flags(inodeFlagNames), Hex)
    S.U(4, "DWORD", "Version")
    local blockArea = S.GetFilePosition()
    info.blocks = {}
    if TestBit(info.flags, 0x80000) then
        S.Struct("struct", "Block[60]", "extent tree")
        info.extents = {}
        ExtentNode(info.extents, EXTENT_DEPTH, 60)
        S.End()
    elseif TestBit(info.flags, 0x10000000) then
        S.Raw(60, "BYTE", "InlineData[60]")
    else
        S.Struct("struct", "Block[15]", "block map")
        for i = 0, 14 do
            local name = i < 12 and "Direct[" .. i .. "]" or ({"Indirect", "DoubleIndirect", "TripleIndirect"})[i - 11]
            local b = S.U(4, "DWORD", name)
            if i < 12 and b ~= 0 then info.blocks[#info.blocks + 1] = b end
            if i >= 12 and b ~= 0 then info.indirect = true end
        end
        S.End()
    end
    S.SetFilePosition(blockArea)
    S.Seek(at + 100)
    UpdateAddress()
    S.U(4, "DWORD", "Generation")
    S.U(4, "DWORD", "FileAclLo")
    S.U(4, "DWORD", "SizeHigh")
    S.U(4, "DWORD", "FragmentAddress")
    S.U(2, "WORD", "BlocksHigh")
    S.U(2, "WORD", "FileAclHigh")
    S.U(2, "WORD", "UidHigh")
    S.U(2, "WORD", "GidHigh")
    S.U(2, "WORD", "ChecksumLo", nil, Hex)
    S.U(2, "WORD", "Reserved")
    if fs.inodeSize > 128 then
        local extra = S.U(2, "WORD", "ExtraInodeSize")
        local fields = {{2, "ChecksumHi", Hex}, {4, "ChangeTimeExtra"}, {4, "ModificationTimeExtra"}, {4, "AccessTimeExtra"},
            {4, "CreationTime"}, {4, "CreationTimeExtra"}, {4, "VersionHi"}, {4, "ProjectId"}}
        local used = 2
        for _, f in ipairs(fields) do
            if used + f[1] > extra or 128 + used + f[1] > fs.inodeSize then break end
            if f[2] == "CreationTime" then S.U(4, "time_t", "CreationTime", Time)
            else S.U(f[1], f[1] == 2 and "WORD" or "DWORD", f[2], nil, f[3]) end
            used = used + f[1]
        end
        local rest = fs.inodeSize - 128 - used
        if rest > 0 then S.Raw(rest, "BYTE", "ExtendedAttributes[" .. rest .. "]", "in-inode space") end
    end
    S.End()
    return info
end

local function DirectoryBlock(block, logical, counter)
    local at = BlockOffset(block)
    if at + fs.blockSize > size then
        S.Warn("directory block " .. S.Dec(block) .. " lies past the end of the file")
        return false
    end
    S.At(at)
    S.Struct("block", "DirectoryBlock[" .. logical .. "]", "block " .. S.Dec(block))
    local data = PeekBytes(fs.blockSize).Data
    local pos = 0
    local filetype = TestBit(fs.incompat, 0x2)
    while pos + 8 <= fs.blockSize do
        if counter.n >= ENTRY_LIMIT then
            S.Warn("more than " .. ENTRY_LIMIT .. " entries: the rest is not listed")
            S.End()
            return false
        end
        local inode, recLen = D.u32(data, pos + 1), D.u16(data, pos + 5)
        local nameLen = filetype and D.u8(data, pos + 7) or D.u16(data, pos + 7)
        local kind = D.u8(data, pos + 8)
        if recLen < 8 or pos + recLen > fs.blockSize or recLen % 4 ~= 0 then
            S.Warn("record length " .. recLen .. " at " .. pos .. " is out of range: the block is not read further")
            break
        end
        local tail = inode == 0 and recLen == 12 and nameLen == 0 and kind == 0xDE
        local name = string.sub(data, pos + 9, pos + 8 + math.min(nameLen, recLen - 8))
        local title = tail and "checksum tail" or inode == 0 and "unused" or
            ("\"" .. S.Printable(name) .. "\", inode " .. S.Dec(inode) .. (filetype and ", " .. (fileTypes[kind] or "unknown") or ""))
        S.Struct("struct", "Entry[" .. counter.n .. "]", title)
        S.U(4, "DWORD", "Inode")
        S.U(2, "WORD", "RecordLength")
        if tail then
            S.U(1, "BYTE", "Reserved")
            S.U(1, "BYTE", "FileType", S.Enum(fileTypes), Hex)
            S.U(4, "DWORD", "Checksum", nil, Hex)
        else
            if filetype then
                S.U(1, "BYTE", "NameLength")
                S.U(1, "BYTE", "FileType", S.Enum(fileTypes))
            else
                S.U(2, "WORD", "NameLength")
            end
            if nameLen > recLen - 8 then S.Warn("the name is longer than the record") end
            if #name > 0 then S.Text(#name, "CHAR", "Name[" .. #name .. "]") end
            local pad = recLen - 8 - #name
            if pad > 0 then S.Raw(pad, "BYTE", "Padding[" .. pad .. "]", pad >= 12 and "free space" or nil, 8) end
        end
        S.End()
        counter.n = counter.n + 1
        pos = pos + recLen
    end
    S.End()
    return true
end

local function RootDirectory(info)
    if not info then return end
    if math.floor(info.mode / 4096) ~= 4 then S.Warn("inode 2 is not a directory") end
    local blocks = {}
    if info.extents then
        for _, e in ipairs(info.extents) do
            for k = 0, e[2] - 1 do
                if #blocks >= BLOCK_LIMIT then break end
                blocks[#blocks + 1] = {e[3] + k, e[1] + k}
            end
        end
    else
        for i, b in ipairs(info.blocks) do blocks[#blocks + 1] = {b, i - 1} end
        if info.indirect then S.Warn("blocks behind the indirect pointers are not followed") end
    end
    if TestBit(info.flags, 0x1000) then S.Note("hashed (htree) directory: the index lies inside the first block's \"..\" record") end
    local counter = {n = 0}
    for _, b in ipairs(blocks) do
        if b[1] >= fs.blocks then
            S.Warn("directory block " .. S.Dec(b[1]) .. " lies past the file system's end")
        elseif not DirectoryBlock(b[1], b[2], counter) then
            break
        end
    end
end

S.Run(function()
    S.Begin(10, 24, 64)
    size = S.Left()
    if size < 2048 then S.Stop("an ext superblock needs 2048 bytes of file; it has " .. size) end
    S.Raw(1024, "BYTE", "BootBlock[1024]", "boot loader or partition data, not used by the file system")
    Superblock()
    if D.u16(D.PeekAt(1080, 2, size), 1) ~= 0xEF53 then S.Stop("no ext magic EF53: not an ext file system") end
    if fs.logBlock > 6 then S.Stop("block size out of range") end
    fs.blockSize = 1024 * 2 ^ fs.logBlock
    if fs.perGroup == 0 or fs.inodesPerGroup == 0 then S.Stop("zero blocks or inodes per group") end
    if fs.blocks <= fs.firstData then S.Stop("no blocks after the first data block") end
    if fs.rev == 0 then fs.inodeSize = 128 end
    if fs.inodeSize < 128 or fs.inodeSize > fs.blockSize then S.Stop("inode size " .. fs.inodeSize .. " out of range") end
    if fs.blocks * fs.blockSize > size then
        S.Warn("the file system spans " .. D.Size(fs.blocks * fs.blockSize) .. "; the image holds "
            .. D.Size(size) .. ": it is cut short")
    end
    Groups()
    RootDirectory(Inode(2))
end)
