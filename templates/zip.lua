-- ZIP archive: local headers with their data and data descriptors, the first bytes of deflated entries inflated, central directory, end records (with ZIP64), extra fields, DOS times, CRC of stored entries
-- magic: 0 "PK" 03 04
-- magic: 0 "PK" 05 06
-- magic: 0 "PK" 07 08 "PK" 03 04
-- extensions: zip jar war ear apk aar docx xlsx pptx odt ods odp odg epub xpi whl ipa zipx
-- param: limit the most local entries, and central directory entries, listed before the rest are summed up (default 1000; all: every one)
-- param: inflate the most bytes inflated from the start of a deflated entry (default 1048576; all: every one)
local S = require "layout"
local crc32 = require "crc32"
local I = require "inflated"
local R = require "rows"

local methods = {[0] = "stored", [1] = "shrunk", [6] = "imploded", [8] = "deflated", [9] = "deflate64",
    [12] = "bzip2", [14] = "LZMA", [93] = "Zstandard", [95] = "xz", [98] = "PPMd", [99] = "AES encrypted"}
local hosts = {[0] = "MS-DOS/FAT", [3] = "Unix", [7] = "Macintosh", [10] = "NTFS", [11] = "MVS",
    [14] = "VFAT", [19] = "OS X"}
local flagNames = {{0x0001, "encrypted"}, {0x0006, "compression option"}, {0x0008, "data descriptor"},
    {0x0020, "patched"}, {0x0040, "strong encryption"}, {0x0800, "UTF-8 names"}, {0x2000, "masked header"}}
local extraNames = {[0x0001] = "ZIP64 extended information", [0x0007] = "AV info", [0x000A] = "NTFS times",
    [0x000D] = "Unix", [0x0017] = "strong encryption", [0x5455] = "extended timestamp",
    [0x5855] = "Info-ZIP Unix (old)", [0x6375] = "Info-ZIP Unicode comment", [0x7075] = "Info-ZIP Unicode path",
    [0x7855] = "Info-ZIP Unix", [0x7875] = "Unix UID/GID", [0x9901] = "AES encryption",
    [0xCAFE] = "JAR marker", [0xD935] = "Android alignment"}

local LOCAL, CENTRAL, END, END64, LOCATOR64, DESCRIPTOR =
    0x04034B50, 0x02014B50, 0x06054B50, 0x06064B50, 0x07064B50, 0x08074B50
local MAX32 = 0xFFFFFFFF

-- Entries listed in a row of each kind; the rest is summed up.
local ENTRY_LIMIT = 1000
-- Bytes of a deflated entry shown inflated.
local HEAD = 64
-- Stored entries up to this size get their CRC checked (it takes a while in Lua).
local CRC_LIMIT = 1048576
-- Candidate data descriptor signatures tried for one entry of unknown size.
local DESCRIPTOR_TRIES = 64

local function U16(d, i) return S.LE(d, i, 2) end
local function U32(d, i) return S.LE(d, i, 4) end
local function U64(d, i) return S.LE(d, i, 8) end

local function DosTime(v)
    return string.format("%02d:%02d:%02d", math.floor(v / 2048), math.floor(v / 32) % 64, (v % 32) * 2)
end

local function DosDate(v)
    return string.format("%04d-%02d-%02d", 1980 + math.floor(v / 512), math.floor(v / 32) % 16, v % 32)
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

local function FileTime(v, item)
    if v == 0 then return "not set" end
    return S.DateText(DecodeFileTime(item, true), "UTC")
end

-- The ZIP64 extra field holds the 64-bit forms of the header fields that
-- are all ones, in a fixed order; a local header holds both sizes.
local function Zip64Extra(size, entry)
    local left = size
    local function Field(bytes, typ, name, key)
        if left < bytes then return end
        entry[key] = S.U(bytes, typ, name)
        left = left - bytes
    end
    if entry.isLocal or entry.size == MAX32 then Field(8, "QWORD", "UncompressedSize", "size") end
    if entry.isLocal or entry.packed == MAX32 then Field(8, "QWORD", "CompressedSize", "packed") end
    if not entry.isLocal and entry.offset == MAX32 then Field(8, "QWORD", "LocalHeaderOffset", "offset") end
    if not entry.isLocal and entry.disk == 0xFFFF then Field(4, "DWORD", "DiskNumberStart", "disk") end
    entry.zip64 = true
    return size - left
