-- GIF image: header, logical screen, colour tables, graphic control, comment, plain-text and application extensions (NETSCAPE loop count), image blocks with their bit fields
-- magic: 0 "GIF87a"
-- magic: 0 "GIF89a"
-- extensions: gif
-- param: limit the most entries listed per table (default 5000; all: every one)
local S = require "layout"

local disposals = {[0] = "unspecified", "do not dispose", "restore to background", "restore to previous"}

-- Colour tables longer than this are summed up after the first entries.
local COLOUR_LIMIT = 256
-- Blocks (extensions and images) listed at most.
local BLOCK_LIMIT = S.Limit(5000)

-- The packed bytes hold fields from the most significant bit down.
local function BitsMsbFirst()
    Bit7First()
    ReverseBits(false)
end

local function ColourTable(name, count)
    S.Need(count * 3, name)
    S.Struct("RGB", name .. "[" .. count .. "]", "red, green, blue")
    for i = 0, count - 1 do
        local item = ReadBytes(3)
        local r, g, b = string.byte(item.Data, 1, 3)
        PrintType("RGB")
        PrintName("Colour[" .. i .. "]")
        PrintNumber(S.HexBytes(item.Data))
        PrintSLComment(string.format("#%02X%02X%02X", r, g, b))
        CrLf()
    end
    S.End()
end

-- Counts the data sub-blocks ahead without listing them; the cursor stays.
local function MeasureSubBlocks()
    local start = S.GetFilePosition()
    local blocks, total, complete = 0, 0, false
    while S.BytesTillEOF() > 0 do
        local size = string.byte(ReadBytes(1).Data)
        if size == 0 then complete = true break end
        if S.BytesTillEOF() < size then break end
        S.SkipBytes(size)
        blocks, total = blocks + 1, total + size
    end
    S.SetFilePosition(start)
    return blocks, total, complete
end

-- Data sub-blocks: a size byte, that many bytes, until a size of 0. The
-- first few are listed, the rest counted.
local function SubBlocks(name, showText)
    local count, total, complete = MeasureSubBlocks()
    S.Struct("BYTE", name, string.format("%d sub-blocks, %d bytes of data%s", count, total,
        complete and "" or ", unterminated"))
    local blocks = 0
    while true do
        S.Need(1, "sub-block size")
        local size = string.byte(PeekBytes(1).Data)
        if size == 0 then
            S.U(1, "BYTE", "Terminator", "end of sub-blocks")
            break
        end
        if showText then
            S.SkipBytes(1)
            S.Need(size, "sub-block")
            S.Text(size, "CHAR", "Block[" .. blocks .. "]", size .. " bytes")
        elseif blocks < 4 then
            S.U(1, "BYTE", "Size[" .. blocks .. "]")
            S.Need(size, "sub-block")
            S.Raw(size, "BYTE", "Block[" .. blocks .. "]")
        else
            if blocks == 4 then S.Note((count - 4) .. " more sub-blocks not listed") end
            S.SkipBytes(1)
            S.Need(size, "sub-block")
            S.SkipBytes(size)
            UpdateAddress()
        end
        blocks = blocks + 1
    end
    S.End()
end

local function GraphicControl()
    S.U(1, "BYTE", "BlockSize", function(v) if v ~= 4 then return "should be 4", true end end)
    BitsMsbFirst()
    S.Bits(3, "bits:3", "Reserved")
    S.Bits(3, "bits:3", "DisposalMethod", S.Enum(disposals))
    S.Bits(1, "bits:1", "UserInput")
    S.Bits(1, "bits:1", "TransparentColourFlag")
    S.U(2, "WORD", "DelayTime", function(v) return (v * 10) .. " ms" end)
    S.U(1, "BYTE", "TransparentColourIndex")
    S.U(1, "BYTE", "Terminator")
end

-- The looping extension of NETSCAPE2.0 and ANIMEXTS1.0: one sub-block
-- with an id of 1 and the loop count.
local function LoopSubBlock()
    if S.BytesTillEOF() < 5 then return false end
    local d = PeekBytes(5).Data
    if string.byte(d, 1) ~= 3 or string.byte(d, 2) ~= 1 then return false end
    S.U(1, "BYTE", "SubBlockSize")
    S.U(1, "BYTE", "SubBlockId", "loop count follows")
    S.U(2, "WORD", "LoopCount", function(v) if v == 0 then return "for ever" end end)
    return true
end

local function Application()
    local size = S.U(1, "BYTE", "BlockSize")
    local id = ""
    if size == 11 then
        id = S.Text(8, "CHAR", "Identifier[8]")
        id = id .. S.Text(3, "CHAR", "AuthCode[3]")
    elseif size > 0 then
        S.Raw(size, "BYTE", "Data[" .. size .. "]")
    end
    if (id == "NETSCAPE2.0" or id == "ANIMEXTS1.0") and LoopSubBlock() then
        SubBlocks("MoreData")
    else
        SubBlocks("ApplicationData")
    end
end

