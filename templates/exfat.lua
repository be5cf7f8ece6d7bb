-- exFAT volume: main and backup boot regions with the boot checksum checked, the FAT's head and the cluster chains it holds, the allocation bitmap counted, the up-case table with its checksum, the root directory's entry sets (volume label, GUID, files with stream extensions and names) with their set checksums
-- magic: 3 "EXFAT   "
-- extensions: exfat img
-- param: limit the most directory entries listed (default 10000; all: every one)
local S = require "layout"
local D = require "disk"

local CHAIN_LIMIT = 65536       -- clusters followed through the FAT per chain
local FAT_LIST = 64             -- FAT entries listed at its head

local size, limit
local v = {}

local entryNames = {[0x81] = "AllocationBitmap", [0x82] = "UpcaseTable", [0x83] = "VolumeLabel",
    [0x85] = "File", [0xA0] = "VolumeGuid", [0xA1] = "TexFATPadding", [0xC0] = "StreamExtension",
    [0xC1] = "FileName", [0xE0] = "VendorExtension", [0xE1] = "VendorAllocation"}
local attributeNames = {{0x1, "read-only"}, {0x2, "hidden"}, {0x4, "system"}, {0x10, "directory"}, {0x20, "archive"}}

-- The checksum exFAT uses everywhere: rotate right by one, then add.
local function Rotating(c, s, skip)
    for i = 1, #s do
        if not (skip and skip[i]) then
            c = ((c % 2) * 2147483648 + math.floor(c / 2) + string.byte(s, i)) % 4294967296
        end
    end
    return c
end

local function Rotating16(s, skip)
    local c = 0
    for i = 1, #s do
        if not skip[i] then c = ((c % 2) * 32768 + math.floor(c / 2) + string.byte(s, i)) % 65536 end
    end
    return c
end

local function ClusterOffset(n)
    return v.heap + (n - 2) * v.cluster
end

local function ClusterText(n)
    if n < 2 or n >= v.clusters + 2 then return "cluster " .. S.Dec(n) .. ": outside the heap", true end
    return "cluster " .. S.Dec(n) .. ", offset " .. S.Hex(ClusterOffset(n))
end

local function BootSector(name)
    local raw = PeekBytes(512).Data
    S.Struct("struct", name, "512 bytes")
    S.Raw(3, "BYTE", "JumpBoot")
    S.Text(8, "char", "FileSystemName", function(x) if x ~= "EXFAT   " then return "not EXFAT", true end end)
    S.Raw(53, "BYTE", "MustBeZero", function(x) if not D.Zero(x) then return "not zeros", true end end, 8)
    local b = {raw = raw}
    S.U(8, "QWORD", "PartitionOffset")
    b.length = S.U(8, "QWORD", "VolumeLength", function(x) return "sectors" end)
    b.fatOffset = S.U(4, "DWORD", "FatOffset", function() return "sector" end)
    b.fatLength = S.U(4, "DWORD", "FatLength", function() return "sectors" end)
    b.heapOffset = S.U(4, "DWORD", "ClusterHeapOffset", function() return "sector" end)
    b.clusters = S.U(4, "DWORD", "ClusterCount")
    b.root = S.U(4, "DWORD", "FirstClusterOfRootDirectory")
    S.U(4, "DWORD", "VolumeSerialNumber", nil, Hex)
    S.U(2, "WORD", "FileSystemRevision", function(x) return math.floor(x / 256) .. "." .. string.format("%02d", x % 256) end, Hex)
    S.U(2, "WORD", "VolumeFlags", S.Flags({{1, "second FAT active"}, {2, "dirty"}, {4, "media failure"}, {8, "clear to zero"}}), Hex)
    b.sectorShift = S.U(1, "BYTE", "BytesPerSectorShift", function(x)
        if x < 9 or x > 12 then return "not 9 to 12", true end
        return S.Dec(2 ^ x) .. " bytes per sector"
    end)
    b.clusterShift = S.U(1, "BYTE", "SectorsPerClusterShift", function(x)
        if b.sectorShift + x > 25 then return "clusters above 32 MiB", true end
        return S.Dec(2 ^ x) .. " sectors per cluster"
    end)
    b.fats = S.U(1, "BYTE", "NumberOfFats", function(x) if x ~= 1 and x ~= 2 then return "neither 1 nor 2", true end end)
    S.U(1, "BYTE", "DriveSelect", nil, Hex)
    S.U(1, "BYTE", "PercentInUse", function(x) if x == 0xFF then return "not known" end return x .. "%" end)
    S.Raw(7, "BYTE", "Reserved")
    S.Raw(390, "BYTE", "BootCode")
    S.U(2, "WORD", "BootSignature", function(x) if x ~= 0xAA55 then return "not 55 AA", true end end, Hex)
    S.End()
    return b
