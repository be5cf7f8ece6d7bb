-- TIFF image (both byte orders, BigTIFF): header, the chain of IFDs with tag names and values, EXIF, GPS and interoperability sub-IFDs, SubIFDs
-- magic: 0 "II" 2A 00
-- magic: 0 "MM" 00 2A
-- magic: 0 "II" 2B 00
-- magic: 0 "MM" 00 2B
-- extensions: tif tiff dng
-- param: limit the most entries listed per IFD, and IFDs in all (defaults 5000 and 1000; all: every one)
local S = require "layout"
local tiff = require "tiff"

S.Run(function()
    S.Begin(12, 26, 64)
    tiff.Read(S.Pos(), S.BytesTillEOF())
end)
