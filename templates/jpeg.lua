-- JPEG / JFIF / Exif image: marker segments, JFIF, EXIF as TIFF IFDs, XMP, ICC profile, Adobe, quantisation and Huffman tables, frame and scan headers, entropy-coded data
-- magic: 0 FF D8 FF
-- extensions: jpg jpeg jpe jfif
-- param: limit the most entries listed per table (default 4096; all: every one)
local S = require "layout"
local tiff = require "tiff"
local icc = require "icc"

local markerNames = {[0xD8] = "SOI", [0xD9] = "EOI", [0xDA] = "SOS", [0xDB] = "DQT", [0xC4] = "DHT",
    [0xDD] = "DRI", [0xFE] = "COM", [0xCC] = "DAC", [0xDC] = "DNL", [0xDE] = "DHP", [0xDF] = "EXP", [0x01] = "TEM"}
local frameNames = {[0xC0] = "baseline DCT", [0xC1] = "extended sequential DCT", [0xC2] = "progressive DCT",
    [0xC3] = "lossless", [0xC5] = "differential sequential DCT", [0xC6] = "differential progressive DCT",
    [0xC7] = "differential lossless", [0xC9] = "extended sequential DCT, arithmetic",
    [0xCA] = "progressive DCT, arithmetic", [0xCB] = "lossless, arithmetic"}
for m = 0xC0, 0xCF do
    if frameNames[m] then markerNames[m] = "SOF" .. (m - 0xC0) end
end
for m = 0xE0, 0xEF do markerNames[m] = "APP" .. (m - 0xE0) end
for m = 0xD0, 0xD7 do markerNames[m] = "RST" .. (m - 0xD0) end

-- Segments listed at most.
local SEGMENT_LIMIT = S.Limit(4096)

local function MarkerName(m)
    return markerNames[m] or string.format("marker 0x%02X", m)
end

local function Nibbles(high, low, highComment, lowComment)
    Bit7First()
    ReverseBits(false)
    local a = S.Bits(4, "bits:4", high, highComment)
    local b = S.Bits(4, "bits:4", low, lowComment)
    return a, b
end

local function App0(length)
    local id = PeekBytes(math.min(length, 5)).Data
    if id == "JFIF\0" and length >= 14 then
        S.Text(5, "CHAR", "Identifier[5]")
        S.U(1, "BYTE", "VersionMajor")
        S.U(1, "BYTE", "VersionMinor")
        S.U(1, "BYTE", "Units", S.Enum({[0] = "aspect ratio only", "dots per inch", "dots per cm"}))
        S.U(2, "WORD", "XDensity")
        S.U(2, "WORD", "YDensity")
        S.U(1, "BYTE", "ThumbnailWidth")
        S.U(1, "BYTE", "ThumbnailHeight")
        return 14
    elseif id == "JFXX\0" and length >= 6 then
        S.Text(5, "CHAR", "Identifier[5]")
        S.U(1, "BYTE", "ExtensionCode", S.Enum({[0x10] = "JPEG thumbnail", [0x11] = "palette thumbnail",
            [0x13] = "RGB thumbnail"}))
        return 6
    end
    return 0
end

-- Segments are identified by a zero-terminated name at their start.
local function Identifier(length)
    local head = PeekBytes(math.min(length, 80)).Data
    local zero = string.find(head, "\0", 1, true)
    if zero then return string.sub(head, 1, zero - 1), zero end
end

local XMP = "http://ns.adobe.com/xap/1.0/"
local XMP_EXTENSION = "http://ns.adobe.com/xmp/extension/"

