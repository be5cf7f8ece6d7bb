-- Java serialization stream (ObjectOutputStream): magic and version, every content record by type code, class descriptions with their UIDs, flags, fields and superclasses, objects with their field values class by class, arrays, strings, enums, references resolved to their handles, block data and annotations
-- magic: 0 AC ED 00 05
-- extensions: ser
-- param: limit the most records listed in all (default 20000; all: every one)
local S = require "layout"

local BASE_HANDLE = 0x7E0000
local DEPTH_LIMIT = 100
-- Array elements listed per array.
local ELEMENT_LIMIT = 256
local TEXT_LIMIT = 256

local TC = {NULL = 0x70, REFERENCE = 0x71, CLASSDESC = 0x72, OBJECT = 0x73, STRING = 0x74, ARRAY = 0x75,
    CLASS = 0x76, BLOCKDATA = 0x77, ENDBLOCKDATA = 0x78, RESET = 0x79, BLOCKDATALONG = 0x7A, EXCEPTION = 0x7B,
    LONGSTRING = 0x7C, PROXYCLASSDESC = 0x7D, ENUM = 0x7E}
local tcNames = {}
for k, v in pairs(TC) do tcNames[v] = "TC_" .. k end

local SC_WRITE_METHOD, SC_SERIALIZABLE, SC_EXTERNALIZABLE, SC_BLOCK_DATA, SC_ENUM = 0x01, 0x02, 0x04, 0x08, 0x10
local primitives = {B = {1, "byte"}, C = {2, "char"}, D = {8, "double"}, F = {4, "float"}, I = {4, "int"},
    J = {8, "long"}, S = {2, "short"}, Z = {1, "boolean"}}

local handles, nextHandle, budget

local function HandleText(h) return S.Hex(h, 8) end

-- Gives `what` the next handle, in the order the stream assigns them, and
-- lists it.
local function NewHandle(what)
    local h = nextHandle
    handles[h] = what
    nextHandle = nextHandle + 1
    S.Line("handle", "Handle", HandleText(h))
end

local function Code()
    return string.byte(PeekBytes(1).Data)
end

-- A modified UTF-8 string with a 2-byte length (or 8 for long strings).
local function Utf(name, wide)
    local size = wide and 8 or 2
    S.Need(size, name)
    local n = S.BE(PeekBytes(size).Data, 1, size)
    S.U(size, wide and "QWORD" or "WORD", name .. "Length")
    S.Need(n, name)
    return S.Text(n, "UTF", name, nil, TEXT_LIMIT), n
end

local Content, ClassDesc, Object

-- A primitive value of type code `t` on one line; its value's text.
local function Primitive(t, name)
    local p = primitives[t]
    if t == "Z" then
        return S.U(1, "boolean", name, function(v) return v == 0 and "false" or "true" end)
    elseif t == "C" then
        return S.U(2, "char", name, function(v) if v >= 32 and v < 127 then return "'" .. string.char(v) .. "'" end end)
    elseif t == "F" or t == "D" then
        local item = ReadBytes(p[1])
        local v = p[1] == 4 and ToR32(item) or ToR64(item)
        S.Seek(S.Pos() - p[1])
        S.Raw(p[1], p[2], name, function()
            local text
            for digits = p[1] == 4 and 9 or 15, 17 do
                text = string.format("%." .. digits .. "g", v)
                if tonumber(text) == v then break end
            end
            return text
        end, p[1])
        return v
    end
    return S.I(p[1], p[2], name)
end

