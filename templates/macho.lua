-- Mach-O object, executable or library (32/64-bit, both byte orders, fat/universal): header, load commands, segments and sections, relocations, symbols, dylibs; each slice of a fat file
-- magic: 0 CF FA ED FE
-- magic: 0 CE FA ED FE
-- magic: 0 FE ED FA CE
-- magic: 0 FE ED FA CF
-- magic: 0 CA FE BA BE 00 00 00 01
-- magic: 0 CA FE BA BE 00 00 00 02
-- magic: 0 CA FE BA BE 00 00 00 03
-- magic: 0 CA FE BA BE 00 00 00 04
-- magic: 0 CA FE BA BF 00 00 00 ??
-- extensions: o dylib bundle macho kext
-- param: limit the most load commands and sections (default 4096), symbols and relocations (default 8192) listed; all: every one
local S = require "layout"
local G = require "guard"

local cpuTypes = {[1] = "VAX", [6] = "MC680x0", [7] = "X86", [0x01000007] = "X86_64", [10] = "MC98000",
    [11] = "HPPA", [12] = "ARM", [0x0100000C] = "ARM64", [0x0200000C] = "ARM64_32", [13] = "MC88000",
    [14] = "SPARC", [15] = "I860", [18] = "POWERPC", [0x01000012] = "POWERPC64"}
local fileTypes = {"MH_OBJECT", "MH_EXECUTE", "MH_FVMLIB", "MH_CORE", "MH_PRELOAD", "MH_DYLIB", "MH_DYLINKER",
    "MH_BUNDLE", "MH_DYLIB_STUB", "MH_DSYM", "MH_KEXT_BUNDLE", "MH_FILESET"}
local headerFlags = {{0x1, "MH_NOUNDEFS"}, {0x2, "MH_INCRLINK"}, {0x4, "MH_DYLDLINK"}, {0x8, "MH_BINDATLOAD"},
    {0x10, "MH_PREBOUND"}, {0x20, "MH_SPLIT_SEGS"}, {0x40, "MH_LAZY_INIT"}, {0x80, "MH_TWOLEVEL"},
    {0x100, "MH_FORCE_FLAT"}, {0x200, "MH_NOMULTIDEFS"}, {0x400, "MH_NOFIXPREBINDING"}, {0x800, "MH_PREBINDABLE"},
    {0x1000, "MH_ALLMODSBOUND"}, {0x2000, "MH_SUBSECTIONS_VIA_SYMBOLS"}, {0x4000, "MH_CANONICAL"},
    {0x8000, "MH_WEAK_DEFINES"}, {0x10000, "MH_BINDS_TO_WEAK"}, {0x20000, "MH_ALLOW_STACK_EXECUTION"},
    {0x40000, "MH_ROOT_SAFE"}, {0x80000, "MH_SETUID_SAFE"}, {0x100000, "MH_NO_REEXPORTED_DYLIBS"},
    {0x200000, "MH_PIE"}, {0x400000, "MH_DEAD_STRIPPABLE_DYLIB"}, {0x800000, "MH_HAS_TLV_DESCRIPTORS"},
    {0x1000000, "MH_NO_HEAP_EXECUTION"}, {0x2000000, "MH_APP_EXTENSION_SAFE"},
    {0x4000000, "MH_NLIST_OUTOFSYNC_WITH_DYLDINFO"}, {0x8000000, "MH_SIM_SUPPORT"},
    {0x80000000, "MH_DYLIB_IN_CACHE"}}
