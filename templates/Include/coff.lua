-- Shared parts of Microsoft COFF, as found in object files and in PE
-- images: the file header, the section table, relocations, the symbol table
-- with its auxiliary records, and the string table.
local S = require "layout"

local C = {}

C.machines = {[0x0] = "IMAGE_FILE_MACHINE_UNKNOWN", [0x14C] = "IMAGE_FILE_MACHINE_I386",
    [0x8664] = "IMAGE_FILE_MACHINE_AMD64", [0x1C0] = "IMAGE_FILE_MACHINE_ARM", [0x1C2] = "IMAGE_FILE_MACHINE_THUMB",
    [0x1C4] = "IMAGE_FILE_MACHINE_ARMNT", [0xAA64] = "IMAGE_FILE_MACHINE_ARM64", [0x200] = "IMAGE_FILE_MACHINE_IA64",
    [0x166] = "IMAGE_FILE_MACHINE_R4000", [0x1F0] = "IMAGE_FILE_MACHINE_POWERPC", [0x5032] = "IMAGE_FILE_MACHINE_RISCV32",
    [0x5064] = "IMAGE_FILE_MACHINE_RISCV64", [0xEBC] = "IMAGE_FILE_MACHINE_EBC", [0x6232] = "IMAGE_FILE_MACHINE_LOONGARCH32",
    [0x6264] = "IMAGE_FILE_MACHINE_LOONGARCH64"}

C.characteristics = {{0x0001, "RELOCS_STRIPPED"}, {0x0002, "EXECUTABLE_IMAGE"}, {0x0004, "LINE_NUMS_STRIPPED"},
    {0x0008, "LOCAL_SYMS_STRIPPED"}, {0x0010, "AGGRESSIVE_WS_TRIM"}, {0x0020, "LARGE_ADDRESS_AWARE"},
    {0x0080, "BYTES_REVERSED_LO"}, {0x0100, "32BIT_MACHINE"}, {0x0200, "DEBUG_STRIPPED"},
    {0x0400, "REMOVABLE_RUN_FROM_SWAP"}, {0x0800, "NET_RUN_FROM_SWAP"}, {0x1000, "SYSTEM"}, {0x2000, "DLL"},
    {0x4000, "UP_SYSTEM_ONLY"}, {0x8000, "BYTES_REVERSED_HI"}}

local sectionFlags = {{0x00000008, "TYPE_NO_PAD"}, {0x00000020, "CNT_CODE"}, {0x00000040, "CNT_INITIALIZED_DATA"},
    {0x00000080, "CNT_UNINITIALIZED_DATA"}, {0x00000200, "LNK_INFO"}, {0x00000800, "LNK_REMOVE"},
    {0x00001000, "LNK_COMDAT"}, {0x00008000, "GPREL"}, {0x01000000, "LNK_NRELOC_OVFL"},
    {0x02000000, "MEM_DISCARDABLE"}, {0x04000000, "MEM_NOT_CACHED"}, {0x08000000, "MEM_NOT_PAGED"},
    {0x10000000, "MEM_SHARED"}, {0x20000000, "MEM_EXECUTE"}, {0x40000000, "MEM_READ"}, {0x80000000, "MEM_WRITE"}}

-- The alignment is a 4-bit number in bits 20-23, not a flag.
function C.SectionFlags(v)
    local align = math.floor(v / 0x100000) % 16
    local rest = v - align * 0x100000
    local text = S.Flags(sectionFlags)(rest)
    if align > 0 and align < 15 then
        local a = "ALIGN_" .. math.pow(2, align - 1) .. "BYTES"
        text = text ~= "" and (text .. " | " .. a) or a
    end
    return text
end

