-- ZIP archive: local file headers, central directory, end records (with ZIP64), extra fields and DOS times
-- magic: 0 "PK" 03 04
-- magic: 0 "PK" 05 06
-- magic: 0 "PK" 07 08 "PK" 03 04
-- extensions: zip jar war ear apk aar docx xlsx pptx odt ods odp odg epub xpi whl ipa zipx
local S = require "layout"

local methods = {[0] = "stored", [1] = "shrunk", [6] = "imploded", [8] = "deflated", [9] = "deflate64",
    [12] = "bzip2", [14] = "LZMA", [93] = "Zstandard", [95] = "xz", [98] = "PPMd", [99] = "AES encrypted"}
local hosts = {[0] = "MS-DOS/FAT", [3] = "Unix", [7] = "Macintosh", [10] = "NTFS", [11] = "MVS",
    [14] = "VFAT", [19] = "OS X"}
local flagNames = {{0x0001, "encrypted"}, {0x0006, "compression option"}, {0x0008, "data descriptor"},
    {0x0020, "patched"}, {0x0040, "strong encryption"}, {0x0800, "UTF-8 names"}, {0x2000, "masked header"}}
local extraNames = {[0x0001] = "ZIP64 extended information", [0x000A] = "NTFS times", [0x5455] = "extended timestamp",
    [0x7875] = "Unix UID/GID", [0x7855] = "Info-ZIP Unix", [0x9901] = "AES encryption", [0x0017] = "strong encryption"}

local LOCAL, CENTRAL, END, END64, LOCATOR64, DESCRIPTOR =
    0x04034B50, 0x02014B50, 0x06054B50, 0x06064B50, 0x07064B50, 0x08074B50

-- Entries listed at most; more are summed up.
local ENTRY_LIMIT = 2000

local function DosTime(v)
    local seconds = (v % 32) * 2
    local minutes = math.floor(v / 32) % 64
    local hours = math.floor(v / 2048)
    return string.format("%02d:%02d:%02d", hours, minutes, seconds)
end

local function DosDate(v)
    local day = v % 32
    local month = math.floor(v / 32) % 16
    local year = 1980 + math.floor(v / 512)
    return string.format("%04d-%02d-%02d", year, month, day)
end

local function Version(v)
    local level = v % 256
    local text = string.format("%d.%d", math.floor(level / 10), level % 10)
    if v >= 256 then text = text .. ", " .. (hosts[math.floor(v / 256)] or "host " .. math.floor(v / 256)) end
    return text
end

local function Signature(name)
    return S.U(4, "DWORD", "Signature", name, Hex)
end

local function ExtraFields(length)
    local finish = GetFilePosition().Offset + length
    local index = 0
    while GetFilePosition().Offset + 4 <= finish do
        local id = S.Unsigned(ToUI16(PeekBytes(2)))
        S.Struct("struct", "ExtraField[" .. index .. "]", extraNames[id] or "unknown kind")
        S.U(2, "WORD", "HeaderId", S.Enum(extraNames), Hex)
        local size = S.U(2, "WORD", "DataSize")
        local room = finish - GetFilePosition().Offset
        if size > room then
            S.Warn("runs past the extra field area")
            size = room
        end
        if id == 0x5455 and size >= 1 then
            S.U(1, "BYTE", "Flags", S.Flags({{1, "modified"}, {2, "accessed"}, {4, "created"}}), Hex)
            local left = size - 1
            while left >= 4 do
                S.U(4, "time_t", "Time", function(v)
                    local t = DecodeUnixTime(v, true)
                    if t then return string.format("%04d-%02d-%02d %02d:%02d:%02d UTC", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second) end
                end)
                left = left - 4
            end
            if left > 0 then S.Raw(left, "BYTE", "Rest[" .. left .. "]") end
        elseif size > 0 then
            S.Raw(size, "BYTE", "Data[" .. size .. "]")
        end
        S.End()
        index = index + 1
    end
    local left = finish - GetFilePosition().Offset
    if left > 0 then S.Raw(left, "BYTE", "Padding[" .. left .. "]") end
end

local function FileName(length, name)
    if length == 0 then return "" end
    return S.Text(length, "CHAR", name .. "[" .. length .. "]")
end