local commands = {[0x1] = "LC_SEGMENT", [0x2] = "LC_SYMTAB", [0x3] = "LC_SYMSEG", [0x4] = "LC_THREAD",
    [0x5] = "LC_UNIXTHREAD", [0x6] = "LC_LOADFVMLIB", [0x7] = "LC_IDFVMLIB", [0x8] = "LC_IDENT",
    [0x9] = "LC_FVMFILE", [0xA] = "LC_PREPAGE", [0xB] = "LC_DYSYMTAB", [0xC] = "LC_LOAD_DYLIB",
    [0xD] = "LC_ID_DYLIB", [0xE] = "LC_LOAD_DYLINKER", [0xF] = "LC_ID_DYLINKER", [0x10] = "LC_PREBOUND_DYLIB",
    [0x11] = "LC_ROUTINES", [0x12] = "LC_SUB_FRAMEWORK", [0x13] = "LC_SUB_UMBRELLA", [0x14] = "LC_SUB_CLIENT",
    [0x15] = "LC_SUB_LIBRARY", [0x16] = "LC_TWOLEVEL_HINTS", [0x17] = "LC_PREBIND_CKSUM",
    [0x80000018] = "LC_LOAD_WEAK_DYLIB", [0x19] = "LC_SEGMENT_64", [0x1A] = "LC_ROUTINES_64", [0x1B] = "LC_UUID",
    [0x8000001C] = "LC_RPATH", [0x1D] = "LC_CODE_SIGNATURE", [0x1E] = "LC_SEGMENT_SPLIT_INFO",
    [0x8000001F] = "LC_REEXPORT_DYLIB", [0x20] = "LC_LAZY_LOAD_DYLIB", [0x21] = "LC_ENCRYPTION_INFO",
    [0x22] = "LC_DYLD_INFO", [0x80000022] = "LC_DYLD_INFO_ONLY", [0x80000023] = "LC_LOAD_UPWARD_DYLIB",
    [0x24] = "LC_VERSION_MIN_MACOSX", [0x25] = "LC_VERSION_MIN_IPHONEOS", [0x26] = "LC_FUNCTION_STARTS",
    [0x27] = "LC_DYLD_ENVIRONMENT", [0x80000028] = "LC_MAIN", [0x29] = "LC_DATA_IN_CODE",
    [0x2A] = "LC_SOURCE_VERSION", [0x2B] = "LC_DYLIB_CODE_SIGN_DRS", [0x2C] = "LC_ENCRYPTION_INFO_64",
    [0x2D] = "LC_LINKER_OPTION", [0x2E] = "LC_LINKER_OPTIMIZATION_HINT", [0x2F] = "LC_VERSION_MIN_TVOS",
    [0x30] = "LC_VERSION_MIN_WATCHOS", [0x31] = "LC_NOTE", [0x32] = "LC_BUILD_VERSION",
    [0x80000033] = "LC_DYLD_EXPORTS_TRIE", [0x80000034] = "LC_DYLD_CHAINED_FIXUPS",
    [0x80000035] = "LC_FILESET_ENTRY"}
local platforms = {"MACOS", "IOS", "TVOS", "WATCHOS", "BRIDGEOS", "MACCATALYST", "IOSSIMULATOR", "TVOSSIMULATOR",
    "WATCHOSSIMULATOR", "DRIVERKIT"}
local tools = {"CLANG", "SWIFT", "LD", "LLD"}
local sectionTypes = {[0] = "S_REGULAR", "S_ZEROFILL", "S_CSTRING_LITERALS", "S_4BYTE_LITERALS",
    "S_8BYTE_LITERALS", "S_LITERAL_POINTERS", "S_NON_LAZY_SYMBOL_POINTERS", "S_LAZY_SYMBOL_POINTERS",
    "S_SYMBOL_STUBS", "S_MOD_INIT_FUNC_POINTERS", "S_MOD_TERM_FUNC_POINTERS", "S_COALESCED", "S_GB_ZEROFILL",
    "S_INTERPOSING", "S_16BYTE_LITERALS", "S_DTRACE_DOF", "S_LAZY_DYLIB_SYMBOL_POINTERS",
    "S_THREAD_LOCAL_REGULAR", "S_THREAD_LOCAL_ZEROFILL", "S_THREAD_LOCAL_VARIABLES",
    "S_THREAD_LOCAL_VARIABLE_POINTERS", "S_THREAD_LOCAL_INIT_FUNCTION_POINTERS", "S_INIT_FUNC_OFFSETS"}
