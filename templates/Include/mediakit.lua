-- Helpers shared by the media, document and capture templates: fields of
-- odd widths, four-character codes, UTF-16 and zero-padded text, the
-- one-line summary that stands for a long run of similar records, and
-- civil dates. Positions, sizes, blocks and numbers from bytes come from
-- layout.
local S = require "layout"

local K = {}

-- A field of any width read as one number in the given byte order
-- ("be" or "le"); `show` turns the value into its text (decimal when
-- absent). Useful for 3-, 5- and 6-byte fields.
function K.Field(size, order, typ, name, comment, show)
    S.Need(size, name)
    local item = ReadBytes(size)
    local v = (order == "le" and S.LE or S.BE)(item.Data, 1, size)
    PrintType(typ)
    PrintName(name)
    PrintNumber(show and show(v) or S.Dec(v))
    S.Comment(comment, v)
    CrLf()
    return v, item
end

-- One line that stands for `count` records not listed one by one, tagged
-- with the offset where they start.
function K.Summary(typ, name, offset, text)
    S.At(offset)
    S.Line(typ, name, text)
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
    S.Need(size, name)
    local data = ReadBytes(size).Data
    local text = string.match(data, "^[^%z]*")
    PrintType(typ)
    PrintName(name)
    PrintDoubleQuotedString(text)
    S.Comment(comment)
    CrLf()
    return text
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