end

-- A boot region: the boot sector, 8 extended boot sectors, the OEM
-- parameters, a reserved sector and the checksum sector.
local function BootRegion(at, name, sector)
    S.At(at)
    S.Struct("struct", name, "12 sectors at " .. S.Hex(at))
    local b = BootSector("BootSector")
    local bytes = sector or 2 ^ b.sectorShift
    if b.sectorShift < 9 or b.sectorShift > 12 then
        S.End()
        return b
    end
    if at + 12 * bytes > size then
        S.Warn("the boot region runs past the end of the file")
        S.End()
        return b
    end
    -- Sector 0's volume flags and percentage change while mounted, so the
    -- checksum leaves them out.
    local region = S.BytesAt(at, 11 * bytes)
    local expected = Rotating(0, region, {[107] = true, [108] = true, [113] = true})
    S.At(at + 512)
    if bytes > 512 then S.Raw(bytes - 512, "BYTE", "SectorRest") end
    for i = 1, 8 do
        local tail = D.u32(S.BytesAt(at + (i + 1) * bytes - 4, 4), 1)
        S.Raw(bytes, "BYTE", "ExtendedBootSector[" .. i .. "]", function()
            if tail ~= 0xAA550000 then return "no AA550000 signature at its end", true end
        end)
    end
    S.Raw(bytes, "BYTE", "OemParameters")
    S.Raw(bytes, "BYTE", "Reserved")
    local sums = S.BytesAt(at + 11 * bytes, bytes)
    local stored = D.u32(sums, 1)
    local same = sums == string.rep(string.sub(sums, 1, 4), bytes / 4)
    D.Value(bytes, "DWORD", "BootChecksum", S.Hex(stored, 8), function()
        if stored ~= expected then return "mismatch: the region sums to " .. S.Hex(expected, 8), true end
        if not same then return "the sector does not repeat it throughout", true end
        return "matches, repeated through the sector"
    end)
    S.End()
    b.checksum = stored
    return b
end

-- FAT entries are read in blocks and kept for following chains.
local fatCache = {}
local function FatEntry(n)
    local at = v.fat + n * 4
    local block = math.floor(at / 4096)
    local data = fatCache[block]
    if not data then
        local start = block * 4096
        data = start < size and S.BytesAt(start, math.min(4096, size - start)) or ""
        fatCache[block] = data
    end
    local i = at - block * 4096 + 1
    if i + 3 > #data then return nil end
    return D.u32(data, i)
end

