-- Windows icon or cursor (ICO, CUR): directory, entries with size, colours, planes or hot spot, and each image's bitmap header or PNG header
-- magic: 0 00 00 01 00
-- magic: 0 00 00 02 00
-- extensions: ico cur
-- param: limit the most entries listed per table (default 1000; all: every one)
local S = require "layout"
local K = require "mediakit"

-- Entries listed at most (the count is a 16-bit field).
local ENTRY_LIMIT = S.Limit(1000)

local compressions = {[0] = "BI_RGB", [1] = "BI_RLE8", [2] = "BI_RLE4", [3] = "BI_BITFIELDS", [4] = "BI_JPEG",
    [5] = "BI_PNG", [6] = "BI_ALPHABITFIELDS"}

local function Pixels(v) return v == 0 and "256 pixels" or v .. " pixels" end

local function Entry(i, cursor)
    S.Struct("entry", "Entry[" .. i .. "]")
    local e = {}
    e.width = S.U(1, "BYTE", "Width", Pixels)
    e.height = S.U(1, "BYTE", "Height", Pixels)
    S.U(1, "BYTE", "ColourCount", function(v) return v == 0 and "no palette or 256 colours" or nil end)
    S.U(1, "BYTE", "Reserved")
    if cursor then
        S.U(2, "WORD", "HotspotX")
        S.U(2, "WORD", "HotspotY")
    else
        S.U(2, "WORD", "Planes")
        S.U(2, "WORD", "BitCount")
    end
    e.size = S.U(4, "DWORD", "BytesInRes")
    e.offset = S.U(4, "DWORD", "ImageOffset", nil, Hex)
    e.index = i
    S.End()
    return e
end

local function PngImage(e, finish)
    S.Text(8, "BYTE", "PngSignature[8]", "PNG image")
    if finish - S.Pos() >= 25 and string.sub(PeekBytes(8).Data, 5, 8) == "IHDR" then
        Motorola()
        S.U(4, "DWORD", "IhdrLength")
        S.Text(4, "CHAR", "IhdrType[4]")
        S.U(4, "DWORD", "Width")
        S.U(4, "DWORD", "Height")
        S.U(1, "BYTE", "BitDepth")
        S.U(1, "BYTE", "ColourType", S.Enum({[0] = "greyscale", [2] = "RGB", [3] = "indexed", [4] = "greyscale with alpha",
            [6] = "RGBA"}))
        Intel()
    end
end

local function BitmapImage(e, finish)
    local headerSize = S.U(4, "DWORD", "HeaderSize", function(v)
        return v == 40 and "BITMAPINFOHEADER" or (v == 108 and "BITMAPV4HEADER" or (v == 124 and "BITMAPV5HEADER" or nil))
    end)
    if headerSize < 40 or headerSize > finish - S.Pos() + 4 then
        S.Warn("not a bitmap header size")
        return
    end
    local width = S.I(4, "LONG", "Width")
    local height = S.I(4, "LONG", "Height", "image and mask: twice the icon's height")
    S.U(2, "WORD", "Planes")
    local bits = S.U(2, "WORD", "BitCount")
    local compression = S.U(4, "DWORD", "Compression", S.Enum(compressions))
    S.U(4, "DWORD", "SizeImage")
    S.I(4, "LONG", "XPelsPerMeter")
    S.I(4, "LONG", "YPelsPerMeter")
    local used = S.U(4, "DWORD", "ClrUsed")
    S.U(4, "DWORD", "ClrImportant")
    if headerSize > 40 then S.Block(headerSize - 40, "BYTE", "HeaderRest[" .. (headerSize - 40) .. "]") end
    local colours = used
    if colours == 0 and bits <= 8 then colours = 2 ^ bits end
    if colours > 0 and colours * 4 <= finish - S.Pos() then
        S.Block(colours * 4, "RGBQUAD", "Palette[" .. colours .. "]", nil, 16)
    end
    -- The colour bitmap, then the 1-bit AND mask; rows padded to 4 bytes.
    if compression == 0 and width > 0 and width < 65536 and height > 0 and height < 131072 then
        local rows = math.floor(height / 2)
        local xorRow = math.floor((width * bits + 31) / 32) * 4
        local andRow = math.floor((width + 31) / 32) * 4
        local xorSize, andSize = xorRow * rows, andRow * rows
        if xorSize <= finish - S.Pos() then
            S.Block(xorSize, "BYTE", "XorBitmap[" .. xorSize .. "]", rows .. " rows of " .. xorRow .. " bytes", 8)
            if andSize <= finish - S.Pos() then
                S.Block(andSize, "BYTE", "AndMask[" .. andSize .. "]", rows .. " rows of " .. andRow .. " bytes", 8)
            end
        end
    end
