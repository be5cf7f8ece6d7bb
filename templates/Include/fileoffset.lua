-- File offsets beyond 2 GiB. The library hands offsets and byte counts over
-- as signed 32-bit numbers and takes Seek's argument the same way, so an
-- offset of 2^31 or more travels as its negative twin.
local S = require "layout"

local F = {}

local TWO31, TWO32 = 2147483648, 4294967296

-- The cursor's offset, unsigned.
function F.Tell()
    local o = GetFilePosition().Offset
    if o < 0 then o = o + TWO32 end
    return o
end

-- The bytes left after the cursor, unsigned.
function F.Left()
    local n = BytesTillEOF()
    if n < 0 then n = n + TWO32 end
    return n
end

-- Moves the cursor to an unsigned offset below 2^32.
function F.Seek(n)
    if n >= TWO31 then n = n - TWO32 end
    Seek(n)
end

-- Moves the cursor and tags the fresh listing line with the new offset.
function F.At(n)
    F.Seek(n)
    UpdateAddress()
end

-- Stops the template when fewer than `n` bytes are left for `what`.
function F.Need(n, what)
    local left = F.Left()
    if left < n then
        S.Stop(string.format("%s needs %.0f bytes, but the file ends %.0f bytes further on", what, n, left))
    end
end

-- S.Raw and S.Text with the room counted unsigned.
function F.Raw(size, typ, name, comment, limit)
    F.Need(size, name)
    local data = size > 0 and ReadBytes(size).Data or ""
    PrintType(typ)
    PrintName(name)
    PrintNumber(S.HexBytes(data, limit or 16))
    local warn
    if type(comment) == "function" then comment, warn = comment(data) end
    if comment and comment ~= "" then
        if warn then PrintWarningComment(comment) else PrintSLComment(comment) end
    end
    CrLf()
    return data
end

function F.Text(size, typ, name, comment)
    F.Need(size, name)
    local data = size > 0 and ReadBytes(size).Data or ""
    PrintType(typ)
    PrintName(name)
    PrintDoubleQuotedString(data)
    local warn
    if type(comment) == "function" then comment, warn = comment(data) end
    if comment and comment ~= "" then
        if warn then PrintWarningComment(comment) else PrintSLComment(comment) end
    end
    CrLf()
    return data
end

return F
