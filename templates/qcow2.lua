-- QEMU copy-on-write disk image (qcow2, versions 2 and 3): header with features, header extensions, L1 table and L2 tables with the guest-to-host cluster mapping, refcount table and blocks, snapshots
-- magic: 0 "QFI" FB
-- extensions: qcow2 qcow
-- param: limit the most table entries listed (default 10000; all: every one)
local S = require "layout"
local R = require "rows"
local D = require "disk"

local TWO32 = 4294967296
local L2_TABLE_LIMIT = 4096     -- L2 tables read
local SNAPSHOT_LIMIT = 1024
local EXTENSION_LIMIT = 64

local extensionNames = {[0xE2792ACA] = "backing file format", [0x6803F857] = "feature name table",
    [0x23852875] = "bitmaps", [0x0537BE77] = "full disk encryption header", [0x44415441] = "external data file"}
local incompatibleNames = {{0x1, "dirty"}, {0x2, "corrupt"}, {0x4, "external data file"}, {0x8, "compression type"},
    {0x10, "extended L2"}}
local compatibleNames = {{0x1, "lazy refcounts"}}
local autoclearNames = {{0x1, "bitmaps extension consistent"}, {0x2, "raw external data"}}
local cryptMethods = {[0] = "none", [1] = "AES", [2] = "LUKS"}

local size, limit
local h = {}

-- A 64-bit big-endian entry as its two 32-bit halves, so the flag bits
-- at the top do not cost the offset its low bits.
local function Entry(s, i)
    return S.BE(s, i, 4), S.BE(s, i + 4, 4)
end

-- The host offset in bits 9 to 55 of a table entry.
local function HostOffset(hi, lo)
    local v = (hi % 16777216) * TWO32 + lo
    return v - v % 512
end

local function Inside(offset, n)
    return offset + n <= size
end

local function Location(n)
    return function(v)
        if v == 0 then return "none" end
        if v % h.clusterSize ~= 0 then return "not on a cluster boundary", true end
        if not Inside(v, n or 1) then return "past the end of the file", true end
        return nil
    end
end

local function Header()
    S.Struct("struct", "Header")
    S.Text(4, "char", "Magic[4]", function(v) if v ~= "QFI\251" then return "not QFI\\xfb", true end end)
    h.version = S.U(4, "DWORD", "Version", function(v)
        if v ~= 2 and v ~= 3 then return "unknown version", true end
    end)
    h.backingOffset = S.U(8, "QWORD", "BackingFileOffset", nil, Hex)
    h.backingSize = S.U(4, "DWORD", "BackingFileSize")
    h.clusterBits = S.U(4, "DWORD", "ClusterBits", function(v)
        if v < 9 or v > 21 then return "outside 9 to 21", true end
        return "clusters of " .. S.Dec(2 ^ v) .. " bytes"
    end)
    if h.clusterBits < 9 or h.clusterBits > 21 then S.Stop("cluster size out of range") end
    h.clusterSize = 2 ^ h.clusterBits
    h.size = S.U(8, "QWORD", "Size", function(v) return "virtual disk of " .. S.Dec(v) .. " bytes" end)
    h.crypt = S.U(4, "DWORD", "CryptMethod", S.Enum(cryptMethods))
    h.l1Size = S.U(4, "DWORD", "L1Size")
    h.l1Offset = S.U(8, "QWORD", "L1TableOffset", Location(h.l1Size * 8), Hex)
    h.refcountOffset = S.U(8, "QWORD", "RefcountTableOffset", Location(), Hex)
    h.refcountClusters = S.U(4, "DWORD", "RefcountTableClusters")
    h.snapshots = S.U(4, "DWORD", "NbSnapshots")
    h.snapshotsOffset = S.U(8, "QWORD", "SnapshotsOffset", function(v)
        if h.snapshots > 0 then return Location()(v) end
    end, Hex)
    h.headerLength = 72
    h.refcountOrder = 4
    h.incompatible = 0
    if h.version >= 3 then
        h.incompatible = S.U(8, "QWORD", "IncompatibleFeatures", S.Flags(incompatibleNames), Hex)
        S.U(8, "QWORD", "CompatibleFeatures", S.Flags(compatibleNames), Hex)
        S.U(8, "QWORD", "AutoclearFeatures", S.Flags(autoclearNames), Hex)
        h.refcountOrder = S.U(4, "DWORD", "RefcountOrder", function(v)
            if v > 6 then return "more than 64-bit refcounts", true end
            return S.Dec(2 ^ v) .. "-bit refcounts"
        end)
        h.headerLength = S.U(4, "DWORD", "HeaderLength", function(v)
            if v < 104 or v % 8 ~= 0 then return "not a multiple of 8 from 104", true end
        end)
        if h.headerLength > 104 then
            S.U(1, "BYTE", "CompressionType", S.Enum({[0] = "zlib", [1] = "zstd"}))
            if h.headerLength > 105 then S.Raw(math.min(h.headerLength, 112) - 105, "BYTE", "Padding") end
        end
        if h.incompatible >= 32 then S.Warn("unknown incompatible features: the image cannot be read") end
    end
    S.End()
    h.extendedL2 = TestBit(h.incompatible, 0x10)
    local l2Entries = h.clusterSize / (h.extendedL2 and 16 or 8)
    h.l2Entries = l2Entries
    local needed = math.ceil(h.size / (h.clusterSize * l2Entries))
    if h.l1Size < needed then S.Warn("the L1 table has " .. h.l1Size .. " entries; the disk size needs " .. needed) end
    if h.crypt ~= 0 then S.Note("the image is encrypted: guest data is not readable here") end