-- The class description an object or array refers to: TC_CLASSDESC,
-- TC_PROXYCLASSDESC, TC_NULL or TC_REFERENCE. Returns its table or nil.
function ClassDesc(name, depth)
    local code = Code()
    if code == TC.NULL then
        S.U(1, "BYTE", name, "TC_NULL", Hex)
        return nil
    elseif code == TC.REFERENCE then
        S.Struct("reference", name)
        S.U(1, "BYTE", "TypeCode", "TC_REFERENCE", Hex)
        local h = S.U(4, "DWORD", "Handle", function(v)
            local target = handles[v]
            if not target then return "no such handle", true end
            return target.name and ("class " .. S.Printable(target.name)) or target.kind
        end, Hex)
        S.End()
        local target = handles[h]
        if target and target.kind ~= "classdesc" then S.Warn("the handle is not a class description") return nil end
        return target
    elseif code ~= TC.CLASSDESC and code ~= TC.PROXYCLASSDESC then
        S.Stop(string.format("%s: type code %s where a class description should be", name, S.Hex(code, 2)))
    end
    if depth > DEPTH_LIMIT then S.Stop("class descriptions nested too deeply") end
    local desc = {kind = "classdesc", fields = {}}
    S.Struct("classdesc", name)
    S.U(1, "BYTE", "TypeCode", tcNames[code], Hex)
    if code == TC.CLASSDESC then
        desc.name = Utf("ClassName")
        S.I(8, "long", "SerialVersionUID")
        NewHandle(desc)
        desc.flags = S.U(1, "BYTE", "Flags", S.Flags({{SC_WRITE_METHOD, "writeObject"}, {SC_SERIALIZABLE, "serializable"},
            {SC_EXTERNALIZABLE, "externalizable"}, {SC_BLOCK_DATA, "block data"}, {SC_ENUM, "enum"}}), Hex)
        local count = S.I(2, "short", "FieldCount", function(v) if v < 0 then return "negative", true end end)
        for i = 1, count do
            local t = string.char(Code())
            S.Struct("field", "Field[" .. (i - 1) .. "]")
            S.Text(1, "CHAR", "TypeCode", function(v)
                if primitives[v] then return primitives[v][2] end
                if v == "L" then return "object" elseif v == "[" then return "array" end
                return "unknown type code", true
            end)
            if not primitives[t] and t ~= "L" and t ~= "[" then S.Stop("a field of unknown type") end
            local fieldName = Utf("FieldName")
            local field = {type = t, name = fieldName}
            if t == "L" or t == "[" then field.className = Content("ClassName1", depth + 1) end
            desc.fields[#desc.fields + 1] = field
            S.End()
        end
    else
        desc.name = "proxy"
        NewHandle(desc)
        local count = S.I(4, "int", "InterfaceCount")
        for i = 1, count do Utf("Interface[" .. (i - 1) .. "]") end
        desc.flags = SC_SERIALIZABLE
    end
    S.Struct("annotation", "ClassAnnotation")
    while Code() ~= TC.ENDBLOCKDATA do Content("Content", depth + 1) end
    S.U(1, "BYTE", "End", "TC_ENDBLOCKDATA", Hex)
    S.End()
    desc.super = ClassDesc("SuperClassDesc", depth + 1)
    S.End()
    return desc
end

-- The values of an object of class `desc`: each class from the top of
-- the hierarchy down, its fields, then its annotation when it has one.
local function ClassData(desc, depth)
    local chain = {}
    local d = desc
    while d and #chain < DEPTH_LIMIT do
        table.insert(chain, 1, d)
        d = d.super
    end
    for _, c in ipairs(chain) do
        S.Struct("classdata", "ClassData", "class " .. S.Printable(c.name or "?"))
        if TestBit(c.flags or 0, SC_EXTERNALIZABLE) then
            if not TestBit(c.flags, SC_BLOCK_DATA) then
                S.Stop("externalizable data without block data cannot be read without the class")
            end
            while Code() ~= TC.ENDBLOCKDATA do Content("Content", depth + 1) end
            S.U(1, "BYTE", "End", "TC_ENDBLOCKDATA", Hex)
        elseif TestBit(c.flags or 0, SC_SERIALIZABLE) then
            for _, f in ipairs(c.fields) do
                if primitives[f.type] then
                    Primitive(f.type, S.Printable(f.name))
                else
                    Content(S.Printable(f.name), depth + 1)
                end
            end
            if TestBit(c.flags, SC_WRITE_METHOD) then
                S.Struct("annotation", "ObjectAnnotation")
                while Code() ~= TC.ENDBLOCKDATA do Content("Content", depth + 1) end
                S.U(1, "BYTE", "End", "TC_ENDBLOCKDATA", Hex)
                S.End()
            end
        end
        S.End()
    end
end

-- One content record at the cursor named `name`; returns the text of a
-- string (for field class names).
function Content(name, depth)
    if depth > DEPTH_LIMIT then S.Stop("records nested too deeply") end
    S.Need(1, name)
    local code = Code()
    budget = budget - 1
    if code == TC.NULL then
        S.U(1, "BYTE", name, "TC_NULL: null", Hex)
    elseif code == TC.REFERENCE then
        S.Seek(S.Pos() + 1)
        S.Need(4, name)
        local h = S.BE(PeekBytes(4).Data, 1, 4)
        S.Seek(S.Pos() - 1)
        local target = handles[h]
        S.Raw(5, "reference", name, function()
            if not target then return "TC_REFERENCE to " .. HandleText(h) .. ": no such handle", true end
            local what = target.kind == "string" and ('"' .. S.Printable(target.text) .. '"')
                or target.name and (target.kind .. " " .. S.Printable(target.name)) or target.kind
            return "TC_REFERENCE to " .. HandleText(h) .. ": " .. what
        end)
        return target and target.text
    elseif code == TC.STRING or code == TC.LONGSTRING then
        S.Struct("string", name)
        S.U(1, "BYTE", "TypeCode", tcNames[code], Hex)
        local text = Utf("Value", code == TC.LONGSTRING)
        NewHandle({kind = "string", text = text})
        S.End()
        return text
    elseif code == TC.OBJECT then
        S.Struct("object", name)
        S.U(1, "BYTE", "TypeCode", "TC_OBJECT", Hex)
        local desc = ClassDesc("ClassDesc", depth + 1)
        NewHandle({kind = "object", name = desc and desc.name})
        if desc then ClassData(desc, depth) end
        S.End()
    elseif code == TC.ARRAY then
        S.Struct("array", name)
        S.U(1, "BYTE", "TypeCode", "TC_ARRAY", Hex)
        local desc = ClassDesc("ClassDesc", depth + 1)
        NewHandle({kind = "array", name = desc and desc.name})
        local size = S.I(4, "int", "Size", function(v) if v < 0 then return "negative", true end end)
        local element = desc and desc.name and string.sub(desc.name, 2, 2) or "L"
        local p = primitives[element]
        if p then
            local shown = math.min(size, ELEMENT_LIMIT)
            for i = 0, shown - 1 do Primitive(element, "[" .. i .. "]") end
            if size > shown then
                S.Need((size - shown) * p[1], "array elements")
                S.Block((size - shown) * p[1], p[2], "[" .. shown .. ".." .. (size - 1) .. "]", S.Dec(size - shown) .. " more elements")
            end
        else
            for i = 0, size - 1 do
                if budget <= 0 then S.Stop("the listing limit ran out inside an array" .. S.Hint()) end
                Content("[" .. i .. "]", depth + 1)
            end
        end
        S.End()
    elseif code == TC.CLASS then
        S.Struct("class", name)
        S.U(1, "BYTE", "TypeCode", "TC_CLASS", Hex)
        local desc = ClassDesc("ClassDesc", depth + 1)
        NewHandle({kind = "class", name = desc and desc.name})
        S.End()
    elseif code == TC.ENUM then
        S.Struct("enum", name)
        S.U(1, "BYTE", "TypeCode", "TC_ENUM", Hex)
        local desc = ClassDesc("ClassDesc", depth + 1)
        NewHandle({kind = "enum", name = desc and desc.name})
        Content("ConstantName", depth + 1)
        S.End()
    elseif code == TC.CLASSDESC or code == TC.PROXYCLASSDESC then
        ClassDesc(name, depth + 1)
    elseif code == TC.BLOCKDATA or code == TC.BLOCKDATALONG then
        local wide = code == TC.BLOCKDATALONG
        S.Need(wide and 5 or 2, name)
        local size = S.BE(PeekBytes(wide and 5 or 2).Data, 2, wide and 4 or 1)
        S.Struct("blockdata", name, S.Dec(size) .. " bytes of block data")
        S.U(1, "BYTE", "TypeCode", tcNames[code], Hex)
        S.U(wide and 4 or 1, wide and "int" or "BYTE", "Size")
        S.Block(size, "BYTE", "Data[" .. S.Dec(size) .. "]", nil, 16, function(want, left)
            return string.format("%.0f bytes, but only %.0f left in the file", want, left)
        end)
        S.End()
    elseif code == TC.RESET then
        S.U(1, "BYTE", name, "TC_RESET: the handles start again", Hex)
        handles, nextHandle = {}, BASE_HANDLE
    elseif code == TC.EXCEPTION then
        S.Struct("exception", name)
        S.U(1, "BYTE", "TypeCode", "TC_EXCEPTION", Hex)
        handles, nextHandle = {}, BASE_HANDLE
        Content("Throwable", depth + 1)
        handles, nextHandle = {}, BASE_HANDLE
        S.End()
    else
        S.Stop(string.format("%s: unknown type code %s", name, S.Hex(code, 2)))
    end
end

S.Run(function()
    S.Begin(12, 24, 66)
    Motorola()
    local fileSize = S.Left()
    handles, nextHandle, budget = {}, BASE_HANDLE, S.Limit(20000)
    S.Need(4, "stream header")
    S.U(2, "WORD", "Magic", function(v) if v ~= 0xACED then return "should be 0xaced", true end end, Hex)
    S.U(2, "WORD", "Version", function(v) if v ~= 5 then return "only version 5 is known", true end end)
    local index = 0
    while S.Pos() < fileSize do
        if budget <= 0 then
            S.At(S.Pos())
            S.Line("records", "Records", "the rest of the stream not listed" .. S.Hint())
            return
        end
        Content("Content[" .. index .. "]", 0)
        index = index + 1
    end
end)
