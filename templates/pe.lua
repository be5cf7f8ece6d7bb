-- PE executable or DLL (MZ, PE32, PE32+): DOS header, COFF header, optional header, data directories, sections, imports
local S = require "layout"

local machines = {[0x0] = "unknown", [0x14C] = "IMAGE_FILE_MACHINE_I386", [0x8664] = "IMAGE_FILE_MACHINE_AMD64",
    [0x1C0] = "IMAGE_FILE_MACHINE_ARM", [0x1C4] = "IMAGE_FILE_MACHINE_ARMNT", [0xAA64] = "IMAGE_FILE_MACHINE_ARM64",
    [0x200] = "IMAGE_FILE_MACHINE_IA64", [0x166] = "IMAGE_FILE_MACHINE_R4000", [0x1F0] = "IMAGE_FILE_MACHINE_POWERPC",
    [0x5064] = "IMAGE_FILE_MACHINE_RISCV64", [0xEBC] = "IMAGE_FILE_MACHINE_EBC"}
local characteristics = {{0x0001, "RELOCS_STRIPPED"}, {0x0002, "EXECUTABLE_IMAGE"}, {0x0004, "LINE_NUMS_STRIPPED"},
    {0x0008, "LOCAL_SYMS_STRIPPED"}, {0x0020, "LARGE_ADDRESS_AWARE"}, {0x0100, "32BIT_MACHINE"},
    {0x0200, "DEBUG_STRIPPED"}, {0x0400, "REMOVABLE_RUN_FROM_SWAP"}, {0x0800, "NET_RUN_FROM_SWAP"},
    {0x1000, "SYSTEM"}, {0x2000, "DLL"}, {0x4000, "UP_SYSTEM_ONLY"}}
local subsystems = {[0] = "unknown", "NATIVE", "WINDOWS_GUI", "WINDOWS_CUI", [5] = "OS2_CUI", [7] = "POSIX_CUI",
    [9] = "WINDOWS_CE_GUI", [10] = "EFI_APPLICATION", [11] = "EFI_BOOT_SERVICE_DRIVER",
    [12] = "EFI_RUNTIME_DRIVER", [13] = "EFI_ROM", [14] = "XBOX", [16] = "WINDOWS_BOOT_APPLICATION"}
local dllCharacteristics = {{0x0020, "HIGH_ENTROPY_VA"}, {0x0040, "DYNAMIC_BASE"}, {0x0080, "FORCE_INTEGRITY"},
    {0x0100, "NX_COMPAT"}, {0x0200, "NO_ISOLATION"}, {0x0400, "NO_SEH"}, {0x0800, "NO_BIND"},
    {0x1000, "APPCONTAINER"}, {0x2000, "WDM_DRIVER"}, {0x4000, "GUARD_CF"}, {0x8000, "TERMINAL_SERVER_AWARE"}}
local sectionFlags = {{0x00000020, "CNT_CODE"}, {0x00000040, "CNT_INITIALIZED_DATA"},
    {0x00000080, "CNT_UNINITIALIZED_DATA"}, {0x00000200, "LNK_INFO"}, {0x00000800, "LNK_REMOVE"},
    {0x00001000, "LNK_COMDAT"}, {0x00F00000, "ALIGN"}, {0x01000000, "LNK_NRELOC_OVFL"},
    {0x02000000, "MEM_DISCARDABLE"}, {0x04000000, "MEM_NOT_CACHED"}, {0x08000000, "MEM_NOT_PAGED"},
    {0x10000000, "MEM_SHARED"}, {0x20000000, "MEM_EXECUTE"}, {0x40000000, "MEM_READ"}, {0x80000000, "MEM_WRITE"}}
local directories = {"EXPORT", "IMPORT", "RESOURCE", "EXCEPTION", "SECURITY", "BASERELOC", "DEBUG",
    "ARCHITECTURE", "GLOBALPTR", "TLS", "LOAD_CONFIG", "BOUND_IMPORT", "IAT", "DELAY_IMPORT",
    "COM_DESCRIPTOR", "RESERVED"}

-- Limits against damaged tables.
local SECTION_LIMIT, IMPORT_LIMIT, FUNCTION_LIMIT = 96, 256, 4096

local function Time(v)
    local t = DecodeUnixTime(v, true)
    if not t or v == 0 then return nil end
    return string.format("%04d-%02d-%02d %02d:%02d:%02d UTC", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second)
