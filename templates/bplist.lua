-- Binary property list (bplist00): header, every object in file order with its marker, value and references named (arrays, sets, dictionaries by key), the offset table checked against the objects, and the trailer
-- magic: 0 "bplist00"
-- extensions: plist bplist
-- param: limit the most objects and offsets listed (default 20000; all: every one)
local S = require "layout"
local K = require "mediakit"
local G = require "guard"
local R = require "rows"

local TRAILER = 32
local HEADER = 8
local EPOCH_2001 = 978307200
-- References shown per collection.
local REF_LIMIT = 1000

local trailer, fileSize, offsets, count

-- The marker byte at `at` and its two nibbles.
local function Marker(at)
    local b = string.byte(S.BytesAt(at, 1))
    local high, low = math.floor(b / 16), b % 16
    return b, high, low
end

-- A length that a marker's low nibble 0xF leaves to an int object after it.
local function Length(at, low)
    if low ~= 15 then return low, at + 1 end
    if at + 2 > fileSize then S.Stop("the object's length runs past the end of the file") end
    local b = string.byte(S.BytesAt(at + 1, 1))
    if math.floor(b / 16) ~= 1 then S.Stop("the length after the marker is not an int object") end
    local width = 2 ^ (b % 16)
    if width > 8 or at + 2 + width > fileSize then S.Stop("the object's length runs past the end of the file") end
    return S.BE(S.BytesAt(at + 2, width), 1, width), at + 2 + width
end

-- A short description of object `index` for references to it.
local describe
local function Brief(index)
    if index >= count then return "#" .. S.Dec(index) .. " (no such object)", true end
    local at = offsets[index + 1]
    if not at or at < HEADER or at >= trailer.tableAt then return "#" .. S.Dec(index) .. " (offset outside the objects)", true end
    local ok, text = pcall(describe, at)
    if not ok then return "#" .. S.Dec(index), false end
    return "#" .. S.Dec(index) .. " " .. text
end

function describe(at)
    local b, high, low = Marker(at)
    if b == 0x00 then return "null" elseif b == 0x08 then return "false" elseif b == 0x09 then return "true" end
    if high == 1 then
        local width = 2 ^ low
        local v = S.BE(S.BytesAt(at + 1, math.min(width, 8)), 1, math.min(width, 8))
        if width == 8 and v >= 2 ^ 63 then v = v - 2 ^ 64 end
        return "int " .. S.Dec(v)
    end
    if high == 5 or high == 6 then
        local n, from = Length(at, low)
        local text = S.BytesAt(from, math.min(high == 5 and n or 2 * n, 40))
        if high == 6 then
            text = K.Utf16Latin(text, true)
            if not text then return "UTF-16 text beyond Latin-1" end
        end
        return "\"" .. S.Printable(text) .. "\"" .. (n > 40 and "..." or "")
    end
    local kinds = {[2] = "real", [3] = "date", [4] = "data", [8] = "uid", [10] = "array", [12] = "set", [13] = "dict"}
    return kinds[high] or "object"
end