-- The fields that local and central headers share, up to the name lengths.
local function CommonFields(entry)
    entry.flags = S.U(2, "WORD", "Flags", S.Flags(flagNames), Hex)
    entry.method = S.U(2, "WORD", "Compression", S.Enum(methods))
    local time = S.U(2, "WORD", "LastModTime", DosTime, Hex)
    S.U(2, "WORD", "LastModDate", DosDate, Hex)
    entry.crc = S.U(4, "DWORD", "Crc32", nil, Hex)
    entry.packed = S.U(4, "DWORD", "CompressedSize")
    entry.size = S.U(4, "DWORD", "UncompressedSize")
    entry.nameLength = S.U(2, "WORD", "FileNameLength")
    entry.extraLength = S.U(2, "WORD", "ExtraFieldLength")
end

-- A local header, its data and a data descriptor when it has one. `known`
-- is the central directory's entry for this offset, for sizes that the
-- local header leaves zero.
local function LocalEntry(index, known)
    S.Need(30, "local file header")
    local start = GetFilePosition().Offset
    local nameLength = S.Unsigned(ToUI16({Bf = false, Bits = 16, Data = string.sub(PeekBytes(30).Data, 27, 28)}))
    local title = ""
    if BytesTillEOF() >= 30 + nameLength and nameLength > 0 then
        title = string.sub(PeekBytes(30 + nameLength).Data, 31)
    end
    S.Struct("struct", "LocalFileHeader[" .. index .. "]", S.Printable(title))
    Signature("local file header")
    S.U(2, "WORD", "VersionNeeded", Version)
    local entry = {}
    CommonFields(entry)
    FileName(entry.nameLength, "FileName")
    if entry.extraLength > 0 then ExtraFields(entry.extraLength) end
    local packed = entry.packed
    if known and (packed == 0 or packed == 0xFFFFFFFF) then packed = known.packed end
    if packed > 0 then
        S.Need(packed, "file data")
        S.Raw(packed, "BYTE", "FileData[" .. packed .. "]", methods[entry.method] or "")
    end
    if TestBit(entry.flags, 8) then
        S.Need(12, "data descriptor")
        S.Struct("struct", "DataDescriptor")
        if S.Unsigned(ToUI32(PeekBytes(4))) == DESCRIPTOR then Signature("data descriptor") end
        S.U(4, "DWORD", "Crc32", nil, Hex)
        S.U(4, "DWORD", "CompressedSize")
        S.U(4, "DWORD", "UncompressedSize")
        S.End()
    end
    S.End()
    return start
end

