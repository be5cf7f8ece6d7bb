-- gzip stream: members with their flags, time, extra fields, names and header CRC, deflate data walked to its end, the payload's head (the tar headers of a .tar.gz), CRC32 and size trailers checked
-- magic: 0 1F 8B 08
-- extensions: gz tgz gzip svgz
-- param: limit the most members, tar headers in a payload and extra subfields listed before the rest are summed up (default 2000; all: every one)
-- param: inflate the most bytes of a member's payload inflated and opened (default 1048576; all: every one)
-- param: walk the most bytes of deflate data inflated to find where members end (default 16777216; all: every one)
local S = require "layout"
local A = require "archive"
local crc32 = require "crc32"
local I = require "inflated"
local R = require "rows"

local systems = {[0] = "FAT filesystem (MS-DOS, OS/2, NT/Win32)", "Amiga", "VMS (or OpenVMS)", "Unix",
    "VM/CMS", "Atari TOS", "HPFS filesystem (OS/2, NT)", "Macintosh", "Z-System", "CP/M", "TOPS-20",
    "NTFS filesystem (NT)", "QDOS", "Acorn RISCOS", [255] = "unknown"}
local flagNames = {{1, "FTEXT"}, {2, "FHCRC"}, {4, "FEXTRA"}, {8, "FNAME"}, {16, "FCOMMENT"}}
local subfields = {AP = "Apollo file type", BC = "BGZF block size", RA = "random access (dictzip)"}
local blockTypes = {[0] = "stored", "fixed Huffman", "dynamic Huffman", "reserved (invalid)"}
local tarTypes = {["0"] = "regular file", ["\0"] = "regular file", ["1"] = "hard link", ["2"] = "symbolic link",
    ["3"] = "character device", ["4"] = "block device", ["5"] = "directory", ["6"] = "FIFO", ["7"] = "contiguous file",
    x = "pax extended header", g = "pax global header", L = "GNU long name", K = "GNU long link name",
    S = "GNU sparse file", D = "GNU directory dump", V = "GNU volume label"}

-- Members, tar headers and a member's extra subfields listed in a row.
local MEMBER_LIMIT = 2000
-- Deflate data inflated in all to find where members end: in Lua that
-- takes about a second for every few MiB.
local WALK_LIMIT = 16777216
-- How far past a member's start the next member's header is searched
-- once the walk is over.
local SEARCH_LIMIT = 67108864

local size            -- of the file, from where the template started
local walkLeft        -- what is left of the walk
local limit           -- members, tar headers and subfields listed in a row

-- Lists the extra subfields; returns a BGZF member's size when it has one.
local function ExtraField(length)
    local finish = S.Pos() + length
    local index = 0
    local memberSize
    while S.Pos() + 4 <= finish and index < limit do
        local head = PeekBytes(4).Data
        local id = string.sub(head, 1, 2)
        S.Struct("subfield", "Subfield[" .. index .. "]", subfields[id] or S.Printable(id))
        S.Text(2, "CHAR", "Id[2]")
        local length = S.U(2, "WORD", "Length")
        local room = finish - S.Pos()
        if length > room then
            S.Warn("subfield runs past the extra field")
            length = room
        end
        if id == "BC" and length == 2 then
            memberSize = S.U(2, "WORD", "BlockSize", function(v) return "this member is " .. (v + 1) .. " bytes" end) + 1
        elseif length > 0 then
            S.Raw(length, "BYTE", "Data[" .. length .. "]")
        end
        S.End()
        index = index + 1
    end
    local left = finish - S.Pos()
    if left > 0 then
        S.Raw(left, "BYTE", "Rest[" .. left .. "]", index >= limit and "more subfields, not listed" .. S.Hint() or nil)
    end
    return memberSize
end

