-- Git pack file (.pack): header, each object's type and size, delta bases (offset or object name), its zlib data walked to its end, and the trailing checksum
-- magic: 0 "PACK" 00 00 00 02
-- magic: 0 "PACK" 00 00 00 03
-- extensions: pack
local S = require "layout"
local git = require "gitobject"
local deflate = require "deflate"

local objectTypes = {"commit", "tree", "blob", "tag", nil, "ofs-delta", "ref-delta"}

-- Objects listed at most.
local OBJECT_LIMIT = 2000
-- Compressed bytes walked at most: every stream is decoded in Lua to find
-- where it ends, which takes time on large packs.
local WALK_LIMIT = 16777216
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
local walked = 0

local function Object(i, dataEnd)
    local start = S.Pos()
    local kind, size, used = PeekHeader(dataEnd - start)
    if not kind then S.Stop("object #" .. i .. ": its header runs into the checksum") end
    local name = objectTypes[kind]
    S.Struct("object", "Object[" .. i .. "]", string.format("%s, %.0f bytes", name or "invalid type " .. kind, size))
    starts[start] = i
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
    if kind == 6 then
        local distance, n = PeekOffset(dataEnd - S.Pos())
        if not distance then S.Stop("the base offset runs into the checksum") end
        S.SkipBytes(n)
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
    elseif kind == 7 then
        if S.Pos() + HASH > dataEnd then S.Stop("the base name runs into the checksum") end
        Hash("BaseName", "base object")
    end
    -- Where the zlib stream ends: inflate it, reading a little more than the
    -- size says (deflate can grow data slightly) and more again if short.
    local dataStart = S.Pos()
    local room = dataEnd - dataStart
    local window = math.min(room, size + math.floor(size / 8) + 64)
    local finish, inflated
    while true do
        if window < 2 then S.Stop("object #" .. i .. ": no room for its zlib data") end
        if walked + window > WALK_LIMIT then
            S.Stop("the pack is not walked past " .. WALK_LIMIT .. " bytes of compressed data")
        end
        local result = deflate.Zlib(PeekBytes(window).Data, 1, 0, true)
        local problem = result.problem
        if not problem then
            finish, inflated = result.finish, result.size
            walked = walked + finish - 1
            break
        end
        if problem ~= "short" or window == room then
            S.Stop("object #" .. i .. ": " .. (problem == "short" and "its zlib data runs into the checksum"
                or problem))
        end
        window = math.min(room, window * 2)
    end
    local length = finish - 1
    S.Raw(length, "zlib", "Data[" .. length .. "]", function()
        if inflated ~= size then return string.format("inflates to %.0f bytes, not %.0f", inflated, size), true end
        return string.format("inflates to %.0f bytes", inflated)
    end)
    S.End()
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
    local i = 0
    local limited = false
    while i < count and S.Pos() < dataEnd do
        if i == OBJECT_LIMIT then
            S.Note(count - i .. " more objects not listed")
            S.Seek(dataEnd)
            UpdateAddress()
            limited = true
            break
        end
        Object(i, dataEnd)
        i = i + 1
    end
    if i < count and not limited then
        S.Warn("the pack ends after " .. i .. " of " .. count .. " objects")
    end
    local left = dataEnd - S.Pos()
    -- The pack does not say which hash its repository uses; 12 more bytes
    -- after the last object make the checksum a SHA-256 one.
    if left == 12 and not limited and i == count then
        HASH = 32
        left = 0
    end
    if left > 0 then S.Warn(left .. " bytes between the last object and the checksum") S.Raw(left, "BYTE", "Unknown[" .. left .. "]") end
    Hash("Checksum", (HASH == 32 and "SHA-256" or "SHA-1") .. " of the pack before it (not checked)")
end)
