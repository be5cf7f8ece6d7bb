-- ELF object, executable or shared object (32/64-bit, both byte orders): headers, segments, sections, symbols, dynamic section, notes, relocations, symbol versions, interpreter
-- magic: 0 7F "ELF"
-- extensions: elf o so ko axf prx out mod debug
-- param: limit the most entries listed per table: headers and sections with their data (default 4096), symbols, relocations and other entries (default 8192); all: every one
local S = require "layout"
local G = require "guard"
local N = require "elfnames"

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
    [0x6474E553] = "PT_GNU_PROPERTY", [0x70000001] = "PT_ARM_EXIDX", [0x70000003] = "PT_RISCV_ATTRIBUTES"}
local sectionTypes = {[0] = "SHT_NULL", "SHT_PROGBITS", "SHT_SYMTAB", "SHT_STRTAB", "SHT_RELA", "SHT_HASH",
    "SHT_DYNAMIC", "SHT_NOTE", "SHT_NOBITS", "SHT_REL", "SHT_SHLIB", "SHT_DYNSYM", [14] = "SHT_INIT_ARRAY",
    [15] = "SHT_FINI_ARRAY", [16] = "SHT_PREINIT_ARRAY", [17] = "SHT_GROUP", [18] = "SHT_SYMTAB_SHNDX",
    [19] = "SHT_RELR", [0x6FFF4C00] = "SHT_LLVM_ODRTAB", [0x6FFF4C03] = "SHT_LLVM_ADDRSIG",
    [0x6FFFFFF5] = "SHT_GNU_ATTRIBUTES", [0x6FFFFFF6] = "SHT_GNU_HASH", [0x6FFFFFF7] = "SHT_GNU_LIBLIST",
    [0x6FFFFFF8] = "SHT_CHECKSUM", [0x6FFFFFFD] = "SHT_GNU_verdef", [0x6FFFFFFE] = "SHT_GNU_verneed",
    [0x6FFFFFFF] = "SHT_GNU_versym", [0x70000001] = "SHT_ARM_EXIDX / SHT_X86_64_UNWIND",
    [0x70000003] = "SHT_ARM_ATTRIBUTES / SHT_RISCV_ATTRIBUTES", [0x7000001E] = "SHT_MIPS_DWARF"}
local segmentFlags = {{4, "PF_R"}, {2, "PF_W"}, {1, "PF_X"}}
local sectionFlags = {{0x1, "SHF_WRITE"}, {0x2, "SHF_ALLOC"}, {0x4, "SHF_EXECINSTR"}, {0x10, "SHF_MERGE"},
    {0x20, "SHF_STRINGS"}, {0x40, "SHF_INFO_LINK"}, {0x80, "SHF_LINK_ORDER"}, {0x100, "SHF_OS_NONCONFORMING"},
    {0x200, "SHF_GROUP"}, {0x400, "SHF_TLS"}, {0x800, "SHF_COMPRESSED"}, {0x200000, "SHF_GNU_RETAIN"},
    {0x80000000, "SHF_EXCLUDE"}}

local SHT = {SYMTAB = 2, STRTAB = 3, RELA = 4, DYNAMIC = 6, NOTE = 7, NOBITS = 8, REL = 9, DYNSYM = 11,
    GROUP = 17, RELR = 19, VERDEF = 0x6FFFFFFD, VERNEED = 0x6FFFFFFE, VERSYM = 0x6FFFFFFF}
local SHN_XINDEX, PN_XNUM = 0xFFFF, 0xFFFF

-- Limits (-D limit=N or all): tables longer than these are listed in part,
-- with a count of the rest; each lists some tens of thousands of lines.
local PHDR_LIMIT, SECTION_LIMIT = S.Limit(4096), S.Limit(4096)
local ENTRY_LIMIT = S.Limit(8192)   -- symbols, relocations, dynamic entries, notes, versions per section
local CONTENT_LIMIT = S.Limit(4096) -- sections whose data is listed
local PARSE_LIMIT = 1000000         -- section headers read at most

local e = {}   -- the file: wide, big, size, machine, sections, segments

-- `n` bytes of `d` at `at` as a number in the file's byte order.
local function UInt(d, at, n)
    return (e.big and S.BE or S.LE)(d, at, n)
end

-- `size` bytes at `offset` as a string, as much as the file holds; the cursor stays.
local function Fetch(offset, size)
    if offset >= e.size or size <= 0 then return "" end
    return S.BytesAt(offset, math.min(size, e.size - offset))
end

