-- ISO 9660 image: system area, volume descriptors (primary, Joliet, El Torito), path table, directory trees with Rock Ridge entries
-- magic: 32768 01 "CD001" 01 00
-- magic: 32769 "CD001"
-- extensions: iso
-- param: limit the most directory records in all and path table entries listed (default 5000; all: every one)
local S = require "layout"
local D = require "disk"

local SECTOR = 2048
local DESCRIPTOR_LIMIT = 64   -- volume descriptors read
local DEPTH_LIMIT = 8         -- directory levels followed
local RECORD_LIMIT = S.Limit(5000)     -- directory records listed in all
local PATH_LIMIT = S.Limit(5000)       -- path table entries listed
local SUSP_LIMIT = 64         -- system use entries per record
local EMPTY_LIMIT = 64        -- sectors in a row without records before a directory is given up

local kinds = {[0] = "boot record", "primary", "supplementary", "partition", [255] = "terminator"}
local recordFlags = {{1, "hidden"}, {2, "directory"}, {4, "associated"}, {8, "record format"},
    {16, "protected"}, {128, "not the final extent"}}
local platforms = {[0] = "x86", [1] = "PowerPC", [2] = "Mac", [0xEF] = "EFI"}
local medias = {[0] = "no emulation", "1.2M floppy", "1.44M floppy", "2.88M floppy", "hard disk"}
local suspNames = {SP = "SUSP indicator", CE = "continuation area", PD = "padding", ST = "SUSP terminator",
    ER = "extensions reference", ES = "extension selector", RR = "Rock Ridge fields present",
    PX = "POSIX attributes", PN = "device numbers", SL = "symbolic link", NM = "alternate name",
    CL = "child link", PL = "parent link", RE = "relocated directory", TF = "time stamps", SF = "sparse file",
    ZF = "zisofs compressed"}

local size
local listed = 0

-- A number stored twice, little-endian then big-endian.
local function Both(width, name, comment)
    local data = PeekBytes(2 * width).Data
    local le = width == 2 and D.u16(data, 1) or D.u32(data, 1)
    local be = width == 2 and D.b16(data, width + 1) or D.b32(data, width + 1)
    D.Value(2 * width, width == 2 and "WORD[2]" or "DWORD[2]", name, S.Dec(le), function()
        if le ~= be then return "big-endian copy says " .. S.Dec(be), true end
        if type(comment) == "function" then return comment(le) end
        return comment
    end)
    return le
end

