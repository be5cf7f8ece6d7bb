-- PE executable or DLL (PE32, PE32+): DOS header, COFF header, optional header, sections, imports, exports, resources, relocations, debug, TLS, load config, delay imports, CLR header, overlay
-- magic: 0 "MZ"
-- extensions: exe dll sys ocx cpl scr efi drv mui ax
-- param: limit the most entries listed per table: thunks, exports and relocations; import descriptors; resource entries (defaults 20000, 2000 and 5000; all: every one)
local S = require "layout"
local C = require "coff"
local G = require "guard"

local subsystems = {[0] = "unknown", "NATIVE", "WINDOWS_GUI", "WINDOWS_CUI", [5] = "OS2_CUI", [7] = "POSIX_CUI",
    [9] = "WINDOWS_CE_GUI", [10] = "EFI_APPLICATION", [11] = "EFI_BOOT_SERVICE_DRIVER",
    [12] = "EFI_RUNTIME_DRIVER", [13] = "EFI_ROM", [14] = "XBOX", [16] = "WINDOWS_BOOT_APPLICATION"}
local dllCharacteristics = {{0x0020, "HIGH_ENTROPY_VA"}, {0x0040, "DYNAMIC_BASE"}, {0x0080, "FORCE_INTEGRITY"},
    {0x0100, "NX_COMPAT"}, {0x0200, "NO_ISOLATION"}, {0x0400, "NO_SEH"}, {0x0800, "NO_BIND"},
    {0x1000, "APPCONTAINER"}, {0x2000, "WDM_DRIVER"}, {0x4000, "GUARD_CF"}, {0x8000, "TERMINAL_SERVER_AWARE"}}
local directories = {"EXPORT", "IMPORT", "RESOURCE", "EXCEPTION", "SECURITY", "BASERELOC", "DEBUG",
    "ARCHITECTURE", "GLOBALPTR", "TLS", "LOAD_CONFIG", "BOUND_IMPORT", "IAT", "DELAY_IMPORT",
    "COM_DESCRIPTOR", "RESERVED"}
local resourceTypes = {"RT_CURSOR", "RT_BITMAP", "RT_ICON", "RT_MENU", "RT_DIALOG", "RT_STRING", "RT_FONTDIR",
    "RT_FONT", "RT_ACCELERATOR", "RT_RCDATA", "RT_MESSAGETABLE", "RT_GROUP_CURSOR", [14] = "RT_GROUP_ICON",
    [16] = "RT_VERSION", [17] = "RT_DLGINCLUDE", [19] = "RT_PLUGPLAY", [20] = "RT_VXD", [21] = "RT_ANICURSOR",
    [22] = "RT_ANIICON", [23] = "RT_HTML", [24] = "RT_MANIFEST"}
local debugTypes = {[0] = "UNKNOWN", "COFF", "CODEVIEW", "FPO", "MISC", "EXCEPTION", "FIXUP", "OMAP_TO_SRC",
    "OMAP_FROM_SRC", "BORLAND", "RESERVED10", "CLSID", "VC_FEATURE", "POGO", "ILTCG", "MPX", "REPRO",
    [20] = "EX_DLLCHARACTERISTICS"}
local relocationTypes = {[0] = "ABSOLUTE", "HIGH", "LOW", "HIGHLOW", "HIGHADJ", "MACHINE_5", [7] = "THUMB_MOV32",
    [8] = "MACHINE_8", [9] = "MACHINE_9", [10] = "DIR64"}
local corFlags = {{0x1, "ILONLY"}, {0x2, "32BITREQUIRED"}, {0x4, "IL_LIBRARY"}, {0x8, "STRONGNAMESIGNED"},
    {0x10, "NATIVE_ENTRYPOINT"}, {0x10000, "TRACKDEBUGDATA"}, {0x20000, "32BITPREFERRED"}}

-- The most sections the loader takes: more is damage.
local SECTION_LIMIT = 96
local RESOURCE_DEPTH = 8
-- Entries listed per table; the rest are summed up.
local IMPORT_LIMIT, FUNCTION_LIMIT = S.Limit(2000), S.Limit(20000)
local RESOURCE_ENTRIES = S.Limit(5000)
local RELOCATION_ENTRIES = S.Limit(20000)

local pe = {}   -- what the headers say: sections, plus, imageBase, size, headersSize, directories

local function RvaToOffset(rva)
    for _, s in ipairs(pe.sections) do
        local span = math.max(s.vsize, s.rawSize)
        if rva >= s.rva and rva < s.rva + span then
            local delta = rva - s.rva
            if delta < s.rawSize then return s.raw + delta, s end
            return nil
        end
    end
    if rva < pe.headersSize and rva < pe.size then return rva end
    return nil
