-- TrueType/OpenType font or collection (TTF, OTF, TTC): offset table, table records with checksums checked, head, hhea, maxp, OS/2, name strings, cmap subtables, post
-- magic: 0 00 01 00 00
-- magic: 0 "OTTO"
-- magic: 0 "ttcf"
-- magic: 0 "true"
-- extensions: ttf otf ttc otc
-- param: limit the most fonts, table records, name records and cmap encoding records listed (defaults 64, 512, 5000 and 64; all: every one)
local S = require "layout"
local K = require "mediakit"
local F = require "fonts"

-- Fonts read from a collection, tables per font, name records and cmap
-- subtables listed at most.
local FONT_LIMIT = S.Limit(64)
local TABLE_LIMIT = S.Limit(512)
local NAME_LIMIT = S.Limit(5000)
local CMAP_LIMIT = S.Limit(64)
-- Tables longer than this are listed without checking their checksum, and
-- checksums stop once this many bytes in all have been summed (damaged
-- records may point many times at the same large range).
local CHECKSUM_LIMIT = 16 * 1048576
local CHECKSUM_BUDGET = 64 * 1048576
local summed = 0
local sums = {}
local EPOCH_1904 = 2082844800

local function Fixed(v) return string.format("%.4f", v / 65536) end
local function Date(v)
    if v == 0 then return "not set" end
    return K.Date(v - EPOCH_1904) .. " UTC"
end

-- The checksum of a table, read a slice at a time.
local function Checksum(offset, length, isHead)
    S.Seek(offset)
    local sum = 0
    local left = length
    local first = true
    while left > 0 do
        local n = math.min(left, 65536)
        sum = (sum + F.Checksum(ReadBytes(n).Data, isHead and first)) % 4294967296
        first = false
        left = left - n
    end
    return sum
end

local decoders = {}

function decoders.head(finish)
    S.U(2, "WORD", "MajorVersion")
    S.U(2, "WORD", "MinorVersion")
    S.U(4, "DWORD", "FontRevision", Fixed, Hex)
    S.U(4, "DWORD", "CheckSumAdjustment", nil, Hex)
    S.U(4, "DWORD", "MagicNumber", function(v) return v == 0x5F0F3CF5 and "OK" or "should be 0x5f0f3cf5", v ~= 0x5F0F3CF5 end, Hex)
    S.U(2, "WORD", "Flags", nil, Hex)
    S.U(2, "WORD", "UnitsPerEm")
    S.U(8, "LONGDATETIME", "Created", Date)
    S.U(8, "LONGDATETIME", "Modified", Date)
    S.I(2, "SHORT", "XMin")
    S.I(2, "SHORT", "YMin")
    S.I(2, "SHORT", "XMax")
    S.I(2, "SHORT", "YMax")
    S.U(2, "WORD", "MacStyle", S.Flags({{1, "bold"}, {2, "italic"}, {4, "underline"}, {8, "outline"},
        {16, "shadow"}, {32, "condensed"}, {64, "extended"}}), Hex)
    S.U(2, "WORD", "LowestRecPPEM")
    S.I(2, "SHORT", "FontDirectionHint")
    S.I(2, "SHORT", "IndexToLocFormat", S.Enum({[0] = "short offsets", [1] = "long offsets"}))
    S.I(2, "SHORT", "GlyphDataFormat")
end

function decoders.hhea(finish)
    S.U(2, "WORD", "MajorVersion")
    S.U(2, "WORD", "MinorVersion")
    S.I(2, "SHORT", "Ascender")
    S.I(2, "SHORT", "Descender")
    S.I(2, "SHORT", "LineGap")
    S.U(2, "WORD", "AdvanceWidthMax")
    S.I(2, "SHORT", "MinLeftSideBearing")
    S.I(2, "SHORT", "MinRightSideBearing")
    S.I(2, "SHORT", "XMaxExtent")
    S.I(2, "SHORT", "CaretSlopeRise")
    S.I(2, "SHORT", "CaretSlopeRun")
    S.I(2, "SHORT", "CaretOffset")
    S.Raw(8, "BYTE", "Reserved[8]")
    S.I(2, "SHORT", "MetricDataFormat")
    S.U(2, "WORD", "NumberOfHMetrics")
end

