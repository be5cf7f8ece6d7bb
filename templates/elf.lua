-- ELF object or executable: identification, file header, program headers and section headers (32/64-bit, both byte orders)
local S = require "layout"

local classes = {[1] = "ELFCLASS32", [2] = "ELFCLASS64"}
local encodings = {[1] = "ELFDATA2LSB, little-endian", [2] = "ELFDATA2MSB, big-endian"}
local osabis = {[0] = "System V", [1] = "HP-UX", [2] = "NetBSD", [3] = "Linux", [6] = "Solaris", [7] = "AIX",
    [8] = "IRIX", [9] = "FreeBSD", [12] = "OpenBSD", [97] = "ARM", [255] = "standalone"}
local types = {[0] = "ET_NONE", "ET_REL, relocatable", "ET_EXEC, executable", "ET_DYN, shared object",
    "ET_CORE, core file"}
local machines = {[0] = "EM_NONE", [2] = "EM_SPARC", [3] = "EM_386", [4] = "EM_68K", [8] = "EM_MIPS",
    [20] = "EM_PPC", [21] = "EM_PPC64", [22] = "EM_S390", [40] = "EM_ARM", [42] = "EM_SH", [43] = "EM_SPARCV9",
    [50] = "EM_IA_64", [62] = "EM_X86_64", [183] = "EM_AARCH64", [243] = "EM_RISCV", [247] = "EM_BPF",
    [258] = "EM_LOONGARCH"}
local segmentTypes = {[0] = "PT_NULL", "PT_LOAD", "PT_DYNAMIC", "PT_INTERP", "PT_NOTE", "PT_SHLIB", "PT_PHDR",
    "PT_TLS", [0x6474E550] = "PT_GNU_EH_FRAME", [0x6474E551] = "PT_GNU_STACK", [0x6474E552] = "PT_GNU_RELRO",
    [0x6474E553] = "PT_GNU_PROPERTY", [0x70000001] = "PT_ARM_EXIDX"}
local sectionTypes = {[0] = "SHT_NULL", "SHT_PROGBITS", "SHT_SYMTAB", "SHT_STRTAB", "SHT_RELA", "SHT_HASH",
    "SHT_DYNAMIC", "SHT_NOTE", "SHT_NOBITS", "SHT_REL", "SHT_SHLIB", "SHT_DYNSYM", [14] = "SHT_INIT_ARRAY",
    [15] = "SHT_FINI_ARRAY", [16] = "SHT_PREINIT_ARRAY", [17] = "SHT_GROUP", [18] = "SHT_SYMTAB_SHNDX",
    [0x6FFFFFF5] = "SHT_GNU_ATTRIBUTES", [0x6FFFFFF6] = "SHT_GNU_HASH", [0x6FFFFFFD] = "SHT_GNU_verdef",
    [0x6FFFFFFE] = "SHT_GNU_verneed", [0x6FFFFFFF] = "SHT_GNU_versym", [0x70000003] = "SHT_ARM_ATTRIBUTES"}
local segmentFlags = {{4, "PF_R"}, {2, "PF_W"}, {1, "PF_X"}}
local sectionFlags = {{0x1, "SHF_WRITE"}, {0x2, "SHF_ALLOC"}, {0x4, "SHF_EXECINSTR"}, {0x10, "SHF_MERGE"},
    {0x20, "SHF_STRINGS"}, {0x40, "SHF_INFO_LINK"}, {0x80, "SHF_LINK_ORDER"}, {0x200, "SHF_GROUP"},
    {0x400, "SHF_TLS"}, {0x800, "SHF_COMPRESSED"}}

-- Header tables listed at most; larger counts are taken as damage.
local TABLE_LIMIT = 4096

local wide   -- 64-bit class

-- An address-sized field: Elf32_Addr or Elf64_Addr.
local function Addr(name, comment)
    if wide then return S.U(8, "Elf64_Addr", name, comment, Hex) end
    return S.U(4, "Elf32_Addr", name, comment, Hex)
end

