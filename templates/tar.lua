-- tar archive: ustar, GNU and pax headers with checked checksums, long names, sparse maps, member data and end blocks
-- magic: 257 "ustar"
-- extensions: tar gtar ustar
local S = require "layout"
local A = require "archive"

local BLOCK = 512

-- Headers listed at most; the rest of a larger archive is summed up.
local ENTRY_LIMIT = 2000
-- Extension payloads (long names, pax records) read at most.
local EXTENSION_LIMIT = 65536
-- pax records listed at most per header.
local RECORD_LIMIT = 200

local types = {
    ["0"] = "regular file", ["\0"] = "regular file (old)", ["1"] = "hard link", ["2"] = "symbolic link",
    ["3"] = "character device", ["4"] = "block device", ["5"] = "directory", ["6"] = "FIFO",
    ["7"] = "contiguous file", ["g"] = "pax global header", ["x"] = "pax extended header",
    ["L"] = "GNU long name", ["K"] = "GNU long link name", ["S"] = "GNU sparse file",
    ["D"] = "GNU dump directory", ["M"] = "GNU multi-volume continuation", ["V"] = "GNU volume label",
}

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
-- counted as eight spaces.
local function Checksum(block)
    local sum = 0
    for i = 1, BLOCK do
        if i >= 149 and i <= 156 then sum = sum + 32 else sum = sum + string.byte(block, i) end
    end
    return sum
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
        if count > RECORD_LIMIT * 100 then return false end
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
            S.Note((count - RECORD_LIMIT) .. " more pieces not listed")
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

-- The pax records "LENGTH KEY=VALUE\n" of an extended header; returns the
-- keys that change the next member (path, linkpath, size).
local function PaxRecords(size)
    local found = {}
    local finish = S.Pos() + size
    local count = 0
    while S.Pos() < finish do
        if count >= RECORD_LIMIT then
            local rest = finish - S.Pos()
            A.Blob(rest, "BYTE", "MoreRecords[" .. rest .. "]", "not listed")
            break
        end
        local room = finish - S.Pos()
        local head = PeekBytes(math.min(room, 24)).Data
        local digits = string.match(head, "^(%d+) ")
        local length = digits and tonumber(digits)
        if not length or length <= #digits + 1 or length > room then
            A.Blob(room, "BYTE", "Rest[" .. room .. "]", "not a pax record")
            S.Warn("pax records end here: a record length does not fit")
            break
        end
        local record = ReadBytes(length).Data
        local key, value = string.match(record, "^%d+ ([^=]*)=(.*)$")
        PrintType("pax")
        if key then
            if string.sub(value, -1) == "\n" then value = string.sub(value, 1, -2) end
            PrintName(S.Printable(key))
            PrintDoubleQuotedString(value)
            found[key] = value
        else
            PrintName("Record")
            PrintDoubleQuotedString(record)
            PrintWarningComment("no KEY=VALUE")
        end
        CrLf()
        count = count + 1
    end
    return found
end

-- One header block with what follows it. `pending` carries names and
-- sizes that extension headers set for the next member. Returns the
-- offset of the next header.
local function Header(index, pending)
    local start = S.Pos()
    local block = PeekBytes(BLOCK).Data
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
    local extension = typeflag == "L" or typeflag == "K" or typeflag == "x" or typeflag == "g"
    local title = extension and (types[typeflag]) or S.Printable(name)
    S.Struct("header", "Header[" .. index .. "]", title)

    TextField(100, "Name")
    NumberField(8, "Mode", function(v) return string.format("%04o", v % 4096) end)
    NumberField(8, "Uid")
    NumberField(8, "Gid")
    local size = NumberField(12, "Size") or 0
    NumberField(12, "Mtime", A.UnixTime)
    local stored = Checksum(block)
    NumberField(8, "Checksum", function(v)
        if v == stored then return "OK" end
        return "mismatch: computed " .. stored
    end)
    if Number(string.sub(block, 149, 156)) ~= stored then
        S.Warn("header checksum mismatch: computed " .. stored)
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
        if extensions >= ENTRY_LIMIT then S.Stop("too many sparse extension blocks") end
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
    local result = {}
    if size > 0 then
        if (typeflag == "L" or typeflag == "K") and size <= EXTENSION_LIMIT and size <= S.Left() then
            local text = Trim(ReadBytes(size).Data)
            PrintType("CHAR")
            PrintName(typeflag == "L" and "LongName" or "LongLinkName")
            PrintDoubleQuotedString(text)
            CrLf()
            result[typeflag == "L" and "path" or "linkpath"] = text
        elseif (typeflag == "x" or typeflag == "g") and size <= EXTENSION_LIMIT and size <= S.Left() then
            S.Struct("records", "PaxRecords", size .. " bytes")
            local found = PaxRecords(size)
            S.End()
            if typeflag == "x" then
                result.path = found.path or found["GNU.sparse.name"]
                result.linkpath = found.linkpath
                result.size = found.size and tonumber(found.size)
                result.sparseMap = found["GNU.sparse.major"] == "1"
            end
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
    return start + BLOCK * (1 + extensions) + padded, result
end

local function IsZero(s)
    return not string.find(s, "[^%z]")
end

S.Run(function()
    S.Begin(10, 20, 60)
    local index = 0
    local pending = {}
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
        if index >= ENTRY_LIMIT then
            S.Stop("more than " .. ENTRY_LIMIT .. " headers; the rest (" .. S.Dec(S.Left()) .. " bytes) is not listed")
        end
        local magic = string.sub(block, 258, 262)
        local stored = Number(string.sub(block, 149, 156))
        if magic ~= "ustar" and stored ~= Checksum(block) then
            S.Warn("no tar header here (no ustar magic, checksum does not match)")
            A.Blob(S.Left(), "BYTE", "Unknown[" .. S.Dec(S.Left()) .. "]")
            return
        end
        local nextAt, result = Header(index, pending)
        local typeflag = string.sub(block, 157, 157)
        if typeflag == "L" or typeflag == "K" or typeflag == "x" then
            for k, v in pairs(result) do pending[k] = v end
        else
            pending = {}
        end
        index = index + 1
        S.At(nextAt)
    end
    local left = S.Left()
    if left > 0 then
        A.Blob(left, "BYTE", "Trailing[" .. left .. "]", "less than a block")
    end
    S.Warn("no end-of-archive blocks: the archive is cut short")
end)
