-- Virtual Hard Disk v2 image (VHDX): file identifier, both headers and both region tables with their CRC-32C checksums, the log's entries, metadata items (block size, disk size, sector sizes, disk id, parent locator), the block allocation table with payload and sector bitmap states
-- magic: 0 "vhdxfile"
-- extensions: vhdx avhdx
-- param: limit the most allocation table entries listed (default 10000; all: every one)
local S = require "layout"
local D = require "disk"
local R = require "rows"
local crc32c = require "crc32c"

local KIB = 1024
local MIB = 1048576
local LOG_ENTRY_LIMIT = 256

local BAT_GUID = "2DC27766-F623-4200-9D64-115E9BFD4A08"
local METADATA_GUID = "8B7CA206-4790-4B9A-B8FE-575F050F886E"
local regionNames = {[BAT_GUID] = "block allocation table", [METADATA_GUID] = "metadata"}
local itemNames = {
    ["CAA16737-FA36-4D43-B3B6-33F0AA44E76B"] = "FileParameters",
    ["2FA54224-CD1B-4876-B211-5DBED83BF4B8"] = "VirtualDiskSize",
    ["BECA12AB-B2E6-4523-93EF-C309E000C746"] = "VirtualDiskId",
    ["8141BF1D-A96F-4709-BA47-F233A8FAAB5F"] = "LogicalSectorSize",
    ["CDA348C7-445D-4471-9CC9-E9885251C556"] = "PhysicalSectorSize",
    ["A8D35F2B-B30B-454D-ABF7-D3D84834AB0C"] = "ParentLocator",
}
local payloadStates = {[0] = "not present", [1] = "undefined", [2] = "zero", [3] = "unmapped",
    [6] = "fully present", [7] = "partially present"}
local bitmapStates = {[0] = "not present", [6] = "present"}

local size, limit
local disk = {}

local function Crc(at, n, field)
    return crc32c.Masked(S.BytesAt(at, n), field)
end

local function ChecksumField(expected)
    S.U(4, "DWORD", "Checksum", function(v)
        if v ~= expected then return "mismatch: CRC-32C is " .. S.Hex(expected, 8), true end
        return "matches"
    end, Hex)
end

local function FileIdentifier()
    S.Struct("struct", "FileTypeIdentifier", "64 KiB")
    S.Text(8, "char", "Signature", function(v) if v ~= "vhdxfile" then return "not vhdxfile", true end end)
    D.Value(512, "wchar_t", "Creator[256]", D.Utf16(PeekBytes(512).Data), nil, true)
    S.End()
end

local function Header(index)
    local at = (64 + 64 * index) * KIB
    S.At(at)
    local valid = PeekBytes(4).Data == "head"
    local crc = Crc(at, 4 * KIB, 5)
    S.Struct("struct", "Header[" .. index .. "]", "4 KiB at " .. S.Hex(at))
    S.Text(4, "char", "Signature", function(v) if v ~= "head" then return "not head", true end end)
    local stored = D.u32(PeekBytes(4).Data, 1)
    ChecksumField(crc)
    local h = {valid = valid and stored == crc}
    h.sequence = S.U(8, "QWORD", "SequenceNumber")
    D.Guid("GUID", "FileWriteGuid")
    D.Guid("GUID", "DataWriteGuid")
    local log = D.Guid("GUID", "LogGuid", function(v) if D.Zero(v) then return "no log to replay" end return "the log must be replayed" end)
    h.logActive = not D.Zero(log)
    S.U(2, "WORD", "LogVersion")
    S.U(2, "WORD", "Version", function(v) if v ~= 1 then return "not 1", true end end)
    h.logLength = S.U(4, "DWORD", "LogLength", function(v)
        if v % MIB ~= 0 then return "not a multiple of 1 MiB", true end
        return D.Size(v)
    end)
    h.logOffset = S.U(8, "QWORD", "LogOffset", function(v)
        if v % MIB ~= 0 then return "not on a 1 MiB boundary", true end
        if v + h.logLength > size then return "the log runs past the end of the file", true end
    end, Hex)
    S.Raw(4016, "BYTE", "Reserved[4016]")
    S.End()
    return h
