-- WebAssembly module: magic and version, sections with their LEB128 sizes, types, imports, functions, tables, memories, globals, exports, elements, code bodies, data and names
-- magic: 0 00 "asm"
-- extensions: wasm
-- param: limit the most entries listed per section, segment, function body or name map (default 10000; all: every one)
local S = require "layout"

local sectionNames = {[0] = "custom", "type", "import", "function", "table", "memory", "global", "export",
    "start", "element", "code", "data", "datacount", "tag"}
local valueTypes = {[0x7F] = "i32", [0x7E] = "i64", [0x7D] = "f32", [0x7C] = "f64", [0x7B] = "v128",
    [0x70] = "funcref", [0x6F] = "externref", [0x69] = "exnref"}
local externalKinds = {[0] = "function", "table", "memory", "global", "tag"}
local nameKinds = {[0] = "module name", "function names", "local names", "label names", "type names",
    "table names", "memory names", "global names", "element segment names", "data segment names",
    "field names", "tag names"}

-- Entries of one section listed at most; the rest are summed up.
local ENTRY_LIMIT = S.Limit(10000)
-- Sections listed at most.
local SECTION_LIMIT = 1000

local sectionEnd      -- where the current section's contents end
local open = 0        -- folds opened here and not yet closed

local function Open(typ, name, comment)
    S.Struct(typ, name, comment)
    open = open + 1
end

local function Close()
    S.End()
    open = open - 1
end

-- Stops the section when `n` more bytes would run past its end.
local function Room(n, what)
    local left = sectionEnd - S.GetFilePosition().Offset
    if n > left then S.Stop(string.format("%s needs %.0f bytes; the section ends %.0f bytes further on", what, n, left)) end
end

-- A LEB128 number read byte by byte, at most `limit` bytes (5 for 32-bit
-- values, 10 for 64-bit ones). Returns the value and the bytes used.
local function PeekLeb(signed, limit)
    local value, scale, used = 0, 1, 0
    while true do
        Room(used + 1, "LEB128 number")
        used = used + 1
        local b = string.byte(PeekBytes(used).Data, used)
        value = value + (b % 128) * scale
        scale = scale * 128
        if b < 128 then
            if signed and b >= 64 then value = value - scale end
            return value, used
        end
        if used == limit then S.Stop("a LEB128 number longer than " .. limit .. " bytes") end
    end
end

local function Number(v)
    return string.format("%.0f", v)
end

-- One line for a LEB128 field.
local function Leb(typ, name, comment, signed, limit)
    local value, used = PeekLeb(signed, limit or 5)
    S.SkipBytes(used)
    PrintType(typ)
    PrintName(name)
    PrintNumber(Number(value))
    if type(comment) == "function" then comment = comment(value) end
    if comment and comment ~= "" then PrintSLComment(comment) end
    CrLf()
    return value
end

local function U32(name, comment) return Leb("varuint32", name, comment) end

local function Byte(name, comment, mode)
    Room(1, name)
    return S.U(1, "BYTE", name, comment, mode or Hex)
end

-- A name: its LEB128 length and UTF-8 bytes, on one line.
local function Name(name)
    local length, used = PeekLeb(false, 5)
    Room(used + length, name)
    S.SkipBytes(used)
    local text = length > 0 and ReadBytes(length).Data or ""
    PrintType("name")
    PrintName(name)
    PrintDoubleQuotedString(text)
    PrintSLComment(length .. " bytes")
    CrLf()
    return text
end

local function ValueType(name)
    return Byte(name, S.Enum(valueTypes))
end

local function Limits(name)
    Open("limits", name)
    local flags = U32("Flags", S.Flags({{1, "has maximum"}, {2, "shared"}, {4, "64-bit"}}))
    local wide = flags % 8 >= 4
    Leb("varuint", "Minimum", nil, false, wide and 10 or 5)
    if flags % 2 == 1 then Leb("varuint", "Maximum", nil, false, wide and 10 or 5) end
    Close()
end

local constOps = {[0x41] = "i32.const", [0x42] = "i64.const", [0x43] = "f32.const", [0x44] = "f64.const",
    [0x23] = "global.get", [0xD0] = "ref.null", [0xD2] = "ref.func"}

-- Bytes of the expression at the cursor up to its end opcode, within the
-- section.
local function ExprSize(name)
    local size = 0
    repeat
        size = size + 1
        Room(size, name)
    until string.byte(PeekBytes(size).Data, size) == 0x0B
    return size
end

-- A constant expression up to its end opcode: shown as bytes, with the
-- usual single-instruction forms decoded in the comment.
local function InitExpr(name)
    local start = S.GetFilePosition().Offset
    Room(1, name)
    local op = string.byte(PeekBytes(1).Data)
    local text
    local size
    if constOps[op] then
        S.SkipBytes(1)
        local value, used
        if op == 0x43 then used = 4 elseif op == 0x44 then used = 8
        elseif op == 0xD0 then used = 1
        else value, used = PeekLeb(op == 0x41 or op == 0x42, op == 0x42 and 10 or 5) end
        Room(used + 1, name)
        S.SkipBytes(used)
        if string.byte(PeekBytes(1).Data) == 0x0B then
            size = S.GetFilePosition().Offset + 1 - start
            text = constOps[op] .. (value and " " .. Number(value) or "")
            if op == 0xD0 then text = text .. " " .. (valueTypes[string.byte(PeekBytes(1).Data)] or "") end
        end
        S.Seek(start)
    end
    S.Raw(size or ExprSize(name), "expr", name, text)
