-- DirectDraw Surface (DDS) texture: header flags, pixel format (FourCC or bit masks), caps, the DX10 header with its DXGI format, and every surface (array element, cube face, mip level) with its dimensions and size checked against the file
-- magic: 0 "DDS "
-- extensions: dds
-- param: limit the most surfaces listed (default 20000; all: every one)
local S = require "layout"
local K = require "mediakit"

local HEADER_SIZE = 128
local DX10_SIZE = 20

local headerFlags = {{0x1, "caps"}, {0x2, "height"}, {0x4, "width"}, {0x8, "pitch"}, {0x1000, "pixel format"},
    {0x20000, "mipmap count"}, {0x80000, "linear size"}, {0x800000, "depth"}}
local formatFlags = {{0x1, "alpha pixels"}, {0x2, "alpha"}, {0x4, "FourCC"}, {0x40, "RGB"}, {0x200, "YUV"},
    {0x20000, "luminance"}, {0x80000, "bump du dv"}}
local capsFlags = {{0x8, "complex"}, {0x1000, "texture"}, {0x400000, "mipmap"}}
local caps2Flags = {{0x200, "cube map"}, {0x400, "+X"}, {0x800, "-X"}, {0x1000, "+Y"}, {0x2000, "-Y"},
    {0x4000, "+Z"}, {0x8000, "-Z"}, {0x200000, "volume"}}
local faceBits = {0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000}
local faceNames = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"}

-- Bytes per 4x4 block of the block-compressed FourCCs.
local fourccBlocks = {DXT1 = 8, DXT2 = 16, DXT3 = 16, DXT4 = 16, DXT5 = 16, ATI1 = 8, BC4U = 8, BC4S = 8,
    ATI2 = 16, BC5U = 16, BC5S = 16}
-- FourCCs that are really Direct3D format numbers, with their bits per pixel.
local d3dFormats = {[36] = {"A16B16G16R16", 64}, [110] = {"Q16W16V16U16", 64}, [111] = {"R16F", 16},
    [112] = {"G16R16F", 32}, [113] = {"A16B16G16R16F", 64}, [114] = {"R32F", 32}, [115] = {"G32R32F", 64},
    [116] = {"A32B32G32R32F", 128}}

-- DXGI formats: name, bits per pixel or bytes per block ("block").
local dxgi = {
    [1] = {"R32G32B32A32_TYPELESS", 128}, [2] = {"R32G32B32A32_FLOAT", 128}, [3] = {"R32G32B32A32_UINT", 128},
    [4] = {"R32G32B32A32_SINT", 128}, [6] = {"R32G32B32_FLOAT", 96}, [10] = {"R16G16B16A16_FLOAT", 64},
    [11] = {"R16G16B16A16_UNORM", 64}, [12] = {"R16G16B16A16_UINT", 64}, [13] = {"R16G16B16A16_SNORM", 64},
    [14] = {"R16G16B16A16_SINT", 64}, [16] = {"R32G32_FLOAT", 64}, [24] = {"R10G10B10A2_UNORM", 32},
    [26] = {"R11G11B10_FLOAT", 32}, [27] = {"R8G8B8A8_TYPELESS", 32}, [28] = {"R8G8B8A8_UNORM", 32},
    [29] = {"R8G8B8A8_UNORM_SRGB", 32}, [30] = {"R8G8B8A8_UINT", 32}, [31] = {"R8G8B8A8_SNORM", 32},
    [32] = {"R8G8B8A8_SINT", 32}, [34] = {"R16G16_FLOAT", 32}, [35] = {"R16G16_UNORM", 32},
    [41] = {"R32_FLOAT", 32}, [49] = {"R8G8_UNORM", 16}, [54] = {"R16_FLOAT", 16}, [56] = {"R16_UNORM", 16},
    [61] = {"R8_UNORM", 8}, [65] = {"A8_UNORM", 8},
    [70] = {"BC1_TYPELESS", "block", 8}, [71] = {"BC1_UNORM", "block", 8}, [72] = {"BC1_UNORM_SRGB", "block", 8},
    [73] = {"BC2_TYPELESS", "block", 16}, [74] = {"BC2_UNORM", "block", 16}, [75] = {"BC2_UNORM_SRGB", "block", 16},
    [76] = {"BC3_TYPELESS", "block", 16}, [77] = {"BC3_UNORM", "block", 16}, [78] = {"BC3_UNORM_SRGB", "block", 16},
    [79] = {"BC4_TYPELESS", "block", 8}, [80] = {"BC4_UNORM", "block", 8}, [81] = {"BC4_SNORM", "block", 8},
    [82] = {"BC5_TYPELESS", "block", 16}, [83] = {"BC5_UNORM", "block", 16}, [84] = {"BC5_SNORM", "block", 16},
    [85] = {"B5G6R5_UNORM", 16}, [86] = {"B5G5R5A1_UNORM", 16}, [87] = {"B8G8R8A8_UNORM", 32},
    [88] = {"B8G8R8X8_UNORM", 32}, [90] = {"B8G8R8A8_TYPELESS", 32}, [91] = {"B8G8R8A8_UNORM_SRGB", 32},
    [92] = {"B8G8R8X8_TYPELESS", 32}, [93] = {"B8G8R8X8_UNORM_SRGB", 32},
    [94] = {"BC6H_TYPELESS", "block", 16}, [95] = {"BC6H_UF16", "block", 16}, [96] = {"BC6H_SF16", "block", 16},
    [97] = {"BC7_TYPELESS", "block", 16}, [98] = {"BC7_UNORM", "block", 16}, [99] = {"BC7_UNORM_SRGB", "block", 16},
    [115] = {"B4G4R4A4_UNORM", 16},
}
local dimensions = {[2] = "1D texture", [3] = "2D texture", [4] = "3D texture"}
local alphaModes = {[0] = "unknown", [1] = "straight", [2] = "premultiplied", [3] = "opaque", [4] = "custom"}

