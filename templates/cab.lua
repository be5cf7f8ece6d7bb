-- Microsoft Cabinet: header with reserve fields and neighbour cabinets, folders, files with names, DOS times and attributes, data blocks with checked checksums
-- magic: 0 "MSCF" 00 00 00 00
-- extensions: cab
-- param: limit the most entries listed per table (default 10000; all: every one)
local S = require "layout"
local A = require "archive"

local compressions = {[0] = "none", "MSZIP", "Quantum", "LZX"}
local fileFlags = {{0x01, "read-only"}, {0x02, "hidden"}, {0x04, "system"}, {0x20, "archive"},
    {0x40, "execute"}, {0x80, "UTF-8 name"}}
local folderIndexes = {[0xFFFD] = "continued from the previous cabinet", [0xFFFE] = "continued to the next cabinet",
    [0xFFFF] = "continued from the previous and to the next cabinet"}

local LIST_LIMIT = S.Limit(10000)
-- Data blocks whose checksum is computed at most (the sum takes time in Lua).
local CHECK_LIMIT = 256

local function DosDate(v)
    return string.format("%04d-%02d-%02d", 1980 + math.floor(v / 512), math.floor(v / 32) % 16, v % 32)
end

local function DosTime(v)
    return string.format("%02d:%02d:%02d", math.floor(v / 2048), math.floor(v / 32) % 64, (v % 32) * 2)
end

-- The cabinet checksum: the 32-bit little-endian words XORed together,
-- the last 1 to 3 bytes taken as one word with the first of them highest.
local function Checksum(s, seed)
    local sum = seed
    local n = #s
    local words = math.floor(n / 4)
    for i = 0, words - 1 do
        local a, b, c, d = string.byte(s, 4 * i + 1, 4 * i + 4)
        sum = S.Unsigned(Xor(sum, a + b * 256 + c * 65536 + d * 16777216))
    end
    local tail = 0
    for i = 4 * words + 1, n do tail = tail * 256 + string.byte(s, i) end
    if n % 4 ~= 0 then sum = S.Unsigned(Xor(sum, tail)) end
    return sum
end

local function Header()
    S.Struct("header", "CFHEADER")
    S.Text(4, "CHAR", "Signature[4]")
    S.U(4, "DWORD", "Reserved1")
    local size = S.U(4, "DWORD", "CabinetSize", function(v)
        local real = S.Pos() + S.Left()
        if v ~= real then return "the file has " .. S.Dec(real) .. " bytes", true end
        return "bytes"
    end)
    S.U(4, "DWORD", "Reserved2")
    local h = {}
    h.filesAt = S.U(4, "DWORD", "FilesOffset", nil, Hex)
    S.U(4, "DWORD", "Reserved3")
    S.U(1, "BYTE", "VersionMinor")
    S.U(1, "BYTE", "VersionMajor")
    h.folders = S.U(2, "WORD", "Folders")
    h.files = S.U(2, "WORD", "Files")
    h.flags = S.U(2, "WORD", "Flags", S.Flags({{1, "previous cabinet"}, {2, "next cabinet"}, {4, "reserve present"}}), Hex)
    S.U(2, "WORD", "SetId")
    S.U(2, "WORD", "CabinetIndex", "in the set, from 0")
    h.folderReserve, h.dataReserve = 0, 0
    if TestBit(h.flags, 4) then
        local headerReserve = S.U(2, "WORD", "HeaderReserveSize")
        h.folderReserve = S.U(1, "BYTE", "FolderReserveSize")
        h.dataReserve = S.U(1, "BYTE", "DataReserveSize")
        if headerReserve > 0 then
            S.Need(headerReserve, "header reserve")
            A.Blob(headerReserve, "BYTE", "HeaderReserve[" .. headerReserve .. "]", "application data")
        end
    end
    if TestBit(h.flags, 1) then
        S.Asciiz("CHAR", "PreviousCabinet[]", nil, 256)
        S.Asciiz("CHAR", "PreviousDisk[]", nil, 256)
    end
    if TestBit(h.flags, 2) then
        S.Asciiz("CHAR", "NextCabinet[]", nil, 256)
        S.Asciiz("CHAR", "NextDisk[]", nil, 256)
    end
    S.End()
    return h
end

