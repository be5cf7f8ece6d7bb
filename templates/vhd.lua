-- Virtual Hard Disk image (VHD: fixed, dynamic and differencing): the footer and its copy with their checksums, the dynamic disk header with parent locators, the block allocation table, and each block's sector bitmap and data
-- magic: 0 "conectix"
-- extensions: vhd
-- param: limit the most table entries listed (default 10000; all: every one)
local S = require "layout"
local D = require "disk"
local K = require "mediakit"
local R = require "rows"

local VHD_EPOCH = 946684800     -- 2000-01-01 in Unix seconds
local UNUSED = 4294967295

local diskTypes = {[0] = "none", [2] = "fixed", [3] = "dynamic", [4] = "differencing"}
local hosts = {[0x5769326B] = "Windows (Wi2k)", [0x4D616320] = "Macintosh (Mac )"}
local platforms = {[0] = "none", [0x57693272] = "Windows relative path (Wi2r)",
    [0x5769326B] = "Windows absolute path (Wi2k)", [0x57327275] = "Windows relative path, UTF-16 (W2ru)",
    [0x57326B75] = "Windows absolute path, UTF-16 (W2ku)", [0x4D616320] = "Mac OS alias (Mac )",
    [0x4D616358] = "file URL (MacX)"}

local size, limit

-- The one's complement of the byte sum, with the checksum field as zeros.
local function Checksum(data, at)
    local sum = 0
    for i = 1, #data do
        if i < at or i > at + 3 then sum = sum + string.byte(data, i) end
    end
    return 4294967295 - sum % 4294967296
end

local function ChecksumField(data, at)
    local expected = Checksum(data, at)
    S.U(4, "DWORD", "Checksum", function(v)
        if v ~= expected then return "mismatch: the bytes sum to " .. S.Hex(expected, 8), true end
        return "matches"
    end, Hex)
end

local function Stamp(v)
    if v == 0 then return "not set" end
    return K.Date(v + VHD_EPOCH) .. " UTC"
end

local function Footer(name)
    local data = PeekBytes(512).Data
    S.Struct("struct", name, "512 bytes")
    S.Text(8, "char", "Cookie", function(v) if v ~= "conectix" then return "not conectix", true end end)
    S.U(4, "DWORD", "Features", S.Flags({{1, "temporary"}, {2, "reserved (always set)"}}), Hex)
    S.U(4, "DWORD", "FileFormatVersion", function(v) if v ~= 0x10000 then return "not 1.0", true end return "1.0" end, Hex)
    local dataOffset = S.U(8, "QWORD", "DataOffset", function(v)
        if v >= 18446744073709000000 then return "none (a fixed disk)" end
    end, Hex)
    S.U(4, "DWORD", "TimeStamp", Stamp)
    S.Text(4, "char", "CreatorApplication")
    S.U(4, "DWORD", "CreatorVersion", function(v) return math.floor(v / 65536) .. "." .. v % 65536 end, Hex)
    S.U(4, "DWORD", "CreatorHostOS", S.Enum(hosts, false), Hex)
    S.U(8, "QWORD", "OriginalSize")
    local current = S.U(8, "QWORD", "CurrentSize", function(v) return D.Size(v) end)
    local c, hd, s = S.BE(data, 57, 2), string.byte(data, 59), string.byte(data, 60)
    D.Value(4, "CHS", "DiskGeometry", c .. "/" .. hd .. "/" .. s,
        string.format("%.0f sectors", c * hd * s))
    local typ = S.U(4, "DWORD", "DiskType", S.Enum(diskTypes))
    ChecksumField(data, 65)
    D.Uuid("GUID", "UniqueId")
    S.U(1, "BYTE", "SavedState")
    S.Raw(427, "BYTE", "Reserved[427]", function(v)
        if not D.Zero(string.sub(data, 86)) then return "not all zeros" end
    end)
    S.End()
    return {dataOffset = dataOffset, size = current, type = typ, raw = data}
end