local relocationTypes = {
    [0x8664] = {[0] = "ABSOLUTE", "ADDR64", "ADDR32", "ADDR32NB", "REL32", "REL32_1", "REL32_2", "REL32_3",
        "REL32_4", "REL32_5", "SECTION", "SECREL", "SECREL7", "TOKEN", "SREL32", "PAIR", "SSPAN32"},
    [0x14C] = {[0] = "ABSOLUTE", [1] = "DIR16", [2] = "REL16", [6] = "DIR32", [7] = "DIR32NB", [9] = "SEG12",
        [10] = "SECTION", [11] = "SECREL", [12] = "TOKEN", [13] = "SECREL7", [20] = "REL32"},
    [0xAA64] = {[0] = "ABSOLUTE", "ADDR32", "ADDR32NB", "BRANCH26", "PAGEBASE_REL21", "REL21", "PAGEOFFSET_12A",
        "PAGEOFFSET_12L", "SECREL", "SECREL_LOW12A", "SECREL_HIGH12A", "SECREL_LOW12L", "TOKEN", "SECTION",
        "ADDR64", "BRANCH19", "BRANCH14", "REL32"},
    [0x1C4] = {[0] = "ABSOLUTE", "ADDR32", "ADDR32NB", "BRANCH24", "BRANCH11", "TOKEN", [14] = "REL32",
        [15] = "SECTION", [16] = "SECREL", [17] = "MOV32", [20] = "BRANCH20", [21] = "BRANCH24T", [22] = "BLX23T"},
}

local storageClasses = {[0] = "NULL", [1] = "AUTOMATIC", [2] = "EXTERNAL", [3] = "STATIC", [4] = "REGISTER",
    [5] = "EXTERNAL_DEF", [6] = "LABEL", [7] = "UNDEFINED_LABEL", [8] = "MEMBER_OF_STRUCT", [9] = "ARGUMENT",
    [10] = "STRUCT_TAG", [11] = "MEMBER_OF_UNION", [12] = "UNION_TAG", [13] = "TYPE_DEFINITION",
    [14] = "UNDEFINED_STATIC", [15] = "ENUM_TAG", [16] = "MEMBER_OF_ENUM", [17] = "REGISTER_PARAM",
    [18] = "BIT_FIELD", [100] = "BLOCK", [101] = "FUNCTION", [102] = "END_OF_STRUCT", [103] = "FILE",
    [104] = "SECTION", [105] = "WEAK_EXTERNAL", [107] = "CLR_TOKEN", [255] = "END_OF_FUNCTION"}
local selections = {"NODUPLICATES", "ANY", "SAME_SIZE", "EXACT_MATCH", "ASSOCIATIVE", "LARGEST", "NEWEST"}

-- Entries listed at most per table (-D limit=N, or all); the rest are
-- counted. Each default lists some tens of thousands of lines.
C.SECTION_LIMIT = S.Limit(4096)
C.SYMBOL_LIMIT = S.Limit(8192)
C.RELOCATION_LIMIT = S.Limit(8192)

local function Word32(data, at) return S.LE(data, at, 4) end
C.Word32 = Word32

local function Time(v)
    local t = DecodeUnixTime(v, true)
    if not t or v == 0 then return nil end
    return string.format("%04d-%02d-%02d %02d:%02d:%02d UTC", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second)
end
C.Time = Time

-- The file size, from where the template started.
function C.FileSize()
    return S.Unsigned(S.Pos()) + S.Unsigned(S.BytesTillEOF())
end

-- IMAGE_FILE_HEADER, 20 bytes at the cursor.
function C.FileHeader()
    S.Need(20, "COFF file header")
    local h = {record = 18}
    S.Struct("IMAGE_FILE_HEADER", "FileHeader", "COFF header")
    h.machine = S.U(2, "WORD", "Machine", S.Enum(C.machines), Hex)
    h.sections = S.U(2, "WORD", "NumberOfSections")
    h.time = S.U(4, "DWORD", "TimeDateStamp", Time, Hex)
    h.symbols = S.U(4, "DWORD", "PointerToSymbolTable", nil, Hex)
    h.symbolCount = S.U(4, "DWORD", "NumberOfSymbols")
    h.optionalSize = S.U(2, "WORD", "SizeOfOptionalHeader")
    h.characteristics = S.U(2, "WORD", "Characteristics", S.Flags(C.characteristics), Hex)
    S.End()
    return h
end

