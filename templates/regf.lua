-- Windows registry hive (regf): base block with its checksum, hive bins, and their cells (keys, values, subkey lists, security, big data) with key paths and value data
-- magic: 0 "regf"
-- extensions: hiv hive dat
-- param: limit the most cells listed, and entries per subkey or value list (defaults 20000 and 1000; all: every one)
local S = require "layout"

local valueTypes = {[0] = "REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD", "REG_DWORD_BIG_ENDIAN",
    "REG_LINK", "REG_MULTI_SZ", "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTOR",
    "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD"}
local keyFlags = {{0x0001, "KEY_IS_VOLATILE"}, {0x0002, "KEY_HIVE_EXIT"}, {0x0004, "KEY_HIVE_ENTRY"},
    {0x0008, "KEY_NO_DELETE"}, {0x0010, "KEY_SYM_LINK"}, {0x0020, "KEY_COMP_NAME"}, {0x0040, "KEY_PREDEF_HANDLE"},
    {0x0080, "KEY_VIRTUAL_SOURCE"}, {0x0100, "KEY_VIRTUAL_TARGET"}, {0x0200, "KEY_VIRTUAL_STORE"}}
local NONE = 0xFFFFFFFF
local BIN_START = 4096

-- Cells listed at most; list entries per cell at most; key nesting followed
-- for paths at most.
local CELL_LIMIT = S.Limit(20000)
local ENTRY_LIMIT = S.Limit(1000)
local PATH_DEPTH = 512
-- Characters of a string value shown at most.
local TEXT_LIMIT = 200

local fileSize
local listed = 0

local function U2(name, comment, mode) return S.U(2, "WORD", name, comment, mode) end
local function U4(name, comment, mode) return S.U(4, "DWORD", name, comment, mode) end

-- `n` bytes at a cell offset (relative to the first hive bin), or nil.
local function Peek(offset, n)
    local at = BIN_START + offset
    if offset == NONE or at + n > fileSize then return nil end
    return S.BytesAt(at, n)
end