end

local function Timestamps(size, entry)
    local flags = S.U(1, "BYTE", "Flags", S.Flags({{1, "modified"}, {2, "accessed"}, {4, "created"}}), Hex)
    local used = 1
    for _, bit in ipairs({{1, "ModifyTime"}, {2, "AccessTime"}, {4, "CreateTime"}}) do
        if size - used < 4 then break end
        if TestBit(flags, bit[1]) then
            S.U(4, "time_t", bit[2], S.UnixTime)
            used = used + 4
        end
        -- The central directory copy holds the modification time only.
        if not entry.isLocal then break end
    end
    return used
end

local function UnixIds(size)
    S.U(1, "BYTE", "Version")
    local used = 1
    for _, name in ipairs({"Uid", "Gid"}) do
        if size - used < 1 then break end
        local width = S.U(1, "BYTE", name .. "Size")
        used = used + 1
        if width < 1 or width > 8 or size - used < width then break end
        S.U(width, width <= 4 and "DWORD" or "QWORD", name)
        used = used + width
    end
    return used
end

local function NtfsTimes(size)
    S.U(4, "DWORD", "Reserved")
    local used = 4
    while size - used >= 4 do
        local tag = S.U(2, "WORD", "Tag", S.Enum({[1] = "times"}, false))
        local length = S.U(2, "WORD", "Size")
        used = used + 4
        if length > size - used then break end
        if tag == 1 and length >= 24 then
            S.U(8, "FILETIME", "ModifyTime", FileTime)
            S.U(8, "FILETIME", "AccessTime", FileTime)
            S.U(8, "FILETIME", "CreateTime", FileTime)
            if length > 24 then S.Raw(length - 24, "BYTE", "Rest[" .. (length - 24) .. "]") end
        elseif length > 0 then
            S.Raw(length, "BYTE", "Data[" .. length .. "]")
        end
        used = used + length
    end
    return used
end

local function UnicodeText(size, name)
    S.U(1, "BYTE", "Version")
    S.U(4, "DWORD", "HeaderCrc32", nil, Hex)
    if size > 5 then S.Text(size - 5, "CHAR", name .. "[" .. (size - 5) .. "]", "UTF-8") end
    return size
end

-- Readers of extra fields, with the size they need at least.
local extraReaders = {
    [0x0001] = {0, Zip64Extra},
    [0x5455] = {1, Timestamps},
    [0x7875] = {1, UnixIds},
    [0x000A] = {4, NtfsTimes},
    [0x7075] = {5, function(size) return UnicodeText(size, "Name") end},
    [0x6375] = {5, function(size) return UnicodeText(size, "Comment") end},
    [0x7855] = {4, function(size)
        S.U(2, "WORD", "Uid")
        S.U(2, "WORD", "Gid")
        return 4
    end},
    [0x5855] = {8, function(size)
        S.U(4, "time_t", "AccessTime", S.UnixTime)
        S.U(4, "time_t", "ModifyTime", S.UnixTime)
        if size < 12 then return 8 end
        S.U(2, "WORD", "Uid")
        S.U(2, "WORD", "Gid")
        return 12
    end},
    [0x000D] = {12, function(size)
        S.U(4, "time_t", "AccessTime", S.UnixTime)
        S.U(4, "time_t", "ModifyTime", S.UnixTime)
        S.U(2, "WORD", "Uid")
        S.U(2, "WORD", "Gid")
        return 12
    end},
    [0x9901] = {7, function(size)
        S.U(2, "WORD", "VendorVersion", S.Enum({[1] = "AE-1", [2] = "AE-2"}))
        S.Text(2, "CHAR", "VendorId[2]")
        S.U(1, "BYTE", "Strength", S.Enum({[1] = "AES-128", [2] = "AES-192", [3] = "AES-256"}))
        S.U(2, "WORD", "Method", S.Enum(methods))
        return 7
    end},
    [0xD935] = {2, function(size)
        S.U(2, "WORD", "Alignment")
        return 2
    end},
}

