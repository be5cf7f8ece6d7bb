-- Helpers shared by the disk and file-system templates: offsets and sizes
-- as unsigned numbers (images reach past 2 GiB), little-endian values
-- taken from peeked strings, GUIDs, UTF-16 names, and long blocks shown by
-- their first bytes without reading them whole.

local S = require "layout"

local D = {}

local TWO32 = 4294967296
D.TWO32 = TWO32

-- Bytes from the cursor to the end of the file, unsigned.
function D.Left()
    return S.Unsigned(BytesTillEOF())
end

-- The cursor's offset, unsigned.
function D.Pos()
    return S.Unsigned(GetFilePosition().Offset)
end

-- Moves to an unsigned offset below 4 GiB: Seek takes signed numbers, so
-- offsets of 2 GiB and more go in as their negative twins.
function D.Seek(offset)
    if offset >= 2147483648 then offset = offset - TWO32 end
    Seek(offset)
end

-- Moves and tags the fresh line with the new offset.
function D.At(offset)
    D.Seek(offset)
    UpdateAddress()
end

-- Whether `n` bytes at the unsigned offset lie inside the file, whose
-- size `size` the template measured at its start.
function D.Inside(size, offset, n)
    return offset >= 0 and offset + n <= size and offset < TWO32
end

-- Stops when fewer than `n` bytes are left for `what` (unsigned).
function D.Need(n, what)
    local left = D.Left()
    if left < n then
        S.Stop(string.format("%s needs %.0f bytes, but the file ends %.0f bytes further on", what, n, left))
    end
end

-- `n` bytes at the unsigned offset without moving the cursor, or nil
-- when the file ends first.
function D.PeekAt(offset, n, size)
    if not D.Inside(size, offset, n) then return nil end
    local saved = GetFilePosition()
    D.Seek(offset)
    local data = PeekBytes(n).Data
    SetFilePosition(saved)
    return data
end

local function Comment(comment, value)
    if type(comment) == "function" then
        local text, warn = comment(value)
        if warn and text then PrintWarningComment(text) return end
        comment = text
    end
    if comment and comment ~= "" then PrintSLComment(comment) end
end

-- Bytes shown as a quoted string, as S.Text does, but checked against the
-- bytes left as an unsigned number, so it works past 2 GiB.
function D.Text(size, typ, name, comment)
    D.Need(size, name)
    local item = size > 0 and ReadBytes(size) or {Data = ""}
    PrintType(typ)
    PrintName(name)
    PrintDoubleQuotedString(item.Data)
    Comment(comment, item.Data)
    CrLf()
    return item.Data, item
end

-- Bytes shown in hexadecimal, the first `limit` of them (as S.Raw).
function D.Raw(size, typ, name, comment, limit)
    D.Need(size, name)
    local item = size > 0 and ReadBytes(size) or {Data = ""}
    PrintType(typ)
    PrintName(name)
    PrintNumber(S.HexBytes(item.Data, limit or 16))
    Comment(comment, item.Data)
    CrLf()
    return item.Data, item
end

-- Little-endian numbers from a string, `i` counted from 1.
function D.u8(s, i) return string.byte(s, i) end
function D.u16(s, i) return string.byte(s, i) + 256 * string.byte(s, i + 1) end
function D.u32(s, i) return D.u16(s, i) + 65536 * D.u16(s, i + 2) end
function D.u64(s, i) return D.u32(s, i) + TWO32 * D.u32(s, i + 4) end
-- Big-endian ones.
function D.b16(s, i) return 256 * string.byte(s, i) + string.byte(s, i + 1) end
function D.b32(s, i) return 65536 * D.b16(s, i) + D.b16(s, i + 2) end

-- A number as decimal text, whatever its size (%d is 32-bit here).
function D.Dec(v)
    return string.format("%.0f", v)
end

-- A GUID in its usual text form: the first three fields little-endian.
function D.GuidText(s)
    local t = {}
    for _, i in ipairs({4, 3, 2, 1, 0, 6, 5, 0, 8, 7, 0, 9, 10, 0, 11, 12, 13, 14, 15, 16}) do
        if i == 0 then t[#t + 1] = "-" else t[#t + 1] = string.format("%02X", string.byte(s, i)) end
    end
    return table.concat(t)
end

-- UTF-16LE text up to its first zero unit (or `stop` unit, if given);
-- characters outside ASCII show as "?" (the listing is in an 8-bit code
-- page).
function D.Utf16(s, stop)
    local t = {}
    for i = 1, #s - 1, 2 do
        local unit = D.u16(s, i)
        if unit == 0 or unit == stop then break end
        t[#t + 1] = unit < 128 and string.char(unit) or "?"
    end
    return table.concat(t)
end

-- A declaration whose value is text the template made up (GUIDs, names).
function D.Value(size, typ, name, text, comment, quoted)
    local item = ReadBytes(size)
    PrintType(typ)
    PrintName(name)
    if quoted then PrintDoubleQuotedString(text) else PrintNumber(text) end
    Comment(comment, item.Data)
    CrLf()
    return item.Data
end

-- A UUID stored byte by byte (big-endian), as Linux file systems keep it.
function D.UuidText(s)
    local t = {}
    for i = 1, 16 do
        t[#t + 1] = string.format("%02x", string.byte(s, i))
        if i == 4 or i == 6 or i == 8 or i == 10 then t[#t + 1] = "-" end
    end
    return table.concat(t)
end

function D.Uuid(typ, name, comment)
    return D.Value(16, typ, name, D.UuidText(PeekBytes(16).Data), comment)
end

-- A fixed-size text field padded with zeros: shown without the padding.
function D.CString(size, typ, name, comment)
    local text = PeekBytes(size).Data
    local cut = string.find(text, "%z")
    if cut then text = string.sub(text, 1, cut - 1) end
    return D.Value(size, typ, name, S.Printable(text), comment, true), text
end

function D.Guid(typ, name, comment)
    local data = PeekBytes(16).Data
    return D.Value(16, typ, name, D.GuidText(data), comment)
end

-- A long run of bytes: its first ones are shown, the rest skipped, so
-- megabytes cost nothing. The file must hold them (checked).
function D.Block(size, typ, name, comment, limit)
    D.Need(size, name)
    local shown = math.min(size, limit or 16)
    local head = shown > 0 and PeekBytes(shown).Data or ""
    local text = S.HexBytes(head)
    if size > shown then text = text .. " ..." end
    PrintType(typ)
    PrintName(name)
    PrintNumber(text)
    Comment(comment)
    local rest = size
    while rest > 0 do
        local step = math.min(rest, 0x40000000)
        SkipBytes(step)
        rest = rest - step
    end
    CrLf()
end

-- Whether a string is all zero bytes.
function D.Zero(s)
    return not string.find(s, "[^%z]")
end

-- Size in readable units.
function D.Size(bytes)
    local units = {"bytes", "KiB", "MiB", "GiB", "TiB"}
    local i = 1
    while bytes >= 1024 and i < #units do bytes, i = bytes / 1024, i + 1 end
    if i == 1 then return D.Dec(bytes) .. " bytes" end
    return string.format("%.1f %s", bytes, units[i])
end

return D