end

local function RegionTable(index)
    local at = (192 + 64 * index) * KIB
    S.At(at)
    local crc = Crc(at, 64 * KIB, 5)
    S.Struct("struct", "RegionTable[" .. index .. "]", "64 KiB at " .. S.Hex(at))
    S.Text(4, "char", "Signature", function(v) if v ~= "regi" then return "not regi", true end end)
    ChecksumField(crc)
    local count = S.U(4, "DWORD", "EntryCount", function(v) if v > 2047 then return "more than 2047", true end end)
    S.U(4, "DWORD", "Reserved")
    local regions = {}
    for i = 0, math.min(count, 2047) - 1 do
        local guid = D.GuidText(PeekBytes(16).Data)
        S.Struct("struct", "Entry[" .. i .. "]", regionNames[guid] or "unknown region")
        D.Guid("GUID", "Guid", function() return regionNames[guid] or "unknown", not regionNames[guid] end)
        local offset = S.U(8, "QWORD", "FileOffset", function(v)
            if v % MIB ~= 0 then return "not on a 1 MiB boundary", true end
        end, Hex)
        local length = S.U(4, "DWORD", "Length", function(v)
            if offset + v > size then return D.Size(v) .. ", past the end of the file", true end
            return D.Size(v)
        end)
        S.U(4, "DWORD", "Required", function(v) return v % 2 == 1 and "required" or "optional" end)
        S.End()
        regions[guid] = {offset = offset, length = length}
    end
    S.End()
    return regions
end

-- The log: entries of 4 KiB sectors from the log's start, each with its
-- header; only the headers are shown.
local function Log(h)
    if h.logLength == 0 or h.logOffset + h.logLength > size then return end
    S.At(h.logOffset)
    S.Struct("table", "Log", D.Size(h.logLength) .. " at " .. S.Hex(h.logOffset))
    local at, n = h.logOffset, 0
    while at + 64 <= h.logOffset + h.logLength and n < LOG_ENTRY_LIMIT do
        S.At(at)
        if PeekBytes(4).Data ~= "loge" then break end
        local head = PeekBytes(64).Data
        local length = D.u32(head, 9)
        local ok = length >= 4 * KIB and length % (4 * KIB) == 0 and at + length <= h.logOffset + h.logLength
        local crc = ok and Crc(at, length, 5)
        S.Struct("struct", "LogEntry[" .. n .. "]")
        S.Text(4, "char", "Signature")
        if crc then ChecksumField(crc) else S.U(4, "DWORD", "Checksum", nil, Hex) end
        S.U(4, "DWORD", "EntryLength", function() if not ok then return "does not fit the log", true end end)
        S.U(4, "DWORD", "Tail")
        S.U(8, "QWORD", "SequenceNumber")
        S.U(4, "DWORD", "DescriptorCount")
        S.U(4, "DWORD", "Reserved")
        D.Guid("GUID", "LogGuid")
        S.U(8, "QWORD", "FlushedFileOffset", nil, Hex)
        S.U(8, "QWORD", "LastFileOffset", nil, Hex)
        S.End()
        if not ok then break end
        at, n = at + length, n + 1
    end
    if n == 0 then S.Note("no log entries") end
    S.At(h.logOffset + h.logLength)
    S.End()
end

