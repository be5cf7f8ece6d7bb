-- VMware virtual disk (VMDK): a sparse extent's header, embedded descriptor, grain directories and grain tables with the guest-to-file grain mapping, stream-optimized markers with compressed grains; or a descriptor file with its extents
-- magic: 0 "KDMV"
-- magic: 0 "# Disk DescriptorFile"
-- extensions: vmdk
-- param: limit the most grain table entries and markers listed (default 10000; all: every one)
local S = require "layout"
local D = require "disk"
local R = require "rows"

local SECTOR = 512
local GD_AT_END = 18446744073709551615
local LINE_LIMIT = 4096     -- descriptor lines listed
local TABLE_LIMIT = 16384   -- grain tables read

local markerTypes = {[0] = "end of stream", [1] = "grain table", [2] = "grain directory", [3] = "footer"}

local size, limit
local h = {}

local function Sectors(v)
    return S.Dec(v) .. " sectors, " .. D.Size(v * SECTOR)
end

local function SectorOffset(n)
    return function(v)
        if v == 0 then return "none" end
        if v >= GD_AT_END then return "at the end of the stream (see the footer)" end
        if v * SECTOR + (n or 1) > size then return "sector " .. S.Dec(v) .. ", past the end of the file", true end
        return "sector " .. S.Dec(v) .. ", offset " .. S.Hex(v * SECTOR)
    end
end