-- A string table as a lookup function: offset -> printable text, since
-- every name from it ends up in the listing.
local function Strings(data)
    return function(offset)
        if not offset or offset >= #data then return nil end
        local stop = string.find(data, "\0", offset + 1, true)
        return S.Printable(string.sub(data, offset + 1, (stop or #data + 1) - 1))
    end
end

local function NoStrings() return nil end

local function Quoted(text) return text and text ~= "" and ('"' .. text .. '"') or nil end

-- A comment function for segment and section types: the name, else the
-- operating system's or the processor's range, which are theirs to define.
local function TypeName(names)
    return function(v)
        if names[v] then return names[v] end
        if v >= 0x70000000 and v <= 0x7FFFFFFF then return "processor-specific" end
        if v >= 0x60000000 and v <= 0x6FFFFFFF then return "OS-specific" end
        return "unknown", true
    end
end

-- Field printers by class.
local function Addr(name, comment)
    if e.wide then return S.U(8, "Elf64_Addr", name, comment, Hex) end
    return S.U(4, "Elf32_Addr", name, comment, Hex)
end
local function Off(name, comment)
    if e.wide then return S.U(8, "Elf64_Off", name, comment, Hex) end
    return S.U(4, "Elf32_Off", name, comment, Hex)
end
local function XWord(name, comment, mode)
    if e.wide then return S.U(8, "Elf64_Xword", name, comment, mode) end
    return S.U(4, "Elf32_Word", name, comment, mode)
end
local function SXWord(name, comment, mode)
    if e.wide then return S.I(8, "Elf64_Sxword", name, comment, mode) end
    return S.I(4, "Elf32_Sword", name, comment, mode)
end
local function Half(name, comment, mode) return S.U(2, e.wide and "Elf64_Half" or "Elf32_Half", name, comment, mode) end
local function Word(name, comment, mode) return S.U(4, e.wide and "Elf64_Word" or "Elf32_Word", name, comment, mode) end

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

-- The section headers, read ahead: every field of each, by index from 0.
local function ParseSections(h)
    local list = {}
    if h.shoff == 0 or h.shoff >= e.size or h.shentsize < (e.wide and 64 or 40) then return list end
    local count = math.min(h.shnum, PARSE_LIMIT, math.floor((e.size - h.shoff) / h.shentsize))
    local data = Fetch(h.shoff, count * h.shentsize)
    for i = 0, count - 1 do
        local at = i * h.shentsize + 1
        local s = {index = i, header = h.shoff + i * h.shentsize}
        if e.wide then
            s.nameOffset, s.type = UInt(data, at, 4), UInt(data, at + 4, 4)
            s.flags, s.addr = UInt(data, at + 8, 8), UInt(data, at + 16, 8)
            s.offset, s.size = UInt(data, at + 24, 8), UInt(data, at + 32, 8)
            s.link, s.info = UInt(data, at + 40, 4), UInt(data, at + 44, 4)
            s.align, s.entsize = UInt(data, at + 48, 8), UInt(data, at + 56, 8)
        else
            s.nameOffset, s.type = UInt(data, at, 4), UInt(data, at + 4, 4)
            s.flags, s.addr = UInt(data, at + 8, 4), UInt(data, at + 12, 4)
            s.offset, s.size = UInt(data, at + 16, 4), UInt(data, at + 20, 4)
            s.link, s.info = UInt(data, at + 24, 4), UInt(data, at + 28, 4)
            s.align, s.entsize = UInt(data, at + 32, 4), UInt(data, at + 36, 4)
        end
        list[i] = s
    end
    list.count = count
    return list
end

local function SectionData(s, limit)
    if not s or s.type == SHT.NOBITS then return "" end
    return Fetch(s.offset, math.min(s.size, limit or 16777216))
end

local function SectionName(index)
    local s = e.sections[index]
    return s and s.name or nil
end

local function ParseSegments(h)
    local list = {}
    local entry = e.wide and 56 or 32
    if h.phoff == 0 or h.phoff >= e.size or h.phentsize < entry then return list end
    local count = math.min(h.phnum, PHDR_LIMIT, math.floor((e.size - h.phoff) / h.phentsize))
    local data = Fetch(h.phoff, count * h.phentsize)
    for i = 0, count - 1 do
        local at = i * h.phentsize + 1
        local p = {index = i}
        p.type = UInt(data, at, 4)
        if e.wide then
            p.offset, p.vaddr = UInt(data, at + 8, 8), UInt(data, at + 16, 8)
            p.filesz, p.memsz = UInt(data, at + 32, 8), UInt(data, at + 40, 8)
            p.align = UInt(data, at + 48, 8)
        else
            p.offset, p.vaddr = UInt(data, at + 4, 4), UInt(data, at + 8, 4)
            p.filesz, p.memsz = UInt(data, at + 16, 4), UInt(data, at + 20, 4)
            p.align = UInt(data, at + 28, 4)
        end
        list[#list + 1] = p
    end
    return list
end

-- A virtual address as a file offset, through the loadable segments.
local function AddressToOffset(addr)
    for _, p in ipairs(e.segments) do
        if p.type == 1 and addr >= p.vaddr and addr < p.vaddr + p.filesz then return p.offset + (addr - p.vaddr) end
    end
    return nil
end

local function ProgramHeaders(h)
    S.At(h.phoff)
    local count = math.min(h.phnum, PHDR_LIMIT)
    S.Struct(e.wide and "Elf64_Phdr" or "Elf32_Phdr", "ProgramHeaders[" .. h.phnum .. "]", "segments")
    for i = 0, count - 1 do
        S.At(h.phoff + i * h.phentsize)
        S.Need(e.wide and 56 or 32, "program header " .. i)
        local kind = UInt(PeekBytes(4).Data, 1, 4)
        local p = e.segments[i + 1]
        S.Struct(e.wide and "Elf64_Phdr" or "Elf32_Phdr", "Segment[" .. i .. "]", segmentTypes[kind] or S.Hex(kind, 8))
        Word("p_type", TypeName(segmentTypes), Hex)
        if e.wide then Word("p_flags", S.Flags(segmentFlags), Hex) end
        Off("p_offset", function(v)
            if p and p.filesz > 0 and v + p.filesz > e.size then return "runs past the end of the file", true end
            if kind == 3 and p then
                local path = G.StringAt(v, 256)
                return path and ('interpreter "' .. path .. '"') or nil
            end
        end)
        Addr("p_vaddr")
        Addr("p_paddr")
        XWord("p_filesz", nil, Hex)
        XWord("p_memsz", nil, Hex)
        if not e.wide then Word("p_flags", S.Flags(segmentFlags), Hex) end
        XWord("p_align", nil, Hex)
        S.End()
    end
    if h.phnum > count then S.Note(string.format("%.0f more program headers not listed", h.phnum - count) .. S.Hint()) end
    S.End()
end

local function SectionHeaders(h)
    S.At(h.shoff)
    local count = math.min(e.sections.count or 0, SECTION_LIMIT)
    S.Struct(e.wide and "Elf64_Shdr" or "Elf32_Shdr", "SectionHeaders[" .. h.shnum .. "]", "sections")
    for i = 0, count - 1 do
        local s = e.sections[i]
        S.At(s.header)
        S.Struct(e.wide and "Elf64_Shdr" or "Elf32_Shdr", "Section[" .. i .. "]", s.name ~= "" and s.name or nil)
        Word("sh_name", Quoted(s.name))
        Word("sh_type", TypeName(sectionTypes))
        XWord("sh_flags", S.Flags(sectionFlags), Hex)
        Addr("sh_addr")
        Off("sh_offset", function(v)
            if s.type ~= SHT.NOBITS and s.type ~= 0 and s.size > 0 and v + s.size > e.size then
                if v >= e.size then return "past the end of the file: all its data is missing", true end
                return string.format("runs %.0f bytes past the end of the file", v + s.size - e.size), true
            end
        end)
        XWord("sh_size", i == 0 and h.extendedCount and "the section count" or nil, Hex)
        Word("sh_link", function(v)
            if i == 0 and h.extendedIndex then return "index of the section name table" end
            local name = s.type ~= 0 and v ~= 0 and SectionName(v)
            return name and name ~= "" and ("section " .. name) or nil
        end)
        Word("sh_info")
        XWord("sh_addralign")
        XWord("sh_entsize")
        S.End()
    end
    local parsed = e.sections.count or 0
    if parsed > count then
        S.Note(string.format("%.0f more section headers not listed", h.shnum - count) .. S.Hint())
    elseif h.shnum > parsed then
        S.Warn(string.format("the file ends after %.0f of %.0f section headers", parsed, h.shnum))
    end
    S.End()
end

-- Symbol names of a symbol table, read ahead: index -> name.
local function SymbolNames(s)
    if not s or s.names then return s and s.names or {} end
    local names = {}
    s.names = names
    local entry = e.wide and 24 or 16
    if s.type ~= SHT.SYMTAB and s.type ~= SHT.DYNSYM then return names end
    local strings = Strings(SectionData(e.sections[s.link]))
    local data = SectionData(s, ENTRY_LIMIT * 4 * entry)
    for i = 0, math.floor(#data / entry) - 1 do
        names[i] = strings(UInt(data, i * entry + 1, 4)) or ""
    end
    return names
end

local function Symbols(s)
    local entry = e.wide and 24 or 16
    local strings = Strings(SectionData(e.sections[s.link]))
    local count = math.floor(s.size / entry)
    local fit = math.floor(math.max(0, e.size - s.offset) / entry)
    local shown = math.min(count, fit, ENTRY_LIMIT)
    S.At(s.offset)
    S.Struct(e.wide and "Elf64_Sym" or "Elf32_Sym", "Symbols[" .. count .. "]", s.name)
    for i = 0, shown - 1 do
        local d = PeekBytes(entry).Data
        local name = strings(UInt(d, 1, 4)) or ""
        S.Struct(e.wide and "Elf64_Sym" or "Elf32_Sym", "Symbol[" .. i .. "]", name ~= "" and name or nil)
        Word("st_name", Quoted(name))
        local function Info()
            S.U(1, "BYTE", "st_info", function(v)
                local bind, typ = math.floor(v / 16), v % 16
                return (N.bindings[bind] or ("binding " .. bind)) .. " " .. (N.symbolTypes[typ] or ("type " .. typ))
            end, Hex)
            S.U(1, "BYTE", "st_other", function(v) return N.visibilities[v % 4] end)
            Half("st_shndx", function(v)
                if N.specialSections[v] then return N.specialSections[v] end
                local n = SectionName(v)
                return n and n ~= "" and n or nil
            end)
        end
        if e.wide then
            Info()
            Addr("st_value")
            XWord("st_size")
        else
            Addr("st_value")
            Word("st_size")
            Info()
        end
        S.End()
    end
    S.Unlisted(shown, count, ENTRY_LIMIT, "symbols")
    S.End()
end

local function Relocations(s, rela)
    local entry = (e.wide and 8 or 4) * (rela and 3 or 2)
    local count = math.floor(s.size / entry)
    local fit = math.floor(math.max(0, e.size - s.offset) / entry)
    local shown = math.min(count, fit, ENTRY_LIMIT)
    local names = SymbolNames(e.sections[s.link])
    local typeNames = N.relocations[e.machine] or {}
    local typ = (e.wide and "Elf64_" or "Elf32_") .. (rela and "Rela" or "Rel")
    local target = s.info ~= 0 and SectionName(s.info)
    S.At(s.offset)
    S.Struct(typ, "Relocations[" .. count .. "]", s.name .. (target and target ~= "" and (" for " .. target) or ""))
    for i = 0, shown - 1 do
        local d = PeekBytes(entry).Data
        local info = UInt(d, (e.wide and 9 or 5), e.wide and 8 or 4)
        local sym, kind
        if e.wide then
            sym, kind = math.floor(info / 4294967296), info % 4294967296
        else
            sym, kind = math.floor(info / 256), info % 256
        end
        local kindName = typeNames[kind] or ("type " .. kind)
        local symName = sym ~= 0 and names[sym] or nil
        local comment = kindName .. (symName and symName ~= "" and (" " .. symName) or (sym ~= 0 and (" symbol " .. sym) or ""))
        S.Struct(typ, "Relocation[" .. i .. "]", comment)
        Addr("r_offset")
        XWord("r_info", comment, Hex)
        if rela then SXWord("r_addend", nil, Hex) end
        S.End()
    end
    S.Unlisted(shown, count, ENTRY_LIMIT, "relocations")
    S.End()
end

-- Relative relocations packed as addresses (even words) and bitmaps (odd
-- words) of the following words. Bits are counted byte by byte: a 64-bit
-- bitmap does not fit a Lua number exactly.
local function RelrWord(data, i, size)
    local bytes = string.sub(data, i * size + 1, (i + 1) * size)
    local low = string.byte(bytes, e.big and size or 1)
    local bits = 0
    for k = 1, size do
        local b = string.byte(bytes, k)
        while b > 0 do
            bits = bits + b % 2
            b = math.floor(b / 2)
        end
    end
    return low % 2 == 1, bits - 1, UInt(data, i * size + 1, size)
end

local function Relr(s)
    local size = e.wide and 8 or 4
    local count = math.floor(s.size / size)
    local fit = math.floor(math.max(0, e.size - s.offset) / size)
    local shown = math.min(count, fit, ENTRY_LIMIT)
    local data = Fetch(s.offset, math.min(count, fit) * size)
    local total = 0
    for i = 0, math.min(count, fit) - 1 do
        local bitmap, bits = RelrWord(data, i, size)
        total = total + (bitmap and bits or 1)
    end
    S.At(s.offset)
    S.Struct(e.wide and "Elf64_Relr" or "Elf32_Relr", "Relocations[" .. count .. "]",
        s.name .. ": " .. total .. " relative relocations")
    local base
    for i = 0, shown - 1 do
        local bitmap, bits, v = RelrWord(data, i, size)
        local comment
        if not bitmap then
            comment = "address " .. S.Hex(v)
            base = v + size
        else
            comment = "bitmap: " .. bits .. " more" .. (base and (" from " .. S.Hex(base)) or "")
            if base then base = base + (size * 8 - 1) * size end
        end
        XWord("Entry[" .. i .. "]", comment, Hex)
    end
    S.Unlisted(shown, count, ENTRY_LIMIT, "entries")
    S.End()
end

-- The dynamic string table: the linked section, else DT_STRTAB through the segments.
local function DynamicStrings(s, data, entry)
    if s and s.link ~= 0 and e.sections[s.link] then return Strings(SectionData(e.sections[s.link])) end
    local strtab, strsz
    for i = 0, math.floor(#data / entry) - 1 do
        local tag = UInt(data, i * entry + 1, entry / 2)
        local value = UInt(data, i * entry + 1 + entry / 2, entry / 2)
        if tag == 5 then strtab = value elseif tag == 10 then strsz = value end
    end
    local offset = strtab and AddressToOffset(strtab)
    if not offset then return NoStrings end
    return Strings(Fetch(offset, math.min(strsz or 65536, 16777216)))
end

-- A dynamic tag's name; one of the processor's range is named for
-- e_machine where known and is never an error.
local function DynamicTag(tag)
    local name = N.dynamicTags[tag]
    if name then return name end
    if tag >= 0x70000000 and tag <= 0x7FFFFFFF then
        name = (N.processorDynamicTags[e.machine] or {})[tag]
        return name or ("DT_LOPROC+" .. S.Hex(tag - 0x70000000)), not name and "processor-specific"
    end
    if tag >= 0x6000000D and tag <= 0x6FFFF000 then return "DT_LOOS+" .. S.Hex(tag - 0x6000000D), "OS-specific" end
    return nil
end

local function Dynamic(offset, size, s)
    local entry = e.wide and 16 or 8
    local count = math.floor(size / entry)
    local data = Fetch(offset, math.min(count, ENTRY_LIMIT) * entry)
    local fit = math.floor(#data / entry)
    local strings = DynamicStrings(s, data, entry)
    S.At(offset)
    S.Struct(e.wide and "Elf64_Dyn" or "Elf32_Dyn", "Dynamic[" .. count .. "]", s and s.name or "dynamic segment")
    local shown = 0
    for i = 0, fit - 1 do
        local tag = UInt(data, i * entry + 1, entry / 2)
        local name, what = DynamicTag(tag)
        S.Struct(e.wide and "Elf64_Dyn" or "Elf32_Dyn", "Dyn[" .. i .. "]", name or S.Hex(tag))
        SXWord("d_tag", function() if name then return what or name end return "unknown", true end, Hex)
        XWord("d_val", function(v)
            if N.stringTags[tag] then return Quoted(strings(v)) end
            if tag == 30 then return S.Flags(N.dynamicFlags)(v) end
            if tag == 0x6FFFFFFB then return S.Flags(N.dynamicFlags1)(v) end
            if tag == 20 then return N.dynamicTags[v] end
        end, Hex)
        S.End()
        shown = i + 1
        if tag == 0 then break end
    end
    if shown < count then
        if fit < math.min(count, ENTRY_LIMIT) and shown == fit then
            S.Warn(string.format("the file ends after %d of %.0f entries", fit, count))
        else
            S.Note(string.format("%.0f more entries after DT_NULL", count - shown))
        end
    end
    S.End()
end

local function NoteDesc(owner, kind, size, align)
    if size == 0 then return end
    if owner == "GNU" and kind == 3 then
        S.Raw(size, "BYTE", "BuildId[" .. size .. "]", nil, 64)
    elseif owner == "GNU" and kind == 1 and size >= 16 then
        S.Struct("Elf_Word", "AbiTag", "operating system and oldest kernel")
        S.U(4, "Elf_Word", "Os", S.Enum(N.abiOs))
        S.U(4, "Elf_Word", "Major")
        S.U(4, "Elf_Word", "Minor")
        S.U(4, "Elf_Word", "Subminor")
        S.End()
        if size > 16 then S.Raw(size - 16, "BYTE", "Rest") end
    elseif owner == "GNU" and kind == 5 then
        local finish = S.Pos() + size
        local n = 0
        S.Struct("Elf_Prop", "Properties")
        while S.Pos() + 8 <= finish and n < 64 do
            local propType = UInt(PeekBytes(4).Data, 1, 4)
            S.Struct("Elf_Prop", "Property[" .. n .. "]", N.properties[propType] or S.Hex(propType, 8))
            S.U(4, "Elf_Word", "pr_type", S.Enum(N.properties), Hex)
            local datasz = S.U(4, "Elf_Word", "pr_datasz")
            local room = finish - S.Pos()
            if datasz > room then
                S.Warn("the property runs past the note")
                datasz = room
            end
            if datasz == 4 then
                S.U(4, "Elf_Word", "pr_data", nil, Hex)
            elseif datasz == 8 then
                S.U(8, "Elf_Xword", "pr_data", nil, Hex)
            elseif datasz > 0 then
                S.Raw(datasz, "BYTE", "pr_data")
            end
            local pad = (align - datasz % align) % align
            if pad > 0 and S.Pos() + pad <= finish then S.Raw(pad, "BYTE", "Padding") end
            S.End()
            n = n + 1
        end
        S.End()
        local left = finish - S.Pos()
        if left > 0 then S.Raw(left, "BYTE", "Rest") end
    else
        S.Raw(size, "BYTE", "Desc[" .. size .. "]", nil, 32)
    end
end

local function Notes(offset, size, title, align)
    align = (align == 8) and 8 or 4
    local finish = math.min(offset + size, e.size)
    S.At(offset)
    S.Struct(e.wide and "Elf64_Nhdr" or "Elf32_Nhdr", "Notes", title)
    local n = 0
    while S.Pos() + 12 <= finish do
        if n >= ENTRY_LIMIT then
            S.Note("more notes not listed" .. S.Hint())
            break
        end
        local d = PeekBytes(12).Data
        local namesz, descsz, kind = UInt(d, 1, 4), UInt(d, 5, 4), UInt(d, 9, 4)
        local name = G.StringAt(S.Pos() + 12, math.min(namesz, 64)) or ""
        local kindNames = name == "GNU" and N.gnuNotes or (name == "CORE" or name == "LINUX") and N.coreNotes or {}
        S.Struct(e.wide and "Elf64_Nhdr" or "Elf32_Nhdr", "Note[" .. n .. "]",
            (name ~= "" and (name .. " ") or "") .. (kindNames[kind] or ("type " .. kind)))
        S.U(4, "Elf_Word", "n_namesz")
        S.U(4, "Elf_Word", "n_descsz")
        S.U(4, "Elf_Word", "n_type", S.Enum(kindNames, false))
        local namePadded = namesz + (4 - namesz % 4) % 4
        local descPadded = descsz + (align - descsz % align) % align
        local left = finish - S.Pos()
        if namePadded > left or (namePadded + descsz) > left then
            S.Warn("the note runs past the end of its section")
            S.End()
            break
        end
        if namesz > 0 then S.Text(namesz, "char[]", "name") end
        if namePadded > namesz then S.Raw(namePadded - namesz, "BYTE", "Padding") end
        -- With 8-byte alignment the descriptor starts on an 8-byte boundary too.
        local start = S.Pos()
        if align == 8 and (start - offset) % 8 ~= 0 then
            local pad = 8 - (start - offset) % 8
            if start + pad + descsz <= finish then S.Raw(pad, "BYTE", "Padding") end
        end
        NoteDesc(name, kind, descsz, align)
        local pad = math.min(descPadded - descsz, finish - S.Pos())
        if pad > 0 then S.Raw(pad, "BYTE", "Padding") end
        S.End()
        n = n + 1
    end
    S.End()
end

-- Version indices named by the verdef and verneed sections: index -> name.
local function VersionNames()
    if e.versions then return e.versions end
    local names = {[0] = "*local*", [1] = "*global*"}
    e.versions = names
    for i = 0, (e.sections.count or 0) - 1 do
        local s = e.sections[i]
        if s.type == SHT.VERDEF or s.type == SHT.VERNEED then
            local data = SectionData(s, 1048576)
            local strings = Strings(SectionData(e.sections[s.link]))
            local at, seen = 0, {}
            for _ = 1, math.min(s.info, 4096) do
                if at + 16 > #data or seen[at] then break end
                seen[at] = true
                if s.type == SHT.VERDEF then
                    local index, aux = UInt(data, at + 5, 2), UInt(data, at + 13, 4)
                    if at + aux + 4 <= #data then names[index] = strings(UInt(data, at + aux + 1, 4)) end
                    local step = UInt(data, at + 17, 4)
                    if step == 0 then break end
                    at = at + step
                else
                    local count, aux = UInt(data, at + 3, 2), UInt(data, at + 9, 4)
                    local a, seenAux = at + aux, {}
                    for _ = 1, math.min(count, 4096) do
                        if a + 16 > #data or seenAux[a] then break end
                        seenAux[a] = true
                        local other = UInt(data, a + 7, 2) % 32768
                        names[other] = strings(UInt(data, a + 9, 4))
                        local step = UInt(data, a + 13, 4)
                        if step == 0 then break end
                        a = a + step
                    end
                    local step = UInt(data, at + 13, 4)
                    if step == 0 then break end
                    at = at + step
                end
            end
        end
    end
    return names
end

local function Versym(s)
    local count = math.floor(s.size / 2)
    local fit = math.floor(math.max(0, e.size - s.offset) / 2)
    local shown = math.min(count, fit, ENTRY_LIMIT)
    local names = SymbolNames(e.sections[s.link])
    local versions = VersionNames()
    S.At(s.offset)
    S.Struct("Elf_Versym", "Versions[" .. count .. "]", s.name .. ": version of each dynamic symbol")
    for i = 0, shown - 1 do
        S.U(2, "Elf_Versym", "Versym[" .. i .. "]", function(v)
            local index = v % 32768
            local text = (names[i] and names[i] ~= "" and (names[i] .. " ") or "")
                .. (index > 1 and "@" or "") .. (versions[index] or ("version " .. index))
            if v >= 32768 then text = text .. " (hidden)" end
            return text
        end)
    end
    if count > shown then S.Note(string.format("%.0f more entries not listed", count - shown) .. S.Hint()) end
    S.End()
end

local function Verneed(s)
    local strings = Strings(SectionData(e.sections[s.link]))
    local finish = math.min(s.offset + s.size, e.size)
    local at, seen = s.offset, {}
    S.At(s.offset)
    S.Struct("Elf_Verneed", "VersionNeeds[" .. s.info .. "]", s.name)
    for i = 0, math.min(s.info, ENTRY_LIMIT) - 1 do
        if at + 16 > finish or seen[at] then
            S.Warn("the list of needed versions is damaged")
            break
        end
        seen[at] = true
        S.At(at)
        local d = PeekBytes(16).Data
        local file = strings(UInt(d, 5, 4))
        S.Struct("Elf_Verneed", "Verneed[" .. i .. "]", file)
        S.U(2, "Elf_Half", "vn_version")
        local count = S.U(2, "Elf_Half", "vn_cnt")
        S.U(4, "Elf_Word", "vn_file", Quoted(file))
        local aux = S.U(4, "Elf_Word", "vn_aux")
        local step = S.U(4, "Elf_Word", "vn_next")
        local a, seenAux = at + aux, {}
        for j = 0, math.min(count, ENTRY_LIMIT) - 1 do
            if a + 16 > finish or seenAux[a] then
                S.Warn("the list of versions of " .. (file or "?") .. " is damaged")
                break
            end
            seenAux[a] = true
            S.At(a)
            local name = strings(UInt(PeekBytes(16).Data, 9, 4))
            S.Struct("Elf_Vernaux", "Vernaux[" .. j .. "]", name)
            S.U(4, "Elf_Word", "vna_hash", nil, Hex)
            S.U(2, "Elf_Half", "vna_flags", nil, Hex)
            S.U(2, "Elf_Half", "vna_other", "version index")
            S.U(4, "Elf_Word", "vna_name", Quoted(name))
            local next = S.U(4, "Elf_Word", "vna_next")
            S.End()
            if next == 0 then break end
            a = a + next
        end
        S.End()
        if step == 0 then break end
        at = at + step
    end
    S.End()
end

local function Verdef(s)
    local strings = Strings(SectionData(e.sections[s.link]))
    local finish = math.min(s.offset + s.size, e.size)
    local at, seen = s.offset, {}
    S.At(s.offset)
    S.Struct("Elf_Verdef", "VersionDefinitions[" .. s.info .. "]", s.name)
    for i = 0, math.min(s.info, ENTRY_LIMIT) - 1 do
        if at + 20 > finish or seen[at] then
            S.Warn("the list of version definitions is damaged")
            break
        end
        seen[at] = true
        S.At(at)
        local d = PeekBytes(20).Data
        local auxAt = at + UInt(d, 13, 4)
        local field = auxAt + 8 <= finish and Fetch(auxAt, 4) or ""
        local name = #field == 4 and strings(UInt(field, 1, 4)) or nil
        S.Struct("Elf_Verdef", "Verdef[" .. i .. "]", name)
        S.U(2, "Elf_Half", "vd_version")
        S.U(2, "Elf_Half", "vd_flags", S.Flags({{1, "VER_FLG_BASE"}, {2, "VER_FLG_WEAK"}}), Hex)
        S.U(2, "Elf_Half", "vd_ndx", "version index")
        local count = S.U(2, "Elf_Half", "vd_cnt")
        S.U(4, "Elf_Word", "vd_hash", nil, Hex)
        local aux = S.U(4, "Elf_Word", "vd_aux")
        local step = S.U(4, "Elf_Word", "vd_next")
        local a, seenAux = at + aux, {}
        for j = 0, math.min(count, ENTRY_LIMIT) - 1 do
            if a + 8 > finish or seenAux[a] then
                S.Warn("the list of names of a version is damaged")
                break
            end
            seenAux[a] = true
            S.At(a)
            local auxName = strings(UInt(PeekBytes(4).Data, 1, 4))
            S.Struct("Elf_Verdaux", "Verdaux[" .. j .. "]", auxName)
            S.U(4, "Elf_Word", "vda_name", Quoted(auxName))
            local next = S.U(4, "Elf_Word", "vda_next")
            S.End()
            if next == 0 then break end
            a = a + next
        end
        S.End()
        if step == 0 then break end
        at = at + step
    end
    S.End()
end

local function Group(s)
    local count = math.floor(s.size / 4)
    S.At(s.offset)
    S.Struct("Elf_Word", "Group[" .. count .. "]", s.name)
    if count > 0 then S.U(4, "Elf_Word", "Flags", S.Flags({{1, "GRP_COMDAT"}}), Hex) end
    for i = 1, math.min(count, ENTRY_LIMIT) - 1 do
        S.U(4, "Elf_Word", "Member[" .. (i - 1) .. "]", function(v) return SectionName(v) end)
    end
    S.End()
end

-- One section's data: a detailed listing for the kinds known here, else
-- its first bytes.
local function SectionContents(s, interp)
    local t = s.type
    if t == SHT.SYMTAB or t == SHT.DYNSYM then return Symbols(s) end
    if t == SHT.REL or t == SHT.RELA then return Relocations(s, t == SHT.RELA) end
    if t == SHT.RELR then return Relr(s) end
    if t == SHT.DYNAMIC then return Dynamic(s.offset, s.size, s) end
    if t == SHT.NOTE then return Notes(s.offset, s.size, s.name, s.align) end
    if t == SHT.VERSYM then return Versym(s) end
    if t == SHT.VERNEED then return Verneed(s) end
    if t == SHT.VERDEF then return Verdef(s) end
    if t == SHT.GROUP then return Group(s) end
    S.At(s.offset)
    if interp and s.offset == interp then
        S.Asciiz("char[]", "Interpreter", "program interpreter", s.size)
        return
    end
    local shown = math.min(s.size, e.size - s.offset, 16)
    S.Raw(shown, "BYTE", "Section[" .. s.index .. "]", s.name ~= "" and s.name or nil)
end

local function Contents(h)
    local list = {}
    for i = 1, (e.sections.count or 0) - 1 do
        local s = e.sections[i]
        if s.type ~= 0 and s.type ~= SHT.NOBITS and s.size > 0 then list[#list + 1] = s end
    end
    local interp
    for _, p in ipairs(e.segments) do if p.type == 3 then interp = p.offset end end
    if #list == 0 then
        -- No sections: the segments say where the dynamic data and notes are.
        for _, p in ipairs(e.segments) do
            if p.offset < e.size and p.filesz > 0 then
                if p.type == 3 then
                    S.At(p.offset)
                    S.Asciiz("char[]", "Interpreter", "program interpreter", p.filesz)
                elseif p.type == 2 then
                    G.Part("dynamic segment", Dynamic, p.offset, p.filesz, nil)
                elseif p.type == 4 then
                    G.Part("note segment", Notes, p.offset, p.filesz, "note segment", p.align)
                end
            end
        end
        return
    end
    table.sort(list, function(a, b)
        if a.offset ~= b.offset then return a.offset < b.offset end
        return a.index < b.index
    end)
    local missing = {}
    local shown = 0
    for _, s in ipairs(list) do
        if s.offset >= e.size then
            missing[#missing + 1] = s.name ~= "" and s.name or ("#" .. s.index)
        elseif shown < CONTENT_LIMIT then
            shown = shown + 1
            G.Part("section " .. s.index .. " " .. s.name, SectionContents, s, interp)
            if s.offset + s.size > e.size then
                S.Warn(string.format("section %d (%s) runs past the end of the file", s.index, s.name))
            end
        end
    end
    if shown < #list - #missing then
        S.Note(string.format("the data of %d more sections is not listed", #list - #missing - shown) .. S.Hint())
    end
    if #missing > 0 then
        local text = table.concat(missing, ", ", 1, math.min(#missing, 32))
        if #missing > 32 then text = text .. ", ..." end
        S.Warn(string.format("the file is cut short: the data of %d sections is missing: %s", #missing, text))
    end
end

S.Run(function()
    S.Begin(18, 16, 60)
    G.Begin()
    e = {size = G.FileSize(), sections = {}, segments = {}}
    S.Need(16, "ELF identification")
    if PeekBytes(4).Data ~= "\127ELF" then
        S.Text(4, "BYTE", "ei_magic[4]")
        S.Stop("not an ELF file: the magic is not 7F 45 4C 46")
    end
    local class, data = Ident()
    if class ~= 1 and class ~= 2 then S.Stop("unknown ELF class") end
    e.wide = class == 2
    if data == 2 then
        Motorola()
        e.big = true
    elseif data ~= 1 then
        S.Stop("unknown data encoding")
    end

    local h = {}
    S.Need(e.wide and 48 or 36, "ELF header")
    S.Struct(e.wide and "Elf64_Ehdr" or "Elf32_Ehdr", "Header", "file header after e_ident")
    Half("e_type", S.Enum(types))
    e.machine = Half("e_machine", S.Enum(machines))
    Word("e_version", S.Enum({[1] = "EV_CURRENT"}))
    Addr("e_entry", "entry point")
    h.phoff = Off("e_phoff", "program header table")
    h.shoff = Off("e_shoff", "section header table")
    Word("e_flags", nil, Hex)
    Half("e_ehsize")
    h.phentsize = Half("e_phentsize")
    h.phnum = Half("e_phnum", function(v) if v == PN_XNUM then return "PN_XNUM: the count is in section 0" end end)
    h.shentsize = Half("e_shentsize")
    h.shnum = Half("e_shnum", function(v)
        if v == 0 then return "0: no sections, or the count is in section 0" end
    end)
    h.shstrndx = Half("e_shstrndx", function(v)
        if v == SHN_XINDEX then return "SHN_XINDEX: the index is in section 0" end
        return "section holding the section names"
    end)
    S.End()

    -- Extended numbering: counts that do not fit the header's 16-bit fields
    -- are kept in section 0.
    if h.shoff ~= 0 and (h.shnum == 0 or h.shstrndx == SHN_XINDEX or h.phnum == PN_XNUM) then
        local first = ParseSections({shoff = h.shoff, shnum = 1, shentsize = h.shentsize})[0]
        if first then
            if h.shnum == 0 and first.size > 0 then
                h.shnum, h.extendedCount = first.size, true
                S.Note(string.format("e_shnum is 0: %.0f sections, the count taken from section 0's sh_size", first.size))
            end
            if h.shstrndx == SHN_XINDEX then
                h.shstrndx, h.extendedIndex = first.link, true
                S.Note(string.format("e_shstrndx is SHN_XINDEX: the section names are in section %.0f, from section 0's sh_link", first.link))
            end
            if h.phnum == PN_XNUM then
                h.phnum = first.info
                S.Note(string.format("e_phnum is PN_XNUM: %.0f program headers, the count taken from section 0's sh_info", first.info))
            end
        end
    end

    e.sections = ParseSections(h)
    e.segments = ParseSegments(h)
    local names = Strings(SectionData(e.sections[h.shstrndx]))
    for i = 0, (e.sections.count or 0) - 1 do e.sections[i].name = names(e.sections[i].nameOffset) or "" end

    if h.phnum > 0 then
        if h.phentsize < (e.wide and 56 or 32) or h.phoff >= e.size then
            S.At(S.Pos())
            S.Warn("program header table is damaged or lies past the end of the file: not listed")
        else
            G.Part("program headers", ProgramHeaders, h)
        end
    end
    if h.shnum > 0 then
        if h.shentsize < (e.wide and 64 or 40) or h.shoff >= e.size then
            S.Warn("section header table is damaged or lies past the end of the file: not listed")
        else
            G.Part("section headers", SectionHeaders, h)
        end
    end
    Contents(h)
end)
