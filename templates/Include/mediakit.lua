-- Helpers shared by the media, document and capture templates: numbers
-- taken from byte strings, fields of odd widths, and the one-line summary
-- that stands for a long run of similar records.
local S = require "layout"

local K = {}

-- Unsigned big-endian number of `n` bytes of `s` from position `i` (1-based).
function K.BE(s, i, n)
    local v = 0
    for k = i, i + n - 1 do v = v * 256 + (string.byte(s, k) or 0) end
    return v
end

-- Unsigned little-endian number of `n` bytes of `s` from position `i`.
function K.LE(s, i, n)
    local v = 0
    for k = i + n - 1, i, -1 do v = v * 256 + (string.byte(s, k) or 0) end
    return v
end

-- Moves the cursor to an unsigned offset. The library takes offsets as
-- signed 32-bit numbers, so one of 2 GiB or more goes over as its negative
-- twin, which names the same 32-bit position.
function K.Seek(offset)
    if offset >= 2147483648 then offset = offset - 4294967296 end
    Seek(offset)
end

-- Moves the cursor and tags the fresh line with the new offset.
function K.At(offset)
    K.Seek(offset)
    UpdateAddress()
end

-- The bytes left from the cursor to the end of the file, unsigned.
function K.Left()
    return S.Unsigned(BytesTillEOF())
end

-- Stops the template when fewer than `n` bytes are left for `what`; the
-- remainder is taken unsigned, so files of 2 GiB and more pass.
function K.Need(n, what)
    local left = K.Left()
    if left < n then
        S.Stop(string.format("%s needs %.0f bytes, but the file ends %.0f bytes further on", what, n, left))
    end
end

local function Comment(comment, value)
    if type(comment) == "function" then
        local text, warn = comment(value)
        if text and text ~= "" then
            if warn then PrintWarningComment(text) else PrintSLComment(text) end
        end
    elseif comment and comment ~= "" then
        PrintSLComment(comment)
    end
end

-- A run of bytes shown as a quoted string (as layout's Text, with the
-- unsigned remainder check).
function K.Text(size, typ, name, comment)
    if size < 0 then S.Stop(name .. ": negative size") end
    K.Need(size, name)
    local item = size > 0 and ReadBytes(size) or {Data = ""}
    PrintType(typ)
    PrintName(name)
    PrintDoubleQuotedString(item.Data)
    Comment(comment, item.Data)
    CrLf()
    return item.Data, item
end

-- A run of bytes shown in hexadecimal, the first `limit` of them.
function K.Raw(size, typ, name, comment, limit)
    if size < 0 then S.Stop(name .. ": negative size") end
    K.Need(size, name)
    local item = size > 0 and ReadBytes(size) or {Data = ""}
    PrintType(typ)
    PrintName(name)
    PrintNumber(S.HexBytes(item.Data, limit or 16))
    Comment(comment, item.Data)
    CrLf()
    return item.Data, item
end

-- The cursor's offset, unsigned.
function K.Pos()
    return S.Unsigned(GetFilePosition().Offset)
end

-- A field of any width read as one number in the given byte order
-- ("be" or "le"); `show` turns the value into its text (decimal when
-- absent). Useful for 3-, 5- and 6-byte fields.
function K.Field(size, order, typ, name, comment, show)
    K.Need(size, name)
    local item = ReadBytes(size)
    local v = (order == "le" and K.LE or K.BE)(item.Data, 1, size)
    PrintType(typ)
    PrintName(name)
    PrintNumber(show and show(v) or string.format("%.0f", v))
    if type(comment) == "function" then
        local text, warn = comment(v)
        if text and text ~= "" then
            if warn then PrintWarningComment(text) else PrintSLComment(text) end
        end
    elseif comment and comment ~= "" then
        PrintSLComment(comment)
    end
    CrLf()
    return v, item
end

-- A four-character code shown as quoted text.
function K.FourCC(typ, name, comment)
    return K.Text(4, typ or "CHAR", name, comment)
end

-- One line that stands for `count` records not listed one by one, tagged
-- with the offset where they start.
function K.Summary(typ, name, offset, text)
    K.At(offset)
    S.Line(typ, name, text)
end

-- Decimal text of a number that may exceed 2^31 (string.format's %d is
-- 32-bit in this interpreter).
function K.Dec(v)
    return string.format("%.0f", v)
end

-- Latin-1 text of UTF-16 code units when every unit is below 256, else nil.
function K.Utf16Latin(s, bigEndian)
    local t = {}
    local start = 1
    if #s >= 2 then
        local a, b = string.byte(s, 1, 2)
        if a == 0xFE and b == 0xFF then bigEndian, start = true, 3
        elseif a == 0xFF and b == 0xFE then bigEndian, start = false, 3 end
    end
    for i = start, #s - 1, 2 do
        local a, b = string.byte(s, i, i + 1)
        local high, low = a, b
        if not bigEndian then high, low = b, a end
        if high ~= 0 then return nil end
        if low == 0 then break end
        t[#t + 1] = string.char(low)
    end
    return table.concat(t)
end

-- A fixed-size text field shown up to its first zero byte (the zeros
-- that pad it are not text).
function K.Fixed(size, typ, name, comment)
    K.Need(size, name)
    local data = ReadBytes(size).Data
    local text = string.match(data, "^[^%z]*")
    PrintType(typ)
    PrintName(name)
    PrintDoubleQuotedString(text)
    if comment and comment ~= "" then PrintSLComment(comment) end
    CrLf()
    return text
end

-- A large run of bytes: its first `limit` bytes in hexadecimal, without
-- reading the rest (media data may be gigabytes long). A run longer than
-- the file is cut to what is there, with a warning.
function K.Block(size, typ, name, comment, limit)
    local left = K.Left()
    local cut = size > left
    if cut then size = left end
    local start = K.Pos()
    local shown = ""
    if size > 0 then shown = PeekBytes(math.min(size, limit or 16)).Data end
    K.Seek(start + size)
    PrintType(typ)
    PrintName(name)
    local text = S.HexBytes(shown)
    if size > #shown then text = text .. " ..." end
    PrintNumber(text)
    if cut then
        PrintWarningComment("cut short by the end of the file")
    elseif comment and comment ~= "" then
        PrintSLComment(comment)
    end
    CrLf()
    return size
end

-- Civil date and time of a count of seconds since 1970-01-01 (any size,
-- negative before 1970).
function K.Date(seconds)
    local days = math.floor(seconds / 86400)
    local rest = seconds - days * 86400
    -- Days to a civil date, by eras of 400 years.
    local z = days + 719468
    local era = math.floor(z / 146097)
    local doe = z - era * 146097
    local yoe = math.floor((doe - math.floor(doe / 1460) + math.floor(doe / 36524) - math.floor(doe / 146096)) / 365)
    local y = yoe + era * 400
    local doy = doe - (365 * yoe + math.floor(yoe / 4) - math.floor(yoe / 100))
    local mp = math.floor((5 * doy + 2) / 153)
    local d = doy - math.floor((153 * mp + 2) / 5) + 1
    local m = mp < 10 and mp + 3 or mp - 9
    if m <= 2 then y = y + 1 end
    return string.format("%04d-%02d-%02d %02d:%02d:%02d", y, m, d, math.floor(rest / 3600),
        math.floor(rest / 60) % 60, rest % 60)
end

return K