function decoders.maxp(finish)
    local version = S.U(4, "DWORD", "Version", function(v) return v == 0x5000 and "0.5 (CFF outlines)" or Fixed(v) end, Hex)
    S.U(2, "WORD", "NumGlyphs")
    if version == 0x10000 and finish - S.Pos() >= 26 then
        for _, name in ipairs({"MaxPoints", "MaxContours", "MaxCompositePoints", "MaxCompositeContours",
            "MaxZones", "MaxTwilightPoints", "MaxStorage", "MaxFunctionDefs", "MaxInstructionDefs",
            "MaxStackElements", "MaxSizeOfInstructions", "MaxComponentElements", "MaxComponentDepth"}) do
            S.U(2, "WORD", name)
        end
    end
end

local weights = {[100] = "thin", [200] = "extra-light", [300] = "light", [400] = "normal", [500] = "medium",
    [600] = "semi-bold", [700] = "bold", [800] = "extra-bold", [900] = "black"}

decoders["OS/2"] = function(finish)
    local version = S.U(2, "WORD", "Version")
    S.I(2, "SHORT", "XAvgCharWidth")
    S.U(2, "WORD", "UsWeightClass", function(v) return weights[v] end)
    S.U(2, "WORD", "UsWidthClass")
    S.U(2, "WORD", "FsType", S.Flags({{2, "restricted licence"}, {4, "preview and print"}, {8, "editable"},
        {0x100, "no subsetting"}, {0x200, "bitmap embedding only"}}), Hex)
    for _, name in ipairs({"YSubscriptXSize", "YSubscriptYSize", "YSubscriptXOffset", "YSubscriptYOffset",
        "YSuperscriptXSize", "YSuperscriptYSize", "YSuperscriptXOffset", "YSuperscriptYOffset",
        "YStrikeoutSize", "YStrikeoutPosition", "SFamilyClass"}) do
        S.I(2, "SHORT", name)
    end
    S.Raw(10, "BYTE", "Panose[10]")
    S.U(4, "DWORD", "UlUnicodeRange1", nil, Hex)
    S.U(4, "DWORD", "UlUnicodeRange2", nil, Hex)
    S.U(4, "DWORD", "UlUnicodeRange3", nil, Hex)
    S.U(4, "DWORD", "UlUnicodeRange4", nil, Hex)
    S.Text(4, "CHAR", "AchVendID[4]")
    S.U(2, "WORD", "FsSelection", S.Flags({{1, "italic"}, {2, "underscore"}, {4, "negative"}, {8, "outlined"},
        {16, "strikeout"}, {32, "bold"}, {64, "regular"}, {128, "use typo metrics"}, {256, "WWS"}, {512, "oblique"}}), Hex)
    S.U(2, "WORD", "UsFirstCharIndex", nil, Hex)
    S.U(2, "WORD", "UsLastCharIndex", nil, Hex)
    if finish - S.Pos() < 10 then return end
    S.I(2, "SHORT", "STypoAscender")
    S.I(2, "SHORT", "STypoDescender")
    S.I(2, "SHORT", "STypoLineGap")
    S.U(2, "WORD", "UsWinAscent")
    S.U(2, "WORD", "UsWinDescent")
    if version >= 1 and finish - S.Pos() >= 8 then
        S.U(4, "DWORD", "UlCodePageRange1", nil, Hex)
        S.U(4, "DWORD", "UlCodePageRange2", nil, Hex)
    end
    if version >= 2 and finish - S.Pos() >= 10 then
        S.I(2, "SHORT", "SxHeight")
        S.I(2, "SHORT", "SCapHeight")
        S.U(2, "WORD", "UsDefaultChar", nil, Hex)
        S.U(2, "WORD", "UsBreakChar", nil, Hex)
        S.U(2, "WORD", "UsMaxContext")
    end
    if version >= 5 and finish - S.Pos() >= 4 then
        S.U(2, "WORD", "UsLowerOpticalPointSize")
        S.U(2, "WORD", "UsUpperOpticalPointSize")
    end
end

local nameIds = {[0] = "copyright", "family", "subfamily", "unique identifier", "full name", "version",
    "PostScript name", "trademark", "manufacturer", "designer", "description", "vendor URL", "designer URL",
    "licence", "licence URL", [16] = "typographic family", [17] = "typographic subfamily",
    [18] = "compatible full name", [19] = "sample text", [20] = "PostScript CID name", [21] = "WWS family",
    [22] = "WWS subfamily", [25] = "variations PostScript prefix"}
local platforms = {[0] = "Unicode", [1] = "Macintosh", [2] = "ISO", [3] = "Windows", [4] = "custom"}

