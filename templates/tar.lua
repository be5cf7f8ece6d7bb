-- tar archive: ustar, GNU and pax headers with checked checksums, long names, sparse maps, member data and end blocks
-- magic: 257 "ustar"
-- extensions: tar gtar ustar
-- param: limit the most headers listed, and pax records or sparse pieces per header (defaults 2000 and 200; all: every one)
local S = require "layout"
local A = require "archive"

local BLOCK = 512

-- Headers listed at most; the middle of a larger archive is summed up,
-- its last member and end blocks are listed.
local ENTRY_LIMIT = S.Limit(2000)
-- Extension payloads (long names, pax records) read at most.
local EXTENSION_LIMIT = 65536
-- pax records and sparse map pieces listed at most per header.
local RECORD_LIMIT = S.Limit(200)
-- GNU sparse extension blocks followed at most: more is damage.
local SPARSE_BLOCK_LIMIT = 100000

local types = {
    ["0"] = "regular file", ["\0"] = "regular file (old)", ["1"] = "hard link", ["2"] = "symbolic link",
    ["3"] = "character device", ["4"] = "block device", ["5"] = "directory", ["6"] = "FIFO",
    ["7"] = "contiguous file", ["g"] = "pax global header", ["x"] = "pax extended header",
    ["X"] = "Solaris extended header",
    ["L"] = "GNU long name", ["K"] = "GNU long link name", ["S"] = "GNU sparse file",
    ["D"] = "GNU dump directory", ["M"] = "GNU multi-volume continuation", ["V"] = "GNU volume label",
}

-- Extension headers: their payload changes the member after them, except
-- for pax global headers, which stand for the rest of the archive.
local carried = {L = true, K = true, x = true, X = true}
local extensionHeaders = {L = true, K = true, x = true, X = true, g = true}

-- Types whose size counts data blocks that follow the header.
local noData = {["1"] = true, ["2"] = true, ["3"] = true, ["4"] = true, ["5"] = true, ["6"] = true}

local function Trim(s)
    local zero = string.find(s, "\0", 1, true)
    if zero then s = string.sub(s, 1, zero - 1) end
    return s
end

