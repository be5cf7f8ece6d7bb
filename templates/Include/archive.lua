-- Helpers that the archive and compressed-stream templates share: unsigned
-- positions for files up to 4 GiB - 1, payload blocks that are skipped
-- rather than read into memory, and numbers taken from peeked bytes.
local S = require "layout"

local A = {}

local TWO31, TWO32 = 2147483648, 4294967296

-- The cursor's offset and the bytes left, both unsigned.
function A.Pos()
    return S.Unsigned(GetFilePosition().Offset)
end

function A.Left()
    return S.Unsigned(BytesTillEOF())
end

-- The library takes offsets as signed 32-bit numbers: offsets of 2 GiB
-- and more go over as their negative twins, which are the same bits.
local function Signed(v)
    if v >= TWO31 then return v - TWO32 end
    return v
end

-- Moves the cursor without tagging a line (for quiet look-ahead).
function A.Seek(offset)
    Seek(Signed(offset))
end

-- Moves the cursor and tags the fresh line with the new offset.
function A.At(offset)
    Seek(Signed(offset))
    UpdateAddress()
end

-- Stops when fewer than `n` bytes are left for `what`.
function A.Need(n, what)
    local left = A.Left()
    if left < n then
        S.Stop(string.format("%s needs %.0f bytes, but the file ends %.0f bytes further on", what, n, left))
    end
end

-- A block of payload (compressed data, file contents): its first bytes in
-- hexadecimal, then the cursor jumps past it without reading the rest.
-- A block that runs past the end of the file is shown up to the end with a
-- warning; the return value is false then.
function A.Blob(size, typ, name, comment, limit)
    local left = A.Left()
    local whole = size <= left
    local shown = whole and size or left
    local head = ""
    if shown > 0 then head = PeekBytes(math.min(shown, limit or 16)).Data end
    PrintType(typ)
    PrintName(name)
    PrintNumber(S.HexBytes(head) .. ((shown > #head) and " ..." or ""))
    if not whole then
        PrintWarningComment(string.format("%.0f bytes, but only %.0f left in the file", size, left))
    elseif comment and comment ~= "" then
        PrintSLComment(comment)
    end
    A.Seek(A.Pos() + shown)
    CrLf()
    return whole
end

local function Comment(comment, value)
    local warn
    if type(comment) == "function" then comment, warn = comment(value) end
    if comment and comment ~= "" then
        if warn then PrintWarningComment(comment) else PrintSLComment(comment) end
    end
end

-- A run of bytes shown as a quoted string; as layout's Text, with the
-- size checked against unsigned bytes left.
function A.Text(size, typ, name, comment)
    A.Need(size, name)
    local data = size > 0 and ReadBytes(size).Data or ""
    PrintType(typ)
    PrintName(name)
    PrintDoubleQuotedString(data)
    Comment(comment, data)
    CrLf()
    return data
end

-- A short run of bytes shown in hexadecimal, the first `limit` of them.
function A.Raw(size, typ, name, comment, limit)
    A.Need(size, name)
    local data = size > 0 and ReadBytes(size).Data or ""
    PrintType(typ)
    PrintName(name)
    PrintNumber(S.HexBytes(data, limit or 16))
    Comment(comment, data)
    CrLf()
    return data
end

-- The offset of the next `pattern` (a plain string) at or after `from`
-- and before `limit`, or nil. The file is read in windows, so the search
-- stops at the limit rather than running through a large file.
function A.Find(pattern, from, limit)
    local window = 1048576
    local save = GetFilePosition()
    local at = from
    local found
    while at + #pattern <= limit do
        local length = math.min(window, limit - at)
        A.Seek(at)
        local i = string.find(PeekBytes(length).Data, pattern, 1, true)
        if i then found = at + i - 1 break end
        if at + length >= limit then break end
        at = at + length - #pattern + 1
    end
    SetFilePosition(save)
    return found
end

-- An unsigned number from bytes i..j of a string, little- or big-endian
-- (exact up to 2^53).
function A.LE(s, i, j)
    local v = 0
    for k = j, i, -1 do v = v * 256 + (string.byte(s, k) or 0) end
    return v
end

function A.BE(s, i, j)
    local v = 0
    for k = i, j do v = v * 256 + (string.byte(s, k) or 0) end
    return v
end

-- A field read as raw bytes and printed with a value of our own making:
-- `decode` turns the bytes into (value text, comment, warn).
function A.Field(size, typ, name, decode)
    A.Need(size, name)
    local data = ReadBytes(size).Data
    local value, comment, warn = decode(data)
    PrintType(typ)
    PrintName(name)
    PrintNumber(value)
    if comment and comment ~= "" then
        if warn then PrintWarningComment(comment) else PrintSLComment(comment) end
    end
    CrLf()
    return data
end

-- Text of a Unix time (UTC), or nil when the library cannot place it.
function A.UnixTime(v)
    if v < 0 or v >= TWO32 then return nil end
    local t = DecodeUnixTime(v, true)
    if not t then return nil end
    return string.format("%04d-%02d-%02d %02d:%02d:%02d UTC", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second)
end

-- Decimal text of a whole number up to 2^53 without string.format's
-- 32-bit limits.
function A.Dec(v)
    return string.format("%.0f", v)
end

return A
