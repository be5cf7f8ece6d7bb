-- XFS file system: the superblock with its version and feature bits by name and its CRC-32C, and each allocation group's headers (superblock copy, AGF free space and AGI inode headers, AGFL) with their checks against the primary superblock
-- magic: 0 "XFSB"
-- extensions: xfs img
-- param: limit the most allocation groups listed (default 1000; all: every one)
local S = require "layout"
local D = require "disk"
local R = require "rows"
local crc32c = require "crc32c"

local size, limit
local sb = {}

local versionNames = {{0x10, "attr"}, {0x20, "nlink"}, {0x40, "quota"}, {0x80, "align"}, {0x100, "dalign"},
    {0x200, "shared"}, {0x400, "logv2"}, {0x800, "sector"}, {0x1000, "extflg"}, {0x2000, "dirv2"},
    {0x4000, "borg"}, {0x8000, "moreBits"}}
local features2Names = {{0x2, "lazysbcount"}, {0x8, "attr2"}, {0x10, "parent"}, {0x80, "projid32bit"},
    {0x100, "crc"}, {0x200, "ftype"}}
local roCompatNames = {{0x1, "finobt"}, {0x2, "rmapbt"}, {0x4, "reflink"}, {0x8, "inobtcount"}}
local incompatNames = {{0x1, "ftype"}, {0x2, "spinodes"}, {0x4, "meta_uuid"}, {0x8, "bigtime"},
    {0x10, "needsrepair"}, {0x20, "nrext64"}}

-- A header's CRC-32C, its field (4 bytes at `field`, counted from 0)
-- taken as zeros; XFS stores it little-endian.
local function Crc(at, n, field)
    return crc32c.Masked(S.BytesAt(at, n), field + 1)
end

local function CrcField(expected)
    local stored = D.u32(PeekBytes(4).Data, 1)
    D.Value(4, "DWORD", "crc", S.Hex(stored, 8), function()
        if stored ~= expected then return "mismatch: CRC-32C is " .. S.Hex(expected, 8), true end
        return "matches"
    end)
end

