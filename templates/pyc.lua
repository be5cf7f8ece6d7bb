-- Python compiled module (.pyc): magic with the Python version, flags, time stamp and size or source hash, then the marshalled code objects
-- magic: 0 ?? 0D 0D 0A
-- magic: 0 ?? 0C 0D 0A
-- magic: 0 ?? 0E 0D 0A
-- magic: 0 03 F3 0D 0A
-- extensions: pyc pyo
-- param: limit the most items listed per tuple, list, set or dictionary (default 5000; all: every one)
-- param: objects the most objects listed in all (default 50000; all: every one)
local S = require "layout"

-- Magic numbers by release: the first and last number each release used
-- (development versions in between included).
local releases = {
    {20121, 20121, "1.5"}, {50428, 50428, "1.6"}, {50823, 50823, "2.0"}, {60202, 60202, "2.1"},
    {60717, 60717, "2.2"}, {62011, 62021, "2.3"}, {62041, 62061, "2.4"}, {62071, 62131, "2.5"},
    {62151, 62161, "2.6"}, {62171, 62211, "2.7"}, {3000, 3131, "3.0"}, {3141, 3151, "3.1"},
    {3160, 3180, "3.2"}, {3190, 3230, "3.3"}, {3250, 3310, "3.4"}, {3320, 3351, "3.5"},
    {3360, 3379, "3.6"}, {3390, 3394, "3.7"}, {3400, 3413, "3.8"}, {3420, 3425, "3.9"},
    {3430, 3439, "3.10"}, {3450, 3495, "3.11"}, {3500, 3531, "3.12"}, {3550, 3571, "3.13"},
    {3600, 3699, "3.14"},
}

local codeFlags = {{0x1, "CO_OPTIMIZED"}, {0x2, "CO_NEWLOCALS"}, {0x4, "CO_VARARGS"}, {0x8, "CO_VARKEYWORDS"},
    {0x10, "CO_NESTED"}, {0x20, "CO_GENERATOR"}, {0x40, "CO_NOFREE"}, {0x80, "CO_COROUTINE"},
    {0x100, "CO_ITERABLE_COROUTINE"}, {0x200, "CO_ASYNC_GENERATOR"}, {0x20000, "CO_FUTURE_DIVISION"},
    {0x40000, "CO_FUTURE_ABSOLUTE_IMPORT"}, {0x80000, "CO_FUTURE_WITH_STATEMENT"},
    {0x100000, "CO_FUTURE_PRINT_FUNCTION"}, {0x200000, "CO_FUTURE_UNICODE_LITERALS"},
    {0x1000000, "CO_FUTURE_ANNOTATIONS"}}

-- Object nesting deeper than this is taken as damage; marshal itself
-- allows 2000 levels, far more than compiled code uses.
local DEPTH_LIMIT = 100
-- Items of one container listed at most; the rest are read without lines.
local ITEM_LIMIT = S.Limit(5000)
-- Objects listed in all; the rest is read without lines.
local OBJECT_LIMIT = S.Limit(50000, "objects")

local FLAG_REF = 0x80

local version        -- the magic number
local python2        -- marshal of Python 1 and 2: interned strings and 'R' instead of flagged objects
local refs = {}      -- descriptions of the objects flagged for back references
local interned = {}  -- Python 2: the interned strings in the order read, for 'R'
local listed = 0
local unlisted = 0   -- objects read without lines past OBJECT_LIMIT

local function Release(magic)
    for _, r in ipairs(releases) do
        if magic >= r[1] and magic <= r[2] then return r[3] end
    end
end