-- The clusters of a chain; with `contiguous` (NoFatChain) the FAT is not
-- consulted.
local function Chain(first, length, contiguous)
    local clusters = {}
    local count = math.ceil(length / v.cluster)
    if contiguous then
        for i = 0, count - 1 do clusters[#clusters + 1] = first + i end
        return clusters
    end
    local n = first
    local seen = {}
    while n >= 2 and n < v.clusters + 2 and #clusters < CHAIN_LIMIT do
        if seen[n] then return clusters, "the chain loops at cluster " .. n end
        seen[n] = true
        clusters[#clusters + 1] = n
        local next = FatEntry(n)
        if not next then return clusters, "the FAT ends before the chain" end
        if next == 0xFFFFFFFF then return clusters end
        if next == 0xFFFFFFF7 then return clusters, "cluster " .. n .. " is marked bad" end
        n = next
    end
    if #clusters >= CHAIN_LIMIT then return clusters, "more than " .. CHAIN_LIMIT .. " clusters" end
    return clusters, "the chain leads to cluster " .. n .. ", outside the heap"
end

-- The bytes of a chain, at most `length` of them.
local function ChainBytes(clusters, length)
    local parts = {}
    local left = length
    for _, c in ipairs(clusters) do
        if left <= 0 then break end
        local at = ClusterOffset(c)
        local n = math.min(v.cluster, left, size - at)
        if n <= 0 then break end
        parts[#parts + 1] = S.BytesAt(at, n)
        left = left - n
    end
    return table.concat(parts)
end

local function Fat()
    S.At(v.fat)
    local count = math.min(v.clusters + 2, FAT_LIST)
    S.Struct("table", "Fat", S.Dec(v.clusters + 2) .. " entries at " .. S.Hex(v.fat))
    for i = 0, count - 1 do
        S.U(4, "DWORD", "Entry[" .. i .. "]", function(x)
            if i == 0 then
                if x ~= 0xFFFFFFF8 then return "not F8 FF FF FF", true end
                return "media type"
            end
            if i == 1 then return "reserved" end
            if x == 0 then return "free or not in the FAT" end
            if x == 0xFFFFFFFF then return "end of chain" end
            if x == 0xFFFFFFF7 then return "bad cluster" end
            return "next cluster " .. S.Dec(x)
        end, Hex)
    end
    if v.clusters + 2 > count then S.Note(S.Dec(v.clusters + 2 - count) .. " more entries not listed") end
    S.End()
end

local function Timestamp(x)
    local date, time = math.floor(x / 65536), x % 65536
    if x == 0 then return "not set" end
    return string.format("%04d-%02d-%02d %02d:%02d:%02d", 1980 + math.floor(date / 512), math.floor(date / 32) % 16,
        date % 32, math.floor(time / 2048), math.floor(time / 32) % 64, (time % 32) * 2)
end

local function UtcOffset(x)
    if x < 128 then return "local time, offset not recorded" end
    local quarters = S.Signed(x % 128, 7)
    return string.format("UTC%s%02d:%02d", quarters < 0 and "-" or "+", math.floor(math.abs(quarters) / 4),
        (math.abs(quarters) % 4) * 15)
end

-- One 32-byte directory entry at the cursor; `set` collects a file's
-- entries for the set checksum and name.
local function Entry(index, typ, set)
    local name = entryNames[typ] or (typ >= 0x80 and "UnknownEntry" or typ == 0 and "EndOfDirectory" or "UnusedEntry")
    if typ < 0x80 and typ > 0 then name = (entryNames[typ + 0x80] or "Entry") .. " (deleted)" end
    S.Struct("struct", "Entry[" .. index .. "]", name)
    S.U(1, "BYTE", "EntryType", function(x)
        local inUse = x >= 0x80 and "in use" or x == 0 and "end of directory" or "not in use"
        return inUse .. (TestBit(x, 0x40) and ", secondary" or ", primary") .. (TestBit(x, 0x20) and ", benign" or ", critical")
    end, Hex)
    local info = {}
    if typ == 0x83 then
        local count = S.U(1, "BYTE", "CharacterCount", function(x) if x > 11 then return "more than 11", true end end)
        local data = PeekBytes(22).Data
        D.Value(22, "wchar_t", "VolumeLabel", D.Utf16(string.sub(data, 1, 2 * math.min(count, 11))), nil, true)
        S.Raw(8, "BYTE", "Reserved")
    elseif typ == 0x81 then
        S.U(1, "BYTE", "BitmapFlags", function(x) return x % 2 == 1 and "second FAT's bitmap" or "first FAT's bitmap" end)
        S.Raw(18, "BYTE", "Reserved")
        info.first = S.U(4, "DWORD", "FirstCluster", ClusterText)
        info.length = S.U(8, "QWORD", "DataLength")
    elseif typ == 0x82 then
        S.Raw(3, "BYTE", "Reserved1")
        info.checksum = S.U(4, "DWORD", "TableChecksum", nil, Hex)
        S.Raw(12, "BYTE", "Reserved2")
        info.first = S.U(4, "DWORD", "FirstCluster", ClusterText)
        info.length = S.U(8, "QWORD", "DataLength")
    elseif typ == 0xA0 then
        S.U(1, "BYTE", "SecondaryCount")
        S.U(2, "WORD", "SetChecksum", nil, Hex)
        S.U(2, "WORD", "GeneralPrimaryFlags", nil, Hex)
        D.Guid("GUID", "VolumeGuid")
        S.Raw(10, "BYTE", "Reserved")
    elseif typ == 0x85 then
        info.secondary = S.U(1, "BYTE", "SecondaryCount")
        info.setChecksum = S.U(2, "WORD", "SetChecksum", nil, Hex)
        S.U(2, "WORD", "FileAttributes", S.Flags(attributeNames), Hex)
        S.U(2, "WORD", "Reserved1")
        S.U(4, "DWORD", "CreateTimestamp", Timestamp, Hex)
        S.U(4, "DWORD", "LastModifiedTimestamp", Timestamp, Hex)
        S.U(4, "DWORD", "LastAccessedTimestamp", Timestamp, Hex)
        S.U(1, "BYTE", "Create10msIncrement")
        S.U(1, "BYTE", "LastModified10msIncrement")
        S.U(1, "BYTE", "CreateUtcOffset", UtcOffset, Hex)
        S.U(1, "BYTE", "LastModifiedUtcOffset", UtcOffset, Hex)
        S.U(1, "BYTE", "LastAccessedUtcOffset", UtcOffset, Hex)
        S.Raw(7, "BYTE", "Reserved2")
    elseif typ == 0xC0 then
        info.flags = S.U(1, "BYTE", "GeneralSecondaryFlags", S.Flags({{1, "allocation possible"}, {2, "no FAT chain"}}), Hex)
        S.U(1, "BYTE", "Reserved1")
        info.nameLength = S.U(1, "BYTE", "NameLength")
        S.U(2, "WORD", "NameHash", nil, Hex)
        S.U(2, "WORD", "Reserved2")
        S.U(8, "QWORD", "ValidDataLength")
        S.U(4, "DWORD", "Reserved3")
        info.first = S.U(4, "DWORD", "FirstCluster", function(x) if x ~= 0 then return ClusterText(x) end return "no data" end)
        info.length = S.U(8, "QWORD", "DataLength")
    elseif typ == 0xC1 then
        S.U(1, "BYTE", "GeneralSecondaryFlags", nil, Hex)
        local data = PeekBytes(30).Data
        info.name = data
        D.Value(30, "wchar_t", "FileName", D.Utf16(data), nil, true)
    else
        S.Raw(31, "BYTE", "Data")
    end
    S.End()
    return info
end

local function Directory(name, clusters, problem)
    local entries = ChainBytes(clusters, #clusters * v.cluster)
    S.Struct("table", name, #clusters .. " clusters")
    if problem then S.Warn(problem) end
    local index, shown = 0, 0
    local file
    local found = {}
    for k = 0, math.floor(#entries / 32) - 1 do
        local cluster = clusters[math.floor(k * 32 / v.cluster) + 1]
        local at = ClusterOffset(cluster) + (k * 32) % v.cluster
        local raw = string.sub(entries, k * 32 + 1, k * 32 + 32)
        local typ = string.byte(raw, 1)
        if shown >= limit then
            S.Note("more directory entries not listed" .. S.Hint())
            break
        end
        S.At(at)
        local info = Entry(index, typ, file)
        shown = shown + 1
        if typ == 0x85 then
            file = {checksum = info.setChecksum, count = info.secondary, raw = {raw}, names = {}}
        elseif file and (typ == 0xC0 or typ == 0xC1 or (typ >= 0xC0 and typ <= 0xFF)) then
            file.raw[#file.raw + 1] = raw
            if typ == 0xC0 then file.stream = info end
            if typ == 0xC1 then file.names[#file.names + 1] = info.name end
        end
        if file and #file.raw == file.count + 1 then
            -- The set checksum covers the whole set but its own two bytes.
            local sum = Rotating16(table.concat(file.raw), {[3] = true, [4] = true})
            local text = D.Utf16(table.concat(file.names))
            if file.stream then text = string.sub(text, 1, file.stream.nameLength) end
            if sum ~= file.checksum then
                S.Warn('the entry set of "' .. S.Printable(text) .. '" sums to ' .. S.Hex(sum, 4) .. ", not "
                    .. S.Hex(file.checksum, 4))
            else
                S.Note('file "' .. S.Printable(text) .. '": set checksum matches')
            end
            found[#found + 1] = text
            file = nil
        end
        if typ == 0x81 then v.bitmap = info end
        if typ == 0x82 then v.upcase = info end
        index = index + 1
        if typ == 0 then break end
    end
    S.End()
    return found
end

local function Bitmap()
    local b = v.bitmap
    if not b then S.Warn("the root directory has no allocation bitmap entry") return end
    local clusters = Chain(b.first, b.length, false)
    local data = ChainBytes(clusters, b.length)
    local used = 0
    local counts = {}
    for i = 0, 255 do
        local n, x = 0, i
        while x > 0 do n, x = n + x % 2, math.floor(x / 2) end
        counts[i] = n
    end
    for i = 1, #data do used = used + counts[string.byte(data, i)] end
    if #data < math.ceil(v.clusters / 8) then S.Warn("the allocation bitmap is shorter than the cluster count needs") end
    S.At(ClusterOffset(b.first))
    S.Block(b.length, "BYTE", "AllocationBitmap", S.Dec(used) .. " of " .. S.Dec(v.clusters) .. " clusters in use")
    v.used = used
end

local function Upcase()
    local u = v.upcase
    if not u then S.Warn("the root directory has no up-case table entry") return end
    local clusters = Chain(u.first, u.length, false)
    local data = ChainBytes(clusters, u.length)
    local sum = Rotating(0, data)
    S.At(ClusterOffset(u.first))
    S.Block(u.length, "BYTE", "UpcaseTable", function()
        if #data < u.length then return "cut short", true end
        if sum ~= u.checksum then return "sums to " .. S.Hex(sum, 8) .. ", not " .. S.Hex(u.checksum, 8), true end
        return "checksum matches"
    end)
end

S.Run(function()
    S.Begin(8, 26, 64)
    size = S.Left()
    limit = S.Limit(10000)
    if size < 512 then S.Stop("an exFAT boot sector needs 512 bytes; the file has " .. size) end
    local b = BootRegion(0, "MainBootRegion")
    if b.sectorShift < 9 or b.sectorShift > 12 or b.sectorShift + b.clusterShift > 25 then
        S.Stop("the sector or cluster size is out of range")
    end
    local sector = 2 ^ b.sectorShift
    v.cluster = sector * 2 ^ b.clusterShift
    v.fat = b.fatOffset * sector
    v.heap = b.heapOffset * sector
    v.clusters = b.clusters
    if b.length * sector > size then
        S.Warn("the volume has " .. S.Dec(b.length * sector) .. " bytes; the file has " .. S.Dec(size))
    end
    if 24 * sector <= size then
        local backup = BootRegion(12 * sector, "BackupBootRegion", sector)
        if backup.raw ~= b.raw or backup.checksum ~= b.checksum then S.Warn("the backup boot region differs from the main one") end
    end
    if v.fat + 8 > size then S.Stop("the FAT lies past the end of the file") end
    Fat()
    local clusters, problem = Chain(b.root, 0, false)
    if #clusters == 0 then S.Stop("the root directory's cluster is outside the heap") end
    S.At(ClusterOffset(b.root))
    local files = Directory("RootDirectory", clusters, problem)
    Bitmap()
    Upcase()
end)
