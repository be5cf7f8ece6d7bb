-- OLE compound file (CFB: .doc, .xls, .msi, ...): header, DIFAT, FAT in runs, mini FAT, directory entries with their paths and sector chains
-- magic: 0 D0 CF 11 E0 A1 B1 1A E1
-- extensions: ole cfb doc xls ppt msi msg msp mst vsd pub
-- param: limit the most directory entries, and FAT and mini FAT sectors, listed (defaults 2000 and 64; all: every one)
local S = require "layout"

local FREESECT, ENDOFCHAIN, FATSECT, DIFSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC
local NOSTREAM = 0xFFFFFFFF
local specials = {[FREESECT] = "FREESECT", [ENDOFCHAIN] = "ENDOFCHAIN", [FATSECT] = "FATSECT", [DIFSECT] = "DIFSECT"}
local entryTypes = {[0] = "unused", "storage", "stream", [5] = "root storage"}

-- FAT sectors listed in runs at most; directory entries at most.
local FAT_SECTOR_LIMIT = S.Limit(64)
local ENTRY_LIMIT = S.Limit(2000)

local sectorSize, miniSize, cutoff
local sectorCount         -- sectors that the file holds after the header
local fatSectors = {}     -- FAT sector numbers in order
local fatCache = {}
local miniFat = {}        -- mini FAT sector numbers in order

local function U2(name, comment, mode) return S.U(2, "WORD", name, comment, mode) end
local function U4(name, comment, mode) return S.U(4, "DWORD", name, comment, mode) end

local function SectorText(v)
    return specials[v] or ("sector " .. v)
end

local function SectorOffset(n) return (n + 1) * sectorSize end

local function Le32(s, at) return S.LE(s, at, 4) end

local function ReadAt(offset, n)
    if offset + n > SectorOffset(sectorCount) then return nil end
    local saved = S.Pos()
    S.Seek(offset)
    local data = ReadBytes(n).Data
    S.Seek(saved)
    return data
end

-- The FAT entry of sector `n`, or nil where the FAT does not reach.
local function Fat(n)
    local per = sectorSize / 4
    local index = math.floor(n / per)
    local sector = fatSectors[index + 1]
    if not sector or sector >= sectorCount then return nil end
    local data = fatCache[index]
    if not data then
        data = ReadAt(SectorOffset(sector), sectorSize)
        if not data then return nil end
        fatCache[index] = data
    end
    return Le32(data, (n % per) * 4 + 1)
end