local function Refs(name, from, n, width)
    if from + n * width > trailer.tableAt then S.Stop(name .. " run past the objects") end
    local shown = math.min(n, REF_LIMIT)
    local refs = {}
    for i = 0, shown - 1 do
        S.Seek(from + i * width)
        local index = S.BE(ReadBytes(width).Data, 1, width)
        refs[#refs + 1] = index
        local text, warn = Brief(index)
        S.Seek(from + i * width)
        S.U(width, width == 1 and "BYTE" or width == 2 and "WORD" or "REF", name .. "[" .. i .. "]", function()
            return text, warn
        end)
    end
    if n > shown then
        S.Line("refs", name, S.Dec(n - shown) .. " more references not listed")
    end
    S.Seek(from + n * width)
    return refs
end

-- One object at `at`, numbered `index`, that ends before `limit`.
local function Object(index, at, limit)
    local b, high, low = Marker(at)
    S.At(at)
    local width = trailer.refSize
    if b == 0x00 or b == 0x08 or b == 0x09 or b == 0x0F then
        S.U(1, "marker", "Object[" .. index .. "]", function()
            return ({[0x00] = "null", [0x08] = "false", [0x09] = "true", [0x0F] = "fill byte"})[b]
        end, Hex)
    elseif high == 1 then
        local size = 2 ^ low
        if size > 16 then S.Stop("an int of 2^" .. low .. " bytes") end
        S.Struct("int", "Object[" .. index .. "]", "int, " .. size .. " bytes")
        S.U(1, "marker", "Marker", nil, Hex)
        if size <= 8 then
            (size == 8 and S.I or S.U)(size, "int" .. 8 * size, "Value")
        else
            S.Raw(size, "int128", "Value")
        end
        S.End()
    elseif high == 2 then
        local size = 2 ^ low
        if size ~= 4 and size ~= 8 then S.Stop("a real of " .. size .. " bytes") end
        S.Struct("real", "Object[" .. index .. "]", "real")
        S.U(1, "marker", "Marker", nil, Hex)
        local v = size == 4 and ToR32(ReadBytes(4)) or ToR64(ReadBytes(8))
        S.Seek(at + 1)
        S.Raw(size, "real" .. 8 * size, "Value", function() return string.format("%.17g", v) end, size)
        S.End()
    elseif b == 0x33 then
        S.Struct("date", "Object[" .. index .. "]", "date")
        S.U(1, "marker", "Marker", nil, Hex)
        local v = ToR64(ReadBytes(8))
        S.Seek(at + 1)
        S.Raw(8, "real64", "Seconds", function()
            if math.abs(v) > 1e11 then return string.format("%.17g seconds from 2001", v) end
            return string.format("%.17g seconds from 2001: %s UTC", v, K.Date(math.floor(v + EPOCH_2001)))
        end, 8)
        S.End()
    elseif high == 4 or high == 5 or high == 6 then
        local n, from = Length(at, low)
        local size = high == 6 and 2 * n or n
        local kind = high == 4 and "data" or high == 5 and "ascii" or "utf16"
        S.Struct(kind, "Object[" .. index .. "]", kind .. ", " .. S.Dec(n) .. (high == 4 and " bytes" or " characters"))
        S.U(1, "marker", "Marker", nil, Hex)
        if from > at + 1 then S.Raw(from - at - 1, "int", "Length", function() return S.Dec(n) end) end
        if from + size > limit then S.Stop("the object runs past the next object or the offset table") end
        if high == 5 then
            S.Text(size, "CHAR", "Text[" .. S.Dec(n) .. "]", nil, 256)
        elseif high == 6 then
            local raw = PeekBytes(math.min(size, 512)).Data
            local latin = K.Utf16Latin(raw, true)
            S.Seek(from + size)
            PrintType("UTF16BE")
            PrintName("Text[" .. S.Dec(n) .. "]")
            if latin then PrintDoubleQuotedString(latin) else PrintNumber(S.HexBytes(raw, 16)) end
            if size > #raw then PrintPunctuation(" ...") end
            if not latin then PrintSLComment("characters beyond Latin-1") end
            CrLf()
        else
            S.Raw(size, "BYTE", "Data[" .. S.Dec(n) .. "]")
        end
        S.End()
    elseif high == 8 then
        S.Struct("uid", "Object[" .. index .. "]", "uid")
        S.U(1, "marker", "Marker", nil, Hex)
        S.Raw(low + 1, "BYTE", "Value", function(s) return S.Dec(S.BE(s, 1, #s)) end)
        S.End()
    elseif high == 10 or high == 12 or high == 13 then
        local n, from = Length(at, low)
        local kind = high == 10 and "array" or high == 12 and "set" or "dict"
        S.Struct(kind, "Object[" .. index .. "]", kind .. ", " .. S.Dec(n) .. (high == 13 and " pairs" or " elements"))
        S.U(1, "marker", "Marker", nil, Hex)
        if from > at + 1 then S.Raw(from - at - 1, "int", "Length", function() return S.Dec(n) end) end
        if high == 13 then
            Refs("Key", from, n, width)
            Refs("Value", from + n * width, n, width)
        else
            Refs("Element", from, n, width)
        end
        S.End()
    else
        S.U(1, "marker", "Object[" .. index .. "]", function() return "unknown marker", true end, Hex)
    end
end

S.Run(function()
    S.Begin(12, 22, 64)
    G.Begin()
    Motorola()
    fileSize = S.Left()
    S.Need(HEADER + TRAILER, "header and trailer")
    S.Struct("header", "Header")
    S.Text(6, "CHAR", "Magic[6]")
    S.Text(2, "CHAR", "Version[2]", function(v) if v ~= "00" then return "only version 00 is known", true end end)
    S.End()

    -- The trailer says where everything is, so it is read first.
    local t = S.BytesAt(fileSize - TRAILER, TRAILER)
    trailer = {offsetSize = string.byte(t, 7), refSize = string.byte(t, 8), count = S.BE(t, 9, 8),
        top = S.BE(t, 17, 8), tableAt = S.BE(t, 25, 8)}
    count = trailer.count
    local good = trailer.offsetSize >= 1 and trailer.offsetSize <= 8 and trailer.refSize >= 1 and trailer.refSize <= 8
        and trailer.tableAt >= HEADER and trailer.tableAt + count * trailer.offsetSize <= fileSize - TRAILER
    offsets = {}
    local limit = S.Limit(20000)
    if good then
        S.Seek(trailer.tableAt)
        local n = math.min(count, 1048576)
        local raw = PeekBytes(math.max(1, n * trailer.offsetSize)).Data
        for i = 0, n - 1 do offsets[i + 1] = S.BE(raw, i * trailer.offsetSize + 1, trailer.offsetSize) end

        -- Objects in file order; each ends where the next begins.
        local order = {}
        for i, at in ipairs(offsets) do order[#order + 1] = {index = i - 1, at = at} end
        table.sort(order, function(a, b) return a.at < b.at end)
        R.Each(#order, limit, "objects", function(i)
            local k = i + 1
            local o = order[k]
            local nextAt = order[k + 1] and order[k + 1].at or trailer.tableAt
            if o.at < HEADER or o.at >= trailer.tableAt then
                S.Warn(string.format("object %.0f: offset %s lies outside the objects", o.index, S.Hex(o.at, 8)))
            else
                G.Part("object " .. S.Dec(o.index), Object, o.index, o.at, nextAt)
            end
            if k > 1 and o.at == order[k - 1].at then
                S.Warn(string.format("objects %.0f and %.0f share offset %s", order[k - 1].index, o.index, S.Hex(o.at, 8)))
            end
        end)

        S.At(trailer.tableAt)
        S.Struct("offsets", "OffsetTable", S.Dec(count) .. " offsets of " .. trailer.offsetSize .. " bytes")
        R.Each(count, limit, "offsets", function(i)
            S.At(trailer.tableAt + i * trailer.offsetSize)
            S.U(trailer.offsetSize, "OFFSET", "Offset[" .. i .. "]", nil, Hex)
        end)
        S.End()
    end

    S.At(fileSize - TRAILER)
    S.Struct("trailer", "Trailer")
    S.Raw(5, "BYTE", "Unused[5]")
    S.U(1, "BYTE", "SortVersion")
    S.U(1, "BYTE", "OffsetIntSize", function(v) if v < 1 or v > 8 then return "not 1 to 8", true end end)
    S.U(1, "BYTE", "ObjectRefSize", function(v) if v < 1 or v > 8 then return "not 1 to 8", true end end)
    S.U(8, "QWORD", "NumObjects")
    local top, topWarn = good and Brief(trailer.top)
    S.U(8, "QWORD", "TopObject", function(v)
        if v >= count then return "no such object", true end
        return top, topWarn
    end)
    S.U(8, "QWORD", "OffsetTableOffset", function(v)
        if not good then return "the offset table does not fit between the header and the trailer", true end
    end, Hex)
    S.End()
end)
