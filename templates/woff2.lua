-- WOFF2 font: header with sizes checked against the file, table directory (known and arbitrary tags, transforms, UIntBase128 lengths), collection directory, the Brotli stream with its window size, metadata and private blocks
-- magic: 0 "wOF2"
-- extensions: woff2
-- param: limit the most tables listed (default 5000; all: every one)
local S = require "layout"
local F = require "fonts"

local HEADER_SIZE = 48
-- What the bytes between blocks are when they are not padding.
local STRAY = "bytes no block covers"

-- Tags a flag byte names by its low six bits; 63 means a tag follows.
local knownTags = {"cmap", "head", "hhea", "hmtx", "maxp", "name", "OS/2", "post", "cvt ", "fpgm", "glyf", "loca",
    "prep", "CFF ", "VORG", "EBDT", "EBLC", "gasp", "hdmx", "kern", "LTSH", "PCLT", "VDMX", "vhea", "vmtx", "BASE",
    "GDEF", "GPOS", "GSUB", "EBSC", "JSTF", "MATH", "CBDT", "CBLC", "COLR", "CPAL", "SVG ", "sbix", "acnt", "avar",
    "bdat", "bloc", "bsln", "cvar", "fdsc", "feat", "fmtx", "fvar", "gvar", "hsty", "just", "lcar", "mort", "morx",
    "opbd", "prop", "trak", "Zapf", "Silf", "Glat", "Gloc", "Feat", "Sill"}

local flavors = {[0x00010000] = "TrueType outlines", [0x4F54544F] = "CFF outlines ('OTTO')",
    [0x74746366] = "font collection ('ttcf')", [0x74727565] = "TrueType outlines ('true')"}

-- A variable-length number of up to five bytes, seven bits each, high
-- bits first: its value, or nil and what is wrong with it.
local function UIntBase128(name)
    local v, n, problem = 0, 0, nil
    if S.Left() == 0 then S.Stop(name .. ": the file ends before the number") end
    local s = PeekBytes(math.min(5, S.Left())).Data
    repeat
        n = n + 1
        local b = string.byte(s, n)
        if not b then S.Stop(name .. ": the file ends inside the number") end
        if n == 1 and b == 0x80 then problem = "a leading zero byte" end
        v = v * 128 + b % 128
        local more = b >= 128
    until not more or n == 5
    if string.byte(s, n) >= 128 then problem = "longer than five bytes" end
    if v >= 4294967296 then problem = "more than 32 bits" end
    return S.Decoded(n, "UIntBase128", name, v, function() return problem, true end)
end

-- A number of one to three bytes: 253 announces a 16-bit value, 254 and
-- 255 one byte more counted from 506 and 253.
local function UInt255(name, comment)
    local code = string.byte(PeekBytes(1).Data)
    local v, n
    if code == 253 then
        S.Need(3, name)
        local s = PeekBytes(3).Data
        v, n = S.BE(s, 2, 2), 3
    elseif code == 254 or code == 255 then
        S.Need(2, name)
        v, n = string.byte(PeekBytes(2).Data, 2) + (code == 254 and 506 or 253), 2
    else
        v, n = code, 1
    end
    return S.Decoded(n, "255UInt16", name, v, comment)
end

local function Header(size)
    S.Struct("header", "Woff2Header")
    S.Text(4, "CHAR", "Signature[4]")
    local h = {}
    h.flavor = S.U(4, "DWORD", "Flavor", S.Enum(flavors), Hex)
    h.length = S.U(4, "DWORD", "Length", function(v)
        if v ~= size then return string.format("the file has %.0f bytes", size), true end
        return "the file's size"
    end)
    h.count = S.U(2, "WORD", "NumTables")
    S.U(2, "WORD", "Reserved", function(v) if v ~= 0 then return "should be 0", true end end)
    S.U(4, "DWORD", "TotalSfntSize")
    h.compressed = S.U(4, "DWORD", "TotalCompressedSize")
    S.U(2, "WORD", "MajorVersion")
    S.U(2, "WORD", "MinorVersion")
    h.metaOffset = S.U(4, "DWORD", "MetaOffset", nil, Hex)
    h.metaLength = S.U(4, "DWORD", "MetaLength")
    S.U(4, "DWORD", "MetaOrigLength")
    h.privOffset = S.U(4, "DWORD", "PrivOffset", nil, Hex)
    h.privLength = S.U(4, "DWORD", "PrivLength")
    S.End()
    return h
end

-- glyf and loca are transformed under version 0 and stored as they are
-- under version 3; every other table the other way round.
local function Transformed(tag, version)
    if tag == "glyf" or tag == "loca" then return version == 0 end
    return version ~= 0
end