-- Follows a chain through `next` from `first`: the sectors in order, and
-- a problem if it loops, leaves the file or breaks off.
local function Chain(first, next, limit)
    local sectors, seen = {}, {}
    local n = first
    while n ~= ENDOFCHAIN do
        if n >= limit then return sectors, "sector " .. n .. " lies outside the file" end
        if seen[n] then return sectors, "the chain loops back to sector " .. n end
        seen[n] = true
        sectors[#sectors + 1] = n
        local following = next(n)
        if not following then return sectors, "the FAT does not reach sector " .. n end
        n = following
    end
    return sectors
end

local function MiniFatEntry(n)
    local per = sectorSize / 4
    local sector = miniFat[math.floor(n / per) + 1]
    if not sector then return nil end
    local data = ReadAt(SectorOffset(sector) + (n % per) * 4, 4)
    return data and Le32(data, 1)
end

local function Header()
    S.Struct("header", "Header", "the first 512 bytes")
    S.Raw(8, "BYTE", "Signature[8]", function(v)
        if v ~= "\208\207\17\224\161\177\26\225" then return "not a compound file", true end
        return "compound file"
    end)
    S.Raw(16, "BYTE", "Clsid[16]")
    U2("MinorVersion", nil, Hex)
    local major = U2("MajorVersion", S.Enum({[3] = "512-byte sectors", [4] = "4096-byte sectors"}))
    U2("ByteOrder", S.Enum({[0xFFFE] = "little-endian"}), Hex)
    local shift = U2("SectorShift", function(v) return (v < 31 and 2 ^ v or "?") .. " bytes" end)
    local miniShift = U2("MiniSectorShift", function(v) return (v < 31 and 2 ^ v or "?") .. " bytes" end)
    S.Raw(6, "BYTE", "Reserved[6]")
    U4("DirectorySectors", "0 in version 3 files")
    local fatCount = U4("FatSectors")
    local firstDir = U4("FirstDirectorySector", SectorText)
    U4("TransactionSignature")
    cutoff = U4("MiniStreamCutoff", "streams smaller than this live in the mini stream")
    local firstMini = U4("FirstMiniFatSector", SectorText)
    local miniCount = U4("MiniFatSectors")
    local firstDifat = U4("FirstDifatSector", SectorText)
    local difatCount = U4("DifatSectors")
    return {major = major, shift = shift, miniShift = miniShift, fatCount = fatCount, firstDir = firstDir,
        firstMini = firstMini, miniCount = miniCount, firstDifat = firstDifat, difatCount = difatCount}
end

-- DIFAT entries: the used ones one per line, the free rest as one block.
local function DifatEntries(count, first)
    for i = 0, count - 1 do
        local v = S.Unsigned(ToUI32(PeekBytes(4)))
        if v == FREESECT then
            local rest = count - i
            S.Raw(4 * rest, "DWORD", "DIFAT[" .. (first + i) .. ".." .. (first + count - 1) .. "]", "free", 8)
            return
        end
        U4("DIFAT[" .. (first + i) .. "]", function(x)
            fatSectors[#fatSectors + 1] = x
            return "FAT sector " .. #fatSectors - 1
        end)
    end
end

local function DifatSectors(first, count)
    local n, seen, index = first, {}, 0
    local per = sectorSize / 4 - 1
    while n ~= ENDOFCHAIN and n ~= FREESECT do
        if index >= count then S.Warn("more DIFAT sectors chained than the header counts") return end
        if n >= sectorCount or seen[n] then S.Warn("the DIFAT chain breaks at sector " .. n) return end
        seen[n] = true
        S.At(SectorOffset(n))
        S.Struct("sector", "DifatSector[" .. index .. "]", "sector " .. n)
        DifatEntries(per, 109 + index * per)
        n = U4("NextDifatSector", SectorText)
        S.End()
        index = index + 1
    end
end

-- One FAT sector, its entries collapsed into runs: a chain running from
-- sector to sector in order is one line, and so is a run of equal specials.
local function FatSector(index, sector)
    local per = sectorSize / 4
    local data = ReadAt(SectorOffset(sector), sectorSize)
    if not data then S.Warn("FAT sector " .. index .. " (sector " .. sector .. ") lies outside the file") return end
    S.At(SectorOffset(sector))
    S.Struct("sector", "FatSector[" .. index .. "]", "sector " .. sector .. ", entries for sectors " ..
        index * per .. " to " .. (index + 1) * per - 1)
    local i = 0
    while i < per do
        local first = index * per + i
        local v = Le32(data, i * 4 + 1)
        local j = i
        if specials[v] then
            while j + 1 < per and Le32(data, (j + 1) * 4 + 1) == v do j = j + 1 end
        else
            while j + 1 < per and Le32(data, j * 4 + 1) == index * per + j + 1 do j = j + 1 end
            -- j ends on the entry that leaves the run of in-order links.
            if Le32(data, j * 4 + 1) == index * per + j + 1 and j + 1 < per then j = j + 1 end
        end
        local last = Le32(data, j * 4 + 1)
        local count = j - i + 1
        local name = count == 1 and "Sector[" .. first .. "]" or "Sector[" .. first .. ".." .. (first + count - 1) .. "]"
        S.SkipBytes(4 * count)
        PrintType("DWORD")
        PrintName(name)
        PrintNumber(SectorText(last))
        if specials[v] then
            PrintSLComment(count == 1 and specials[v] or count .. " x " .. specials[v])
        elseif count > 1 then
            PrintSLComment("each links to the next, the last to " .. SectorText(last))
        end
        CrLf()
        i = j + 1
    end
    S.End()
end

-- The text of an entry's name: ASCII kept, other UTF-16 code units as <XXXX>.
local function NameText(raw, length)
    local t = {}
    for k = 1, math.min(length, 64) - 1, 2 do
        local unit = string.byte(raw, k) + 256 * string.byte(raw, k + 1)
        if unit == 0 then break end
        if unit >= 32 and unit < 127 then t[#t + 1] = string.char(unit)
        else t[#t + 1] = string.format("<%04X>", unit) end
    end
    return table.concat(t)
end

local function Entry(i, entry, paths)
    local raw = string.sub(entry, 1, 64)
    local length = string.byte(entry, 65) + 256 * string.byte(entry, 66)
    local kind = string.byte(entry, 67)
    if kind == 0 then
        S.Raw(128, "BYTE", "Entry[" .. i .. "]", "unused", 8)
        return
    end
    local name = NameText(raw, length)
    S.Struct("dirent", "Entry[" .. i .. "]", paths[i] or (name .. " (not reached from the root)"))
    PrintType("WCHAR")
    PrintName("Name[32]")
    ReadBytes(64)
    PrintDoubleQuotedString(name)
    CrLf()
    U2("NameLength", function(v) if v > 64 or v % 2 == 1 then return "bytes: beyond 64 or odd", true end return "bytes" end)
    S.U(1, "BYTE", "ObjectType", S.Enum(entryTypes))
    S.U(1, "BYTE", "Color", S.Enum({[0] = "red", "black"}))
    U4("LeftSibling", function(v) return v == NOSTREAM and "none" or "entry " .. v end)
    U4("RightSibling", function(v) return v == NOSTREAM and "none" or "entry " .. v end)
    U4("Child", function(v) return v == NOSTREAM and "none" or "entry " .. v end)
    S.Raw(16, "BYTE", "Clsid[16]")
    U4("StateBits", nil, Hex)
    for _, field in ipairs({"CreationTime", "ModifiedTime"}) do
        local item = ReadBytes(8)
        PrintType("FILETIME")
        PrintName(field)
        PrintUI64(item)
        local t = DecodeFileTime(item, true)
        local lo, hi = ToUI64(item)
        if lo ~= 0 or hi ~= 0 then
            if t then PrintSLComment(string.format("%04d-%02d-%02d %02d:%02d:%02d UTC", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second)) end
        end
        CrLf()
    end
    local start = U4("StartSector", SectorText)
    local low = U4("StreamSizeLow", "bytes")
    local high = U4("StreamSizeHigh", sectorSize == 512 and "ignored in version 3 files" or nil)
    local size = low
    if sectorSize ~= 512 then size = low + high * 4294967296 end
    -- The data's sectors: the mini stream's chain for small streams, the
    -- FAT's for the rest and for the root's mini stream itself.
    if (kind == 2 or kind == 5) and size > 0 then
        local mini = kind == 2 and size < cutoff
        local sectors, problem
        if mini then
            sectors, problem = Chain(start, MiniFatEntry, #miniFat * sectorSize / 4)
        else
            sectors, problem = Chain(start, Fat, sectorCount)
        end
        local unit = mini and miniSize or sectorSize
        local needed = math.ceil(size / unit)
        local text = string.format("%d %s sectors of %d bytes", #sectors, mini and "mini" or "", unit)
        if problem then
            S.Warn("data chain: " .. problem .. " (" .. text .. ")")
        elseif #sectors ~= needed then
            S.Warn(string.format("data chain: %s, but the size needs %d", text, needed))
        else
            S.Note("data: " .. (string.gsub(text, "  ", " ")) .. " from " .. SectorText(start))
        end
    end
    S.End()
end

-- Paths of the entries reachable from the root, walking the sibling trees
-- with a visited set so that a damaged tree cannot loop.
local function Paths(entries)
    local paths, seen = {}, {}
    local problems = {}
    local function Walk(index, prefix, depth)
        local stack = {index}
        while #stack > 0 do
            local n = table.remove(stack)
            local e = entries[n]
            if n ~= NOSTREAM and seen[n] then
                problems[#problems + 1] = "entry " .. n .. " is reached twice in the directory tree"
            elseif n ~= NOSTREAM and not e then
                problems[#problems + 1] = "the tree names entry " .. n .. ", which does not exist"
            elseif n ~= NOSTREAM and depth >= 64 then
                problems[#problems + 1] = "storages nested deeper than 64 levels"
            elseif n ~= NOSTREAM then
                seen[n] = true
                local length = string.byte(e, 65) + 256 * string.byte(e, 66)
                local path = prefix .. "/" .. NameText(string.sub(e, 1, 64), length)
                paths[n] = path
                stack[#stack + 1] = Le32(e, 69)
                stack[#stack + 1] = Le32(e, 73)
                local child = Le32(e, 77)
                if string.byte(e, 67) == 1 or string.byte(e, 67) == 5 then Walk(child, path, depth + 1) end
            end
        end
    end
    if entries[0] then
        seen[0] = true
        local root = entries[0]
        paths[0] = NameText(string.sub(root, 1, 64), string.byte(root, 65) + 256 * string.byte(root, 66))
        Walk(Le32(root, 77), "", 1)
    end
    return paths, problems
end

local function Directory(first)
    local sectors, problem = Chain(first, Fat, sectorCount)
    local entries, count = {}, 0
    for _, sector in ipairs(sectors) do
        local data = ReadAt(SectorOffset(sector), sectorSize)
        for k = 0, sectorSize / 128 - 1 do
            entries[count] = string.sub(data, k * 128 + 1, k * 128 + 128)
            count = count + 1
        end
    end
    local paths, problems = Paths(entries)
    local index = 0
    for _, sector in ipairs(sectors) do
        if index >= ENTRY_LIMIT then break end
        S.At(SectorOffset(sector))
        S.Struct("sector", "DirectorySector", "sector " .. sector)
        for k = 0, sectorSize / 128 - 1 do
            if index == ENTRY_LIMIT then break end
            Entry(index, entries[index], paths)
            index = index + 1
        end
        S.End()
    end
    S.Unlisted(index, count, ENTRY_LIMIT, "directory entries")
    if problem then S.Warn("directory chain: " .. problem) end
    for k, text in ipairs(problems) do
        if k > 20 then S.Warn(#problems - 20 .. " more problems in the directory tree") break end
        S.Warn(text)
    end
end

S.Run(function()
    S.Begin(12, 24, 62)
    Intel()
    S.Need(512, "compound file header")
    if PeekBytes(8).Data ~= "\208\207\17\224\161\177\26\225" then
        S.Raw(8, "BYTE", "Signature[8]")
        S.Stop("not a compound file")
    end
    local h = Header()
    if (h.shift ~= 9 and h.shift ~= 12) or h.miniShift ~= 6 then
        S.End()
        S.Stop("unsupported sector sizes")
    end
    sectorSize = 2 ^ h.shift
    miniSize = 2 ^ h.miniShift
    S.Struct("DWORD", "DIFAT[109]", "the first 109 FAT sectors")
    DifatEntries(109, 0)
    S.End()
    S.End()
    -- The header takes the whole first sector; sector 0 follows it.
    local fileSize = S.Pos() + S.Left()
    sectorCount = math.max(0, math.floor((fileSize - sectorSize) / sectorSize))
    DifatSectors(h.firstDifat, h.difatCount)
    if #fatSectors ~= h.fatCount then
        S.Warn("the DIFAT names " .. #fatSectors .. " FAT sectors; the header counts " .. h.fatCount)
    end
    -- The mini FAT's own sectors, from the FAT.
    if h.firstMini ~= ENDOFCHAIN and h.miniCount > 0 then
        local sectors, problem = Chain(h.firstMini, Fat, sectorCount)
        miniFat = sectors
        if problem then S.Warn("mini FAT chain: " .. problem) end
    end
    for index, sector in ipairs(fatSectors) do
        if index > FAT_SECTOR_LIMIT then
            S.Unlisted(FAT_SECTOR_LIMIT, #fatSectors, FAT_SECTOR_LIMIT, "FAT sectors")
            break
        end
        FatSector(index - 1, sector)
    end
    if #miniFat > 0 then
        S.At(SectorOffset(miniFat[1]))
        S.Struct("sector", "MiniFat", #miniFat .. " sectors, " .. #miniFat * sectorSize / 4 .. " entries")
        for k, sector in ipairs(miniFat) do
            if k > FAT_SECTOR_LIMIT then S.Unlisted(k - 1, #miniFat, FAT_SECTOR_LIMIT, "mini FAT sectors") break end
            S.At(SectorOffset(sector))
            S.Line("sector", "MiniFatSector[" .. (k - 1) .. "]", "sector " .. sector)
        end
        S.End()
    end
    Directory(h.firstDir)
end)