end

local function NameAt(rva, limit)
    return G.StringAt(RvaToOffset(rva), limit)
end

-- An address of the image (a VA) as an RVA.
local function VaToRva(va)
    local rva = va - pe.imageBase
    if rva < 0 or rva >= 4294967296 then return nil end
    return rva
end

-- A pointer-sized field: DWORD in PE32, ULONGLONG in PE32+.
local function Ptr(name, comment, mode)
    if pe.plus then return S.U(8, "ULONGLONG", name, comment, mode or Hex) end
    return S.U(4, "DWORD", name, comment, mode or Hex)
end

local function Rva(name, comment)
    return S.U(4, "DWORD", name, comment or "RVA", Hex)
end

-- The directory with index `i` (from 1) when present; else nil.
local function Directory(i)
    local d = pe.directories[i]
    if not d or d.rva == 0 or d.size == 0 then return nil end
    return d
end

-- Moves to the directory's data; a warning and nil when it is not there.
local function Locate(i)
    local d = Directory(i)
    if not d then return nil end
    local offset = RvaToOffset(d.rva)
    if not offset then
        S.Warn(string.format("the %s directory (RVA %s) lies outside the sections' data", directories[i],
            S.Hex(d.rva, 8)))
        return nil
    end
    if offset >= pe.size then
        S.Warn(string.format("the %s directory lies past the end of the file", directories[i]))
        return nil
    end
    S.At(offset)
    return d, offset
end

local function DosHeader()
    S.Struct("IMAGE_DOS_HEADER", "DosHeader", "64 bytes")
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

-- The DOS program between the DOS header and the PE header; as much of it
-- as the file holds.
local function DosStub(lfanew)
    local size = lfanew - 64
    if size <= 0 then return end
    local left = S.Unsigned(S.BytesTillEOF())
    local shown = math.min(size, left)
    if shown > 0 then
        local data = PeekBytes(shown).Data
        local message = string.match(data, "[\32-\126]+%$")
            or string.match(data, "[\32-\126][\32-\126][\32-\126][\32-\126]+")
        S.Raw(shown, "BYTE", "DosStub[" .. shown .. "]", message and ('"' .. message .. '"') or nil)
    end
end

local function OptionalHeader(optionalSize)
    local start = S.Pos()
    local magic = S.Unsigned(ToUI16(PeekBytes(2)))
    local plus = magic == 0x20B
    pe.plus = plus
    S.Struct(plus and "IMAGE_OPTIONAL_HEADER64" or "IMAGE_OPTIONAL_HEADER32", "OptionalHeader",
        optionalSize .. " bytes")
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
        pe.imageBase = S.U(8, "ULONGLONG", "ImageBase", nil, Hex)
    else
        S.U(4, "DWORD", "BaseOfData", "RVA", Hex)
        pe.imageBase = S.U(4, "DWORD", "ImageBase", nil, Hex)
    end
    S.U(4, "DWORD", "SectionAlignment", nil, Hex)
    pe.fileAlignment = S.U(4, "DWORD", "FileAlignment", nil, Hex)
    S.U(2, "WORD", "MajorOperatingSystemVersion")
    S.U(2, "WORD", "MinorOperatingSystemVersion")
    S.U(2, "WORD", "MajorImageVersion")
    S.U(2, "WORD", "MinorImageVersion")
    S.U(2, "WORD", "MajorSubsystemVersion")
    S.U(2, "WORD", "MinorSubsystemVersion")
    S.U(4, "DWORD", "Win32VersionValue")
    S.U(4, "DWORD", "SizeOfImage", nil, Hex)
    pe.headersSize = S.U(4, "DWORD", "SizeOfHeaders", nil, Hex)
    S.U(4, "DWORD", "CheckSum", nil, Hex)
    S.U(2, "WORD", "Subsystem", S.Enum(subsystems))
    S.U(2, "WORD", "DllCharacteristics", S.Flags(dllCharacteristics), Hex)
    Ptr("SizeOfStackReserve")
    Ptr("SizeOfStackCommit")
    Ptr("SizeOfHeapReserve")
    Ptr("SizeOfHeapCommit")
    S.U(4, "DWORD", "LoaderFlags", nil, Hex)
    local count = S.U(4, "DWORD", "NumberOfRvaAndSizes")
    local room = math.floor((start + optionalSize - S.Pos()) / 8)
    if count > room then
        S.Warn(string.format("only %d directories fit in the optional header", math.max(room, 0)))
        count = math.max(room, 0)
    end
    if count > 0 then
        -- One line per directory: its RVA, with the size as a comment.
        S.Struct("IMAGE_DATA_DIRECTORY", "DataDirectory[" .. count .. "]", "VirtualAddress, Size")
        for i = 1, count do
            local item = ReadBytes(8)
            local rva = C.Word32(item.Data, 1)
            local dsize = C.Word32(item.Data, 5)
            PrintType("IMAGE_DATA_DIRECTORY")
            PrintName(directories[i] or ("#" .. (i - 1)))
            PrintNumber(S.Hex(rva, 8))
            if rva ~= 0 or dsize ~= 0 then
                PrintSLComment("size " .. S.Hex(dsize) .. (i == 5 and ", file offset" or ""))
            end
            CrLf()
            pe.directories[i] = {rva = rva, size = dsize}
        end
        S.End()
    end
    local left = start + optionalSize - S.Pos()
    if left > 0 then S.Raw(left, "BYTE", "Rest[" .. left .. "]") end
    S.End()
