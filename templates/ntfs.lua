-- NTFS volume: boot sector and its backup, the MFT's file records with their update sequence fixups checked, attributes (standard information, file names, volume name and version, data runs, index roots and allocations with directory entries), the root directory's index records
-- magic: 3 "NTFS    "
-- extensions: ntfs img
-- param: limit the most MFT records listed (default 2000; all: every one)
local S = require "layout"
local D = require "disk"
local W = require "wintime"

local ATTRIBUTE_LIMIT = 64      -- attributes read per record
local RUN_LIMIT = 4096          -- data runs decoded per attribute
local ENTRY_LIMIT = 4096        -- index entries listed per node
local INDEX_RECORD_LIMIT = 256  -- index records of the root directory read
local STRIDE = 512              -- bytes covered by each update sequence entry

local attributeNames = {[0x10] = "$STANDARD_INFORMATION", [0x20] = "$ATTRIBUTE_LIST", [0x30] = "$FILE_NAME",
    [0x40] = "$OBJECT_ID", [0x50] = "$SECURITY_DESCRIPTOR", [0x60] = "$VOLUME_NAME",
    [0x70] = "$VOLUME_INFORMATION", [0x80] = "$DATA", [0x90] = "$INDEX_ROOT", [0xA0] = "$INDEX_ALLOCATION",
    [0xB0] = "$BITMAP", [0xC0] = "$REPARSE_POINT", [0xD0] = "$EA_INFORMATION", [0xE0] = "$EA",
    [0x100] = "$LOGGED_UTILITY_STREAM"}
local systemFiles = {[0] = "$MFT", "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ". (root directory)", "$Bitmap",
    "$Boot", "$BadClus", "$Secure", "$UpCase", "$Extend"}
local attributeFlags = {{0x1, "read-only"}, {0x2, "hidden"}, {0x4, "system"}, {0x20, "archive"}, {0x40, "device"},
    {0x80, "normal"}, {0x100, "temporary"}, {0x200, "sparse"}, {0x400, "reparse point"}, {0x800, "compressed"},
    {0x1000, "offline"}, {0x2000, "not content indexed"}, {0x4000, "encrypted"},
    {0x10000000, "directory"}, {0x20000000, "index view"}}
local namespaces = {[0] = "POSIX", [1] = "Win32", [2] = "DOS", [3] = "Win32 and DOS"}

local size, limit
local vol = {}

