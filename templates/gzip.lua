-- gzip stream: members with their flags, time, extra fields, names and header CRC, deflate data as a block, CRC32 and size trailers
-- magic: 0 1F 8B 08
-- extensions: gz tgz gzip svgz
local S = require "layout"
local A = require "archive"
local crc32 = require "crc32"

local systems = {[0] = "FAT filesystem (MS-DOS, OS/2, NT/Win32)", "Amiga", "VMS (or OpenVMS)", "Unix",
    "VM/CMS", "Atari TOS", "HPFS filesystem (OS/2, NT)", "Macintosh", "Z-System", "CP/M", "TOPS-20",
    "NTFS filesystem (NT)", "QDOS", "Acorn RISCOS", [255] = "unknown"}
local flagNames = {{1, "FTEXT"}, {2, "FHCRC"}, {4, "FEXTRA"}, {8, "FNAME"}, {16, "FCOMMENT"}}
local subfields = {AP = "Apollo file type", BC = "BGZF block size", RA = "random access (dictzip)"}
local blockTypes = {[0] = "stored", "fixed Huffman", "dynamic Huffman", "reserved (invalid)"}

-- Members listed at most; extra subfields listed at most per member.
local MEMBER_LIMIT = 1000
local SUBFIELD_LIMIT = 100

-- Lists the extra subfields; returns a BGZF member's size when it has one.
local function ExtraField(length)
    local finish = S.Pos() + length
    local index = 0
    local memberSize
    while S.Pos() + 4 <= finish and index < SUBFIELD_LIMIT do
        local head = PeekBytes(4).Data
        local id = string.sub(head, 1, 2)
        S.Struct("subfield", "Subfield[" .. index .. "]", subfields[id] or S.Printable(id))
        S.Text(2, "CHAR", "Id[2]")
        local size = S.U(2, "WORD", "Length")
        local room = finish - S.Pos()
        if size > room then
            S.Warn("subfield runs past the extra field")
            size = room
        end
        if id == "BC" and size == 2 then
            memberSize = S.U(2, "WORD", "BlockSize", function(v) return "this member is " .. (v + 1) .. " bytes" end) + 1
        elseif size > 0 then
            S.Raw(size, "BYTE", "Data[" .. size .. "]")
        end
        S.End()
        index = index + 1
    end
    local left = finish - S.Pos()
    if left > 0 then S.Raw(left, "BYTE", "Rest[" .. left .. "]", index >= SUBFIELD_LIMIT and "not listed" or nil) end
    return memberSize
end

-- How far past a member's start the next member's header is searched.
local SEARCH_LIMIT = 67108864

-- A plausible member header at `at`: signature, deflate, no reserved
-- flag bits.
local function IsHeader(at, size)
    if at + 10 > size then return false end
    local save = S.GetFilePosition()
    S.Seek(at)
    local head = PeekBytes(10).Data
    S.SetFilePosition(save)
    return string.byte(head, 4) < 32
end

-- Where the member that starts its deflate data at `from` ends: the next
-- plausible member header after a trailer, or the end of the file. Without
-- inflating there is no other way to find it; a header's bytes inside
-- compressed data would be taken for a member too. Returns the offset and
-- whether the search stopped short of the end of the file.
local function NextMember(from, size)
    local limit = math.min(size, from + SEARCH_LIMIT)
    local at = from + 8
    while true do
        local found = A.Find("\31\139\8", at, limit)
        if not found then return nil, limit < size end
        if IsHeader(found, size) then return found end
        at = found + 1
    end
end