local sectionAttributes = {{0x80000000, "S_ATTR_PURE_INSTRUCTIONS"}, {0x40000000, "S_ATTR_NO_TOC"},
    {0x20000000, "S_ATTR_STRIP_STATIC_SYMS"}, {0x10000000, "S_ATTR_NO_DEAD_STRIP"},
    {0x08000000, "S_ATTR_LIVE_SUPPORT"}, {0x04000000, "S_ATTR_SELF_MODIFYING_CODE"},
    {0x02000000, "S_ATTR_DEBUG"}, {0x00000400, "S_ATTR_SOME_INSTRUCTIONS"}, {0x00000200, "S_ATTR_EXT_RELOC"},
    {0x00000100, "S_ATTR_LOC_RELOC"}}
local protections = {{1, "READ"}, {2, "WRITE"}, {4, "EXECUTE"}}
local symbolKinds = {[0x0] = "N_UNDF", [0x2] = "N_ABS", [0xE] = "N_SECT", [0xC] = "N_PBUD", [0xA] = "N_INDR"}
local relocationTypes = {
    [0x01000007] = {[0] = "X86_64_RELOC_UNSIGNED", "X86_64_RELOC_SIGNED", "X86_64_RELOC_BRANCH",
        "X86_64_RELOC_GOT_LOAD", "X86_64_RELOC_GOT", "X86_64_RELOC_SUBTRACTOR", "X86_64_RELOC_SIGNED_1",
        "X86_64_RELOC_SIGNED_2", "X86_64_RELOC_SIGNED_4", "X86_64_RELOC_TLV"},
    [0x0100000C] = {[0] = "ARM64_RELOC_UNSIGNED", "ARM64_RELOC_SUBTRACTOR", "ARM64_RELOC_BRANCH26",
        "ARM64_RELOC_PAGE21", "ARM64_RELOC_PAGEOFF12", "ARM64_RELOC_GOT_LOAD_PAGE21",
        "ARM64_RELOC_GOT_LOAD_PAGEOFF12", "ARM64_RELOC_POINTER_TO_GOT", "ARM64_RELOC_TLVP_LOAD_PAGE21",
        "ARM64_RELOC_TLVP_LOAD_PAGEOFF12", "ARM64_RELOC_ADDEND"},
    [12] = {[0] = "ARM_RELOC_VANILLA", "ARM_RELOC_PAIR", "ARM_RELOC_SECTDIFF", "ARM_RELOC_LOCAL_SECTDIFF",
        "ARM_RELOC_PB_LA_PTR", "ARM_RELOC_BR24", "ARM_THUMB_RELOC_BR22", "ARM_THUMB_32BIT_BRANCH",
        "ARM_RELOC_HALF", "ARM_RELOC_HALF_SECTDIFF"},
    [7] = {[0] = "GENERIC_RELOC_VANILLA", "GENERIC_RELOC_PAIR", "GENERIC_RELOC_SECTDIFF",
        "GENERIC_RELOC_PB_LA_PTR", "GENERIC_RELOC_LOCAL_SECTDIFF", "GENERIC_RELOC_TLV"},
    [18] = {[0] = "PPC_RELOC_VANILLA", "PPC_RELOC_PAIR", "PPC_RELOC_BR14", "PPC_RELOC_BR24", "PPC_RELOC_HI16",
        "PPC_RELOC_LO16", "PPC_RELOC_HA16", "PPC_RELOC_LO14", "PPC_RELOC_SECTDIFF", "PPC_RELOC_PB_LA_PTR",
        "PPC_RELOC_HI16_SECTDIFF", "PPC_RELOC_LO16_SECTDIFF", "PPC_RELOC_HA16_SECTDIFF", "PPC_RELOC_JBSR",
        "PPC_RELOC_LO14_SECTDIFF", "PPC_RELOC_LOCAL_SECTDIFF"},
}

-- Limits against damaged tables; the listing limits come from -D limit.
local COMMAND_LIMIT, SECTION_LIMIT, ENTRY_LIMIT = S.Limit(4096), S.Limit(4096), S.Limit(8192)
local SLICE_LIMIT = 64

local m = {}   -- the slice being listed: base, size, wide, big, cpu, sections

-- `n` bytes of `d` at `at` as a number in the slice's byte order.
local function UInt(d, at, n)
    return (m.big and S.BE or S.LE)(d, at, n)
end

-- Moves to an offset of the slice.
local function At(offset) S.At(m.base + offset) end