local function CentralEntry(index)
    S.Need(46, "central directory header")
    local entry = {}
    local head = PeekBytes(46).Data
    entry.nameLength = string.byte(head, 29) + 256 * string.byte(head, 30)
    local title = ""
    if BytesTillEOF() >= 46 + entry.nameLength then title = string.sub(PeekBytes(46 + entry.nameLength).Data, 47) end
    S.Struct("struct", "CentralDirectory[" .. index .. "]", S.Printable(title))
    Signature("central directory header")
    S.U(2, "WORD", "VersionMadeBy", Version)
    S.U(2, "WORD", "VersionNeeded", Version)
    CommonFields(entry)
    local commentLength = S.U(2, "WORD", "FileCommentLength")
    S.U(2, "WORD", "DiskNumberStart")
    S.U(2, "WORD", "InternalAttributes", S.Flags({{1, "text"}}), Hex)
    S.U(4, "DWORD", "ExternalAttributes", function(v)
        local text = {}
        if v % 32 >= 16 then text[#text + 1] = "directory" end
        local unix = math.floor(v / 65536)
        if unix ~= 0 then text[#text + 1] = string.format("Unix mode %o", unix) end
        return table.concat(text, ", ")
    end, Hex)
    entry.offset = S.U(4, "DWORD", "LocalHeaderOffset", nil, Hex)
    entry.name = FileName(entry.nameLength, "FileName")
    if entry.extraLength > 0 then ExtraFields(entry.extraLength) end
    if commentLength > 0 then S.Text(commentLength, "CHAR", "FileComment[" .. commentLength .. "]") end
    S.End()
    return entry
end

local function EndRecord()
    S.Struct("struct", "EndOfCentralDirectory")
    Signature("end of central directory")
    S.U(2, "WORD", "DiskNumber")
    S.U(2, "WORD", "DirectoryDisk")
    S.U(2, "WORD", "EntriesOnDisk")
    S.U(2, "WORD", "TotalEntries")
    S.U(4, "DWORD", "DirectorySize")
    S.U(4, "DWORD", "DirectoryOffset", nil, Hex)
    local length = S.U(2, "WORD", "CommentLength")
    if length > 0 then
        S.Need(length, "archive comment")
        S.Text(length, "CHAR", "Comment[" .. length .. "]")
    end
    S.End()
end

local function End64Record()
    S.Struct("struct", "Zip64EndOfCentralDirectory")
    Signature("ZIP64 end of central directory")
    local size = S.U(8, "QWORD", "RecordSize")
    S.U(2, "WORD", "VersionMadeBy", Version)
    S.U(2, "WORD", "VersionNeeded", Version)
    S.U(4, "DWORD", "DiskNumber")
    S.U(4, "DWORD", "DirectoryDisk")
    S.U(8, "QWORD", "EntriesOnDisk")
    S.U(8, "QWORD", "TotalEntries")
    S.U(8, "QWORD", "DirectorySize")
    S.U(8, "QWORD", "DirectoryOffset", nil, Hex)
    if size > 44 then S.Raw(size - 44, "BYTE", "ExtensibleData[" .. (size - 44) .. "]") end
    S.End()
end

local function Locator64()
    S.Struct("struct", "Zip64EndOfCentralDirectoryLocator")
    Signature("ZIP64 locator")
    S.U(4, "DWORD", "DiskWithEndRecord")
    S.U(8, "QWORD", "EndRecordOffset", nil, Hex)
    S.U(4, "DWORD", "TotalDisks")
    S.End()
end

-- The end record is searched backwards through the last 64 KiB: the last
-- signature whose comment length fits the file is it.
local function FindEndRecord(size)
    local from = math.max(0, size - 22 - 65535)
    Seek(from)
    local found
    while true do
        local at = FindMasked32(END)
        if not at or at > size - 22 then break end
        Seek(at + 18)
        local comment = S.Unsigned(ToUI16(ReadBytes(2)))
        if at + 22 + comment <= size then found = at end
        Seek(at + 1)
    end
    return found
end

-- Reads the central directory quietly: local entries use its sizes.
local function ReadDirectory(offset, count)
    local entries = {}
    Seek(offset)
    for _ = 1, math.min(count, ENTRY_LIMIT) do
        if BytesTillEOF() < 46 or S.Unsigned(ToUI32(PeekBytes(4))) ~= CENTRAL then break end
        local d = ReadBytes(46).Data
        local function u16(i) return string.byte(d, i) + 256 * string.byte(d, i + 1) end
        local function u32(i) return u16(i) + 65536 * u16(i + 2) end
        entries[u32(43)] = {packed = u32(21)}
        local skip = u16(29) + u16(31) + u16(33)
        if BytesTillEOF() < skip then break end
        SkipBytes(skip)
    end
    return entries
end

S.Run(function()
    S.Begin(14, 24, 64)
    local size = BytesTillEOF()
    local endAt = FindEndRecord(size)
    local directory = {}
    local directoryOffset
    if endAt then
        Seek(endAt + 10)
        local count = S.Unsigned(ToUI16(ReadBytes(2)))
        SkipBytes(4)
        directoryOffset = S.Unsigned(ToUI32(ReadBytes(4)))
        directory = ReadDirectory(directoryOffset, count)
    end
    S.At(0)
    if not endAt then S.Warn("no end of central directory record: the archive is cut short or not a ZIP") end

    local index, central = 0, 0
    while BytesTillEOF() >= 4 do
        local signature = S.Unsigned(ToUI32(PeekBytes(4)))
        if index + central >= ENTRY_LIMIT then
            S.Stop("more than " .. ENTRY_LIMIT .. " records; the rest is not listed")
        end
        if signature == LOCAL then
            LocalEntry(index, directory[GetFilePosition().Offset])
            index = index + 1
        elseif signature == CENTRAL then
            CentralEntry(central)
            central = central + 1
        elseif signature == END64 then
            End64Record()
        elseif signature == LOCATOR64 then
            Locator64()
        elseif signature == END then
            S.Need(22, "end of central directory record")
            EndRecord()
        else
            -- Something we do not know (prepended stub, gap): go on at the
            -- next known signature, or stop.
            local here = GetFilePosition().Offset
            local nextAt = FindMasked16(0x4B50)
            while nextAt do
                Seek(nextAt)
                local s = BytesTillEOF() >= 4 and S.Unsigned(ToUI32(PeekBytes(4)))
                if s == LOCAL or s == CENTRAL or s == END or s == END64 or s == LOCATOR64 then break end
                Seek(nextAt + 1)
                nextAt = FindMasked16(0x4B50)
            end
            Seek(here)
            local gap = (nextAt or size) - here
            S.Raw(gap, "BYTE", "Unknown[" .. gap .. "]", "no ZIP record here")
        end
    end
    local left = BytesTillEOF()
    if left > 0 then S.Raw(left, "BYTE", "Trailing[" .. left .. "]") end
end)