end

local function FuncType(i)
    Room(1, "function type")
    local form = string.byte(PeekBytes(1).Data)
    if form ~= 0x60 then
        Byte("Form", "not a function type (a type of a newer proposal)")
        S.Stop("type forms other than 0x60 are not read")
    end
    local function Types()
        local n, used = PeekLeb(false, 5)
        Room(used + n, "value types")
        local types = {}
        if n > 0 then
            local data = PeekBytes(used + n).Data
            for k = used + 1, used + n do types[#types + 1] = valueTypes[string.byte(data, k)] or S.Hex(string.byte(data, k), 2) end
        end
        return n, used, table.concat(types, ", ")
    end
    S.Seek(1, true)
    local pn, pused, params = Types()
    S.Seek(pused + pn, true)
    local rn, rused, results = Types()
    S.Seek(-(1 + pused + pn), true)
    if rn == 0 then results = "nil" elseif rn > 1 then results = "(" .. results .. ")" end
    Open("functype", "type[" .. i .. "]", "(" .. params .. ") -> " .. results)
    Byte("Form", "func")
    U32("ParamCount")
    if pn > 0 then S.Raw(pn, "valtype", "Params[" .. pn .. "]", params) end
    U32("ResultCount")
    if rn > 0 then S.Raw(rn, "valtype", "Results[" .. rn .. "]", (string.gsub(results, "[()]", ""))) end
    Close()
end

local function ImportEntry(i)
    Open("import", "import[" .. i .. "]")
    Name("Module")
    Name("Field")
    local kind = Byte("Kind", S.Enum(externalKinds))
    if kind == 0 then U32("TypeIndex")
    elseif kind == 1 then ValueType("ElementType") Limits("Limits")
    elseif kind == 2 then Limits("Limits")
    elseif kind == 3 then ValueType("ValueType") Byte("Mutable", S.Enum({[0] = "const", "var"}))
    elseif kind == 4 then Byte("Attribute") U32("TypeIndex")
    else S.Stop("unknown import kind " .. kind) end
    Close()
end

local function ElementEntry(i)
    Open("elem", "segment[" .. i .. "]")
    local flags = U32("Flags", S.Enum({[0] = "active, table 0, functions", "passive, functions",
        "active, functions", "declared, functions", "active, table 0, expressions", "passive, expressions",
        "active, expressions", "declared, expressions"}))
    if flags > 7 then S.Stop("unknown element segment flags") end
    if flags == 2 or flags == 6 then U32("TableIndex") end
    if flags % 2 == 0 then InitExpr("Offset") end
    if flags % 4 ~= 0 then
        if flags < 4 then Byte("ElementKind") else ValueType("ElementType") end
    end
    local n = U32("Count")
    Room(n, "elements")
    for k = 0, n - 1 do
        if k == ENTRY_LIMIT then
            -- Passed over without lines, so the segments after this one are read.
            local from = S.Pos()
            for _ = k, n - 1 do
                if flags < 4 then S.SkipBytes(select(2, PeekLeb(false, 5))) else S.SkipBytes(ExprSize("element")) end
            end
            local size = S.Pos() - from
            S.At(from)
            S.Raw(size, "BYTE", "MoreElements[" .. size .. "]", nil, 8)
            break
        end
        if flags < 4 then U32("elem[" .. k .. "]", "function index") else InitExpr("elem[" .. k .. "]") end
    end
    S.Unlisted(math.min(n, ENTRY_LIMIT), n, ENTRY_LIMIT, "elements")
    Close()
end

local function CodeEntry(i)
    Open("body", "Body[" .. i .. "]")
    local size = U32("BodySize")
    Room(size, "function body")
    local finish = S.GetFilePosition().Offset + size
    local saved = sectionEnd
    sectionEnd = finish
    local groups = U32("LocalDecls", "groups of locals")
    local shown = math.min(groups, ENTRY_LIMIT)
    for k = 0, shown - 1 do
        Leb("varuint32", "Locals[" .. k .. "]")
        ValueType("Type")
    end
    S.Unlisted(shown, groups, ENTRY_LIMIT, "groups of locals")
    local left = finish - S.GetFilePosition().Offset
    if left > 0 then
        S.Raw(left, "BYTE", "Code[" .. left .. "]", shown < groups and "the other locals and the instructions" or "instructions")
    end
    sectionEnd = saved
    Close()
end

local function DataEntry(i)
    Open("data", "segment[" .. i .. "]")
    local flags = U32("Flags", S.Enum({[0] = "active, memory 0", "passive", "active"}))
    if flags > 2 then S.Stop("unknown data segment flags") end
    if flags == 2 then U32("MemoryIndex") end
    if flags ~= 1 then InitExpr("Offset") end
    local n = U32("Size")
    Room(n, "data")
    if n > 0 then S.Raw(n, "BYTE", "Data[" .. n .. "]") end
    Close()
end

-- Sections made of a vector of entries: count, then one reader per entry.
local function Vector(entry)
    local n = U32("Count")
    Room(n, "entries")
    for i = 0, n - 1 do
        if i == ENTRY_LIMIT then
            S.Unlisted(i, n, ENTRY_LIMIT, "entries")
            S.Seek(sectionEnd)
            UpdateAddress()
            return
        end
        entry(i)
    end
end

local entryReaders = {
    [1] = FuncType,
    [2] = ImportEntry,
    [3] = function(i) U32("func[" .. i .. "]", "type index") end,
    [4] = function(i) Open("table", "table[" .. i .. "]") ValueType("ElementType") Limits("Limits") Close() end,
    [5] = function(i) Limits("memory[" .. i .. "]") end,
    [6] = function(i)
        Open("global", "global[" .. i .. "]")
        ValueType("ValueType")
        Byte("Mutable", S.Enum({[0] = "const", "var"}))
        InitExpr("Init")
        Close()
    end,
    [7] = function(i)
        Open("export", "export[" .. i .. "]")
        Name("Name")
        Byte("Kind", S.Enum(externalKinds))
        U32("Index")
        Close()
    end,
    [9] = ElementEntry,
    [10] = CodeEntry,
    [11] = DataEntry,
    [13] = function(i) Open("tag", "tag[" .. i .. "]") Byte("Attribute") U32("TypeIndex") Close() end,
}

local function NameSection()
    local index = 0
    while S.GetFilePosition().Offset < sectionEnd do
        local id = string.byte(PeekBytes(1).Data)
        Open("subsection", "Names[" .. index .. "]", nameKinds[id] or "unknown")
        Byte("Id", S.Enum(nameKinds), Dec)
        local size = U32("Size")
        Room(size, "name subsection")
        local finish = S.GetFilePosition().Offset + size
        local saved = sectionEnd
        sectionEnd = finish
        if id == 0 then
            Name("ModuleName")
        elseif id == 1 or id >= 4 and id <= 11 and id ~= 10 then
            local n = U32("Count")
            for k = 0, n - 1 do
                if k == ENTRY_LIMIT then S.Unlisted(k, n, ENTRY_LIMIT, "names") break end
                local at = U32("Index")
                Name("Name")
            end
        end
        local left = finish - S.GetFilePosition().Offset
        if left > 0 then S.Raw(left, "BYTE", "Contents[" .. left .. "]") end
        S.Seek(finish)
        sectionEnd = saved
        Close()
        index = index + 1
    end
end

local function Section(index)
    local start = S.GetFilePosition().Offset
    local id = string.byte(PeekBytes(1).Data)
    Open("section", (sectionNames[id] or "unknown") .. "[" .. index .. "]")
    sectionEnd = start + 1 + 5
    local fileEnd = start + S.Unsigned(S.BytesTillEOF())
    if sectionEnd > fileEnd then sectionEnd = fileEnd end
    Byte("Id", S.Enum(sectionNames), Dec)
    local size = U32("Size", "bytes of contents")
    local contents = S.GetFilePosition().Offset
    sectionEnd = contents + size
    local level = open
    local ok, err = pcall(function()
        if sectionEnd > fileEnd then
            sectionEnd = fileEnd
            S.Stop("the section runs " .. Number(contents + size - fileEnd) .. " bytes past the end of the file")
        end
        if id == 0 then
            local name = Name("Name")
            if name == "name" then NameSection() end
        elseif id == 8 then
            U32("StartFunction", "function index")
        elseif id == 12 then
            U32("DataCount", "data segments")
        elseif entryReaders[id] then
            Vector(entryReaders[id])
        end
        local left = sectionEnd - S.GetFilePosition().Offset
        if left > 0 then S.Raw(left, "BYTE", "Contents[" .. left .. "]", id == 0 and "custom data" or "not read") end
    end)
    if not ok then
        if type(err) ~= "table" or not err.stop then error(err, 0) end
        S.Warn(err.stop)
    end
    -- Back to the section's own level, whatever was open when it stopped.
    while open > level do Close() end
    Close()
    S.Seek(sectionEnd)
    UpdateAddress()
    return contents + size <= fileEnd
end

S.Run(function()
    S.Begin(12, 22, 60)
    Intel()
    S.Need(8, "WebAssembly header")
    S.Text(4, "BYTE", "Magic[4]", function(v) if v ~= "\0asm" then return "not WebAssembly", true end end)
    S.U(4, "DWORD", "Version", S.Enum({[1] = "MVP and later"}))
    local index = 0
    while S.BytesTillEOF() > 0 do
        -- Real modules have tens of sections; thousands are damaged data
        -- (a run of zero bytes reads as empty custom sections).
        if index == SECTION_LIMIT then
            S.Warn(string.format("more than %d sections: the last %.0f bytes are not read", SECTION_LIMIT,
                S.BytesTillEOF()))
            break
        end
        if not Section(index) then break end
        index = index + 1
    end
end)
