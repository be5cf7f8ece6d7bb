-- Android DEX file: header with its checksum, map list, string, type, proto, field and method ids, class definitions with their members and code items
-- magic: 0 "dex" 0A ?? ?? ?? 00
-- extensions: dex
-- param: limit the most entries listed per table (default 10000; all: every one)
local S = require "layout"

local mapTypes = {[0x0000] = "header_item", [0x0001] = "string_id_item", [0x0002] = "type_id_item",
    [0x0003] = "proto_id_item", [0x0004] = "field_id_item", [0x0005] = "method_id_item",
    [0x0006] = "class_def_item", [0x0007] = "call_site_id_item", [0x0008] = "method_handle_item",
    [0x1000] = "map_list", [0x1001] = "type_list", [0x1002] = "annotation_set_ref_list",
    [0x1003] = "annotation_set_item", [0x2000] = "class_data_item", [0x2001] = "code_item",
    [0x2002] = "string_data_item", [0x2003] = "debug_info_item", [0x2004] = "annotation_item",
    [0x2005] = "encoded_array_item", [0x2006] = "annotations_directory_item", [0xF000] = "hiddenapi_class_data_item"}
local accessFlags = {{0x1, "PUBLIC"}, {0x2, "PRIVATE"}, {0x4, "PROTECTED"}, {0x8, "STATIC"}, {0x10, "FINAL"},
    {0x20, "SYNCHRONIZED"}, {0x40, "VOLATILE/BRIDGE"}, {0x80, "TRANSIENT/VARARGS"}, {0x100, "NATIVE"},
    {0x200, "INTERFACE"}, {0x400, "ABSTRACT"}, {0x800, "STRICT"}, {0x1000, "SYNTHETIC"}, {0x2000, "ANNOTATION"},
    {0x4000, "ENUM"}, {0x10000, "CONSTRUCTOR"}, {0x20000, "DECLARED_SYNCHRONIZED"}}

local NO_INDEX = 0xFFFFFFFF
-- Entries of one table listed at most; the rest are summed up.
local LIST_LIMIT = S.Limit(10000)
-- Files up to this size have their Adler-32 checksum checked.
local CHECKSUM_LIMIT = 4194304

local fileSize
local h = {}            -- header fields
local strings = {}      -- string texts by index, read on demand
local types = {}

local function U2(name, comment, mode) return S.U(2, "ushort", name, comment, mode) end
local function U4(name, comment, mode) return S.U(4, "uint", name, comment, mode) end
local function Offset(name, comment) return S.U(4, "uint", name, comment, Hex) end

-- A ULEB128 number at the cursor, at most 5 bytes; returns it and its length.
local function PeekUleb(limit)
    local value, scale, used = 0, 1, 0
    local left = S.Unsigned(S.BytesTillEOF())
    while used < 5 do
        if used >= left then return nil end
        used = used + 1
        local b = string.byte(PeekBytes(used).Data, used)
        value = value + (b % 128) * scale
        scale = scale * 128
        if b < 128 then return value, used end
    end
    return nil
end

local function Uleb(typ, name, comment)
    local value, used = PeekUleb()
    if not value then S.Stop(name .. ": a ULEB128 number that does not end") end
    S.SkipBytes(used)
    PrintType(typ)
    PrintName(name)
    PrintNumber(string.format("%.0f", value))
    if type(comment) == "function" then comment = comment(value) end
    if comment and comment ~= "" then PrintSLComment(comment) end
    CrLf()
    return value
end

-- Reads a string_data_item ahead (the cursor stays): text or nil.
local function StringAt(offset)
    if offset <= 0 or offset >= fileSize then return nil end
    local saved = S.GetFilePosition()
    S.Seek(offset)
    local text
    local _, used = PeekUleb()
    if used then
        S.Seek(offset + used)
        local length, found = AsciizStringLength()
        if length > 4096 then length = 4096 end
        text = length > 0 and ReadBytes(length).Data or ""
    end
    S.SetFilePosition(saved)
    return text
end

local function String(index)
    if index == NO_INDEX then return nil end
    if strings[index] == nil then
        if index >= h.stringCount then return nil end
        local saved = S.GetFilePosition()
        S.Seek(h.stringOff + 4 * index)
        local offset = S.BytesTillEOF() >= 4 and S.Unsigned(ToUI32(ReadBytes(4))) or 0
        S.SetFilePosition(saved)
        strings[index] = StringAt(offset) or false
    end
    return strings[index] or nil
