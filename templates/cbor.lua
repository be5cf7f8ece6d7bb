-- CBOR data (one item or a sequence of them): every data item with its major type and argument, integers, byte and text strings (indefinite ones by chunk), arrays and maps folded with their keys, tags named and their content, floats of all widths, simple values; long sequences counted with the last item listed
-- extensions: cbor
-- param: limit the most items listed in all (default 20000; all: every one)
local S = require "layout"
local R = require "rows"

local DEPTH_LIMIT = 64
local TAIL_ITEMS = 200
local TEXT_LIMIT = 256

local majors = {[0] = "uint", [1] = "negint", [2] = "bytes", [3] = "text", [4] = "array", [5] = "map", [6] = "tag",
    [7] = "simple"}
local tags = {[0] = "date/time text", [1] = "epoch-based date/time", [2] = "unsigned bignum", [3] = "negative bignum",
    [4] = "decimal fraction", [5] = "bigfloat", [21] = "expected base64url", [22] = "expected base64",
    [23] = "expected base16", [24] = "embedded CBOR", [32] = "URI", [33] = "base64url text", [34] = "base64 text",
    [35] = "regular expression", [36] = "MIME message", [37] = "binary UUID", [256] = "string reference namespace",
    [258] = "set", [259] = "map with non-text keys", [55799] = "self-described CBOR"}

local budget

-- The initial byte and argument of the item at `s`: major type, additional
-- information, the header's length and the argument (nil when indefinite,
-- false when reserved).
local function Head(s)
    local b = string.byte(s, 1)
    local major, info = math.floor(b / 32), b % 32
    if info < 24 then return major, info, 1, info end
    if info <= 27 then
        local w = 2 ^ (info - 24)
        if #s < 1 + w then return major, info, 1 + w, false end
        return major, info, 1 + w, S.BE(s, 2, w)
    end
    if info == 31 then return major, info, 1, nil end
    return major, info, 1, false
end