local function Off(name, comment)
    if wide then return S.U(8, "Elf64_Off", name, comment, Hex) end
    return S.U(4, "Elf32_Off", name, comment, Hex)
end

-- Elf32_Word or Elf64_Xword, by class.
local function XWord(name, comment, mode)
    if wide then return S.U(8, "Elf64_Xword", name, comment, mode) end
    return S.U(4, "Elf32_Word", name, comment, mode)
end

local function Half(name, comment, mode) return S.U(2, wide and "Elf64_Half" or "Elf32_Half", name, comment, mode) end
local function Word(name, comment, mode) return S.U(4, wide and "Elf64_Word" or "Elf32_Word", name, comment, mode) end

local function Ident()
    S.Struct("BYTE", "e_ident[16]", "identification")
    S.Text(4, "BYTE", "ei_magic[4]", function(v) if v ~= "\127ELF" then return "not an ELF file", true end end)
    local class = S.U(1, "BYTE", "ei_class", S.Enum(classes))
    local data = S.U(1, "BYTE", "ei_data", S.Enum(encodings))
    S.U(1, "BYTE", "ei_version", S.Enum({[1] = "EV_CURRENT"}))
    S.U(1, "BYTE", "ei_osabi", S.Enum(osabis))
    S.U(1, "BYTE", "ei_abiversion")
    S.Raw(7, "BYTE", "ei_pad[7]")
    S.End()
    return class, data
end

