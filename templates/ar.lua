-- ar archive (static libraries, .deb packages): member headers, GNU and BSD long names, symbol tables (/, /SYM64/, __.SYMDEF), the long name table, member data
-- magic: 0 "!<arch>" 0A
-- magic: 0 "!<thin>" 0A
-- extensions: a ar lib deb udeb ipk rlib
-- param: limit the most members (default 5000), symbols and long names (default 10000) listed; all: every one
local S = require "layout"
local A = require "archive"

local MEMBER_LIMIT = S.Limit(5000)
-- Symbols and long names listed one by one at most.
local LIST_LIMIT = S.Limit(10000)
-- Tables read whole at most.
local TABLE_LIMIT = 4194304

local thin = false
local longNames = ""   -- the GNU "//" member, for names of the form /123

local function Trim(s)
    return (string.gsub(s, " +$", ""))
end

-- A decimal or octal text field padded with spaces.
local function NumberField(width, name, base, comment)
    local value
    A.Field(width, base == 8 and "OCTAL" or "DEC", name .. "[" .. width .. "]", function(data)
        local text = Trim(data)
        if text == "" then value = 0 return "0", "empty" end
        local pattern = base == 8 and "^[0-7]+$" or "^%d+$"
        if not string.find(text, pattern) then return "?", "not a number: \"" .. S.Printable(text) .. "\"", true end
        value = tonumber(text, base)
        local extra = comment and comment(value)
        return S.Dec(value), extra
    end)
    return value
end

-- What a member's data is, by its first bytes.
local function Kind(name)
    if S.Left() < 8 then return nil end
    local head = PeekBytes(8).Data
    if string.sub(head, 1, 4) == "\127ELF" then return "ELF object" end
    if string.sub(head, 1, 6) == "\253\55\122\88\90\0" then return "xz-compressed" end
    if string.sub(head, 1, 2) == "\31\139" then return "gzip-compressed" end
    if string.sub(head, 1, 4) == "\40\181\47\253" then return "zstd-compressed" end
    if string.sub(head, 1, 3) == "BZh" then return "bzip2-compressed" end
    if string.sub(head, 1, 2) == "\100\134" or string.sub(head, 1, 2) == "\76\1" then return "COFF object" end
    return nil
end

-- GNU symbol table: a count, an offset per symbol (big-endian, 4 or 8
-- bytes), then the names, each ending in a zero byte.
local function GnuSymbols(size, width)
    if size < width then return 0 end
    Motorola()
    local count = S.U(width, width == 4 and "DWORD" or "QWORD", "SymbolCount")
    Intel()
    if count * width > size - width then
        S.Warn("the symbol count does not fit the member")
        return width
    end
    local stringsAt = S.Pos() + count * width
    local stringsSize = size - width - count * width
    local strings = ""
    if stringsSize > 0 and stringsSize <= TABLE_LIMIT then
        local save = S.GetFilePosition()
        S.Seek(stringsAt)
        strings = PeekBytes(stringsSize).Data
        S.SetFilePosition(save)
    end
    -- One line per symbol: the offset of its member's header, and its name.
    local at = 1
    for i = 0, count - 1 do
        if i >= LIST_LIMIT then
            S.Line("DWORD", "More", (count - LIST_LIMIT) .. " more symbols not listed")
            S.At(stringsAt)
            break
        end
        local item = ReadBytes(width)
        local zero = string.find(strings, "\0", at, true)
        local name = zero and string.sub(strings, at, zero - 1) or "?"
        at = zero and zero + 1 or at
        PrintType(width == 4 and "DWORD" or "QWORD")
        PrintName("Symbol[" .. i .. "]")
        PrintNumber(S.Hex(S.BE(item.Data, 1, width), 8))
        PrintSLComment(S.Printable(name))
        CrLf()
    end
    if stringsSize > 0 then A.Blob(stringsSize, "CHAR", "Names[" .. stringsSize .. "]", "the symbol names, zero-terminated") end
    return size
end

-- BSD symbol table (__.SYMDEF): the byte size of an array of pairs (name
-- offset, member header offset), the pairs, the byte size of the names,
-- the names; little-endian as the writer's machine was.
local function BsdSymbols(size)
    if size < 8 then return 0 end
    local arraySize = S.U(4, "DWORD", "SymbolArraySize", function(v) return (v / 8) .. " symbols" end)
    if arraySize % 8 ~= 0 or arraySize + 8 > size then
        S.Warn("the symbol array does not fit the member")
        return 4
    end
    local count = arraySize / 8
    local stringsAt = S.Pos() + arraySize + 4
    local save = S.GetFilePosition()
    S.Seek(stringsAt - 4)
    local stringsSize = S.LE(ReadBytes(4).Data, 1, 4)
    local strings = ""
    if stringsSize > 0 and stringsSize <= TABLE_LIMIT and arraySize + 8 + stringsSize <= size then
        strings = PeekBytes(stringsSize).Data
    end
    S.SetFilePosition(save)
    for i = 0, count - 1 do
        if i >= LIST_LIMIT then
            S.Line("DWORD", "More", (count - LIST_LIMIT) .. " more symbols not listed")
            S.At(stringsAt - 4)
            break
        end
        local d = ReadBytes(8).Data
        local at = S.LE(d, 1, 4) + 1
        local zero = string.find(strings, "\0", at, true)
        PrintType("DWORD[2]")
        PrintName("Symbol[" .. i .. "]")
        PrintNumber(S.Hex(S.LE(d, 5, 4), 8))
        PrintSLComment(zero and S.Printable(string.sub(strings, at, zero - 1)) or "name outside the table")
        CrLf()
    end
    S.U(4, "DWORD", "NamesSize")
    local room = size - arraySize - 8
    if stringsSize > room then S.Warn("the names run past the member") stringsSize = room end
    if stringsSize > 0 then A.Blob(stringsSize, "CHAR", "Names[" .. stringsSize .. "]", "the symbol names, zero-terminated") end
    return arraySize + 8 + stringsSize
