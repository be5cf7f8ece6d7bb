-- Helpers shared by the disk and file-system templates: bounds checks and
-- peeks at offsets of the image, little-endian values taken from peeked
-- strings, GUIDs, UUIDs, UTF-16 and zero-padded names, and sizes in
-- readable units. Positions, remainders and blocks come from layout.

local S = require "layout"

local D = {}

local TWO32 = 4294967296
D.TWO32 = TWO32

-- Whether `n` bytes at the unsigned offset lie inside the file, whose
-- size `size` the template measured at its start.
function D.Inside(size, offset, n)
    return offset >= 0 and offset + n <= size and offset < TWO32
end

-- `n` bytes at the unsigned offset without moving the cursor, or nil
-- when the file ends first.
function D.PeekAt(offset, n, size)
    if not D.Inside(size, offset, n) then return nil end
    return S.BytesAt(offset, n)
end

-- Little-endian numbers from a string, `i` counted from 1.
function D.u8(s, i) return string.byte(s, i) end
function D.u16(s, i) return S.LE(s, i, 2) end
function D.u32(s, i) return S.LE(s, i, 4) end
function D.u64(s, i) return S.LE(s, i, 8) end
-- Big-endian ones.
function D.b16(s, i) return S.BE(s, i, 2) end
function D.b32(s, i) return S.BE(s, i, 4) end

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
    S.Comment(comment, item.Data)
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

-- Whether a string is all zero bytes.
function D.Zero(s)
    return not string.find(s, "[^%z]")
end

-- Size in readable units.
function D.Size(bytes)
    local units = {"bytes", "KiB", "MiB", "GiB", "TiB"}
    local i = 1
    while bytes >= 1024 and i < #units do bytes, i = bytes / 1024, i + 1 end
    if i == 1 then return S.Dec(bytes) .. " bytes" end
    return string.format("%.1f %s", bytes, units[i])
end

return D