local function ParentLocators(start, data)
    S.Struct("table", "ParentLocators", "8 entries")
    local entries = {}
    for i = 0, 7 do
        local base = 577 + i * 24
        local code = S.BE(data, base, 4)
        if D.Zero(string.sub(data, base, base + 23)) then
            S.Raw(24, "BYTE", "ParentLocator[" .. i .. "]", "not used")
        else
            S.Struct("struct", "ParentLocator[" .. i .. "]", platforms[code] or "unknown platform")
            S.U(4, "DWORD", "PlatformCode", S.Enum(platforms), Hex)
            S.U(4, "DWORD", "PlatformDataSpace")
            local length = S.U(4, "DWORD", "PlatformDataLength")
            S.U(4, "DWORD", "Reserved")
            local offset = S.U(8, "QWORD", "PlatformDataOffset", function(v)
                if code ~= 0 and v + length > size then return "past the end of the file", true end
            end, Hex)
            S.End()
            if code ~= 0 and length > 0 and offset + length <= size then
                entries[#entries + 1] = {index = i, code = code, offset = offset, length = length}
            end
        end
    end
    S.End()
    return entries
end

local function DynamicHeader(at)
    S.At(at)
    if at + 1024 > size then S.Stop("the dynamic disk header lies past the end of the file") end
    local data = PeekBytes(1024).Data
    S.Struct("struct", "DynamicDiskHeader", "1024 bytes")
    S.Text(8, "char", "Cookie", function(v) if v ~= "cxsparse" then return "not cxsparse", true end end)
    S.U(8, "QWORD", "DataOffset", nil, Hex)
    local h = {}
    h.table = S.U(8, "QWORD", "TableOffset", function(v) if v >= size then return "past the end of the file", true end end, Hex)
    S.U(4, "DWORD", "HeaderVersion", function(v) if v ~= 0x10000 then return "not 1.0", true end return "1.0" end, Hex)
    h.entries = S.U(4, "DWORD", "MaxTableEntries")
    h.blockSize = S.U(4, "DWORD", "BlockSize", function(v)
        if v == 0 or v % 512 ~= 0 then return "not a whole number of sectors", true end
        return D.Size(v)
    end)
    ChecksumField(data, 37)
    D.Uuid("GUID", "ParentUniqueId")
    S.U(4, "DWORD", "ParentTimeStamp", Stamp)
    S.U(4, "DWORD", "Reserved")
    local name = string.sub(data, 65, 576)
    local t = {}
    for i = 1, #name - 1, 2 do
        local unit = S.BE(name, i, 2)
        if unit == 0 then break end
        t[#t + 1] = unit < 128 and string.char(unit) or "?"
    end
    D.Value(512, "wchar_t", "ParentUnicodeName[256]", table.concat(t), "UTF-16BE", true)
    h.locators = ParentLocators(at, data)
    S.Raw(256, "BYTE", "Reserved[256]")
    S.End()
    return h
end

local function Bat(h, disk)
    if h.table + h.entries * 4 > size then S.Stop("the block allocation table runs past the end of the file") end
    local raw = h.entries > 0 and S.BytesAt(h.table, h.entries * 4) or ""
    local needed = math.ceil(disk.size / h.blockSize)
    local bitmap = math.ceil(h.blockSize / 512 / 8 / 512) * 512
    local blocks = {}
    S.At(h.table)
    S.Struct("table", "BlockAllocationTable", S.Dec(h.entries) .. " entries")
    if h.entries < needed then S.Warn("the disk size needs " .. needed .. " entries") end
    local used = 0
    for i = 0, h.entries - 1 do
        local v = S.BE(raw, i * 4 + 1, 4)
        if v ~= UNUSED then
            used = used + 1
            blocks[#blocks + 1] = {index = i, sector = v}
        end
    end
    R.Each(h.entries, limit, "entries", function(i)
        S.At(h.table + i * 4)
        S.U(4, "DWORD", "Entry[" .. i .. "]", function(v)
            if v == UNUSED then return "not allocated" end
            local at = v * 512
            local text = "bitmap at " .. S.Hex(at) .. ", data at " .. S.Hex(at + bitmap)
            if at + bitmap + h.blockSize > size - 512 then return text .. ", past the end of the data", true end
            return text
        end, Hex)
    end)
    S.Note(S.Dec(used) .. " of " .. S.Dec(h.entries) .. " blocks allocated")
    S.End()
    return blocks, bitmap
end

local function Blocks(h, blocks, bitmap)
    if #blocks == 0 then return end
    table.sort(blocks, function(a, b) return a.sector < b.sector end)
    S.Struct("table", "Blocks", S.Dec(#blocks) .. " blocks in file order")
    R.Each(#blocks, limit, "blocks", function(n)
        local b = blocks[n + 1]
        local at = b.sector * 512
        if at + bitmap > size then
            S.Warn("block " .. b.index .. " lies past the end of the file")
            return
        end
        S.At(at)
        S.Struct("struct", "Block[" .. b.index .. "]", "guest offset " .. S.Hex(b.index * h.blockSize))
        local map = PeekBytes(bitmap).Data
        local sectors = 0
        for i = 1, math.min(#map, h.blockSize / 512 / 8) do
            local byte = string.byte(map, i)
            while byte > 0 do
                sectors = sectors + byte % 2
                byte = math.floor(byte / 2)
            end
        end
        S.Raw(bitmap, "BYTE", "SectorBitmap", function()
            return S.Dec(sectors) .. " of " .. S.Dec(h.blockSize / 512) .. " sectors present"
        end)
        S.Block(h.blockSize, "BYTE", "Data")
        S.End()
    end)
    S.End()
end

S.Run(function()
    S.Begin(8, 26, 64)
    Motorola()
    size = S.Left()
    limit = S.Limit(10000)
    if size < 512 then S.Stop("a VHD footer needs 512 bytes; the file has " .. size) end
    local copy
    if PeekBytes(8).Data == "conectix" then
        copy = Footer("FooterCopy")
    end
    S.At(size - 512)
    local footer = PeekBytes(512).Data
    if string.sub(footer, 1, 8) ~= "conectix" then
        if copy then
            S.Warn("no footer at the end of the file: it is cut short or damaged")
            footer = nil
        else
            S.Stop("no conectix footer at the end of the file")
        end
    end
    if copy and footer and footer ~= copy.raw then S.Warn("the footer at the end differs from its copy at the start") end
    local disk = copy
    if not copy then
        S.At(0)
        S.Block(size - 512, "BYTE", "Data", "the fixed disk's sectors")
    else
        local h = DynamicHeader(copy.dataOffset)
        for _, l in ipairs(h.locators) do
            S.At(l.offset)
            local data = PeekBytes(math.min(l.length, 4096)).Data
            if l.code == 0x57327275 or l.code == 0x57326B75 then
                D.Value(l.length, "wchar_t", "ParentLocator[" .. l.index .. "].Data", D.Utf16(data), nil, true)
            else
                S.Text(l.length, "char", "ParentLocator[" .. l.index .. "].Data", nil, 4096)
            end
        end
        local blocks, bitmap = Bat(h, disk)
        Blocks(h, blocks, bitmap)
    end
    if footer then
        S.At(size - 512)
        disk = Footer("Footer")
        if not copy and disk.type ~= 2 then S.Warn("a disk without a footer copy at the start should be fixed") end
        if disk.type == 2 and disk.size ~= size - 512 then
            S.Warn("the fixed disk holds " .. S.Dec(size - 512) .. " bytes; the footer says " .. S.Dec(disk.size))
        end
    end
end)
