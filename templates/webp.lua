-- WebP image: RIFF chunks; VP8 and VP8L headers, VP8X flags and canvas, ANIM and ANMF frames, ALPH, ICC profile, EXIF as TIFF IFDs, XMP
-- magic: 0 "RIFF" ?? ?? ?? ?? "WEBP"
-- extensions: webp
-- param: limit the most chunks listed per list (its last chunk is listed too), and entries per EXIF IFD (defaults 2000 and 5000; all: every one)
local S = require "layout"
local R = require "riff"
local tiff = require "tiff"
local icc = require "icc"

local function Plus1(v)
    return string.format("%.0f pixels", v + 1)
end

local function Vp8(size)
    local tag = S.U(3, "UINT24", "FrameTag", function(v)
        return string.format("%s, version %d, %s, first partition %d bytes", v % 2 == 0 and "key frame" or "interframe",
            math.floor(v / 2) % 8, math.floor(v / 16) % 2 == 1 and "shown" or "hidden", math.floor(v / 32))
    end, Hex)
    if tag % 2 ~= 0 or size < 10 then return 3 end
    S.Raw(3, "BYTE", "StartCode[3]", function(v)
        if v == "\157\1\42" then return "OK" end
        return "not 9D 01 2A", true
    end)
    S.U(2, "WORD", "Width", function(v)
        return string.format("%d pixels, scale %d", v % 16384, math.floor(v / 16384))
    end)
    S.U(2, "WORD", "Height", function(v)
        return string.format("%d pixels, scale %d", v % 16384, math.floor(v / 16384))
    end)
    return 10
end

local function Vp8l(size)
    S.U(1, "BYTE", "Signature", function(v)
        if v == 0x2F then return "OK" end
        return "not 0x2F", true
    end, Hex)
    S.U(4, "DWORD", "Header", function(v)
        return string.format("width %d, height %d, alpha %s, version %d", v % 16384 + 1,
            math.floor(v / 16384) % 16384 + 1, math.floor(v / 268435456) % 2 == 1 and "used" or "unused",
            math.floor(v / 536870912))
    end, Hex)
    return 5
end

local function Vp8x(size)
    S.U(1, "BYTE", "Flags", S.Flags({{0x20, "ICC profile"}, {0x10, "alpha"}, {0x08, "EXIF"}, {0x04, "XMP"},
        {0x02, "animation"}}), Hex)
    S.U(3, "UINT24", "Reserved")
    S.U(3, "UINT24", "CanvasWidthMinus1", Plus1)
    S.U(3, "UINT24", "CanvasHeightMinus1", Plus1)
    return 10
end

local function Anim(size)
    S.U(4, "DWORD", "BackgroundColour", "blue, green, red, alpha bytes", Hex)
    S.U(2, "WORD", "LoopCount", function(v) if v == 0 then return "for ever" end end)
    return 6
end

local function Anmf(size, walk, chunk, depth)
    S.U(3, "UINT24", "FrameXHalf", function(v) return (2 * v) .. " pixels" end)
    S.U(3, "UINT24", "FrameYHalf", function(v) return (2 * v) .. " pixels" end)
    S.U(3, "UINT24", "FrameWidthMinus1", Plus1)
    S.U(3, "UINT24", "FrameHeightMinus1", Plus1)
    S.U(3, "UINT24", "Duration", "milliseconds")
    S.U(1, "BYTE", "Flags", function(v)
        return (math.floor(v / 2) % 2 == 1 and "no blending" or "alpha blending") .. ", "
            .. (v % 2 == 1 and "dispose to background" or "no disposal")
    end, Hex)
    -- The frame's own chunks follow.
    R.Chunks(walk, chunk.bodyEnd, "ANMF", depth + 1)
    return size
end

local function Alph(size)
    S.U(1, "BYTE", "Header", function(v)
        return string.format("preprocessing %d, filtering %s, compression %s", math.floor(v / 16) % 4,
            ({[0] = "none", "horizontal", "vertical", "gradient"})[math.floor(v / 4) % 4],
            ({[0] = "none", "lossless"})[v % 4] or "reserved")
    end, Hex)
    return 1
end

local function Iccp(size)
    icc.Read(size)
    Intel()
    return size
end

local function Exif(size, walk, chunk)
    local start = S.Pos()
    local used = 0
    -- Some writers keep the JPEG segment's identifier.
    if size >= 6 and PeekBytes(6).Data == "Exif\0\0" then
        S.Text(6, "CHAR", "Identifier[6]")
        used = 6
    end
    tiff.Read(start + used, size - used)
    Intel()
    return size
end

local function Xmp(size)
    S.Text(size, "CHAR", "XmpPacket[" .. size .. "]", "XML", 200)
    return size
end

local walk = R.New({
    ["VP8 "] = {Vp8, 3}, VP8L = {Vp8l, 5}, VP8X = {Vp8x, 10}, ANIM = {Anim, 6}, ANMF = {Anmf, 16},
    ALPH = {Alph, 1}, ICCP = {Iccp, 1}, EXIF = {Exif, 8}, ["XMP "] = {Xmp, 1},
})

S.Run(function()
    S.Begin(14, 22, 64)
    S.Need(12, "RIFF header")
    local head = PeekBytes(12).Data
    if string.sub(head, 1, 4) ~= "RIFF" or string.sub(head, 9, 12) ~= "WEBP" then
        S.Warn("not a RIFF WEBP header: read as RIFF")
    end
    R.Run(walk)
end)