local function ExtraFields(length, entry)
    local finish = S.Pos() + length
    local index = 0
    while S.Pos() + 4 <= finish do
        local id = S.Unsigned(ToUI16(PeekBytes(2)))
        S.Struct("struct", "ExtraField[" .. index .. "]", extraNames[id] or "unknown kind")
        S.U(2, "WORD", "HeaderId", S.Enum(extraNames, false), Hex)
        local size = S.U(2, "WORD", "DataSize")
        local room = finish - S.Pos()
        if size > room then
            S.Warn("runs past the extra field area")
            size = room
        end
        local reader = extraReaders[id]
        local used = 0
        if reader and size >= reader[1] then used = reader[2](size, entry) end
        if used < size then
            S.Raw(size - used, "BYTE", (used == 0 and "Data[" or "Rest[") .. (size - used) .. "]")
        end
        S.End()
        index = index + 1
    end
    local left = finish - S.Pos()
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
    S.U(2, "WORD", "LastModTime", DosTime, Hex)
    S.U(2, "WORD", "LastModDate", DosDate, Hex)
    entry.crc = S.U(4, "DWORD", "Crc32", nil, Hex)
    entry.packed = S.U(4, "DWORD", "CompressedSize", function(v) if v == MAX32 then return "in the ZIP64 extra field" end end)
    entry.size = S.U(4, "DWORD", "UncompressedSize", function(v) if v == MAX32 then return "in the ZIP64 extra field" end end)
    entry.nameLength = S.U(2, "WORD", "FileNameLength")
    entry.extraLength = S.U(2, "WORD", "ExtraFieldLength")
end

-- The size of streamed data, whose sizes follow it: the first descriptor
-- whose compressed size is its own distance from the data.
local function FindDescriptor(dataStart, zip64)
    S.Seek(dataStart)
    for _ = 1, DESCRIPTOR_TRIES do
        local at = S.FindMasked32(DESCRIPTOR)
        if not at then break end
        S.Seek(at)
        local need = zip64 and 24 or 16
        if S.BytesTillEOF() >= need then
            local d = PeekBytes(need).Data
            local packed = zip64 and U64(d, 9) or U32(d, 9)
            if packed == at - dataStart then
                S.Seek(dataStart)
                return packed
            end
        end
        S.Seek(at + 1)
    end
    S.Seek(dataStart)
end

local function CrcComment(entry, data)
    if entry.method ~= 0 or TestBit(entry.flags, 1) then return methods[entry.method] or "" end
    if not data then return "stored; CRC not checked (large entry)" end
    local computed = crc32.Update(0, data)
    if computed == entry.crc then return "stored; CRC-32 OK" end
    return "stored; CRC-32 mismatch: computed " .. S.Hex(computed, 8) .. ", header says " .. S.Hex(entry.crc, 8), true
end

-- The first bytes that deflated data at `at` inflates to.
local function Head(at, packed)
    local resume = S.Pos()
    local result = I.Inflate(at, packed, HEAD, false, false)
    if #result.data > 0 then
        I.Text(I.Offset(result, 1), "BYTE", "Head[" .. #result.data .. "]", result.data,
            result.cut and "the first bytes, inflated from FileData" or "inflated from FileData")
    end
    I.Note(result)
    I.Check(result, "the deflated data")
    S.At(resume)
end

