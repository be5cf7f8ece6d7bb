-- Java class file: version with the Java release, constant pool with resolved names, access flags, fields, methods and attributes (Code with its exception table)
-- magic: 0 CA FE BA BE
-- extensions: class
-- param: limit the most entries listed per table (default 10000; all: every one)
local S = require "layout"

local tags = {[1] = "Utf8", [3] = "Integer", [4] = "Float", [5] = "Long", [6] = "Double", [7] = "Class",
    [8] = "String", [9] = "Fieldref", [10] = "Methodref", [11] = "InterfaceMethodref", [12] = "NameAndType",
    [15] = "MethodHandle", [16] = "MethodType", [17] = "Dynamic", [18] = "InvokeDynamic", [19] = "Module",
    [20] = "Package"}
-- Bytes after the tag, by tag (Utf8 has a length of its own).
local tagSizes = {[3] = 4, [4] = 4, [5] = 8, [6] = 8, [7] = 2, [8] = 2, [9] = 4, [10] = 4, [11] = 4, [12] = 4,
    [15] = 3, [16] = 2, [17] = 4, [18] = 4, [19] = 2, [20] = 2}
local refKinds = {"REF_getField", "REF_getStatic", "REF_putField", "REF_putStatic", "REF_invokeVirtual",
    "REF_invokeStatic", "REF_invokeSpecial", "REF_newInvokeSpecial", "REF_invokeInterface"}

local classFlags = {{0x0001, "ACC_PUBLIC"}, {0x0010, "ACC_FINAL"}, {0x0020, "ACC_SUPER"}, {0x0200, "ACC_INTERFACE"},
    {0x0400, "ACC_ABSTRACT"}, {0x1000, "ACC_SYNTHETIC"}, {0x2000, "ACC_ANNOTATION"}, {0x4000, "ACC_ENUM"},
    {0x8000, "ACC_MODULE"}}
local fieldFlags = {{0x0001, "ACC_PUBLIC"}, {0x0002, "ACC_PRIVATE"}, {0x0004, "ACC_PROTECTED"}, {0x0008, "ACC_STATIC"},
    {0x0010, "ACC_FINAL"}, {0x0040, "ACC_VOLATILE"}, {0x0080, "ACC_TRANSIENT"}, {0x1000, "ACC_SYNTHETIC"},
    {0x4000, "ACC_ENUM"}}
local methodFlags = {{0x0001, "ACC_PUBLIC"}, {0x0002, "ACC_PRIVATE"}, {0x0004, "ACC_PROTECTED"}, {0x0008, "ACC_STATIC"},
    {0x0010, "ACC_FINAL"}, {0x0020, "ACC_SYNCHRONIZED"}, {0x0040, "ACC_BRIDGE"}, {0x0080, "ACC_VARARGS"},
    {0x0100, "ACC_NATIVE"}, {0x0400, "ACC_ABSTRACT"}, {0x0800, "ACC_STRICT"}, {0x1000, "ACC_SYNTHETIC"}}
local innerFlags = {{0x0001, "ACC_PUBLIC"}, {0x0002, "ACC_PRIVATE"}, {0x0004, "ACC_PROTECTED"}, {0x0008, "ACC_STATIC"},
    {0x0010, "ACC_FINAL"}, {0x0200, "ACC_INTERFACE"}, {0x0400, "ACC_ABSTRACT"}, {0x1000, "ACC_SYNTHETIC"},
    {0x2000, "ACC_ANNOTATION"}, {0x4000, "ACC_ENUM"}}

-- Entries of one table listed at most; the rest are summed up.
local LIST_LIMIT = S.Limit(10000)
-- Attributes nest (Code holds attributes); deeper than this is damage.
local DEPTH_LIMIT = 8

local pool = {}   -- constant pool entries by index: {tag = , a = , b = , text = , data = }