local function App1(length)
    local start = S.Pos()
    local id, size = Identifier(length)
    if id == "Exif" and length >= 6 then
        S.Text(6, "CHAR", "Identifier[6]", "EXIF")
        tiff.Read(start + 6, length - 6)
        Motorola()
        S.At(start + length)
        return length
    elseif id == XMP then
        S.Asciiz("CHAR", "Identifier[]", "XMP")
        S.Text(length - size, "CHAR", "XmpPacket[" .. (length - size) .. "]", "XML", 200)
        return length
    elseif id == XMP_EXTENSION and length >= size + 40 then
        S.Asciiz("CHAR", "Identifier[]", "extended XMP")
        S.Text(32, "CHAR", "Guid[32]", "MD5 of the whole extended packet")
        S.U(4, "DWORD", "FullLength")
        S.U(4, "DWORD", "Offset")
        local left = length - size - 40
        if left > 0 then S.Text(left, "CHAR", "XmpPart[" .. left .. "]", nil, 200) end
        return length
    elseif id then
        S.Asciiz("CHAR", "Identifier[]")
        return size
    end
    return 0
end

local function App2(length)
    local start = S.Pos()
    local id, size = Identifier(length)
    if id == "ICC_PROFILE" and length >= size + 2 then
        S.Asciiz("CHAR", "Identifier[]", "ICC profile")
        local part = S.U(1, "BYTE", "ChunkNumber", "from 1")
        S.U(1, "BYTE", "ChunkCount")
        local left = length - size - 2
        -- Only the first part starts with the profile's header.
        if part == 1 then icc.Read(left) elseif left > 0 then S.Raw(left, "BYTE", "ProfilePart[" .. left .. "]") end
        Motorola()
        S.At(start + length)
        return length
    elseif id then
        S.Asciiz("CHAR", "Identifier[]")
        return size
    end
    return 0
end

local function App14(length)
    if length >= 12 and PeekBytes(5).Data == "Adobe" then
        S.Text(5, "CHAR", "Identifier[5]", "Adobe")
        S.U(2, "WORD", "Version")
        S.U(2, "WORD", "Flags0", nil, Hex)
        S.U(2, "WORD", "Flags1", nil, Hex)
        S.U(1, "BYTE", "ColourTransform", S.Enum({[0] = "none (RGB or CMYK)", "YCbCr", "YCCK"}))
        return 12
    end
    local id, size = Identifier(length)
    if id then
        S.Asciiz("CHAR", "Identifier[]")
        return size
    end
    return 0
end

local function AppN(length)
    local id, size = Identifier(length)
    if id then
        S.Asciiz("CHAR", "Identifier[]")
        return size
    end
    return 0
end

local function Com(length)
    S.Text(length, "CHAR", "Comment[" .. length .. "]")
    return length
end