local function Fetch(offset, size)
    if offset >= m.size or size <= 0 then return "" end
    size = math.min(size, m.size - offset)
    local here = S.GetFilePosition()
    S.Seek(m.base + offset)
    local data = ReadBytes(size).Data
    S.SetFilePosition(here)
    return data
end

local function Version(v)
    return string.format("%d.%d.%d", math.floor(v / 65536), math.floor(v / 256) % 256, v % 256)
end

local function U32(name, comment, mode) return S.U(4, "uint32_t", name, comment, mode) end
local function U64(name, comment, mode) return S.U(8, "uint64_t", name, comment, mode) end
-- A field that is 32 bits wide in 32-bit files and 64 bits in 64-bit ones.
local function Word(name, comment, mode)
    if m.wide then return U64(name, comment, mode) end
    return U32(name, comment, mode)
end

-- A zero-terminated name from the file as the listing shows it: up to its
-- first zero, printable.
local function CName(raw)
    return S.Printable((string.gsub(raw, "%z.*", "")))
end

local function Name16(name)
    local text = CName(PeekBytes(16).Data)
    S.Text(16, "char[16]", name)
    return text
end

-- Checks a range of the slice against its size.
local function Range(offset, size)
    if size == 0 then return nil end
    if offset >= m.size then return "past the end of the file", true end
    if offset + size > m.size then
        return string.format("the file ends %.0f bytes in", m.size - offset), true
    end
end

-- The string a load command holds at `offset` from its start (lc_str).
local function CommandString(start, size, offset)
    if offset < 8 or offset >= size then return nil end
    return CName(Fetch(start + offset, size - offset))
end

