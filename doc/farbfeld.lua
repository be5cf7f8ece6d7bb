-- farbfeld image: header, then the pixels row by row as 16-bit RGBA
-- magic: 0 "farbfeld"
-- extensions: ff
-- param: limit the most pixel rows listed (default 4; all: every one)
local S = require "layout"

local rowLimit = S.Limit(4)

-- One pixel a line: its four channels, then its colour as the web writes
-- it (the high byte of each channel) and how opaque it is.
local function Pixel(x)
    local data = ReadBytes(8).Data
    PrintType("RGBA16")
    PrintName("pixel[" .. x .. "]")
    PrintNumber(string.format("%5d %5d %5d %5d",
        S.BE(data, 1, 2), S.BE(data, 3, 2), S.BE(data, 5, 2), S.BE(data, 7, 2)))
    local colour = "#" .. S.HexDigits(data:sub(1, 1) .. data:sub(3, 3) .. data:sub(5, 5))
    local alpha = S.BE(data, 7, 2)
    if alpha < 65535 then
        colour = colour .. string.format(", %d%% opaque", alpha * 100 / 65535)
    end
    PrintSLComment(colour)
    CrLf()
end

S.Begin()
Motorola()      -- every number in farbfeld is big-endian

S.Run(function()
    S.Struct("struct", "header", "16 bytes")
    S.Text(8, "char", "magic[8]")
    local width = S.U(4, "uint32", "width", "pixels")
    local height = S.U(4, "uint32", "height", "pixels")
    S.End()

    local rows = math.min(height, rowLimit)
    for y = 0, rows - 1 do
        S.Need(8 * width, "row " .. y)
        S.Struct("row", "row[" .. y .. "]", width .. " pixels")
        for x = 0, width - 1 do Pixel(x) end
        S.End()
    end
    S.Unlisted(rows, height, rowLimit, "rows")
end)