local function MetadataItem(name, length)
    if name == "FileParameters" and length >= 8 then
        disk.blockSize = S.U(4, "DWORD", "BlockSize", function(v)
            if v < MIB or v > 256 * MIB or v % MIB ~= 0 then return "not 1 to 256 MiB", true end
            return D.Size(v)
        end)
        local flags = S.U(4, "DWORD", "Flags", S.Flags({{1, "LeaveBlocksAllocated"}, {2, "HasParent"}}), Hex)
        disk.hasParent = TestBit(flags, 2)
    elseif name == "VirtualDiskSize" and length >= 8 then
        disk.size = S.U(8, "QWORD", "VirtualDiskSize", function(v) return D.Size(v) end)
    elseif name == "VirtualDiskId" and length >= 16 then
        D.Guid("GUID", "VirtualDiskId")
    elseif (name == "LogicalSectorSize" or name == "PhysicalSectorSize") and length >= 4 then
        local v = S.U(4, "DWORD", name, function(v) if v ~= 512 and v ~= 4096 then return "neither 512 nor 4096", true end end)
        if name == "LogicalSectorSize" then disk.sector = v end
    elseif name == "ParentLocator" and length >= 20 then
        D.Guid("GUID", "LocatorType")
        S.U(2, "WORD", "Reserved")
        local count = S.U(2, "WORD", "KeyValueCount")
        local base = S.Pos() - 20
        local entries = {}
        for i = 0, math.min(count, 64) - 1 do
            if S.Pos() + 12 > base + length then break end
            S.Struct("struct", "KeyValue[" .. i .. "]")
            local ko = S.U(4, "DWORD", "KeyOffset")
            local vo = S.U(4, "DWORD", "ValueOffset")
            local kl = S.U(2, "WORD", "KeyLength")
            local vl = S.U(2, "WORD", "ValueLength")
            S.End()
            entries[#entries + 1] = {ko, kl, vo, vl}
        end
        for i, e in ipairs(entries) do
            for k = 0, 1 do
                local offset, n = e[1 + 2 * k], e[2 + 2 * k]
                if offset + n <= length and n > 0 then
                    S.At(base + offset)
                    D.Value(n, "wchar_t", (k == 0 and "Key[" or "Value[") .. (i - 1) .. "]",
                        D.Utf16(PeekBytes(n).Data), nil, true)
                end
            end
        end
    end
end

local function Metadata(region)
    if not region or region.offset + math.max(region.length, 32) > size then
        S.Warn("no metadata region in the file")
        return
    end
    local at = region.offset
    S.At(at)
    S.Struct("struct", "Metadata", D.Size(region.length) .. " at " .. S.Hex(at))
    S.Text(8, "char", "Signature", function(v) if v ~= "metadata" then return "not metadata", true end end)
    S.U(2, "WORD", "Reserved")
    local count = S.U(2, "WORD", "EntryCount", function(v) if v > 2047 then return "more than 2047", true end end)
    S.Raw(20, "BYTE", "Reserved2")
    local items = {}
    for i = 0, math.min(count, 2047) - 1 do
        if S.Pos() + 32 > at + region.length then S.Warn("the table runs past the region") break end
        local guid = D.GuidText(PeekBytes(16).Data)
        local name = itemNames[guid]
        S.Struct("struct", "Entry[" .. i .. "]", name or "unknown item")
        D.Guid("GUID", "ItemId", function() return name or "unknown" end)
        local offset = S.U(4, "DWORD", "Offset", nil, Hex)
        local length = S.U(4, "DWORD", "Length")
        S.U(4, "DWORD", "Flags", S.Flags({{1, "IsUser"}, {2, "IsVirtualDisk"}, {4, "IsRequired"}}), Hex)
        S.U(4, "DWORD", "Reserved")
        S.End()
        if offset + length > region.length then
            S.Warn("item " .. i .. " runs past the metadata region")
        else
            items[#items + 1] = {index = i, name = name or "unknown", offset = offset, length = length}
        end
    end
    table.sort(items, function(a, b) return a.offset < b.offset end)
    for _, item in ipairs(items) do
        S.At(at + item.offset)
        S.Struct("struct", "Item[" .. item.index .. "]", item.name .. ", " .. S.Dec(item.length) .. " bytes")
        MetadataItem(item.name, item.length)
        local used = S.Pos() - (at + item.offset)
        if used < item.length then S.Raw(item.length - used, "BYTE", "Data") end
        S.End()
    end
    S.At(at + region.length)
    S.End()
end

local function Bat(region)
    if not region or region.offset + region.length > size then
        S.Warn("no block allocation table in the file")
        return
    end
    if not (disk.blockSize and disk.size and disk.sector) then
        S.Warn("the metadata lacks the block size, disk size or sector size: the table is not read")
        return
    end
    local chunkRatio = 8388608 * disk.sector / disk.blockSize
    local payload = math.ceil(disk.size / disk.blockSize)
    local bitmaps = math.ceil(payload / chunkRatio)
    local count = disk.hasParent and bitmaps * (chunkRatio + 1) or payload + math.floor((payload - 1) / chunkRatio)
    S.At(region.offset)
    S.Struct("table", "BlockAllocationTable", S.Dec(count) .. " entries, a sector bitmap after every "
        .. S.Dec(chunkRatio) .. " payload blocks")
    if count * 8 > region.length then
        S.Warn("the disk needs " .. S.Dec(count) .. " entries; the region holds " .. S.Dec(region.length / 8))
        count = math.floor(region.length / 8)
    end
    local raw = count > 0 and S.BytesAt(region.offset, count * 8) or ""
    local states = {}
    R.Each(count, limit, "entries", function(i)
        S.At(region.offset + i * 8)
        local bitmap = (i + 1) % (chunkRatio + 1) == 0
        local lo, hi = D.u32(raw, i * 8 + 1), D.u32(raw, i * 8 + 5)
        local state = lo % 8
        local offset = (hi * 4096 + math.floor(lo / MIB)) * MIB
        local block = i - math.floor(i / (chunkRatio + 1))
        local name = bitmap and "SectorBitmap[" .. math.floor(i / (chunkRatio + 1)) .. "]" or "Payload[" .. block .. "]"
        S.U(8, "QWORD", name, function()
            local text = (bitmap and bitmapStates or payloadStates)[state]
            if not text then return "state " .. state .. ": unknown", true end
            if state == 6 or state == 7 then
                text = text .. " at " .. S.Hex(offset)
                if offset + (bitmap and MIB or disk.blockSize) > size then return text .. ", past the end of the file", true end
            end
            if not bitmap then text = "guest " .. S.Hex(block * disk.blockSize) .. ": " .. text end
            return text
        end, Hex)
    end)
    for i = 0, count - 1 do
        local state = D.u32(raw, i * 8 + 1) % 8
        if (i + 1) % (chunkRatio + 1) ~= 0 then states[state] = (states[state] or 0) + 1 end
    end
    local t = {}
    for state = 0, 7 do
        if states[state] then t[#t + 1] = states[state] .. " " .. (payloadStates[state] or "state " .. state) end
    end
    S.Note("payload blocks: " .. table.concat(t, ", "))
    S.At(region.offset + region.length)
    S.End()
end

S.Run(function()
    S.Begin(8, 28, 72)
    size = S.Left()
    limit = S.Limit(10000)
    if size < 320 * KIB then S.Stop("a VHDX header area needs 320 KiB; the file has " .. size .. " bytes") end
    FileIdentifier()
    local headers = {Header(0), Header(1)}
    local current
    for _, h in ipairs(headers) do
        if h.valid and (not current or h.sequence > current.sequence) then current = h end
    end
    if not current then S.Stop("neither header is valid") end
    S.Note("the current header is the one with sequence number " .. S.Dec(current.sequence))
    local tables = {RegionTable(0), RegionTable(1)}
    local regions = tables[1][BAT_GUID] and tables[1] or tables[2]
    Log(current)
    if current.logActive then S.Warn("the log holds changes not yet applied: the tables may be out of date") end
    Metadata(regions[METADATA_GUID])
    Bat(regions[BAT_GUID])
end)
