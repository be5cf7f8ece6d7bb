-- cpio archive: newc and crc (070701/070702), odc (070707) and old binary headers in both byte orders, names, data with checked sums, trailer; archives back to back (initramfs)
-- magic: 0 "07070"
-- magic: 0 C7 71
-- magic: 0 71 C7
-- extensions: cpio
-- param: limit the most entries listed per table (default 10000; all: every one)
local S = require "layout"
local A = require "archive"

local ENTRY_LIMIT = S.Limit(10000)
-- File data summed for the crc format's check at most.
local SUM_LIMIT = 4194304

local kinds = {[1] = "FIFO", [2] = "character device", [4] = "directory", [6] = "block device",
    [8] = "regular file", [10] = "symbolic link", [12] = "socket"}

local function ModeText(v)
    local kind = math.floor(v / 4096) % 16
    return string.format("%s, permissions %04o", kinds[kind] or "unknown type", v % 4096)
end

local function Pad(size, alignment)
    return (alignment - size % alignment) % alignment
end

-- An ASCII number field: `base` 16 (newc) or 8 (odc).
local function AsciiField(width, name, base, comment)
    local value
    A.Field(width, base == 16 and "HEX" or "OCTAL", name .. "[" .. width .. "]", function(data)
        local pattern = base == 16 and "^[0-9A-Fa-f]+$" or "^[0-7]+$"
        if not string.find(data, pattern) then
            return "?", "not a number: \"" .. S.Printable(data) .. "\"", true
        end
        value = tonumber(data, base)
        local extra = comment and comment(value)
        return S.Dec(value), "\"" .. data .. "\"" .. (extra and ", " .. extra or "")
    end)
    return value
end

local function Name(size)
    if size == 0 then
        S.Warn("name size 0")
        return ""
    end
    S.Need(size, "name")
    local data = ReadBytes(size).Data
    local text = string.sub(data, 1, -2)
    PrintType("CHAR")
    PrintName("Name[" .. size .. "]")
    PrintDoubleQuotedString(text)
    if string.sub(data, -1) ~= "\0" then PrintWarningComment("no terminating zero") end
    CrLf()
    return text
end

local function DataBlock(size, check)
    if size == 0 then return end
    local comment
    if check and size <= SUM_LIMIT and size <= S.Left() then
        local data = PeekBytes(size).Data
        local sum = 0
        for i = 1, size, 4096 do
            local b = {string.byte(data, i, math.min(i + 4095, size))}
            for k = 1, #b do sum = sum + b[k] end
        end
        sum = sum % 4294967296
        if sum == check then comment = "byte sum OK" else comment = "byte sum " .. S.Dec(sum) .. " does not match the check field" end
    end
    if not A.Blob(size, "BYTE", "Data[" .. S.Dec(size) .. "]", comment) then S.Stop("file data cut short") end
    if comment and not string.find(comment, "OK", 1, true) then S.Warn(comment) end
end

local function Newc(index, start, crc)
    local fields = {}
    S.Text(6, "CHAR", "Magic[6]", crc and "newc with checksums" or "newc")
    AsciiField(8, "Ino", 16)
    fields.mode = AsciiField(8, "Mode", 16, ModeText)
    AsciiField(8, "Uid", 16)
    AsciiField(8, "Gid", 16)
    AsciiField(8, "NLink", 16)
    AsciiField(8, "MTime", 16, A.UnixTime)
    fields.size = AsciiField(8, "FileSize", 16)
    AsciiField(8, "DevMajor", 16)
    AsciiField(8, "DevMinor", 16)
    AsciiField(8, "RDevMajor", 16)
    AsciiField(8, "RDevMinor", 16)
    fields.namesize = AsciiField(8, "NameSize", 16)
    fields.check = AsciiField(8, "Check", 16, function(v) return crc and "sum of the data bytes" or nil end)
    if not fields.size or not fields.namesize then S.Stop("header numbers damaged") end
    local name = Name(fields.namesize)
    local pad = Pad(110 + fields.namesize, 4)
    if pad > 0 then S.Raw(pad, "BYTE", "NamePadding[" .. pad .. "]") end
    -- Writers sum regular files only.
    local regular = fields.mode and math.floor(fields.mode / 4096) % 16 == 8
    DataBlock(fields.size, crc and regular and fields.check)
    pad = Pad(fields.size, 4)
    if pad > 0 and name ~= "TRAILER!!!" then S.Raw(pad, "BYTE", "DataPadding[" .. pad .. "]") end
    return name
end

local function Odc(index, start)
    S.Text(6, "CHAR", "Magic[6]", "odc (portable ASCII)")
    AsciiField(6, "Dev", 8)
    AsciiField(6, "Ino", 8)
    AsciiField(6, "Mode", 8, ModeText)
    AsciiField(6, "Uid", 8)
    AsciiField(6, "Gid", 8)
    AsciiField(6, "NLink", 8)
    AsciiField(6, "RDev", 8)
    AsciiField(11, "MTime", 8, A.UnixTime)
    local namesize = AsciiField(6, "NameSize", 8)
    local size = AsciiField(11, "FileSize", 8)
    if not size or not namesize then S.Stop("header numbers damaged") end
    local name = Name(namesize)
    DataBlock(size)
    return name
end