function decoders.name(finish, start)
    local format = S.U(2, "WORD", "Format")
    local count = S.U(2, "WORD", "Count")
    local storage = S.U(2, "WORD", "StringOffset")
    local room = math.floor((finish - S.Pos()) / 12)
    if count > room then
        S.Warn(string.format("%d records declared; the table holds %d", count, room))
        count = room
    end
    for i = 0, count - 1 do
        if i >= NAME_LIMIT then
            K.Summary("records", "NameRecord[" .. i .. ".." .. (count - 1) .. "]", S.Pos(), (count - i) .. " more records" .. S.Hint())
            S.Seek(S.Pos() + (count - i) * 12)
            UpdateAddress()
            break
        end
        local r = PeekBytes(12).Data
        local platform, encoding = S.BE(r, 1, 2), S.BE(r, 3, 2)
        local id, length, offset = S.BE(r, 7, 2), S.BE(r, 9, 2), S.BE(r, 11, 2)
        local at = start + storage + offset
        local text
        if at + length <= finish and length > 0 then
            local here = S.Pos()
            S.Seek(at)
            local raw = PeekBytes(math.min(length, 512)).Data
            S.Seek(here)
            if platform == 0 or platform == 3 then
                text = K.Utf16Latin(raw, true) or ("UTF-16 text, " .. length .. " bytes")
            else
                text = raw
            end
            text = '"' .. S.Printable(string.sub(text, 1, 80)) .. '"'
        elseif length > 0 then
            text = "string outside the table"
        else
            text = '""'
        end
        S.Struct("record", "NameRecord[" .. i .. "]", (nameIds[id] or ("name " .. id)) .. ": " .. text)
        S.U(2, "WORD", "PlatformId", S.Enum(platforms))
        S.U(2, "WORD", "EncodingId")
        S.U(2, "WORD", "LanguageId", nil, Hex)
        S.U(2, "WORD", "NameId", function(v) return nameIds[v] end)
        S.U(2, "WORD", "Length")
        S.U(2, "WORD", "StringOffset", function() return "at " .. S.Hex(at, 8) end)
        S.End()
    end
    if format == 1 and finish - S.Pos() >= 2 then
        local tags = S.U(2, "WORD", "LangTagCount")
        local n = math.min(tags, math.floor((finish - S.Pos()) / 4))
        if n > 0 then S.Block(n * 4, "BYTE", "LangTagRecords[" .. n .. "]") end
    end
    local strings = start + storage
    if strings >= S.Pos() and strings < finish then
        if strings > S.Pos() then S.Block(strings - S.Pos(), "BYTE", "Gap[" .. (strings - S.Pos()) .. "]") end
        S.Block(finish - strings, "BYTE", "Strings[" .. (finish - strings) .. "]", "string storage", 16)
    end
end

local cmapFormats = {[0] = "byte encoding", [2] = "high-byte mapping", [4] = "segment mapping to deltas",
    [6] = "trimmed table", [8] = "mixed 16/32-bit", [10] = "trimmed array", [12] = "segmented coverage",
    [13] = "many-to-one ranges", [14] = "Unicode variation sequences"}