end

local function DosHeader()
    S.Struct("struct", "IMAGE_DOS_HEADER", "64 bytes")
    S.Text(2, "WORD", "e_magic", function(v) if v ~= "MZ" then return "not \"MZ\"", true end end)
    S.U(2, "WORD", "e_cblp", "bytes on the last page")
    S.U(2, "WORD", "e_cp", "pages")
    S.U(2, "WORD", "e_crlc", "relocations")
    S.U(2, "WORD", "e_cparhdr", "header size in paragraphs")
    S.U(2, "WORD", "e_minalloc")
    S.U(2, "WORD", "e_maxalloc", nil, Hex)
    S.U(2, "WORD", "e_ss", nil, Hex)
    S.U(2, "WORD", "e_sp", nil, Hex)
    S.U(2, "WORD", "e_csum", nil, Hex)
    S.U(2, "WORD", "e_ip", nil, Hex)
    S.U(2, "WORD", "e_cs", nil, Hex)
    S.U(2, "WORD", "e_lfarlc", nil, Hex)
    S.U(2, "WORD", "e_ovno")
    S.Raw(8, "WORD", "e_res[4]")
    S.U(2, "WORD", "e_oemid")
    S.U(2, "WORD", "e_oeminfo")
    S.Raw(20, "WORD", "e_res2[10]")
    local lfanew = S.U(4, "LONG", "e_lfanew", "offset of the PE header", Hex)
    S.End()
    return lfanew
end

local function DosStub(lfanew)
    local size = lfanew - 64
    if size <= 0 then return end
    local data = PeekBytes(math.min(size, BytesTillEOF())).Data
    local message = string.match(data, "[\32-\126]+%$") or string.match(data, "[\32-\126][\32-\126][\32-\126][\32-\126]+")
    S.Raw(size, "BYTE", "DosStub[" .. size .. "]", message and ('"' .. message .. '"') or nil)
end

local function FileHeader()
    S.Struct("struct", "IMAGE_FILE_HEADER", "COFF header")
    local machine = S.U(2, "WORD", "Machine", S.Enum(machines), Hex)
    local sections = S.U(2, "WORD", "NumberOfSections")
    S.U(4, "DWORD", "TimeDateStamp", Time, Hex)
    S.U(4, "DWORD", "PointerToSymbolTable", nil, Hex)
    S.U(4, "DWORD", "NumberOfSymbols")
    local optionalSize = S.U(2, "WORD", "SizeOfOptionalHeader")
    S.U(2, "WORD", "Characteristics", S.Flags(characteristics), Hex)
    S.End()
    return machine, sections, optionalSize
end