-- UTF-16BE text, as Joliet stores names; characters outside ASCII as "?".
local function Ucs2(s)
    local t = {}
    for i = 1, #s - 1, 2 do
        local unit = D.b16(s, i)
        if unit == 0 then break end
        t[#t + 1] = unit < 128 and string.char(unit) or "?"
    end
    return table.concat(t)
end

local joliet = false          -- the descriptor being read holds UCS-2 text

local function PaddedText(n, name, comment)
    local text = PeekBytes(n).Data
    if joliet then text = Ucs2(string.sub(text, 1, n - n % 2)) end
    local shown = string.gsub(text, "[ %z]+$", "")
    D.Value(n, "CHAR", name .. "[" .. n .. "]", S.Printable(shown), comment, true)
    return shown
end

local function LongDate(name)
    local d = PeekBytes(17).Data
    local digits = string.sub(d, 1, 16)
    local text
    if digits == "0000000000000000" or D.Zero(digits) then
        text = "not set"
    elseif string.find(digits, "^%d+$") then
        local tz = D.u8(d, 17)
        tz = S.Signed(tz, 8)
        text = string.format("%s-%s-%s %s:%s:%s.%s, UTC%+.2f h", string.sub(d, 1, 4), string.sub(d, 5, 6),
            string.sub(d, 7, 8), string.sub(d, 9, 10), string.sub(d, 11, 12), string.sub(d, 13, 14),
            string.sub(d, 15, 16), tz / 4)
    end
    D.Value(17, "DATE", name, '"' .. S.Printable(digits) .. '"', function()
        if not text then return "not a date", true end
        return text
    end)
end

local function ShortDate(d)
    local tz = D.u8(d, 7)
    tz = S.Signed(tz, 8)
    return string.format("%04d-%02d-%02d %02d:%02d:%02d, UTC%+.2f h", 1900 + D.u8(d, 1), D.u8(d, 2), D.u8(d, 3),
        D.u8(d, 4), D.u8(d, 5), D.u8(d, 6), tz / 4)
end

-- The system use area of a directory record: SUSP and Rock Ridge entries.
local function SystemUse(length)
    local finish = S.Pos() + length
    local n = 0
    while finish - S.Pos() >= 4 do
        local head = PeekBytes(4).Data
        local signature, len = string.sub(head, 1, 2), D.u8(head, 3)
        if len < 4 or len > finish - S.Pos() then
            if D.Zero(head) then break end
            S.Warn("system use entry " .. S.Printable(signature) .. " of length " .. len .. " does not fit")
            break
        end
        if n >= SUSP_LIMIT then
            S.Warn("more than " .. SUSP_LIMIT .. " system use entries: the rest is skipped")
            break
        end
        local e = PeekBytes(len).Data
        local detail = suspNames[signature] or "unknown entry"
        if signature == "NM" and len >= 5 then
            detail = detail .. " \"" .. S.Printable(string.sub(e, 6)) .. "\""
        elseif signature == "PX" and len >= 12 then
            detail = detail .. string.format(", mode %o", D.u32(e, 5))
        elseif signature == "SL" and len >= 5 then
            local parts, at = {}, 6
            while at + 1 <= len do
                local flags, clen = D.u8(e, at), D.u8(e, at + 1)
                if flags % 4 >= 2 then parts[#parts + 1] = "."
                elseif flags % 8 >= 4 then parts[#parts + 1] = ".."
                elseif flags % 16 >= 8 then parts[#parts + 1] = ""
                else parts[#parts + 1] = string.sub(e, at + 2, at + 1 + clen) end
                at = at + 2 + clen
            end
            detail = detail .. " -> \"" .. S.Printable(table.concat(parts, "/")) .. "\""
        elseif signature == "CE" and len >= 28 then
            detail = detail .. " at LBA " .. S.Dec(D.u32(e, 5)) .. " (not followed)"
        elseif signature == "ER" and len >= 8 then
            local idLen = D.u8(e, 5)
            detail = detail .. " \"" .. S.Printable(string.sub(e, 9, 8 + idLen)) .. "\""
        end
        D.Value(len, "SUSP", S.Printable(signature), S.HexBytes(string.sub(e, 3), 8), detail)
        n = n + 1
        if signature == "ST" then break end
    end
    local rest = finish - S.Pos()
    if rest > 0 then S.Raw(rest, "BYTE", "SystemUseRest[" .. rest .. "]") end
end

-- One directory record at the cursor; returns what it describes.
local function Record(index, joliet)
    local head = PeekBytes(33).Data
    local length, nameLen = D.u8(head, 1), D.u8(head, 33)
    local raw = length > 0 and PeekBytes(math.min(length, 33 + nameLen)).Data or ""
    local nameRaw = string.sub(raw, 34, 33 + nameLen)
    local name
    if nameLen == 1 and nameRaw == "\0" then name = "."
    elseif nameLen == 1 and nameRaw == "\1" then name = ".."
    elseif joliet then name = Ucs2(nameRaw)
    else name = nameRaw end
    local flags = D.u8(head, 26)
    local info = {name = name, extent = D.u32(head, 3), length = D.u32(head, 11), directory = flags % 4 >= 2}
    S.Struct("struct", "Record[" .. index .. "]", "\"" .. S.Printable(name) .. "\"" ..
        (info.directory and ", directory" or ", " .. S.Dec(info.length) .. " bytes"))
    S.U(1, "BYTE", "Length")
    S.U(1, "BYTE", "ExtendedAttributeLength")
    Both(4, "Extent", function(v) return "LBA, offset " .. S.Hex(v * SECTOR) end)
    Both(4, "DataLength")
    D.Value(7, "DATE", "RecordingDate", S.HexBytes(string.sub(head, 19, 25)), ShortDate(string.sub(head, 19, 25)))
    S.U(1, "BYTE", "Flags", S.Flags(recordFlags), Hex)
    S.U(1, "BYTE", "FileUnitSize")
    S.U(1, "BYTE", "InterleaveGap")
    Both(2, "VolumeSequenceNumber")
    S.U(1, "BYTE", "NameLength")
    if length < 34 then
        S.Warn("a directory record has at least 34 bytes, this one " .. length)
        nameLen = 0
    elseif nameLen > length - 33 then
        S.Warn("the name runs past the record")
        nameLen = math.max(0, length - 33)
    end
    if nameLen > 0 then
        D.Value(nameLen, joliet and "WCHAR" or "CHAR", "Name[" .. nameLen .. "]", S.Printable(name), nil, true)
    end
    local used = 33 + nameLen
    if used % 2 == 1 and used < length then
        S.U(1, "BYTE", "Padding")
        used = used + 1
    end
    if length > used then SystemUse(length - used) end
    S.End()
    return info
end

local Directory

-- Lists the records of a directory extent, then its subdirectories.
function Directory(path, extent, length, depth, joliet, seen)
    if depth > DEPTH_LIMIT then
        S.Warn(path .. ": deeper than " .. DEPTH_LIMIT .. " levels, not followed")
        return
    end
    if seen[extent] then
        S.Warn(path .. ": extent " .. S.Dec(extent) .. " was listed already: a loop")
        return
    end
    seen[extent] = true
    local start = extent * SECTOR
    if start >= size then
        S.Warn(path .. ": extent at LBA " .. S.Dec(extent) .. " lies past the end of the file")
        return
    end
    S.At(start)
    S.Struct(joliet and "joliet" or "directory", path, "LBA " .. S.Dec(extent) .. ", " .. S.Dec(length) .. " bytes")
    local finish = math.min(start + length, size)
    if start + length > size then S.Warn("the directory runs past the end of the file") end
    local children = {}
    local index, empty = 0, 0
    while S.Pos() < finish do
        local pos = S.Pos()
        local sectorLeft = SECTOR - pos % SECTOR
        local first = D.u8(PeekBytes(1).Data, 1)
        if first == 0 then
            -- Records do not cross sectors: the rest of this one is padding.
            if pos + sectorLeft >= finish then break end
            empty = empty + 1
            if empty > EMPTY_LIMIT then
                S.Warn(S.Dec(empty) .. " sectors without records: the rest of the directory is not read")
                break
            end
            S.At(pos + sectorLeft)
        elseif first < 34 or first > sectorLeft or pos + first > finish then
            S.Warn("record length " .. first .. " does not fit: the directory is not read further")
            break
        elseif listed >= RECORD_LIMIT then
            S.Warn("more than " .. RECORD_LIMIT .. " records: the rest is not listed")
            break
        else
            listed = listed + 1
            empty = 0
            local info = Record(index, joliet)
            S.Seek(pos + first)
            index = index + 1
            if info.directory and info.name ~= "." and info.name ~= ".." then children[#children + 1] = info end
        end
    end
    for _, child in ipairs(children) do
        Directory(path .. (path == "/" and "" or "/") .. S.Printable(child.name), child.extent, child.length, depth + 1, joliet, seen)
    end
    S.End()
end

local function PathTable(lba, length)
    local start = lba * SECTOR
    if start + length > size then
        S.Warn("the path table lies past the end of the file")
        return
    end
    S.At(start)
    S.Struct("table", "PathTable", "LBA " .. S.Dec(lba) .. ", " .. S.Dec(length) .. " bytes, little-endian")
    local n = 1
    while S.Pos() + 8 <= start + length do
        if n > PATH_LIMIT then
            S.Warn("more than " .. PATH_LIMIT .. " entries: the rest is not listed")
            break
        end
        local head = PeekBytes(8).Data
        local nameLen = D.u8(head, 1)
        if nameLen == 0 or S.Pos() + 8 + nameLen > start + length then
            S.Warn("entry " .. n .. " does not fit in the table")
            break
        end
        local name = D.PeekAt(S.Pos() + 8, nameLen, size)
        if n == 1 and name == "\0" then name = "(root)" end
        S.Struct("struct", "Entry[" .. n .. "]", "\"" .. S.Printable(name) .. "\", parent " .. D.u16(head, 7))
        S.U(1, "BYTE", "NameLength")
        S.U(1, "BYTE", "ExtendedAttributeLength")
        S.U(4, "DWORD", "Extent", "LBA")
        S.U(2, "WORD", "Parent", "entry number")
        S.Text(nameLen, "CHAR", "Name[" .. nameLen .. "]")
        if nameLen % 2 == 1 then S.U(1, "BYTE", "Padding") end
        S.End()
        n = n + 1
    end
    S.End()
end

local function VolumeDescriptor(kind, lba)
    local info = {kind = kind}
    local supplementary = kind == 2
    S.U(1, "BYTE", "Type", S.Enum(kinds))
    S.Text(5, "CHAR", "Identifier[5]")
    S.U(1, "BYTE", "Version")
    if kind == 0 then
        info.system = PaddedText(32, "BootSystemIdentifier")
        PaddedText(32, "BootIdentifier")
        -- The boot system identifier of El Torito starts "EL TORITO ".
        if string.sub(info.system, 1, 10) == "EL TORITO " then
            info.catalog = S.U(4, "DWORD", "BootCatalog", "LBA of the El Torito boot catalog")
            S.Raw(SECTOR - 75, "BYTE", "Unused[" .. (SECTOR - 75) .. "]")
        else
            S.Raw(SECTOR - 71, "BYTE", "BootSystemUse[" .. (SECTOR - 71) .. "]")
        end
        return info
    end
    if kind ~= 1 and kind ~= 2 then
        S.Raw(SECTOR - 7, "BYTE", "Data[" .. (SECTOR - 7) .. "]")
        return info
    end
    local escapes = D.PeekAt(lba * SECTOR + 88, 32, size)
    local level = supplementary and ({["%/@"] = 1, ["%/C"] = 2, ["%/E"] = 3})[string.sub(escapes, 1, 3)]
    info.joliet = level and true or false
    joliet = info.joliet
    S.U(1, "BYTE", supplementary and "VolumeFlags" or "Unused1")
    PaddedText(32, "SystemIdentifier")
    PaddedText(32, "VolumeIdentifier")
    S.Raw(8, "BYTE", "Unused2[8]")
    info.blocks = Both(4, "VolumeSpaceSize", "logical blocks")
    if supplementary then
        D.Value(32, "BYTE", "EscapeSequences[32]", S.HexBytes(escapes, 8), level and "Joliet level " .. level or nil)
    else
        S.Raw(32, "BYTE", "Unused3[32]", nil, 8)
    end
    Both(2, "VolumeSetSize")
    Both(2, "VolumeSequenceNumber")
    info.blockSize = Both(2, "LogicalBlockSize", function(v) if v ~= SECTOR then return "only 2048 is read here", true end end)
    info.pathSize = Both(4, "PathTableSize", "bytes")
    info.pathL = S.U(4, "DWORD", "TypeLPathTable", "LBA, little-endian table")
    S.U(4, "DWORD", "OptionalTypeLPathTable")
    Motorola()
    S.U(4, "DWORD", "TypeMPathTable", "LBA, big-endian table")
    S.U(4, "DWORD", "OptionalTypeMPathTable")
    Intel()
    local root = PeekBytes(34).Data
    info.rootExtent, info.rootLength = D.u32(root, 3), D.u32(root, 11)
    S.Struct("struct", "RootDirectoryRecord", "LBA " .. S.Dec(info.rootExtent))
    Record(0, false)
    S.End()
    S.Seek(lba * SECTOR + 190)
    PaddedText(128, "VolumeSetIdentifier")
    PaddedText(128, "PublisherIdentifier")
    PaddedText(128, "DataPreparerIdentifier")
    PaddedText(128, "ApplicationIdentifier")
    PaddedText(37, "CopyrightFileIdentifier")
    PaddedText(37, "AbstractFileIdentifier")
    PaddedText(37, "BibliographicFileIdentifier")
    LongDate("CreationDate")
    LongDate("ModificationDate")
    LongDate("ExpirationDate")
    LongDate("EffectiveDate")
    S.U(1, "BYTE", "FileStructureVersion")
    S.U(1, "BYTE", "Reserved")
    S.Raw(512, "BYTE", "ApplicationUse[512]")
    S.Raw(653, "BYTE", "Reserved[653]")
    joliet = false
    return info
end

local function BootCatalog(lba)
    local start = lba * SECTOR
    if start + 64 > size then
        S.Warn("the El Torito boot catalog lies past the end of the file")
        return
    end
    S.At(start)
    S.Struct("sector", "BootCatalog", "LBA " .. S.Dec(lba))
    local v = PeekBytes(32).Data
    local sum = 0
    for i = 1, 31, 2 do sum = (sum + D.u16(v, i)) % 65536 end
    S.Struct("struct", "ValidationEntry", platforms[D.u8(v, 2)] or "unknown platform")
    S.U(1, "BYTE", "HeaderId", function(x) if x ~= 1 then return "not 1", true end end)
    S.U(1, "BYTE", "PlatformId", S.Enum(platforms))
    S.U(2, "WORD", "Reserved")
    PaddedText(24, "IdString")
    S.U(2, "WORD", "Checksum", function()
        if sum ~= 0 then return "the words do not sum to zero", true end
        return "OK"
    end, Hex)
    S.U(2, "WORD", "KeyBytes", function(x) if x ~= 0xAA55 then return "not 55 AA", true end return "55 AA" end, Hex)
    S.End()
    local function BootEntry(name)
        local e = PeekBytes(32).Data
        S.Struct("struct", name, (D.u8(e, 1) == 0x88 and "bootable" or "not bootable") .. ", image at LBA " .. S.Dec(D.u32(e, 9)))
        S.U(1, "BYTE", "BootIndicator", S.Enum({[0x88] = "bootable", [0] = "not bootable"}), Hex)
        S.U(1, "BYTE", "MediaType", function(x) return medias[x % 16] or "unknown" end, Hex)
        S.U(2, "WORD", "LoadSegment", function(x) if x == 0 then return "0: the default, 0x7C0" end end, Hex)
        S.U(1, "BYTE", "SystemType", nil, Hex)
        S.U(1, "BYTE", "Unused")
        S.U(2, "WORD", "SectorCount", "virtual 512-byte sectors loaded")
        S.U(4, "DWORD", "LoadRba", "LBA of the boot image")
        S.Raw(20, "BYTE", "Unused2[20]", nil, 8)
        S.End()
    end
    BootEntry("DefaultEntry")
    -- Section headers with their entries follow until a final header's
    -- entries end; bounded by the catalog's sector.
    local n = 0
    while S.Pos() + 32 <= start + SECTOR and S.Pos() + 32 <= size do
        local h = PeekBytes(32).Data
        local id = D.u8(h, 1)
        if id ~= 0x90 and id ~= 0x91 then break end
        local count = D.u16(h, 3)
        S.Struct("struct", "SectionHeader[" .. n .. "]", (id == 0x91 and "final, " or "") .. count .. " entries")
        S.U(1, "BYTE", "HeaderIndicator", S.Enum({[0x90] = "more headers follow", [0x91] = "final header"}), Hex)
        S.U(1, "BYTE", "PlatformId", S.Enum(platforms))
        S.U(2, "WORD", "Entries")
        PaddedText(28, "IdString")
        S.End()
        for k = 0, count - 1 do
            if S.Pos() + 32 > start + SECTOR or S.Pos() + 32 > size then
                S.Warn("section entries run past the catalog's sector")
                break
            end
            BootEntry("SectionEntry[" .. n .. "." .. k .. "]")
        end
        n = n + 1
        if id == 0x91 then break end
    end
    S.End()
end

S.Run(function()
    S.Begin(10, 28, 64)
    size = S.Left()
    if size < 17 * SECTOR then S.Stop("an ISO 9660 image needs at least 17 sectors; the file has " .. S.Dec(size) .. " bytes") end
    local area = PeekBytes(512).Data
    S.Raw(16 * SECTOR, "BYTE", "SystemArea[32768]",
        string.sub(area, 511, 512) == "\85\170" and "holds an MBR (hybrid image): read it with the mbr template"
        or D.Zero(area) and "zero" or nil)
    local descriptors = {}
    local lba = 16
    for n = 0, DESCRIPTOR_LIMIT do
        if n == DESCRIPTOR_LIMIT then S.Warn("more than " .. DESCRIPTOR_LIMIT .. " volume descriptors") break end
        if (lba + 1) * SECTOR > size then S.Warn("the volume descriptors run past the end of the file") break end
        local head = D.PeekAt(lba * SECTOR, 7, size)
        if string.sub(head, 2, 6) ~= "CD001" then
            S.Warn("sector " .. lba .. " holds no volume descriptor (no CD001): the set ends without a terminator")
            break
        end
        local kind = D.u8(head, 1)
        local title = kinds[kind] or "unknown"
        S.At(lba * SECTOR)
        S.Struct("sector", "VolumeDescriptor[" .. n .. "]", title .. ", LBA " .. lba)
        local info = VolumeDescriptor(kind, lba)
        S.End()
        info.lba = lba
        descriptors[#descriptors + 1] = info
        lba = lba + 1
        if kind == 255 then break end
    end
    local primary
    for _, d in ipairs(descriptors) do
        if d.kind == 1 and not primary then primary = d end
    end
    for _, d in ipairs(descriptors) do
        if d.catalog then BootCatalog(d.catalog) end
    end
    if not primary then S.Stop("no primary volume descriptor") end
    if primary.blockSize ~= SECTOR then S.Stop("logical blocks of " .. primary.blockSize .. " bytes are not read here") end
    if primary.blocks * SECTOR > size then
        S.Warn("the volume has " .. S.Dec(primary.blocks) .. " blocks; the file ends after " .. S.Dec(math.floor(size / SECTOR)))
    end
    PathTable(primary.pathL, math.min(primary.pathSize, 1048576))
    Directory("/", primary.rootExtent, primary.rootLength, 0, false, {})
    for _, d in ipairs(descriptors) do
        if d.joliet and d.blockSize == SECTOR then
            S.Note("Joliet tree of supplementary descriptor at LBA " .. d.lba)
            Directory("/", d.rootExtent, d.rootLength, 0, true, {})
        end
    end
end)
