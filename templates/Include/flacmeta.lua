-- FLAC's metadata block header and STREAMINFO block, shared by native FLAC
-- files and FLAC streams in Ogg. Both are big-endian bit fields.
local S = require "layout"
local K = require "mediakit"

local F = {}

-- Comments listed per comment header.
local COMMENT_LIMIT = S.Limit(64)

F.blockTypes = {[0] = "STREAMINFO", [1] = "PADDING", [2] = "APPLICATION", [3] = "SEEKTABLE",
    [4] = "VORBIS_COMMENT", [5] = "CUESHEET", [6] = "PICTURE", [127] = "invalid"}

local function MsbFirst()
    Motorola()
    Bit7First()
    ReverseBits(false)
end

-- The 4-byte block header; returns last flag, type and length.
function F.BlockHeader()
    MsbFirst()
    local last = S.Bits(1, "bits:1", "LastBlock", S.Enum({[0] = "more blocks follow", [1] = "last metadata block"}))
    local kind = S.Bits(7, "bits:7", "BlockType", S.Enum(F.blockTypes, "reserved"))
    local length = K.Field(3, "be", "UINT24", "Length", "bytes of block data")
    return last == 1, kind, length
end

-- A bit field wider than 32 bits (up to 53), shown in decimal.
local function WideBits(bits, typ, name, comment)
    local item = ReadBits(bits)
    local lo, hi = ToUI64(item)
    local v = S.Unsigned(lo) + S.Unsigned(hi) * 4294967296
    PrintType(typ)
    PrintName(name)
    PrintNumber(S.Dec(v))
    if comment then PrintSLComment(comment(v)) end
    CrLf()
    return v
end

-- The 34 bytes of STREAMINFO; returns a table of its values.
function F.StreamInfo()
    MsbFirst()
    local info = {}
    info.minBlock = S.U(2, "WORD", "MinBlockSize", "samples")
    info.maxBlock = S.U(2, "WORD", "MaxBlockSize", "samples")
    info.minFrame = K.Field(3, "be", "UINT24", "MinFrameSize", function(v) return v == 0 and "unknown" or "bytes" end)
    info.maxFrame = K.Field(3, "be", "UINT24", "MaxFrameSize", function(v) return v == 0 and "unknown" or "bytes" end)
    info.rate = S.Bits(20, "bits:20", "SampleRate", "Hz")
    info.channels = S.Bits(3, "bits:3", "Channels", function(v) return (v + 1) .. " channels" end) + 1
    info.bits = S.Bits(5, "bits:5", "BitsPerSample", function(v) return (v + 1) .. " bits" end) + 1
    info.samples = WideBits(36, "bits:36", "TotalSamples", function(v)
        if v == 0 then return "unknown" end
        if info.rate > 0 then return string.format("%.3f s", v / info.rate) end
        return ""
    end)
    S.Raw(16, "BYTE", "Md5[16]", "of the decoded audio")
    return info
end

-- Vendor string and comments of a Vorbis comment header (little-endian),
-- up to `finish`; the framing bit follows in Vorbis streams only.
function F.VorbisComments(finish, framing)
    Intel()
    local vendor = S.LE(PeekBytes(4).Data, 1, 4)
    S.U(4, "DWORD", "VendorLength")
    if vendor > finish - S.Pos() then S.Warn("vendor string runs past the packet"); return end
    S.Text(vendor, "CHAR", "Vendor[" .. vendor .. "]")
    if finish - S.Pos() < 4 then return end
    local count = S.U(4, "DWORD", "CommentCount")
    for i = 0, count - 1 do
        if i >= COMMENT_LIMIT then
            S.Note(string.format("%.0f more comments%s", count - i, S.Hint()))
            break
        end
        if finish - S.Pos() < 4 then S.Warn("the comments run past the packet"); return end
        local length = S.LE(PeekBytes(4).Data, 1, 4)
        if length + 4 > finish - S.Pos() then S.Warn("comment " .. i .. " runs past the packet"); return end
        S.Struct("comment", "Comment[" .. i .. "]")
        S.U(4, "DWORD", "TextLength")
        if length > 0 then S.Text(length, "CHAR", "Text[" .. length .. "]") end
        S.End()
    end
    if framing and finish - S.Pos() >= 1 then S.U(1, "BYTE", "Framing") end
end

return F