local function PixelFormat(h)
    S.Struct("pixelformat", "PixelFormat")
    S.U(4, "DWORD", "Size", function(v) if v ~= 32 then return "should be 32", true end end)
    h.pfFlags = S.U(4, "DWORD", "Flags", S.Flags(formatFlags), Hex)
    local code = PeekBytes(4).Data
    h.fourcc = code
    local number = S.LE(code, 1, 4)
    S.Text(4, "CHAR", "FourCC", function()
        if number == 0 then return nil end
        if d3dFormats[number] then return "Direct3D format " .. number .. ": " .. d3dFormats[number][1] end
        if code == "DX10" then return "a DX10 header follows" end
        if fourccBlocks[code] then return fourccBlocks[code] .. " bytes per 4x4 block" end
    end)
    h.fourccNumber = number
    h.bits = S.U(4, "DWORD", "RGBBitCount")
    S.U(4, "DWORD", "RBitMask", nil, Hex)
    S.U(4, "DWORD", "GBitMask", nil, Hex)
    S.U(4, "DWORD", "BBitMask", nil, Hex)
    S.U(4, "DWORD", "ABitMask", nil, Hex)
    S.End()
end

local function Header()
    local h = {}
    S.Struct("header", "Header")
    S.Text(4, "CHAR", "Magic[4]")
    S.U(4, "DWORD", "Size", function(v) if v ~= 124 then return "should be 124", true end end)
    h.flags = S.U(4, "DWORD", "Flags", S.Flags(headerFlags), Hex)
    h.height = S.U(4, "DWORD", "Height")
    h.width = S.U(4, "DWORD", "Width")
    S.U(4, "DWORD", "PitchOrLinearSize")
    h.depth = S.U(4, "DWORD", "Depth")
    h.mips = S.U(4, "DWORD", "MipMapCount")
    local reserved = PeekBytes(44).Data
    S.Raw(44, "DWORD", "Reserved1[11]", function()
        local tag = string.match(reserved, "^[%w%-%. ]+")
        if tag and #tag >= 4 then return "writer's mark \"" .. tag .. "\"" end
    end, 16)
    PixelFormat(h)
    h.caps = S.U(4, "DWORD", "Caps", S.Flags(capsFlags), Hex)
    h.caps2 = S.U(4, "DWORD", "Caps2", S.Flags(caps2Flags), Hex)
    S.U(4, "DWORD", "Caps3", nil, Hex)
    S.U(4, "DWORD", "Caps4", nil, Hex)
    S.U(4, "DWORD", "Reserved2", nil, Hex)
    S.End()
    return h
end

local function Dx10(h)
    S.Struct("dx10", "HeaderDx10")
    h.dxgi = S.U(4, "DWORD", "DxgiFormat", function(v)
        local f = dxgi[v]
        if f then return f[1] end
        return "a format this listing does not size"
    end)
    h.dimension = S.U(4, "DWORD", "ResourceDimension", S.Enum(dimensions))
    h.misc = S.U(4, "DWORD", "MiscFlag", S.Flags({{0x4, "cube map"}}), Hex)
    h.arraySize = S.U(4, "DWORD", "ArraySize", function(v) if v == 0 then return "should be at least 1", true end end)
    S.U(4, "DWORD", "MiscFlags2", function(v) return "alpha mode: " .. (alphaModes[v % 8] or "reserved") end, Hex)
    S.End()
