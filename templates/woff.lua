-- WOFF font: header with sizes checked against the file, table directory (tags, offsets, compressed and original lengths, checksums), each table's zlib stream walked to its inflated size, stored tables' checksums checked, metadata and private blocks
-- magic: 0 "wOFF"
-- extensions: woff
-- param: limit the most tables listed (default 5000; all: every one)
local S = require "layout"
local deflate = require "deflate"
local R = require "rows"
local F = require "fonts"

-- A zlib stream longer than this is shown without walking it.
local WALK_LIMIT = 64 * 1048576
local HEADER_SIZE = 44
local ENTRY_SIZE = 20
-- Blocks outside the file named one by one; the rest are counted.
local OUTSIDE_NAMED = 16
-- What the bytes between blocks are when they are not padding.
local STRAY = "bytes no directory entry covers"

local flavors = {[0x00010000] = "TrueType outlines", [0x4F54544F] = "CFF outlines ('OTTO')",
    [0x74727565] = "TrueType outlines ('true')"}

-- What a zlib stream of `size` bytes at the cursor inflates to: the
-- inflated length, or nil and why not.
local function Inflated(size)
    if size < 6 then return nil, "too short for a zlib stream" end
    if size > WALK_LIMIT then return nil, "not walked: longer than " .. S.Dec(WALK_LIMIT) .. " bytes" end
    local data = PeekBytes(size).Data
    local cmf, flg = string.byte(data, 1, 2)
    if cmf % 16 ~= 8 or (cmf * 256 + flg) % 31 ~= 0 then return nil, "no zlib header" end
    if flg % 64 >= 32 then return nil, "a preset dictionary, which fonts never use" end
    local walked = deflate.Inflate(data, 3, 0, true)
    if not walked.finish then return nil, "damaged deflate data (" .. walked.problem .. ")" end
    local finish, out = walked.finish, walked.size
    if finish + 4 > #data + 1 then return nil, "the Adler-32 after the deflate data is missing" end
    return out
end

-- A zlib-compressed block (a table or the metadata) as a structure: its
-- header bytes, deflate data and Adler-32, with the inflated size checked
-- against what the directory says.
local function Zlib(name, size, expected, what)
    local length, problem = Inflated(size)
    local comment, warn
    if not length then
        comment, warn = problem, true
    elseif length ~= expected then
        comment, warn = string.format("inflates to %.0f bytes, not the %.0f declared", length, expected), true
    else
        comment = string.format("inflates to %.0f bytes", length)
    end
    PrintType("zlib")
    PrintName(name)
    PrintNumber(size > 0 and (S.HexBytes(PeekBytes(math.min(size, 16)).Data) .. (size > 16 and " ..." or "")) or "")
    if warn then PrintWarningComment(comment) else PrintSLComment(comment) end
    S.Seek(S.Pos() + size)
    CrLf()
    return length == expected
end

local function Header(size)
    S.Struct("header", "WoffHeader")
    S.Text(4, "CHAR", "Signature[4]")
    S.U(4, "DWORD", "Flavor", S.Enum(flavors), Hex)
    local length = S.U(4, "DWORD", "Length", function(v)
        if v ~= size then return string.format("the file has %.0f bytes", size), true end
        return "the file's size"
    end)
    local count = S.U(2, "WORD", "NumTables")
    S.U(2, "WORD", "Reserved", function(v) if v ~= 0 then return "should be 0", true end end)
    local h = {length = length, count = count}
    h.sfntSize = S.U(4, "DWORD", "TotalSfntSize")
    S.U(2, "WORD", "MajorVersion")
    S.U(2, "WORD", "MinorVersion")
    h.metaOffset = S.U(4, "DWORD", "MetaOffset", nil, Hex)
    h.metaLength = S.U(4, "DWORD", "MetaLength")
    h.metaOrigLength = S.U(4, "DWORD", "MetaOrigLength")
    h.privOffset = S.U(4, "DWORD", "PrivOffset", nil, Hex)
    h.privLength = S.U(4, "DWORD", "PrivLength")
    S.End()
    return h
end