local function SignedBytes(s)
    local v = S.LE(s, 1, #s)
    if #s > 0 and string.byte(s, #s) >= 128 then v = v - 2 ^ (8 * #s) end
    return v
end

-- A file reference: 48-bit record number and 16-bit sequence number.
local function Reference(v)
    local record = v % 281474976710656
    return "record " .. S.Dec(record) .. ", sequence " .. S.Dec(math.floor(v / 281474976710656))
end

-- The cluster or record size of the boot sector's signed byte fields.
local function UnitSize(v, cluster)
    if v >= 128 then return 2 ^ (256 - v) end
    return v * cluster
end

local function BootSector(name)
    local raw = PeekBytes(512).Data
    S.Struct("struct", name, "512 bytes")
    S.Raw(3, "BYTE", "Jump")
    S.Text(8, "char", "OemId", function(v) if v ~= "NTFS    " then return "not NTFS", true end end)
    local b = {}
    b.sector = S.U(2, "WORD", "BytesPerSector", function(v)
        if v < 256 or v > 4096 or v % 256 ~= 0 then return "out of range", true end
    end)
    b.perCluster = S.U(1, "BYTE", "SectorsPerCluster", function(v)
        if v >= 0xF4 then return S.Dec(2 ^ (256 - v)) .. " sectors" end
    end)
    S.U(2, "WORD", "ReservedSectors")
    S.Raw(5, "BYTE", "Unused1")
    S.U(1, "BYTE", "MediaDescriptor", nil, Hex)
    S.U(2, "WORD", "Unused2")
    S.U(2, "WORD", "SectorsPerTrack")
    S.U(2, "WORD", "NumberOfHeads")
    S.U(4, "DWORD", "HiddenSectors")
    S.U(4, "DWORD", "Unused3")
    S.U(4, "DWORD", "Unused4", nil, Hex)
    b.sectors = S.U(8, "QWORD", "TotalSectors")
    b.mft = S.U(8, "QWORD", "MftCluster")
    b.mirror = S.U(8, "QWORD", "MftMirrCluster")
    local perCluster = b.perCluster >= 0xF4 and 2 ^ (256 - b.perCluster) or b.perCluster
    b.cluster = b.sector * perCluster
    b.recordSize = UnitSize(S.U(1, "BYTE", "ClustersPerFileRecord", function(v)
        return D.Size(UnitSize(v, b.cluster)) .. " per file record"
    end), b.cluster)
    S.Raw(3, "BYTE", "Unused5")
    b.indexSize = UnitSize(S.U(1, "BYTE", "ClustersPerIndexBuffer", function(v)
        return D.Size(UnitSize(v, b.cluster)) .. " per index record"
    end), b.cluster)
    S.Raw(3, "BYTE", "Unused6")
    local serial = string.upper(string.sub(S.Hex(S.LE(raw, 77, 4), 8), 3) .. "-" .. string.sub(S.Hex(S.LE(raw, 73, 4), 8), 3))
    D.Value(8, "QWORD", "VolumeSerialNumber", serial)
    S.U(4, "DWORD", "Checksum", nil, Hex)
    S.Raw(426, "BYTE", "BootCode")
    S.U(2, "WORD", "Signature", function(v) if v ~= 0xAA55 then return "not 55 AA", true end end, Hex)
    S.End()
    b.raw = raw
    return b
end

-- Applies the update sequence fixups of a multi-sector record (one per 512
-- bytes, whatever the sector size); returns the fixed bytes and the
-- strides whose check value did not match.
local function Fixup(data, offset, count)
    local usn = string.sub(data, offset + 1, offset + 2)
    local bad = {}
    local parts = {}
    local last = 1
    for i = 1, count - 1 do
        local tail = i * STRIDE
        if tail > #data then break end
        if string.sub(data, tail - 1, tail) ~= usn then bad[#bad + 1] = i - 1 end
        parts[#parts + 1] = string.sub(data, last, tail - 2)
        parts[#parts + 1] = string.sub(data, offset + 1 + 2 * i, offset + 2 + 2 * i)
        last = tail + 1
    end
    parts[#parts + 1] = string.sub(data, last)
    return table.concat(parts), bad
end

-- Data runs: (length, offset delta) pairs, each headed by a byte with the
-- sizes of both. Returns the runs with absolute clusters (nil for sparse).
local function Runs(s, at)
    local runs = {}
    local lcn = 0
    local i = at
    while i <= #s and #runs < RUN_LIMIT do
        local head = string.byte(s, i)
        if head == 0 then break end
        local lengthSize, offsetSize = head % 16, math.floor(head / 16)
        if lengthSize == 0 or lengthSize > 8 or offsetSize > 8 or i + lengthSize + offsetSize > #s then
            return runs, "a damaged run at byte " .. (i - at)
        end
        local length = S.LE(s, i + 1, lengthSize)
        local start
        if offsetSize > 0 then
            lcn = lcn + SignedBytes(string.sub(s, i + 1 + lengthSize, i + lengthSize + offsetSize))
            start = lcn
        end
        runs[#runs + 1] = {length = length, lcn = start, at = i - at, bytes = 1 + lengthSize + offsetSize}
        i = i + 1 + lengthSize + offsetSize
    end
    return runs
end

local function Utf16At(s, at, units)
    return D.Utf16(string.sub(s, at, at + 2 * units - 1) .. "\0\0")
end

-- Fields of a record are read from its fixed-up copy (vol.s, which
-- starts at vol.base in the file): the last two bytes of each sector hold
-- the update sequence number in the file, not the field's bytes.
local function U(n, typ, name, comment, mode)
    local v = S.LE(vol.s, S.Pos() - vol.base + 1, n)
    ReadBytes(n)
    PrintType(typ)
    PrintName(name)
    PrintNumber(mode == Hex and S.Hex(v, 2 * n) or S.Dec(v))
    S.Comment(comment, v)
    CrLf()
    return v
end

local function FixedField(n, typ, name, text, comment, quoted)
    if n > 0 then return D.Value(n, typ, name, text, comment, quoted) end
    PrintType(typ)
    PrintName(name)
    PrintDoubleQuotedString(text)
    S.Comment(comment)
    CrLf()
end

local function StandardInformation(s, at, length)
    for _, name in ipairs({"CreationTime", "ModificationTime", "MftChangeTime", "AccessTime"}) do
        U(8, "FILETIME", name, W.FileTime)
    end
    U(4, "DWORD", "FileAttributes", S.Flags(attributeFlags), Hex)
    if length >= 72 then
        U(4, "DWORD", "MaximumVersions")
        U(4, "DWORD", "VersionNumber")
        U(4, "DWORD", "ClassId")
        U(4, "DWORD", "OwnerId")
        U(4, "DWORD", "SecurityId")
        U(8, "QWORD", "QuotaCharged")
        U(8, "QWORD", "UpdateSequenceNumber")
    end
end

local function FileName(s, at, length)
    U(8, "QWORD", "ParentDirectory", Reference, Hex)
    for _, name in ipairs({"CreationTime", "ModificationTime", "MftChangeTime", "AccessTime"}) do
        U(8, "FILETIME", name, W.FileTime)
    end
    U(8, "QWORD", "AllocatedSize")
    U(8, "QWORD", "RealSize")
    U(4, "DWORD", "Flags", S.Flags(attributeFlags), Hex)
    U(4, "DWORD", "Reparse", nil, Hex)
    local units = U(1, "BYTE", "NameLength")
    U(1, "BYTE", "Namespace", S.Enum(namespaces))
    if 66 + 2 * units <= length then
        local name = Utf16At(s, at + 66, units)
        FixedField(2 * units, "wchar_t", "Name", name, nil, true)
        return name
    end
    S.Warn("the name runs past the attribute")
end

local function IndexEntries(s, from, to, list)
    local n = 0
    local at = from
    while at + 16 <= to and n < ENTRY_LIMIT do
        local length, keyLength, flags = S.LE(s, at + 8, 2), S.LE(s, at + 10, 2), S.LE(s, at + 12, 4)
        if length < 16 or at + length > to + 1 then
            S.Warn("index entry of " .. length .. " bytes does not fit its node")
            return
        end
        local last = flags % 4 >= 2
        local name
        if keyLength >= 66 and at + 16 + 66 <= to then
            local units = string.byte(s, at + 16 + 64)
            name = Utf16At(s, at + 16 + 66, units)
        end
        S.At(vol.base + at - 1)
        S.Struct("struct", "IndexEntry[" .. n .. "]", last and "last entry" or '"' .. S.Printable(name or "") .. '"')
        U(8, "QWORD", "FileReference", function(v) if not last then return Reference(v) end end, Hex)
        U(2, "WORD", "Length")
        U(2, "WORD", "KeyLength")
        U(4, "DWORD", "Flags", S.Flags({{1, "has subnode"}, {2, "last entry"}}), Hex)
        if name then FixedField(length - 16, "FILE_NAME", "Key", name, nil, true) end
        S.End()
        if name and list then list[#list + 1] = name end
        n = n + 1
        if last then return end
        at = at + length
    end
    if n >= ENTRY_LIMIT then S.Note("more index entries not listed") end
end

-- The node header shared by index roots and index records.
local function IndexNode(s, at, list)
    local entries = U(4, "DWORD", "EntriesOffset")
    local used = U(4, "DWORD", "IndexLength")
    U(4, "DWORD", "AllocatedSize")
    U(4, "DWORD", "Flags", S.Flags({{1, "has index records"}}), Hex)
    IndexEntries(s, at + entries, at + math.min(used, #s - at) - 1, list)
end

local function IndexRoot(s, at, length, list)
    U(4, "DWORD", "AttributeType", function(v) return attributeNames[v] end, Hex)
    U(4, "DWORD", "CollationRule", S.Enum({[0] = "binary", [1] = "file name", [2] = "Unicode string",
        [16] = "unsigned long", [17] = "SID", [18] = "security hash", [19] = "unsigned longs"}))
    U(4, "DWORD", "IndexRecordSize")
    U(1, "BYTE", "ClustersPerIndexRecord")
    S.Raw(3, "BYTE", "Padding")
    IndexNode(s, at + 16, list)
end

local function Attribute(s, at, record, info)
    local typ, length = S.LE(s, at, 4), S.LE(s, at + 4, 4)
    local nonResident = string.byte(s, at + 8) == 1
    local nameUnits, nameOffset = string.byte(s, at + 9), S.LE(s, at + 10, 2)
    local attrName = nameUnits > 0 and Utf16At(s, at + nameOffset, nameUnits) or nil
    S.At(vol.base + at - 1)
    S.Struct("struct", "Attribute", (attributeNames[typ] or S.Hex(typ)) .. (attrName and (' "' .. S.Printable(attrName) .. '"') or "")
        .. (nonResident and ", non-resident" or ", resident"))
    U(4, "DWORD", "Type", function(v) return attributeNames[v] or "unknown", not attributeNames[v] end, Hex)
    U(4, "DWORD", "Length")
    U(1, "BYTE", "NonResident")
    U(1, "BYTE", "NameLength")
    U(2, "WORD", "NameOffset")
    U(2, "WORD", "Flags", S.Flags({{0x1, "compressed"}, {0x4000, "encrypted"}, {0x8000, "sparse"}}), Hex)
    U(2, "WORD", "AttributeId")
    if nonResident then
        U(8, "QWORD", "StartingVcn")
        U(8, "QWORD", "LastVcn")
        local runsOffset = U(2, "WORD", "RunListOffset")
        U(2, "WORD", "CompressionUnit")
        U(4, "DWORD", "Padding")
        U(8, "QWORD", "AllocatedSize")
        local dataSize = U(8, "QWORD", "DataSize")
        U(8, "QWORD", "InitializedSize")
        if attrName then
            S.At(vol.base + at - 1 + nameOffset)
            FixedField(2 * nameUnits, "wchar_t", "Name", attrName, nil, true)
        end
        local runs, problem = Runs(string.sub(s, at, at + length - 1), runsOffset + 1)
        S.At(vol.base + at - 1 + runsOffset)
        S.Struct("table", "RunList", #runs .. " runs")
        for k, run in ipairs(runs) do
            S.At(vol.base + at - 1 + runsOffset + run.at)
            local text = run.lcn and ("clusters " .. S.Dec(run.lcn) .. " to " .. S.Dec(run.lcn + run.length - 1))
                or "sparse"
            local bad = run.lcn and ((run.lcn + run.length) * vol.cluster > size or run.lcn < 0)
            FixedField(run.bytes, "RUN", "Run[" .. (k - 1) .. "]", S.Dec(run.length) .. " clusters",
                function() return text .. (bad and ", past the end of the file" or ""), bad end)
        end
        if problem then S.Warn(problem) end
        S.End()
        if typ == 0x80 and not attrName then info.data = {runs = runs, size = dataSize} end
        if typ == 0xA0 and attrName == "$I30" then info.indexAllocation = {runs = runs, size = dataSize} end
    else
        local valueLength = U(4, "DWORD", "ValueLength")
        local valueOffset = U(2, "WORD", "ValueOffset")
        U(1, "BYTE", "Indexed")
        U(1, "BYTE", "Padding")
        if attrName then
            S.At(vol.base + at - 1 + nameOffset)
            FixedField(2 * nameUnits, "wchar_t", "Name", attrName, nil, true)
        end
        local v = at + valueOffset
        if valueOffset + valueLength > length then
            S.Warn("the value runs past the attribute")
        else
            S.At(vol.base + v - 1)
            if typ == 0x10 and valueLength >= 48 then
                StandardInformation(s, v, valueLength)
            elseif typ == 0x30 and valueLength >= 66 then
                info.names[#info.names + 1] = FileName(s, v, valueLength)
            elseif typ == 0x60 then
                FixedField(valueLength, "wchar_t", "VolumeName", Utf16At(s, v, valueLength / 2), nil, true)
                info.volumeName = Utf16At(s, v, valueLength / 2)
            elseif typ == 0x70 and valueLength >= 12 then
                U(8, "QWORD", "Reserved")
                local major = U(1, "BYTE", "MajorVersion")
                local minor = U(1, "BYTE", "MinorVersion")
                U(2, "WORD", "Flags", S.Flags({{0x1, "dirty"}, {0x2, "resize log file"}, {0x4, "upgrade on mount"},
                    {0x8, "mounted on NT4"}, {0x10, "delete USN underway"}, {0x20, "repair object ids"},
                    {0x8000, "modified by chkdsk"}}), Hex)
                info.version = major .. "." .. minor
            elseif typ == 0x90 and valueLength >= 32 then
                info.rootEntries = {}
                IndexRoot(s, v, valueLength, info.rootEntries)
            elseif valueLength > 0 then
                S.Raw(valueLength, "BYTE", "Value")
            end
        end
    end
    S.End()
    return typ, length
end

-- The record's name from its first $FILE_NAME that is not a DOS name.
local function RecordName(s)
    local at = S.LE(s, 21, 2) + 1
    for _ = 1, ATTRIBUTE_LIMIT do
        if at + 24 > #s then return nil end
        local typ, length = S.LE(s, at, 4), S.LE(s, at + 4, 4)
        if typ == 0xFFFFFFFF or length < 24 then return nil end
        if typ == 0x30 and string.byte(s, at + 8) == 0 then
            local v = at + S.LE(s, at + 20, 2)
            if v + 66 <= #s and string.byte(s, v + 65) ~= 2 then return Utf16At(s, v + 66, string.byte(s, v + 64)) end
        end
        at = at + length
    end
end

-- One file record at `offset` of the file, listed from its fixed-up copy.
local function FileRecord(index, offset)
    local data = S.BytesAt(offset, vol.recordSize)
    local info = {names = {}}
    S.At(offset)
    local magic = string.sub(data, 1, 4)
    if magic ~= "FILE" then
        if D.Zero(data) then
            S.Raw(vol.recordSize, "BYTE", "Record[" .. index .. "]", "not used")
        else
            S.Raw(vol.recordSize, "BYTE", "Record[" .. index .. "]", function() return "no FILE signature", true end)
        end
        return info
    end
    local usaOffset, usaCount = S.LE(data, 5, 2), S.LE(data, 7, 2)
    local s, bad = data, {}
    if usaOffset + 2 * usaCount <= #data and usaCount >= 1 then s, bad = Fixup(data, usaOffset, usaCount) end
    vol.base, vol.s = offset, s
    local flags = S.LE(s, 23, 2)
    local title = systemFiles[index] or RecordName(s)
    title = title and ('"' .. S.Printable(title) .. '"') or ""
    S.Struct("struct", "Record[" .. index .. "]", title .. (flags % 2 == 1 and "" or " (not in use)"))
    S.Text(4, "char", "Signature")
    U(2, "WORD", "UpdateSequenceOffset")
    U(2, "WORD", "UpdateSequenceCount", function(v)
        if v - 1 ~= vol.recordSize / STRIDE then return "not one per 512 bytes plus one", true end
    end)
    U(8, "QWORD", "LogFileSequenceNumber")
    U(2, "WORD", "SequenceNumber")
    U(2, "WORD", "HardLinkCount")
    local first = U(2, "WORD", "FirstAttributeOffset")
    U(2, "WORD", "Flags", S.Flags({{1, "in use"}, {2, "directory"}, {4, "extension"}, {8, "view index"}}), Hex)
    local used = U(4, "DWORD", "UsedSize", function(v) if v > vol.recordSize then return "larger than the record", true end end)
    U(4, "DWORD", "AllocatedSize")
    U(8, "QWORD", "BaseRecord", function(v) if v ~= 0 then return Reference(v) end end, Hex)
    U(2, "WORD", "NextAttributeId")
    if first >= 48 then
        U(2, "WORD", "Align")
        U(4, "DWORD", "RecordNumber", function(v)
            if v ~= index and flags % 2 == 1 then return "not " .. index, true end
        end)
    end
    S.At(offset + usaOffset)
    FixedField(2 * usaCount, "WORD", "UpdateSequenceArray", S.HexBytes(string.sub(data, usaOffset + 1, usaOffset + 2 * usaCount), 8),
        function()
            if #bad > 0 then return "512-byte strides " .. table.concat(bad, ", ") .. " do not end in the update sequence number", true end
            return "every 512 bytes end in the update sequence number"
        end)
    local at = first + 1
    for _ = 1, ATTRIBUTE_LIMIT do
        if at + 4 > math.min(used, #s) then S.Warn("no end marker before the used size") break end
        local typ = S.LE(s, at, 4)
        if typ == 0xFFFFFFFF then
            S.At(offset + at - 1)
            U(4, "DWORD", "EndMarker", nil, Hex)
            break
        end
        local length = S.LE(s, at + 4, 4)
        if length < 24 or length % 8 ~= 0 or at + length - 1 > used then
            S.At(offset + at - 1)
            S.Warn("an attribute of " .. length .. " bytes does not fit the record")
            break
        end
        Attribute(s, at, index, info)
        at = at + length
    end
    S.End()
    return info
end

-- The clusters of a non-resident attribute as byte offsets in the file.
local function Extents(runs)
    local extents = {}
    for _, r in ipairs(runs) do
        if r.lcn then extents[#extents + 1] = {offset = r.lcn * vol.cluster, length = r.length * vol.cluster} end
    end
    return extents
end

local function Mft()
    S.Struct("table", "Mft", "file records from " .. S.Hex(vol.mft))
    local first = FileRecord(0, vol.mft)
    local extents = first.data and Extents(first.data.runs) or {{offset = vol.mft, length = 16 * vol.recordSize}}
    local count = first.data and math.floor(first.data.size / vol.recordSize) or 16
    if not first.data then S.Warn("$MFT has no data runs: the first 16 records are read") end
    local index, root = 1, nil
    local shown = 1
    for _, e in ipairs(extents) do
        local at = e.offset + (index == 1 and e.offset == vol.mft and vol.recordSize or 0)
        while at + vol.recordSize <= e.offset + e.length and index < count do
            if at + vol.recordSize > size then
                S.Warn("the MFT runs past the end of the file at record " .. index)
                S.End()
                return root
            end
            if shown >= limit then break end
            local info = FileRecord(index, at)
            if index == 5 then root = info end
            if index == 3 then vol.name, vol.version = info.volumeName, info.version end
            index, shown, at = index + 1, shown + 1, at + vol.recordSize
        end
    end
    S.Unlisted(shown, count, shown, "file records")
    S.End()
    return root
end

-- The root directory's index records ($INDEX_ALLOCATION "$I30").
local function RootIndex(root)
    if not root or not root.indexAllocation then return end
    local n = 0
    S.Struct("table", "RootIndexRecords")
    for _, e in ipairs(Extents(root.indexAllocation.runs)) do
        local at = e.offset
        while at + vol.indexSize <= e.offset + e.length and n < INDEX_RECORD_LIMIT do
            if at + vol.indexSize > size then S.Warn("an index record lies past the end of the file") break end
            local data = S.BytesAt(at, vol.indexSize)
            S.At(at)
            if string.sub(data, 1, 4) == "INDX" then
                local s, bad = Fixup(data, S.LE(data, 5, 2), S.LE(data, 7, 2))
                vol.base, vol.s = at, s
                S.Struct("struct", "IndexRecord[" .. n .. "]")
                S.Text(4, "char", "Signature")
                U(2, "WORD", "UpdateSequenceOffset")
                U(2, "WORD", "UpdateSequenceCount")
                U(8, "QWORD", "LogFileSequenceNumber")
                U(8, "QWORD", "Vcn")
                if #bad > 0 then S.Warn("512-byte strides " .. table.concat(bad, ", ") .. " do not end in the update sequence number") end
                IndexNode(s, 25, root.rootEntries)
                S.End()
            else
                S.Raw(vol.indexSize, "BYTE", "IndexRecord[" .. n .. "]", "not in use")
            end
            n, at = n + 1, at + vol.indexSize
        end
    end
    S.End()
end

S.Run(function()
    S.Begin(9, 28, 72)
    size = S.Left()
    limit = S.Limit(2000)
    if size < 512 then S.Stop("an NTFS boot sector needs 512 bytes; the file has " .. size) end
    local b = BootSector("BootSector")
    if b.sector < 256 or b.sector > 4096 or b.cluster == 0 or b.recordSize < b.sector or b.recordSize > 65536
        or b.indexSize < b.sector or b.indexSize > 65536 then
        S.Stop("the boot sector's sizes are out of range")
    end
    vol.sector, vol.cluster, vol.recordSize, vol.indexSize = b.sector, b.cluster, b.recordSize, b.indexSize
    vol.mft = b.mft * b.cluster
    local volumeEnd = b.sectors * b.sector
    if volumeEnd + b.sector > size then
        S.Warn("the volume has " .. S.Dec(volumeEnd + b.sector) .. " bytes with its backup boot sector; the file has "
            .. S.Dec(size))
    end
    if vol.mft + vol.recordSize > size then S.Stop("the MFT lies past the end of the file") end
    local root = Mft()
    RootIndex(root)
    if b.mirror * b.cluster + vol.recordSize <= size then
        local mirror = S.BytesAt(b.mirror * b.cluster, vol.recordSize)
        if mirror ~= S.BytesAt(vol.mft, vol.recordSize) then S.Warn("$MFTMirr's first record differs from $MFT's") end
    end
    if volumeEnd + 512 <= size then
        S.At(volumeEnd)
        local backup = BootSector("BackupBootSector")
        if backup.raw ~= b.raw then S.Warn("the backup boot sector differs from the boot sector") end
    end
    if vol.name then S.Note('volume "' .. S.Printable(vol.name) .. '", NTFS ' .. (vol.version or "?")) end
end)