end

local function Type(index)
    if index == NO_INDEX then return nil end
    if types[index] == nil then
        if index >= h.typeCount then return nil end
        local saved = S.GetFilePosition()
        S.Seek(h.typeOff + 4 * index)
        local descriptor = S.BytesTillEOF() >= 4 and S.Unsigned(ToUI32(ReadBytes(4))) or NO_INDEX
        S.SetFilePosition(saved)
        types[index] = String(descriptor) or false
    end
    return types[index] or nil
end

local function Named(lookup)
    return function(v)
        if v == NO_INDEX then return "NO_INDEX" end
        local text = lookup(v)
        if not text then return "no such entry", true end
        return S.Printable(text)
    end
end

-- Reads a u2/u4 pair of an id table entry ahead, for fold titles.
local function PeekFields(offset, layout)
    local saved = S.GetFilePosition()
    S.Seek(offset)
    local out = {}
    for i, size in ipairs(layout) do
        out[i] = size == 2 and ToUI16(ReadBytes(2)) or S.Unsigned(ToUI32(ReadBytes(4)))
    end
    S.SetFilePosition(saved)
    return out
end

-- A prototype as "(parameter types)return type".
local function ProtoText(index)
    if index >= h.protoCount then return nil end
    local f = PeekFields(h.protoOff + 12 * index, {4, 4, 4})
    local params = {}
    if f[3] ~= 0 and f[3] + 4 <= fileSize then
        local n = PeekFields(f[3], {4})[1]
        if f[3] + 4 + 2 * n <= fileSize and n <= 255 then
            local layout = {}
            for k = 1, n do layout[k] = 2 end
            for k, t in ipairs(PeekFields(f[3] + 4, layout)) do params[k] = Type(t) or "?" end
        end
    end
    return "(" .. table.concat(params) .. ")" .. (Type(f[2]) or "?")
end

local function MemberText(tableOff, count, index, method)
    if index >= count then return nil end
    local f = PeekFields(tableOff + 8 * index, {2, 2, 4})
    local second = method and ProtoText(f[2]) or Type(f[2])
    return (Type(f[1]) or "?") .. "." .. (String(f[3]) or "?") .. ":" .. (second or "?")
end

local function Adler32(length)
    local saved = S.GetFilePosition()
    S.Seek(12)
    local a, b = 1, 0
    local left = length
    while left > 0 do
        local chunk = math.min(left, 65536)
        local data = ReadBytes(chunk).Data
        for i = 1, chunk do
            a = a + string.byte(data, i)
            b = b + a
        end
        a = a % 65521
        b = b % 65521
        left = left - chunk
    end
    S.SetFilePosition(saved)
    return b * 65536 + a
end

local function Header()
    S.Struct("header_item", "Header", "112 bytes")
    S.Text(8, "ubyte", "magic[8]", function(v)
        if string.sub(v, 1, 4) ~= "dex\n" then return "not a DEX file", true end
        return "version " .. string.sub(v, 5, 7)
    end)
    local checksum
    if fileSize <= CHECKSUM_LIMIT then checksum = Adler32(fileSize - 12) end
    U4("checksum", function(v)
        if not checksum then return "not checked (large file)" end
        if v == checksum then return "Adler-32 OK" end
        return "mismatch: computed " .. S.Hex(checksum, 8), true
    end, Hex)
    S.Raw(20, "ubyte", "signature[20]", "SHA-1 of the rest of the file")
    U4("file_size", function(v) if v ~= fileSize then return "the file has " .. fileSize .. " bytes", true end end)
    U4("header_size")
    U4("endian_tag", S.Enum({[0x12345678] = "little-endian", [0x78563412] = "big-endian (byte-swapped)"}), Hex)
    U4("link_size")
    Offset("link_off")
    h.mapOff = Offset("map_off")
    h.stringCount = U4("string_ids_size")
    h.stringOff = Offset("string_ids_off")
    h.typeCount = U4("type_ids_size")
    h.typeOff = Offset("type_ids_off")
    h.protoCount = U4("proto_ids_size")
    h.protoOff = Offset("proto_ids_off")
    h.fieldCount = U4("field_ids_size")
    h.fieldOff = Offset("field_ids_off")
    h.methodCount = U4("method_ids_size")
    h.methodOff = Offset("method_ids_off")
    h.classCount = U4("class_defs_size")
    h.classOff = Offset("class_defs_off")
    U4("data_size")
    Offset("data_off")
    S.End()