local function Directory(count, size)
    local room = math.floor((size - HEADER_SIZE) / ENTRY_SIZE)
    local entries = {}
    S.Struct("directory", "TableDirectory", count .. " tables")
    R.Each(math.min(count, room), S.Limit(5000), "table entries", function(i)
        S.At(HEADER_SIZE + i * ENTRY_SIZE)
        local tag = S.Printable(PeekBytes(4).Data)
        S.Struct("entry", "Table[" .. i .. "]", "'" .. tag .. "'")
        local e = {tag = tag}
        S.Text(4, "CHAR", "Tag[4]")
        e.offset = S.U(4, "DWORD", "Offset", function(v)
            if v % 4 ~= 0 then return "not on a 4-byte boundary", true end
        end, Hex)
        e.compLength = S.U(4, "DWORD", "CompLength")
        e.origLength = S.U(4, "DWORD", "OrigLength", function(v)
            if e.compLength > v then return "less than CompLength", true end
            if e.compLength == v then return "stored" end
            return "zlib compressed"
        end)
        e.checksum = S.U(4, "DWORD", "OrigChecksum", nil, Hex)
        entries[#entries + 1] = e
        S.End()
    end)
    S.End()
    if count > room then
        S.Warn(string.format("%d table entries declared; the file holds %d", count, room))
    end
    return entries
end

-- The sfnt the tables make: its header and directory, then each table
-- padded to four bytes.
local function SfntSize(entries)
    local total = 12 + 16 * #entries
    for _, e in ipairs(entries) do total = total + e.origLength + (4 - e.origLength % 4) % 4 end
    return total
end

local function Table(e, size)
    S.At(e.offset)
    local stored = e.compLength == e.origLength
    S.Struct("table", e.tag, string.format("%.0f bytes%s", e.compLength,
        stored and ", stored" or string.format(", %.0f inflated", e.origLength)))
    if e.offset + e.compLength > size then
        S.Block(e.compLength, "BYTE", "Data[" .. S.Dec(e.compLength) .. "]")
    elseif stored then
        local sum = F.Checksum(PeekBytes(e.compLength).Data, e.tag == "head")
        S.Block(e.compLength, "BYTE", "Data[" .. S.Dec(e.compLength) .. "]", function()
            if sum ~= e.checksum then return "checksum " .. S.Hex(sum, 8) .. " does not match the directory's", true end
            return "checksum matches"
        end)
    elseif e.compLength > e.origLength then
        S.Block(e.compLength, "BYTE", "Data[" .. S.Dec(e.compLength) .. "]",
            function() return "longer than the table it holds", true end)
    else
        Zlib("Data[" .. S.Dec(e.compLength) .. "]", e.compLength, e.origLength)
    end
    S.End()
end

S.Run(function()
    S.Begin(12, 22, 64)
    Motorola()
    local size = S.Left()
    S.Need(HEADER_SIZE, "WOFF header")
    local h = Header(size)
    local entries = Directory(h.count, size)
    if #entries == h.count and h.sfntSize ~= SfntSize(entries) then
        S.Warn(string.format("TotalSfntSize is %.0f; the tables make an sfnt of %.0f bytes", h.sfntSize, SfntSize(entries)))
    end

    -- The blocks in file order: tables, then metadata and private data.
    local blocks = {}
    for _, e in ipairs(entries) do blocks[#blocks + 1] = {offset = e.offset, size = e.compLength, entry = e} end
    if h.metaLength > 0 then blocks[#blocks + 1] = {offset = h.metaOffset, size = h.metaLength, kind = "meta"} end
    if h.privLength > 0 then blocks[#blocks + 1] = {offset = h.privOffset, size = h.privLength, kind = "private"} end
    table.sort(blocks, function(a, b) return a.offset < b.offset end)

    local at = S.Pos()
    local outside = 0
    for _, b in ipairs(blocks) do
        local name = b.entry and ("table '" .. b.entry.tag .. "'") or (b.kind .. " block")
        if b.offset >= size then
            outside = outside + 1
            if outside <= OUTSIDE_NAMED then S.Warn(name .. " at " .. S.Hex(b.offset, 8) .. " lies outside the file") end
        else
            if b.offset < at then
                S.Warn(name .. " at " .. S.Hex(b.offset, 8) .. " overlaps what comes before it")
            else
                F.Gap(at, b.offset, STRAY)
            end
            if b.entry then
                Table(b.entry, size)
            elseif b.kind == "meta" then
                S.At(b.offset)
                S.Struct("metadata", "Metadata", "extended metadata, zlib-compressed XML")
                if b.offset + b.size > size then
                    S.Block(b.size, "BYTE", "Data[" .. S.Dec(b.size) .. "]")
                else
                    Zlib("Data[" .. S.Dec(b.size) .. "]", b.size, h.metaOrigLength)
                end
                S.End()
            else
                S.At(b.offset)
                S.Struct("private", "PrivateData")
                S.Block(b.size, "BYTE", "Data[" .. S.Dec(b.size) .. "]")
                S.End()
            end
            at = math.max(at, math.min(b.offset + b.size, size))
        end
    end
    if outside > OUTSIDE_NAMED then
        S.Warn(string.format("%d more blocks lie outside the file", outside - OUTSIDE_NAMED))
    end
    if at < size then F.Gap(at, size, STRAY) end
end)
