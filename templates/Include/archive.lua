-- Helpers that the archive and compressed-stream templates share: payload
-- blocks that are skipped rather than read into memory, numeric fields
-- written as text, bounded searches and Unix times. Positions, sizes and
-- numbers from bytes come from layout.
local S = require "layout"

local A = {}

local TWO32 = 4294967296

local function CutShort(size, left)
    return string.format("%.0f bytes, but only %.0f left in the file", size, left)
end

-- A block of payload (compressed data, file contents): its first bytes in
-- hexadecimal, then the cursor jumps past it without reading the rest.
-- A block that runs past the end of the file is shown up to the end with a
-- warning; the return value is false then.
function A.Blob(size, typ, name, comment, limit)
    local _, whole = S.Block(size, typ, name, comment, limit, CutShort)
    return whole
end

-- The offset of the next `pattern` (a plain string) at or after `from`
-- and before `limit`, or nil. The file is read in windows, so the search
-- stops at the limit rather than running through a large file.
function A.Find(pattern, from, limit)
    local window = 1048576
    local save = S.GetFilePosition()
    local at = from
    local found
    while at + #pattern <= limit do
        local length = math.min(window, limit - at)
        S.Seek(at)
        local i = string.find(PeekBytes(length).Data, pattern, 1, true)
        if i then found = at + i - 1 break end
        if at + length >= limit then break end
        at = at + length - #pattern + 1
    end
    S.SetFilePosition(save)
    return found
end

-- A field read as raw bytes and printed with a value of our own making:
-- `decode` turns the bytes into (value text, comment, warn).
function A.Field(size, typ, name, decode)
    S.Need(size, name)
    local data = ReadBytes(size).Data
    local value, comment, warn = decode(data)
    PrintType(typ)
    PrintName(name)
    PrintNumber(value)
    S.Comment(function() return comment, warn end)
    CrLf()
    return data
end

-- Text of a Unix time (UTC), or nil when the library cannot place it.
function A.UnixTime(v)
    if v < 0 or v >= TWO32 then return nil end
    return S.DateText(DecodeUnixTime(v, true), "UTC")
end

return A