-- The section names, read ahead from the section header string table.
local function SectionNames(h)
    local names = {}
    if h.shoff == 0 or h.shstrndx == 0 or h.shstrndx >= h.shnum then return names end
    local entry = h.shoff + h.shstrndx * h.shentsize
    local fields = wide and 64 or 40
    Seek(entry)
    if BytesTillEOF() < fields then return names end
    local offsetField, sizeField
    if wide then
        SkipBytes(24); local lo, hi = ToUI64(ReadBytes(8)); offsetField = S.Unsigned(lo) + S.Unsigned(hi) * 4294967296
        lo, hi = ToUI64(ReadBytes(8)); sizeField = S.Unsigned(lo) + S.Unsigned(hi) * 4294967296
    else
        SkipBytes(16); offsetField = S.Unsigned(ToUI32(ReadBytes(4))); sizeField = S.Unsigned(ToUI32(ReadBytes(4)))
    end
    if offsetField >= 4294967296 then return names end
    Seek(offsetField)
    local size = math.min(sizeField, BytesTillEOF(), 1048576)
    if size <= 0 then return names end
    local table = ReadBytes(size).Data
    return setmetatable({}, {__index = function(_, offset)
        if offset >= #table then return nil end
        local stop = string.find(table, "\0", offset + 1, true)
        return string.sub(table, offset + 1, (stop or #table + 1) - 1)
    end})
end

local function ProgramHeaders(h)
    S.At(h.phoff)
    S.Struct(wide and "Elf64_Phdr" or "Elf32_Phdr", "ProgramHeaders[" .. h.phnum .. "]", "segments")
    for i = 0, h.phnum - 1 do
        S.At(h.phoff + i * h.phentsize)
        S.Need(wide and 56 or 32, "program header " .. i)
        local kind = S.Unsigned(ToUI32(PeekBytes(4)))
        S.Struct(wide and "Elf64_Phdr" or "Elf32_Phdr", "Segment[" .. i .. "]", segmentTypes[kind] or S.Hex(kind, 8))
        Word("p_type", S.Enum(segmentTypes), Hex)
        if wide then Word("p_flags", S.Flags(segmentFlags), Hex) end
        Off("p_offset")
        Addr("p_vaddr")
        Addr("p_paddr")
        XWord("p_filesz", nil, Hex)
        XWord("p_memsz", nil, Hex)
        if not wide then Word("p_flags", S.Flags(segmentFlags), Hex) end
        XWord("p_align", nil, Hex)
        S.End()
    end
    S.End()
end

-- The sections' bytes, first few of each, in file order.
local function SectionContents(contents, fileSize)
    table.sort(contents, function(a, b) return a.offset < b.offset end)
    if contents[1].offset < fileSize then S.At(contents[1].offset) end
    S.Struct("BYTE", "SectionContents", #contents .. " sections with data in the file")
    for _, c in ipairs(contents) do
        if c.offset + c.size > fileSize then
            S.Warn(string.format("section %d (%s) runs past the end of the file", c.index, c.name))
        else
            S.At(c.offset)
            S.Raw(c.size, "BYTE", "Section" .. c.index .. "[" .. c.size .. "]", c.name)
        end
    end
    S.End()
end

local function SectionHeaders(h, names, contents)
    S.At(h.shoff)
    S.Struct(wide and "Elf64_Shdr" or "Elf32_Shdr", "SectionHeaders[" .. h.shnum .. "]", "sections")
    for i = 0, h.shnum - 1 do
        S.At(h.shoff + i * h.shentsize)
        S.Need(wide and 64 or 40, "section header " .. i)
        local nameOffset = S.Unsigned(ToUI32(PeekBytes(4)))
        local name = names[nameOffset] or ""
        S.Struct(wide and "Elf64_Shdr" or "Elf32_Shdr", "Section[" .. i .. "]", name ~= "" and name or nil)
        Word("sh_name", function() return name ~= "" and ('"' .. name .. '"') or nil end)
        local kind = Word("sh_type", S.Enum(sectionTypes))
        XWord("sh_flags", S.Flags(sectionFlags), Hex)
        Addr("sh_addr")
        local offset = Off("sh_offset")
        local size = XWord("sh_size", nil, Hex)
        if kind ~= 0 and kind ~= 8 and size > 0 then
            contents[#contents + 1] = {index = i, name = name, offset = offset, size = size}
        end
        Word("sh_link")
        Word("sh_info")
        XWord("sh_addralign")
        XWord("sh_entsize")
        S.End()
    end
    S.End()
end

S.Run(function()
    S.Begin(18, 16, 60)
    S.Need(16, "ELF identification")
    if PeekBytes(4).Data ~= "\127ELF" then
        S.Text(4, "BYTE", "ei_magic[4]")
        S.Stop("not an ELF file: the magic is not 7F 45 4C 46")
    end
    local class, data = Ident()
    if class ~= 1 and class ~= 2 then S.Stop("unknown ELF class") end
    wide = class == 2
    if data == 2 then Motorola() elseif data ~= 1 then S.Stop("unknown data encoding") end

    local h = {}
    S.Need(wide and 48 or 36, "ELF header")
    S.Struct(wide and "Elf64_Ehdr" or "Elf32_Ehdr", "Header", "file header after e_ident")
    Half("e_type", S.Enum(types))
    Half("e_machine", S.Enum(machines))
    Word("e_version", S.Enum({[1] = "EV_CURRENT"}))
    Addr("e_entry", "entry point")
    h.phoff = Off("e_phoff", "program header table")
    h.shoff = Off("e_shoff", "section header table")
    Word("e_flags", nil, Hex)
    Half("e_ehsize")
    h.phentsize = Half("e_phentsize")
    h.phnum = Half("e_phnum")
    h.shentsize = Half("e_shentsize")
    h.shnum = Half("e_shnum")
    h.shstrndx = Half("e_shstrndx", "section holding the section names")
    S.End()

    local size = GetFilePosition().Offset + BytesTillEOF()
    local names = SectionNames(h)
    if h.phnum > 0 then
        if h.phnum > TABLE_LIMIT or h.phentsize < (wide and 56 or 32) or h.phoff >= size then
            S.At(GetFilePosition().Offset)
            S.Warn("program header table is damaged: not listed")
        else
            ProgramHeaders(h)
        end
    end
    if h.shnum > 0 then
        if h.shnum > TABLE_LIMIT or h.shentsize < (wide and 64 or 40) or h.shoff >= size then
            S.Warn("section header table is damaged: not listed")
        else
            local contents = {}
            SectionHeaders(h, names, contents)
            if #contents > 0 then SectionContents(contents, size) end
        end
    end
end)