local function Descriptor(entry, known)
    local zip64 = entry.zip64 or (known and known.zip64)
    local width = zip64 and 8 or 4
    local signed = S.BytesTillEOF() >= 4 and S.Unsigned(ToUI32(PeekBytes(4))) == DESCRIPTOR
    S.Need((signed and 4 or 0) + 4 + 2 * width, "data descriptor")
    S.Struct("struct", "DataDescriptor", zip64 and "ZIP64 sizes" or nil)
    if signed then Signature("data descriptor") end
    local crc = S.U(4, "DWORD", "Crc32", nil, Hex)
    local typ = zip64 and "QWORD" or "DWORD"
    local packed = S.U(width, typ, "CompressedSize", function(v)
        if known and known.packed ~= v then return "central directory says " .. string.format("%.0f", known.packed), true end
    end)
    S.U(width, typ, "UncompressedSize")
    S.End()
    return crc, packed
end

-- A local header, its data and a data descriptor when it has one. `known`
-- is the central directory's entry for this offset, whose sizes stand in
-- for those that a streamed entry leaves zero.
local function LocalEntry(index, known)
    S.Need(30, "local file header")
    local nameLength = U16(PeekBytes(30).Data, 27)
    local title = ""
    if S.BytesTillEOF() >= 30 + nameLength and nameLength > 0 then
        title = string.sub(PeekBytes(30 + nameLength).Data, 31)
    end
    S.Struct("struct", "LocalFileHeader[" .. index .. "]", S.Printable(title))
    Signature("local file header")
    S.U(2, "WORD", "VersionNeeded", Version)
    local entry = {isLocal = true}
    CommonFields(entry)
    FileName(entry.nameLength, "FileName")
    if entry.extraLength > 0 then ExtraFields(entry.extraLength, entry) end
    local streamed = TestBit(entry.flags, 8)
    local packed = entry.packed
    if known and (streamed or packed == MAX32) then
        packed = known.packed
    elseif streamed and packed == 0 then
        packed = FindDescriptor(S.Pos(), entry.zip64)
        if not packed then S.Stop("streamed data of unknown size: no data descriptor found after it") end
    end
    if not known and packed == MAX32 and not entry.zip64 then
        S.Stop("compressed size in a ZIP64 field that the local header lacks")
    end
    S.Need(packed, "file data")
    if streamed and known then entry.crc = known.crc end
    local data = (packed <= CRC_LIMIT and entry.method == 0 and packed > 0) and PeekBytes(packed).Data or nil
    local check = entry
    if streamed and not known then
        -- The CRC is in the descriptor: check once it is read.
        check = {method = -1, flags = entry.flags}
    end
    if packed > 0 then
        local dataStart = S.Pos()
        S.Raw(packed, "BYTE", "FileData[" .. string.format("%.0f", packed) .. "]",
            function() return CrcComment(check, data) end)
        if entry.method == 8 and not TestBit(entry.flags, 1) then Head(dataStart, packed) end
    end
    if streamed then
        local crc = Descriptor(entry, known)
        if not known and entry.method == 0 and not TestBit(entry.flags, 1) then
            entry.crc = crc
            local text, warn = CrcComment(entry, data)
            if warn then S.Warn(text) else S.Note(text) end
        end
    end
    S.End()
end