-- Old binary headers: 16-bit words in the writer's byte order; the 32-bit
-- time and size are two words, the high one first.
local function Binary(index, start, bigEndian)
    if bigEndian then Motorola() else Intel() end
    S.U(2, "WORD", "Magic", bigEndian and "binary, big-endian" or "binary, little-endian", Hex)
    S.U(2, "WORD", "Dev")
    S.U(2, "WORD", "Ino")
    S.U(2, "WORD", "Mode", ModeText)
    S.U(2, "WORD", "Uid")
    S.U(2, "WORD", "Gid")
    S.U(2, "WORD", "NLink")
    S.U(2, "WORD", "RDev")
    local function Pair(name, comment)
        local d = S.Peek(4)
        local high = bigEndian and S.BE(d, 1, 2) or S.LE(d, 1, 2)
        local low = bigEndian and S.BE(d, 3, 2) or S.LE(d, 3, 2)
        return S.Decoded(4, "WORD[2]", name, high * 65536 + low, comment)
    end
    Pair("MTime", A.UnixTime)
    local namesize = S.U(2, "WORD", "NameSize")
    local size = Pair("FileSize")
    Intel()
    local name = Name(namesize)
    if namesize % 2 == 1 then S.Raw(1, "BYTE", "NamePadding") end
    DataBlock(size)
    if size % 2 == 1 then S.Raw(1, "BYTE", "DataPadding") end
    return name
end

-- The entry's name for the fold's title, when it is at hand.
local function PeekName(kind, headerSize)
    local head = PeekBytes(headerSize).Data
    local size
    if kind == "newc" or kind == "crc" then
        size = tonumber(string.sub(head, 95, 102), 16)
    elseif kind == "odc" then
        size = tonumber(string.sub(head, 60, 65), 8)
    elseif kind == "binle" then
        size = S.LE(head, 21, 2)
    else
        size = S.BE(head, 21, 2)
    end
    if not size or size < 2 or size > 4096 or headerSize + size > S.Left() then return "" end
    return string.sub(PeekBytes(headerSize + size - 1).Data, headerSize + 1)
end

local function Kind(head)
    local magic = string.sub(head, 1, 6)
    if magic == "070701" then return "newc" end
    if magic == "070702" then return "crc" end
    if magic == "070707" then return "odc" end
    local two = string.sub(head, 1, 2)
    if two == "\199\113" then return "binle" end
    if two == "\113\199" then return "binbe" end
end

local compressions = {{"\31\139", "gzip"}, {"BZh", "bzip2"}, {"\253\55zXZ\0", "xz"}, {"\93\0\0", "lzma"},
    {"\2\33\76\24", "lz4 (legacy)"}, {"\40\181\47\253", "zstd"}, {"\137LZO", "lzop"}}

-- What follows a trailer: zero padding to the block size, then, as in the
-- Linux initramfs, maybe another archive (the kernel skips the zeros
-- between them), plain or compressed. Returns the next archive's kind.
local function AfterTrailer()
    local pad = S.RunOf("\0")
    if pad > 0 then A.Blob(pad, "BYTE", "Padding[" .. S.Dec(pad) .. "]", "to the block size") end
    local left = S.Left()
    if left == 0 then return nil end
    local head = PeekBytes(math.min(left, 8)).Data
    local kind = Kind(head)
    if kind then return kind end
    for _, c in ipairs(compressions) do
        if string.sub(head, 1, #c[1]) == c[1] then
            A.Blob(left, "BYTE", "Compressed[" .. S.Dec(left) .. "]", "a " .. c[2] .. "-compressed archive follows")
            return nil
        end
    end
    A.Blob(left, "BYTE", "Trailing[" .. S.Dec(left) .. "]", "after the trailer")
    return nil
end

S.Run(function()
    S.Begin(10, 20, 60)
    local index, total, archive = 0, 0, 0
    while S.Left() > 0 do
        if total >= ENTRY_LIMIT then S.Stop("more than " .. ENTRY_LIMIT .. " entries; the rest is not listed") end
        local start = S.Pos()
        local head = PeekBytes(math.min(6, S.Left())).Data
        local kind = Kind(head)
        if not kind then
            if index == 0 then S.Stop("no cpio header here") end
            local left = S.Left()
            local zero = not string.find(PeekBytes(math.min(left, 4096)).Data, "[^%z]")
            A.Blob(left, "BYTE", "Trailing[" .. S.Dec(left) .. "]", zero and "zero padding after the trailer" or "no cpio header")
            if not zero then S.Warn("bytes that are no cpio header") end
            return
        end
        local need = ({newc = 110, crc = 110, odc = 76, binle = 26, binbe = 26})[kind]
        S.Need(need, "cpio header")
        S.Struct("entry", "Entry[" .. index .. "]", S.Printable(PeekName(kind, need)))
        local name
        if kind == "newc" or kind == "crc" then
            name = Newc(index, start, kind == "crc")
        elseif kind == "odc" then
            name = Odc(index, start)
        else
            name = Binary(index, start, kind == "binbe")
        end
        S.End()
        index, total = index + 1, total + 1
        if name == "TRAILER!!!" then
            if archive > 0 then S.End() end
            if not AfterTrailer() then return end
            archive, index = archive + 1, 0
            S.Struct("archive", "Archive[" .. archive .. "]", "another archive after the trailer")
        end
    end
    S.Warn("no TRAILER!!! entry: the archive is cut short")
end)
