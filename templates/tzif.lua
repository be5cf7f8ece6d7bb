-- Time zone information file (TZif, versions 1 to 4): headers, transition times with their local time types, types with offsets and abbreviations, leap second records, standard/wall and UT indicators, for the 32-bit and the 64-bit data, and the POSIX TZ string footer
-- magic: 0 "TZif"
-- extensions: tzif tz
-- param: limit the most transitions listed per data block (default 10000; all: every one)
local S = require "layout"
local K = require "mediakit"
local R = require "rows"

local DATE_RANGE = 1e12     -- seconds either side of 1970 shown as a date

local size, limit

local function Date(v)
    if v > -DATE_RANGE and v < DATE_RANGE then return K.Date(v) .. " UTC" end
    return v < 0 and "before any date" or "after any date"
end

local function Offset(v)
    local sign = v < 0 and "-" or "+"
    v = math.abs(v)
    local text = string.format("UTC%s%02d:%02d", sign, math.floor(v / 3600), math.floor(v / 60) % 60)
    if v % 60 ~= 0 then text = text .. string.format(":%02d", v % 60) end
    return text
end

local function Header(name)
    S.Struct("struct", name, "44 bytes")
    S.Text(4, "char", "Magic[4]", function(v) if v ~= "TZif" then return "not TZif", true end end)
    local version = S.U(1, "char", "Version", function(v)
        if v == 0 then return "version 1" end
        if v >= 0x32 and v <= 0x34 then return "version " .. string.char(v) end
        return "unknown version", true
    end, Hex)
    S.Raw(15, "BYTE", "Reserved[15]")
    local h = {version = version}
    h.isut = S.U(4, "DWORD", "IsUtCount")
    h.isstd = S.U(4, "DWORD", "IsStdCount")
    h.leap = S.U(4, "DWORD", "LeapCount")
    h.time = S.U(4, "DWORD", "TimeCount")
    h.type = S.U(4, "DWORD", "TypeCount", function(v) if v == 0 then return "at least one type is needed", true end end)
    h.char = S.U(4, "DWORD", "CharCount", function(v) if v == 0 then return "at least one character is needed", true end end)
    S.End()
    if h.isut ~= 0 and h.isut ~= h.type then S.Warn("IsUtCount is neither 0 nor TypeCount") end
    if h.isstd ~= 0 and h.isstd ~= h.type then S.Warn("IsStdCount is neither 0 nor TypeCount") end
    return h
end

-- The types are read ahead so that transitions can name theirs.
local function Peek(at, n)
    if n == 0 then return "" end
    return S.BytesAt(at, n)
end

local function ReadTypes(h, at)
    local types = {}
    local names = Peek(at + h.type * 6, h.char)
    local raw = Peek(at, h.type * 6)
    for i = 0, h.type - 1 do
        local offset = S.Signed(S.BE(raw, i * 6 + 1, 4), 32)
        local index = string.byte(raw, i * 6 + 6)
        local name = index < h.char and string.match(names, "^[^%z]*", index + 1) or nil
        types[i] = {offset = offset, dst = string.byte(raw, i * 6 + 5), name = name}
    end
    return types
end

local function TypeText(t)
    if not t then return nil end
    return (t.name and S.Printable(t.name) .. ", " or "") .. Offset(t.offset) .. (t.dst ~= 0 and ", DST" or "")
end