end

local function Extensions()
    local at = h.headerLength
    if at >= size then return end
    S.At(at)
    S.Struct("table", "HeaderExtensions")
    for i = 0, EXTENSION_LIMIT do
        if S.Left() < 8 then S.Warn("the extensions end without an end mark") break end
        if i == EXTENSION_LIMIT then S.Warn("more than " .. EXTENSION_LIMIT .. " extensions") break end
        local head = PeekBytes(8).Data
        local typ, length = S.BE(head, 1, 4), S.BE(head, 5, 4)
        if typ == 0 then
            S.Struct("struct", "End")
            S.U(4, "DWORD", "Type", function() return "end of the extensions" end, Hex)
            S.U(4, "DWORD", "Length")
            S.End()
            break
        end
        S.Struct("struct", "Extension[" .. i .. "]", extensionNames[typ] or "unknown")
        S.U(4, "DWORD", "Type", S.Enum(extensionNames), Hex)
        S.U(4, "DWORD", "Length")
        if length > S.Left() or S.Pos() + length > h.clusterSize then
            S.Warn("the extension runs past the header cluster or the file")
            S.End()
            break
        end
        local stop = S.Pos() + length
        if typ == 0xE2792ACA or typ == 0x44415441 then
            S.Text(length, "char", "Name")
        elseif typ == 0x6803F857 then
            for k = 0, math.floor(length / 48) - 1 do
                S.Struct("struct", "Feature[" .. k .. "]")
                S.U(1, "BYTE", "FeatureType", S.Enum({[0] = "incompatible", [1] = "compatible", [2] = "autoclear"}))
                S.U(1, "BYTE", "BitNumber")
                D.CString(46, "char", "Name[46]")
                S.End()
            end
        elseif typ == 0x0537BE77 and length >= 16 then
            S.U(8, "QWORD", "Offset", Location(), Hex)
            S.U(8, "QWORD", "Length")
        elseif typ == 0x23852875 and length >= 24 then
            S.U(4, "DWORD", "NbBitmaps")
            S.U(4, "DWORD", "Reserved")
            S.U(8, "QWORD", "BitmapDirectorySize")
            S.U(8, "QWORD", "BitmapDirectoryOffset", Location(), Hex)
        end
        if S.Pos() < stop then S.Raw(stop - S.Pos(), "BYTE", "Data") end
        local padded = stop + (8 - length % 8) % 8
        if padded > stop and padded <= size then S.Raw(padded - stop, "BYTE", "Padding") end
        S.At(math.min(padded, size))
        S.End()
    end
    S.End()
    if h.backingOffset > 0 and h.backingSize > 0 then
        if not Inside(h.backingOffset, h.backingSize) then
            S.Warn("the backing file name lies past the end of the file")
        else
            S.At(h.backingOffset)
            S.Text(h.backingSize, "char", "BackingFileName", nil, 1024)
        end
    end