local function Directory(count)
    local limit = S.Limit(5000)
    local listed = math.min(count, limit)
    local entries = {}
    S.Struct("directory", "TableDirectory", count .. " tables")
    for i = 0, listed - 1 do
        if S.Left() == 0 then break end
        local flags = string.byte(PeekBytes(1).Data)
        local index, version = flags % 64, math.floor(flags / 64)
        local tag = index < 63 and knownTags[index + 1] or nil
        if index == 63 then
            S.Need(5, "table entry " .. i)
            tag = S.Printable(string.sub(PeekBytes(5).Data, 2))
        end
        S.Struct("entry", "Table[" .. i .. "]", "'" .. (tag or "?") .. "'")
        S.U(1, "BYTE", "Flags", function()
            if not tag then return "reserved tag index " .. index, true end
            return (index == 63 and "tag follows" or "known tag '" .. tag .. "'") .. ", transform version " .. version
                .. (Transformed(tag, version) and " (transformed)" or "")
        end, Hex)
        if index == 63 then S.Text(4, "CHAR", "Tag[4]") end
        local e = {tag = tag or "?", transformed = tag and Transformed(tag, version)}
        e.origLength = UIntBase128("OrigLength")
        if e.transformed then
            e.length = UIntBase128("TransformLength")
            if e.tag == "loca" and e.length ~= 0 then S.Warn("a transformed loca table must be empty") end
        else
            e.length = e.origLength
        end
        entries[#entries + 1] = e
        S.End()
    end
    S.End()
    S.Unlisted(#entries, count, limit, "table entries")
    return entries
end

local function Collection(entries)
    local count = #entries
    S.Struct("collection", "CollectionDirectory")
    S.U(4, "DWORD", "Version", S.Enum({[0x00010000] = "1.0", [0x00020000] = "2.0"}), Hex)
    local fonts = UInt255("NumFonts")
    local limit = S.Limit(5000)
    for f = 0, math.min(fonts, limit) - 1 do
        if S.Left() == 0 then S.Stop("the file ends inside the collection directory") end
        S.Struct("font", "Font[" .. f .. "]")
        local tables = UInt255("NumTables")
        S.U(4, "DWORD", "Flavor", S.Enum(flavors), Hex)
        for t = 0, math.min(tables, limit) - 1 do
            if S.Left() == 0 then S.Stop("the file ends inside the collection directory") end
            UInt255("Index[" .. t .. "]", function(v)
                if v >= count then return "past the table directory's " .. count .. " entries", true end
                return "'" .. entries[v + 1].tag .. "'"
            end)
        end
        S.Unlisted(math.min(tables, limit), tables, limit, "table indexes")
        S.End()
    end
    S.End()
    S.Unlisted(math.min(fonts, limit), fonts, limit, "fonts")
end

-- The window size a Brotli stream's first bits declare, or nil.
local function WindowBits(first, second)
    if first % 2 == 0 then return 16 end
    local n = math.floor(first / 2) % 8
    if n ~= 0 then return 17 + n end
    local m = math.floor(first / 16) % 8
    if m == 1 then return nil end
    if m ~= 0 then return 8 + m end
    return 17
end

local function Stream(h, entries, size)
    local total = 0
    for _, e in ipairs(entries) do total = total + e.length end
    S.Struct("stream", "CompressedData", "Brotli: the tables one after the other, " .. S.Dec(total) .. " bytes")
    local first = S.Left() > 0 and string.byte(PeekBytes(1).Data) or 0
    local bits = WindowBits(first)
    S.Block(h.compressed, "BYTE", "Data[" .. S.Dec(h.compressed) .. "]", function()
        if not bits then return "not a Brotli stream header", true end
        return "window of 2^" .. bits .. " bytes"
    end, 16, function(want, left)
        return string.format("TotalCompressedSize is %.0f, but only %.0f bytes are left", want, left)
    end)
    S.End()
end

S.Run(function()
    S.Begin(14, 22, 66)
    Motorola()
    local size = S.Left()
    S.Need(HEADER_SIZE, "WOFF2 header")
    local h = Header(size)
    local entries = Directory(h.count)
    if #entries < h.count then return end
    if h.flavor == 0x74746366 then Collection(entries) end
    local streamAt = S.Pos()
    Stream(h, entries, size)

    -- Metadata and private data follow the stream, each on a 4-byte boundary.
    local at = math.min(streamAt + h.compressed, size)
    local blocks = {}
    if h.metaLength > 0 then blocks[#blocks + 1] = {offset = h.metaOffset, size = h.metaLength, name = "Metadata",
        comment = "extended metadata, Brotli-compressed XML"} end
    if h.privLength > 0 then blocks[#blocks + 1] = {offset = h.privOffset, size = h.privLength, name = "PrivateData"} end
    for _, b in ipairs(blocks) do
        if b.offset >= size then
            S.Warn(b.name .. " at " .. S.Hex(b.offset, 8) .. " lies outside the file")
        else
            if b.offset < at then
                S.Warn(b.name .. " at " .. S.Hex(b.offset, 8) .. " overlaps what comes before it")
            else
                F.Gap(at, b.offset, STRAY)
            end
            S.At(b.offset)
            S.Struct("block", b.name, b.comment)
            S.Block(b.size, "BYTE", "Data[" .. S.Dec(b.size) .. "]")
            S.End()
            at = math.max(at, math.min(b.offset + b.size, size))
        end
    end
    if at < size then F.Gap(at, size, STRAY) end
end)
