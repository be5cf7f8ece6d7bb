-- MessagePack data (one object or a stream of them): every value with its format byte, integers, floats, strings, binary, extension types (timestamps decoded), arrays and maps folded with their keys; long streams counted with the last object listed
-- extensions: msgpack mpk
-- param: limit the most values listed in all (default 20000; all: every one)
local S = require "layout"
local K = require "mediakit"
local R = require "rows"

local DEPTH_LIMIT = 64
local TAIL_VALUES = 200
local TEXT_LIMIT = 256

local budget

-- What the format byte at `s` says: kind, the length of the header, and
-- the length, count or value it carries.
--   kinds: int, nil, bool, float, str, bin, ext, array, map, unused
local function Head(b, s)
    local function n(size) return S.BE(s, 2, size) end
    if b <= 0x7F then return "int", 1, b, "fixint" end
    if b <= 0x8F then return "map", 1, b - 0x80, "fixmap" end
    if b <= 0x9F then return "array", 1, b - 0x90, "fixarray" end
    if b <= 0xBF then return "str", 1, b - 0xA0, "fixstr" end
    if b >= 0xE0 then return "int", 1, b - 256, "fixint" end
    if b == 0xC0 then return "nil", 1, nil, "nil" end
    if b == 0xC2 or b == 0xC3 then return "bool", 1, b == 0xC3, "bool" end
    if b >= 0xC4 and b <= 0xC6 then local w = 2 ^ (b - 0xC4) return "bin", 1 + w, n(w), "bin" .. 8 * w end
    if b >= 0xC7 and b <= 0xC9 then local w = 2 ^ (b - 0xC7) return "ext", 2 + w, n(w), "ext" .. 8 * w end
    if b == 0xCA then return "float", 5, 4, "float32" end
    if b == 0xCB then return "float", 9, 8, "float64" end
    if b >= 0xCC and b <= 0xCF then local w = 2 ^ (b - 0xCC) return "uint", 1 + w, w, "uint" .. 8 * w end
    if b >= 0xD0 and b <= 0xD3 then local w = 2 ^ (b - 0xD0) return "sint", 1 + w, w, "int" .. 8 * w end
    if b >= 0xD4 and b <= 0xD8 then local w = 2 ^ (b - 0xD4) return "ext", 2, w, "fixext" .. w end
    if b >= 0xD9 and b <= 0xDB then local w = 2 ^ (b - 0xD9) return "str", 1 + w, n(w), "str" .. 8 * w end
    if b == 0xDC or b == 0xDD then local w = b == 0xDC and 2 or 4 return "array", 1 + w, n(w), "array" .. 8 * w end
    if b == 0xDE or b == 0xDF then local w = b == 0xDE and 2 or 4 return "map", 1 + w, n(w), "map" .. 8 * w end
    return "unused", 1, nil, "never used"
end

-- Where the value at `at` ends, walking containers without listing them;
-- nil when the file ends first or the byte 0xC1 turns up.
local function Skip(at, limit)
    local pending = 1
    while pending > 0 do
        if at >= limit then return nil end
        S.Seek(at)
        local s = S.Peek(math.min(9, limit - at))
        local kind, head, n = Head(string.byte(s, 1), s)
        if kind == "unused" or at + head > limit then return nil end
        pending = pending - 1
        if kind == "array" then pending = pending + n
        elseif kind == "map" then pending = pending + 2 * n end
        at = at + head
        if kind == "str" or kind == "bin" or kind == "ext" then at = at + n end
    end
    return at
end

-- A timestamp extension (type -1) as text.
local function Timestamp(data)
    local seconds, nanoseconds
    if #data == 4 then seconds, nanoseconds = S.BE(data, 1, 4), 0
    elseif #data == 8 then
        local high = S.BE(data, 1, 4)
        nanoseconds = math.floor(high / 4)
        seconds = (high % 4) * 4294967296 + S.BE(data, 5, 4)
    elseif #data == 12 then
        nanoseconds = S.BE(data, 1, 4)
        seconds = S.BE(data, 5, 8)
        if string.byte(data, 5) >= 128 then seconds = seconds - 2 ^ 64 end
    else
        return nil
    end
    if math.abs(seconds) > 1e11 then return "timestamp out of the calendar's range" end
    return string.format("%s.%09d UTC", K.Date(seconds), nanoseconds)
end

local Value