-- Field layouts of code objects by release: the 32-bit counts first, then
-- the objects, with the line number among them.
local function CodeLayout()
    if version >= 3450 and version < 20000 then
        return {"co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_stacksize", "co_flags"},
            {"co_code", "co_consts", "co_names", "co_localsplusnames", "co_localspluskinds", "co_filename",
             "co_name", "co_qualname", "#co_firstlineno", "co_linetable", "co_exceptiontable"}
    end
    local tail = {"co_code", "co_consts", "co_names", "co_varnames", "co_freevars", "co_cellvars",
        "co_filename", "co_name", "#co_firstlineno", version >= 3430 and version < 20000 and "co_linetable" or "co_lnotab"}
    if version >= 3400 and version < 20000 then
        return {"co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_nlocals", "co_stacksize", "co_flags"}, tail
    elseif version >= 3000 and version < 20000 then
        return {"co_argcount", "co_kwonlyargcount", "co_nlocals", "co_stacksize", "co_flags"}, tail
    end
    return {"co_argcount", "co_nlocals", "co_stacksize", "co_flags"}, tail
end

local typeNames = {
    ["0"] = "NULL", N = "None", F = "False", T = "True", S = "StopIteration", ["."] = "Ellipsis",
    i = "int", I = "int64", f = "float", g = "float", x = "complex", y = "complex", l = "long",
    s = "bytes", t = "interned", u = "str", a = "ascii", A = "ascii", z = "ascii", Z = "ascii",
    r = "ref", R = "stringref", ["("] = "tuple", [")"] = "tuple", ["["] = "list", ["{"] = "dict", ["<"] = "set",
    [">"] = "frozenset", c = "code",
}

local quiet = 0      -- above 0 while the items of a long container are read without lines
local capped = false -- set once OBJECT_LIMIT objects are listed: the rest is read without lines

local function Silent()
    return quiet > 0 or capped
end

-- Opens a fold unless objects are read without lines; returns whether it
-- did, for Close.
local function Open(typ, name, comment)
    if Silent() then return false end
    listed = listed + 1
    S.Struct(typ, name, comment)
    return true
end

local function Close(opened)
    if opened then S.End() end
end

-- One declaration line for an object already read; `value` is printed by
-- the function given.
local function Emit(typ, name, printer, comment)
    if Silent() then return end
    listed = listed + 1
    PrintType(typ)
    PrintName(name)
    if printer then printer() end
    if comment and comment ~= "" then PrintSLComment(comment) end
    CrLf()
end

-- Longs of more 15-bit digits than this show their size only.
local LONG_LIMIT = 70