end

-- The L1 table; returns the L2 tables it points to, by L1 index.
local function L1Table()
    local l2 = {}
    if h.l1Size == 0 then return l2 end
    if not Inside(h.l1Offset, h.l1Size * 8) then
        S.Warn("the L1 table runs past the end of the file")
        return l2
    end
    local raw = S.BytesAt(h.l1Offset, h.l1Size * 8)
    S.At(h.l1Offset)
    S.Struct("table", "L1Table", S.Dec(h.l1Size) .. " entries")
    R.Each(h.l1Size, limit, "L1 entries", function(i)
        S.At(h.l1Offset + i * 8)
        local hi, lo = Entry(raw, i * 8 + 1)
        local offset = HostOffset(hi, lo)
        S.U(8, "QWORD", "L1[" .. i .. "]", function()
            if offset == 0 then return "unallocated" end
            local text = "L2 table at " .. S.Hex(offset) .. (hi >= 2147483648 and ", copied" or "")
            if offset % h.clusterSize ~= 0 then return text .. ", not on a cluster boundary", true end
            if not Inside(offset, h.clusterSize) then return text .. ", past the end of the file", true end
            return text
        end, Hex)
    end)
    S.End()
    for i = 0, h.l1Size - 1 do
        local hi, lo = Entry(raw, i * 8 + 1)
        local offset = HostOffset(hi, lo)
        if offset ~= 0 and offset % h.clusterSize == 0 and Inside(offset, h.clusterSize) then
            l2[#l2 + 1] = {index = i, offset = offset}
        end
    end
    return l2
end

local function BitCount(v)
    local n = 0
    while v > 0 do
        n = n + v % 2
        v = math.floor(v / 2)
    end
    return n
end

-- An L2 entry's meaning: where the guest cluster's data is, or why none.
-- Extended entries carry a bitmap of 32 subclusters: allocated ones in
-- the low half, ones that read as zeros in the high half.
local function Describe(hi, lo, zeros, allocated)
    if zeros then
        local offset = HostOffset(hi, lo)
        local z, a = BitCount(zeros), BitCount(allocated)
        if offset == 0 then
            if z > 0 then return z .. " of 32 subclusters read as zeros", "zero" end
            return nil, "unallocated"
        end
        local text = "data at " .. S.Hex(offset) .. ", " .. a .. " of 32 subclusters allocated"
            .. (z > 0 and ", " .. z .. " read as zeros" or "")
        if offset % h.clusterSize ~= 0 then return text .. ", not on a cluster boundary", "data", true end
        if not Inside(offset, 1) then return text .. ", past the end of the file", "data", true end
        return text, "data"
    end
    local compressed = math.floor(hi / 1073741824) % 2 == 1
    if compressed then
        local x = 62 - (h.clusterBits - 8)
        local v = (hi % 1073741824) * TWO32 + lo
        local offset = v % 2 ^ x
        local sectors = math.floor(v / 2 ^ x) + 1
        local ok = Inside(offset, 1)
        return "compressed at " .. S.Hex(offset) .. ", up to " .. sectors .. " sectors", "compressed", not ok
    end
    local offset = HostOffset(hi, lo)
    local zero = lo % 2 == 1
    if offset == 0 then
        if zero then return "reads as zeros", "zero" end
        return nil, "unallocated"
    end
    local text = "data at " .. S.Hex(offset) .. (zero and ", reads as zeros" or "")
    if offset % h.clusterSize ~= 0 then return text .. ", not on a cluster boundary", "data", true end
    if not Inside(offset, h.clusterSize) then
        return text .. ", past the end of the file", "data", true
    end
    return text, zero and "zero" or "data"
end

local listed = 0

local function L2Table(index, offset)
    local entrySize = h.extendedL2 and 16 or 8
    local raw = S.BytesAt(offset, h.clusterSize)
    local counts = {data = 0, zero = 0, compressed = 0, unallocated = 0}
    local shown, used = 0, 0
    S.At(offset)
    S.Struct("table", "L2Table[" .. index .. "]", "at " .. S.Hex(offset) .. ", guest offsets from "
        .. S.Hex(index * h.l2Entries * h.clusterSize))
    for k = 0, h.l2Entries - 1 do
        local hi, lo = Entry(raw, k * entrySize + 1)
        local zeros, allocated
        if h.extendedL2 then zeros, allocated = Entry(raw, k * entrySize + 9) end
        if hi ~= 0 or lo ~= 0 or (zeros and zeros + allocated ~= 0) then
            local text, kind, bad = Describe(hi, lo, zeros, allocated)
            counts[kind] = counts[kind] + 1
            used = used + 1
            if listed < limit then
                listed = listed + 1
                shown = shown + 1
                S.At(offset + k * entrySize)
                local guest = (index * h.l2Entries + k) * h.clusterSize
                S.U(8, "QWORD", "L2[" .. k .. "]", function()
                    return "guest " .. S.Hex(guest) .. ": " .. (text or "unallocated"), bad
                end, Hex)
                if h.extendedL2 then S.U(8, "QWORD", "Bitmap", nil, Hex) end
            end
        else
            counts.unallocated = counts.unallocated + 1
        end
    end
    S.Unlisted(shown, used, shown, "used entries")
    S.At(offset + h.clusterSize)
    S.Line("", "(summary)", string.format("%d data, %d zero, %d compressed, %d unallocated clusters",
        counts.data, counts.zero, counts.compressed, counts.unallocated))
    S.End()
    return counts
end

local function RefcountTable()
    if h.refcountClusters == 0 then return end
    local count = h.refcountClusters * h.clusterSize / 8
    if not Inside(h.refcountOffset, count * 8) then
        S.Warn("the refcount table runs past the end of the file")
        return
    end
    local raw = S.BytesAt(h.refcountOffset, count * 8)
    local used = 0
    for i = 0, count - 1 do
        local hi, lo = Entry(raw, i * 8 + 1)
        if hi ~= 0 or lo ~= 0 then used = i + 1 end
    end
    local bits = 2 ^ h.refcountOrder
    local perBlock = h.clusterSize * 8 / bits
    S.At(h.refcountOffset)
    S.Struct("table", "RefcountTable", S.Dec(count) .. " entries, " .. used .. " in use; "
        .. S.Dec(perBlock) .. " refcounts of " .. bits .. " bits per block")
    R.Each(used, limit, "refcount table entries", function(i)
        S.At(h.refcountOffset + i * 8)
        local hi, lo = Entry(raw, i * 8 + 1)
        local offset = hi * TWO32 + lo
        S.U(8, "QWORD", "Refcount[" .. i .. "]", function()
            if offset == 0 then return "no block" end
            local text = "block at " .. S.Hex(offset) .. " for host clusters from " .. S.Hex(i * perBlock * h.clusterSize)
            if offset % h.clusterSize ~= 0 or not Inside(offset, h.clusterSize) then
                return text .. ": not a cluster of the file", true
            end
            -- The clusters counted in use by this block.
            local block = S.BytesAt(offset, h.clusterSize)
            local inUse = 0
            if bits >= 8 then
                local width = bits / 8
                for k = 1, #block, width do
                    if string.byte(block, k + width - 1) ~= 0 or S.BE(block, k, width) ~= 0 then inUse = inUse + 1 end
                end
            else
                -- Refcounts narrower than a byte: the nonzero fields of each byte value.
                local fields = {}
                for b = 0, 255 do
                    local n = 0
                    for j = 0, 8 / bits - 1 do
                        if math.floor(b / 2 ^ (j * bits)) % 2 ^ bits ~= 0 then n = n + 1 end
                    end
                    fields[b] = n
                end
                for k = 1, #block do inUse = inUse + fields[string.byte(block, k)] end
            end
            return text .. ", " .. S.Dec(inUse) .. " clusters in use"
        end, Hex)
    end)
    S.End()
end

local function Snapshots()
    if h.snapshots == 0 then return end
    if h.snapshotsOffset % h.clusterSize ~= 0 or not Inside(h.snapshotsOffset, 40) then
        S.Warn("the snapshot table lies past the end of the file")
        return
    end
    S.At(h.snapshotsOffset)
    S.Struct("table", "Snapshots", S.Dec(h.snapshots) .. " snapshots")
    for i = 0, math.min(h.snapshots, SNAPSHOT_LIMIT) - 1 do
        if S.Left() < 40 then S.Warn("the file ends inside the snapshot table") break end
        local start = S.Pos()
        S.Struct("struct", "Snapshot[" .. i .. "]")
        S.U(8, "QWORD", "L1TableOffset", Location(), Hex)
        S.U(4, "DWORD", "L1Size")
        local idSize = S.U(2, "WORD", "IdStrSize")
        local nameSize = S.U(2, "WORD", "NameSize")
        S.U(4, "DWORD", "DateSec", S.UnixTime)
        S.U(4, "DWORD", "DateNsec")
        S.U(8, "QWORD", "VmClockNsec")
        S.U(4, "DWORD", "VmStateSize")
        local extra = S.U(4, "DWORD", "ExtraDataSize")
        S.Need(extra + idSize + nameSize, "the snapshot")
        if extra >= 8 then
            S.U(8, "QWORD", "VmStateSizeLarge")
            if extra >= 16 then S.U(8, "QWORD", "DiskSize") end
            if extra >= 24 then S.U(8, "QWORD", "Icount") end
            if extra > 24 then S.Raw(extra - 24, "BYTE", "ExtraData") end
        elseif extra > 0 then
            S.Raw(extra, "BYTE", "ExtraData")
        end
        S.Text(idSize, "char", "IdStr")
        S.Text(nameSize, "char", "Name")
        local length = S.Pos() - start
        local pad = (8 - length % 8) % 8
        if pad > 0 and S.Left() >= pad then S.Raw(pad, "BYTE", "Padding") end
        S.End()
    end
    if h.snapshots > SNAPSHOT_LIMIT then S.Note((h.snapshots - SNAPSHOT_LIMIT) .. " more snapshots not listed") end
    S.End()
end

S.Run(function()
    S.Begin(8, 24, 64)
    Motorola()
    size = S.Left()
    limit = S.Limit(10000)
    if size < 72 then S.Stop("a qcow2 header needs 72 bytes; the file has " .. size) end
    Header()
    Extensions()
    local tables = L1Table()
    local totals = {data = 0, zero = 0, compressed = 0}
    for n, t in ipairs(tables) do
        if n > L2_TABLE_LIMIT then
            S.Note((#tables - L2_TABLE_LIMIT) .. " more L2 tables not read")
            break
        end
        local c = L2Table(t.index, t.offset)
        for k in pairs(totals) do totals[k] = totals[k] + c[k] end
    end
    if #tables > 0 then
        S.Note(string.format("guest clusters: %d with data, %d read as zeros, %d compressed",
            totals.data, totals.zero, totals.compressed))
    end
    RefcountTable()
    Snapshots()
end)
