-- Git pack file (.pack): header, each object's type and size, delta bases (offset or object name), its zlib data walked to its end, the head of its content inflated (commit and tag headers, tree entries, delta sizes), and the trailing checksum checked
-- magic: 0 "PACK" 00 00 00 02
-- magic: 0 "PACK" 00 00 00 03
-- extensions: pack
-- param: limit the most objects listed before the rest are summed up (default 2000; all: every one)
-- param: inflate the most bytes of an object's content inflated and shown (default 1024; all: every one)
-- param: walk the most bytes of zlib data inflated to find where objects end (default 16777216; all: every one)
local S = require "layout"
local git = require "gitobject"
local I = require "inflated"
local R = require "rows"

local objectTypes = {"commit", "tree", "blob", "tag", nil, "ofs-delta", "ref-delta"}

-- Objects listed in a row.
local OBJECT_LIMIT = 2000
-- Compressed bytes walked at most: every stream is decoded in Lua to find
-- where it ends, which takes time on large packs.
local WALK_LIMIT = 16777216
-- Bytes of each object's content shown: its header lines, not all of it.
local HEAD = 1024
local HASH = 20   -- SHA-1; delta base names of SHA-256 repositories are not told apart

local function Hash(name, comment) return git.Name(HASH, name, comment) end

-- The object header: type in bits 4-6 of the first byte, the size in its
-- low 4 bits and 7 more bits from each following byte.
local function PeekHeader(limit)
    local bytes = PeekBytes(math.min(limit, 11)).Data
    local b = string.byte(bytes, 1)
    local kind = math.floor(b / 16) % 8
    local size = b % 16
    local scale = 16
    local used = 1
    while b >= 128 do
        used = used + 1
        if used > #bytes then return nil end
        b = string.byte(bytes, used)
        size = size + (b % 128) * scale
        scale = scale * 128
    end
    return kind, size, used
end

-- The base distance of an OFS_DELTA: big-endian 7-bit groups, each
-- continuation adding one before the shift.
local function PeekOffset(limit)
    local bytes = PeekBytes(math.min(limit, 10)).Data
    local b = string.byte(bytes, 1)
    local value = b % 128
    local used = 1
    while b >= 128 do
        used = used + 1
        if used > #bytes then return nil end
        b = string.byte(bytes, used)
        value = (value + 1) * 128 + b % 128
    end
    return value, used
end

local starts = {}     -- object start offsets, to name delta bases
local walked, walkLeft = 0, WALK_LIMIT