local function Superblock(at, ag)
    S.At(at)
    local raw = PeekBytes(math.min(512, S.Left())).Data
    S.Struct("struct", ag == 0 and "Superblock" or "SuperblockCopy", "allocation group " .. ag)
    S.Text(4, "char", "magicnum", function(v) if v ~= "XFSB" then return "not XFSB", true end end)
    local s = {}
    s.blocksize = S.U(4, "DWORD", "blocksize")
    s.dblocks = S.U(8, "QWORD", "dblocks", function(v) return D.Size(v * s.blocksize) end)
    S.U(8, "QWORD", "rblocks")
    S.U(8, "QWORD", "rextents")
    D.Uuid("UUID", "uuid")
    S.U(8, "QWORD", "logstart")
    S.U(8, "QWORD", "rootino")
    S.U(8, "QWORD", "rbmino")
    S.U(8, "QWORD", "rsumino")
    S.U(4, "DWORD", "rextsize")
    s.agblocks = S.U(4, "DWORD", "agblocks")
    s.agcount = S.U(4, "DWORD", "agcount")
    S.U(4, "DWORD", "rbmblocks")
    S.U(4, "DWORD", "logblocks")
    s.versionnum = S.U(2, "WORD", "versionnum", function(v)
        local text = "version " .. v % 16
        local flags = S.Flags(versionNames)(v - v % 16)
        return flags ~= "" and text .. ": " .. flags or text
    end, Hex)
    s.sectsize = S.U(2, "WORD", "sectsize")
    S.U(2, "WORD", "inodesize")
    S.U(2, "WORD", "inopblock")
    D.CString(12, "char", "fname")
    s.blocklog = S.U(1, "BYTE", "blocklog", function(v)
        if 2 ^ v ~= s.blocksize then return "not the block size's log", true end
    end)
    s.sectlog = S.U(1, "BYTE", "sectlog", function(v)
        if 2 ^ v ~= s.sectsize then return "not the sector size's log", true end
    end)
    S.U(1, "BYTE", "inodelog")
    S.U(1, "BYTE", "inopblog")
    S.U(1, "BYTE", "agblklog")
    S.U(1, "BYTE", "rextslog")
    -- mkfs leaves the flag set in the copies; only the primary's counts.
    S.U(1, "BYTE", "inprogress", function(v)
        if v ~= 0 and ag == 0 then return "mkfs did not finish", true end
    end)
    S.U(1, "BYTE", "imax_pct")
    S.U(8, "QWORD", "icount")
    S.U(8, "QWORD", "ifree")
    S.U(8, "QWORD", "fdblocks")
    S.U(8, "QWORD", "frextents")
    S.U(8, "QWORD", "uquotino")
    S.U(8, "QWORD", "gquotino")
    S.U(2, "WORD", "qflags", nil, Hex)
    S.U(1, "BYTE", "flags", nil, Hex)
    S.U(1, "BYTE", "shared_vn")
    S.U(4, "DWORD", "inoalignmt")
    S.U(4, "DWORD", "unit")
    S.U(4, "DWORD", "width")
    S.U(1, "BYTE", "dirblklog")
    S.U(1, "BYTE", "logsectlog")
    S.U(2, "WORD", "logsectsize")
    S.U(4, "DWORD", "logsunit")
    S.U(4, "DWORD", "features2", S.Flags(features2Names), Hex)
    S.U(4, "DWORD", "bad_features2", nil, Hex)
    if s.versionnum % 16 == 5 then
        S.U(4, "DWORD", "features_compat", nil, Hex)
        S.U(4, "DWORD", "features_ro_compat", S.Flags(roCompatNames), Hex)
        S.U(4, "DWORD", "features_incompat", S.Flags(incompatNames), Hex)
        S.U(4, "DWORD", "features_log_incompat", nil, Hex)
        CrcField(Crc(at, s.sectsize, 224))
        S.U(4, "DWORD", "spino_align")
        S.U(8, "QWORD", "pquotino")
        S.U(8, "QWORD", "lsn", nil, Hex)
        D.Uuid("UUID", "meta_uuid")
    end
    S.End()
    s.raw = raw
    s.v5 = s.versionnum % 16 == 5
    return s
end

local function Agf(at, ag)
    S.At(at)
    S.Struct("struct", "AGF", "free space header")
    S.Text(4, "char", "magicnum", function(v) if v ~= "XAGF" then return "not XAGF", true end end)
    S.U(4, "DWORD", "versionnum")
    S.U(4, "DWORD", "seqno", function(v) if v ~= ag then return "not " .. ag, true end end)
    S.U(4, "DWORD", "length")
    S.U(4, "DWORD", "bnoroot")
    S.U(4, "DWORD", "cntroot")
    S.U(4, "DWORD", "rmaproot")
    S.U(4, "DWORD", "bnolevel")
    S.U(4, "DWORD", "cntlevel")
    S.U(4, "DWORD", "rmaplevel")
    S.U(4, "DWORD", "flfirst")
    S.U(4, "DWORD", "fllast")
    S.U(4, "DWORD", "flcount")
    S.U(4, "DWORD", "freeblks")
    S.U(4, "DWORD", "longest")
    S.U(4, "DWORD", "btreeblks")
    if sb.v5 then
        D.Uuid("UUID", "uuid")
        S.U(4, "DWORD", "rmapblocks")
        S.U(4, "DWORD", "refcntblocks")
        S.U(4, "DWORD", "refcntroot")
        S.U(4, "DWORD", "refcntlevel")
        S.Raw(112, "BYTE", "spare64")
        S.U(8, "QWORD", "lsn", nil, Hex)
        CrcField(Crc(at, sb.sectsize, 216))
    end
    S.End()
end