-- Text of UTF-16LE bytes when every unit is ASCII, else nil.
local function Ascii16(data)
    local t = {}
    for k = 1, #data - 1, 2 do
        local lo, hi = string.byte(data, k, k + 1)
        if hi ~= 0 or (lo ~= 0 and (lo < 32 or lo > 126)) then return nil end
        if lo == 0 then break end
        t[#t + 1] = string.char(lo)
    end
    return table.concat(t)
end

-- The name of the key whose nk cell is at `offset` (cell data after the size).
local function KeyName(offset)
    local head = Peek(offset, 4 + 76)
    if not head or string.sub(head, 5, 6) ~= "nk" then return nil end
    local flags = S.LE(head, 7, 2)
    local length = S.LE(head, 4 + 73, 2)
    local name = Peek(offset + 4 + 76, length)
    if not name then return nil end
    if flags % 64 >= 32 then return name end
    return Ascii16(name) or "?"
end

local pathCache = {}

-- The key's path from the root, following parent offsets with a depth limit.
local function KeyPath(offset)
    if pathCache[offset] then return pathCache[offset] end
    local parts, seen = {}, {}
    local n = offset
    while n ~= NONE and #parts < PATH_DEPTH do
        if seen[n] then table.insert(parts, 1, "(loop)") break end
        seen[n] = true
        local head = Peek(n, 4 + 20)
        if not head or string.sub(head, 5, 6) ~= "nk" then table.insert(parts, 1, "?") break end
        local name = KeyName(n) or "?"
        local flags = S.LE(head, 7, 2)
        if flags % 8 >= 4 then break end   -- the root: its name is not part of paths
        table.insert(parts, 1, name)
        n = S.LE(head, 4 + 17, 4)
    end
    local path = "\\" .. table.concat(parts, "\\")
    pathCache[offset] = path
    return path
end

local function Time(item)
    local t = DecodeFileTime(item, true)
    local lo, hi = ToUI64(item)
    if lo == 0 and hi == 0 then return "never" end
    if t then return string.format("%04d-%02d-%02d %02d:%02d:%02d UTC", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second) end
end

local function FileTimeField(name)
    local item = ReadBytes(8)
    PrintType("FILETIME")
    PrintName(name)
    PrintUI64(item)
    local text = Time(item)
    if text then PrintSLComment(text) end
    CrLf()
end

local function OffsetField(name, what)
    return U4(name, function(v)
        if v == NONE then return "none" end
        if what == "key" then
            local path = KeyName(v)
            return path and ("key " .. S.Printable(path)) or ("cell " .. S.Hex(v, 8) .. ", not a key"), path == nil
        end
        return "cell at " .. S.Hex(BIN_START + v, 8) .. " in the file"
    end, Hex)
end

local function Name(length, compressed, field)
    if length == 0 then return "" end
    local item = ReadBytes(length)
    local text = compressed and item.Data or (Ascii16(item.Data) or nil)
    PrintType(compressed and "char" or "WCHAR")
    PrintName(field)
    if text then PrintDoubleQuotedString(text)
    else PrintNumber(S.HexBytes(item.Data, 32)) end
    CrLf()
    return text or "?"
end

local function Key(offset, size)
    U2("Flags", S.Flags(keyFlags), Hex)
    FileTimeField("LastWritten")
    U4("AccessBits")
    OffsetField("Parent", "key")
    U4("SubkeyCount")
    U4("VolatileSubkeyCount")
    OffsetField("SubkeyList")
    OffsetField("VolatileSubkeyList")
    U4("ValueCount")
    OffsetField("ValueList")
    OffsetField("Security")
    OffsetField("Class")
    U4("MaxSubkeyNameLength")
    U4("MaxSubkeyClassLength")
    U4("MaxValueNameLength")
    U4("MaxValueDataLength")
    U4("WorkVar")
    local length = U2("NameLength")
    U2("ClassLength")
    local head = Peek(offset, 8)
    local flags = S.LE(head, 7, 2)
    if 4 + 76 + length > size then S.Warn("the key name runs past its cell") return end
    Name(length, flags % 64 >= 32, "Name")
end

-- A value's data, read from its cell: shown as the value for the usual
-- types, raw otherwise.
local function ValueData(kind, size, inline, offsetItem)
    local data
    if inline then
        data = string.sub(offsetItem.Data, 1, size)
    else
        local target = S.LE(offsetItem.Data, 1, 4)
        local head = Peek(target, 6)
        if not head then return "data cell outside the file", true end
        -- Hives of version 1.4 and later keep data above 16344 bytes in
        -- segments that a db cell lists; older ones in one cell.
        if size > 16344 and string.sub(head, 5, 6) == "db" then return "big data, in the segments of a db cell" end
        local room = math.abs(ToI32({Bf = false, Bits = 32, Data = string.sub(head, 1, 4)})) - 4
        if size > room then return "the data runs past its cell", true end
        local raw = Peek(target, 4 + math.min(size, 65536))
        if raw then data = string.sub(raw, 5) end
    end
    if not data then return "data cell outside the file", true end
    if kind == 4 and #data == 4 then return "dword " .. S.LE(data, 1, 4) end
    if kind == 11 and #data == 8 then return string.format("qword %.0f", S.LE(data, 1, 8)) end
    if kind == 1 or kind == 2 then
        local text = Ascii16(data)
        if text and #text > TEXT_LIMIT then return "\"" .. string.sub(text, 1, TEXT_LIMIT) .. "\" ..." end
        if text then return "\"" .. text .. "\"" end
    end
    return S.HexBytes(data, 16)
end

local function Value(offset, size)
    local length = U2("NameLength")
    local sizeItem = ReadBytes(4)
    local raw = S.Unsigned(ToUI32(sizeItem))
    local inline = raw >= 2147483648
    local dataSize = inline and raw - 2147483648 or raw
    PrintType("DWORD")
    PrintName("DataSize")
    PrintNumber(string.format("%.0f", dataSize))
    if inline then PrintSLComment("bit 31: the data sits in the DataOffset field") end
    CrLf()
    local offsetItem = PeekBytes(4)
    if inline then
        S.Raw(4, "BYTE", "Data[4]", nil)
    else
        OffsetField("DataOffset")
    end
    local kind = U4("Type", S.Enum(valueTypes, "unknown type"))
    local flags = U2("Flags", S.Flags({{1, "VALUE_COMP_NAME"}}), Hex)
    U2("Spare")
    if 4 + 20 + length > size then S.Warn("the value name runs past its cell") return end
    local name = Name(length, flags % 2 == 1, "Name")
    if length == 0 then S.Line("", "", "the key's default value") end
    if inline and dataSize > 4 then
        S.Warn("inline data longer than 4 bytes")
    else
        local text, bad = ValueData(kind, dataSize, inline, offsetItem)
        if bad then S.Warn(text) else S.Note("data: " .. text) end
    end
end

-- Subkey lists: lf and lh hold an offset and a hash per entry, li and ri
-- an offset only.
local function List(kind, size)
    local count = U2("Count")
    local each = (kind == "lf" or kind == "lh") and 8 or 4
    if 4 + 4 + count * each > size then
        S.Warn("the list's " .. count .. " entries run past its cell")
        count = math.floor((size - 8) / each)
    end
    for i = 0, count - 1 do
        if i == ENTRY_LIMIT then
            S.Unlisted(i, count, ENTRY_LIMIT, "entries")
            S.Seek((count - i) * each, true)
            UpdateAddress()
            return
        end
        if kind == "ri" then
            OffsetField("List[" .. i .. "]")
        else
            OffsetField("Key[" .. i .. "]", "key")
            if each == 8 then U4("Hash[" .. i .. "]", nil, Hex) end
        end
    end
end

local function Security(size)
    U2("Reserved")
    OffsetField("Flink")
    OffsetField("Blink")
    U4("ReferenceCount")
    local length = U4("DescriptorSize")
    if 4 + 20 + length > size then S.Warn("the descriptor runs past its cell") return end
    if length > 0 then S.Raw(length, "BYTE", "Descriptor[" .. length .. "]", "self-relative security descriptor") end
end

local function BigData(size)
    U2("SegmentCount")
    OffsetField("SegmentList")
end

local signatures = {nk = "key node", vk = "value", sk = "security descriptor", lf = "fast leaf (subkey list)",
    lh = "hash leaf (subkey list)", li = "index leaf (subkey list)", ri = "index root (list of lists)",
    db = "big data"}

-- One cell: a signed size (negative while allocated), then its contents.
local function Cell(offset, size, allocated)
    local start = BIN_START + offset
    local kind = allocated and size >= 8 and PeekBytes(6).Data or ""
    kind = string.sub(kind, 5, 6)
    local title
    if not allocated then title = "free"
    elseif signatures[kind] then title = signatures[kind]
    else title = "data" end
    if kind == "nk" then title = "key " .. S.Printable(KeyPath(offset)) end
    if kind == "vk" then
        local head = Peek(offset, 4 + 20)
        local length = S.LE(head, 7, 2)
        local name = length > 0 and 4 + 20 + length <= size and Peek(offset + 24, length) or nil
        if name and S.LE(head, 4 + 17, 2) % 2 == 0 then name = Ascii16(name) end
        title = "value " .. (length == 0 and "(default)" or S.Printable(name or "?"))
    end
    S.Struct("cell", "Cell", title)
    S.I(4, "int32", "Size", function(v)
        return (v < 0 and "allocated, " or "free, ") .. math.abs(v) .. " bytes"
    end)
    if not allocated then
        if size > 4 then S.Raw(size - 4, "BYTE", "Unused[" .. (size - 4) .. "]") end
    elseif signatures[kind] then
        S.Text(2, "char", "Signature", signatures[kind])
        if kind == "nk" then Key(offset, size)
        elseif kind == "vk" then Value(offset, size)
        elseif kind == "sk" then Security(size)
        elseif kind == "db" then BigData(size)
        else List(kind, size) end
    elseif size > 4 then
        S.Raw(size - 4, "BYTE", "Data[" .. (size - 4) .. "]")
    end
    S.Seek(start + size)
    UpdateAddress()
    S.End()
end

local function Bin(offset, binsEnd)
    local start = BIN_START + offset
    local head = PeekBytes(32).Data
    if string.sub(head, 1, 4) ~= "hbin" then
        S.Warn("no hive bin at " .. S.Hex(start, 8) .. ": the bins end here")
        return nil
    end
    local size = S.LE(head, 9, 4)
    if size < 4096 or size % 4096 ~= 0 or start + size > fileSize then
        S.Warn("the hive bin at " .. S.Hex(start, 8) .. " has a bad size " .. size)
        return nil
    end
    S.Struct("hbin", "HiveBin", string.format("at %s, %d bytes", S.Hex(offset, 8), size))
    S.Text(4, "char", "Signature")
    U4("Offset", "from the first hive bin", Hex)
    U4("Size")
    S.Raw(8, "BYTE", "Reserved[8]")
    FileTimeField("Timestamp")
    U4("Spare")
    local at = offset + 32
    while at < offset + size do
        if listed == CELL_LIMIT then
            S.Note("cells beyond the first " .. CELL_LIMIT .. " are not listed" .. S.Hint())
            S.End()
            return nil
        end
        local raw = ToI32(PeekBytes(4))
        local cellSize = math.abs(raw)
        if cellSize < 8 or cellSize % 8 ~= 0 or at + cellSize > offset + size then
            S.Warn(string.format("a cell at %s has a bad size %d: the rest of the bin is skipped", S.Hex(BIN_START + at, 8), raw))
            break
        end
        Cell(at, cellSize, raw < 0)
        listed = listed + 1
        at = at + cellSize
    end
    S.Seek(start + size)
    UpdateAddress()
    S.End()
    return offset + size
end

local function BaseBlock()
    S.Struct("base_block", "BaseBlock", "4096 bytes")
    -- The checksum: XOR of the first 127 double words.
    local words = PeekBytes(508).Data
    local sum = 0
    for k = 0, 126 do sum = S.Unsigned(Xor(sum, S.LE(words, 4 * k + 1, 4))) end
    if sum == 0 then sum = 1 elseif sum == NONE then sum = 0xFFFFFFFE end
    S.Text(4, "char", "Signature", function(v) if v ~= "regf" then return "not a registry hive", true end end)
    local primary = U4("PrimarySequence")
    U4("SecondarySequence", function(v) if v ~= primary then return "differs: the hive was not written completely", true end end)
    FileTimeField("LastWritten")
    U4("MajorVersion")
    U4("MinorVersion")
    U4("FileType", S.Enum({[0] = "primary file", [1] = "transaction log", [2] = "transaction log", [6] = "transaction log (new format)"}))
    U4("FileFormat", S.Enum({[1] = "direct memory load"}))
    local root = OffsetField("RootCell")
    local binsSize = U4("HiveBinsDataSize", "bytes")
    U4("ClusteringFactor")
    local item = ReadBytes(64)
    PrintType("WCHAR")
    PrintName("FileName[32]")
    local name = Ascii16(item.Data)
    if name then PrintDoubleQuotedString(name) else PrintNumber(S.HexBytes(item.Data, 16)) end
    CrLf()
    S.Raw(396, "BYTE", "Reserved[396]")
    U4("Checksum", function(v)
        if v == sum then return "OK" end
        return "mismatch: computed " .. S.Hex(sum, 8), true
    end, Hex)
    S.Raw(3576, "BYTE", "Reserved[3576]")
    U4("BootType")
    U4("BootRecover")
    S.End()
    return root, binsSize
end

S.Run(function()
    S.Begin(10, 24, 62)
    Intel()
    fileSize = S.Unsigned(S.BytesTillEOF())
    S.Need(4096, "base block")
    local root, binsSize = BaseBlock()
    local binsEnd = BIN_START + binsSize
    if binsEnd > fileSize then
        S.Warn("the hive bins should take " .. binsSize .. " bytes; the file holds " .. (fileSize - BIN_START))
        binsEnd = fileSize
    end
    local offset = 0
    while BIN_START + offset + 32 <= binsEnd do
        local following = Bin(offset, binsEnd)
        if not following then break end
        offset = following
    end
    local rest = fileSize - (BIN_START + offset)
    if rest > 0 and BIN_START + offset >= binsEnd then S.Note(rest .. " bytes after the hive bins") end
end)
