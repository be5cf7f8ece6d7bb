-- Photoshop document (PSD, PSB): header, colour mode data, image resources by ID, layer records with bounds, channels, blend modes, masks, names and additional layer information, each layer's channel data, the global mask, and the merged image with its RLE row counts checked
-- magic: 0 "8BPS" 00 01
-- magic: 0 "8BPS" 00 02
-- extensions: psd psb
-- param: limit the most layers, resources and RLE rows listed (default 20000; all: every one)
local S = require "layout"
local K = require "mediakit"
local G = require "guard"

local modes = {[0] = "bitmap", [1] = "greyscale", [2] = "indexed", [3] = "RGB", [4] = "CMYK", [7] = "multichannel",
    [8] = "duotone", [9] = "Lab"}
local compressions = {[0] = "raw", [1] = "RLE (PackBits)", [2] = "ZIP", [3] = "ZIP with prediction"}
local resourceNames = {[0x03E8] = "channels, rows, columns, depth, mode (obsolete)", [0x03ED] = "resolution",
    [0x03EE] = "alpha channel names", [0x03F3] = "print flags", [0x03F5] = "colour halftoning",
    [0x03F8] = "colour transfer functions", [0x0400] = "layer state", [0x0402] = "layer groups",
    [0x0404] = "IPTC-NAA record", [0x0406] = "JPEG quality", [0x0408] = "grid and guides",
    [0x040A] = "copyright flag", [0x040B] = "URL", [0x040C] = "thumbnail", [0x040D] = "global angle",
    [0x040F] = "ICC profile", [0x0410] = "watermark", [0x0411] = "ICC untagged", [0x0414] = "document ID seed",
    [0x0415] = "Unicode alpha names", [0x0419] = "global altitude", [0x041A] = "slices",
    [0x041D] = "alpha identifiers", [0x041E] = "URL list", [0x0421] = "version info", [0x0422] = "EXIF data 1",
    [0x0423] = "EXIF data 3", [0x0424] = "XMP metadata", [0x0425] = "caption digest", [0x0426] = "print scale",
    [0x0428] = "pixel aspect ratio", [0x042D] = "layer selection IDs", [0x0430] = "layer group enabled IDs",
    [0x0BB7] = "name of clipping path", [0x2710] = "print flags info"}
local blendModes = {["pass"] = "pass through", ["norm"] = "normal", ["diss"] = "dissolve", ["dark"] = "darken",
    ["mul "] = "multiply", ["idiv"] = "colour burn", ["lbrn"] = "linear burn", ["dkCl"] = "darker colour",
    ["lite"] = "lighten", ["scrn"] = "screen", ["div "] = "colour dodge", ["lddg"] = "linear dodge",
    ["lgCl"] = "lighter colour", ["over"] = "overlay", ["sLit"] = "soft light", ["hLit"] = "hard light",
    ["vLit"] = "vivid light", ["lLit"] = "linear light", ["pLit"] = "pin light", ["hMix"] = "hard mix",
    ["diff"] = "difference", ["smud"] = "exclusion", ["fsub"] = "subtract", ["fdiv"] = "divide", ["hue "] = "hue",
    ["sat "] = "saturation", ["colr"] = "colour", ["lum "] = "luminosity"}
local channelIds = {[-1] = "transparency mask", [-2] = "user mask", [-3] = "real user mask"}
-- Additional layer information keys whose length is 8 bytes in a PSB.
local longKeys = {LMsk = true, Lr16 = true, Lr32 = true, Layr = true, Mt16 = true, Mt32 = true, Mtrn = true,
    Alph = true, FMsk = true, lnk2 = true, FEid = true, FXid = true, PxSD = true}

local psb, limit, fileSize

-- A section or block length: 4 bytes, or 8 in a PSB where `wide`.
local function Length(name, wide, finish)
    local size = (psb and wide) and 8 or 4
    return S.U(size, size == 8 and "QWORD" or "DWORD", name, function(v)
        if finish and S.Pos() + v > finish then
            return string.format("%.0f bytes past the end of its section", S.Pos() + v - finish), true
        end
    end)
end

local function Pascal(name, align)
    local n = string.byte(PeekBytes(1).Data)
    local total = 1 + n
    local padded = math.ceil(total / align) * align
    S.U(1, "BYTE", name .. "Length")
    local text = S.Text(n, "CHAR", name .. "[" .. n .. "]")
    if padded > total then S.Raw(padded - total, "BYTE", "Padding") end
    return text