local function Folders(h)
    local list = {}
    for i = 0, h.folders - 1 do
        if i >= LIST_LIMIT then S.Stop("more than " .. LIST_LIMIT .. " folders; the rest is not listed") end
        S.Need(8 + h.folderReserve, "folder entry")
        S.Struct("folder", "CFFOLDER[" .. i .. "]")
        local f = {}
        f.dataAt = S.U(4, "DWORD", "DataOffset", "first data block", Hex)
        f.blocks = S.U(2, "WORD", "DataBlocks")
        f.kind = S.U(2, "WORD", "Compression", function(v)
            local kind = v % 16
            local text = compressions[kind] or "unknown"
            if kind == 2 or kind == 3 then text = text .. ", level/window " .. math.floor(v / 256) % 32 end
            return text, compressions[kind] == nil
        end, Hex)
        if h.folderReserve > 0 then A.Blob(h.folderReserve, "BYTE", "Reserve[" .. h.folderReserve .. "]") end
        S.End()
        list[i] = f
    end
    return list
end

local function Files(h)
    S.At(h.filesAt)
    for i = 0, h.files - 1 do
        if i >= LIST_LIMIT then
            S.Note((h.files - LIST_LIMIT) .. " more files not listed")
            break
        end
        S.Need(16, "file entry")
        local nameLength = AsciizStringLength()
        local title = ""
        if S.Left() > 16 then
            S.SkipBytes(16)
            local length = AsciizStringLength()
            if length > 0 and length <= 1024 then title = PeekBytes(length).Data end
            S.SkipBytes(-16)
        end
        S.Struct("file", "CFFILE[" .. i .. "]", S.Printable(title))
        S.U(4, "DWORD", "Size", "uncompressed bytes")
        S.U(4, "DWORD", "FolderOffset", "in the folder's uncompressed data")
        S.U(2, "WORD", "FolderIndex", function(v) return folderIndexes[v] end)
        S.U(2, "WORD", "Date", DosDate, Hex)
        S.U(2, "WORD", "Time", DosTime, Hex)
        S.U(2, "WORD", "Attributes", S.Flags(fileFlags), Hex)
        S.Asciiz("CHAR", "Name[]", nil, 1024)
        S.End()
    end
end

local function DataBlocks(h, index, folder, checked)
    S.At(folder.dataAt)
    for b = 0, folder.blocks - 1 do
        if b >= LIST_LIMIT then
            S.Note((folder.blocks - LIST_LIMIT) .. " more data blocks not listed")
            break
        end
        S.Need(8 + h.dataReserve, "data block header")
        local start = S.Pos()
        local head = PeekBytes(8 + h.dataReserve).Data
        local size = S.LE(head, 5, 2)
        local computed, withReserve
        if checked.count < CHECK_LIMIT and S.Left() >= 8 + h.dataReserve + size then
            local data = PeekBytes(8 + h.dataReserve + size).Data
            -- Writers differ on whether the block's reserve area is summed:
            -- both sums are accepted.
            local body = Checksum(string.sub(data, 9 + h.dataReserve), 0)
            computed = Checksum(string.sub(data, 5, 8), body)
            if h.dataReserve > 0 then withReserve = Checksum(string.sub(data, 5, 8 + h.dataReserve), body) end
            checked.count = checked.count + 1
        end
        S.Struct("data", "CFDATA[" .. index .. "." .. b .. "]")
        S.U(4, "DWORD", "Checksum", function(v)
            if v == 0 then return "none stored" end
            if not computed then return "not checked" end
            if v == computed then return "OK" end
            if v == withReserve then return "OK (the reserve area summed too)" end
            return "mismatch: computed " .. S.Hex(computed, 8), true
        end, Hex)
        S.U(2, "WORD", "CompressedSize")
        S.U(2, "WORD", "UncompressedSize", function(v) return v == 0 and "continued in the next cabinet" or nil end)
        if h.dataReserve > 0 then A.Blob(h.dataReserve, "BYTE", "Reserve[" .. h.dataReserve .. "]") end
        if size > 0 and not A.Blob(size, "BYTE", "Data[" .. size .. "]", compressions[folder.kind % 16]) then
            S.Stop("data block cut short")
        end
        S.End()
    end
end

S.Run(function()
    S.Begin(10, 22, 60)
    S.Need(36, "cabinet header")
    if PeekBytes(4).Data ~= "MSCF" then S.Stop("no MSCF signature") end
    local h = Header()
    local folders = Folders(h)
    local size = S.Pos() + S.Left()
    if h.filesAt >= size then S.Stop("the file entries lie beyond the end of the file") end
    Files(h)
    local checked = {count = 0}
    for i = 0, h.folders - 1 do
        local f = folders[i]
        if f.dataAt >= size then
            S.Warn("folder " .. i .. ": its data lies beyond the end of the file")
        else
            DataBlocks(h, i, f, checked)
        end
    end
end)