function decoders.cmap(finish, start)
    S.U(2, "WORD", "Version")
    local count = S.U(2, "WORD", "NumTables")
    local room = math.floor((finish - S.Pos()) / 8)
    if count > room then
        S.Warn(string.format("%d encoding records declared; the table holds %d", count, room))
        count = room
    end
    local subtables, seen = {}, {}
    for i = 0, math.min(count, CMAP_LIMIT) - 1 do
        local r = PeekBytes(8).Data
        local platform, encoding, offset = S.BE(r, 1, 2), S.BE(r, 3, 2), S.BE(r, 5, 4)
        S.Struct("record", "EncodingRecord[" .. i .. "]", (platforms[platform] or "platform " .. platform) .. " " .. encoding)
        S.U(2, "WORD", "PlatformId", S.Enum(platforms))
        S.U(2, "WORD", "EncodingId")
        S.U(4, "DWORD", "SubtableOffset", function() return "at " .. S.Hex(start + offset, 8) end, Hex)
        S.End()
        if not seen[offset] then
            seen[offset] = true
            subtables[#subtables + 1] = offset
        end
    end
    if count > CMAP_LIMIT then
        K.Summary("records", "EncodingRecord[" .. CMAP_LIMIT .. ".." .. (count - 1) .. "]", S.Pos(), (count - CMAP_LIMIT) .. " more records" .. S.Hint())
    end
    table.sort(subtables)
    for _, offset in ipairs(subtables) do
        local at = start + offset
        if at + 6 > finish then
            S.Warn("subtable at " .. S.Hex(at, 8) .. " lies outside the table")
        else
            S.At(at)
            local format = S.BE(PeekBytes(2).Data, 1, 2)
            S.Struct("subtable", "Subtable", "format " .. format .. ", " .. (cmapFormats[format] or "unknown format"))
            S.U(2, "WORD", "Format", S.Enum(cmapFormats))
            local length
            if format == 14 then
                length = S.U(4, "DWORD", "Length")
                if finish - S.Pos() >= 4 then S.U(4, "DWORD", "NumVarSelectorRecords") end
            elseif format >= 8 then
                S.U(2, "WORD", "Reserved")
                length = S.U(4, "DWORD", "Length")
                S.U(4, "DWORD", "Language")
                if (format == 12 or format == 13) and finish - S.Pos() >= 4 then S.U(4, "DWORD", "NumGroups") end
            else
                length = S.U(2, "WORD", "Length")
                S.U(2, "WORD", "Language")
                if format == 4 and finish - S.Pos() >= 2 then
                    S.U(2, "WORD", "SegCountX2", function(v) return (v / 2) .. " segments" end)
                elseif format == 6 and finish - S.Pos() >= 4 then
                    S.U(2, "WORD", "FirstCode")
                    S.U(2, "WORD", "EntryCount")
                end
            end
            local stop = math.min(at + length, finish)
            if stop > S.Pos() then S.Block(stop - S.Pos(), "BYTE", "Data[" .. S.Dec(stop - S.Pos()) .. "]", nil, 8) end
            S.End()
        end
    end
end

function decoders.post(finish)
    local version = S.U(4, "DWORD", "Version", Fixed, Hex)
    S.U(4, "DWORD", "ItalicAngle", function(v)
        return string.format("%.4f degrees", S.Signed(v, 32) / 65536)
    end, Hex)
    S.I(2, "SHORT", "UnderlinePosition")
    S.I(2, "SHORT", "UnderlineThickness")
    S.U(4, "DWORD", "IsFixedPitch")
    S.U(4, "DWORD", "MinMemType42")
    S.U(4, "DWORD", "MaxMemType42")
    S.U(4, "DWORD", "MinMemType1")
    S.U(4, "DWORD", "MaxMemType1")
    if version == 0x20000 and finish - S.Pos() >= 2 then
        S.U(2, "WORD", "NumGlyphs")
    end
end

local least = {head = 54, hhea = 36, maxp = 6, ["OS/2"] = 68, name = 6, cmap = 4, post = 32}

-- The offset table and table records of the font at `start`; the records
-- are gathered into `tables` (each file range once).
local function Font(start, size, tables, title)
    S.At(start)
    S.Need(12, "offset table")
    local version = PeekBytes(4).Data
    S.Struct("font", title, version == "OTTO" and "OpenType with CFF outlines" or "TrueType outlines")
    S.Struct("struct", "OffsetTable")
    S.U(4, "DWORD", "SfntVersion", function(v)
        if v == 0x10000 then return "1.0 (TrueType)" end
        if version == "OTTO" then return "OTTO (CFF)" end
        if version == "true" then return "true (Apple TrueType)" end
        return "unknown", true
    end, Hex)
    local count = S.U(2, "WORD", "NumTables", function(v) if v == 0 then return "a font has tables", true end end)
    S.U(2, "WORD", "SearchRange")
    S.U(2, "WORD", "EntrySelector")
    S.U(2, "WORD", "RangeShift")
    S.End()
    local room = math.floor((size - S.Pos()) / 16)
    if count > room then
        S.Warn(string.format("%d tables declared; the file holds %d records", count, room))
        count = room
    end
    for i = 0, math.min(count, TABLE_LIMIT) - 1 do
        local r = PeekBytes(16).Data
        local tag = string.sub(r, 1, 4)
        local sum, offset, length = S.BE(r, 5, 4), S.BE(r, 9, 4), S.BE(r, 13, 4)
        local computed
        local key = offset .. ":" .. length .. ":" .. tostring(tag == "head")
        if sums[key] then
            computed = sums[key]
        elseif offset + length <= size and length <= CHECKSUM_LIMIT and summed + length <= CHECKSUM_BUDGET then
            local here = S.Pos()
            computed = Checksum(offset, length, tag == "head")
            sums[key] = computed
            summed = summed + length
            S.Seek(here)
        end
        S.Struct("record", "TableRecord[" .. i .. "]", "'" .. S.Printable(tag) .. "', " .. S.Dec(length) .. " bytes at " .. S.Hex(offset, 8))
        S.Text(4, "CHAR", "Tag[4]")
        S.U(4, "DWORD", "CheckSum", function(v)
            if offset + length > size then return "table outside the file", true end
            if not computed then return "not checked (large table, or enough summed already)" end
            if v == computed then return "OK" end
            return "mismatch: computed " .. S.Hex(computed, 8), true
        end, Hex)
        S.U(4, "DWORD", "Offset", nil, Hex)
        S.U(4, "DWORD", "Length")
        S.End()
        local key = offset .. ":" .. length
        if not tables[key] then
            tables[key] = {tag = tag, offset = offset, length = length}
            tables[#tables + 1] = tables[key]
        end
    end
    S.Unlisted(math.min(count, TABLE_LIMIT), count, TABLE_LIMIT, "table records")
    S.End()
end

local function Table(t, size)
    S.At(t.offset)
    local finish = t.offset + t.length
    S.Struct("table", S.Printable(t.tag), S.Dec(t.length) .. " bytes")
    if finish > size then
        S.Warn(string.format("the table claims %.0f bytes; the file ends %.0f bytes after its start", t.length, size - t.offset))
        finish = size
    end
    Motorola()
    local decoder = decoders[t.tag]
    if decoder and finish - t.offset >= least[t.tag] then
        decoder(finish, t.offset)
    end
    local left = finish - S.Pos()
    if left > 0 then
        S.Block(left, "BYTE", (decoder and "Rest[" or "Data[") .. S.Dec(left) .. "]", nil, 16)
    elseif left < 0 then
        S.Warn(string.format("the fields run %.0f bytes past the table", -left))
    end
    S.End()
end

S.Run(function()
    S.Begin(12, 24, 64)
    Motorola()
    local size = S.Left()
    S.Need(12, "font header")
    local tables = {}
    if PeekBytes(4).Data == "ttcf" then
        S.Struct("header", "TtcHeader", "font collection")
        S.Text(4, "CHAR", "Tag[4]")
        local major = S.U(2, "WORD", "MajorVersion")
        S.U(2, "WORD", "MinorVersion")
        local count = S.U(4, "DWORD", "NumFonts", function(v) if v == 0 then return "a collection holds fonts", true end end)
        local room = math.floor((size - S.Pos()) / 4)
        if count > room then
            S.Warn(string.format("%d fonts declared; the file holds %d offsets", count, room))
            count = room
        end
        local offsets = {}
        for i = 0, math.min(count, FONT_LIMIT) - 1 do
            offsets[#offsets + 1] = S.U(4, "DWORD", "OffsetTable[" .. i .. "]", nil, Hex)
        end
        if count > FONT_LIMIT then
            K.Summary("offsets", "OffsetTable[" .. FONT_LIMIT .. ".." .. (count - 1) .. "]", S.Pos(),
                (count - FONT_LIMIT) .. " more fonts not read" .. S.Hint())
            S.Seek(S.Pos() + 4 * (count - FONT_LIMIT))
            UpdateAddress()
        end
        if major >= 2 and size - S.Pos() >= 12 then
            S.Text(4, "CHAR", "DsigTag[4]")
            S.U(4, "DWORD", "DsigLength")
            S.U(4, "DWORD", "DsigOffset", nil, Hex)
        end
        S.End()
        for i, offset in ipairs(offsets) do
            if offset + 12 > size then
                S.Warn("font " .. (i - 1) .. ": offset table outside the file")
            else
                Font(offset, size, tables, "Font[" .. (i - 1) .. "]")
            end
        end
    else
        Font(0, size, tables, "Font")
    end
    -- The tables in file order; a collection's fonts share some of them.
    table.sort(tables, function(a, b) return a.offset < b.offset end)
    for _, t in ipairs(tables) do
        if t.offset >= size then
            S.Warn("table '" .. S.Printable(t.tag) .. "' at " .. S.Hex(t.offset, 8) .. " lies outside the file")
        else
            Table(t, size)
        end
    end
end)
