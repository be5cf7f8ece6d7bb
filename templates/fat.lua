-- FAT12/16/32 volume: boot sector and BPB, FSInfo, the FAT's head, directories with long names followed through cluster chains
-- magic: 54 "FAT12   "
-- magic: 54 "FAT16   "
-- magic: 82 "FAT32   "
-- extensions: img ima vfd fat flp
-- param: limit the most directory entries listed per directory (default 2000) and in all (default 20000); all: every one
local S = require "layout"
local D = require "disk"

local medias = {[0xF0] = "3.5\" floppy or other removable", [0xF8] = "fixed disk", [0xF9] = "3.5\" 720K or 5.25\" 1.2M floppy",
    [0xFA] = "5.25\" 320K floppy", [0xFB] = "3.5\" 640K floppy", [0xFC] = "5.25\" 180K floppy",
    [0xFD] = "5.25\" 360K floppy", [0xFE] = "5.25\" 160K floppy", [0xFF] = "5.25\" 320K floppy"}
local attributeNames = {{0x01, "read-only"}, {0x02, "hidden"}, {0x04, "system"}, {0x08, "volume label"},
    {0x10, "directory"}, {0x20, "archive"}, {0x40, "device"}, {0x80, "reserved bit 7"}}
local caseNames = {{0x08, "lower-case name"}, {0x10, "lower-case extension"}}

local DEPTH_LIMIT = 8        -- directory levels followed
local ENTRY_LIMIT = S.Limit(2000)      -- entries listed per directory
local TOTAL_LIMIT = S.Limit(20000)     -- entries listed in the whole listing
local CHAIN_LIMIT = 65536    -- clusters followed per chain
local FAT_HEAD = 32          -- FAT entries shown

local v = {}                 -- the volume's geometry, once the BPB is read
local size                   -- the file's size
local listed = 0

local function DosTime(x)
    return string.format("%02d:%02d:%02d", math.floor(x / 2048), math.floor(x / 32) % 64, (x % 32) * 2)
end

local function DosDate(x)
    if x == 0 then return "no date" end
    return string.format("%04d-%02d-%02d", 1980 + math.floor(x / 512), math.floor(x / 32) % 16, x % 32)
end

-- FAT bytes read through a small block cache, without moving the cursor.
local cache = {}
local function FatByte(at)
    local block = math.floor(at / 4096)
    local data = cache[block]
    if not data then
        local start = v.fatStart + block * 4096
        local n = math.min(4096, size - start)
        data = n > 0 and D.PeekAt(start, n, size) or ""
        cache[block] = data
    end
    return string.byte(data, at - block * 4096 + 1)
end

-- The FAT's entry for cluster `c`, or nil when the file does not hold it.
local function FatEntry(c)
    if v.bits == 12 then
        local at = math.floor(c * 3 / 2)
        local lo, hi = FatByte(at), FatByte(at + 1)
        if not lo or not hi then return nil end
        local w = lo + 256 * hi
        if c % 2 == 1 then return math.floor(w / 16) end
        return w % 4096
    elseif v.bits == 16 then
        local lo, hi = FatByte(c * 2), FatByte(c * 2 + 1)
        if not lo or not hi then return nil end
        return lo + 256 * hi
    end
    local b = {}
    for i = 0, 3 do
        b[i] = FatByte(c * 4 + i)
        if not b[i] then return nil end
    end
    return b[0] + 256 * b[1] + 65536 * b[2] + 16777216 * (b[3] % 16)
end

local function Meaning(x)
    if x == 0 then return "free" end
    if x >= v.eoc then return "end of chain" end
    if x == v.eoc - 1 then return "bad cluster" end
    if x < 2 or x > v.clusters + 1 then return "out of range", true end
    return "next " .. S.Dec(x)
end