end

-- How a surface's size follows from its dimensions: bytes per block, or
-- bits per pixel; nil when the format is unknown.
local function Layout(h)
    if h.dxgi then
        local f = dxgi[h.dxgi]
        if not f then return nil end
        if f[2] == "block" then return {block = f[3]} end
        return {bits = f[2]}
    end
    if h.fourcc ~= "\0\0\0\0" and TestBit(h.pfFlags, 0x4) then
        if fourccBlocks[h.fourcc] then return {block = fourccBlocks[h.fourcc]} end
        if d3dFormats[h.fourccNumber] then return {bits = d3dFormats[h.fourccNumber][2]} end
        return nil
    end
    if h.bits == 0 or h.bits % 8 ~= 0 then return nil end
    return {bits = h.bits}
end

local function SurfaceSize(layout, width, height)
    if layout.block then
        return math.max(1, math.floor((width + 3) / 4)) * math.max(1, math.floor((height + 3) / 4)) * layout.block
    end
    return math.floor((width * layout.bits + 7) / 8) * height
end

S.Run(function()
    S.Begin(12, 22, 64)
    Intel()
    local fileSize = S.Left()
    S.Need(HEADER_SIZE, "DDS header")
    local h = Header()
    if h.fourcc == "DX10" and TestBit(h.pfFlags, 0x4) then
        S.Need(DX10_SIZE, "DX10 header")
        Dx10(h)
    end
    local layout = Layout(h)
    if not layout then
        S.Block(fileSize - S.Pos(), "BYTE", "Data[" .. S.Dec(fileSize - S.Pos()) .. "]", "in a format whose layout this listing does not know")
        return
    end
    local mips = TestBit(h.flags, 0x20000) and h.mips > 0 and h.mips or 1
    local volume = TestBit(h.caps2, 0x200000) or h.dimension == 4
    local depth = volume and math.max(1, h.depth) or 1
    local faces = {}
    if TestBit(h.caps2, 0x200) then
        for i, bit in ipairs(faceBits) do if TestBit(h.caps2, bit) then faces[#faces + 1] = faceNames[i] end end
    elseif h.misc and TestBit(h.misc, 0x4) then
        faces = faceNames
    else
        faces = {false}
    end
    local elements = h.arraySize or 1
    if mips > 32 then S.Warn("more mip levels than any texture can have") mips = 32 end

    local limit = S.Limit(20000)
    local listed, total, at = 0, 0, S.Pos()
    local summary
    for element = 0, elements - 1 do
        for _, face in ipairs(faces) do
            local group = (elements > 1 and ("Element[" .. element .. "]") or "")
                .. (face and ((elements > 1 and "." or "") .. "Face[" .. face .. "]") or "")
            local open = group ~= "" and listed < limit
            if open then S.Struct("surfaces", group) end
            for level = 0, mips - 1 do
                local w = math.max(1, math.floor(h.width / 2 ^ level))
                local hh = math.max(1, math.floor(h.height / 2 ^ level))
                local d = math.max(1, math.floor(depth / 2 ^ level))
                local size = SurfaceSize(layout, w, hh) * d
                if at >= fileSize then
                    if open then S.End() end
                    S.At(fileSize)
                    S.Warn(string.format("the file ends before %s level %d: the surfaces need %.0f bytes more",
                        group ~= "" and group or "the texture's", level, total + size - (fileSize - HEADER_SIZE)))
                    return
                end
                if listed < limit then
                    S.At(at)
                    S.Block(size, "BYTE", "Mip[" .. level .. "]", string.format("%d x %d%s, %.0f bytes", w, hh,
                        d > 1 and (" x " .. d) or "", size), 16, function(want, left)
                        return string.format("%d x %d needs %.0f bytes; the file ends %.0f bytes in", w, hh, want, left)
                    end)
                    listed = listed + 1
                elseif not summary then
                    summary = at
                end
                at = at + size
                total = total + size
            end
            if open then S.End() end
        end
    end
    if summary then
        S.At(summary)
        S.Line("surfaces", "Surfaces", "more surfaces not listed" .. S.Hint())
    end
    if at < fileSize then
        S.At(at)
        S.Block(fileSize - at, "BYTE", "Trailing[" .. S.Dec(fileSize - at) .. "]", function()
            return "after the last surface", true
        end)
    end
end)