-- The decimal text of a long's 15-bit digits (least significant first).
local function Decimal(data, n)
    local digits = {}
    for i = n, 1, -1 do digits[#digits + 1] = string.byte(data, 2 * i - 1) + string.byte(data, 2 * i) * 256 end
    return S.BigDec(digits, 32768)
end

local function Long(size)
    S.Need(size, "marshal data")
    return S.Unsigned(ToUI32(ReadBytes(size)))
end

local function Signed32()
    S.Need(4, "marshal data")
    return ToI32(ReadBytes(4))
end

local function Bytes(size, what)
    S.Need(size, what)
    if size == 0 then return "" end
    return ReadBytes(size).Data
end

local Object

-- Items of a container: each one an object, the first ITEM_LIMIT with lines.
local function Items(count, depth, key)
    for i = 0, count - 1 do
        if i == ITEM_LIMIT and not Silent() then
            quiet = quiet + 1
            for j = i, count - 1 do Object("", depth + 1) end
            quiet = quiet - 1
            UpdateAddress()
            S.Note(string.format("%d more items not listed", count - i))
            return
        end
        Object(key and key(i) or "[" .. i .. "]", depth + 1)
    end
end

local function Code(name, depth, comment)
    local counts, objects = CodeLayout()
    local opened = Open("code", name, comment)
    local title
    for _, field in ipairs(counts) do
        local item = ReadBytes(4)
        Emit("int", field, function() PrintI32(item) end,
            field == "co_flags" and S.Flags(codeFlags)(S.Unsigned(ToUI32(item))) or nil)
    end
    for _, field in ipairs(objects) do
        if string.sub(field, 1, 1) == "#" then
            local item = ReadBytes(4)
            Emit("int", string.sub(field, 2), function() PrintI32(item) end)
        else
            local text = Object(field, depth + 1)
            if field == "co_name" then title = text end
        end
    end
    Close(opened)
    return title
end

local function Quoted(text)
    return function() PrintDoubleQuotedString(text) end
end

Object = function(name, depth)
    if depth > DEPTH_LIMIT then S.Stop("objects nested deeper than " .. DEPTH_LIMIT .. " levels") end
    if listed >= OBJECT_LIMIT then
        -- The rest is still read, so that what follows the objects is checked.
        capped = true
        unlisted = unlisted + 1
    end
    S.Need(1, name ~= "" and name or "object")
    local code = string.byte(ReadBytes(1).Data)
    local flagged = code >= FLAG_REF and not python2
    if flagged then code = code - FLAG_REF end
    local kind = string.char(code)
    local typ = typeNames[kind]
    if kind == "R" and not python2 then typ = nil end
    if not typ then
        Emit("BYTE", name, function() PrintNumber(S.Hex(code, 2)) end)
        S.Stop("unknown marshal type code " .. S.Hex(code, 2))
    end
    local ref
    if flagged then
        ref = #refs
        refs[ref + 1] = typ
    end
    local note = ref and ("ref #" .. ref) or ""
    local function Note(text) if note == "" then return text end return text .. ", " .. note end
    local text

    if kind == "N" or kind == "F" or kind == "T" or kind == "S" or kind == "." or kind == "0" then
        Emit(typ, name, nil, note)
    elseif kind == "i" then
        local item = ReadBytes(4)
        Emit(typ, name, function() PrintI32(item) end, note)
    elseif kind == "I" then
        local item = ReadBytes(8)
        Emit(typ, name, function() PrintI64(item) end, note)
    elseif kind == "g" then
        local item = ReadBytes(8)
        Emit(typ, name, function() PrintR64(item) end, note)
    elseif kind == "y" then
        local real, imag = ReadBytes(8), ReadBytes(8)
        Emit(typ, name, function() PrintR64(real) PrintPunctuation(" + ") PrintR64(imag) PrintPunctuation("j") end, note)
    elseif kind == "f" then
        text = Bytes(string.byte(ReadBytes(1).Data), "float text")
        Emit(typ, name, function() PrintNumber(text) end, note)
    elseif kind == "x" then
        local real = Bytes(string.byte(ReadBytes(1).Data), "complex text")
        local imag = Bytes(string.byte(ReadBytes(1).Data), "complex text")
        Emit(typ, name, function() PrintNumber(real .. "+" .. imag .. "j") end, note)
    elseif kind == "l" then
        local digits = Signed32()
        local n = math.abs(digits)
        S.Need(2 * n, "long digits")
        local item = n > 0 and ReadBytes(2 * n) or {Data = ""}
        Emit(typ, name, function()
            if n <= LONG_LIMIT then PrintNumber((digits < 0 and "-" or "") .. Decimal(item.Data, n)) end
        end, Note(n .. " digits of 15 bits"))
    elseif kind == "s" or kind == "t" or kind == "u" or kind == "a" or kind == "A" then
        local size = Long(4)
        if size > S.Unsigned(S.BytesTillEOF()) then
            Emit(typ, name, nil, "size " .. size)
            S.Stop(name .. ": " .. size .. " bytes run past the end of the file")
        end
        text = Bytes(size, name)
        if kind == "t" and python2 then interned[#interned + 1] = text end
        if kind == "s" then
            Emit(typ, name, function() PrintNumber(S.HexBytes(text, 16)) end, Note(size .. " bytes"))
        else
            Emit(typ, name, Quoted(text), note)
        end
    elseif kind == "z" or kind == "Z" then
        text = Bytes(string.byte(ReadBytes(1).Data), name)
        Emit(typ, name, Quoted(text), note)
    elseif kind == "r" then
        local index = Long(4)
        local target = refs[index + 1]
        if target then
            Emit(typ, name, function() PrintNumber(index) end, "back to " .. target .. " #" .. index)
        else
            Emit(typ, name, function() PrintNumber(index) end, "no such object yet")
            S.Stop("a back reference to object #" .. index .. ", which was not read before")
        end
    elseif kind == "R" then
        local index = Long(4)
        text = interned[index + 1]
        if text then
            Emit(typ, name, function() PrintNumber(index) end,
                "interned string #" .. index .. ": \"" .. S.Printable(string.sub(text, 1, 40)) .. "\"")
        else
            Emit(typ, name, function() PrintNumber(index) end, "no such interned string yet")
            S.Stop("a reference to interned string #" .. index .. ", of " .. #interned .. " read before")
        end
    elseif kind == "(" or kind == "[" or kind == "<" or kind == ">" or kind == ")" then
        local count = kind == ")" and string.byte(ReadBytes(1).Data) or Long(4)
        -- Every item takes a byte at least.
        S.Need(count, name .. " items")
        if count == 0 then
            -- No fold for an empty container: it would have no lines.
            Emit(typ, name, nil, Note("0 items"))
        else
            local opened = Open(typ, name, Note(count .. (count == 1 and " item" or " items")))
            Items(count, depth)
            Close(opened)
        end
    elseif kind == "{" then
        local opened = Open(typ, name, note)
        local i = 0
        while true do
            S.Need(1, "dictionary key")
            if PeekBytes(1).Data == "0" then
                S.SkipBytes(1)
                Emit("NULL", "End", nil, i .. " pairs")
                break
            end
            if i >= ITEM_LIMIT then quiet = quiet + 1 end
            Object("Key[" .. i .. "]", depth + 1)
            Object("Value[" .. i .. "]", depth + 1)
            if i >= ITEM_LIMIT then quiet = quiet - 1 end
            i = i + 1
        end
        if i > ITEM_LIMIT then UpdateAddress() end
        Close(opened)
    elseif kind == "c" then
        text = Code(name, depth, note)
        if text and ref then refs[ref + 1] = "code " .. text end
        return text
    end
    if text and ref and kind ~= "s" then refs[ref + 1] = typ .. " " .. S.Printable(string.sub(text, 1, 24)) end
    return text
end

local function Header()
    S.Struct("header", "Header")
    local magic = S.U(2, "WORD", "Magic", function(v)
        local release = Release(v)
        if release then return "Python " .. release end
        return "unknown magic number", true
    end)
    S.Text(2, "char", "CrLf", function(v) if v ~= "\r\n" then return "not CR LF", true end end)
    version = magic
    python2 = magic >= 20000
    if magic >= 3390 and magic < 20000 then
        local flags = S.U(4, "DWORD", "Flags", S.Flags({{1, "hash-based"}, {2, "check source"}}), Hex)
        if flags % 2 == 1 then
            S.Raw(8, "BYTE", "SourceHash[8]", "SipHash of the source")
        else
            S.U(4, "DWORD", "Timestamp", function(v)
                local t = DecodeUnixTime(v, true)
                if t then return string.format("%04d-%02d-%02d %02d:%02d:%02d UTC", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second) end
            end)
            S.U(4, "DWORD", "SourceSize", "bytes, modulo 2^32")
        end
    else
        S.U(4, "DWORD", "Timestamp")
        if magic >= 3190 and magic < 20000 then S.U(4, "DWORD", "SourceSize") end
    end
    S.End()
end

S.Run(function()
    S.Begin(12, 24, 64)
    S.Need(4, "magic number")
    Header()
    Object("Module", 0)
    if unlisted > 0 then
        UpdateAddress()
        S.Note(string.format("%.0f more objects not listed%s", unlisted, S.Hint("objects")))
    end
    local rest = S.Unsigned(S.BytesTillEOF())
    if rest > 0 then S.Warn(rest .. " bytes follow the marshalled module") end
end)