-- The text of a numeric constant from its big-endian bytes.
local function NumberText(tag, data)
    local b = {string.byte(data, 1, #data)}
    if tag == 3 then
        local v = ((b[1] * 256 + b[2]) * 256 + b[3]) * 256 + b[4]
        return string.format("%.0f", S.Signed(v, 32))
    elseif tag == 5 then
        local high = ((b[1] * 256 + b[2]) * 256 + b[3]) * 256 + b[4]
        local low = ((b[5] * 256 + b[6]) * 256 + b[7]) * 256 + b[8]
        high = S.Signed(high, 32)
        if math.abs(high) < 2097152 then return string.format("%.0f", high * 4294967296 + low) end
        return S.Hex(high, 8) .. string.sub(S.Hex(low, 8), 3)
    end
    -- IEEE 754 single (tag 4) or double (tag 6).
    local expBits = (tag == 4) and 8 or 11
    local sign = b[1] >= 128 and -1 or 1
    local exponent, mantissa
    if tag == 4 then
        exponent = (b[1] % 128) * 2 + math.floor(b[2] / 128)
        mantissa = ((b[2] % 128) * 256 + b[3]) * 256 + b[4]
        mantissa = mantissa / 8388608
    else
        exponent = (b[1] % 128) * 16 + math.floor(b[2] / 16)
        mantissa = b[2] % 16
        for i = 3, 8 do mantissa = mantissa * 256 + b[i] end
        mantissa = mantissa / 4503599627370496
    end
    local top = 2 ^ expBits - 1
    local bias = (top - 1) / 2
    if exponent == top then
        if mantissa == 0 then return sign < 0 and "-Infinity" or "Infinity" end
        return "NaN"
    elseif exponent == 0 then
        return string.format("%.14g", sign * math.ldexp(mantissa, 1 - bias))
    end
    return string.format("%.14g", sign * math.ldexp(1 + mantissa, exponent - bias))
end

local function U2(name, comment, mode) return S.U(2, "u2", name, comment, mode) end
local function U4(name, comment, mode) return S.U(4, "u4", name, comment, mode) end

-- The text of a constant, resolved through the entries it names.
local function Resolve(index, depth)
    depth = depth or 0
    local e = pool[index]
    if not e or depth > 4 then return nil end
    local tag = e.tag
    local function R(i) return Resolve(i, depth + 1) or ("#" .. i) end
    if tag == 1 then return e.text
    elseif tag >= 3 and tag <= 6 then return NumberText(tag, e.data)
    elseif tag == 7 or tag == 8 or tag == 16 or tag == 19 or tag == 20 then return R(e.a)
    elseif tag == 9 or tag == 10 or tag == 11 then return R(e.a) .. "." .. R(e.b)
    elseif tag == 12 then return R(e.a) .. ":" .. R(e.b)
    elseif tag == 15 then return (refKinds[e.a] or "kind " .. e.a) .. " " .. R(e.b)
    elseif tag == 17 or tag == 18 then return "#" .. e.a .. ":" .. R(e.b)
    end
    return nil
end

local function Named(index)
    if index == 0 then return "none" end
    local text = Resolve(index)
    if not text then return "no such constant", true end
    return S.Printable(text)
end

local function Index(name) return U2(name, Named) end

-- Reads the constant pool without listing it, so that every later line can
-- name what an index points to. Returns the index at which it had to stop.
local function ReadPool(count)
    local start = S.GetFilePosition()
    local i = 1
    while i < count do
        if S.BytesTillEOF() < 1 then break end
        local tag = string.byte(ReadBytes(1).Data)
        local e = {tag = tag}
        if tag == 1 then
            if S.BytesTillEOF() < 2 then break end
            local length = ToUI16(ReadBytes(2))
            if S.BytesTillEOF() < length then break end
            e.text = length > 0 and ReadBytes(length).Data or ""
        elseif tagSizes[tag] then
            if S.BytesTillEOF() < tagSizes[tag] then break end
            local data = ReadBytes(tagSizes[tag]).Data
            e.data = data
            if tag == 15 then
                e.a, e.b = string.byte(data, 1), string.byte(data, 2) * 256 + string.byte(data, 3)
            elseif tagSizes[tag] == 2 or tag >= 9 then
                e.a = string.byte(data, 1) * 256 + string.byte(data, 2)
                if #data == 4 then e.b = string.byte(data, 3) * 256 + string.byte(data, 4) end
            end
        else
            break
        end
        pool[i] = e
        i = i + ((tag == 5 or tag == 6) and 2 or 1)
    end
    S.SetFilePosition(start)
    return i
end

local function Constant(i)
    local tag = string.byte(PeekBytes(1).Data)
    local name = "#" .. i
    if tag == 1 then
        local length = #pool[i].text
        local item = ReadBytes(3 + length)
        PrintType("Utf8")
        PrintName(name)
        PrintDoubleQuotedString(string.sub(item.Data, 4))
        PrintSLComment(length .. " bytes")
        CrLf()
        return
    end
    local item = ReadBytes(1 + tagSizes[tag])
    local value = {Bf = false, Bits = tagSizes[tag] * 8, Data = string.sub(item.Data, 2)}
    local e = pool[i]
    PrintType(tags[tag])
    PrintName(name)
    if tag == 3 then PrintI32(value)
    elseif tag == 4 then PrintR32(value)
    elseif tag == 5 then PrintI64(value)
    elseif tag == 6 then PrintR64(value)
    elseif tag == 7 or tag == 8 or tag == 16 or tag == 19 or tag == 20 then PrintNumber("#" .. e.a)
    elseif tag == 9 or tag == 10 or tag == 11 then PrintNumber("#" .. e.a .. ".#" .. e.b)
    elseif tag == 15 then PrintNumber(e.a .. ":#" .. e.b)
    else PrintNumber("#" .. e.a .. ":#" .. e.b) end
    local text = Resolve(i)
    if tag >= 7 and text then PrintSLComment(S.Printable(text)) end
    CrLf()
end

local function ConstantPool(count, readable)
    if readable > 1 then S.Struct("cp_info", "ConstantPool", (count > 0 and count - 1 or 0) .. " slots") end
    local i = 1
    while i < readable do
        if i > LIST_LIMIT then
            S.Note("the remaining constants are not listed")
            while i < readable do
                local tag = pool[i].tag
                local size = tag == 1 and 3 + #pool[i].text or 1 + tagSizes[tag]
                S.Seek(size, true)
                i = i + ((tag == 5 or tag == 6) and 2 or 1)
            end
            UpdateAddress()
            break
        end
        Constant(i)
        local tag = pool[i].tag
        i = i + ((tag == 5 or tag == 6) and 2 or 1)
    end
    if readable > 1 then S.End() end
    if readable < count then
        S.Need(1, "constant #" .. readable)
        S.Stop("constant #" .. readable .. " has an unknown tag or runs past the end of the file")
    end
end

local Attributes

-- A table of entries made of u2 fields; `fields` lists {name, comment}.
local function Table(countName, entryName, fields, finish)
    local n = U2(countName)
    S.Need(n * 2 * #fields, entryName .. " entries")
    if S.GetFilePosition().Offset + n * 2 * #fields > finish then S.Stop(entryName .. " entries run past the attribute") end
    for i = 0, n - 1 do
        if i == LIST_LIMIT then
            S.Note(n - i .. " more entries not listed")
            S.Seek((n - i) * 2 * #fields, true)
            UpdateAddress()
            return
        end
        S.Struct(entryName, entryName .. "[" .. i .. "]")
        for _, f in ipairs(fields) do U2(f[1], f[2]) end
        S.End()
    end
end

local function Code(finish, depth)
    U2("max_stack")
    U2("max_locals")
    local length = U4("code_length")
    if S.GetFilePosition().Offset + length > finish then S.Stop("code runs past the attribute") end
    S.Raw(length, "u1", "code[" .. length .. "]", "bytecode")
    Table("exception_table_length", "exception", {{"start_pc"}, {"end_pc"}, {"handler_pc"},
        {"catch_type", function(v) if v == 0 then return "any" end return Named(v) end}}, finish)
    Attributes(depth + 1, finish)
end

local readers = {
    Code = Code,
    ConstantValue = function() Index("constantvalue_index") end,
    SourceFile = function() Index("sourcefile_index") end,
    Signature = function() Index("signature_index") end,
    NestHost = function() Index("host_class_index") end,
    Exceptions = function(finish) Table("number_of_exceptions", "exception", {{"exception_index", Named}}, finish) end,
    NestMembers = function(finish) Table("number_of_classes", "class", {{"class_index", Named}}, finish) end,
    PermittedSubclasses = function(finish) Table("number_of_classes", "class", {{"class_index", Named}}, finish) end,
    LineNumberTable = function(finish) Table("line_number_table_length", "line", {{"start_pc"}, {"line_number"}}, finish) end,
    LocalVariableTable = function(finish)
        Table("local_variable_table_length", "local", {{"start_pc"}, {"length"}, {"name_index", Named},
            {"descriptor_index", Named}, {"index"}}, finish)
    end,
    LocalVariableTypeTable = function(finish)
        Table("local_variable_type_table_length", "local", {{"start_pc"}, {"length"}, {"name_index", Named},
            {"signature_index", Named}, {"index"}}, finish)
    end,
    InnerClasses = function(finish)
        Table("number_of_classes", "class", {{"inner_class_info_index", Named}, {"outer_class_info_index", Named},
            {"inner_name_index", Named}, {"inner_class_access_flags", S.Flags(innerFlags)}}, finish)
    end,
    BootstrapMethods = function(finish)
        local n = U2("num_bootstrap_methods")
        for i = 0, n - 1 do
            if i == LIST_LIMIT then S.Stop("more than " .. LIST_LIMIT .. " bootstrap methods") end
            S.Struct("bootstrap", "bootstrap_method[" .. i .. "]")
            Index("bootstrap_method_ref")
            local args = U2("num_bootstrap_arguments")
            if S.GetFilePosition().Offset + 2 * args > finish then S.Stop("arguments run past the attribute") end
            for k = 0, args - 1 do Index("argument[" .. k .. "]") end
            S.End()
        end
    end,
}

local function Attribute(i, depth, limit)
    S.Need(6, "attribute header")
    local head = PeekBytes(6).Data
    local nameIndex = string.byte(head, 1) * 256 + string.byte(head, 2)
    local name = (pool[nameIndex] and pool[nameIndex].tag == 1) and pool[nameIndex].text or "?"
    S.Struct("attribute_info", "attribute[" .. i .. "]", S.Printable(name))
    Index("attribute_name_index")
    local length = U4("attribute_length")
    local finish = S.GetFilePosition().Offset + length
    if finish > limit then S.Stop("attribute " .. name .. " runs past " .. (depth > 0 and "its parent" or "the end of the file")) end
    local reader = readers[name]
    if reader and length > 0 then reader(finish, depth) end
    local left = finish - S.GetFilePosition().Offset
    if left > 0 then S.Raw(left, "u1", "info[" .. left .. "]")
    elseif left < 0 then S.Warn("the attribute's contents run " .. -left .. " bytes past its length") end
    S.Seek(finish)
    UpdateAddress()
    S.End()
end

Attributes = function(depth, limit)
    if depth > DEPTH_LIMIT then S.Stop("attributes nested deeper than " .. DEPTH_LIMIT .. " levels") end
    local n = U2("attributes_count")
    for i = 0, n - 1 do
        if i == LIST_LIMIT then S.Stop("more than " .. LIST_LIMIT .. " attributes") end
        Attribute(i, depth, limit)
    end
end

local function Member(kind, i, flags)
    S.Need(8, kind)
    local head = PeekBytes(6).Data
    local nameIndex = string.byte(head, 3) * 256 + string.byte(head, 4)
    local descIndex = string.byte(head, 5) * 256 + string.byte(head, 6)
    S.Struct(kind .. "_info", kind .. "[" .. i .. "]", S.Printable((Resolve(nameIndex) or "?") .. " " .. (Resolve(descIndex) or "?")))
    U2("access_flags", S.Flags(flags), Hex)
    Index("name_index")
    Index("descriptor_index")
    Attributes(0, S.Unsigned(S.GetFilePosition().Offset) + S.Unsigned(S.BytesTillEOF()))
    S.End()
end

local function Members(kind, countName, flags)
    local n = U2(countName)
    for i = 0, n - 1 do
        if i == LIST_LIMIT then S.Stop("more than " .. LIST_LIMIT .. " " .. kind .. "s") end
        Member(kind, i, flags)
    end
end

local function Release(major, minor)
    if major < 45 then return "before Java 1.0", true end
    local text
    if major <= 48 then text = "Java 1." .. (major == 45 and "1" or major - 44)
    else text = "Java " .. (major - 44) end
    if minor == 65535 and major >= 56 then text = text .. " with preview features" end
    return text
end

S.Run(function()
    S.Begin(14, 24, 62)
    Motorola()
    S.Need(10, "class file header")
    S.U(4, "u4", "magic", function(v) if v ~= 0xCAFEBABE then return "not a class file", true end end, Hex)
    local minor = U2("minor_version")
    U2("major_version", function(v) return Release(v, minor) end)
    local count = U2("constant_pool_count")
    local readable = ReadPool(count)
    ConstantPool(count, readable)
    S.Need(8, "access flags, this and super class")
    U2("access_flags", S.Flags(classFlags), Hex)
    Index("this_class")
    Index("super_class")
    local n = U2("interfaces_count")
    S.Need(2 * n, "interfaces")
    for i = 0, n - 1 do Index("interface[" .. i .. "]") end
    Members("field", "fields_count", fieldFlags)
    Members("method", "methods_count", methodFlags)
    Attributes(0, S.Unsigned(S.GetFilePosition().Offset) + S.Unsigned(S.BytesTillEOF()))
    local rest = S.Unsigned(S.BytesTillEOF())
    if rest > 0 then S.Warn(rest .. " bytes follow the class file") end
end)