local function Dqt(length)
    local used, index = 0, 0
    while length - used >= 65 do
        local info = string.byte(PeekBytes(1).Data)
        local wide = info >= 16
        local size = wide and 129 or 65
        if length - used < size then break end
        S.Struct("table", "QuantisationTable[" .. index .. "]",
            string.format("table %d, %s-bit values", info % 16, wide and "16" or "8"))
        Nibbles("Precision", "TableId", function(v) return v == 0 and "8-bit" or "16-bit" end)
        for row = 0, 7 do
            local item = ReadBytes(wide and 16 or 8)
            local values = {}
            for col = 0, 7 do
                if wide then
                    values[#values + 1] = string.byte(item.Data, col * 2 + 1) * 256 + string.byte(item.Data, col * 2 + 2)
                else
                    values[#values + 1] = string.byte(item.Data, col + 1)
                end
            end
            PrintType(wide and "WORD" or "BYTE")
            PrintName("Row[" .. row .. "]")
            PrintNumber(table.concat(values, " "))
            PrintSLComment("zig-zag order")
            CrLf()
        end
        S.End()
        used, index = used + size, index + 1
    end
    return used
end

local function Dht(length)
    local used, index = 0, 0
    while length - used >= 17 do
        local head = PeekBytes(17).Data
        local count = 0
        for i = 2, 17 do count = count + string.byte(head, i) end
        if length - used < 17 + count then break end
        local info = string.byte(head, 1)
        S.Struct("table", "HuffmanTable[" .. index .. "]",
            string.format("%s table %d, %d codes", info >= 16 and "AC" or "DC", info % 16, count))
        Nibbles("Class", "TableId", S.Enum({[0] = "DC", "AC"}))
        local item = ReadBytes(16)
        PrintType("BYTE")
        PrintName("Counts[16]")
        PrintNumber(table.concat({string.byte(item.Data, 1, 16)}, " "))
        PrintSLComment("codes of length 1 to 16")
        CrLf()
        if count > 0 then S.Raw(count, "BYTE", "Symbols[" .. count .. "]", nil, 24) end
        S.End()
        used, index = used + 17 + count, index + 1
    end
    return used
end

local function Sof(length)
    S.U(1, "BYTE", "Precision", "bits per sample")
    S.U(2, "WORD", "Height", "lines")
    S.U(2, "WORD", "Width", "samples per line")
    local count = S.U(1, "BYTE", "Components")
    local used = 6
    for i = 0, count - 1 do
        if length - used < 3 then break end
        local id = string.byte(PeekBytes(1).Data)
        local names = {"Y", "Cb", "Cr", "I", "Q"}
        S.Struct("struct", "Component[" .. i .. "]", names[id])
        S.U(1, "BYTE", "Id")
        Nibbles("HorizontalSampling", "VerticalSampling")
        S.U(1, "BYTE", "QuantisationTable")
        S.End()
        used = used + 3
    end
    return used
end

local function Sos(length)
    local count = S.U(1, "BYTE", "Components")
    local used = 1
    for i = 0, count - 1 do
        if length - used < 2 then break end
        S.Struct("struct", "ScanComponent[" .. i .. "]")
        S.U(1, "BYTE", "Id")
        Nibbles("DcTable", "AcTable")
        S.End()
        used = used + 2
    end
    if length - used >= 3 then
        S.U(1, "BYTE", "SpectralStart")
        S.U(1, "BYTE", "SpectralEnd")
        Nibbles("ApproxHigh", "ApproxLow")
        used = used + 3
    end
    return used
end

local function Dri(length)
    S.U(2, "WORD", "RestartInterval", "MCUs between restart markers")
    return 2
end

local readers = {[0xE0] = {App0, 5}, [0xFE] = {Com, 1}, [0xDB] = {Dqt, 65}, [0xC4] = {Dht, 17},
    [0xDA] = {Sos, 1}, [0xDD] = {Dri, 2}}
for m in pairs(frameNames) do readers[m] = {Sof, 6} end
for m = 0xE3, 0xEF do readers[m] = {AppN, 1} end
readers[0xE1] = {App1, 1}
readers[0xE2] = {App2, 1}
readers[0xEE] = {App14, 1}

-- Entropy-coded data runs to the next marker that is neither a stuffed
-- 0xFF 0x00 nor a restart marker (fill bytes 0xFF belong to the marker
-- after them). Read in blocks: a byte at a time would take minutes on large
-- scans. Returns its length, how many restart markers it holds and whether
-- a marker ends it; the cursor stays where it was.
local SCAN_BLOCK = 262144

local function MeasureScan()
    local start = S.Pos()
    local restarts, at = 0, start
    local function Restarts(text)
        local _, n = string.gsub(text, "\255[\208-\215]", "")
        restarts = restarts + n
    end
    while true do
        S.Seek(at)
        local left = S.BytesTillEOF()
        if left == 0 then break end
        local block = PeekBytes(math.min(left, SCAN_BLOCK)).Data
        -- (Patterns with repetition backtrack quadratically over long runs
        -- of 0xFF, so the run before a marker is walked back by hand.)
        local i = string.find(block, "\255[^%z\208-\215\255]")
        if i then
            while i > 1 and string.byte(block, i - 1) == 255 do i = i - 1 end
            Restarts(string.sub(block, 1, i - 1))
            S.Seek(start)
            return at + i - 1 - start, restarts, true
        end
        if #block == left then
            Restarts(block)
            at = at + #block
            break
        end
        -- A run of 0xFF at the end of the block may be fill before a marker:
        -- the next block starts with it.
        local tail = #block + 1
        while tail > 1 and string.byte(block, tail - 1) == 255 do tail = tail - 1 end
        if tail > 1 then
            Restarts(string.sub(block, 1, tail - 1))
            at = at + tail - 1
        else
            -- The whole block is 0xFF: see what follows the run.
            local run = S.RunOf("\255")
            if run == left then
                at = at + run
                break
            end
            S.Seek(at + run)
            local after = string.byte(PeekBytes(1).Data)
            if after ~= 0 and (after < 0xD0 or after > 0xD7) then
                S.Seek(start)
                return at - start, restarts, true
            end
            at = at + run - 1
        end
    end
    S.Seek(start)
    return at - start, restarts, false
end

local function Segment(index)
    local head = PeekBytes(2).Data
    local marker = string.byte(head, 2)
    local name = MarkerName(marker)
    local standalone = marker == 0xD8 or marker == 0xD9 or marker == 0x01 or (marker >= 0xD0 and marker <= 0xD7)
    if standalone then
        S.U(2, "WORD", name, nil, Hex)
        return marker
    end
    S.Need(4, name .. " segment header")
    Motorola()
    S.SkipBytes(2)
    local length = S.Unsigned(ToUI16(PeekBytes(2)))
    S.SkipBytes(-2)
    S.Struct("segment", name, length .. " bytes" .. (frameNames[marker] and (", " .. frameNames[marker]) or ""))
    S.U(2, "WORD", "Marker", nil, Hex)
    S.U(2, "WORD", "Length", "bytes, this field included")
    if length < 2 then S.Stop("segment length below 2") end
    local body = length - 2
    S.Need(body, name .. " segment")
    local used = 0
    local reader = readers[marker]
    if reader and body >= reader[2] then used = reader[1](body) end
    if body > used then
        S.Raw(body - used, "BYTE", (used == 0 and "Data[" or "Rest[") .. (body - used) .. "]")
    end
    S.End()
    if marker == 0xDA then
        local size, restarts, ended = MeasureScan()
        if size > 0 then
            S.Raw(size, "BYTE", "EntropyCodedData[" .. string.format("%.0f", size) .. "]",
                restarts > 0 and (restarts .. " restart markers") or nil)
        end
    end
    return marker
end

S.Run(function()
    S.Begin(14, 24, 64)
    Motorola()
    S.Need(2, "start of image")
    if PeekBytes(2).Data ~= "\255\216" then S.Stop("not a JPEG file: no SOI marker") end
    local index, ended = 0, false
    while S.BytesTillEOF() >= 2 do
        if index >= SEGMENT_LIMIT then
            S.Warn("more than " .. SEGMENT_LIMIT .. " segments; the rest is not listed")
            return
        end
        local head = PeekBytes(2).Data
        if string.byte(head, 1) ~= 0xFF then
            local here = S.Pos()
            local at = S.FindMasked8(0xFF)
            local gap = (at or (here + S.BytesTillEOF())) - here
            S.Raw(gap, "BYTE", "Garbage[" .. string.format("%.0f", gap) .. "]", "no marker here")
        elseif string.byte(head, 2) == 0xFF then
            local run = S.RunOf("\255") - 1
            if run < 1 then run = 1 end
            S.Raw(run, "BYTE", "Fill[" .. string.format("%.0f", run) .. "]", "0xFF fill bytes before a marker")
        else
            Motorola()
            local marker = Segment(index)
            index = index + 1
            if marker == 0xD9 then
                ended = true
                break
            end
        end
    end
    if not ended then S.Warn("no EOI marker: the image is cut short") end
    local rest = S.BytesTillEOF()
    if rest == 1 then S.Raw(1, "BYTE", "Trailing[1]") end
    if rest > 1 then S.Note(string.format("%.0f bytes follow the end of the image", rest)) end
end)