-- Where the item at `at` ends, walking it without listing; nil when it is
-- damaged or the file ends first. The stack holds, per open container,
-- how many items it still has, or -1 for one that runs to a break.
local function Skip(at, limit)
    local stack = {1}
    while #stack > 0 do
        local top = stack[#stack]
        if top == 0 then
            table.remove(stack)
        else
            if at >= limit then return nil end
            S.Seek(at)
            local major, info, head, arg = Head(S.Peek(math.min(9, limit - at)))
            if arg == false then return nil end
            if major == 7 and info == 31 then
                if top ~= -1 then return nil end
                table.remove(stack)
                at = at + 1
            else
                if top > 0 then stack[#stack] = top - 1 end
                at = at + head
                if arg == nil then
                    if major < 2 or major == 6 then return nil end
                    stack[#stack + 1] = -1
                elseif major == 2 or major == 3 then at = at + arg
                elseif major == 4 then stack[#stack + 1] = arg
                elseif major == 5 then stack[#stack + 1] = 2 * arg
                elseif major == 6 then stack[#stack + 1] = 1 end
            end
        end
    end
    return at
end

-- The decimal text of an 8-byte big-endian argument, exactly (a double
-- holds only 53 bits); for a negative integer, of -1 - argument.
local function Exact64(s, negative)
    return (negative and "-" or "") .. S.BigDec({string.byte(s, 1, 8)}, 256, negative and 1 or 0)
end

-- A half-precision float from its 16 bits.
local function Half(v)
    local sign = v >= 0x8000 and -1 or 1
    local exponent, mantissa = math.floor(v / 1024) % 32, v % 1024
    if exponent == 0 then return sign * mantissa * 2 ^ -24 end
    if exponent == 31 then return mantissa == 0 and sign * math.huge or 0 / 0 end
    return sign * (1 + mantissa / 1024) * 2 ^ (exponent - 15)
end

local function RealText(v, digits)
    if v ~= v then return "nan" end
    if v == math.huge then return "inf" elseif v == -math.huge then return "-inf" end
    local text
    for d = digits, 17 do
        text = string.format("%." .. d .. "g", v)
        if tonumber(text) == v then break end
    end
    return text
end

local Item

local function Line(typ, name, value, comment, warn)
    PrintType(typ)
    PrintName(name)
    if value then PrintNumber(value) end
    if comment then if warn then PrintWarningComment(comment) else PrintSLComment(comment) end end
    CrLf()
end

-- A definite byte or text string at the cursor (header read): one line.
local function String(major, length, limit, typ, name, comment)
    if S.Pos() + length > limit then
        S.Stop(string.format("%s: a string of %.0f bytes runs past the end of the file", name, length))
    end
    local data = S.Peek(math.min(length, major == 3 and TEXT_LIMIT or 16))
    S.Seek(S.Pos() + length)
    PrintType(typ)
    PrintName(name)
    if major == 3 then
        PrintDoubleQuotedString(data)
        if length > #data then PrintPunctuation(" ...") end
    else
        PrintNumber(S.HexBytes(data) .. (length > #data and " ..." or ""))
    end
    local text = S.Dec(length) .. " bytes" .. (comment and (", " .. comment) or "")
    PrintSLComment(text)
    CrLf()
end

-- Entries of an array or map: `count` of them, or up to a break.
local function Entries(major, count, limit, depth)
    local i = 0
    while count == nil or i < count do
        if S.Pos() >= limit then
            S.Stop(string.format("the file ends after %d %s", i, major == 5 and "pairs" or "elements"))
        end
        if count == nil and string.byte(S.Peek(1)) == 0xFF then
            S.Seek(S.Pos() + 1)
            Line("break", "Break", "FF", "ends the indefinite " .. majors[major])
            return
        end
        if budget <= 0 then
            local at, finish = S.Pos(), S.Pos()
            local rest = count and (count - i) * (major == 5 and 2 or 1)
            local n = 0
            while finish and (rest and n < rest or not rest and finish < limit and string.byte(S.BytesAt(finish, 1)) ~= 0xFF) do
                finish = Skip(finish, limit)
                n = n + 1
            end
            S.At(at)
            S.Line("items", "Rest", string.format("%.0f more items not listed%s", n, S.Hint()))
            if not finish then S.Stop("the file ends inside the container") end
            S.At(finish)
            if not count then Entries(major, nil, limit, depth) end
            return
        end
        if major == 5 then
            local at = S.Pos()
            local s = S.Peek(math.min(TEXT_LIMIT + 9, limit - at))
            local kMajor, _, head, arg = Head(s)
            local name
            if kMajor == 3 and arg and arg <= 64 and head + arg <= #s then
                name = S.Printable(string.sub(s, head + 1, head + arg))
                if name == "" then name = '""' end
            elseif (kMajor == 0 or kMajor == 1) and arg then
                name = "[" .. S.Dec(kMajor == 0 and arg or -1 - arg) .. "]"
            end
            if name then
                S.Seek(at + head + (kMajor == 3 and arg or 0))
                Item(limit, depth, name, at)
            else
                Item(limit, depth, "Key[" .. i .. "]")
                Item(limit, depth, "Value[" .. i .. "]")
            end
        else
            Item(limit, depth, "[" .. i .. "]")
        end
        i = i + 1
    end
end

-- One data item at the cursor (or, for a map value named by its key, at
-- `lineAt`, where the key starts).
function Item(limit, depth, name, lineAt)
    local at = S.Pos()
    if at >= limit then S.Stop(name .. ": the file ends before it") end
    if lineAt then S.At(lineAt) S.Seek(at) end
    local major, info, head, arg = Head(S.Peek(math.min(9, limit - at)))
    if at + head > limit then S.Stop(name .. ": the file ends inside its header") end
    if arg == false then
        S.Stop(string.format("%s: additional information %d is reserved", name, info))
    end
    if arg == nil and (major < 2 or major == 6) then
        S.Stop(string.format("%s: a %s cannot have an indefinite length", name, majors[major]))
    end
    budget = budget - 1
    local typ = majors[major]
    S.Seek(at + head)
    if major == 0 or major == 1 then
        local text = info == 27 and Exact64(S.BytesAt(at + 1, 8), major == 1) or S.Dec(major == 0 and arg or -1 - arg)
        Line(typ, name, text, info >= 24 and (S.Dec(head - 1) .. "-byte argument") or nil)
    elseif major == 2 or major == 3 then
        if arg then
            String(major, arg, limit, typ, name)
        else
            S.Struct(typ, name, "indefinite length, in chunks")
            local n = 0
            while true do
                if S.Pos() >= limit then S.Stop("the file ends before the break") end
                local b = string.byte(S.Peek(1))
                if b == 0xFF then
                    S.Seek(S.Pos() + 1)
                    Line("break", "Break", "FF", "ends the chunks")
                    break
                end
                local m, _, h, length = Head(S.Peek(math.min(9, limit - S.Pos())))
                if m ~= major or not length then S.Stop("a chunk that is not a definite " .. typ .. " string") end
                S.Seek(S.Pos() + h)
                String(major, length, limit, typ, "Chunk[" .. n .. "]")
                n = n + 1
            end
            S.End()
        end
    elseif major == 4 or major == 5 then
        S.Struct(typ, name, arg and (S.Dec(arg) .. (major == 5 and " pairs" or " elements")) or "indefinite length")
        if depth >= DEPTH_LIMIT then
            local finish = Skip(at, limit)
            S.Line("items", "Nested", "nested too deeply; not listed")
            if not finish then S.Stop("the file ends inside the container") end
            S.At(finish)
        else
            UpdateAddress()
            Entries(major, arg, limit, depth + 1)
        end
        S.End()
    elseif major == 6 then
        S.Struct("tag", name, "tag " .. S.Dec(arg) .. (tags[arg] and (": " .. tags[arg]) or ""))
        UpdateAddress()
        if depth >= DEPTH_LIMIT then
            S.Stop("tags nested too deeply")
        end
        Item(limit, depth + 1, "Content")
        S.End()
    else
        if info == 20 or info == 21 then Line("bool", name, info == 21 and "true" or "false")
        elseif info == 22 then Line("null", name, "null")
        elseif info == 23 then Line("undefined", name, "undefined")
        elseif info == 24 then Line("simple", name, S.Dec(arg), arg < 32 and "not well-formed below 32" or nil, arg < 32)
        elseif info == 25 then Line("float16", name, RealText(Half(arg), 5))
        elseif info == 26 or info == 27 then
            S.Seek(at + 1)
            local v = info == 26 and ToR32(ReadBytes(4)) or ToR64(ReadBytes(8))
            Line(info == 26 and "float32" or "float64", name, RealText(v, info == 26 and 9 or 15))
        elseif info == 31 then S.Stop(name .. ": a break outside an indefinite-length item")
        else Line("simple", name, S.Dec(info), "unassigned simple value") end
    end
end

S.Run(function()
    S.Begin(12, 22, 64)
    Motorola()
    local fileSize = S.Left()
    budget = S.Limit(20000)
    R.Stream(fileSize, "Item", "items", "Items", TAIL_ITEMS, function(name) Item(fileSize, 0, name) end, Skip,
        function(n) budget = n or budget return budget end)
end)