-- The class ID that marks a big object file ({D1BAA1C7-BAEE-4BA9-AF20-FAF66AA4DCB8}).
C.BIGOBJ_CLASS = "\199\161\186\209\238\186\169\75\175\32\250\246\106\164\220\184"

-- ANON_OBJECT_HEADER_BIGOBJ, 56 bytes at the cursor: 32-bit section
-- numbers and 20-byte symbol records.
function C.BigObjHeader()
    S.Need(56, "big object header")
    local h = {record = 20, optionalSize = 0}
    S.Struct("ANON_OBJECT_HEADER_BIGOBJ", "FileHeader", "big object file")
    S.U(2, "WORD", "Sig1", nil, Hex)
    S.U(2, "WORD", "Sig2", nil, Hex)
    S.U(2, "WORD", "Version")
    h.machine = S.U(2, "WORD", "Machine", S.Enum(C.machines), Hex)
    h.time = S.U(4, "DWORD", "TimeDateStamp", Time, Hex)
    S.Raw(16, "CLSID", "ClassID", function(v) if v == C.BIGOBJ_CLASS then return "big object" end end)
    S.U(4, "DWORD", "SizeOfData")
    S.U(4, "DWORD", "Flags", nil, Hex)
    S.U(4, "DWORD", "MetaDataSize")
    S.U(4, "DWORD", "MetaDataOffset", nil, Hex)
    h.sections = S.U(4, "DWORD", "NumberOfSections")
    h.symbols = S.U(4, "DWORD", "PointerToSymbolTable", nil, Hex)
    h.symbolCount = S.U(4, "DWORD", "NumberOfSymbols")
    S.End()
    return h
end