local function Agi(at, ag)
    S.At(at)
    S.Struct("struct", "AGI", "inode header")
    S.Text(4, "char", "magicnum", function(v) if v ~= "XAGI" then return "not XAGI", true end end)
    S.U(4, "DWORD", "versionnum")
    S.U(4, "DWORD", "seqno", function(v) if v ~= ag then return "not " .. ag, true end end)
    S.U(4, "DWORD", "length")
    S.U(4, "DWORD", "count")
    S.U(4, "DWORD", "root")
    S.U(4, "DWORD", "level")
    S.U(4, "DWORD", "freecount")
    S.U(4, "DWORD", "newino")
    S.U(4, "DWORD", "dirino")
    local unlinked = PeekBytes(256).Data
    S.Raw(256, "BYTE", "unlinked", function()
        -- Empty buckets hold NULLAGINO (all ones).
        local used = 0
        for i = 0, 63 do if S.BE(unlinked, i * 4 + 1, 4) ~= 0xFFFFFFFF then used = used + 1 end end
        return used == 0 and "64 empty buckets" or used .. " buckets with unlinked inodes"
    end)
    if sb.v5 then
        D.Uuid("UUID", "uuid")
        CrcField(Crc(at, sb.sectsize, 312))
        S.U(4, "DWORD", "pad32")
        S.U(8, "QWORD", "lsn", nil, Hex)
        S.U(4, "DWORD", "free_root")
        S.U(4, "DWORD", "free_level")
        S.U(4, "DWORD", "iblocks")
        S.U(4, "DWORD", "fblocks")
    end
    S.End()
end

local function Agfl(at)
    S.At(at)
    if not sb.v5 then
        S.Raw(sb.sectsize, "BYTE", "AGFL", "free list block numbers")
        return
    end
    S.Struct("struct", "AGFL", "free list")
    S.Text(4, "char", "magicnum", function(v) if v ~= "XAFL" then return "not XAFL", true end end)
    S.U(4, "DWORD", "seqno")
    D.Uuid("UUID", "uuid")
    S.U(8, "QWORD", "lsn", nil, Hex)
    CrcField(Crc(at, sb.sectsize, 32))
    S.Raw(sb.sectsize - 36, "BYTE", "bno", "block numbers, NULLAGBLOCK where unused")
    S.End()
end

-- The fields a secondary superblock shares with the primary one.
local SHARED = {{5, 8}, {9, 16}, {33, 16}, {85, 8}, {101, 8}}

local function AllocationGroup(ag)
    local at = ag * sb.agblocks * sb.blocksize
    if at + 4 * sb.sectsize > size then
        S.Warn("allocation group " .. ag .. " lies past the end of the file")
        return false
    end
    S.At(at)
    S.Struct("struct", "AllocationGroup[" .. ag .. "]", "at " .. S.Hex(at))
    if ag > 0 then
        local copy = Superblock(at, ag)
        for _, f in ipairs(SHARED) do
            if string.sub(copy.raw, f[1], f[1] + f[2] - 1) ~= string.sub(sb.raw, f[1], f[1] + f[2] - 1) then
                S.Warn("the superblock copy disagrees with the primary superblock")
                break
            end
        end
    end
    Agf(at + sb.sectsize, ag)
    Agi(at + 2 * sb.sectsize, ag)
    Agfl(at + 3 * sb.sectsize)
    S.End()
end

S.Run(function()
    S.Begin(8, 26, 64)
    Motorola()
    size = S.Left()
    limit = S.Limit(1000)
    if size < 512 then S.Stop("an XFS superblock needs 512 bytes; the file has " .. size) end
    sb.v5 = true
    local s = Superblock(0, 0)
    sb = s
    if s.blocksize < 512 or s.blocksize > 65536 or s.sectsize < 512 or s.sectsize > 32768 or s.agblocks == 0 then
        S.Stop("the block, sector or group size is out of range")
    end
    if s.dblocks * s.blocksize > size then
        S.Warn("the file system has " .. S.Dec(s.dblocks * s.blocksize) .. " bytes; the file has " .. S.Dec(size))
    end
    Agf(s.sectsize, 0)
    Agi(2 * s.sectsize, 0)
    Agfl(3 * s.sectsize)
    S.Struct("table", "AllocationGroups", S.Dec(s.agcount) .. " groups of " .. D.Size(s.agblocks * s.blocksize))
    R.Each(s.agcount - 1, limit, "allocation groups", function(i)
        return AllocationGroup(i + 1)
    end)
    S.End()
end)