end

local function Header()
    local h = {}
    S.Struct("header", "Header")
    S.Text(4, "CHAR", "Signature[4]")
    h.version = S.U(2, "WORD", "Version", S.Enum({[1] = "PSD", [2] = "PSB (large document)"}))
    S.Raw(6, "BYTE", "Reserved[6]")
    h.channels = S.U(2, "WORD", "Channels", function(v) if v < 1 or v > 56 then return "not 1 to 56", true end end)
    h.height = S.U(4, "DWORD", "Height")
    h.width = S.U(4, "DWORD", "Width")
    h.depth = S.U(2, "WORD", "Depth", function(v)
        if v ~= 1 and v ~= 8 and v ~= 16 and v ~= 32 then return "not 1, 8, 16 or 32 bits", true end
        return v .. " bits per channel"
    end)
    h.mode = S.U(2, "WORD", "ColorMode", S.Enum(modes))
    S.End()
    return h
end

local function Resources(finish)
    local n = 0
    while S.Pos() + 12 <= finish do
        if n >= limit then
            S.Line("resources", "Resources", "more resources not listed" .. S.Hint())
            S.At(finish)
            return
        end
        local sig = PeekBytes(4).Data
        local id = S.BE(PeekBytes(6).Data, 5, 2)
        S.Struct("resource", "Resource[" .. n .. "]", S.Hex(id, 4) .. (resourceNames[id] and (", " .. resourceNames[id]) or ""))
        S.Text(4, "CHAR", "Signature[4]", function(v)
            if v ~= "8BIM" and v ~= "MeSa" and v ~= "AgHg" and v ~= "PHUT" and v ~= "DCSR" then return "unknown signature", true end
        end)
        S.U(2, "WORD", "Id", nil, Hex)
        Pascal("Name", 2)
        local size = S.U(4, "DWORD", "Size", function(v)
            if S.Pos() + v > finish then return "past the end of the resources section", true end
        end)
        if S.Pos() + size > finish then S.Stop("a resource runs past its section") end
        if size > 0 then S.Block(size, "BYTE", "Data[" .. S.Dec(size) .. "]", nil, 16) end
        if size % 2 == 1 and S.Pos() < finish then S.Raw(1, "BYTE", "Padding") end
        S.End()
        n = n + 1
    end
    if S.Pos() < finish then S.Raw(finish - S.Pos(), "BYTE", "Rest", function() return "too short for a resource", true end) end
end

-- Additional layer information blocks from the cursor to `finish`.
local function Tagged(finish, align)
    local n = 0
    while S.Pos() + 12 <= finish and n < limit do
        local raw = PeekBytes(8).Data
        local sig, key = string.sub(raw, 1, 4), string.sub(raw, 5, 8)
        if sig ~= "8BIM" and sig ~= "8B64" then
            S.Raw(finish - S.Pos(), "BYTE", "Rest", function() return "not a tagged block ('8BIM')", true end)
            return
        end
        S.Struct("tagged", "'" .. S.Printable(key) .. "'")
        S.Text(4, "CHAR", "Signature[4]")
        S.Text(4, "CHAR", "Key[4]")
        local size = S.U((psb and longKeys[key]) and 8 or 4, (psb and longKeys[key]) and "QWORD" or "DWORD", "Length")
        if S.Pos() + size > finish then S.Stop("a tagged block runs past its section") end
        if size > 0 then S.Block(size, "BYTE", "Data[" .. S.Dec(size) .. "]", nil, 16) end
        local padded = math.ceil(size / align) * align
        if padded > size and S.Pos() + (padded - size) <= finish then S.Raw(padded - size, "BYTE", "Padding") end
        S.End()
        n = n + 1
    end
    if S.Pos() < finish then S.Block(finish - S.Pos(), "BYTE", "Rest[" .. S.Dec(finish - S.Pos()) .. "]") end
end