end

local function Thunks(rva, title, dll)
    local offset = RvaToOffset(rva)
    if not offset then
        S.Warn(string.format("the %s of %s lies outside the sections' data", title, dll))
        return
    end
    S.At(offset)
    local plus = pe.plus
    S.Struct(plus and "IMAGE_THUNK_DATA64" or "IMAGE_THUNK_DATA32", title, dll)
    local size = plus and 8 or 4
    for i = 0, FUNCTION_LIMIT do
        if i == FUNCTION_LIMIT then
            S.Note("more entries not listed" .. S.Hint())
            break
        end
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
            local name = NameAt(low + 2)
            comment = name and ("hint/name at " .. S.Hex(low, 8) .. ": " .. name) or "hint/name outside the sections"
        end
        S.U(size, plus and "ULONGLONG" or "DWORD", "Thunk[" .. i .. "]", comment, Hex)
        if low == 0 and high == 0 then break end
    end
    S.End()
end

local function Imports()
    if not Locate(2) then return end
    S.Struct("IMAGE_IMPORT_DESCRIPTOR", "ImportDirectory")
    local descriptors = {}
    for i = 0, IMPORT_LIMIT - 1 do
        S.Need(20, "import descriptor")
        local d = PeekBytes(20).Data
        local nameRva = C.Word32(d, 13)
        local dll = (nameRva ~= 0) and NameAt(nameRva) or nil
        local empty = string.rep("\0", 20) == d
        S.Struct("IMAGE_IMPORT_DESCRIPTOR", "Import[" .. i .. "]", dll or (empty and "end of the table" or "?"))
        local ilt = S.U(4, "DWORD", "OriginalFirstThunk", "RVA of the lookup table", Hex)
        S.U(4, "DWORD", "TimeDateStamp", nil, Hex)
        S.U(4, "DWORD", "ForwarderChain", nil, Hex)
        S.U(4, "DWORD", "Name", dll and ('"' .. dll .. '"') or nil, Hex)
        local iat = S.U(4, "DWORD", "FirstThunk", "RVA of the address table", Hex)
        S.End()
        if empty then break end
        descriptors[#descriptors + 1] = {dll = dll or "?", ilt = ilt, iat = iat}
    end
    S.End()
    for _, d in ipairs(descriptors) do
        G.Part(d.dll .. " lookup table", Thunks, d.ilt ~= 0 and d.ilt or d.iat, "LookupTable", d.dll)
    end
end

local function Exports()
    local dir = Locate(1)
    if not dir then return end
    S.Need(40, "export directory")
    S.Struct("IMAGE_EXPORT_DIRECTORY", "ExportDirectory")
    S.U(4, "DWORD", "Characteristics", nil, Hex)
    S.U(4, "DWORD", "TimeDateStamp", C.Time, Hex)
    S.U(2, "WORD", "MajorVersion")
    S.U(2, "WORD", "MinorVersion")
    S.U(4, "DWORD", "Name", function(v)
        local name = NameAt(v)
        return name and ('"' .. name .. '"') or nil
    end, Hex)
    local base = S.U(4, "DWORD", "Base", "first ordinal")
    local functions = S.U(4, "DWORD", "NumberOfFunctions")
    local count = S.U(4, "DWORD", "NumberOfNames")
    local eat = Rva("AddressOfFunctions")
    local namesAt = Rva("AddressOfNames")
    local ordinalsAt = Rva("AddressOfNameOrdinals")
    S.End()

    -- Names by index in the address table, read ahead.
    local byIndex = {}
    local names = {}
    local nOffset, oOffset = RvaToOffset(namesAt), RvaToOffset(ordinalsAt)
    local listed = math.min(count, FUNCTION_LIMIT)
    if nOffset and oOffset then
        for i = 0, listed - 1 do
            if nOffset + 4 * i + 4 > pe.size or oOffset + 2 * i + 2 > pe.size then break end
            S.Seek(nOffset + 4 * i)
            local nameRva = S.Unsigned(ToUI32(ReadBytes(4)))
            S.Seek(oOffset + 2 * i)
            local index = S.Unsigned(ToUI16(ReadBytes(2)))
            local name = NameAt(nameRva) or "?"
            names[i] = {rva = nameRva, index = index, name = name}
            byIndex[index] = byIndex[index] and (byIndex[index] .. ", " .. name) or name
        end
    end

    local offset = RvaToOffset(eat)
    if functions > 0 and offset then
        S.At(offset)
        S.Struct("DWORD", "ExportAddressTable[" .. functions .. "]", "RVAs by ordinal")
        for i = 0, math.min(functions, FUNCTION_LIMIT) - 1 do
            S.Need(4, "export address")
            local rva = S.Unsigned(ToUI32(PeekBytes(4)))
            local comment = "ordinal " .. (base + i)
            if byIndex[i] then comment = comment .. " " .. byIndex[i] end
            if rva >= dir.rva and rva < dir.rva + dir.size then
                comment = comment .. ", forwarded to " .. (NameAt(rva) or "?")
            end
            Rva("Function[" .. i .. "]", comment)
        end
        if functions > FUNCTION_LIMIT then
            S.Unlisted(FUNCTION_LIMIT, functions, FUNCTION_LIMIT, "functions")
        end
        S.End()
    end
    if listed > 0 and nOffset then
        S.At(nOffset)
        S.Struct("DWORD", "ExportNamePointers[" .. count .. "]", "RVAs of the names, in name order")
        for i = 0, listed - 1 do
            S.Need(4, "export name pointer")
            local n = names[i]
            Rva("NamePointer[" .. i .. "]", n and ('"' .. n.name .. '", index ' .. n.index) or nil)
        end
        S.Unlisted(listed, count, FUNCTION_LIMIT, "names")
        S.End()
    end
    if listed > 0 and oOffset then
        S.At(oOffset)
        S.Struct("WORD", "ExportOrdinals[" .. count .. "]", "address table index of each name")
        for i = 0, listed - 1 do
            S.Need(2, "export ordinal")
            S.U(2, "WORD", "NameOrdinal[" .. i .. "]", names[i] and names[i].name or nil)
        end
        S.End()
    end
end

local function ResourceName(v, root, level)
    if v >= 0x80000000 then
        local at = root + (v - 0x80000000)
        if at + 2 > pe.size then return "name past the end of the file" end
        local here = S.GetFilePosition()
        S.Seek(at)
        local length = S.Unsigned(ToUI16(ReadBytes(2)))
        local text = "?"
        length = math.min(length, 256, math.floor(S.Unsigned(S.BytesTillEOF()) / 2))
        if length > 0 then text = G.Utf16(ReadBytes(length * 2).Data) end
        S.SetFilePosition(here)
        return '"' .. text .. '"'
    end
    if level == 0 then return resourceTypes[v] or ("type " .. v) end
    if level == 2 then return "language " .. S.Hex(v, 4) end
    return "ID " .. v
end

-- One resource directory and, depth first, what it points to.
local function ResourceDirectory(root, offset, level, path, seen, count)
    if level >= RESOURCE_DEPTH then
        S.Warn("resource tree deeper than " .. RESOURCE_DEPTH .. " levels: not followed")
        return
    end
    if seen[offset] then
        S.Warn("resource directory at " .. S.Hex(offset, 8) .. " is already listed: a loop")
        return
    end
    seen[offset] = true
    S.At(offset)
    S.Need(16, "resource directory")
    S.Struct("IMAGE_RESOURCE_DIRECTORY", "ResourceDirectory", path)
    S.U(4, "DWORD", "Characteristics", nil, Hex)
    S.U(4, "DWORD", "TimeDateStamp", C.Time, Hex)
    S.U(2, "WORD", "MajorVersion")
    S.U(2, "WORD", "MinorVersion")
    local named = S.U(2, "WORD", "NumberOfNamedEntries")
    local ids = S.U(2, "WORD", "NumberOfIdEntries")
    local total = named + ids
    local fit = math.floor(S.Unsigned(S.BytesTillEOF()) / 8)
    if total > fit then
        S.Warn(string.format("%d entries, but the file holds only %d", total, fit))
        total = fit
    end
    local children = {}
    for i = 0, total - 1 do
        if count.n >= RESOURCE_ENTRIES then
            S.Note("more resource entries not listed" .. S.Hint())
            break
        end
        count.n = count.n + 1
        local d = PeekBytes(8).Data
        local nameField, target = C.Word32(d, 1), C.Word32(d, 5)
        local name = ResourceName(nameField, root, level)
        S.Struct("IMAGE_RESOURCE_DIRECTORY_ENTRY", "Entry[" .. i .. "]", name)
        S.U(4, "DWORD", "Name", name, Hex)
        S.U(4, "DWORD", "OffsetToData", target >= 0x80000000 and "subdirectory" or "data entry", Hex)
        S.End()
        children[#children + 1] = {target = target, name = name}
    end
    for _, c in ipairs(children) do
        local at = root + (c.target % 0x80000000)
        local sub = path .. "/" .. c.name
        if at >= pe.size then
            S.Warn(sub .. " lies past the end of the file")
        elseif c.target >= 0x80000000 then
            ResourceDirectory(root, at, level + 1, sub, seen, count)
        else
            S.At(at)
            S.Need(16, "resource data entry")
            S.Struct("IMAGE_RESOURCE_DATA_ENTRY", "ResourceData", sub)
            local rva = Rva("OffsetToData", nil)
            S.U(4, "DWORD", "Size", function(v)
                local start = RvaToOffset(rva)
                if not start then return "the data lies outside the sections", true end
                if start + v > pe.size then return "the data runs past the end of the file", true end
                return "data at file offset " .. S.Hex(start, 8)
            end, Hex)
            S.U(4, "DWORD", "CodePage")
            S.U(4, "DWORD", "Reserved", nil, Hex)
            S.End()
        end
    end
    S.End()
end

local function Resources()
    local _, offset = Locate(3)
    if not offset then return end
    ResourceDirectory(offset, offset, 0, "", {}, {n = 0})
end

local function BaseRelocations()
    local dir, offset = Locate(6)
    if not dir then return end
    local finish = math.min(offset + dir.size, pe.size)
    local shown = 0
    local block = 0
    S.Struct("IMAGE_BASE_RELOCATION", "BaseRelocations", "size " .. S.Hex(dir.size))
    while S.Pos() + 8 <= finish do
        local start = S.Pos()
        local d = PeekBytes(8).Data
        local page, size = C.Word32(d, 1), C.Word32(d, 5)
        S.Struct("IMAGE_BASE_RELOCATION", "Block[" .. block .. "]", "page " .. S.Hex(page, 8))
        Rva("VirtualAddress", "page RVA")
        S.U(4, "DWORD", "SizeOfBlock", nil, Hex)
        if size < 8 then
            S.Warn("block size below 8: the list ends here")
            S.End()
            break
        end
        local entries = math.floor((math.min(start + size, finish) - start - 8) / 2)
        for i = 0, entries - 1 do
            if shown >= RELOCATION_ENTRIES then
                S.Note(string.format("%d more entries in this block not listed%s", entries - i, S.Hint()))
                break
            end
            shown = shown + 1
            local v = S.Unsigned(ToUI16(PeekBytes(2)))
            local kind, at = math.floor(v / 4096), v % 4096
            S.U(2, "WORD", "Entry[" .. i .. "]", (relocationTypes[kind] or ("type " .. kind))
                .. (kind ~= 0 and (" at " .. S.Hex(page + at, 8)) or ""), Hex)
        end
        S.End()
        if start + size > finish then
            S.Warn("the block runs past the end of the directory or file")
            break
        end
        S.At(start + size)
        block = block + 1
        if block > 65536 then break end
    end
    S.End()
end

local function CodeView(offset, size)
    if offset + 4 > pe.size then return end
    S.At(offset)
    local signature = PeekBytes(4).Data
    if signature == "RSDS" and size >= 24 then
        S.Struct("CV_INFO_PDB70", "CodeView", "PDB 7.0")
        S.Text(4, "DWORD", "CvSignature")
        S.Raw(16, "GUID", "Signature")
        S.U(4, "DWORD", "Age")
        S.Asciiz("char[]", "PdbFileName", nil, size - 24)
        S.End()
    elseif signature == "NB10" and size >= 16 then
        S.Struct("CV_INFO_PDB20", "CodeView", "PDB 2.0")
        S.Text(4, "DWORD", "CvSignature")
        S.U(4, "DWORD", "Offset", nil, Hex)
        S.U(4, "DWORD", "Signature", nil, Hex)
        S.U(4, "DWORD", "Age")
        S.Asciiz("char[]", "PdbFileName", nil, size - 16)
        S.End()
    end
end

local function Debug()
    local dir = Locate(7)
    if not dir then return end
    local count = math.floor(dir.size / 28)
    local entries = {}
    S.Struct("IMAGE_DEBUG_DIRECTORY", "DebugDirectory[" .. count .. "]")
    for i = 0, math.min(count, 64) - 1 do
        S.Need(28, "debug directory entry")
        local kind = C.Word32(PeekBytes(28).Data, 13)
        S.Struct("IMAGE_DEBUG_DIRECTORY", "Debug[" .. i .. "]", debugTypes[kind] or "unknown type")
        S.U(4, "DWORD", "Characteristics", nil, Hex)
        S.U(4, "DWORD", "TimeDateStamp", C.Time, Hex)
        S.U(2, "WORD", "MajorVersion")
        S.U(2, "WORD", "MinorVersion")
        S.U(4, "DWORD", "Type", S.Enum(debugTypes))
        local size = S.U(4, "DWORD", "SizeOfData", nil, Hex)
        Rva("AddressOfRawData")
        local raw = S.U(4, "DWORD", "PointerToRawData", function(v)
            if v ~= 0 and v + size > pe.size then return "the data runs past the end of the file", true end
            return "file offset"
        end, Hex)
        S.End()
        entries[#entries + 1] = {kind = kind, size = size, raw = raw}
    end
    S.End()
    for _, e in ipairs(entries) do
        if e.kind == 2 and e.raw ~= 0 then G.Part("CodeView record", CodeView, e.raw, e.size) end
    end
end

local function Tls()
    if not Locate(10) then return end
    S.Need(pe.plus and 40 or 24, "TLS directory")
    S.Struct(pe.plus and "IMAGE_TLS_DIRECTORY64" or "IMAGE_TLS_DIRECTORY32", "TlsDirectory")
    Ptr("StartAddressOfRawData", "VA")
    Ptr("EndAddressOfRawData", "VA")
    Ptr("AddressOfIndex", "VA")
    local callbacks = Ptr("AddressOfCallBacks", "VA of a zero-ended list")
    S.U(4, "DWORD", "SizeOfZeroFill", nil, Hex)
    S.U(4, "DWORD", "Characteristics", function(v)
        local align = math.floor(v / 0x100000) % 16
        if align > 0 then return "ALIGN_" .. math.pow(2, align - 1) .. "BYTES" end
    end, Hex)
    S.End()
    local rva = callbacks ~= 0 and VaToRva(callbacks)
    local offset = rva and RvaToOffset(rva)
    if callbacks ~= 0 and not offset then
        S.Warn("the TLS callbacks lie outside the sections' data")
        return
    end
    if not offset then return end
    S.At(offset)
    S.Struct(pe.plus and "ULONGLONG" or "DWORD", "TlsCallbacks")
    for i = 0, 255 do
        S.Need(pe.plus and 8 or 4, "TLS callback")
        local v = Ptr("Callback[" .. i .. "]", function(v)
            if v == 0 then return "end of the list" end
            local r = VaToRva(v)
            return r and ("RVA " .. S.Hex(r, 8)) or nil
        end)
        if v == 0 then break end
    end
    S.End()
end

local function LoadConfig()
    local dir, offset = Locate(11)
    if not dir then return end
    S.Need(4, "load configuration")
    local size = S.Unsigned(ToUI32(PeekBytes(4)))
    local finish = offset + math.min(size, 1024)
    local function Room(n) return S.Pos() + n <= finish end
    S.Struct(pe.plus and "IMAGE_LOAD_CONFIG_DIRECTORY64" or "IMAGE_LOAD_CONFIG_DIRECTORY32", "LoadConfig")
    S.U(4, "DWORD", "Size", nil, Hex)
    local p = pe.plus and 8 or 4
    local fields = {{4, "TimeDateStamp"}, {2, "MajorVersion"}, {2, "MinorVersion"}, {4, "GlobalFlagsClear"},
        {4, "GlobalFlagsSet"}, {4, "CriticalSectionDefaultTimeout"}, {p, "DeCommitFreeBlockThreshold"},
        {p, "DeCommitTotalFreeThreshold"}, {p, "LockPrefixTable"}, {p, "MaximumAllocationSize"},
        {p, "VirtualMemoryThreshold"}, {p, "ProcessAffinityMask"}, {4, "ProcessHeapFlags"}, {2, "CSDVersion"},
        {2, "DependentLoadFlags"}, {p, "EditList"}, {p, "SecurityCookie"}, {p, "SEHandlerTable"},
        {p, "SEHandlerCount"}, {p, "GuardCFCheckFunctionPointer"}, {p, "GuardCFDispatchFunctionPointer"},
        {p, "GuardCFFunctionTable"}, {p, "GuardCFFunctionCount"}, {4, "GuardFlags"}}
    local types = {[2] = "WORD", [4] = "DWORD", [8] = "ULONGLONG"}
    for _, f in ipairs(fields) do
        if not Room(f[1]) then break end
        S.U(f[1], types[f[1]], f[2], nil, Hex)
    end
    local rest = finish - S.Pos()
    if rest > 0 then S.Raw(rest, "BYTE", "Rest[" .. rest .. "]") end
    S.End()
end

local function DelayImports()
    local dir = Locate(14)
    if not dir then return end
    S.Struct("IMAGE_DELAYLOAD_DESCRIPTOR", "DelayImportDirectory")
    local descriptors = {}
    -- The table ends with an empty descriptor or with the directory.
    for i = 0, math.min(IMPORT_LIMIT, math.floor(dir.size / 32)) - 1 do
        S.Need(32, "delay import descriptor")
        local d = PeekBytes(32).Data
        local attributes = C.Word32(d, 1)
        local nameRva = C.Word32(d, 5)
        -- Version 1 descriptors hold RVAs; old ones (attribute bit 0 clear) hold VAs.
        local function Address(v)
            if v == 0 or attributes % 2 == 1 then return v end
            return VaToRva(v) or 0
        end
        local dll = nameRva ~= 0 and NameAt(Address(nameRva)) or nil
        local empty = string.rep("\0", 32) == d
        S.Struct("IMAGE_DELAYLOAD_DESCRIPTOR", "DelayImport[" .. i .. "]", dll or (empty and "end of the table" or "?"))
        S.U(4, "DWORD", "Attributes", S.Enum({[1] = "RVA based"}, false), Hex)
        S.U(4, "DWORD", "DllNameRVA", dll and ('"' .. dll .. '"') or nil, Hex)
        Rva("ModuleHandleRVA")
        local iat = Rva("ImportAddressTableRVA")
        local int = Rva("ImportNameTableRVA")
        Rva("BoundImportAddressTableRVA")
        Rva("UnloadInformationTableRVA")
        S.U(4, "DWORD", "TimeDateStamp", nil, Hex)
        S.End()
        if empty then break end
        descriptors[#descriptors + 1] = {dll = dll or "?", int = Address(int), iat = Address(iat)}
    end
    S.End()
    for _, d in ipairs(descriptors) do
        if d.int ~= 0 then
            G.Part(d.dll .. " delay name table", Thunks, d.int, "DelayNameTable", d.dll)
        end
    end
end

local function ClrHeader()
    if not Locate(15) then return end
    S.Need(72, "CLR header")
    local function DataDir(name)
        local item = PeekBytes(8).Data
        local rva, size = C.Word32(item, 1), C.Word32(item, 5)
        S.U(4, "DWORD", name .. ".VirtualAddress", nil, Hex)
        S.U(4, "DWORD", name .. ".Size", nil, Hex)
        return rva, size
    end
    S.Struct("IMAGE_COR20_HEADER", "ClrHeader", ".NET runtime header")
    S.U(4, "DWORD", "cb")
    S.U(2, "WORD", "MajorRuntimeVersion")
    S.U(2, "WORD", "MinorRuntimeVersion")
    local metaRva, metaSize = DataDir("MetaData")
    S.U(4, "DWORD", "Flags", S.Flags(corFlags), Hex)
    S.U(4, "DWORD", "EntryPointToken", nil, Hex)
    DataDir("Resources")
    DataDir("StrongNameSignature")
    DataDir("CodeManagerTable")
    DataDir("VTableFixups")
    DataDir("ExportAddressTableJumps")
    DataDir("ManagedNativeHeader")
    S.End()
    local offset = metaRva ~= 0 and RvaToOffset(metaRva)
    if not offset then return end
    S.At(offset)
    S.Need(16, "metadata root")
    S.Struct("METADATA_ROOT", "MetaData", "size " .. S.Hex(metaSize))
    S.U(4, "DWORD", "Signature", function(v)
        if v ~= 0x424A5342 then return "not \"BSJB\"", true end
        return "BSJB"
    end, Hex)
    S.U(2, "WORD", "MajorVersion")
    S.U(2, "WORD", "MinorVersion")
    S.U(4, "DWORD", "Reserved", nil, Hex)
    local length = S.U(4, "DWORD", "Length")
    if length > 0 and length <= 255 then S.Text(length, "char[]", "Version") end
    if S.Unsigned(S.BytesTillEOF()) >= 4 then
        S.U(2, "WORD", "Flags", nil, Hex)
        S.U(2, "WORD", "Streams")
    end
    S.End()
end

local function Certificates()
    local d = Directory(5)
    if not d then return end
    if d.rva >= pe.size then
        S.Warn("the certificate table lies past the end of the file")
        return
    end
    S.At(d.rva)
    S.Need(8, "certificate")
    S.Struct("WIN_CERTIFICATE", "Certificate", "file offset " .. S.Hex(d.rva, 8))
    local length = S.U(4, "DWORD", "dwLength", nil, Hex)
    S.U(2, "WORD", "wRevision", nil, Hex)
    S.U(2, "WORD", "wCertificateType", S.Enum({"X509", "PKCS_SIGNED_DATA", "RESERVED_1", "TS_STACK_SIGNED"}))
    if length > 8 then S.Raw(math.min(length - 8, S.Unsigned(S.BytesTillEOF())), "BYTE", "bCertificate") end
    S.End()
end

-- Bytes after the end of the last section's data, other than the
-- certificate table, which the loader does not map either.
local function Overlay(symbolsEnd)
    local finish = pe.headersSize
    for _, s in ipairs(pe.sections) do
        if s.rawSize > 0 and s.raw + s.rawSize > finish then finish = s.raw + s.rawSize end
    end
    -- The COFF symbols and strings are listed on their own.
    if symbolsEnd and symbolsEnd > finish then finish = symbolsEnd end
    local cert = Directory(5)
    local stop = pe.size
    if cert and cert.rva >= finish then stop = math.min(stop, cert.rva) end
    if finish >= stop then return end
    S.At(finish)
    S.Raw(stop - finish, "BYTE", "Overlay[" .. S.Hex(stop - finish) .. "]",
        "data after the last section, at " .. S.Hex(finish, 8))
end

S.Run(function()
    S.Begin(24, 28, 68)
    G.Begin()
    pe = {directories = {}, sections = {}, size = G.FileSize(), imageBase = 0, headersSize = 0}
    S.Need(64, "IMAGE_DOS_HEADER")
    if PeekBytes(2).Data ~= "MZ" then S.Stop("not an MZ executable") end
    local lfanew = DosHeader()
    if lfanew + 24 > pe.size then
        DosStub(lfanew)
        S.Stop(string.format("the file ends at %s, before the PE header at %s: no PE header, sections or data",
            S.Hex(pe.size, 8), S.Hex(lfanew, 8)))
    end
    DosStub(lfanew)
    S.At(lfanew)
    local signature = S.Text(4, "DWORD", "Signature", function(v)
        if v ~= "PE\0\0" then return "not \"PE\\0\\0\": a DOS or other MZ program", true end
    end)
    if signature ~= "PE\0\0" then S.Stop("no PE header") end
    local h = C.FileHeader()
    if h.optionalSize > 0 then
        S.Need(h.optionalSize, "optional header")
        OptionalHeader(h.optionalSize)
    end
    S.At(lfanew + 24 + h.optionalSize)
    if h.sections > SECTION_LIMIT then S.Stop(h.sections .. " sections: the table is damaged") end
    local strings, stringsAt, stringsSize = C.ReadStrings(h, pe.size)
    pe.sections = C.SectionTable(h.sections, pe.size, strings, true)
    C.MissingData(pe.sections, pe.size)

    G.Part("imports", Imports)
    G.Part("exports", Exports)
    G.Part("resources", Resources)
    G.Part("base relocations", BaseRelocations)
    G.Part("debug directory", Debug)
    G.Part("TLS directory", Tls)
    G.Part("load configuration", LoadConfig)
    G.Part("delay imports", DelayImports)
    G.Part("CLR header", ClrHeader)
    G.Part("certificate table", Certificates)
    if h.symbols ~= 0 then
        G.Part("symbol table", C.SymbolTable, h, pe.sections, strings, pe.size)
        G.Part("string table", C.StringTable, stringsAt, stringsSize, pe.size)
    end
    G.Part("overlay", Overlay, stringsAt and (stringsAt + math.max(stringsSize, 4)))
end)