local function Member(index, size)
    local start = S.Pos()
    S.Need(10, "member header")
    local head = PeekBytes(10).Data
    if string.sub(head, 1, 2) ~= "\31\139" then
        S.Stop("no gzip member header here (1F 8B expected)")
    end
    S.Struct("member", "Member[" .. index .. "]")
    S.U(1, "BYTE", "Id1", nil, Hex)
    S.U(1, "BYTE", "Id2", nil, Hex)
    local method = S.U(1, "BYTE", "Method", S.Enum({[8] = "deflate"}))
    local flags = S.U(1, "BYTE", "Flags", function(v)
        local text = S.Flags(flagNames)(v)
        if v >= 32 then return text .. " (reserved bits set)", true end
        return text
    end, Hex)
    S.U(4, "DWORD", "MTime", function(v)
        if v == 0 then return "no time stamp" end
        return A.UnixTime(v)
    end)
    S.U(1, "BYTE", "ExtraFlags", S.Enum({[0] = "", [2] = "maximum compression", [4] = "fastest compression"}, false), Hex)
    S.U(1, "BYTE", "OS", S.Enum(systems))
    local memberSize
    if TestBit(flags, 4) then
        local length = S.U(2, "WORD", "ExtraLength")
        S.Need(length, "extra field")
        S.Struct("extra", "Extra", length .. " bytes")
        memberSize = ExtraField(length)
        S.End()
    end
    if TestBit(flags, 8) then S.Asciiz("CHAR", "FileName[]", nil, 65536) end
    if TestBit(flags, 16) then S.Asciiz("CHAR", "Comment[]", nil, 65536) end
    if TestBit(flags, 2) then
        local length = S.Pos() - start
        local save = S.GetFilePosition()
        S.Seek(start)
        local computed = crc32.Update(0, ReadBytes(length).Data) % 65536
        S.SetFilePosition(save)
        S.U(2, "WORD", "HeaderCrc16", function(v)
            if v == computed then return "OK" end
            return "mismatch: computed " .. S.Hex(computed, 4), true
        end, Hex)
    end
    if method ~= 8 then
        S.Stop("compression method " .. method .. " is not deflate: the rest is not listed")
    end

    local dataStart = S.Pos()
    -- A BGZF member says how long it is; others are searched for.
    local nextAt, stopped
    local bgzf = memberSize and start + memberSize <= size and start + memberSize >= dataStart + 8
    if bgzf then
        nextAt = start + memberSize
        if nextAt == size then nextAt = nil end
    else
        nextAt, stopped = NextMember(dataStart, size)
    end
    S.Seek(dataStart)
    local finish = nextAt or size
    local packed = finish - dataStart - 8
    if bgzf then packed = start + memberSize - dataStart - 8 end
    if packed < 0 then
        A.Blob(finish - dataStart, "BYTE", "Data", "cut short: no room for the trailer")
        S.Stop("member cut short: the 8-byte trailer (CRC32, ISIZE) is missing")
    end
    local head = PeekBytes(math.min(packed, 5)).Data
    local first = string.byte(head) or 0
    local stored = math.floor(first / 2) % 4 == 0
    A.Blob(packed, "BYTE", "DeflateData[" .. S.Dec(packed) .. "]", function()
        local text = string.format("first block: %s%s", blockTypes[math.floor(first / 2) % 4],
            first % 2 == 1 and ", final" or "")
        -- A stored block's length is followed by its complement.
        if stored and #head == 5 and S.LE(head, 2, 2) + S.LE(head, 4, 2) ~= 65535 then
            return text .. ": its length and its complement do not match", true
        end
        return text
    end)
    S.Struct("trailer", "Trailer", bgzf and "where the BGZF block size puts it"
        or nextAt and "found before the next member header"
        or stopped and "the last 8 bytes of the file (no member header within 64 MiB of this one's start)"
        or "the last 8 bytes of the file (the end of the deflate data is not searched)")
    S.U(4, "DWORD", "Crc32", "of the uncompressed data", Hex)
    S.U(4, "DWORD", "ISize", "uncompressed size modulo 2^32")
    S.End()
    S.End()
    return nextAt
end

S.Run(function()
    S.Begin(10, 20, 60)
    local size = S.Left()
    local index = 0
    while S.Left() > 0 do
        if index >= MEMBER_LIMIT then
            S.Stop("more than " .. MEMBER_LIMIT .. " members; the rest is not listed")
        end
        local nextAt = Member(index, size)
        index = index + 1
        if not nextAt then break end
        S.At(nextAt)
    end
    if index > 1 then
        S.Note(index .. " members, found by their header bytes; a member's end is not checked by inflating")
    end
end)