end

-- A table of `count` entries of `size` bytes at `offset`; each entry is
-- listed by `entry(i)`. Tables that do not fit in the file are refused.
local function IdTable(title, offset, count, size, entry)
    if count == 0 then return end
    if offset + count * size > fileSize then
        S.Warn(string.format("%s: %d entries at %s run past the end of the file", title, count, S.Hex(offset, 8)))
        return
    end
    S.At(offset)
    S.Struct(title, title .. "[" .. count .. "]")
    for i = 0, count - 1 do
        if i == LIST_LIMIT then
            S.Note(string.format("%d more entries not listed", count - i))
            break
        end
        entry(i)
    end
    S.End()
end

local function MapList()
    if h.mapOff == 0 or h.mapOff + 4 > fileSize then
        S.Warn("no map list")
        return
    end
    S.At(h.mapOff)
    local count = S.Unsigned(ToUI32(PeekBytes(4)))
    S.Struct("map_list", "MapList", count .. " items")
    U4("size")
    if h.mapOff + 4 + count * 12 > fileSize then S.Stop("the map list runs past the end of the file") end
    for i = 0, count - 1 do
        if i == LIST_LIMIT then S.Note(count - i .. " more items not listed") break end
        local kind = ToUI16(PeekBytes(2))
        S.Struct("map_item", "item[" .. i .. "]", mapTypes[kind] or "unknown")
        U2("type", S.Enum(mapTypes), Hex)
        U2("unused")
        U4("size")
        Offset("offset")
        S.End()
    end
    S.End()
end

local function StringData()
    if h.stringCount == 0 or h.stringOff + 4 * h.stringCount > fileSize then return end
    local first = PeekFields(h.stringOff, {4})[1]
    if first < fileSize then S.At(first) end
    S.Struct("string_data_item", "StringData", "in index order")
    for i = 0, h.stringCount - 1 do
        if i == LIST_LIMIT then S.Note(h.stringCount - i .. " more strings not listed") break end
        local offset = PeekFields(h.stringOff + 4 * i, {4})[1]
        if offset >= fileSize then
            S.Warn("string #" .. i .. " lies past the end of the file")
        else
            S.At(offset)
            local size, used = PeekUleb()
            if not size then S.Stop("string #" .. i .. ": its length does not end") end
            S.SkipBytes(used)
            local length, found = AsciizStringLength()
            local text = length > 0 and ReadBytes(length).Data or ""
            if found then S.SkipBytes(1) end
            PrintType("string_data")
            PrintName("string[" .. i .. "]")
            PrintDoubleQuotedString(text)
            if found then PrintSLComment(size .. " UTF-16 units") else PrintWarningComment("no terminating zero") end
            CrLf()
        end
    end
    S.End()
end

local function Code(offset)
    if offset + 16 > fileSize then S.Warn("code item past the end of the file") return end
    S.At(offset)
    S.Struct("code_item", "code", S.Hex(offset, 6))
    U2("registers_size")
    U2("ins_size")
    U2("outs_size")
    local tries = U2("tries_size")
    Offset("debug_info_off")
    local units = U4("insns_size", "16-bit code units")
    S.Need(2 * units, "instructions")
    if units > 0 then S.Raw(2 * units, "ushort", "insns[" .. units .. "]") end
    if tries > 0 then
        if units % 2 == 1 then U2("padding") end
        S.Need(8 * tries, "try items")
        for t = 0, tries - 1 do
            if t == LIST_LIMIT then S.Note(tries - t .. " more try items not listed") break end
            S.Struct("try_item", "try[" .. t .. "]")
            U4("start_addr")
            U2("insn_count")
            U2("handler_off")
            S.End()
        end
    end
    S.End()
end

