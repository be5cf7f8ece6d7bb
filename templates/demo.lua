-- A tour of the library on any file: first bytes in every number mode, bit fields, reals, a hex dump, strings
local S = require "layout"

local modes = {{Dec, "Dec"}, {Hex, "Hex"}, {DecHex, "DecHex"}, {HexDec, "HexDec"}, {Char, "Char"},
    {CharDec, "CharDec"}, {CharHex, "CharHex"}, {DecChar, "DecChar"}, {HexChar, "HexChar"}, {Str, "Str"}}

-- One line for a value that is not consumed: the cursor stays, so every
-- such line carries the offset of the bytes it shows.
local function Show(typ, name, item, printer, mode, comment)
    PrintType(typ)
    PrintName(name)
    local saved = SaveNumberOutputMode()
    if mode then mode() end
    printer(item)
    RestoreNumberOutputMode(saved)
    if comment then PrintSLComment(comment) end
    CrLf()
end

local function NumberModes(size)
    local item = PeekBytes(4)
    S.Struct("DWORD", "FirstDword", "the first 4 bytes in each number output mode")
    for _, m in ipairs(modes) do Show("DWORD", m[2], item, PrintUI32, m[1], m[2] .. "()") end
    S.End()
    S.Struct("WORD", "FirstWord", "byte order")
    Show("WORD", "Intel", PeekBytes(2), PrintUI16, HexDec, "least significant byte first")
    Motorola()
    Show("WORD", "Motorola", PeekBytes(2), PrintUI16, HexDec, "most significant byte first")
    Intel()
    Show("SHORT", "Signed", PeekBytes(2), PrintI16, nil, "PrintI16")
    S.End()
end

local function BitFields()
    S.Struct("BYTE", "FirstByte", "bit fields, streamed from either end")
    local here = S.GetFilePosition()
    Bit7First()
    ReverseBits(false)
    Show("bits:1", "Bit7", ReadBits(1), PrintUI8, nil, "Bit7First: the top bit first")
    Show("bits:3", "Bits6to4", ReadBits(3), PrintUI8, nil, "next three")
    Show("bits:4", "LowNibble", ReadBits(4), PrintUI8, Hex)
    S.SetFilePosition(here)
    UpdateAddress()   -- the cursor went back: this line starts at the byte again
    Bit0First()
    ReverseBits(true)
    Show("bits:4", "LowNibble", ReadBits(4), PrintUI8, Hex, "Bit0First: the bottom bit first")
    Show("bits:4", "HighNibble", ReadBits(4), PrintUI8, Hex)
    S.SetFilePosition(here)
    UpdateAddress()
    S.End()
end

local function Reals()
    S.Struct("float", "Reals", "the first bytes read as IEEE numbers")
    if S.BytesTillEOF() >= 4 then Show("float", "Single", PeekBytes(4), PrintR32) end
    if S.BytesTillEOF() >= 8 then Show("double", "Double", PeekBytes(8), PrintR64) end
    S.End()
end

local function HexDump(limit)
    local size = math.min(S.BytesTillEOF(), limit)
    S.Struct("BYTE", "Dump[" .. size .. "]", "16 bytes a line")
    local start = S.GetFilePosition().Offset
    while S.GetFilePosition().Offset < start + size do
        local n = math.min(16, start + size - S.GetFilePosition().Offset)
        local item = ReadBytes(n)
        PrintType("BYTE")
        PrintName("[" .. S.Hex(item.Offset, 4) .. "]")
        PrintNumber(S.HexBytes(item.Data))
        PrintSLComment(S.Printable(item.Data))
        CrLf()
    end
    S.End()
end

-- Printable runs of at least 4 characters ended by a zero byte, from
-- the first 4 KiB.
local function Strings()
    local window = math.min(S.BytesTillEOF(), 4096)
    if window == 0 then return end
    local data = PeekBytes(window).Data
    local start = S.GetFilePosition().Offset
    local found = {}
    local from = 1
    while #found < 8 do
        local a, b = string.find(data, "[\32-\126][\32-\126][\32-\126][\32-\126]+%z", from)
        if not a then break end
        found[#found + 1] = a - 1
        from = b + 1
    end
    if #found == 0 then return end
    S.At(start + found[1])
    S.Struct("CHAR", "Strings", "zero-terminated text in the first 4 KiB")
    for i, at in ipairs(found) do
        S.At(start + at)
        S.Asciiz("CHAR", "String" .. i .. "[]", "AsciizStringLength, then ReadBytes")
    end
    S.End()
    S.At(start)
end

-- demo.bin's own layout, written by samples/make-samples.py.
local function DemoRecord()
    S.Struct("struct", "DemoRecord", "the sample's own layout")
    S.Asciiz("CHAR", "Magic[]")
    S.U(1, "BYTE", "Version")
    S.U(2, "WORD", "Intel16", nil, HexDec)
    S.U(4, "DWORD", "Intel32", nil, HexDec)
    Motorola()
    S.U(2, "WORD", "Motorola16", nil, HexDec)
    S.U(4, "DWORD", "Motorola32", nil, HexDec)
    Intel()
    Show("float", "Single", ReadBytes(4), PrintR32, nil, "PrintR32")
    Show("double", "Double", ReadBytes(8), PrintR64, nil, "PrintR64")
    S.U(4, "time_t", "Created", function(v)
        local t = DecodeUnixTime(v, true)
        if not t then return nil end
        return string.format("%04d-%02d-%02d %02d:%02d:%02d UTC (DecodeUnixTime)", t.Year, t.Month, t.Day,
            t.Hour, t.Minute, t.Second)
    end)
    S.Asciiz("CHAR", "Greeting[]")
    local length = UnicodeStringLength()
    local item = ReadBytes(length + 2)
    PrintType("WCHAR")
    PrintName("Wide[]")
    PrintDoubleQuotedString(StringFromUnicode(string.sub(item.Data, 1, length)))
    PrintSLComment(length / 2 .. " UTF-16 units (UnicodeStringLength, StringFromUnicode)")
    CrLf()
    local rest = S.BytesTillEOF()
    if rest > 0 then S.Raw(rest, "BYTE", "Table[" .. rest .. "]", "multiples of 3") end
    S.End()
end

S.Run(function()
    S.Begin(12, 20, 62)
    local size = S.BytesTillEOF()
    BlockComment("Fieldscope demo: each line carries the file offset it came from; Enter jumps there.\r" ..
        size .. " bytes from the starting position.\r")
    if size == 0 then
        S.Warn("nothing to show: the file ends here")
        return
    end
    if size >= 4 then NumberModes() end
    BitFields()
    Reals()
    local zero = S.FindMasked8(0)
    S.Line("", "FirstZeroByte", zero and ("at " .. S.Hex(zero, 8) .. " (FindMasked8)") or "none (FindMasked8)")
    Strings()
    HexDump(128)
    S.At(0)
    if size >= 7 and PeekBytes(7).Data == "FSDEMO\0" then DemoRecord() end
end)
