-- Git pack index (.idx, versions 1 and 2): fan-out table, object names, CRC-32s, pack offsets (with the 64-bit table) and the checksums (the index's own checked)
-- magic: 0 FF "tOc" 00 00 00 02
-- extensions: idx
-- param: limit the most entries of each table listed before the rest are summed up (default 10000; all: every one)
local S = require "layout"
local git = require "gitobject"
local R = require "rows"

-- Entries of each table listed in a row; the rest are summed up.
local LIMIT = 10000
local limit
local HASH = 20   -- 32 in SHA-256 repositories

local function HashLine(name, comment) return git.Name(HASH, name, comment) end

-- The fan-out table: entry b counts the objects whose name starts with a
-- byte up to b. Runs of equal counts are one line each.
local function Fanout()
    local data = PeekBytes(1024).Data
    local counts = {}
    for b = 0, 255 do
        local a1, a2, a3, a4 = string.byte(data, 4 * b + 1, 4 * b + 4)
        counts[b] = ((a1 * 256 + a2) * 256 + a3) * 256 + a4
    end
    S.Struct("uint32", "Fanout[256]", counts[255] .. " objects")
    local b = 0
    local problem
    while b <= 255 do
        local e = b
        while e < 255 and counts[e + 1] == counts[b] do e = e + 1 end
        S.SkipBytes(4 * (e - b + 1))
        PrintType("uint32")
        PrintName(e == b and string.format("Fanout[%02x]", b) or string.format("Fanout[%02x..%02x]", b, e))
        PrintNumber(string.format("%.0f", counts[b]))
        local before = b > 0 and counts[b - 1] or 0
        if counts[b] < before then
            PrintWarningComment("smaller than the entry before")
            problem = true
        elseif counts[b] > before then
            PrintSLComment(counts[b] - before .. (e == b and "" or " starting with " .. string.format("%02x", b)))
        end
        CrLf()
        b = e + 1
    end
    S.End()
    return counts[255], problem
end

-- A table of `count` entries of `size` bytes; `entry(i)` lists one.
local function Table(typ, name, count, size, entry)
    if count == 0 then return end   -- no fold without lines
    S.Struct(typ, name .. "[" .. count .. "]")
    local listed, tail = R.Ends(count, limit)
    for i = 0, listed - 1 do entry(i) end
    if tail > listed then
        S.At(S.Pos())
        S.Unlisted(listed, tail, listed, "entries")
        S.At(S.Pos() + (tail - listed) * size)
    end
    for i = tail, count - 1 do entry(i) end
    S.End()
end

local function Version2(count)
    local namesAt = S.Pos()
    Table(HASH == 32 and "sha256" or "sha1", "Names", count, HASH, function(i) HashLine("Name[" .. i .. "]") end)
    Table("uint32", "Crc32", count, 4, function(i) S.U(4, "uint32", "Crc32[" .. i .. "]", nil, Hex) end)
    local large = 0
    local offsetsAt = S.Pos()
    local data = count > 0 and PeekBytes(4 * count).Data or ""
    for i = 0, count - 1 do
        if string.byte(data, 4 * i + 1) >= 128 then large = large + 1 end
    end
    Table("uint32", "Offsets", count, 4, function(i)
        S.U(4, "uint32", "Offset[" .. i .. "]", function(v)
            if v >= 2147483648 then return "entry " .. (v - 2147483648) .. " of the 64-bit table" end
        end, Hex)
    end)
    S.Need(8 * large + 2 * HASH, "64-bit offsets and checksums")
    if large > 0 then
        Table("uint64", "LargeOffsets", large, 8, function(i) S.U(8, "uint64", "LargeOffset[" .. i .. "]", nil, Hex) end)
    end
end

local function Version1(count)
    Table("entry", "Entries", count, 4 + HASH, function(i)
        S.Struct("entry", "Entry[" .. i .. "]")
        S.U(4, "uint32", "Offset", nil, Hex)
        HashLine("Name")
        S.End()
    end)
end

-- The index does not say which hash its repository uses: only one name size
-- makes the tables end exactly where the file does.
local function GuessHash(version, count)
    local left = S.Left()
    for _, size in ipairs({20, 32}) do
        if version == 1 then
            if count * (size + 4) + 2 * size == left then return size end
        else
            local offsets = count * (size + 4)
            if offsets + 4 * count + 2 * size <= left then
                local large = 0
                local start = S.Pos()
                S.Seek(start + offsets)
                local data = count > 0 and PeekBytes(4 * count).Data or ""
                S.Seek(start)
                for k = 0, count - 1 do
                    if string.byte(data, 4 * k + 1) >= 128 then large = large + 1 end
                end
                if offsets + 4 * count + 8 * large + 2 * size == left then return size end
            end
        end
    end
    return 20
end

S.Run(function()
    S.Begin(10, 22, 60)
    limit = S.Limit(LIMIT)
    Motorola()
    S.Need(8 + 1024 + 2 * HASH, "index header")
    local version = 1
    if PeekBytes(4).Data == "\255tOc" then
        S.Struct("header", "Header")
        S.Text(4, "char", "Magic", "pack index version 2 or later")
        version = S.U(4, "uint32", "Version", function(v) if v ~= 2 then return "unknown version", true end end)
        S.End()
        if version ~= 2 then S.Stop("only versions 1 and 2 are read") end
    else
        S.Note("no magic number: a version 1 index")
    end
    local count, problem = Fanout()
    if problem then S.Warn("the fan-out table does not grow: the index is damaged") end
    HASH = GuessHash(version, count)
    if HASH == 32 then S.Note("object names of 32 bytes: a SHA-256 repository") end
    local each = version == 2 and HASH + 8 or HASH + 4
    local left = S.Left() - 2 * HASH
    if count * each > left then
        S.Stop(string.format("%.0f objects need %.0f bytes; %.0f are left", count, count * each, left))
    end
    if version == 2 then Version2(count) else Version1(count) end
    local rest = S.Left() - 2 * HASH
    if rest > 0 then
        S.Warn(rest .. " bytes before the checksums")
        S.Raw(rest, "BYTE", "Unknown[" .. rest .. "]")
    end
    HashLine("PackChecksum", git.Algorithm(HASH) .. " of the pack file")
    git.Trailer(HASH, "index", "IndexChecksum")
end)