local function PlainText()
    local size = S.U(1, "BYTE", "BlockSize", function(v) if v ~= 12 then return "should be 12", true end end)
    if size == 12 then
        S.U(2, "WORD", "TextGridLeft")
        S.U(2, "WORD", "TextGridTop")
        S.U(2, "WORD", "TextGridWidth")
        S.U(2, "WORD", "TextGridHeight")
        S.U(1, "BYTE", "CellWidth")
        S.U(1, "BYTE", "CellHeight")
        S.U(1, "BYTE", "ForegroundColourIndex")
        S.U(1, "BYTE", "BackgroundColourIndex")
    elseif size > 0 then
        S.Raw(size, "BYTE", "Data[" .. size .. "]")
    end
    SubBlocks("PlainTextData", true)
end

local function Extension(index)
    local label = string.byte(PeekBytes(2).Data, 2)
    local names = {[0xF9] = "GraphicControlExtension", [0xFE] = "CommentExtension",
        [0xFF] = "ApplicationExtension", [0x01] = "PlainTextExtension"}
    S.Struct("block", names[label] or "Extension", "#" .. index)
    S.U(1, "BYTE", "Introducer", "'!'", Hex)
    S.U(1, "BYTE", "Label", nil, Hex)
    if label == 0xF9 then
        GraphicControl()
    elseif label == 0xFE then
        SubBlocks("CommentData", true)
    elseif label == 0xFF then
        Application()
    elseif label == 0x01 then
        PlainText()
    else
        SubBlocks("ExtensionData")
    end
    S.End()
end

local function Image(index)
    S.Need(10, "image descriptor")
    S.Struct("block", "ImageDescriptor", "#" .. index)
    S.U(1, "BYTE", "Separator", "','", Hex)
    S.U(2, "WORD", "Left")
    S.U(2, "WORD", "Top")
    local width = S.U(2, "WORD", "Width")
    local height = S.U(2, "WORD", "Height")
    BitsMsbFirst()
    local hasTable = S.Bits(1, "bits:1", "LocalColourTableFlag")
    S.Bits(1, "bits:1", "InterlaceFlag")
    S.Bits(1, "bits:1", "SortFlag")
    S.Bits(2, "bits:2", "Reserved")
    local size = S.Bits(3, "bits:3", "LocalColourTableSize", function(v) return (2 ^ (v + 1)) .. " colours" end)
    if hasTable == 1 then ColourTable("LocalColourTable", 2 ^ (size + 1)) end
    S.Need(1, "LZW minimum code size")
    S.U(1, "BYTE", "LzwMinimumCodeSize")
    SubBlocks("ImageData")
    S.End()
    return width, height
end

S.Run(function()
    S.Begin(12, 26, 60)
    S.Need(13, "GIF header and logical screen")
    S.Struct("struct", "Header")
    local signature = S.Text(3, "CHAR", "Signature[3]", function(v)
        if v ~= "GIF" then return "not \"GIF\"", true end
    end)
    S.Text(3, "CHAR", "Version[3]")
    S.End()
    if signature ~= "GIF" then S.Stop("not a GIF file") end

    S.Struct("struct", "LogicalScreenDescriptor")
    S.U(2, "WORD", "Width", "pixels")
    S.U(2, "WORD", "Height", "pixels")
    BitsMsbFirst()
    local hasTable = S.Bits(1, "bits:1", "GlobalColourTableFlag")
    S.Bits(3, "bits:3", "ColourResolution", function(v) return (v + 1) .. " bits per primary colour" end)
    S.Bits(1, "bits:1", "SortFlag")
    local size = S.Bits(3, "bits:3", "GlobalColourTableSize", function(v) return (2 ^ (v + 1)) .. " colours" end)
    S.U(1, "BYTE", "BackgroundColourIndex")
    S.U(1, "BYTE", "PixelAspectRatio", function(v)
        if v == 0 then return "square pixels" end
        return string.format("%.3f", (v + 15) / 64)
    end)
    S.End()
    if hasTable == 1 then ColourTable("GlobalColourTable", 2 ^ (size + 1)) end

    local index, images = 0, 0
    while true do
        if S.BytesTillEOF() == 0 then
            S.Warn("no trailer: the GIF is cut short")
            break
        end
        if index == BLOCK_LIMIT then
            S.Warn("more than " .. BLOCK_LIMIT .. " blocks; the rest is not listed")
            return
        end
        local introducer = string.byte(PeekBytes(1).Data)
        if introducer == 0x21 then
            S.Need(2, "extension label")
            Extension(index)
        elseif introducer == 0x2C then
            Image(index)
            images = images + 1
        elseif introducer == 0x3B then
            S.U(1, "BYTE", "Trailer", "';': end of the GIF data", Hex)
            break
        else
            S.Stop(string.format("unknown block introducer 0x%02X", introducer))
        end
        index = index + 1
    end
    S.Note(images .. " image(s)")
    local rest = S.BytesTillEOF()
    if rest > 0 then S.Warn(string.format("%.0f bytes follow the trailer", rest)) end
end)