end

local function Image(e, fileEnd)
    S.At(e.offset)
    S.Struct("image", "Image[" .. e.index .. "]", S.Dec(e.size) .. " bytes at " .. S.Hex(e.offset, 8))
    local finish = e.offset + e.size
    if finish > fileEnd then
        S.Warn(string.format("the image claims %.0f bytes; the file ends %.0f bytes after its start", e.size, fileEnd - e.offset))
        finish = fileEnd
    end
    Intel()
    if finish - e.offset >= 8 and PeekBytes(8).Data == "\137PNG\r\n\26\n" then
        PngImage(e, finish)
    elseif finish - e.offset >= 40 then
        BitmapImage(e, finish)
    end
    local left = finish - S.Pos()
    if left > 0 then S.Block(left, "BYTE", "ImageData[" .. S.Dec(left) .. "]", nil, 8) end
    S.End()
end

S.Run(function()
    S.Begin(12, 24, 64)
    Intel()
    local size = S.Left()
    S.Need(6, "icon directory")
    S.Struct("directory", "IconDir")
    S.U(2, "WORD", "Reserved", function(v) return v ~= 0 and "should be 0" or nil, v ~= 0 end)
    local kind = S.U(2, "WORD", "Type", S.Enum({[1] = "icon", [2] = "cursor"}))
    local count = S.U(2, "WORD", "Count", "images")
    S.End()
    if kind ~= 1 and kind ~= 2 then S.Stop("not an icon or cursor directory") end
    local room = math.floor((size - 6) / 16)
    if count > room then
        S.Warn(string.format("%d entries declared; the file holds %d", count, room))
        count = room
    end
    local entries = {}
    for i = 0, count - 1 do
        if i >= ENTRY_LIMIT then
            K.Summary("entries", "Entry[" .. i .. ".." .. (count - 1) .. "]", S.Pos(), (count - i) .. " more entries")
            break
        end
        entries[#entries + 1] = Entry(i, kind == 2)
    end
    -- Images in file order; one outside the file or inside the directory is named, not read.
    table.sort(entries, function(a, b) return a.offset < b.offset or (a.offset == b.offset and a.index < b.index) end)
    local directoryEnd = 6 + 16 * count
    local reached = directoryEnd
    for _, e in ipairs(entries) do
        if e.offset < directoryEnd or e.offset >= size then
            S.Warn(string.format("image %d: offset %s is outside the image data", e.index, S.Hex(e.offset, 8)))
        else
            if e.offset < reached then
                S.At(e.offset)
                S.Warn(string.format("image %d overlaps the image before it", e.index))
            elseif e.offset > reached then
                S.At(reached)
                S.Block(e.offset - reached, "BYTE", "Gap[" .. S.Dec(e.offset - reached) .. "]", nil, 8)
            end
            Image(e, size)
            reached = math.max(reached, math.min(size, e.offset + e.size))
        end
    end
    if size > reached then
        S.At(reached)
        -- Nothing follows the images in an icon file: this is damage or another file.
        S.Block(size - reached, "BYTE", "Trailing[" .. S.Dec(size - reached) .. "]",
            function() return "after the last image", true end, 8)
    end
end)
