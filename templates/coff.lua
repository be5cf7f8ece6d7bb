-- COFF object file (.o/.obj as made by mingw-w64 and Microsoft tools): file header, sections, relocations, symbol table with auxiliary records, string table
-- magic: 0 64 86
-- magic: 0 4C 01
-- magic: 0 64 AA
-- magic: 0 C4 01
-- magic: 0 00 00 FF FF 02 00 ?? ?? ?? ?? ?? ?? C7 A1 BA D1 EE BA A9 4B AF 20 FA F6 6A A4 DC B8
-- extensions: obj o
-- param: limit the most section headers (default 4096), relocations per section and symbol records (default 8192) listed; all: every one
local S = require "layout"
local C = require "coff"
local G = require "guard"

-- The first bytes of each listed section's data.
local function SectionData(sections, size)
    for i = 1, math.min(#sections, C.SECTION_LIMIT) do
        local s = sections[i]
        if s.rawSize > 0 and s.raw > 0 and s.raw < size and s.flags % 0x100 < 0x80 then
            S.At(s.raw)
            local shown = math.min(s.rawSize, size - s.raw, 16)
            S.Raw(shown, "BYTE", "Data[" .. S.Hex(s.rawSize) .. "]", s.name)
        end
    end
end

-- Where the last part that the headers point to ends: sections' data and
-- relocations, the symbol and string tables.
local function Extent(h, tableEnd, sections, stringsAt, stringsSize)
    local finish = tableEnd
    local function Reach(at, size)
        if at and at > 0 and size > 0 then finish = math.max(finish, at + size) end
    end
    for _, s in ipairs(sections) do
        if s.flags % 0x100 < 0x80 then Reach(s.raw, s.rawSize) end
        Reach(s.relocations, s.relocationCount * 10)
    end
    Reach(h.symbols, h.symbolCount * h.record)
    Reach(stringsAt, stringsSize)
    return finish
end

S.Run(function()
    S.Begin(20, 22, 64)
    G.Begin()
    local size = G.FileSize()
    S.Need(20, "COFF file header")
    local d = PeekBytes(20).Data
    local machine = string.byte(d, 1) + string.byte(d, 2) * 256
    local h
    if machine == 0 and string.byte(d, 3) == 0xFF and string.byte(d, 4) == 0xFF then
        S.Need(56, "big object header")
        if string.sub(PeekBytes(28).Data, 13, 28) ~= C.BIGOBJ_CLASS then
            S.Stop("an import object (ANON_OBJECT_HEADER): not listed here")
        end
        h = C.BigObjHeader()
    else
        if string.sub(d, 1, 2) == "MZ" then S.Stop("an MZ executable: use the pe template") end
        if not C.machines[machine] or machine == 0 then
            S.Stop("not a COFF object: unknown machine " .. S.Hex(machine, 4))
        end
        h = C.FileHeader()
    end
    if h.optionalSize > 0 then
        S.Need(h.optionalSize, "optional header")
        S.Raw(h.optionalSize, "BYTE", "OptionalHeader[" .. h.optionalSize .. "]")
    end
    local strings, stringsAt, stringsSize = C.ReadStrings(h, size)
    local sections = {}
    local tableEnd = S.Pos() + h.sections * 40
    G.Part("section table", function()
        sections = C.SectionTable(h.sections, size, strings, false)
    end)
    C.MissingData(sections, size)
    G.Part("section data", SectionData, sections, size)
    local symbolName = C.ReadSymbolNames(h, strings, size)
    for i = 1, math.min(#sections, C.SECTION_LIMIT) do
        local s = sections[i]
        G.Part("relocations of " .. s.name, C.Relocations, s, h.machine, symbolName, size)
    end
    G.Part("symbol table", C.SymbolTable, h, sections, strings, size)
    G.Part("string table", C.StringTable, stringsAt, stringsSize, size)
    local rest = size - Extent(h, tableEnd, sections, stringsAt, stringsSize)
    if rest > 0 then
        S.At(size - rest)
        S.Warn(string.format("%.0f bytes after the last part the headers point to", rest))
    end
end)
