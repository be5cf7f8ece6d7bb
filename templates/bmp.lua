-- BMP / DIB image: file header, info header (core, V3 to V5), masks, colour table, pixel rows
-- magic: 0 "BM" ?? ?? ?? ?? 00 00 00 00
-- magic: 0 "BM"
-- extensions: bmp dib
-- param: limit the most pixel rows listed (default 64; all: every one)
local S = require "layout"

local compressions = {[0] = "BI_RGB", "BI_RLE8", "BI_RLE4", "BI_BITFIELDS", "BI_JPEG", "BI_PNG",
    "BI_ALPHABITFIELDS", [11] = "BI_CMYK", [12] = "BI_CMYKRLE8", [13] = "BI_CMYKRLE4"}
local headerNames = {[12] = "BITMAPCOREHEADER", [40] = "BITMAPINFOHEADER", [52] = "BITMAPV2INFOHEADER",
    [56] = "BITMAPV3INFOHEADER", [64] = "OS22XBITMAPHEADER", [108] = "BITMAPV4HEADER", [124] = "BITMAPV5HEADER"}
local colourSpaces = {[0x73524742] = "LCS_sRGB", [0x57696E20] = "LCS_WINDOWS_COLOR_SPACE",
    [0x4C494E4B] = "PROFILE_LINKED", [0x4D424544] = "PROFILE_EMBEDDED", [0] = "LCS_CALIBRATED_RGB"}
local intents = {[1] = "LCS_GM_BUSINESS", [2] = "LCS_GM_GRAPHICS", [4] = "LCS_GM_IMAGES",
    [8] = "LCS_GM_ABS_COLORIMETRIC"}

-- Pixel rows listed one per line; the rest is summed up.
local ROW_LIMIT = S.Limit(64)

local function FileHeader()
    S.Struct("struct", "BITMAPFILEHEADER", "14 bytes")
    S.Text(2, "CHAR", "bfType[2]", function(v) if v ~= "BM" then return "not \"BM\"", true end end)
    local length = S.BytesTillEOF() + S.GetFilePosition().Offset
    local size = S.U(4, "DWORD", "bfSize", function(v)
        if v ~= length then return "the file has " .. length .. " bytes", true end
        return "file size"
    end)
    S.U(2, "WORD", "bfReserved1")
    S.U(2, "WORD", "bfReserved2")
    local bits = S.U(4, "DWORD", "bfOffBits", "offset of the pixels", Hex)
    S.End()
    return size, bits
end

local function InfoHeader()
    local start = S.GetFilePosition().Offset
    S.Need(4, "info header size")
    local size = S.Unsigned(ToUI32(PeekBytes(4)))
    local info = {size = size}
    S.Need(size, headerNames[size] or "info header")
    S.Struct("struct", headerNames[size] or "BITMAPINFOHEADER", size .. " bytes")
    S.U(4, "DWORD", "biSize", not headerNames[size] and S.Enum({}, "unknown header size") or nil)
    if size == 12 then
        info.width = S.U(2, "WORD", "bcWidth")
        info.height = S.I(2, "SHORT", "bcHeight")
        S.U(2, "WORD", "bcPlanes")
        info.bpp = S.U(2, "WORD", "bcBitCount", "bits per pixel")
        info.compression = 0
        info.paletteEntry = 3
    elseif size >= 40 then
        info.width = S.I(4, "LONG", "biWidth", "pixels")
        info.height = S.I(4, "LONG", "biHeight", function(v)
            return v < 0 and "top-down rows" or "bottom-up rows"
        end)
        S.U(2, "WORD", "biPlanes", function(v) if v ~= 1 then return "should be 1", true end end)
        info.bpp = S.U(2, "WORD", "biBitCount", "bits per pixel")
        info.compression = S.U(4, "DWORD", "biCompression", S.Enum(compressions))
        S.U(4, "DWORD", "biSizeImage", "bytes of pixels (0 allowed for BI_RGB)")
        S.I(4, "LONG", "biXPelsPerMeter", function(v) return string.format("%.0f dpi", v * 0.0254) end)
        S.I(4, "LONG", "biYPelsPerMeter", function(v) return string.format("%.0f dpi", v * 0.0254) end)
        info.used = S.U(4, "DWORD", "biClrUsed", "0: all the bit count allows")
        S.U(4, "DWORD", "biClrImportant")
        info.paletteEntry = 4
        if size >= 52 then
            S.U(4, "DWORD", "bV4RedMask", nil, Hex)
            S.U(4, "DWORD", "bV4GreenMask", nil, Hex)
            S.U(4, "DWORD", "bV4BlueMask", nil, Hex)
            info.masksInHeader = true
        end
        if size >= 56 then S.U(4, "DWORD", "bV4AlphaMask", nil, Hex) end
        if size >= 108 then
            S.U(4, "DWORD", "bV4CSType", S.Enum(colourSpaces), Char)
            S.Struct("CIEXYZTRIPLE", "bV4Endpoints", "fixed 2.30 values")
            for _, c in ipairs({"Red", "Green", "Blue"}) do
                for _, axis in ipairs({"X", "Y", "Z"}) do
                    S.U(4, "FXPT2DOT30", c .. axis, function(v) return string.format("%.6f", v / 1073741824) end)
                end
            end
            S.End()
            S.U(4, "DWORD", "bV4GammaRed", nil, Hex)
            S.U(4, "DWORD", "bV4GammaGreen", nil, Hex)
            S.U(4, "DWORD", "bV4GammaBlue", nil, Hex)
        end
        if size >= 124 then
            S.U(4, "DWORD", "bV5Intent", S.Enum(intents))
            S.U(4, "DWORD", "bV5ProfileData", "offset from the info header", Hex)
            S.U(4, "DWORD", "bV5ProfileSize")
            S.U(4, "DWORD", "bV5Reserved")
        end
    else
        S.Warn("unknown info header size")
    end
    local used = S.GetFilePosition().Offset - start
    if size > used then S.Raw(size - used, "BYTE", "Extra[" .. (size - used) .. "]") end
    S.End()
    return info