-- The clusters of a chain from `first`, and what ended it early, if anything.
local function Chain(first)
    local clusters, seen = {}, {}
    local c = first
    while true do
        if c < 2 or c > v.clusters + 1 then return clusters, "cluster " .. S.Dec(c) .. " out of range" end
        if seen[c] then return clusters, "the chain loops back to cluster " .. S.Dec(c) end
        if #clusters >= CHAIN_LIMIT then return clusters, "chain longer than " .. CHAIN_LIMIT .. " clusters" end
        seen[c] = true
        clusters[#clusters + 1] = c
        local nextc = FatEntry(c)
        if not nextc then return clusters, "the FAT lies past the end of the file" end
        if nextc >= v.eoc then return clusters end
        if nextc == 0 or nextc == v.eoc - 1 then
            return clusters, "the chain runs into a " .. (nextc == 0 and "free" or "bad") .. " cluster"
        end
        c = nextc
    end
end

local function ClusterOffset(c)
    return v.dataStart + (c - 2) * v.clusterSize
end

-- An 8.3 name as shown: Windows NT keeps names like "readme.txt" in upper
-- case with case flags instead of a long name.
local function ShortName(raw, caseFlags)
    local base = string.gsub(string.sub(raw, 1, 8), " +$", "")
    local ext = string.gsub(string.sub(raw, 9, 11), " +$", "")
    if string.byte(base, 1) == 0x05 then base = "\229" .. string.sub(base, 2) end
    if TestBit(caseFlags, 0x08) then base = string.lower(base) end
    if TestBit(caseFlags, 0x10) then ext = string.lower(ext) end
    if ext ~= "" then return base .. "." .. ext end
    return base
end

local function LfnChecksum(raw)
    local sum = 0
    for i = 1, 11 do
        sum = ((sum % 2) * 128 + math.floor(sum / 2) + string.byte(raw, i)) % 256
    end
    return sum
end

local function LongNameEntry(index, e, deleted)
    local ordinal = D.u8(e, 1)
    local part = D.Utf16(string.sub(e, 2, 11) .. string.sub(e, 15, 26) .. string.sub(e, 29, 32), 0xFFFF)
    S.Struct("struct", "Entry[" .. index .. "]", (deleted and "deleted long name part: \"" or
        "long name part " .. (ordinal % 64) .. ": \"") .. S.Printable(part) .. "\"")
    S.U(1, "BYTE", "Ordinal", function(x)
        if deleted then return "deleted entry" end
        return "part " .. (x % 64) .. (x >= 0x40 and ", last" or "")
    end, Hex)
    D.Value(10, "WCHAR", "Name1[5]", S.Printable(D.Utf16(string.sub(e, 2, 11), 0xFFFF)), nil, true)
    S.U(1, "BYTE", "Attributes", "long name entry", Hex)
    S.U(1, "BYTE", "Type")
    S.U(1, "BYTE", "Checksum", nil, Hex)
    D.Value(12, "WCHAR", "Name2[6]", S.Printable(D.Utf16(string.sub(e, 15, 26), 0xFFFF)), nil, true)
    S.U(2, "WORD", "FirstCluster", function(x) if x ~= 0 then return "not zero", true end end)
    D.Value(4, "WCHAR", "Name3[2]", S.Printable(D.Utf16(string.sub(e, 29, 32), 0xFFFF)), nil, true)
    S.End()
    return ordinal, part, D.u8(e, 14)
end

local function ShortEntry(index, e, long)
    local attributes = D.u8(e, 12)
    local name = ShortName(string.sub(e, 1, 11), D.u8(e, 13))
    local first = D.u16(e, 27) + (v.bits == 32 and 65536 * D.u16(e, 21) or 0)
    local deleted = D.u8(e, 1) == 0xE5
    local title
    if deleted then
        title = "deleted"
    elseif attributes % 16 >= 8 and attributes % 32 < 16 then
        title = "volume label"
    elseif attributes % 32 >= 16 then
        title = "directory"
    else
        title = "file, " .. S.Dec(D.u32(e, 29)) .. " bytes"
    end
    title = "\"" .. S.Printable(long or name) .. "\", " .. title
    S.Struct("struct", "Entry[" .. index .. "]", title)
    S.Text(8, "CHAR", "Name[8]", deleted and "deleted entry" or nil)
    S.Text(3, "CHAR", "Extension[3]")
    S.U(1, "BYTE", "Attributes", S.Flags(attributeNames), Hex)
    S.U(1, "BYTE", "CaseFlags", S.Flags(caseNames), Hex)
    S.U(1, "BYTE", "CreationTimeTenths", function(x) return S.Dec(x * 10) .. " ms" end)
    S.U(2, "WORD", "CreationTime", DosTime, Hex)
    S.U(2, "WORD", "CreationDate", DosDate, Hex)
    S.U(2, "WORD", "LastAccessDate", DosDate, Hex)
    S.U(2, "WORD", "FirstClusterHigh")
    S.U(2, "WORD", "WriteTime", DosTime, Hex)
    S.U(2, "WORD", "WriteDate", DosDate, Hex)
    S.U(2, "WORD", "FirstClusterLow", function()
        if first == 0 then return nil end
        if first < 2 or first > v.clusters + 1 then return "cluster " .. S.Dec(first) .. " out of range", not deleted end
        return "cluster " .. S.Dec(first) .. ", offset " .. S.Hex(ClusterOffset(first))
    end)
    S.U(4, "DWORD", "FileSize", function(x) return x > 0 and D.Size(x) or nil end)
    S.End()
    return name, first, attributes, deleted
end

local Directory

-- Lists the entries in `regions` (a list of {offset, length}); `path` is
-- for the titles; `visited` holds the first clusters of the directories
-- already on the way down, against loops.
local function Entries(regions, path, depth, visited)
    local index = 0
    local long, parts, checksum, expect = nil, {}, nil, nil
    local subdirectories = {}
    local finished = false
    for _, region in ipairs(regions) do
        local offset, length = region[1], region[2]
        if offset + length > size then
            length = math.max(0, math.floor((size - offset) / 32) * 32)
            region.cut = true
        end
        if length > 0 then S.At(offset) end
        local at = 0
        while at < length do
            local e = PeekBytes(32).Data
            local first = D.u8(e, 1)
            if first == 0 then
                local free = length - at
                S.Line("", "(end of directory)", "a zero entry; " .. math.floor(free / 32) .. " free entries in this cluster or area")
                finished = true
                break
            end
            if index >= ENTRY_LIMIT or listed >= TOTAL_LIMIT then
                S.Warn("more entries than listed here: the rest of " .. path .. " is not shown")
                finished = true
                break
            end
            listed = listed + 1
            local attributes = D.u8(e, 12)
            if attributes % 64 == 0x0F and first == 0xE5 then
                LongNameEntry(index, e, true)
                long, parts, expect = nil, {}, nil
            elseif attributes % 64 == 0x0F then
                local ordinal, part, sum = LongNameEntry(index, e)
                if ordinal >= 0x40 then
                    parts, checksum, expect = {}, sum, ordinal % 64
                end
                if expect and ordinal % 64 == expect and sum == checksum then
                    parts[expect] = part
                    expect = expect - 1
                else
                    S.Warn("long name entry out of sequence: ignored")
                    parts, expect = {}, nil
                end
            else
                local name
                local raw = string.sub(e, 1, 11)
                if expect == 0 and first ~= 0xE5 then
                    long = table.concat(parts)
                    if LfnChecksum(raw) ~= checksum then
                        S.Warn("the long name's checksum " .. S.Hex(checksum, 2) .. " does not match the short name's "
                            .. S.Hex(LfnChecksum(raw), 2))
                    end
                elseif expect and expect > 0 then
                    S.Warn("long name ends without all its parts")
                end
                local shortName, cluster, attr, deleted = ShortEntry(index, e, long)
                if not deleted and attr % 32 >= 16 and attr % 16 < 8 and shortName ~= "." and shortName ~= ".." then
                    subdirectories[#subdirectories + 1] = {name = long or shortName, cluster = cluster}
                end
                long, parts, expect = nil, {}, nil
            end
            index = index + 1
            at = at + 32
        end
        if region.cut then
            S.Warn("the file ends inside this directory")
            finished = true
        end
        if finished then break end
    end
    for _, sub in ipairs(subdirectories) do
        Directory(path .. (path == "/" and "" or "/") .. S.Printable(sub.name), sub.cluster, depth + 1, visited)
    end
end

function Directory(path, cluster, depth, visited)
    if depth > DEPTH_LIMIT then
        S.Warn(path .. ": deeper than " .. DEPTH_LIMIT .. " levels, not followed")
        return
    end
    if visited[cluster] then
        S.Warn(path .. ": cluster " .. S.Dec(cluster) .. " is already a directory on the way here: a loop")
        return
    end
    local clusters, problem = Chain(cluster)
    if #clusters == 0 then
        S.Warn(path .. ": " .. (problem or "no clusters"))
        return
    end
    local regions = {}
    for _, c in ipairs(clusters) do regions[#regions + 1] = {ClusterOffset(c), v.clusterSize} end
    S.At(regions[1][1])
    S.Struct("directory", path, "cluster " .. S.Dec(cluster) .. ", " .. #clusters .. " cluster(s)")
    if problem then S.Warn("cluster chain: " .. problem) end
    visited[cluster] = true
    Entries(regions, path, depth, visited)
    visited[cluster] = nil
    S.End()
end

local function BootSector()
    S.Struct("sector", "BootSector", "LBA 0")
    S.Raw(3, "BYTE", "JumpBoot[3]")
    S.Text(8, "CHAR", "OemName[8]")
    v.sector = S.U(2, "WORD", "BytesPerSector")
    v.perCluster = S.U(1, "BYTE", "SectorsPerCluster")
    v.reserved = S.U(2, "WORD", "ReservedSectors")
    v.fats = S.U(1, "BYTE", "NumberOfFats")
    v.rootEntries = S.U(2, "WORD", "RootEntryCount")
    v.total16 = S.U(2, "WORD", "TotalSectors16")
    v.media = S.U(1, "BYTE", "Media", S.Enum(medias), Hex)
    v.fatSize16 = S.U(2, "WORD", "FatSize16", function(x) if x == 0 then return "0: FAT32, see FatSize32" end end)
    S.U(2, "WORD", "SectorsPerTrack")
    S.U(2, "WORD", "NumberOfHeads")
    S.U(4, "DWORD", "HiddenSectors")
    v.total32 = S.U(4, "DWORD", "TotalSectors32")
    local fat32 = v.fatSize16 == 0
    if fat32 then
        v.fatSize32 = S.U(4, "DWORD", "FatSize32")
        S.U(2, "WORD", "ExtFlags", function(x)
            if x >= 128 then return "only FAT " .. (x % 16) .. " active" end
            return "FATs mirrored"
        end, Hex)
        S.U(2, "WORD", "FsVersion", function(x) return math.floor(x / 256) .. "." .. x % 256 end, Hex)
        v.rootCluster = S.U(4, "DWORD", "RootCluster")
        v.fsInfo = S.U(2, "WORD", "FsInfoSector")
        v.backup = S.U(2, "WORD", "BackupBootSector")
        S.Raw(12, "BYTE", "Reserved[12]")
    end
    S.U(1, "BYTE", "DriveNumber", nil, Hex)
    S.U(1, "BYTE", "Reserved1")
    local signature = S.U(1, "BYTE", "BootSignature", function(x)
        if x == 0x29 then return "0x29: the next three fields follow" end
        return "no extended boot signature: the next fields may be anything"
    end, Hex)
    S.U(4, "DWORD", "VolumeId", nil, Hex)
    S.Text(11, "CHAR", "VolumeLabel[11]")
    S.Text(8, "CHAR", "FileSystemType[8]", "informative only; the cluster count decides")
    local used = fat32 and 90 or 62
    S.Raw(510 - used, "BYTE", "BootCode[" .. (510 - used) .. "]")
    S.U(2, "WORD", "Signature", function(x) if x ~= 0xAA55 then return "not 55 AA", true end return "55 AA" end, Hex)
    S.End()
end

local function PowerOfTwo(x, low, high)
    local p = low
    while p <= high do
        if x == p then return true end
        p = p * 2
    end
    return false
end

-- Works out where everything lies; false when the BPB cannot describe a volume.
local function Geometry()
    if not PowerOfTwo(v.sector, 512, 4096) then return "bytes per sector " .. v.sector .. " is not 512..4096" end
    if not PowerOfTwo(v.perCluster, 1, 128) then return "sectors per cluster " .. v.perCluster .. " is not a power of two" end
    if v.fats == 0 then return "no FATs" end
    if v.reserved == 0 then return "no reserved sectors" end
    local fatSize = v.fatSize16 ~= 0 and v.fatSize16 or v.fatSize32
    local total = v.total16 ~= 0 and v.total16 or v.total32
    local rootSectors = math.ceil(v.rootEntries * 32 / v.sector)
    local meta = v.reserved + v.fats * fatSize + rootSectors
    if not fatSize or fatSize == 0 or total <= meta then return "the FATs and root directory fill the whole volume" end
    v.clusters = math.floor((total - meta) / v.perCluster)
    v.bits = v.clusters < 4085 and 12 or v.clusters < 65525 and 16 or 32
    if (v.bits == 32) ~= (v.fatSize16 == 0) then
        return S.Dec(v.clusters) .. " clusters make FAT" .. v.bits .. ", but the BPB is laid out for "
            .. (v.fatSize16 == 0 and "FAT32" or "FAT12/16")
    end
    v.eoc = ({[12] = 0xFF8, [16] = 0xFFF8, [32] = 0x0FFFFFF8})[v.bits]
    v.fatStart = v.reserved * v.sector
    v.fatSize = fatSize * v.sector
    v.rootStart = v.fatStart + v.fats * v.fatSize
    v.rootSize = rootSectors * v.sector
    v.dataStart = v.rootStart + v.rootSize
    v.clusterSize = v.perCluster * v.sector
    v.total = total
end

local function FsInfo()
    local at = v.fsInfo * v.sector
    if v.fsInfo == 0 or v.fsInfo == 0xFFFF then return end
    if at + 512 > size then
        S.Warn("the FSInfo sector lies past the end of the file")
        return
    end
    S.At(at)
    S.Struct("sector", "FsInfo", "sector " .. v.fsInfo)
    S.U(4, "DWORD", "LeadSignature", function(x) if x ~= 0x41615252 then return "not RRaA", true end return "RRaA" end, Hex)
    S.Raw(480, "BYTE", "Reserved1[480]")
    S.U(4, "DWORD", "StructSignature", function(x) if x ~= 0x61417272 then return "not rrAa", true end return "rrAa" end, Hex)
    S.U(4, "DWORD", "FreeCount", function(x)
        if x == 0xFFFFFFFF then return "unknown" end
        if x > v.clusters then return "more than the volume's clusters", true end
        return "free clusters"
    end)
    S.U(4, "DWORD", "NextFree", function(x) if x == 0xFFFFFFFF then return "unknown" end return "hint" end)
    S.Raw(12, "BYTE", "Reserved2[12]")
    S.U(4, "DWORD", "TrailSignature", function(x) if x ~= 0xAA550000 then return "not 00 00 55 AA", true end end, Hex)
    S.End()
end

-- FAT32 keeps a copy of the boot sector; it is compared, not listed again.
local function BackupBootSector()
    if v.backup == 0 or v.backup == 0xFFFF or v.backup >= v.reserved then return end
    local at = v.backup * v.sector
    local copy = D.PeekAt(at, 512, size)
    if not copy then
        S.Warn("the backup boot sector lies past the end of the file")
        return
    end
    S.At(at)
    local same = copy == D.PeekAt(0, 512, size)
    S.Raw(512, "BYTE", "BackupBootSector[512]", same and "sector " .. v.backup .. ": the same as the boot sector"
        or nil)
    if not same then S.Warn("the backup boot sector at sector " .. v.backup .. " differs from the boot sector") end
end

local function FatHead()
    if v.fatStart >= size then
        S.Warn("the FAT lies past the end of the file")
        return
    end
    S.At(v.fatStart)
    local count = math.min(FAT_HEAD, v.clusters + 2)
    S.Struct("array", "Fat[0]", "FAT" .. v.bits .. ", " .. S.Dec(v.clusters + 2) .. " entries, the first " .. count .. " shown")
    local step = v.bits == 12 and 3 or v.bits / 8
    local c = 0
    while c < count do
        local n = v.bits == 12 and 2 or 1
        if S.Left() < step then S.Warn("the file ends inside the FAT") break end
        local item = ReadBytes(step)
        PrintType(v.bits == 12 and "BYTE[3]" or v.bits == 16 and "WORD" or "DWORD")
        PrintName(n == 2 and "Entries[" .. c .. "," .. (c + 1) .. "]" or "Entry[" .. c .. "]")
        local texts, comments = {}, {}
        for k = 0, n - 1 do
            local x = FatEntry(c + k)
            texts[#texts + 1] = S.Hex(x or 0, v.bits / 4)
            if c + k == 0 then
                comments[#comments + 1] = "media " .. S.Hex(x % 256, 2)
            elseif c + k == 1 then
                comments[#comments + 1] = "reserved"
            else
                comments[#comments + 1] = (Meaning(x or 0))
            end
        end
        PrintNumber(table.concat(texts, " "))
        PrintSLComment(table.concat(comments, "; "))
        CrLf()
        c = c + n
    end
    S.End()
    local first = FatEntry(0)
    if first and first % 256 ~= v.media then
        S.Warn("the FAT's first entry holds media byte " .. S.Hex(first % 256, 2) .. ", the BPB " .. S.Hex(v.media, 2))
    end
end

S.Run(function()
    S.Begin(10, 24, 62)
    size = S.Left()
    if size < 512 then S.Stop("a FAT boot sector needs 512 bytes; the file has " .. size) end
    if PeekBytes(11).Data == "\235\118\144EXFAT   " then
        S.Stop("an exFAT volume: not a FAT12/16/32 one")
    end
    BootSector()
    local problem = Geometry()
    if problem then S.Stop("not a usable FAT volume: " .. problem) end
    S.Note(string.format("FAT%d: %s clusters of %d bytes; FATs at %s, root directory at %s, data at %s",
        v.bits, S.Dec(v.clusters), v.clusterSize, S.Hex(v.fatStart), S.Hex(v.rootStart), S.Hex(v.dataStart)))
    if v.total * v.sector > size then
        S.Warn(string.format("the volume spans %s bytes; the image holds %s: it is cut short",
            S.Dec(v.total * v.sector), S.Dec(size)))
    end
    if v.bits == 32 then
        FsInfo()
        BackupBootSector()
    end
    FatHead()
    if v.bits == 32 then
        Directory("/", v.rootCluster, 0, {})
    else
        if v.rootStart >= size then S.Stop("the root directory lies past the end of the file") end
        S.At(v.rootStart)
        S.Struct("directory", "/", "root directory, " .. v.rootEntries .. " entries")
        Entries({{v.rootStart, v.rootSize}}, "/", 0, {})
        S.End()
    end
end)