local function Segment(start, size)
    local name = Name16("segname")
    Word("vmaddr", nil, Hex)
    Word("vmsize", nil, Hex)
    local fileoff = Word("fileoff", nil, Hex)
    Word("filesize", function(v) return Range(fileoff, v) end, Hex)
    U32("maxprot", S.Flags(protections), Hex)
    U32("initprot", S.Flags(protections), Hex)
    local count = U32("nsects")
    U32("flags", nil, Hex)
    local entry = m.wide and 80 or 68
    local room = math.floor((start + size - (S.Pos() - m.base)) / entry)
    if count > room then
        S.Warn(string.format("%.0f sections, but the command holds only %d", count, math.max(room, 0)))
        count = math.max(room, 0)
    end
    for i = 0, math.min(count, SECTION_LIMIT) - 1 do
        local sect = CName(PeekBytes(16).Data)
        local s = {index = #m.sections + 1, name = sect, segment = name}
        -- Numbered across the segments, as symbols count them (from 1 there).
        S.Struct(m.wide and "section_64" or "section", "Section[" .. #m.sections .. "]", name .. "," .. sect)
        Name16("sectname")
        Name16("segname")
        s.addr = Word("addr", nil, Hex)
        s.size = Word("size", nil, Hex)
        s.flags = UInt(PeekBytes(32).Data, 25, 4)
        local zerofill = s.flags % 256 == 1 or s.flags % 256 == 12 or s.flags % 256 == 18
        s.offset = U32("offset", function(v)
            if zerofill then return "zero fill: no data in the file" end
            return Range(v, s.size)
        end, Hex)
        U32("align", function(v) return v < 32 and ("2^" .. v) or nil end)
        s.reloff = U32("reloff", nil, Hex)
        s.nreloc = U32("nreloc", function(v) return Range(s.reloff, v * 8) end)
        U32("flags", function(v)
            local typ = v % 256
            local text = sectionTypes[typ] or ("type " .. typ)
            local attrs = S.Flags(sectionAttributes)(v - typ)
            return attrs ~= "" and (text .. " | " .. attrs) or text
        end, Hex)
        U32("reserved1")
        U32("reserved2")
        if m.wide then U32("reserved3") end
        S.End()
        m.sections[#m.sections + 1] = s
    end
end

local function Dylib(start, size)
    local offset = U32("name.offset")
    U32("timestamp")
    U32("current_version", Version, Hex)
    U32("compatibility_version", Version, Hex)
    local name = CommandString(start, size, offset)
    if name then
        S.At(m.base + start + offset)
        S.Asciiz("char[]", "name", nil, size - offset)
        m.dylibs[#m.dylibs + 1] = name
    end
end

local function PathCommand(start, size)
    local offset = U32("name.offset")
    if CommandString(start, size, offset) then
        S.At(m.base + start + offset)
        S.Asciiz("char[]", "name", nil, size - offset)
    end
end

local function Command(start, cmd, size)
    local c = cmd % 0x80000000
    if cmd == 0x1 or cmd == 0x19 then
        Segment(start, size)
    elseif cmd == 0x2 then
        m.symoff = U32("symoff", nil, Hex)
        m.nsyms = U32("nsyms", function(v) return Range(m.symoff, v * (m.wide and 16 or 12)) end)
        m.stroff = U32("stroff", nil, Hex)
        m.strsize = U32("strsize", function(v) return Range(m.stroff, v) end, Hex)
    elseif cmd == 0xB then
        for _, name in ipairs({"ilocalsym", "nlocalsym", "iextdefsym", "nextdefsym", "iundefsym", "nundefsym",
                "tocoff", "ntoc", "modtaboff", "nmodtab", "extrefsymoff", "nextrefsyms", "indirectsymoff",
                "nindirectsyms", "extreloff", "nextrel", "locreloff", "nlocrel"}) do
            if size - (S.Pos() - m.base - start) < 4 then break end
            U32(name, nil, string.find(name, "off$") and Hex or nil)
        end
    elseif c == 0xC or c == 0xD or c == 0x18 or c == 0x1F or c == 0x20 or c == 0x23 then
        Dylib(start, size)
    elseif c == 0xE or c == 0xF or c == 0x27 or c == 0x1C then
        PathCommand(start, size)
    elseif cmd == 0x1B then
        S.Raw(16, "uint8_t[16]", "uuid")
    elseif cmd == 0x80000028 then
        U64("entryoff", nil, Hex)
        U64("stacksize", nil, Hex)
    elseif cmd == 0x2A then
        U64("version", nil, Hex)
    elseif cmd == 0x32 then
        U32("platform", S.Enum(platforms))
        U32("minos", Version, Hex)
        U32("sdk", Version, Hex)
        local ntools = U32("ntools")
        for i = 0, math.min(ntools, math.floor((size - 24) / 8)) - 1 do
            U32("tool[" .. i .. "]", S.Enum(tools))
            U32("version[" .. i .. "]", Version, Hex)
        end
    elseif cmd == 0x24 or cmd == 0x25 or cmd == 0x2F or cmd == 0x30 then
        U32("version", Version, Hex)
        U32("sdk", Version, Hex)
    elseif cmd == 0x1D or cmd == 0x1E or cmd == 0x26 or cmd == 0x29 or cmd == 0x2B or cmd == 0x2E
            or cmd == 0x80000033 or cmd == 0x80000034 then
        local dataoff = U32("dataoff", nil, Hex)
        U32("datasize", function(v) return Range(dataoff, v) end, Hex)
    elseif c == 0x22 then
        for _, name in ipairs({"rebase", "bind", "weak_bind", "lazy_bind", "export"}) do
            local off = U32(name .. "_off", nil, Hex)
            U32(name .. "_size", function(v) return Range(off, v) end, Hex)
        end
    elseif cmd == 0x21 or cmd == 0x2C then
        U32("cryptoff", nil, Hex)
        U32("cryptsize", nil, Hex)
        U32("cryptid")
        if cmd == 0x2C then U32("pad") end
    elseif cmd == 0x31 then
        Name16("data_owner")
        U64("offset", nil, Hex)
        U64("size", nil, Hex)
    elseif cmd == 0x2D then
        local count = U32("count")
        for i = 0, math.min(count, 256) - 1 do
            local left = start + size - (S.Pos() - m.base)
            if left <= 0 then break end
            S.Asciiz("char[]", "option[" .. i .. "]", nil, left)
        end
    end
    local used = S.Pos() - m.base - start
    if used < size and used >= 8 then
        At(start + used)
        local rest = size - used
        if rest > 0 then S.Raw(rest, "uint8_t", "data[" .. rest .. "]") end
    end
end

local function LoadCommands(count, sizeofcmds, first)
    local at = first
    local finish = first + sizeofcmds
    S.Struct("load_command", "LoadCommands[" .. count .. "]", sizeofcmds .. " bytes")
    for i = 0, math.min(count, COMMAND_LIMIT) - 1 do
        if at + 8 > finish or at + 8 > m.size then
            S.Warn(string.format("the commands end after %d of %.0f", i, count))
            break
        end
        At(at)
        local d = PeekBytes(8).Data
        local cmd, size = UInt(d, 1, 4), UInt(d, 5, 4)
        local title = commands[cmd] or S.Hex(cmd, 8)
        local c = cmd % 0x80000000
        if (c >= 0xC and c <= 0xF) or c == 0x18 or c == 0x1C or c == 0x1F or c == 0x20 or c == 0x23 or c == 0x27 then
            local field = Fetch(at + 8, 4)
            local name = #field == 4 and CommandString(at, size, UInt(field, 1, 4)) or nil
            if name then title = title .. " " .. name end
        end
        S.Struct("load_command", "Command[" .. i .. "]", title)
        U32("cmd", S.Enum(commands), Hex)
        U32("cmdsize", function(v)
            if v < 8 or v % 4 ~= 0 then return "damaged", true end
            if at + v > finish then return "runs past sizeofcmds", true end
        end)
        if size < 8 or at + size > finish then
            S.End()
            S.Warn("load command size is damaged: the list ends here")
            break
        end
        G.Part(commands[cmd] or "load command", Command, at, cmd, size)
        S.End()
        at = at + size
    end
    if count > COMMAND_LIMIT then S.Note(string.format("%.0f more load commands not listed", count - COMMAND_LIMIT)) end
    S.End()
end

local function Relocations(s)
    if s.nreloc == 0 then return end
    if s.reloff >= m.size then
        S.Warn("the relocations of " .. s.segment .. "," .. s.name .. " lie past the end of the file")
        return
    end
    At(s.reloff)
    local types = relocationTypes[m.cpu] or {}
    local count = math.min(s.nreloc, ENTRY_LIMIT, math.floor((m.size - s.reloff) / 8))
    S.Struct("relocation_info", "Relocations[" .. s.nreloc .. "]", s.segment .. "," .. s.name)
    for i = 0, count - 1 do
        local d = PeekBytes(8).Data
        local address = UInt(d, 1, 4)
        local word = UInt(d, 5, 4)
        if address >= 0x80000000 and not m.wide then
            -- Scattered: the first word packs the address with the kind;
            -- the second is the target's address.
            local typ = math.floor(address / 0x1000000) % 16
            local comment = "scattered " .. (types[typ] or ("type " .. typ)) .. " (address "
                .. S.Hex(address % 0x1000000) .. ", " .. math.pow(2, math.floor(address / 0x10000000) % 4) .. " bytes)"
            S.Struct("scattered_relocation_info", "Relocation[" .. i .. "]", comment)
            U32("r_scattered", comment, Hex)
            U32("r_value", nil, Hex)
            S.End()
        else
            local symbol, pcrel, length, external, typ
            if m.big then
                symbol, pcrel = math.floor(word / 256), math.floor(word / 128) % 2
                length, external, typ = math.floor(word / 32) % 4, math.floor(word / 16) % 2, word % 16
            else
                symbol, pcrel = word % 0x1000000, math.floor(word / 0x1000000) % 2
                length, external = math.floor(word / 0x2000000) % 4, math.floor(word / 0x8000000) % 2
                typ = math.floor(word / 0x10000000)
            end
            local target
            if external == 1 then
                target = m.symbolNames[symbol] or ("symbol " .. symbol)
            else
                local sect = m.sections[symbol]
                target = sect and (sect.segment .. "," .. sect.name) or ("section " .. symbol)
            end
            local comment = (types[typ] or ("type " .. typ)) .. " " .. target .. " ("
                .. (pcrel == 1 and "pc-relative, " or "") .. math.pow(2, length) .. " bytes)"
            S.Struct("relocation_info", "Relocation[" .. i .. "]", comment)
            S.U(4, "int32_t", "r_address", nil, Hex)
            U32("r_info", comment, Hex)
            S.End()
        end
    end
    if count < s.nreloc then
        S.Note(string.format("%.0f more relocations not listed", s.nreloc - count))
    end
    S.End()
end

local function ReadSymbolNames()
    m.symbolNames = {}
    -- A command cut short leaves some of these unset.
    if not (m.nsyms and m.symoff and m.stroff and m.strsize) or m.nsyms == 0 then return end
    local entry = m.wide and 16 or 12
    local strings = Fetch(m.stroff, math.min(m.strsize, 16777216))
    local data = Fetch(m.symoff, math.min(m.nsyms, ENTRY_LIMIT * 4) * entry)
    for i = 0, math.floor(#data / entry) - 1 do
        local strx = UInt(data, i * entry + 1, 4)
        if strx < #strings then
            local stop = string.find(strings, "\0", strx + 1, true)
            m.symbolNames[i] = S.Printable(string.sub(strings, strx + 1, (stop or #strings + 1) - 1))
        end
    end
end

local function Symbols()
    if not m.nsyms or m.nsyms == 0 then return end
    if m.symoff >= m.size then
        S.Warn("the symbol table lies past the end of the file")
        return
    end
    local entry = m.wide and 16 or 12
    local count = math.min(m.nsyms, ENTRY_LIMIT, math.floor((m.size - m.symoff) / entry))
    At(m.symoff)
    S.Struct(m.wide and "nlist_64" or "nlist", "Symbols[" .. m.nsyms .. "]")
    for i = 0, count - 1 do
        local name = m.symbolNames[i]
        S.Struct(m.wide and "nlist_64" or "nlist", "Symbol[" .. i .. "]", name)
        U32("n_strx", name and ('"' .. name .. '"') or nil)
        S.U(1, "uint8_t", "n_type", function(v)
            if v >= 0x20 then return "stab " .. S.Hex(v, 2) end
            local t = {symbolKinds[v % 16 - v % 2] or S.Hex(v % 16 - v % 2, 2)}
            if v % 2 == 1 then t[#t + 1] = "N_EXT" end
            if v >= 0x10 then t[#t + 1] = "N_PEXT" end
            return table.concat(t, " | ")
        end, Hex)
        S.U(1, "uint8_t", "n_sect", function(v)
            if v == 0 then return "NO_SECT" end
            local s = m.sections[v]
            return s and (s.segment .. "," .. s.name) or nil
        end)
        S.U(2, "uint16_t", "n_desc", nil, Hex)
        Word("n_value", nil, Hex)
        S.End()
    end
    if count < m.nsyms then
        if count < math.min(m.nsyms, ENTRY_LIMIT) then
            S.Warn(string.format("the file ends after %d of %.0f symbols", count, m.nsyms))
        else
            S.Note(string.format("%.0f more symbols not listed", m.nsyms - count))
        end
    end
    S.End()
end

local function StringTable()
    if not m.strsize or m.strsize == 0 or m.stroff >= m.size then return end
    At(m.stroff)
    local finish = math.min(m.stroff + m.strsize, m.size)
    S.Struct("char[]", "StringTable", "size " .. S.Hex(m.strsize))
    local n = 0
    while S.Pos() - m.base < finish do
        if n >= ENTRY_LIMIT then
            S.Note("more strings not listed")
            break
        end
        S.Asciiz("char[]", "String[" .. n .. "]", nil, finish - (S.Pos() - m.base))
        n = n + 1
    end
    S.End()
end

-- One Mach-O file (a thin file or a slice of a fat one) at `base`.
local function MachO(base, size, title)
    m = {base = base, size = size, sections = {}, dylibs = {}, symbolNames = {}}
    S.At(base)
    if size < 28 then S.Stop((title or "Mach-O header") .. ": the file ends before the header") end
    local magic = PeekBytes(4).Data
    if magic == "\254\237\250\206" or magic == "\254\237\250\207" then
        Motorola()
        m.big = true
    elseif magic == "\206\250\237\254" or magic == "\207\250\237\254" then
        Intel()
    else
        S.Stop((title or "file") .. ": not a Mach-O file")
    end
    m.wide = magic == "\254\237\250\207" or magic == "\207\250\237\254"
    S.Struct(m.wide and "mach_header_64" or "mach_header", title or "Header")
    U32("magic", m.wide and "MH_MAGIC_64" or "MH_MAGIC", Hex)
    m.cpu = U32("cputype", S.Enum(cpuTypes), Hex)
    U32("cpusubtype", function(v) if v >= 0x80000000 then return "CPU_SUBTYPE_LIB64 | " .. (v % 0x1000000) end end, Hex)
    U32("filetype", S.Enum(fileTypes))
    local ncmds = U32("ncmds")
    local sizeofcmds = U32("sizeofcmds", function(v)
        if v + (m.wide and 32 or 28) > size then return "runs past the end of the file", true end
    end)
    U32("flags", S.Flags(headerFlags), Hex)
    if m.wide then U32("reserved", nil, Hex) end
    local first = m.wide and 32 or 28
    LoadCommands(ncmds, sizeofcmds, first)
    ReadSymbolNames()
    for _, s in ipairs(m.sections) do
        G.Part("relocations of " .. s.name, Relocations, s)
    end
    G.Part("symbol table", Symbols)
    G.Part("string table", StringTable)
    S.End()
end

local function Fat(fileSize)
    Motorola()
    local wide = PeekBytes(4).Data == "\202\254\186\191"
    S.Struct("fat_header", "FatHeader", wide and "universal binary, 64-bit offsets" or "universal binary")
    U32("magic", wide and "FAT_MAGIC_64" or "FAT_MAGIC", Hex)
    local count = U32("nfat_arch", function(v) if v == 0 then return "a universal file holds slices", true end end)
    S.End()
    local entry = wide and 32 or 20
    local slices = {}
    S.Struct(wide and "fat_arch_64" or "fat_arch", "Architectures[" .. count .. "]")
    for i = 0, math.min(count, SLICE_LIMIT) - 1 do
        S.Need(entry, "fat_arch " .. i)
        local cpu = S.Unsigned(ToUI32(PeekBytes(4)))
        S.Struct(wide and "fat_arch_64" or "fat_arch", "Arch[" .. i .. "]", cpuTypes[cpu] or S.Hex(cpu, 8))
        U32("cputype", S.Enum(cpuTypes), Hex)
        U32("cpusubtype", nil, Hex)
        local offset, size
        if wide then
            offset = U64("offset", nil, Hex)
            size = U64("size", function(v) if offset + v > fileSize then return "runs past the end of the file", true end end, Hex)
            U32("align", function(v) return v < 32 and ("2^" .. v) or nil end)
            U32("reserved")
        else
            offset = U32("offset", nil, Hex)
            size = U32("size", function(v) if offset + v > fileSize then return "runs past the end of the file", true end end, Hex)
            U32("align", function(v) return v < 32 and ("2^" .. v) or nil end)
        end
        S.End()
        slices[#slices + 1] = {offset = offset, size = size, cpu = cpuTypes[cpu] or S.Hex(cpu, 8)}
    end
    if count > SLICE_LIMIT then S.Note(string.format("%.0f more architectures not listed", count - SLICE_LIMIT)) end
    S.End()
    for i, s in ipairs(slices) do
        local title = "Slice[" .. (i - 1) .. "]"
        if s.offset >= fileSize then
            S.Warn(title .. " (" .. s.cpu .. ") lies past the end of the file")
        else
            local size = math.min(s.size, fileSize - s.offset)
            S.At(s.offset)
            S.Struct("slice", title, s.cpu .. " at " .. S.Hex(s.offset, 8))
            local magic = PeekBytes(4).Data
            if magic == "\202\254\186\190" or magic == "\202\254\186\191" then
                S.Warn("a fat file inside a fat file: not followed")
            else
                G.Part(title, MachO, s.offset, size)
            end
            S.End()
            if s.offset + s.size > fileSize then S.Warn(title .. " is cut short by the end of the file") end
            Motorola()
        end
    end
end

S.Run(function()
    S.Begin(22, 22, 64)
    G.Begin()
    local size = G.FileSize()
    S.Need(8, "Mach-O header")
    local magic = PeekBytes(4).Data
    if magic == "\202\254\186\190" or magic == "\202\254\186\191" then
        Fat(size)
    else
        MachO(0, size)
    end
end)
