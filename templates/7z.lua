-- 7z archive: signature header with checked CRCs, packed streams as a block, the next header's properties (streams, folders and coders, file names, times, attributes), an encoded header's streams
-- magic: 0 "7z" BC AF 27 1C
-- extensions: 7z
-- param: limit the most files, sizes and CRCs listed (default 5000; all: every one)
local S = require "layout"
local A = require "archive"
local crc32 = require "crc32"

local ids = {[0x00] = "End", [0x01] = "Header", [0x02] = "ArchiveProperties", [0x03] = "AdditionalStreamsInfo",
    [0x04] = "MainStreamsInfo", [0x05] = "FilesInfo", [0x06] = "PackInfo", [0x07] = "UnPackInfo",
    [0x08] = "SubStreamsInfo", [0x09] = "Size", [0x0A] = "CRC", [0x0B] = "Folder", [0x0C] = "CodersUnPackSize",
    [0x0D] = "NumUnPackStream", [0x0E] = "EmptyStream", [0x0F] = "EmptyFile", [0x10] = "Anti", [0x11] = "Name",
    [0x12] = "CTime", [0x13] = "ATime", [0x14] = "MTime", [0x15] = "WinAttributes", [0x16] = "Comment",
    [0x17] = "EncodedHeader", [0x18] = "StartPos", [0x19] = "Dummy"}
local codecs = {["00"] = "Copy", ["03"] = "Delta", ["04"] = "x86 BCJ", ["21"] = "LZMA2", ["030101"] = "LZMA",
    ["03030103"] = "BCJ", ["0303011B"] = "BCJ2", ["03030205"] = "PPC", ["03030401"] = "IA64",
    ["03030501"] = "ARM", ["03030701"] = "ARMT", ["03030805"] = "SPARC", ["030401"] = "PPMD",
    ["040108"] = "Deflate", ["040109"] = "Deflate64", ["040202"] = "BZip2", ["06F10701"] = "7zAES",
    ["0A"] = "ARM64"}

-- Entries listed one by one (files, sizes, CRCs); the rest is read quietly.
local LIST_LIMIT = S.Limit(5000)
-- Headers read for the CRC check at most.
local CRC_LIMIT = 16777216
local DEPTH_LIMIT = 8

local headerEnd = 0     -- the end of the next header: no field may pass it

local function Room()
    return headerEnd - S.Pos()
end

local function NeedRoom(n, what)
    if n > Room() then S.Stop(what .. " runs past the end of the header") end
end

-- A 7z number: the leading one bits of the first byte count the bytes
-- that follow (little-endian); the first byte's other bits are the top.
local function PeekNumber()
    NeedRoom(1, "number")
    local first = string.byte(PeekBytes(1).Data)
    local extra, mask = 0, 128
    while extra < 8 and first >= mask do
        first = first - mask
        extra = extra + 1
        mask = mask / 2
    end
    NeedRoom(1 + extra, "number")
    local data = PeekBytes(1 + extra).Data
    local v = S.LE(data, 2, extra)
    if extra < 8 then v = v + first * 256 ^ extra end
    return v, 1 + extra
end

local function Number(name, comment)
    local v, length = PeekNumber()
    return S.Decoded(length, "NUMBER", name, v, comment)
end

local function QuietNumber()
    local v, length = PeekNumber()
    ReadBytes(length)
    return v
end

local function Id(expected)
    NeedRoom(1, "property id")
    local v = string.byte(PeekBytes(1).Data)
    S.U(1, "ID", "PropertyId", function(x) return ids[x] or "unknown property", not ids[x] end, Hex)
    return v
end

local function PeekId()
    NeedRoom(1, "property id")
    return string.byte(PeekBytes(1).Data)
end

-- Numbers listed up to the limit, the rest read quietly.
local function Numbers(count, name)
    for i = 0, count - 1 do
        if i >= LIST_LIMIT then
            for _ = i, count - 1 do QuietNumber() end
            S.Note((count - LIST_LIMIT) .. " more not listed")
            return
        end
        Number(name .. "[" .. i .. "]")
    end
end

-- A bit vector of `count` bits, most significant bit first; returns the
-- number of set bits and the bits as a table.
local function BitVector(count, name)
    local bytes = math.ceil(count / 8)
    NeedRoom(bytes, name)
    local data = bytes > 0 and PeekBytes(bytes).Data or ""
    local bits, set = {}, 0
    for i = 0, count - 1 do
        local b = string.byte(data, math.floor(i / 8) + 1)
        local bit = math.floor(b / 2 ^ (7 - i % 8)) % 2 == 1
        bits[i] = bit
        if bit then set = set + 1 end
    end
    if bytes > 0 then S.Raw(bytes, "BITS", name .. "[" .. count .. "]", set .. " of " .. count .. " set", 16) end
    return set, bits