-- The header of the member at `start`, read without listing it: where its
-- deflate data starts, its compression method and its BGZF size, or nil
-- when no complete header is there.
local function Header(start)
    if start + 10 > size then return nil end
    S.Seek(start)
    local head = PeekBytes(math.min(size - start, 65536 + 12)).Data
    if string.sub(head, 1, 2) ~= "\31\139" then return nil end
    local flags = string.byte(head, 4)
    local at, bgzf = 11, nil
    if TestBit(flags, 4) then
        if at + 1 > #head then return nil end
        local length = S.LE(head, at, 2)
        local i = at + 2
        while i + 3 < at + 2 + length do
            if string.sub(head, i, i + 1) == "BC" and S.LE(head, i + 2, 2) == 2 then bgzf = S.LE(head, i + 4, 2) + 1 end
            i = i + 4 + S.LE(head, i + 2, 2)
        end
        at = at + 2 + length
    end
    for _, flag in ipairs({8, 16}) do
        if TestBit(flags, flag) then
            local zero = string.find(head, "\0", at, true)
            if not zero then return nil end
            at = zero + 1
        end
    end
    if TestBit(flags, 2) then at = at + 2 end
    if start + at - 1 > size then return nil end
    return start + at - 1, string.byte(head, 3), bgzf
end

-- A plausible member header at `at`: signature, deflate, no reserved
-- flag bits.
local function IsHeader(at)
    if at + 10 > size then return false end
    local save = S.GetFilePosition()
    S.Seek(at)
    local head = PeekBytes(10).Data
    S.SetFilePosition(save)
    return string.sub(head, 1, 3) == "\31\139\8" and string.byte(head, 4) < 32
end

-- The next plausible member header after the deflate data that starts at
-- `from`, or nil and whether the search stopped short of the end of the
-- file. A header's bytes inside compressed data would be taken for a
-- member too: this is for when the data cannot be walked.
local function NextHeader(from)
    local limit = math.min(size, from + SEARCH_LIMIT)
    local at = from + 8
    while true do
        local found = A.Find("\31\139\8", at, limit)
        if not found then return nil, limit < size end
        if IsHeader(found) then return found end
        at = found + 1
    end
end

-- Where the member whose deflate data starts at `dataStart` ends, keeping
-- `keep` bytes of its payload. Returns a table:
--   result    the inflate result (nil when the walk was over before)
--   deflateEnd  where the deflate data ends, when the walk found it
--   trailer   where the trailer is taken to be (nil when it is missing)
--   how       how the trailer was found: "walked", "bgzf", "next", "last", "cut"
local function Span(start, dataStart, bgzf, keep)
    local span = {}
    local avail = size - dataStart
    local window = math.min(avail, walkLeft)
    if window > 0 or avail == 0 then
        local result = I.Inflate(dataStart, window, keep, false, true)
        span.result = result
        if result.finish then
            walkLeft = walkLeft - (result.finish - 1)
            span.deflateEnd = dataStart + result.finish - 1
            span.how = "walked"
            if span.deflateEnd + 8 <= size then span.trailer = span.deflateEnd end
            return span
        end
        walkLeft = walkLeft - window
        if result.problem == "short" and window == avail then
            span.how = "cut"
            return span
        end
        if result.problem ~= "short" then span.damaged = result end
    end
    -- Not walked to its end: a BGZF size, the next header or the end of
    -- the file tells where the trailer is.
    if bgzf and start + bgzf <= size and start + bgzf >= dataStart + 8 then
        span.trailer, span.how = start + bgzf - 8, "bgzf"
        return span
    end
    local nextAt, stopped = NextHeader(dataStart)
    span.trailer = (nextAt or size) - 8
    span.how = nextAt and "next" or stopped and "stopped" or "last"
    if span.trailer < dataStart then span.trailer, span.how = nil, "cut" end
    return span
end

local function Octal(s)
    s = string.match(s, "^[ %z]*([0-7]*)")
    if s == "" then return nil end
    return tonumber(s, 8)
end