local function CentralEntry(index)
    S.Need(46, "central directory header")
    local entry = {}
    local head = PeekBytes(46).Data
    entry.nameLength = U16(head, 29)
    local title = ""
    if S.BytesTillEOF() >= 46 + entry.nameLength then title = string.sub(PeekBytes(46 + entry.nameLength).Data, 47) end
    S.Struct("struct", "CentralDirectory[" .. index .. "]", S.Printable(title))
    Signature("central directory header")
    S.U(2, "WORD", "VersionMadeBy", Version)
    S.U(2, "WORD", "VersionNeeded", Version)
    CommonFields(entry)
    local commentLength = S.U(2, "WORD", "FileCommentLength")
    entry.disk = S.U(2, "WORD", "DiskNumberStart")
    S.U(2, "WORD", "InternalAttributes", S.Flags({{1, "text"}}), Hex)
    S.U(4, "DWORD", "ExternalAttributes", function(v)
        local text = {}
        if v % 32 >= 16 then text[#text + 1] = "directory" end
        local unix = math.floor(v / 65536)
        if unix ~= 0 then text[#text + 1] = string.format("Unix mode %o", unix) end
        return table.concat(text, ", ")
    end, Hex)
    entry.offset = S.U(4, "DWORD", "LocalHeaderOffset", function(v) if v == MAX32 then return "in the ZIP64 extra field" end end, Hex)
    FileName(entry.nameLength, "FileName")
    if entry.extraLength > 0 then ExtraFields(entry.extraLength, entry) end
    if commentLength > 0 then S.Text(commentLength, "CHAR", "FileComment[" .. commentLength .. "]") end
    S.End()
end

local function EndRecord()
    S.Need(22, "end of central directory record")
    S.Struct("struct", "EndOfCentralDirectory")
    Signature("end of central directory")
    S.U(2, "WORD", "DiskNumber")
    S.U(2, "WORD", "DirectoryDisk")
    S.U(2, "WORD", "EntriesOnDisk")
    S.U(2, "WORD", "TotalEntries")
    S.U(4, "DWORD", "DirectorySize")
    S.U(4, "DWORD", "DirectoryOffset", nil, Hex)
    local length = S.U(2, "WORD", "CommentLength")
    local left = S.BytesTillEOF()
    if length > 0 then S.Text(math.min(length, left), "CHAR", "Comment[" .. length .. "]") end
    if length > left then S.Warn("the comment runs past the end of the file") end
    S.End()
end

local function End64Record()
    S.Need(56, "ZIP64 end of central directory record")
    S.Struct("struct", "Zip64EndOfCentralDirectory")
    Signature("ZIP64 end of central directory")
    local size = S.U(8, "QWORD", "RecordSize", "bytes after this field")
    S.U(2, "WORD", "VersionMadeBy", Version)
    S.U(2, "WORD", "VersionNeeded", Version)
    S.U(4, "DWORD", "DiskNumber")
    S.U(4, "DWORD", "DirectoryDisk")
    S.U(8, "QWORD", "EntriesOnDisk")
    S.U(8, "QWORD", "TotalEntries")
    S.U(8, "QWORD", "DirectorySize")
    S.U(8, "QWORD", "DirectoryOffset", nil, Hex)
    if size > 44 then
        local extra = math.min(size - 44, S.BytesTillEOF())
        S.Raw(extra, "BYTE", "ExtensibleData[" .. string.format("%.0f", size - 44) .. "]")
    end
    S.End()
end

local function Locator64()
    S.Need(20, "ZIP64 locator")
    S.Struct("struct", "Zip64EndOfCentralDirectoryLocator")
    Signature("ZIP64 locator")
    S.U(4, "DWORD", "DiskWithEndRecord")
    S.U(8, "QWORD", "EndRecordOffset", nil, Hex)
    S.U(4, "DWORD", "TotalDisks")
    S.End()
end

-- The end record is searched through the last 64 KiB: the last signature
-- whose comment ends exactly at the end of the file, else the last whose
-- comment fits.
local function FindEndRecord(size)
    if size < 22 then return nil end
    S.Seek(math.max(0, size - 22 - 65535))
    local exact, fits
    while true do
        local at = S.FindMasked32(END)
        if not at or at > size - 22 then break end
        S.Seek(at + 20)
        local comment = S.Unsigned(ToUI16(ReadBytes(2)))
        if at + 22 + comment == size then exact = at end
        if at + 22 + comment <= size then fits = at end
        S.Seek(at + 1)
    end
    return exact or fits
end

-- Where the central directory is and how many entries it has: from the
-- end record, or from the ZIP64 end record that a locator right before it
-- points to.
local function DirectoryPlace(endAt)
    S.Seek(endAt)
    local e = ReadBytes(22).Data
    local place = {count = U16(e, 11), offset = U32(e, 17), size = U32(e, 13), finish = endAt, endAt = endAt}
    if endAt >= 20 then
        S.Seek(endAt - 20)
        local l = ReadBytes(20).Data
        if U32(l, 1) == LOCATOR64 then
            local at = U64(l, 9)
            if at + 56 <= endAt then
                S.Seek(at)
                local r = ReadBytes(56).Data
                if U32(r, 1) == END64 then
                    place.count = U64(r, 33)
                    place.size = U64(r, 41)
                    place.offset = U64(r, 49)
                    place.finish = at
                    place.zip64 = true
                end
            end
        end
    end
    -- Data before the first entry (a self-extractor's stub) moves it all.
    place.shift = math.max(0, place.finish - place.size - place.offset)
    place.start = place.offset + place.shift
    local function IsCentral(at)
        if at < 0 or at + 4 > place.finish then return false end
        S.Seek(at)
        return S.Unsigned(ToUI32(PeekBytes(4))) == CENTRAL
    end
    if place.count > 0 and not IsCentral(place.start) and IsCentral(place.finish - place.size) then
        -- The recorded offset is wrong (zip writes all ones when it
        -- streams ZIP64 without a ZIP64 end record): the directory ends
        -- where the end record starts.
        place.start = place.finish - place.size
        place.shift = 0
        place.misplaced = true
    end
    return place
end

-- Reads the central directory quietly: local entries take their sizes
-- from it. Keyed by the local header offsets.
local function ReadDirectory(place)
    local entries = {}
    S.Seek(place.start)
    for _ = 1, place.count do
        if S.BytesTillEOF() < 46 or S.Unsigned(ToUI32(PeekBytes(4))) ~= CENTRAL then break end
        local d = ReadBytes(46).Data
        local entry = {crc = U32(d, 17), packed = U32(d, 21), size = U32(d, 25), offset = U32(d, 43),
            disk = U16(d, 35)}
        local nameLength, extraLength, commentLength = U16(d, 29), U16(d, 31), U16(d, 33)
        if S.BytesTillEOF() < nameLength + extraLength + commentLength then break end
        S.SkipBytes(nameLength)
        local extra = extraLength > 0 and ReadBytes(extraLength).Data or ""
        S.SkipBytes(commentLength)
        local i = 1
        while i + 3 <= #extra do
            local id, size = U16(extra, i), U16(extra, i + 2)
            if id == 0x0001 then
                entry.zip64 = true
                local j = i + 4
                for _, key in ipairs({"size", "packed", "offset"}) do
                    if entry[key] == MAX32 and j + 7 <= math.min(#extra, i + 3 + size) then
                        entry[key] = U64(extra, j)
                        j = j + 8
                    end
                end
            end
            i = i + 4 + size
        end
        entries[entry.offset + (place.misplaced and 0 or place.shift)] = entry
    end
    return entries
end

-- Scanning for a record signature stops this far on: beyond it the rest
-- is not worth reading byte by byte.
local SCAN_LIMIT = 64 * 1048576

-- The next offset from here that holds a record we know, or nil: where the
-- central directory says the next entry or record is, else the next
-- signature within reach.
local function NextRecord(directory, place)
    local here = S.Pos()
    local known
    for offset in pairs(directory) do
        if offset > here and (not known or offset < known) then known = offset end
    end
    if place then
        for _, offset in ipairs({place.start, place.finish, place.endAt}) do
            if offset > here and (not known or offset < known) then known = offset end
        end
    end
    if known then return known end
    -- Read in blocks (the library's search would read on to the end of the
    -- file); signatures across a block's end are found in the next block.
    local at = here
    while at - here < SCAN_LIMIT do
        S.Seek(at)
        local left = S.BytesTillEOF()
        if left < 4 then break end
        local block = PeekBytes(math.min(left, 262144)).Data
        local i = 1
        while true do
            i = string.find(block, "PK", i, true)
            if not i or i + 3 > #block then break end
            local s = U32(block, i)
            if s == LOCAL or s == CENTRAL or s == END or s == END64 or s == LOCATOR64 then
                S.Seek(here)
                return at + i - 1
            end
            i = i + 1
        end
        if #block == left then break end
        at = at + #block - 3
    end
    S.Seek(here)
    return nil
end

-- Passes over a local entry without listing it, for a long run of them:
-- false where the next one is not a local header whose size is known.
local function PassLocal(directory)
    if S.BytesTillEOF() < 30 then return false end
    local h = PeekBytes(30).Data
    if U32(h, 1) ~= LOCAL then return false end
    local known = directory[S.Pos()]
    local streamed = TestBit(U16(h, 7), 8)
    local packed = U32(h, 19)
    if known then
        packed = known.packed
    elseif streamed or packed == MAX32 then
        return false
    end
    local size = 30 + U16(h, 27) + U16(h, 29) + packed
    if S.BytesTillEOF() < size then return false end
    S.Seek(size, true)
    if streamed then
        local signed = S.BytesTillEOF() >= 4 and S.Unsigned(ToUI32(PeekBytes(4))) == DESCRIPTOR
        local length = (signed and 4 or 0) + (known.zip64 and 20 or 12)
        if S.BytesTillEOF() < length then return false end
        S.Seek(length, true)
    end
    return true
end

local function PassCentral()
    if S.BytesTillEOF() < 46 then return false end
    local h = PeekBytes(46).Data
    if U32(h, 1) ~= CENTRAL then return false end
    local size = 46 + U16(h, 29) + U16(h, 31) + U16(h, 33)
    if S.BytesTillEOF() < size then return false end
    S.Seek(size, true)
    return true
end

S.Run(function()
    S.Begin(14, 24, 64)
    local limit = S.Limit(ENTRY_LIMIT)
    local size = S.BytesTillEOF()
    local endAt = FindEndRecord(size)
    local directory, place = {}, nil
    if endAt then
        place = DirectoryPlace(endAt)
        directory = ReadDirectory(place)
    end
    S.At(0)
    if not endAt then S.Warn("no end of central directory record: the archive is cut short or not a ZIP") end
    if place and place.misplaced then
        S.Warn("the end record's directory offset " .. S.Hex(place.offset, 8) .. " is wrong: the central directory is at "
            .. S.Hex(place.start, 8))
    end

    local locals, centrals = 0, 0
    -- Past the first entries of each kind the middle is passed over once.
    local head, localsSkipped, centralsSkipped = R.Head(limit), false, false
    while S.BytesTillEOF() >= 4 do
        local signature = S.Unsigned(ToUI32(PeekBytes(4)))
        if signature == LOCAL and locals == head and not localsSkipped then
            localsSkipped = true
            local listed, passed = R.Skip(limit, function() return PassLocal(directory) end, "local entries")
            locals = locals + passed - listed
        elseif signature == LOCAL then
            LocalEntry(locals, directory[S.Pos()])
            locals = locals + 1
        elseif signature == CENTRAL and centrals == head and not centralsSkipped then
            centralsSkipped = true
            local listed, passed = R.Skip(limit, PassCentral, "central directory entries")
            centrals = centrals + passed - listed
        elseif signature == CENTRAL then
            CentralEntry(centrals)
            centrals = centrals + 1
        elseif signature == END64 then
            End64Record()
        elseif signature == LOCATOR64 then
            Locator64()
        elseif signature == END then
            EndRecord()
        else
            -- Something we do not know (a prepended stub, a gap): go on at
            -- the next known record, or list the rest as it is.
            local here = S.Pos()
            local gap = (NextRecord(directory, place) or size) - here
            S.Raw(gap, "BYTE", "Unknown[" .. string.format("%.0f", gap) .. "]", "no ZIP record here")
        end
    end
    local left = S.BytesTillEOF()
    if left > 0 then S.Raw(left, "BYTE", "Trailing[" .. left .. "]") end
    if endAt and locals ~= place.count then
        S.Warn(string.format("%d local entries, but the end record counts %.0f", locals, place.count))
    end
end)