end

-- The GNU long name table: names ending in "/\n".
local function LongNameTable(size)
    if size == 0 or size > TABLE_LIMIT then return 0 end
    longNames = PeekBytes(size).Data
    local start = S.Pos()
    local at, index = 1, 0
    while at <= size and index < LIST_LIMIT do
        local finish = string.find(longNames, "\n", at, true) or size
        local entry = string.sub(longNames, at, finish)
        ReadBytes(#entry)
        PrintType("CHAR")
        PrintName("LongName[" .. (at - 1) .. "]")
        PrintDoubleQuotedString((string.gsub(entry, "/?\n$", "")))
        PrintSLComment("referred to as /" .. (at - 1))
        CrLf()
        at = finish + 1
        index = index + 1
    end
    return S.Pos() - start
end

local function Member(index)
    S.Need(60, "member header")
    local start = S.Pos()
    local head = PeekBytes(60).Data
    local rawName = Trim(string.sub(head, 1, 16))
    local title, role, bsdLength = rawName, nil, nil
    if rawName == "/" then
        title, role = "GNU symbol table", "symbols32"
    elseif rawName == "/SYM64/" then
        title, role = "GNU 64-bit symbol table", "symbols64"
    elseif rawName == "//" then
        title, role = "GNU long name table", "longnames"
    elseif string.find(rawName, "^/%d+$") then
        local at = tonumber(string.sub(rawName, 2)) + 1
        local finish = string.find(longNames, "\n", at, true)
        title = finish and string.gsub(string.sub(longNames, at, finish), "/?\n$", "") or rawName .. " (no long name table)"
    elseif string.find(rawName, "^#1/%d+$") then
        bsdLength = tonumber(string.sub(rawName, 4))
        if bsdLength <= 4096 and S.Left() >= 60 + bsdLength then
            title = string.gsub(string.sub(PeekBytes(60 + bsdLength).Data, 61), "%z+$", "")
        end
    elseif string.sub(rawName, -1) == "/" then
        title = string.sub(rawName, 1, -2)
    end
    if string.find(title, "^__%.SYMDEF") then role = "bsdsymbols" end

    S.Struct("member", "Member[" .. index .. "]", S.Printable(title))
    S.Text(16, "CHAR", "Name[16]", bsdLength and "BSD: the name follows the header" or
        string.find(rawName, "^/%d+$") and "offset into the long name table" or nil)
    NumberField(12, "Date", 10, A.UnixTime)
    NumberField(6, "Uid", 10)
    NumberField(6, "Gid", 10)
    NumberField(8, "Mode", 8, function(v) return string.format("%o", v) end)
    local size = NumberField(10, "Size", 10) or 0
    S.Text(2, "CHAR", "Magic[2]", function(v)
        if v ~= "`\n" then return "not `\\n: the header is damaged", true end
    end)
    if string.sub(head, 59, 60) ~= "`\n" then S.Stop("member header magic missing") end

    local dataStart = S.Pos()
    local used = 0
    if bsdLength then
        if bsdLength > size then S.Stop("BSD name longer than the member") end
        S.Need(bsdLength, "BSD name")
        S.Text(bsdLength, "CHAR", "LongName[" .. bsdLength .. "]")
        used = bsdLength
    end
    -- Thin archives keep only the tables; members stay outside.
    local stored = not thin or role ~= nil
    if stored then
        S.Need(size - used, "member data")
        if role == "symbols32" then
            used = GnuSymbols(size, 4)
        elseif role == "symbols64" then
            used = GnuSymbols(size, 8)
        elseif role == "longnames" then
            used = LongNameTable(size)
        elseif role == "bsdsymbols" then
            used = used + BsdSymbols(size - used)
        elseif title == "debian-binary" and size <= 64 then
            S.Text(size, "CHAR", "Version[" .. size .. "]", "package format version")
            used = size
        end
        S.At(dataStart + used)
        local rest = size - used
        if rest > 0 then
            A.Blob(rest, "BYTE", "Data[" .. S.Dec(rest) .. "]", role == "bsdsymbols" and "BSD symbol table" or Kind(title))
        end
        if size % 2 == 1 then
            S.Need(1, "padding")
            S.Raw(1, "BYTE", "Padding", "to an even offset")
        end
    else
        S.Line("", "", "thin archive: the member's data stays in its own file")
    end
    S.End()
end

S.Run(function()
    S.Begin(10, 20, 60)
    S.Need(8, "archive signature")
    local magic = PeekBytes(8).Data
    if magic ~= "!<arch>\n" and magic ~= "!<thin>\n" then S.Stop("no ar signature") end
    thin = magic == "!<thin>\n"
    S.Text(8, "CHAR", "Signature[8]", thin and "thin archive" or "ar archive")
    local index = 0
    while S.Left() > 0 do
        if index >= MEMBER_LIMIT then S.Stop("more than " .. MEMBER_LIMIT .. " members; the rest is not listed") end
        if S.Left() == 1 and PeekBytes(1).Data == "\n" then
            S.Raw(1, "BYTE", "Padding", "to an even size")
            break
        end
        Member(index)
        index = index + 1
    end
end)