-- A numeric field: octal digits (spaces and zeros around them), or GNU's
-- base-256 form when the top bit of the first byte is set.
local function Number(s)
    local first = string.byte(s, 1)
    if first and first >= 128 then
        if first == 255 then return nil, "negative base-256 number" end
        return (first - 128) * 256 ^ (#s - 1) + S.BE(s, 2, #s - 1), "base-256"
    end
    local digits = string.match(s, "^[ %z]*([0-7]*)[ %z]*$")
    if not digits then return nil, "not an octal number" end
    if digits == "" then return 0 end
    local v = 0
    for i = 1, #digits do v = v * 8 + string.byte(digits, i) - 48 end
    return v
end

local function NumberField(size, name, comment)
    local value
    A.Field(size, "OCTAL", name .. "[" .. size .. "]", function(data)
        local v, note = Number(data)
        value = v
        local text = '"' .. S.Printable(Trim(data)) .. '"'
        if not v then return "?", note .. ": " .. text, true end
        local extra = comment and Trim(data) ~= "" and comment(v)
        return S.Dec(v), (note and note .. ", " or "") .. text .. (extra and ", " .. extra or "")
    end)
    return value
end

local function TextField(size, name, comment)
    S.Need(size, name)
    local data = ReadBytes(size).Data
    local text = Trim(data)
    PrintType("CHAR")
    PrintName(name .. "[" .. size .. "]")
    PrintDoubleQuotedString(text)
    if comment and comment ~= "" then PrintSLComment(comment) end
    CrLf()
    return text
end

-- The header checksum: the sum of its 512 bytes with the checksum field
-- counted as eight spaces. Old V7 and some ustar writers summed the bytes
-- as signed chars, and every major reader takes that too: the second
-- result is that sum.
local function Checksum(block)
    local sum, high = 0, 0
    for i = 1, BLOCK do
        local b = (i >= 149 and i <= 156) and 32 or string.byte(block, i)
        sum = sum + b
        if b >= 128 then high = high + 1 end
    end
    return sum, sum - 256 * high
end

local function ChecksumMatches(stored, block)
    local unsigned, signed = Checksum(block)
    return stored == unsigned or stored == signed
end

local function SparseEntries(count, name)
    local extended = false
    for i = 0, count - 1 do
        local head = PeekBytes(24).Data
        if Number(string.sub(head, 1, 12)) == 0 and Number(string.sub(head, 13, 24)) == 0
                and Trim(head) == "" then
            S.Raw(24, "BYTE", name .. "[" .. i .. "]", "unused", 4)
        else
            S.Struct("struct", name .. "[" .. i .. "]")
            NumberField(12, "Offset")
            NumberField(12, "NumBytes")
            S.End()
        end
    end
end

-- pax sparse files (format 1.0) begin their data with a map in decimal
-- text: the number of pieces, then offset and size of each, a line each,
-- padded to a block. Returns false when the data holds no such map.
local function SparseMap(size)
    local head = PeekBytes(math.min(size, EXTENSION_LIMIT)).Data
    local at, numbers = 1, {}
    local count
    while true do
        local digits, after = string.match(head, "^(%d+)\n()", at)
        if not digits then return false end
        numbers[#numbers + 1] = tonumber(digits)
        at = after
        count = count or numbers[1]
        if #numbers == 1 + 2 * count then break end
        if count > math.min(RECORD_LIMIT * 100, EXTENSION_LIMIT) then return false end
    end
    local mapSize = math.ceil((at - 1) / BLOCK) * BLOCK
    if mapSize > size then return false end
    local mapStart = S.Pos()
    S.Struct("map", "SparseMap", count .. " pieces")
    PrintType("DEC")
    PrintName("Count")
    local first = #tostring(count) + 1
    ReadBytes(first)
    PrintNumber(count)
    CrLf()
    for i = 1, count do
        if i > RECORD_LIMIT then
            S.Seek(mapStart + at - 1)
            S.Unlisted(RECORD_LIMIT, count, RECORD_LIMIT, "pieces")
            break
        end
        local offset, length = numbers[2 * i], numbers[2 * i + 1]
        local width = #tostring(offset) + #tostring(length) + 2
        ReadBytes(width)
        PrintType("DEC")
        PrintName("Piece[" .. (i - 1) .. "]")
        PrintNumber(S.Dec(offset) .. " " .. S.Dec(length))
        PrintSLComment("offset and size in the file")
        CrLf()
    end
    S.End()
    local pad = mapStart + mapSize - S.Pos()
    if pad > 0 then A.Blob(pad, "BYTE", "MapPadding[" .. pad .. "]", "to the next 512-byte block") end
    S.At(mapStart + mapSize)
    if size > mapSize then
        A.Blob(size - mapSize, "BYTE", "Data[" .. S.Dec(size - mapSize) .. "]", "sparse data: the mapped parts, back to back")
    end
    return true
end

-- The pax records "LENGTH KEY=VALUE\n" in `data`: a list of {length,
-- key, value, text} (no key for a record without "="), and how many bytes
-- are left after the last record that fits.
local function ParsePax(data)
    local records, at = {}, 1
    while at <= #data do
        local digits = string.match(data, "^(%d+) ", at)
        local length = digits and tonumber(digits)
        if not length or length <= #digits + 1 or at + length - 1 > #data then break end
        local text = string.sub(data, at, at + length - 1)
        local key, value = string.match(text, "^%d+ ([^=]*)=(.*)$")
        if value and string.sub(value, -1) == "\n" then value = string.sub(value, 1, -2) end
        records[#records + 1] = {length = length, key = key, value = value, text = text}
        at = at + length
    end
    return records, #data - at + 1
end

-- What an extension header's payload changes for the next member.
local function Pending(typeflag, data)
    if typeflag == "L" or typeflag == "K" then
        return {[typeflag == "L" and "path" or "linkpath"] = Trim(data)}
    end
    local found = {}
    if typeflag == "x" or typeflag == "X" then
        for _, r in ipairs((ParsePax(data))) do
            if r.key then found[r.key] = r.value end
        end
    end
    return {path = found.path or found["GNU.sparse.name"], linkpath = found.linkpath,
        size = found.size and tonumber(found.size), sparseMap = found["GNU.sparse.major"] == "1"}
end

-- The pax records of an extended header of `size` bytes at the cursor, listed.
local function PaxRecords(size)
    local finish = S.Pos() + size
    local records, rest = ParsePax(PeekBytes(size).Data)
    local shown = math.min(#records, RECORD_LIMIT)
    for i = 1, shown do
        local r = records[i]
        ReadBytes(r.length)
        PrintType("pax")
        if r.key then
            PrintName(S.Printable(r.key))
            PrintDoubleQuotedString(r.value)
        else
            PrintName("Record")
            PrintDoubleQuotedString(r.text)
            PrintWarningComment("no KEY=VALUE")
        end
        CrLf()
    end
    if shown < #records then
        local bytes = finish - rest - S.Pos()
        A.Blob(bytes, "BYTE", "MoreRecords[" .. bytes .. "]")
        S.Unlisted(shown, #records, RECORD_LIMIT, "records")
    end
    if rest > 0 then
        A.Blob(rest, "BYTE", "Rest[" .. rest .. "]", "not a pax record")
        S.Warn("pax records end here: a record length does not fit")
    end
end

-- Where the next header starts after the header `block` at `start` (the
-- cursor), and what an extension header changes for the next member: the
-- walk of an archive, without lines.
local function Skim(start, block, pending)
    local fileEnd = start + S.Left()
    local typeflag = string.sub(block, 157, 157)
    local size = Number(string.sub(block, 125, 136)) or 0
    local extensions = 0
    if typeflag == "S" and string.sub(block, 258, 265) == "ustar  \0" then
        -- GNU sparse files go on in extension blocks, each saying whether another follows.
        local extended = string.byte(block, 483) ~= 0
        while extended and extensions < SPARSE_BLOCK_LIMIT do
            local at = start + BLOCK * (1 + extensions)
            if at + BLOCK > fileEnd then break end
            extensions = extensions + 1
            extended = string.byte(S.BytesAt(at, BLOCK), 505) ~= 0
        end
    end
    if pending.size then size = pending.size end
    if noData[typeflag] then size = 0 end
    local dataAt = start + BLOCK * (1 + extensions)
    local result = {}
    if carried[typeflag] and size > 0 and size <= EXTENSION_LIMIT
            and dataAt + size <= fileEnd then
        result = Pending(typeflag, S.BytesAt(dataAt, size))
    end
    return dataAt + math.ceil(size / BLOCK) * BLOCK, result
end

-- One header block with what follows it. `pending` carries names and
-- sizes that extension headers set for the next member. Returns the
-- offset of the next header.
local function Header(index, pending)
    local start = S.Pos()
    local block = PeekBytes(BLOCK).Data
    local nextAt, result = Skim(start, block, pending)
    local typeflag = string.sub(block, 157, 157)
    local magic = string.sub(block, 258, 263)
    local version = string.sub(block, 264, 265)
    local gnu = magic == "ustar " and version == " \0"
    local ustar = magic == "ustar\0"
    local name = Trim(string.sub(block, 1, 100))
    if ustar then
        local prefix = Trim(string.sub(block, 346, 500))
        if prefix ~= "" then name = prefix .. "/" .. name end
    end
    if pending.path then name = pending.path end
    local extension = extensionHeaders[typeflag]
    local title = extension and (types[typeflag]) or S.Printable(name)
    S.Struct("header", "Header[" .. index .. "]", title)

    TextField(100, "Name")
    NumberField(8, "Mode", function(v) return string.format("%04o", v % 4096) end)
    NumberField(8, "Uid")
    NumberField(8, "Gid")
    local size = NumberField(12, "Size") or 0
    NumberField(12, "Mtime", A.UnixTime)
    local unsigned, signed = Checksum(block)
    NumberField(8, "Checksum", function(v)
        if v == unsigned then return "OK" end
        if v == signed then return "OK (bytes summed as signed)" end
        return "mismatch: computed " .. unsigned
    end)
    if not ChecksumMatches(Number(string.sub(block, 149, 156)), block) then
        S.Warn("header checksum mismatch: computed " .. unsigned)
    end
    PrintType("CHAR")
    PrintName("TypeFlag")
    ReadBytes(1)
    PrintDoubleQuotedString(typeflag)
    PrintSLComment(types[typeflag] or "unknown type")
    CrLf()
    TextField(100, "LinkName")
    if not gnu and not ustar then
        S.Raw(88, "BYTE", "Unused[88]", "pre-POSIX header: no magic, owner names or device numbers", 8)
    else
        TextField(6, "Magic", gnu and "GNU" or "POSIX ustar")
        TextField(2, "Version")
        TextField(32, "UserName")
        TextField(32, "GroupName")
        NumberField(8, "DevMajor")
        NumberField(8, "DevMinor")
    end
    local sparseExtended = false
    if gnu then
        NumberField(12, "Atime", A.UnixTime)
        NumberField(12, "Ctime", A.UnixTime)
        NumberField(12, "Offset", function(v) return "multi-volume offset" end)
        S.Raw(4, "BYTE", "LongNames[4]")
        S.Raw(1, "BYTE", "Unused")
        SparseEntries(4, "Sparse")
        sparseExtended = string.byte(block, 483) ~= 0
        S.U(1, "BYTE", "IsExtended")
        NumberField(12, "RealSize")
        S.Raw(17, "BYTE", "Padding[17]")
    elseif ustar then
        TextField(155, "Prefix")
        S.Raw(12, "BYTE", "Padding[12]")
    else
        S.Raw(167, "BYTE", "Unused[167]", nil, 8)
    end

    -- GNU sparse files may go on in extension blocks of 21 entries each.
    local extensions = 0
    while sparseExtended and typeflag == "S" do
        if S.Left() < BLOCK then S.Stop("sparse extension block cut short") end
        if extensions >= SPARSE_BLOCK_LIMIT then S.Stop("too many sparse extension blocks") end
        local ext = PeekBytes(BLOCK).Data
        S.Struct("struct", "SparseExtension[" .. extensions .. "]")
        SparseEntries(21, "Sparse")
        sparseExtended = string.byte(ext, 505) ~= 0
        S.U(1, "BYTE", "IsExtended")
        S.Raw(7, "BYTE", "Padding[7]")
        S.End()
        extensions = extensions + 1
    end

    if pending.size then size = pending.size end
    if noData[typeflag] then size = 0 end
    local padded = math.ceil(size / BLOCK) * BLOCK
    if size > 0 then
        local extension = extensionHeaders[typeflag] and size <= EXTENSION_LIMIT and size <= S.Left()
        if extension and (typeflag == "L" or typeflag == "K") then
            local text = Trim(ReadBytes(size).Data)
            PrintType("CHAR")
            PrintName(typeflag == "L" and "LongName" or "LongLinkName")
            PrintDoubleQuotedString(text)
            CrLf()
        elseif extension then
            S.Struct("records", "PaxRecords", size .. " bytes")
            PaxRecords(size)
            S.End()
        elseif pending.sparseMap and SparseMap(size) then
            -- the map and the data after it are listed
        else
            A.Blob(size, "BYTE", "Data[" .. S.Dec(size) .. "]",
                typeflag == "S" and "sparse data: the mapped parts, back to back" or nil)
        end
        S.Seek(start + BLOCK * (1 + extensions) + size)
        local pad = padded - size
        if pad > 0 then
            A.Blob(pad, "BYTE", "Padding[" .. pad .. "]", "to the next 512-byte block")
        end
    end
    S.End()
    return nextAt, result
end

local function IsZero(s)
    return not string.find(s, "[^%z]")
end

local function IsHeader(block)
    return string.sub(block, 258, 262) == "ustar" or ChecksumMatches(Number(string.sub(block, 149, 156)), block)
end

-- What the next member inherits after a header: the extension headers'
-- names and sizes, or nothing after a member of its own.
local function Carry(pending, block, result)
    local typeflag = string.sub(block, 157, 157)
    if not carried[typeflag] then return {} end
    local carried = {}
    for k, v in pairs(pending) do carried[k] = v end
    for k, v in pairs(result) do carried[k] = v end
    return carried
end

-- Headers walked past the listing limit at most; beyond, the archive is
-- not walked.
local WALK_LIMIT = 2000000

-- Past the listing limit: walks the headers from the cursor without lines
-- up to the last member (its extension headers and its own header), sums
-- up the ones before it and leaves the cursor there. Returns that
-- member's index and what it inherits.
local function SkipMiddle(index, pending)
    local from, at, walked = S.Pos(), S.Pos(), 0
    local last = {at = at, index = index, pending = pending}
    local groupStart = last
    while walked < WALK_LIMIT do
        S.Seek(at)
        if S.Left() < BLOCK then break end
        local block = PeekBytes(BLOCK).Data
        if IsZero(block) or not IsHeader(block) then break end
        local nextAt, result = Skim(at, block, pending)
        if not groupStart then groupStart = {at = at, index = index + walked, pending = pending} end
        pending = Carry(pending, block, result)
        walked = walked + 1
        -- A member's own header ends its group.
        if not next(pending) then last, groupStart = groupStart, nil end
        at = nextAt
    end
    if walked >= WALK_LIMIT then
        S.At(from)
        S.Note(string.format("%.0f headers from here walked without lines; the rest of the archive is not walked", walked))
        return nil
    end
    if last.at > from then
        S.At(from)
        S.Unlisted(ENTRY_LIMIT, ENTRY_LIMIT + last.index - index, ENTRY_LIMIT, "headers")
    end
    S.At(last.at)
    return last.index, last.pending
end

S.Run(function()
    S.Begin(10, 20, 60)
    local index = 0
    local pending = {}
    local skipped = false   -- the middle of a long archive was summed up
    while S.Left() >= BLOCK do
        local block = PeekBytes(BLOCK).Data
        if IsZero(block) then
            -- Two zero blocks end the archive; the rest up to the record
            -- size is zero too.
            local left = S.Left()
            local zeros = 0
            local start = S.Pos()
            while S.Left() >= BLOCK and zeros < 4 and IsZero(PeekBytes(BLOCK).Data) do
                S.Seek(S.Pos() + BLOCK)
                zeros = zeros + 1
            end
            S.At(start)
            for i = 0, zeros - 1 do
                S.Raw(BLOCK, "BYTE", "EndBlock[" .. i .. "]", i < 2 and "end of archive" or "record padding", 8)
            end
            local rest = S.Left()
            if rest > 0 then
                A.Blob(rest, "BYTE", "RecordPadding[" .. S.Dec(rest) .. "]", "zero blocks up to the record size")
            end
            if zeros < 2 then S.Warn("only one zero block at the end: the archive may be cut short") end
            return
        end
        if index == ENTRY_LIMIT and not skipped then
            skipped = true
            index, pending = SkipMiddle(index, pending)
            if not index then return end
            block = PeekBytes(BLOCK).Data
        end
        if not IsHeader(block) then
            S.Warn("no tar header here (no ustar magic, checksum does not match)")
            A.Blob(S.Left(), "BYTE", "Unknown[" .. S.Dec(S.Left()) .. "]")
            return
        end
        local nextAt, result = Header(index, pending)
        pending = Carry(pending, block, result)
        index = index + 1
        S.At(nextAt)
    end
    local left = S.Left()
    if left > 0 then
        A.Blob(left, "BYTE", "Trailing[" .. left .. "]", "less than a block")
    end
    S.Warn("no end-of-archive blocks: the archive is cut short")
end)