-- The descriptor's text, a line at a time; extents and the create type
-- are picked out on the way.
local function Descriptor(at, length)
    local text = S.BytesAt(at, length)
    local stop = string.find(text, "%z") or #text + 1
    S.At(at)
    S.Struct("struct", "Descriptor", S.Dec(stop - 1) .. " bytes of text")
    local from, n = 1, 0
    while from < stop do
        if n >= LINE_LIMIT then
            S.Note("more descriptor lines not listed")
            break
        end
        local eol = string.find(text, "\n", from, true)
        if not eol or eol >= stop then eol = stop - 1 end
        local line = string.sub(text, from, eol)
        local access, sectors, kind, file = string.match(line, '^(%u+)%s+(%d+)%s+(%u+)%s*"?([^"\n]*)')
        local typ = string.match(line, '^createType%s*=%s*"([^"]*)"')
        local comment = access and (Sectors(tonumber(sectors)) .. ", " .. kind .. " extent")
            or typ and "create type" or nil
        S.Text(#line, "char", "Line[" .. n .. "]", comment)
        if typ then h.createType = typ end
        from, n = eol + 1, n + 1
    end
    if stop <= length then
        S.At(at + stop - 1)
        S.Raw(length - stop + 1, "BYTE", "Padding", "zeros after the text")
    end
    S.End()
end

local function Header(name)
    S.Struct("struct", name, "512 bytes")
    local e = {}
    S.Text(4, "char", "MagicNumber", function(v) if v ~= "KDMV" then return "not KDMV", true end end)
    e.version = S.U(4, "DWORD", "Version", function(v) if v < 1 or v > 3 then return "unknown version", true end end)
    e.flags = S.U(4, "DWORD", "Flags", S.Flags({{0x1, "valid new line test"}, {0x2, "redundant grain table"},
        {0x4, "zeroed grains"}, {0x10000, "compressed grains"}, {0x20000, "markers"}}), Hex)
    e.capacity = S.U(8, "QWORD", "Capacity", Sectors)
    e.grainSize = S.U(8, "QWORD", "GrainSize", function(v)
        if v < 8 or v > 128 or v % 2 ~= 0 then return "not a power of two from 8 to 128 sectors", true end
        return Sectors(v)
    end)
    e.descriptorOffset = S.U(8, "QWORD", "DescriptorOffset", SectorOffset())
    e.descriptorSize = S.U(8, "QWORD", "DescriptorSize", Sectors)
    e.gtes = S.U(4, "DWORD", "NumGTEsPerGT", function(v) if v ~= 512 then return "not 512", true end end)
    e.rgdOffset = S.U(8, "QWORD", "RgdOffset", SectorOffset())
    e.gdOffset = S.U(8, "QWORD", "GdOffset", SectorOffset())
    e.overhead = S.U(8, "QWORD", "OverHead", Sectors)
    S.U(1, "BYTE", "UncleanShutdown", function(v) return v ~= 0 and "not closed cleanly" or "clean" end)
    local lineEnds = PeekBytes(4).Data
    S.Raw(4, "BYTE", "LineEndCharacters", function()
        if lineEnds ~= "\n \r\n" then return "damaged by a text-mode transfer", true end
        return "\\n, space, \\r\\n as written"
    end)
    e.compression = S.U(2, "WORD", "CompressAlgorithm", S.Enum({[0] = "none", [1] = "deflate"}))
    S.Raw(433, "BYTE", "Pad[433]")
    S.End()
    return e
end

-- A grain directory: where each grain table lies.
local function Directory(name, offset, count)
    if offset == 0 or offset >= GD_AT_END then return nil end
    local at = offset * SECTOR
    if at + count * 4 > size then
        S.Warn(name .. " runs past the end of the file")
        return nil
    end
    local raw = S.BytesAt(at, count * 4)
    S.At(at)
    S.Struct("table", name, S.Dec(count) .. " entries")
    R.Each(count, limit, "entries", function(i)
        S.At(at + i * 4)
        S.U(4, "DWORD", "GDE[" .. i .. "]", function(v)
            if v == 0 then return "no grain table" end
            return "grain table at " .. SectorOffset(h.gtes * 4)(v)
        end)
    end)
    S.End()
    local tables = {}
    for i = 0, count - 1 do tables[i] = D.u32(raw, i * 4 + 1) end
    return tables
end

local listed = 0

local function GrainTable(index, sector, redundant)
    local at = sector * SECTOR
    local raw = S.BytesAt(at, h.gtes * 4)
    local other = redundant and redundant ~= 0 and (redundant * SECTOR + h.gtes * 4 <= size)
        and S.BytesAt(redundant * SECTOR, h.gtes * 4)
    local grainBytes = h.grainSize * SECTOR
    local used, shown, zero = 0, 0, 0
    S.At(at)
    S.Struct("table", "GrainTable[" .. index .. "]", "guest offsets from " .. S.Hex(index * h.gtes * grainBytes))
    for k = 0, h.gtes - 1 do
        local v = D.u32(raw, k * 4 + 1)
        if v ~= 0 then
            used = used + 1
            if v == 1 and h.zeroed then zero = zero + 1 end
            if listed < limit then
                listed, shown = listed + 1, shown + 1
                S.At(at + k * 4)
                local guest = (index * h.gtes + k) * grainBytes
                S.U(4, "DWORD", "GTE[" .. k .. "]", function()
                    if v == 1 and h.zeroed then return "guest " .. S.Hex(guest) .. ": reads as zeros" end
                    local text = "guest " .. S.Hex(guest) .. ": grain at " .. S.Hex(v * SECTOR)
                    if v * SECTOR + (h.compressed and 12 or grainBytes) > size then
                        return text .. ", past the end of the file", true
                    end
                    return text
                end)
            end
        end
    end
    S.Unlisted(shown, used, shown, "used entries")
    if other and other ~= raw then S.Warn("the redundant grain table differs") end
    S.At(at + h.gtes * 4)
    S.Line("", "(summary)", S.Dec(used - zero) .. " grains allocated, " .. S.Dec(zero) .. " zeroed, "
        .. S.Dec(h.gtes - used) .. " not allocated")
    S.End()
end

-- Stream-optimized extents: after the overhead, compressed grains and
-- metadata markers follow each other, each starting on a sector.
local function Markers()
    local at = h.overhead * SECTOR
    if at >= size then return end
    S.At(at)
    S.Struct("table", "Stream", "markers from " .. S.Hex(at))
    local n, shown = 0, 0
    while at + 12 <= size do
        S.At(at)
        local head = PeekBytes(math.min(16, size - at)).Data
        local value, length = D.u64(head, 1), D.u32(head, 9)
        local list = shown < limit
        if length > 0 then
            -- A compressed grain: its guest sector and the deflate stream.
            if list then
                S.Struct("struct", "Grain[" .. n .. "]", "guest offset " .. S.Hex(value * SECTOR))
                S.U(8, "QWORD", "Lba", function(v) return "guest offset " .. S.Hex(v * SECTOR) end)
                S.U(4, "DWORD", "Size")
                S.Block(length, "BYTE", "Data", "deflate stream")
                S.End()
            end
            at = at + math.ceil((12 + length) / SECTOR) * SECTOR
        else
            local typ = D.u32(head, 13)
            if list then
                S.Struct("struct", "Marker[" .. n .. "]", markerTypes[typ] or "unknown")
                S.U(8, "QWORD", "NumSectors")
                S.U(4, "DWORD", "Size")
                S.U(4, "DWORD", "Type", S.Enum(markerTypes))
                S.Raw(496, "BYTE", "Pad")
                if typ == 3 and value >= 1 and S.Left() >= SECTOR then Header("FooterHeader") end
                if value > 0 and typ ~= 3 then S.Block(value * SECTOR, "BYTE", "Data", markerTypes[typ]) end
                S.End()
            end
            at = at + SECTOR + (typ == 0 and 0 or value * SECTOR)
        end
        n = n + 1
        if list then shown = shown + 1 end
        if length == 0 and D.u32(head, 13) == 0 then break end
    end
    S.Unlisted(shown, n, shown, "grains and markers")
    if at < size then S.Note(S.Dec(size - at) .. " bytes after the end-of-stream marker") end
    if at > size then S.Warn("the stream is cut short") end
    S.End()
end

local function Sparse()
    local e = Header("SparseExtentHeader")
    h.gtes, h.grainSize = e.gtes, e.grainSize
    h.zeroed = TestBit(e.flags, 0x4)
    h.compressed = TestBit(e.flags, 0x10000)
    h.overhead = e.overhead
    if h.gtes == 0 or h.grainSize == 0 then S.Stop("no grain tables: the header is damaged") end
    if e.descriptorOffset > 0 and e.descriptorSize > 0 then
        if (e.descriptorOffset + e.descriptorSize) * SECTOR > size then
            S.Warn("the descriptor runs past the end of the file")
        else
            Descriptor(e.descriptorOffset * SECTOR, e.descriptorSize * SECTOR)
        end
    end
    local gd, rgd = e.gdOffset, e.rgdOffset
    if gd >= GD_AT_END and size >= 3 * SECTOR then
        -- The directory's place is in the footer: a copy of the header one
        -- sector after the footer marker, two sectors before the end.
        local footer = S.BytesAt(size - 3 * SECTOR, SECTOR)
        if string.sub(footer, 1, 4) == "KDMV" then gd = D.u64(footer, 57) end
    end
    local count = math.ceil(e.capacity / (e.grainSize * e.gtes))
    local tables = Directory("GrainDirectory", gd, count)
    local redundant = Directory("RedundantGrainDirectory", rgd, count)
    if tables then
        local read = 0
        for i = 0, count - 1 do
            local sector = tables[i]
            if sector ~= 0 then
                if sector * SECTOR + e.gtes * 4 > size then
                    S.Warn("grain table " .. i .. " lies past the end of the file")
                elseif read >= TABLE_LIMIT then
                    S.Note("more grain tables not read")
                    break
                else
                    GrainTable(i, sector, redundant and redundant[i])
                    read = read + 1
                end
            end
        end
    end
    if h.compressed and TestBit(e.flags, 0x20000) then Markers() end
end

S.Run(function()
    S.Begin(8, 26, 64)
    size = S.Left()
    limit = S.Limit(10000)
    if size < 4 then S.Stop("the file is too short for a VMDK") end
    if PeekBytes(4).Data == "KDMV" then
        if size < SECTOR then S.Stop("a sparse extent header needs 512 bytes; the file has " .. size) end
        Sparse()
    elseif PeekBytes(math.min(size, 21)).Data == "# Disk DescriptorFile" then
        Descriptor(0, math.min(size, 65536))
        if size > 65536 then S.Warn("a descriptor file of more than 64 KiB: the rest is not read") end
    else
        S.Stop("neither a sparse extent (KDMV) nor a descriptor file")
    end
end)