local function OptionalHeader(optionalSize)
    local start = GetFilePosition().Offset
    local magic = S.Unsigned(ToUI16(PeekBytes(2)))
    local plus = magic == 0x20B
    local o = {plus = plus}
    S.Struct("struct", plus and "IMAGE_OPTIONAL_HEADER64" or "IMAGE_OPTIONAL_HEADER32", optionalSize .. " bytes")
    S.U(2, "WORD", "Magic", S.Enum({[0x10B] = "PE32", [0x20B] = "PE32+", [0x107] = "ROM"}), Hex)
    if magic ~= 0x10B and magic ~= 0x20B then
        S.End()
        S.Stop("unknown optional header magic")
    end
    S.U(1, "BYTE", "MajorLinkerVersion")
    S.U(1, "BYTE", "MinorLinkerVersion")
    S.U(4, "DWORD", "SizeOfCode", nil, Hex)
    S.U(4, "DWORD", "SizeOfInitializedData", nil, Hex)
    S.U(4, "DWORD", "SizeOfUninitializedData", nil, Hex)
    S.U(4, "DWORD", "AddressOfEntryPoint", "RVA", Hex)
    S.U(4, "DWORD", "BaseOfCode", "RVA", Hex)
    if plus then
        o.imageBase = S.U(8, "ULONGLONG", "ImageBase", nil, Hex)
    else
        S.U(4, "DWORD", "BaseOfData", "RVA", Hex)
        o.imageBase = S.U(4, "DWORD", "ImageBase", nil, Hex)
    end
    S.U(4, "DWORD", "SectionAlignment", nil, Hex)
    S.U(4, "DWORD", "FileAlignment", nil, Hex)
    S.U(2, "WORD", "MajorOperatingSystemVersion")
    S.U(2, "WORD", "MinorOperatingSystemVersion")
    S.U(2, "WORD", "MajorImageVersion")
    S.U(2, "WORD", "MinorImageVersion")
    S.U(2, "WORD", "MajorSubsystemVersion")
    S.U(2, "WORD", "MinorSubsystemVersion")
    S.U(4, "DWORD", "Win32VersionValue")
    S.U(4, "DWORD", "SizeOfImage", nil, Hex)
    S.U(4, "DWORD", "SizeOfHeaders", nil, Hex)
    S.U(4, "DWORD", "CheckSum", nil, Hex)
    S.U(2, "WORD", "Subsystem", S.Enum(subsystems))
    S.U(2, "WORD", "DllCharacteristics", S.Flags(dllCharacteristics), Hex)
    local size = plus and 8 or 4
    local typ = plus and "ULONGLONG" or "DWORD"
    S.U(size, typ, "SizeOfStackReserve", nil, Hex)
    S.U(size, typ, "SizeOfStackCommit", nil, Hex)
    S.U(size, typ, "SizeOfHeapReserve", nil, Hex)
    S.U(size, typ, "SizeOfHeapCommit", nil, Hex)
    S.U(4, "DWORD", "LoaderFlags", nil, Hex)
    local count = S.U(4, "DWORD", "NumberOfRvaAndSizes")
    local room = math.floor((start + optionalSize - GetFilePosition().Offset) / 8)
    if count > room then
        S.Warn(string.format("only %d directories fit in the optional header", math.max(room, 0)))
        count = math.max(room, 0)
    end
    o.directories = {}
    if count > 0 then
        -- One line per directory: its RVA, with the size as a comment.
        S.Struct("IMAGE_DATA_DIRECTORY", "DataDirectory[" .. count .. "]", "VirtualAddress, Size")
        for i = 1, count do
            local item = ReadBytes(8)
            local rva = S.Unsigned(ToUI32({Bf = false, Bits = 32, Data = string.sub(item.Data, 1, 4)}))
            local dsize = S.Unsigned(ToUI32({Bf = false, Bits = 32, Data = string.sub(item.Data, 5, 8)}))
            PrintType("IMAGE_DATA_DIRECTORY")
            PrintName(directories[i] or ("#" .. (i - 1)))
            PrintNumber(S.Hex(rva, 8))
            if rva ~= 0 or dsize ~= 0 then PrintSLComment("size " .. S.Hex(dsize)) end
            CrLf()
            o.directories[i] = {rva = rva, size = dsize}
        end
        S.End()
    end
    local left = start + optionalSize - GetFilePosition().Offset
    if left > 0 then S.Raw(left, "BYTE", "Rest[" .. left .. "]") end
    S.End()
    return o
end