end

-- Digests: all defined, or a bit vector saying which; then a CRC each.
local function Digests(count)
    NeedRoom(1, "digests")
    local all = S.U(1, "BYTE", "AllAreDefined")
    local defined = count
    if all == 0 then defined = BitVector(count, "Defined") end
    NeedRoom(defined * 4, "CRCs")
    for i = 0, defined - 1 do
        if i >= LIST_LIMIT then
            S.SkipBytes((defined - i) * 4)
            S.Note((defined - LIST_LIMIT) .. " more CRCs not listed")
            break
        end
        S.U(4, "DWORD", "Crc[" .. i .. "]", nil, Hex)
    end
end

local function PackInfo()
    S.Struct("section", "PackInfo")
    Id()
    Number("PackPos", function(v) return "packed streams start at " .. S.Hex(32 + v) end)
    local count = Number("NumPackStreams")
    NeedRoom(count, "pack streams")
    while true do
        local id = PeekId()
        if id == 0x00 then Id() break end
        Id()
        if id == 0x09 then
            Numbers(count, "PackSize")
        elseif id == 0x0A then
            Digests(count)
        else
            S.Stop("unexpected property in PackInfo")
        end
    end
    S.End()
end

local function Folder(index)
    S.Struct("folder", "Folder[" .. index .. "]")
    local coders = Number("NumCoders")
    NeedRoom(coders, "coders")
    if coders > 64 then S.Stop("more than 64 coders in a folder") end
    local totalIn, totalOut = 0, 0
    for c = 0, coders - 1 do
        NeedRoom(1, "coder")
        local flags = string.byte(PeekBytes(1).Data)
        local idSize = flags % 16
        NeedRoom(1 + idSize, "coder id")
        local codecHex = string.gsub(S.HexBytes(string.sub(PeekBytes(1 + idSize).Data, 2)), " ", "")
        S.Struct("coder", "Coder[" .. c .. "]", codecs[codecHex] or "codec " .. codecHex)
        S.U(1, "BYTE", "Flags", function(v)
            local t = {"id of " .. idSize .. " bytes"}
            if TestBit(v, 0x10) then t[#t + 1] = "complex" end
            if TestBit(v, 0x20) then t[#t + 1] = "properties" end
            return table.concat(t, ", ")
        end, Hex)
        if idSize > 0 then S.Raw(idSize, "BYTE", "CodecId[" .. idSize .. "]", codecs[codecHex]) end
        local ins, outs = 1, 1
        if TestBit(flags, 0x10) then
            ins = Number("NumInStreams")
            outs = Number("NumOutStreams")
        end
        totalIn, totalOut = totalIn + ins, totalOut + outs
        if TestBit(flags, 0x20) then
            local size = Number("PropertiesSize")
            NeedRoom(size, "coder properties")
            if size > 0 then S.Raw(size, "BYTE", "Properties[" .. S.Dec(size) .. "]") end
        end
        S.End()
    end
    if totalOut > 256 or totalIn > 256 then S.Stop("too many coder streams") end
    for b = 0, totalOut - 2 do
        S.Struct("bind", "BindPair[" .. b .. "]")
        Number("InIndex")
        Number("OutIndex")
        S.End()
    end
    local packed = totalIn - (totalOut - 1)
    if packed > 1 then
        for p = 0, packed - 1 do Number("PackedStream[" .. p .. "]") end
    end
    S.End()
    return totalOut
end

local function UnPackInfo()
    S.Struct("section", "UnPackInfo")
    Id()
    if PeekId() ~= 0x0B then S.Stop("UnPackInfo without Folder") end
    Id()
    local count = Number("NumFolders")
    NeedRoom(count, "folders")
    local external = S.U(1, "BYTE", "External")
    if external ~= 0 then S.Stop("folders stored elsewhere (External) are not followed") end
    local outs = {}
    for f = 0, count - 1 do
        if f >= LIST_LIMIT then S.Stop("more than " .. LIST_LIMIT .. " folders; the rest is not listed") end
        outs[f] = Folder(f)
    end
    if PeekId() ~= 0x0C then S.Stop("UnPackInfo without CodersUnPackSize") end
    Id()
    for f = 0, count - 1 do
        for o = 0, outs[f] - 1 do Number("UnPackSize[" .. f .. "." .. o .. "]") end
    end
    while true do
        local id = PeekId()
        Id()
        if id == 0x00 then break end
        if id == 0x0A then Digests(count) else S.Stop("unexpected property in UnPackInfo") end
    end
    S.End()
    return count
end

local function SubStreamsInfo(folders)
    S.Struct("section", "SubStreamsInfo")
    Id()
    local perFolder = {}
    local total = 0
    for f = 0, folders - 1 do perFolder[f] = 1 end
    total = folders
    local id = PeekId()
    if id == 0x0D then
        Id()
        total = 0
        for f = 0, folders - 1 do
            perFolder[f] = f < LIST_LIMIT and Number("NumUnPackStream[" .. f .. "]") or QuietNumber()
            total = total + perFolder[f]
        end
        id = PeekId()
    end
    NeedRoom(0, "sizes")
    if id == 0x09 then
        Id()
        local listed = 0
        for f = 0, folders - 1 do
            for s = 1, perFolder[f] - 1 do
                if listed < LIST_LIMIT then Number("UnPackSize[" .. listed .. "]") else QuietNumber() end
                listed = listed + 1
            end
        end
        id = PeekId()
    end
    while id ~= 0x00 do
        Id()
        if id == 0x0A then Digests(total) else S.Stop("unexpected property in SubStreamsInfo") end
        id = PeekId()
    end
    Id()
    S.End()
end

local function StreamsInfo(name)
    S.Struct("section", name)
    Id()
    local folders = 0
    while true do
        local id = PeekId()
        if id == 0x00 then Id() break end
        if id == 0x06 then PackInfo()
        elseif id == 0x07 then folders = UnPackInfo()
        elseif id == 0x08 then SubStreamsInfo(folders)
        else S.Stop("unexpected property " .. S.Hex(id, 2) .. " in " .. name) end
    end
    S.End()
end

local function Names(size)
    local finish = S.Pos() + size
    local external = S.U(1, "BYTE", "External")
    if external ~= 0 then
        S.At(finish)
        return
    end
    local index = 0
    while S.Pos() + 2 <= finish do
        if index >= LIST_LIMIT then
            A.Blob(finish - S.Pos(), "BYTE", "MoreNames", "not listed")
            break
        end
        local length, found = UnicodeStringLength()
        if not found or S.Pos() + length + 2 > finish then
            A.Blob(finish - S.Pos(), "BYTE", "Rest", "a name without its terminator")
            S.Warn("the names end without a terminator")
            break
        end
        local text = length > 0 and ReadBytes(length).Data or ""
        S.SkipBytes(2)
        PrintType("WCHAR")
        PrintName("Name[" .. index .. "]")
        PrintDoubleQuotedString(StringFromUnicode(text))
        CrLf()
        index = index + 1
    end
    if S.Pos() < finish then A.Blob(finish - S.Pos(), "BYTE", "Rest") end
end

local function Times(size, files, name)
    local finish = S.Pos() + size
    local all = S.U(1, "BYTE", "AllAreDefined")
    local defined = files
    if all == 0 then defined = BitVector(files, "Defined") end
    local external = S.U(1, "BYTE", "External")
    for i = 0, defined - 1 do
        if external ~= 0 or S.Pos() + 8 > finish then break end
        if i >= LIST_LIMIT then S.Note((defined - LIST_LIMIT) .. " more not listed") break end
        local item = ReadBytes(8)
        local t = DecodeFileTime(item, true)
        PrintType("FILETIME")
        PrintName(name .. "[" .. i .. "]")
        PrintUI64(item)
        if t then
            PrintSLComment(string.format("%04d-%02d-%02d %02d:%02d:%02d UTC", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second))
        end
        CrLf()
    end
    if S.Pos() < finish then A.Blob(finish - S.Pos(), "BYTE", "Rest") end
end

local function Attributes(size, files)
    local finish = S.Pos() + size
    local all = S.U(1, "BYTE", "AllAreDefined")
    local defined = files
    if all == 0 then defined = BitVector(files, "Defined") end
    local external = S.U(1, "BYTE", "External")
    for i = 0, defined - 1 do
        if external ~= 0 or S.Pos() + 4 > finish then break end
        if i >= LIST_LIMIT then S.Note((defined - LIST_LIMIT) .. " more not listed") break end
        S.U(4, "DWORD", "Attributes[" .. i .. "]", function(v)
            local t = {}
            if TestBit(v, 0x10) then t[#t + 1] = "directory" end
            if TestBit(v, 0x20) then t[#t + 1] = "archive" end
            if TestBit(v, 0x8000) then t[#t + 1] = string.format("Unix mode %o", math.floor(v / 65536)) end
            return table.concat(t, ", ")
        end, Hex)
    end
    if S.Pos() < finish then A.Blob(finish - S.Pos(), "BYTE", "Rest") end
end

local function FilesInfo()
    S.Struct("section", "FilesInfo")
    Id()
    local files = Number("NumFiles")
    NeedRoom(math.ceil(files / 8), "files")
    while true do
        local id = PeekId()
        if id == 0x00 then Id() break end
        S.Struct("property", ids[id] or ("Property " .. S.Hex(id, 2)))
        Id()
        local size = Number("Size")
        NeedRoom(size, "file property")
        local finish = S.Pos() + size
        if size > 0 then
            if id == 0x11 then Names(size)
            elseif id == 0x12 or id == 0x13 or id == 0x14 then Times(size, files, ids[id])
            elseif id == 0x15 then Attributes(size, files)
            elseif id == 0x0E or id == 0x0F or id == 0x10 then
                BitVector(math.min(files, size * 8), ids[id])
                if S.Pos() < finish then A.Blob(finish - S.Pos(), "BYTE", "Rest") end
            else
                A.Blob(size, "BYTE", "Data[" .. S.Dec(size) .. "]")
            end
        end
        S.At(finish)
        S.End()
    end
    S.End()
end

local function Header()
    S.Struct("section", "Header")
    Id()
    while true do
        local id = PeekId()
        if id == 0x00 then Id() break end
        if id == 0x02 then
            S.Struct("section", "ArchiveProperties")
            Id()
            while PeekId() ~= 0x00 do
                Id()
                local size = Number("Size")
                NeedRoom(size, "archive property")
                if size > 0 then A.Blob(size, "BYTE", "Data[" .. S.Dec(size) .. "]") end
            end
            Id()
            S.End()
        elseif id == 0x03 then StreamsInfo("AdditionalStreamsInfo")
        elseif id == 0x04 then StreamsInfo("MainStreamsInfo")
        elseif id == 0x05 then FilesInfo()
        else S.Stop("unexpected property " .. S.Hex(id, 2) .. " in Header") end
    end
    S.End()
end

local function CrcOf(from, size)
    if size > CRC_LIMIT then return nil end
    local save = S.GetFilePosition()
    S.Seek(from)
    local value = size > 0 and crc32.Update(0, ReadBytes(size).Data) or 0
    S.SetFilePosition(save)
    return value
end

local function CrcComment(computed)
    return function(v)
        if not computed then return "not checked (large or out of the file)" end
        if v == computed then return "OK" end
        return "mismatch: computed " .. S.Hex(computed, 8), true
    end
end

S.Run(function()
    S.Begin(10, 24, 64)
    local size = S.Left()
    S.Need(32, "signature header")
    local head = PeekBytes(32).Data
    if string.sub(head, 1, 6) ~= "7z\188\175\39\28" then S.Stop("no 7z signature") end
    local nextOffset = S.LE(head, 13, 8)
    local nextSize = S.LE(head, 21, 8)
    local nextAt = 32 + nextOffset
    local inFile = nextAt + nextSize <= size

    S.Struct("header", "SignatureHeader")
    S.Raw(6, "BYTE", "Signature[6]", "'7z' BC AF 27 1C")
    S.U(1, "BYTE", "MajorVersion")
    S.U(1, "BYTE", "MinorVersion")
    S.U(4, "DWORD", "StartHeaderCrc", CrcComment(CrcOf(12, 20)), Hex)
    S.U(8, "QWORD", "NextHeaderOffset", function(v) return "at " .. S.Hex(32 + v) end)
    S.U(8, "QWORD", "NextHeaderSize")
    S.U(4, "DWORD", "NextHeaderCrc", CrcComment(inFile and CrcOf(nextAt, nextSize)), Hex)
    S.End()

    if nextAt > size then
        A.Blob(size - 32, "BYTE", "PackedStreams[" .. S.Dec(size - 32) .. "]")
        S.Stop("the next header lies beyond the end of the file: the archive is cut short")
    end
    if nextOffset > 0 then
        A.Blob(nextOffset, "BYTE", "PackedStreams[" .. S.Dec(nextOffset) .. "]", "compressed file data and headers")
    end
    if nextSize == 0 then
        S.Note("no next header: an empty archive")
        return
    end
    if not inFile then
        S.Warn("the next header runs past the end of the file")
        nextSize = size - nextAt
    end
    headerEnd = nextAt + nextSize
    S.Struct("header", "NextHeader", S.Dec(nextSize) .. " bytes")
    local id = PeekId()
    if id == 0x01 then
        Header()
    elseif id == 0x17 then
        S.Note("encoded header: the real header is packed into a stream, described here")
        StreamsInfo("EncodedHeader")
    else
        S.Stop("the next header starts with neither Header nor EncodedHeader")
    end
    S.End()
    local rest = size - S.Pos()
    if rest > 0 then A.Blob(rest, "BYTE", "Trailing[" .. S.Dec(rest) .. "]", "after the next header") end
end)