local function LayerRecord(i, finish)
    local bounds = PeekBytes(16).Data
    local top, left = S.Signed(S.BE(bounds, 1, 4), 32), S.Signed(S.BE(bounds, 5, 4), 32)
    local bottom, right = S.Signed(S.BE(bounds, 9, 4), 32), S.Signed(S.BE(bounds, 13, 4), 32)
    local record = {channels = {}}
    S.Struct("layer", "Layer[" .. i .. "]", string.format("%d x %d at %d,%d", right - left, bottom - top, left, top))
    S.I(4, "LONG", "Top")
    S.I(4, "LONG", "Left")
    S.I(4, "LONG", "Bottom")
    S.I(4, "LONG", "Right")
    record.rows, record.columns = math.max(0, bottom - top), math.max(0, right - left)
    local count = S.U(2, "WORD", "Channels", function(v) if v > 56 then return "more than 56", true end end)
    for c = 0, count - 1 do
        S.Struct("channel", "Channel[" .. c .. "]")
        local id = S.I(2, "SHORT", "Id", function(v)
            return channelIds[v] or (v >= 0 and ("colour channel " .. v)) or "unknown", not channelIds[v] and v < 0
        end)
        record.channels[#record.channels + 1] = {id = id, length = Length("Length", true)}
        S.End()
    end
    S.Text(4, "CHAR", "BlendSignature[4]", function(v) if v ~= "8BIM" then return "should be 8BIM", true end end)
    S.Text(4, "CHAR", "BlendMode[4]", function(v)
        if blendModes[v] then return blendModes[v] end
        -- Some writers store the key byte-swapped ("mron" for "norm"), which readers accept.
        local swapped = blendModes[string.reverse(v)]
        if swapped then return swapped .. ", its key written backwards" end
        return "unknown", true
    end)
    S.U(1, "BYTE", "Opacity", function(v) return string.format("%d%%", math.floor(v * 100 / 255 + 0.5)) end)
    S.U(1, "BYTE", "Clipping", S.Enum({[0] = "base", [1] = "non-base"}))
    S.U(1, "BYTE", "Flags", S.Flags({{1, "transparency protected"}, {2, "hidden"}, {4, "obsolete"},
        {8, "bit 4 useful"}, {16, "pixel data irrelevant"}}), Hex)
    S.U(1, "BYTE", "Filler")
    local extra = S.U(4, "DWORD", "ExtraLength")
    local extraEnd = S.Pos() + extra
    if extraEnd > finish then S.Stop("the layer's extra data runs past the layer section") end
    local mask = S.U(4, "DWORD", "MaskLength")
    if mask > 0 then S.Raw(mask, "BYTE", "MaskData[" .. mask .. "]") end
    local ranges = S.U(4, "DWORD", "BlendingRangesLength")
    if ranges > 0 then S.Raw(ranges, "BYTE", "BlendingRanges[" .. ranges .. "]") end
    record.name = Pascal("Name", 4)
    if S.Pos() > extraEnd then S.Stop("the layer's name runs past its extra data") end
    Tagged(extraEnd, 2)
    S.At(extraEnd)
    S.End()
    return record
end

-- One channel's data: compression, then raw rows, RLE row counts and
-- rows, or ZIP data.
local function ChannelData(name, size, rows, rowBytes)
    local finish = S.Pos() + size
    S.Struct("channeldata", name, S.Dec(size) .. " bytes")
    if size < 2 then
        if size > 0 then S.Raw(size, "BYTE", "Data") end
        S.End()
        return
    end
    local method = S.U(2, "WORD", "Compression", S.Enum(compressions))
    local rest = finish - S.Pos()
    if method == 1 and rows > 0 then
        local width = psb and 4 or 2
        if rows * width > rest then
            S.Warn("the row counts run past the channel's data")
        else
            local counts = PeekBytes(rows * width).Data
            local total = 0
            for r = 0, rows - 1 do total = total + S.BE(counts, r * width + 1, width) end
            S.Raw(rows * width, width == 2 and "WORD" or "DWORD", "RowCounts[" .. rows .. "]", function()
                return S.Dec(total) .. " bytes of rows"
            end, 16)
            S.Block(finish - S.Pos(), "BYTE", "Rows[" .. S.Dec(finish - S.Pos()) .. "]", function()
                if total ~= finish - S.Pos() then
                    return "the row counts add up to " .. S.Dec(total), true
                end
            end)
        end
    elseif method == 0 and rows > 0 then
        S.Block(rest, "BYTE", "Rows[" .. S.Dec(rest) .. "]", function()
            if rest ~= rows * rowBytes then return "should be " .. S.Dec(rows * rowBytes) .. " bytes", true end
        end)
    elseif rest > 0 then
        S.Block(rest, "BYTE", "Data[" .. S.Dec(rest) .. "]")
    end
    S.At(finish)
    S.End()
end

local function LayerInfo(finish, h)
    local size = Length("Length", true, finish)
    local infoEnd = S.Pos() + size
    if size == 0 then return end
    if infoEnd > finish then S.Stop("the layer info runs past its section") end
    local count = S.I(2, "SHORT", "LayerCount", function(v)
        if v < 0 then return "the first alpha channel holds the merged image's transparency" end
    end)
    count = math.abs(count)
    local records = {}
    local shown = math.min(count, limit)
    for i = 0, shown - 1 do
        if S.Pos() >= infoEnd then S.Stop("the layer records run past the layer info") end
        records[#records + 1] = LayerRecord(i, infoEnd)
    end
    if count > shown then
        S.Line("layers", "Layers", S.Dec(count - shown) .. " more layers not listed" .. S.Hint())
        S.At(infoEnd)
        return
    end
    S.Struct("imagedata", "ChannelImageData")
    for i, record in ipairs(records) do
        S.Struct("layerdata", "Layer[" .. (i - 1) .. "]", record.name and ("\"" .. S.Printable(record.name) .. "\"") or nil)
        for c, channel in ipairs(record.channels) do
            if S.Pos() + channel.length > infoEnd then
                S.Stop("channel data runs past the layer info")
            end
            -- Colour and transparency channels cover the layer's bounds; masks have bounds of their own.
            local rows = channel.id >= -1 and record.rows or 0
            ChannelData("Channel[" .. (c - 1) .. "]", channel.length, rows, math.ceil(record.columns * h.depth / 8))
        end
        S.End()
    end
    S.End()
    if S.Pos() < infoEnd then
        local pad = infoEnd - S.Pos()
        S.Raw(pad, "BYTE", "Padding[" .. pad .. "]", function() if pad > 3 then return "more than padding", true end end)
    end
end

local function LayerAndMask(h)
    local size = Length("Length", true)
    local finish = S.Pos() + size
    if finish > fileSize then S.Stop("the layer and mask section runs past the end of the file") end
    if size == 0 then return finish end
    S.Struct("layerinfo", "LayerInfo")
    G.Part("layer info", LayerInfo, finish, h)
    S.End()
    if S.Pos() + 4 <= finish then
        S.Struct("globalmask", "GlobalLayerMask")
        local mask = S.U(4, "DWORD", "Length")
        if S.Pos() + mask > finish then S.Stop("the global layer mask runs past its section") end
        if mask > 0 then S.Raw(mask, "BYTE", "Data[" .. mask .. "]") end
        S.End()
    end
    if S.Pos() < finish then
        S.Struct("additional", "AdditionalLayerInfo")
        Tagged(finish, 4)
        S.End()
    end
    S.At(finish)
    return finish
end

S.Run(function()
    S.Begin(12, 24, 66)
    G.Begin()
    Motorola()
    fileSize = S.Left()
    limit = S.Limit(20000)
    S.Need(26, "PSD header")
    local h = Header()
    psb = h.version == 2

    S.Struct("section", "ColorModeData")
    local size = S.U(4, "DWORD", "Length")
    if size > 0 then S.Block(size, "BYTE", "Data[" .. S.Dec(size) .. "]", h.mode == 2 and "the palette" or nil) end
    S.End()

    S.Struct("section", "ImageResources")
    size = S.U(4, "DWORD", "Length", function(v)
        if S.Pos() + v > fileSize then return "past the end of the file", true end
    end)
    local finish = S.Pos() + size
    G.Part("image resources", Resources, math.min(finish, fileSize))
    S.At(finish)
    S.End()

    S.Struct("section", "LayerAndMaskInfo")
    finish = LayerAndMask(h)
    S.End()

    S.At(finish)
    S.Struct("section", "ImageData", "the merged image")
    local rows = h.height * h.channels
    local rowBytes = math.ceil(h.width * h.depth / 8)
    ChannelData("Channels", fileSize - S.Pos(), rows, rowBytes)
    S.End()
end)