local function Sections(count)
    local list = {}
    S.Struct("IMAGE_SECTION_HEADER", "SectionTable[" .. count .. "]")
    for i = 0, count - 1 do
        S.Need(40, "section header " .. i)
        local name = string.gsub(PeekBytes(8).Data, "%z.*", "")
        S.Struct("IMAGE_SECTION_HEADER", "Section[" .. i .. "]", name)
        S.Text(8, "BYTE", "Name[8]")
        local section = {name = name}
        section.vsize = S.U(4, "DWORD", "VirtualSize", nil, Hex)
        section.rva = S.U(4, "DWORD", "VirtualAddress", nil, Hex)
        section.rawSize = S.U(4, "DWORD", "SizeOfRawData", nil, Hex)
        section.raw = S.U(4, "DWORD", "PointerToRawData", nil, Hex)
        S.U(4, "DWORD", "PointerToRelocations", nil, Hex)
        S.U(4, "DWORD", "PointerToLinenumbers", nil, Hex)
        S.U(2, "WORD", "NumberOfRelocations")
        S.U(2, "WORD", "NumberOfLinenumbers")
        S.U(4, "DWORD", "Characteristics", S.Flags(sectionFlags), Hex)
        S.End()
        list[#list + 1] = section
    end
    S.End()
    return list
end

local function RvaToOffset(sections, rva)
    for _, s in ipairs(sections) do
        local span = math.max(s.vsize, s.rawSize)
        if rva >= s.rva and rva < s.rva + span then
            local delta = rva - s.rva
            if delta < s.rawSize then return s.raw + delta, s end
        end
    end
    return nil
end

local function NameAt(sections, rva, limit)
    local offset = RvaToOffset(sections, rva)
    if not offset then return nil end
    local here = GetFilePosition()
    Seek(offset)
    local length = AsciizStringLength()
    local text = ReadBytes(math.max(1, math.min(length, limit or 256))).Data
    SetFilePosition(here)
    return string.sub(text, 1, length)
end

local function Thunks(sections, rva, plus, title)
    local offset = RvaToOffset(sections, rva)
    if not offset then return end
    S.At(offset)
    S.Struct(plus and "ULONGLONG" or "DWORD", title)
    local size = plus and 8 or 4
    for i = 0, FUNCTION_LIMIT - 1 do
        S.Need(size, "thunk")
        local item = PeekBytes(size)
        local low, high = ToUI64(item)
        low, high = S.Unsigned(low), S.Unsigned(high)
        local byOrdinal = (plus and high >= 0x80000000) or (not plus and low >= 0x80000000)
        local comment
        if low == 0 and high == 0 then
            comment = "end of the list"
        elseif byOrdinal then
            comment = "ordinal " .. (low % 65536)
        else
            local name = NameAt(sections, low + 2)
            comment = name and ("hint/name at " .. S.Hex(low, 8) .. ": " .. name) or "hint/name outside the sections"
        end
        S.U(size, plus and "ULONGLONG" or "DWORD", "Thunk[" .. i .. "]", comment, Hex)
        if low == 0 and high == 0 then break end
    end
    S.End()
end

local function Imports(sections, o)
    local dir = o.directories[2]
    if not dir or dir.rva == 0 or dir.size == 0 then return end
    local offset = RvaToOffset(sections, dir.rva)
    if not offset then
        S.Warn("the import directory lies outside every section")
        return
    end
    S.At(offset)
    S.Struct("IMAGE_IMPORT_DESCRIPTOR", "ImportDirectory")
    local descriptors = {}
    for i = 0, IMPORT_LIMIT - 1 do
        S.Need(20, "import descriptor")
        local d = PeekBytes(20).Data
        local nameRva = S.Unsigned(ToUI32({Bf = false, Bits = 32, Data = string.sub(d, 13, 16)}))
        local dll = (nameRva ~= 0) and NameAt(sections, nameRva) or nil
        S.Struct("IMAGE_IMPORT_DESCRIPTOR", "Import[" .. i .. "]", dll or "end of the table")
        local ilt = S.U(4, "DWORD", "OriginalFirstThunk", "RVA of the lookup table", Hex)
        S.U(4, "DWORD", "TimeDateStamp", nil, Hex)
        S.U(4, "DWORD", "ForwarderChain", nil, Hex)
        S.U(4, "DWORD", "Name", dll and ('"' .. dll .. '"') or nil, Hex)
        local iat = S.U(4, "DWORD", "FirstThunk", "RVA of the address table", Hex)
        S.End()
        if string.rep("\0", 20) == d then break end
        descriptors[#descriptors + 1] = {dll = dll or "?", ilt = ilt, iat = iat}
    end
    S.End()
    for _, d in ipairs(descriptors) do
        Thunks(sections, d.ilt ~= 0 and d.ilt or d.iat, o.plus, d.dll .. " lookup table")
    end
end

S.Run(function()
    S.Begin(24, 28, 68)
    S.Need(64, "IMAGE_DOS_HEADER")
    if PeekBytes(2).Data ~= "MZ" then S.Stop("not an MZ executable") end
    local lfanew = DosHeader()
    DosStub(lfanew)
    S.At(lfanew)
    S.Need(24, "PE signature and COFF header")
    local signature = S.Text(4, "DWORD", "Signature", function(v)
        if v ~= "PE\0\0" then return "not \"PE\\0\\0\": a DOS or other MZ program", true end
    end)
    if signature ~= "PE\0\0" then S.Stop("no PE header") end
    local machine, count, optionalSize = FileHeader()
    local o = {directories = {}}
    if optionalSize > 0 then
        S.Need(optionalSize, "optional header")
        o = OptionalHeader(optionalSize)
    end
    if count > SECTION_LIMIT then S.Stop(count .. " sections: the table is damaged") end
    local sections = Sections(count)
    Imports(sections, o)
end)