-- The entries of an array or map of `count` at the cursor.
local function Entries(kind, count, limit, depth)
    local listed = 0
    for i = 0, count - 1 do
        if S.Pos() >= limit then
            S.Warn(string.format("the file ends after %d of %.0f %s", i, count, kind == "map" and "pairs" or "elements"))
            return
        end
        if budget <= 0 then
            -- The rest of the container is walked, not listed.
            local at, rest = S.Pos(), (count - i) * (kind == "map" and 2 or 1)
            local finish = at
            for _ = 1, rest do
                finish = finish and Skip(finish, limit)
            end
            S.At(at)
            S.Line("values", "Rest", string.format("%.0f more %s not listed%s", count - i,
                kind == "map" and "pairs" or "elements", S.Hint()))
            if not finish then S.Stop("the file ends inside the container") end
            S.At(finish)
            return
        end
        if kind == "map" then
            -- A key that is a short string or a number names its value.
            local at = S.Pos()
            local s = S.Peek(math.min(TEXT_LIMIT + 9, limit - at))
            local k, head, n = Head(string.byte(s, 1), s)
            local name
            if k == "str" and n <= 64 and head + n <= #s then
                name = S.Printable(string.sub(s, head + 1, head + n))
                if name == "" then name = '""' end
            elseif k == "int" then
                name = "[" .. n .. "]"
            end
            if name then
                S.Seek(at + head + (k == "str" and n or 0))
                Value(limit, depth, name, at)
            else
                Value(limit, depth, "Key[" .. i .. "]")
                Value(limit, depth, "Value[" .. i .. "]")
            end
        else
            Value(limit, depth, "[" .. i .. "]")
        end
    end
end

-- One value at the cursor (or, for a map value named by its key, at
-- `lineAt`, where the key starts).
function Value(limit, depth, name, lineAt)
    local at = S.Pos()
    if at >= limit then S.Stop(name .. ": the file ends before it") end
    if lineAt then S.At(lineAt) S.Seek(at) end
    local s = S.Peek(math.min(9, limit - at))
    local b = string.byte(s, 1)
    local kind, head, n, format = Head(b, s)
    if at + head > limit then S.Stop(name .. ": the file ends inside its header") end
    budget = budget - 1
    if kind == "array" or kind == "map" then
        S.Struct(kind, name, format .. ", " .. S.Dec(n) .. (kind == "map" and " pairs" or " elements"))
        S.Seek(at + head)
        if depth >= DEPTH_LIMIT then
            local finish = Skip(at, limit)
            S.Line("values", "Nested", "nested too deeply; not listed")
            if not finish then S.Stop("the file ends inside the container") end
            S.At(finish)
        else
            UpdateAddress()
            Entries(kind, n, limit, depth + 1)
        end
        S.End()
        return
    end
    S.Seek(at + head)
    local text, comment, warn
    if kind == "int" then
        text = S.Dec(n)
    elseif kind == "uint" or kind == "sint" then
        S.Seek(at + 1)
        return (kind == "uint" and S.U or S.I)(n, format, name)
    elseif kind == "nil" then
        text = "nil"
    elseif kind == "bool" then
        text = n and "true" or "false"
    elseif kind == "float" then
        S.Seek(at + 1)
        local v = n == 4 and ToR32(ReadBytes(4)) or ToR64(ReadBytes(8))
        for digits = n == 4 and 9 or 15, 17 do
            text = string.format("%." .. digits .. "g", v)
            if tonumber(text) == v then break end
        end
    elseif kind == "str" then
        if S.Pos() + n > limit then S.Stop(string.format("%s: a string of %.0f bytes runs past the end of the file", name, n)) end
        local data = S.Peek(math.min(n, TEXT_LIMIT))
        S.Seek(S.Pos() + n)
        PrintType(format)
        PrintName(name)
        PrintDoubleQuotedString(data)
        if n > #data then PrintPunctuation(" ...") PrintSLComment(S.Dec(n) .. " bytes") end
        CrLf()
        return
    elseif kind == "bin" then
        if S.Pos() + n > limit then S.Stop(string.format("%s: %.0f bytes of binary data run past the end of the file", name, n)) end
        local data = S.Peek(math.min(n, 16))
        S.Seek(S.Pos() + n)
        text, comment = S.HexBytes(data) .. (n > 16 and " ..." or ""), S.Dec(n) .. " bytes"
    elseif kind == "ext" then
        local typ = S.Signed(string.byte(S.BytesAt(at + head - 1, 1)), 8)
        if S.Pos() + n > limit then S.Stop(string.format("%s: an extension of %.0f bytes runs past the end of the file", name, n)) end
        local data = S.Peek(math.min(n, 16))
        S.Seek(S.Pos() + n)
        text = S.HexBytes(data) .. (n > 16 and " ..." or "")
        if typ == -1 then
            comment = Timestamp(data)
            if not comment then comment, warn = "a timestamp of " .. S.Dec(n) .. " bytes", true end
        else
            comment = "extension type " .. typ .. ", " .. S.Dec(n) .. " bytes"
        end
    else
        S.Stop(string.format("%s: format byte %s is never used", name, S.Hex(b, 2)))
    end
    PrintType(format)
    PrintName(name)
    PrintNumber(text)
    if comment then if warn then PrintWarningComment(comment) else PrintSLComment(comment) end end
    CrLf()
end

S.Run(function()
    S.Begin(12, 22, 64)
    Motorola()
    local fileSize = S.Left()
    budget = S.Limit(20000)
    R.Stream(fileSize, "Object", "objects", "Objects", TAIL_VALUES, function(name) Value(fileSize, 0, name) end, Skip,
        function(n) budget = n or budget return budget end)
end)