-- Object #i at the cursor, its data ending before `dataEnd`. Quiet, it is
-- passed over without lines, and false comes back where that cannot be
-- done; otherwise a damaged object stops the listing.
local function Object(i, dataEnd, quiet)
    local function Stop(text)
        if quiet then return false end
        S.Stop(text)
    end
    local start = S.Pos()
    if dataEnd - start < 1 then return Stop("object #" .. i .. ": no room for it before the checksum") end
    local kind, size, used = PeekHeader(dataEnd - start)
    if not kind then return Stop("object #" .. i .. ": its header runs into the checksum") end
    local name = objectTypes[kind]
    starts[start] = i
    if quiet then
        if not name then return false end
        S.SkipBytes(used)
    else
        S.Struct("object", "Object[" .. i .. "]", string.format("%s, %.0f bytes", name or "invalid type " .. kind, size))
        local item = ReadBytes(used)
        PrintType("varint")
        PrintName("TypeAndSize")
        PrintNumber(S.HexBytes(item.Data))
        if name then
            PrintSLComment(string.format("%s, %.0f bytes%s", name, size, kind >= 6 and " of delta data" or ""))
        else
            PrintWarningComment("invalid object type " .. kind)
        end
        CrLf()
        if not name then S.Stop("object #" .. i .. " has an invalid type") end
    end
    if kind == 6 then
        local distance, n = PeekOffset(dataEnd - S.Pos())
        if not distance then return Stop("the base offset runs into the checksum") end
        S.SkipBytes(n)
        if not quiet then
            local base = start - distance
            PrintType("varint")
            PrintName("BaseDistance")
            PrintNumber(string.format("%.0f", distance))
            if starts[base] then
                PrintSLComment("base: object #" .. starts[base] .. " at " .. S.Hex(base, 8))
            else
                PrintWarningComment("no object starts at " .. (base >= 0 and S.Hex(base, 8) or "a negative offset"))
            end
            CrLf()
        end
    elseif kind == 7 then
        if S.Pos() + HASH > dataEnd then return Stop("the base name runs into the checksum") end
        if quiet then S.SkipBytes(HASH) else Hash("BaseName", "base object") end
    end
    -- Where the zlib stream ends: inflate it, reading a little more than the
    -- size says (deflate can grow data slightly) and more again if short.
    local dataStart = S.Pos()
    local room = dataEnd - dataStart
    if room < 2 then return Stop("object #" .. i .. ": no room for its zlib data") end
    local result = I.Inflate(dataStart, math.min(room, walkLeft), quiet and 0 or HEAD, true, true,
        size + math.floor(size / 8) + 64)
    if result.problem == "short" and walkLeft < room then
        return Stop("the pack is not walked past " .. S.Dec(walked) .. " bytes of compressed data (-D walk=all walks it all)")
    elseif result.problem then
        return Stop("object #" .. i .. ": " .. (result.problem == "short" and "its zlib data runs into the checksum"
            or result.problem))
    end
    local length = result.finish - 1
    walked, walkLeft = walked + length, walkLeft - length
    if quiet then
        S.Seek(dataStart + length)
        return true
    end
    S.Raw(length, "zlib", "Data[" .. length .. "]", function()
        if result.size ~= size then return string.format("inflates to %.0f bytes, not %.0f", result.size, size), true end
        return string.format("inflates to %.0f bytes", result.size)
    end)
    git.Content(result, name)
    S.End()
    return true
end

S.Run(function()
    S.Begin(10, 22, 60)
    Motorola()
    S.Need(12 + HASH, "pack header and checksum")
    local dataEnd = S.Left() - HASH
    S.Struct("header", "Header")
    S.Text(4, "char", "Signature", function(v) if v ~= "PACK" then return "not a git pack", true end end)
    local version = S.U(4, "uint32", "Version", function(v) if v ~= 2 and v ~= 3 then return "unknown version", true end end)
    local count = S.U(4, "uint32", "ObjectCount")
    S.End()
    if version ~= 2 and version ~= 3 then S.Stop("only versions 2 and 3 are read") end
    -- Each object takes 3 bytes at least (a header byte and a zlib header).
    if count * 3 > dataEnd - 12 then S.Warn("the object count " .. count .. " does not fit in the file") end
    local limit = S.Limit(OBJECT_LIMIT)
    walkLeft = S.Limit(WALK_LIMIT, "walk")
    HEAD = S.Limit(HEAD, "inflate")
    local i, head, skipped = 0, R.Head(limit), false
    while i < count and S.Pos() < dataEnd do
        if i == head and not skipped then
            skipped = true
            local listed = R.Skip(limit, function()
                if i >= count or not Object(i, dataEnd, true) then return false end
                i = i + 1
                return true
            end, "objects")
            i = i - listed
        else
            Object(i, dataEnd)
            i = i + 1
        end
    end
    if i < count then
        S.Warn("the pack ends after " .. i .. " of " .. count .. " objects")
    end
    local left = dataEnd - S.Pos()
    -- The pack does not say which hash its repository uses; 12 more bytes
    -- after the last object make the checksum a SHA-256 one.
    if left == 12 and i == count then
        HASH = 32
        left = 0
    end
    if left > 0 then S.Warn(left .. " bytes between the last object and the checksum") S.Raw(left, "BYTE", "Unknown[" .. left .. "]") end
    git.Trailer(HASH, "pack")
end)