-- The tar headers in the first bytes of a payload: offsets (from 1) of the
-- 512-byte headers, in order, and whether the archive's end was seen.
local function TarHeaders(p)
    local found = {}
    local at = 1
    while at + 511 <= #p do
        local block = string.sub(p, at, at + 511)
        if not string.find(block, "[^%z]") then return found, true end
        local length = Octal(string.sub(block, 125, 136))
        if not length or string.sub(block, 258, 262) ~= "ustar" then break end
        found[#found + 1] = at
        -- GNU base-256 sizes (top bit set) are not read: the walk stops there.
        at = at + 512 + math.ceil(length / 512) * 512
    end
    return found, false
end

local function TarHeader(result, k, index)
    local p = result.data
    local function Field(from, length) return string.sub(p, k + from, k + from + length - 1) end
    local function Text(from, length)
        local s = Field(from, length)
        return (string.gsub(s, "%z.*$", ""))
    end
    local at = I.Offset(result, k)
    local name = Text(0, 100)
    local prefix = Text(345, 155)
    if Field(257, 6) == "ustar\0" and prefix ~= "" then name = prefix .. "/" .. name end
    local kind = Field(156, 1)
    S.At(at)
    S.Struct("header", "TarHeader[" .. index .. "]", S.Printable(name))
    I.Text(at, "CHAR", "Name[100]", Text(0, 100))
    local function Number(from, length) return S.Printable(Text(from, length)) end
    I.Value(at, "OCTAL", "Mode", Number(100, 8))
    I.Value(at, "OCTAL", "Uid", Number(108, 8))
    I.Value(at, "OCTAL", "Gid", Number(116, 8))
    local length = Octal(Field(124, 12))
    I.Value(at, "OCTAL", "Size", Number(124, 12), length and S.Dec(length) .. " bytes" or "not an octal number",
        not length)
    local mtime = Octal(Field(136, 12))
    I.Value(at, "OCTAL", "MTime", Number(136, 12), mtime and A.UnixTime(mtime))
    local sum = 256   -- the checksum field counts as eight spaces
    local block = string.sub(p, k, k + 511)
    for i = 1, 512 do
        if i <= 148 or i > 156 then sum = sum + string.byte(block, i) end
    end
    local stored = Octal(Field(148, 8))
    I.Value(at, "OCTAL", "Checksum", Number(148, 8), stored == sum and "OK" or "mismatch: computed " .. string.format("%o", sum),
        stored ~= sum)
    I.Text(at, "CHAR", "TypeFlag", kind, tarTypes[kind] or "unknown", not tarTypes[kind])
    if kind == "1" or kind == "2" then I.Text(at, "CHAR", "LinkName[100]", Text(157, 100)) end
    I.Text(at, "CHAR", "Magic[6]", Field(257, 6), Field(257, 6) == "ustar\0" and "POSIX ustar"
        or Field(257, 6) == "ustar " and "GNU" or "pre-POSIX")
    if Field(257, 5) == "ustar" then
        I.Text(at, "CHAR", "UName[32]", Text(265, 32))
        I.Text(at, "CHAR", "GName[32]", Text(297, 32))
        if prefix ~= "" then I.Text(at, "CHAR", "Prefix[155]", prefix) end
    end
    S.End()
end

-- The first structure inside a member's payload: the headers of a tar
-- archive, else its first bytes.
local function Payload(result)
    local p = result.data
    local whole = result.size and result.size == #p
    local resume = I.Open(result, "payload", "Payload", whole and #p .. " bytes"
        or string.format("the first %.0f bytes", #p))
    local headers, ended = TarHeaders(p)
    if #headers > 0 and string.sub(p, 258, 262) == "ustar" then
        local first, tail = R.Ends(#headers, limit)
        for i = 1, #headers do
            if i <= first or i > tail then
                TarHeader(result, headers[i], i - 1)
            elseif i == first + 1 then
                S.At(I.Offset(result, headers[i]))
                S.Unlisted(first, tail, first, "tar headers")
            end
        end
        local last = headers[#headers]
        if ended then
            S.At(I.Offset(result, #p))
            S.Note("the tar archive's end: blocks of zeros")
        elseif not whole then
            S.At(I.Offset(result, last))
            S.Note("the tar archive goes on past the bytes inflated")
        end
    else
        local head = string.sub(p, 1, 64)
        I.Text(I.Offset(result, 1), "BYTE", "Head[" .. #head .. "]", head, #p > #head and "the payload's first bytes" or nil)
    end
    I.Close(result, resume)
end

local function Member(index)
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
    local span = Span(start, dataStart, memberSize, nil)
    local result = span.result
    local packed = (span.deflateEnd or span.trailer or size) - dataStart
    local first = packed > 0 and string.byte(PeekBytes(1).Data) or 0
    local what = string.format("first block: %s%s", blockTypes[math.floor(first / 2) % 4], first % 2 == 1 and ", final" or "")
    if span.deflateEnd then what = what .. string.format("; inflates to %.0f bytes", result.size) end
    if span.how == "cut" then
        A.Blob(packed, "BYTE", "DeflateData[" .. S.Dec(packed) .. "]", function()
            return "cut short: the deflate data does not end in the file", true
        end)
    else
        A.Blob(packed, "BYTE", "DeflateData[" .. S.Dec(packed) .. "]", what)
    end
    local resume = S.Pos()
    if result and #result.data > 0 then
        Payload(result)
        S.At(resume)
    end
    if span.damaged then
        S.Warn(string.format("the deflate data is damaged at %s: %s", S.Hex(dataStart + span.damaged.stopped - 1, 8),
            span.damaged.problem))
    end
    if span.how == "cut" then
        S.Stop("the member is cut short: its deflate data and the 8-byte trailer (CRC32, ISIZE) are missing")
    end
    if not span.trailer then
        local left = size - S.Pos()
        if left > 0 then S.Raw(left, "BYTE", "TrailerPart[" .. left .. "]", function() return "cut short", true end) end
        S.Stop("the member is cut short: the 8-byte trailer (CRC32, ISIZE) is missing")
    end
    -- Damaged deflate data cannot be walked; otherwise the walk ran out.
    local unwalked = span.damaged and "" or " (-D walk=all walks it all)"
    S.Struct("trailer", "Trailer", ({walked = "where the deflate data ends",
        bgzf = "where the BGZF block size puts it",
        next = "found before the next member header: the deflate data is not walked to its end" .. unwalked,
        stopped = "the last 8 bytes of the file (no member header within 64 MiB of this one's start)",
        last = "the last 8 bytes of the file: the deflate data is not walked to its end" .. unwalked})[span.how])
    local whole = result and result.size and not result.cut
    S.U(4, "DWORD", "Crc32", function(v)
        if not whole then return "of the uncompressed data" end
        local computed = crc32.Update(0, result.data)
        if computed == v then return "OK" end
        return "mismatch: computed " .. S.Hex(computed, 8), true
    end, Hex)
    S.U(4, "DWORD", "ISize", function(v)
        if not (result and result.size) then return "uncompressed size modulo 2^32" end
        if v == result.size % 4294967296 then return "OK" end
        return string.format("mismatch: the data inflates to %.0f bytes", result.size), true
    end)
    S.End()
    S.End()
    return span.trailer + 8
end

-- Passes over one member without listing it, for a long run of members.
local function PassMember()
    local start = S.Pos()
    local dataStart, method, bgzf = Header(start)
    if not dataStart or method ~= 8 then return false end
    local span = Span(start, dataStart, bgzf, 0)
    if not span.trailer then
        S.Seek(start)
        return false
    end
    S.Seek(span.trailer + 8)
    return true
end

S.Run(function()
    S.Begin(10, 20, 60)
    size = S.Left()
    walkLeft = S.Limit(WALK_LIMIT, "walk")
    limit = S.Limit(MEMBER_LIMIT)
    if size == 0 then S.Warn("the file is empty: a gzip file holds one member at least") return end
    local index, head, skipped = 0, R.Head(limit), false
    local function More()
        if S.Left() == 0 then return false end
        if IsHeader(S.Pos()) then return true end
        local left = S.Left()
        S.Raw(left, "BYTE", "Trailing[" .. S.Dec(left) .. "]", function()
            return "after the last member: not a member header", true
        end)
        return false
    end
    repeat
        if index == head and not skipped then
            skipped = true
            local listed, passed = R.Skip(limit, PassMember, "members")
            index = index + passed - listed
        else
            S.At(Member(index))
            index = index + 1
        end
    until not More()
    if index > 1 then S.Note(index .. " members") end
end)