end

S.Run(function()
    S.Begin(14, 22, 60)
    S.Need(14, "BITMAPFILEHEADER")
    local fileSize, bitsOffset = FileHeader()
    local info = InfoHeader()
    if not info.bpp then return end

    -- BI_BITFIELDS masks follow a plain info header.
    if info.size == 40 and (info.compression == 3 or info.compression == 6) then
        S.Struct("struct", "Masks", "colour masks of BI_BITFIELDS")
        S.U(4, "DWORD", "RedMask", nil, Hex)
        S.U(4, "DWORD", "GreenMask", nil, Hex)
        S.U(4, "DWORD", "BlueMask", nil, Hex)
        if info.compression == 6 then S.U(4, "DWORD", "AlphaMask", nil, Hex) end
        S.End()
    end

    local entries = info.used or 0
    if entries == 0 and info.bpp <= 8 then entries = 2 ^ info.bpp end
    if entries > 65536 then S.Stop("implausible colour count " .. entries) end
    if entries > 0 then
        local room = bitsOffset - S.GetFilePosition().Offset
        if entries * info.paletteEntry > room and room >= 0 then
            S.Warn(string.format("colour table of %d entries does not fit before the pixels", entries))
            entries = math.floor(room / info.paletteEntry)
        end
        S.Need(entries * info.paletteEntry, "colour table")
        S.Struct(info.paletteEntry == 4 and "RGBQUAD" or "RGBTRIPLE", "ColourTable[" .. entries .. "]",
            "blue, green, red" .. (info.paletteEntry == 4 and ", reserved" or ""))
        for i = 0, entries - 1 do
            local item = ReadBytes(info.paletteEntry)
            local b, g, r = string.byte(item.Data, 1, 3)
            PrintType(info.paletteEntry == 4 and "RGBQUAD" or "RGBTRIPLE")
            PrintName("Colour[" .. i .. "]")
            PrintNumber(S.HexBytes(item.Data))
            PrintSLComment(string.format("#%02X%02X%02X", r, g, b))
            CrLf()
        end
        S.End()
    end

    local here = S.GetFilePosition().Offset
    if bitsOffset > here then
        S.Raw(bitsOffset - here, "BYTE", "Gap[" .. (bitsOffset - here) .. "]", "between the headers and the pixels")
    elseif bitsOffset < here then
        S.Warn("bfOffBits points inside the headers")
    end
    S.At(bitsOffset)

    local rows = math.abs(info.height)
    local rowSize = math.floor((info.width * info.bpp + 31) / 32) * 4
    if info.compression ~= 0 and info.compression ~= 3 and info.compression ~= 6 then
        local left = S.BytesTillEOF()
        S.Raw(left, "BYTE", "Pixels[" .. left .. "]", compressions[info.compression] or "compressed")
        return
    end
    if rowSize <= 0 or rows == 0 then S.Stop("no pixel rows to list") end
    S.Struct("BYTE", "Pixels[" .. rows * rowSize .. "]",
        string.format("%d rows of %d bytes, %s", rows, rowSize, info.height < 0 and "top row first" or "bottom row first"))
    for i = 0, math.min(rows, ROW_LIMIT) - 1 do
        S.Need(rowSize, "pixel row " .. i)
        local y = info.height < 0 and i or rows - 1 - i
        S.Raw(rowSize, "BYTE", "Row[" .. i .. "]", "y = " .. y)
    end
    if rows > ROW_LIMIT then
        S.Need(rowSize * (rows - ROW_LIMIT), "pixel rows")
        S.SkipBytes(rowSize * (rows - ROW_LIMIT))
        S.Note((rows - ROW_LIMIT) .. " more rows not listed")
    end
    S.End()
    local rest = S.BytesTillEOF()
    if rest > 0 then S.Note(rest .. " bytes after the pixels") end
end)