local function Data(h, wide)
    local timeSize = wide and 8 or 4
    local length = h.time * (timeSize + 1) + h.type * 6 + h.char + h.leap * (timeSize + 4) + h.isstd + h.isut
    local start = S.Pos()
    if length > S.Left() then
        S.Warn(string.format("the %d-bit data needs %.0f bytes, but the file ends %.0f bytes further on",
            timeSize * 8, length, S.Left()))
        return false
    end
    local typesAt = start + h.time * (timeSize + 1)
    local types = ReadTypes(h, typesAt)
    S.Struct("struct", wide and "Data64" or "Data32", S.Dec(length) .. " bytes")

    if h.time > 0 then
        S.Struct("table", "Transitions", S.Dec(h.time) .. " transition times")
        local previous
        R.Each(h.time, limit, "transitions", function(i)
            S.At(start + i * timeSize)
            local v = S.I(timeSize, wide and "INT64" or "INT32", "Time[" .. i .. "]", function(v)
                if previous and previous.i == i - 1 and v <= previous.v then
                    return Date(v) .. ", not after the one before", true
                end
                return Date(v)
            end)
            previous = {i = i, v = v}
        end)
        S.End()

        local indexAt = start + h.time * timeSize
        S.At(indexAt)
        S.Struct("table", "TransitionTypes", S.Dec(h.time) .. " type indices")
        R.Each(h.time, limit, "type indices", function(i)
            S.At(indexAt + i)
            S.U(1, "BYTE", "Type[" .. i .. "]", function(v)
                if v >= h.type then return "no such type", true end
                return TypeText(types[v])
            end)
        end)
        S.End()
    end

    S.At(typesAt)
    S.Struct("table", "LocalTimeTypes", S.Dec(h.type) .. " types")
    for i = 0, h.type - 1 do
        S.Struct("struct", "LocalTimeType[" .. i .. "]", TypeText(types[i]))
        S.I(4, "INT32", "UtOffset", function(v)
            if v == -2147483648 then return "not allowed", true end
            return Offset(v)
        end)
        S.U(1, "BYTE", "IsDst", S.Enum({[0] = "standard time", [1] = "daylight saving time"}))
        S.U(1, "BYTE", "DesignationIndex", function(v)
            if v >= h.char then return "past the designations", true end
            if not types[i].name or #types[i].name + v >= h.char then return "no terminating zero", true end
            return '"' .. S.Printable(types[i].name) .. '"'
        end)
        S.End()
    end
    S.End()

    local charsAt = S.Pos()
    S.Struct("table", "Designations", S.Dec(h.char) .. " bytes")
    local chars = Peek(charsAt, h.char)
    local from = 1
    while from <= h.char do
        local stop = string.find(chars, "%z", from) or h.char
        S.Text(stop - from + 1, "char", "Designation", function(v)
            if string.sub(v, -1) ~= "\0" then return "no terminating zero", true end
        end)
        from = stop + 1
    end
    S.End()

    if h.leap > 0 then
        S.Struct("table", "LeapSeconds", S.Dec(h.leap) .. " records")
        local leapAt = S.Pos()
        local last
        R.Each(h.leap, limit, "leap second records", function(i)
            S.At(leapAt + i * (timeSize + 4))
            S.Struct("struct", "Leap[" .. i .. "]")
            S.I(timeSize, wide and "INT64" or "INT32", "Occurrence", Date)
            local correction = S.I(4, "INT32", "Correction", function(v)
                local step = last and v - last.v or v
                if last and last.i == i - 1 and step ~= 1 and step ~= -1 then
                    return "changes by " .. step .. " seconds, not one", true
                end
                return (v >= 0 and "+" or "") .. v .. " s"
            end)
            last = {i = i, v = correction}
            S.End()
        end)
        S.At(leapAt + h.leap * (timeSize + 4))
        S.End()
    end

    for _, indicator in ipairs({{"StandardWallIndicators", h.isstd, "standard time", "wall clock time"},
                                {"UtLocalIndicators", h.isut, "UT", "local time"}}) do
        local name, count, yes, no = indicator[1], indicator[2], indicator[3], indicator[4]
        if count > 0 then
            S.Struct("table", name, S.Dec(count) .. " bytes, one per type")
            for i = 0, count - 1 do
                S.U(1, "BYTE", "Type[" .. i .. "]", function(v)
                    if v > 1 then return "neither 0 nor 1", true end
                    return v == 1 and yes or no
                end)
            end
            S.End()
        end
    end
    S.End()
    return true
end

local function Footer()
    if S.Left() == 0 then
        S.Warn("no TZ string footer")
        return
    end
    S.Struct("struct", "Footer")
    S.Text(1, "char", "Newline", function(v) if v ~= "\n" then return "not a newline", true end end)
    local text = PeekBytes(math.min(S.Left(), 4096)).Data
    local stop = string.find(text, "\n", 1, true)
    if stop then
        S.Text(stop - 1, "char", "TzString", function(v)
            if v == "" then return "no rule for times after the last transition" end
        end)
        S.Text(1, "char", "Newline")
    else
        S.Text(#text, "char", "TzString")
        S.Warn("the TZ string has no closing newline")
    end
    S.End()
end

S.Run(function()
    S.Begin(10, 24, 64)
    Motorola()
    size = S.Left()
    limit = S.Limit(10000)
    if size < 44 then S.Stop("a TZif header needs 44 bytes; the file has " .. size) end
    local h = Header("Header")
    if not Data(h, false) then return end
    if h.version ~= 0 then
        S.Need(44, "the 64-bit header")
        local h2 = Header("Header64")
        if h2.version ~= h.version then S.Warn("the two headers give different versions") end
        if not Data(h2, true) then return end
        Footer()
    end
    if S.Left() > 0 then S.Warn(S.Dec(S.Left()) .. " bytes after the end of the data") end
end)