-- The string table follows the symbol table; its first four bytes hold its
-- size, themselves included. Read ahead so names can be shown where they
-- are used. Returns a lookup (offset -> printable text) and the table's
-- place.
function C.ReadStrings(h, fileSize)
    local none = function() return nil end
    if h.symbols == 0 then return none end
    local at = h.symbols + h.symbolCount * h.record
    if at + 4 > fileSize then return none end
    local here = S.GetFilePosition()
    S.Seek(at)
    local size = S.Unsigned(ToUI32(ReadBytes(4)))
    local avail = math.min(size, fileSize - at, 4194304)
    local data = avail > 4 and ReadBytes(avail - 4).Data or ""
    S.SetFilePosition(here)
    return function(offset)
        if offset < 4 or offset - 4 >= #data then return nil end
        local stop = string.find(data, "\0", offset - 3, true)
        return S.Printable(string.sub(data, offset - 3, (stop or #data + 1) - 1))
    end, at, size
end

-- A section's or symbol's short name: 8 bytes, zero-padded; printable,
-- as it is only ever shown.
local function ShortName(raw)
    return S.Printable((string.gsub(raw, "%z.*", "")))
end

-- The section's real name: "/123" in an object file names an offset in the
-- string table.
function C.SectionName(raw, strings)
    local name = ShortName(raw)
    local offset = string.match(name, "^/(%d+)$")
    if offset and strings then return strings(tonumber(offset)) or name end
    return name
end

-- A section header from its 40 bytes.
local function SectionHeader(d, i, strings)
    local s = {index = i + 1, name = C.SectionName(string.sub(d, 1, 8), strings), vsize = Word32(d, 9),
        rva = Word32(d, 13), rawSize = Word32(d, 17), raw = Word32(d, 21), relocations = Word32(d, 25),
        relocationCount = S.LE(d, 33, 2), flags = Word32(d, 37)}
    return s
end

-- The section table: `count` headers of 40 bytes at the cursor, the first
-- C.SECTION_LIMIT of them listed (every one is read: symbols and relocations name
-- them). Each raw data range is checked against the file; what lies
-- beyond its end is named.
function C.SectionTable(count, fileSize, strings, image)
    local limit = C.SECTION_LIMIT
    local list = {}
    S.Struct("IMAGE_SECTION_HEADER", "SectionTable[" .. count .. "]")
    local shown = math.min(count, limit, math.floor(S.Left() / 40))
    for i = 0, shown - 1 do
        local raw = PeekBytes(8).Data
        local s = SectionHeader(PeekBytes(40).Data, i, strings)
        S.Struct("IMAGE_SECTION_HEADER", "Section[" .. i .. "]", s.name)
        S.Text(8, "BYTE", "Name[8]", s.name ~= ShortName(raw) and s.name or nil)
        S.U(4, "DWORD", image and "VirtualSize" or "PhysicalAddress", nil, Hex)
        S.U(4, "DWORD", "VirtualAddress", nil, Hex)
        S.U(4, "DWORD", "SizeOfRawData", nil, Hex)
        S.U(4, "DWORD", "PointerToRawData", function(v)
            if s.rawSize == 0 then return nil end
            if v >= fileSize then return "past the end of the file: all its data is missing", true end
            if v + s.rawSize > fileSize then
                return string.format("the file ends %.0f bytes into the data: %.0f bytes are missing",
                    fileSize - v, v + s.rawSize - fileSize), true
            end
        end, Hex)
        S.U(4, "DWORD", "PointerToRelocations", nil, Hex)
        S.U(4, "DWORD", "PointerToLinenumbers", nil, Hex)
        S.U(2, "WORD", "NumberOfRelocations")
        S.U(2, "WORD", "NumberOfLinenumbers")
        S.U(4, "DWORD", "Characteristics", C.SectionFlags, Hex)
        S.End()
        list[#list + 1] = s
    end
    local rest = math.min(count - shown, math.floor(S.Left() / 40))
    if rest > 0 then
        local data = ReadBytes(rest * 40).Data
        for i = shown, shown + rest - 1 do
            list[#list + 1] = SectionHeader(string.sub(data, (i - shown) * 40 + 1, (i - shown) * 40 + 40), i, strings)
        end
        UpdateAddress()
    end
    if #list < count then S.Need(40, "section header " .. #list) end
    S.Unlisted(shown, count, limit, "section headers")
    for _, s in ipairs(list) do
        s.cut = s.rawSize > 0 and s.raw + s.rawSize > fileSize and s.flags % 0x100 < 0x80 or nil
    end
    S.End()
    return list
end

-- A summary of sections whose data the file does not hold in full.
function C.MissingData(sections, fileSize)
    local missing = {}
    for _, s in ipairs(sections) do
        if s.rawSize > 0 and s.raw + s.rawSize > fileSize then
            if s.raw >= fileSize then
                missing[#missing + 1] = string.format("%s (all %.0f bytes)", s.name, s.rawSize)
            else
                missing[#missing + 1] = string.format("%s (%.0f of %.0f bytes)", s.name,
                    s.raw + s.rawSize - fileSize, s.rawSize)
            end
        end
    end
    if #missing > 0 then
        S.Warn("the file is cut short: section data missing from " .. table.concat(missing, ", "))
    end
    return #missing > 0
end

-- Relocations of one section in an object file: 10-byte records.
function C.Relocations(s, machine, symbolName, fileSize)
    local count = s.relocationCount
    if count == 0 or s.relocations == 0 then return end
    if s.flags % 0x2000000 >= 0x1000000 and count == 0xFFFF then
        -- LNK_NRELOC_OVFL: the real count is in the first record.
        S.At(s.relocations)
        S.Need(10, "relocation count")
        count = S.Unsigned(ToUI32(PeekBytes(4)))
    end
    if s.relocations >= fileSize then
        S.Warn(string.format("relocations of %s lie past the end of the file", s.name))
        return
    end
    S.At(s.relocations)
    local types = relocationTypes[machine] or {}
    local shown = math.min(count, C.RELOCATION_LIMIT, math.floor((fileSize - s.relocations) / 10))
    S.Struct("IMAGE_RELOCATION", "Relocations[" .. count .. "]", "of " .. s.name)
    for i = 0, shown - 1 do
        local d = PeekBytes(10).Data
        local target = Word32(d, 5)
        local kind = string.byte(d, 9) + string.byte(d, 10) * 256
        local name = symbolName and symbolName(target)
        S.Struct("IMAGE_RELOCATION", "Relocation[" .. i .. "]", (types[kind] or S.Hex(kind, 4))
            .. (name and (" " .. name) or ""))
        S.U(4, "DWORD", "VirtualAddress", nil, Hex)
        S.U(4, "DWORD", "SymbolTableIndex", name)
        S.U(2, "WORD", "Type", S.Enum(types), Hex)
        S.End()
    end
    S.Unlisted(shown, count, C.RELOCATION_LIMIT, "relocations")
    S.End()
end

local function SectionNumber(v, sections)
    if v == 0 then return "IMAGE_SYM_UNDEFINED" end
    if v == -1 then return "IMAGE_SYM_ABSOLUTE" end
    if v == -2 then return "IMAGE_SYM_DEBUG" end
    local s = sections and sections[v]
    if s then return "section " .. v .. " " .. s.name end
    return "section " .. v
end

local function SymbolName(d, strings)
    if Word32(d, 1) == 0 then
        return strings(Word32(d, 5)) or "", true
    end
    return ShortName(string.sub(d, 1, 8)), false
end

-- The names of all symbols, read ahead for the relocations: index -> name.
function C.ReadSymbolNames(h, strings, fileSize)
    local names = {}
    if h.symbols == 0 or h.symbols >= fileSize then return function() return nil end end
    local r = h.record
    local count = math.min(h.symbolCount, math.floor((fileSize - h.symbols) / r), 65536)
    if count <= 0 then return function() return nil end end
    local here = S.GetFilePosition()
    S.Seek(h.symbols)
    local data = ReadBytes(count * r).Data
    S.SetFilePosition(here)
    local i = 0
    while i < count do
        local d = string.sub(data, i * r + 1, i * r + r)
        names[i] = SymbolName(d, strings)
        i = i + 1 + string.byte(d, r)
    end
    return function(index) return names[index] end
end

local function AuxRecord(kind, index, sections, record)
    S.Struct("IMAGE_AUX_SYMBOL", "AuxSymbol[" .. index .. "]", kind)
    if kind == "section" and record == 20 then
        S.U(4, "DWORD", "Length", nil, Hex)
        S.U(2, "WORD", "NumberOfRelocations")
        S.U(2, "WORD", "NumberOfLinenumbers")
        S.U(4, "DWORD", "CheckSum", nil, Hex)
        local low = S.U(2, "WORD", "Number")
        S.U(1, "BYTE", "Selection", S.Enum(selections, false))
        S.U(1, "BYTE", "bReserved")
        S.U(2, "WORD", "HighNumber", function(v)
            local n = low + v * 65536
            if n ~= 0 then return SectionNumber(n, sections) end
        end)
        S.Raw(2, "BYTE", "Unused[2]")
        S.End()
        return
    end
    if kind == "section" then
        S.U(4, "DWORD", "Length", nil, Hex)
        S.U(2, "WORD", "NumberOfRelocations")
        S.U(2, "WORD", "NumberOfLinenumbers")
        S.U(4, "DWORD", "CheckSum", nil, Hex)
        S.U(2, "WORD", "Number", function(v)
            if v ~= 0 then return SectionNumber(v, sections) end
        end)
        S.U(1, "BYTE", "Selection", S.Enum(selections, false))
        S.Raw(3, "BYTE", "Unused[3]")
    elseif kind == "function" then
        S.U(4, "DWORD", "TagIndex")
        S.U(4, "DWORD", "TotalSize", nil, Hex)
        S.U(4, "DWORD", "PointerToLinenumber", nil, Hex)
        S.U(4, "DWORD", "PointerToNextFunction")
        S.Raw(2, "BYTE", "Unused[2]")
    elseif kind == "weak external" then
        S.U(4, "DWORD", "TagIndex")
        S.U(4, "DWORD", "Characteristics", S.Enum({"SEARCH_NOLIBRARY", "SEARCH_LIBRARY", "SEARCH_ALIAS",
            "ANTI_DEPENDENCY"}, false))
        S.Raw(10, "BYTE", "Unused[10]")
    else
        S.Raw(18, "BYTE", "Data[18]")
    end
    -- Big object records are two bytes longer.
    if record > 18 then S.Raw(record - 18, "BYTE", "Unused[" .. (record - 18) .. "]") end
    S.End()
end

-- The symbol table: 18-byte records, each followed by its auxiliary records.
function C.SymbolTable(h, sections, strings, fileSize)
    if h.symbols == 0 or h.symbolCount == 0 then return end
    if h.symbols >= fileSize then
        S.Warn("the symbol table lies past the end of the file")
        return
    end
    S.At(h.symbols)
    local r = h.record
    local fit = math.floor((fileSize - h.symbols) / r)
    S.Struct("IMAGE_SYMBOL", "SymbolTable[" .. h.symbolCount .. "]", "records, auxiliary ones included")
    local i = 0
    local listed = 0
    while i < h.symbolCount do
        if i >= fit then
            S.Warn(string.format("the file ends after %d of %.0f symbol records", fit, h.symbolCount))
            break
        end
        if listed >= C.SYMBOL_LIMIT then
            S.Unlisted(i, h.symbolCount, i, "symbol records")
            break
        end
        local d = PeekBytes(r).Data
        local name, long = SymbolName(d, strings)
        local value = Word32(d, 9)
        local number, rest
        if r == 20 then
            number, rest = Word32(d, 13), 17
            number = S.Signed(number, 32)
        else
            number, rest = string.byte(d, 13) + string.byte(d, 14) * 256, 15
            number = S.Signed(number, 16)
        end
        local typ = string.byte(d, rest) + string.byte(d, rest + 1) * 256
        local class = string.byte(d, rest + 2)
        local aux = string.byte(d, rest + 3)
        S.Struct("IMAGE_SYMBOL", "Symbol[" .. i .. "]", name)
        if long then
            S.U(4, "DWORD", "Zeroes")
            S.U(4, "DWORD", "Offset", '"' .. name .. '"', Hex)
        else
            S.Text(8, "BYTE", "ShortName[8]")
        end
        S.U(4, "DWORD", "Value", nil, Hex)
        if r == 20 then
            S.I(4, "LONG", "SectionNumber", function(v) return SectionNumber(v, sections) end)
        else
            S.I(2, "SHORT", "SectionNumber", function(v) return SectionNumber(v, sections) end)
        end
        S.U(2, "WORD", "Type", function(v)
            if math.floor(v / 16) % 4 == 2 then return "function" end
        end, Hex)
        S.U(1, "BYTE", "StorageClass", S.Enum(storageClasses))
        S.U(1, "BYTE", "NumberOfAuxSymbols")
        local kind
        if class == 103 then
            kind = "file"
        elseif class == 3 and value == 0 and number > 0 and sections and sections[number]
                and sections[number].name == name then
            kind = "section"
        elseif class == 2 and math.floor(typ / 16) % 4 == 2 and number > 0 then
            kind = "function"
        elseif class == 105 then
            kind = "weak external"
        else
            kind = "other"
        end
        local left = math.min(aux, fit - i - 1, h.symbolCount - i - 1)
        if kind == "file" and left > 0 then
            -- The file name runs on over all the auxiliary records.
            S.Text(left * r, "BYTE", "FileName[" .. (left * r) .. "]")
        else
            for a = 1, left do AuxRecord(kind, i + a, sections, r) end
        end
        S.End()
        i = i + 1 + aux
        listed = listed + 1
    end
    S.End()
end

-- The string table: its size, then each zero-terminated string.
function C.StringTable(at, size, fileSize)
    if not at then return end
    S.At(at)
    S.Struct("BYTE", "StringTable", "names longer than 8 bytes")
    S.U(4, "DWORD", "Size", function(v)
        if at + v > fileSize then return "the file ends before the table", true end
    end)
    local finish = math.min(at + size, fileSize)
    local count = 0
    while S.Pos() < finish do
        if count >= C.SYMBOL_LIMIT then
            S.Note("more strings not listed")
            break
        end
        S.Asciiz("char[]", "String[" .. count .. "]", nil, finish - S.Pos())
        count = count + 1
    end
    S.End()
end

return C