local function ClassData(offset, className)
    if offset >= fileSize then S.Warn("class data past the end of the file") return end
    S.At(offset)
    S.Struct("class_data_item", "class_data", className)
    local counts = {}
    local names = {"static_fields_size", "instance_fields_size", "direct_methods_size", "virtual_methods_size"}
    for i, name in ipairs(names) do counts[i] = Uleb("uleb128", name) end
    local codes = {}
    local groups = {"static_field", "instance_field", "direct_method", "virtual_method"}
    for g = 1, 4 do
        local method = g > 2
        local index = 0
        for i = 0, counts[g] - 1 do
            if i == LIST_LIMIT then S.Stop("more than " .. LIST_LIMIT .. " members in one group") end
            if S.BytesTillEOF() <= 0 then S.Stop("class data runs past the end of the file") end
            local diff = PeekUleb()
            local target = index + (diff or 0)
            local title = method and MemberText(h.methodOff, h.methodCount, target, true)
                or MemberText(h.fieldOff, h.fieldCount, target, false)
            S.Struct("encoded_" .. (method and "method" or "field"), groups[g] .. "[" .. i .. "]", title and S.Printable(title) or "")
            index = index + Uleb("uleb128", (method and "method" or "field") .. "_idx_diff",
                function(v) return (method and "method #" or "field #") .. (index + v) end)
            Uleb("uleb128", "access_flags", S.Flags(accessFlags))
            if method then
                local code = Uleb("uleb128", "code_off", function(v) return v == 0 and "no code" or S.Hex(v, 6) end)
                if code ~= 0 then codes[#codes + 1] = code end
            end
            S.End()
        end
    end
    for _, code in ipairs(codes) do Code(code) end
    S.End()
end

local function ClassDefs()
    if h.classCount == 0 then return end
    if h.classOff + 32 * h.classCount > fileSize then
        S.Warn("the class definitions run past the end of the file")
        return
    end
    for i = 0, h.classCount - 1 do
        if i == LIST_LIMIT then S.Note(h.classCount - i .. " more classes not listed") break end
        local offset = h.classOff + 32 * i
        S.At(offset)
        local f = PeekFields(offset, {4, 4, 4, 4, 4, 4, 4, 4})
        local name = Type(f[1]) and S.Printable(Type(f[1])) or "?"
        S.Struct("class_def_item", "class_def[" .. i .. "]", name)
        U4("class_idx", Named(Type))
        U4("access_flags", S.Flags(accessFlags), Hex)
        U4("superclass_idx", Named(Type))
        Offset("interfaces_off")
        U4("source_file_idx", Named(String))
        Offset("annotations_off")
        Offset("class_data_off")
        Offset("static_values_off")
        if f[4] ~= 0 and f[4] + 4 <= fileSize then
            S.At(f[4])
            local n = S.Unsigned(ToUI32(PeekBytes(4)))
            S.Struct("type_list", "interfaces")
            U4("size")
            if f[4] + 4 + 2 * n <= fileSize then
                for k = 0, math.min(n, LIST_LIMIT) - 1 do U2("type_idx[" .. k .. "]", Named(Type)) end
            else
                S.Warn("the interface list runs past the end of the file")
            end
            S.End()
        end
        if f[7] ~= 0 then ClassData(f[7], name) end
        S.End()
    end
end

S.Run(function()
    S.Begin(16, 24, 62)
    Intel()
    fileSize = S.Unsigned(S.BytesTillEOF())
    S.Need(112, "DEX header")
    Header()
    MapList()
    IdTable("string_ids", h.stringOff, h.stringCount, 4, function(i)
        Offset("string_data_off[" .. i .. "]", function() local t = String(i) return t and S.Printable(t) end)
    end)
    IdTable("type_ids", h.typeOff, h.typeCount, 4, function(i)
        U4("descriptor_idx[" .. i .. "]", Named(String))
    end)
    IdTable("proto_ids", h.protoOff, h.protoCount, 12, function(i)
        S.Struct("proto_id_item", "proto[" .. i .. "]", S.Printable(ProtoText(i) or ""))
        U4("shorty_idx", Named(String))
        U4("return_type_idx", Named(Type))
        Offset("parameters_off")
        S.End()
    end)
    IdTable("field_ids", h.fieldOff, h.fieldCount, 8, function(i)
        S.Struct("field_id_item", "field[" .. i .. "]", S.Printable(MemberText(h.fieldOff, h.fieldCount, i) or ""))
        U2("class_idx", Named(Type))
        U2("type_idx", Named(Type))
        U4("name_idx", Named(String))
        S.End()
    end)
    IdTable("method_ids", h.methodOff, h.methodCount, 8, function(i)
        S.Struct("method_id_item", "method[" .. i .. "]", S.Printable(MemberText(h.methodOff, h.methodCount, i, true) or ""))
        U2("class_idx", Named(Type))
        U2("proto_idx")
        U4("name_idx", Named(String))
        S.End()
    end)
    ClassDefs()
    StringData()
end)
