-- FLAC audio: fLaC marker, metadata blocks (STREAMINFO, PADDING, APPLICATION, SEEKTABLE, VORBIS_COMMENT, CUESHEET, PICTURE), the first frame headers with their CRC-8, the frame run summed up with every frame's CRC-16 and the samples counted against STREAMINFO
-- magic: 0 "fLaC"
-- magic: 0 "ID3" ?? ?? ?? ?? ?? ?? ?? "fLaC"
-- extensions: flac fla
-- param: limit the most seek points and cue sheet tracks listed per block (default 1000; all: every one)
local S = require "layout"
local K = require "mediakit"
local F = require "flacmeta"
local crc16 = require "crc16"

-- Frames shown field by field; the rest are found and summed up.
local DETAILED = 2
-- Metadata blocks listed at most, seek points and cue sheet tracks per block.
local BLOCK_LIMIT = 1000
local ENTRY_LIMIT = S.Limit(1000)
-- Frames counted at most.
local WALK_LIMIT = 1000000
-- Bytes of summed-up frames whose CRC-16 is checked (the last frame's
-- always is: that is where a cut file breaks).
local CRC_BUDGET = 16777216

local streamInfo   -- STREAMINFO's values, when the file has the block

-- CRC-8 of frame headers: polynomial 0x07, no reflection.
local crc8 = {}
for n = 0, 255 do
    local c = n
    for _ = 1, 8 do
        if c >= 128 then c = Xor((c - 128) * 2, 0x07) else c = c * 2 end
    end
    crc8[n] = c
end
local function Crc8(s)
    local c = 0
    for i = 1, #s do c = crc8[Xor(c, string.byte(s, i))] end
    return c
end

local blockSizes = {[1] = 192, [2] = 576, [3] = 1152, [4] = 2304, [5] = 4608, [8] = 256, [9] = 512, [10] = 1024,
    [11] = 2048, [12] = 4096, [13] = 8192, [14] = 16384, [15] = 32768}
local rateCodes = {[0] = "from STREAMINFO", [1] = "88200 Hz", [2] = "176400 Hz", [3] = "192000 Hz",
    [4] = "8000 Hz", [5] = "16000 Hz", [6] = "22050 Hz", [7] = "24000 Hz", [8] = "32000 Hz", [9] = "44100 Hz",
    [10] = "48000 Hz", [11] = "96000 Hz", [12] = "8-bit kHz follows", [13] = "16-bit Hz follows",
    [14] = "16-bit tens of Hz follow", [15] = "invalid"}
local channelCodes = {[8] = "left/side stereo", [9] = "right/side stereo", [10] = "mid/side stereo"}
local sampleSizes = {[0] = "from STREAMINFO", [1] = "8 bits", [2] = "12 bits", [3] = "reserved", [4] = "16 bits",
    [5] = "20 bits", [6] = "24 bits", [7] = "32 bits"}
local pictureTypes = {[0] = "other", [1] = "32x32 file icon", [2] = "other file icon", [3] = "front cover",
    [4] = "back cover", [5] = "leaflet page", [6] = "media", [7] = "lead artist", [8] = "artist",
    [9] = "conductor", [10] = "band", [11] = "composer", [12] = "lyricist", [13] = "recording location",
    [14] = "during recording", [15] = "during performance", [16] = "video capture", [17] = "bright coloured fish",
    [18] = "illustration", [19] = "band logotype", [20] = "publisher logotype"}

-- The length of a frame header at the start of `s` (CRC-8 included) when
-- it is one, else nil.
local function HeaderLength(s)
    if #s < 6 then return nil end
    local b1, b2, b3, b4, b5 = string.byte(s, 1, 5)
    if b1 ~= 0xFF or b2 < 0xF8 or b2 > 0xF9 then return nil end
    local sizeCode, rateCode = math.floor(b3 / 16), b3 % 16
    if sizeCode == 0 or rateCode == 15 or math.floor(b4 / 16) > 10 or b4 % 2 == 1 then return nil end
    local n
    if b5 < 0x80 then n = 1 elseif b5 >= 0xC0 and b5 < 0xE0 then n = 2 elseif b5 >= 0xE0 and b5 < 0xF0 then n = 3
    elseif b5 >= 0xF0 and b5 < 0xF8 then n = 4 elseif b5 >= 0xF8 and b5 < 0xFC then n = 5
    elseif b5 >= 0xFC and b5 < 0xFE then n = 6 elseif b5 == 0xFE then n = 7 else return nil end
    local length = 4 + n
    if sizeCode == 6 then length = length + 1 elseif sizeCode == 7 then length = length + 2 end
    if rateCode == 12 then length = length + 1 elseif rateCode == 13 or rateCode == 14 then length = length + 2 end
    if #s < length + 1 then return nil end
    if Crc8(string.sub(s, 1, length)) ~= string.byte(s, length + 1) then return nil end
    local number = n == 1 and b5 or b5 % (2 ^ (7 - n))
    for i = 6, 4 + n do number = number * 64 + string.byte(s, i) % 64 end
    local samples = blockSizes[sizeCode]
    if sizeCode == 6 then samples = string.byte(s, 5 + n) + 1
    elseif sizeCode == 7 then samples = S.BE(s, 5 + n, 2) + 1 end
    return length + 1, n, number, b2 == 0xF8, samples
end

-- Whether the frame from `at` to `finish` ends with the CRC-16 of the
-- bytes before it.
local function CrcOk(at, finish)
    if finish - at < 8 then return false end
    local here = S.GetFilePosition()
    S.Seek(at)
    local data = PeekBytes(finish - at).Data
    S.SetFilePosition(here)
    return crc16.Update(0, string.sub(data, 1, -3)) == S.BE(data, #data - 1, 2)
end

-- The next frame header from `pos` before `limit`, or nil. In a stream of
-- fixed-size blocks the frame numbers count up, which tells a header from
-- audio data that looks like one.
local function NextFrame(pos, limit, expect)
    while pos < limit - 5 do
        S.Seek(pos)
        local at = S.FindMasked16(0xF8FF, 0xFEFF)
        if not at then return nil end
        at = S.Unsigned(at)
        if at >= limit - 5 then return nil end
        S.Seek(at)
        local length, _, number, fixed = HeaderLength(PeekBytes(math.min(16, limit - at)).Data)
        if length and (not expect or not fixed or number == expect) then return at, number, fixed end
        pos = at + 1
    end
    return nil
end

local function CodedNumber(n, fixed)
    local s = S.Peek(n)
    local first = string.byte(s, 1)
    local v
    if n == 1 then v = first else
        v = first % (2 ^ (7 - n))
        for i = 2, n do v = v * 64 + string.byte(s, i) % 64 end
    end
    S.Decoded(n, "UTF8NUM", fixed and "FrameNumber" or "SampleNumber", v, n .. "-byte coded number")
end

local function FrameHeader(index, pos, nextAt, limit)
    S.At(pos)
    local s = PeekBytes(math.min(16, limit - pos)).Data
    local length, n = HeaderLength(s)
    local b3, b4 = string.byte(s, 3, 4)
    local fixed = string.byte(s, 2) == 0xF8
    local sizeCode, rateCode = math.floor(b3 / 16), b3 % 16
    S.Struct("frame", "Frame[" .. index .. "]", S.Dec((nextAt or limit) - pos) .. " bytes")
    Motorola()
    Bit7First()
    ReverseBits(false)
    S.Bits(14, "bits:14", "SyncCode", nil, Hex)
    S.Bits(1, "bits:1", "Reserved")
    S.Bits(1, "bits:1", "BlockingStrategy", S.Enum({[0] = "fixed block size", [1] = "variable block size"}))
    S.Bits(4, "bits:4", "BlockSizeCode", function(v)
        if v == 6 then return "8-bit size follows" elseif v == 7 then return "16-bit size follows" end
        return blockSizes[v] and (blockSizes[v] .. " samples") or "reserved"
    end)
    S.Bits(4, "bits:4", "SampleRateCode", S.Enum(rateCodes))
    S.Bits(4, "bits:4", "ChannelAssignment", function(v)
        return channelCodes[v] or (v < 8 and (v + 1) .. " independent channels") or "reserved"
    end)
    S.Bits(3, "bits:3", "SampleSizeCode", S.Enum(sampleSizes))
    S.Bits(1, "bits:1", "Reserved2")
    CodedNumber(n, fixed)
    if sizeCode == 6 then S.U(1, "BYTE", "BlockSizeMinus1", function(v) return (v + 1) .. " samples" end)
    elseif sizeCode == 7 then S.U(2, "WORD", "BlockSizeMinus1", function(v) return (v + 1) .. " samples" end) end
    if rateCode == 12 then S.U(1, "BYTE", "SampleRateKHz")
    elseif rateCode == 13 then S.U(2, "WORD", "SampleRateHz")
    elseif rateCode == 14 then S.U(2, "WORD", "SampleRateTensOfHz") end
    S.U(1, "BYTE", "Crc8", "OK", Hex)
    local finish = nextAt or limit
    if finish > S.Pos() then
        local ok = CrcOk(pos, finish)
        S.Block(finish - S.Pos(), "BYTE", "Subframes[" .. S.Dec(finish - S.Pos()) .. "]", function()
            if ok then return "and the frame's CRC-16, OK" end
            return "and the frame's CRC-16, which does not match: damaged or cut short", true
        end, 8)
    end
    S.End()
end

local function SeekTable(length)
    local count = math.floor(length / 18)
    local shown = math.min(count, ENTRY_LIMIT)
    for i = 0, shown - 1 do
        S.Struct("point", "SeekPoint[" .. i .. "]")
        local item = PeekBytes(8).Data
        if item == string.rep("\255", 8) then
            S.Raw(8, "QWORD", "SampleNumber", "placeholder")
        else
            S.U(8, "QWORD", "SampleNumber")
        end
        S.U(8, "QWORD", "Offset", "from the first frame")
        S.U(2, "WORD", "Samples")
        S.End()
    end
    if count > shown then
        K.Summary("points", "SeekPoint[" .. shown .. ".." .. (count - 1) .. "]", S.Pos(),
            (count - shown) .. " more seek points")
        S.Seek(S.Pos() + (count - shown) * 18)
        UpdateAddress()
    end
end

local function CueSheet(finish)
    K.Fixed(128, "CHAR", "MediaCatalogNumber[128]")
    S.U(8, "QWORD", "LeadInSamples")
    Bit7First()
    ReverseBits(false)
    S.Bits(1, "bits:1", "CompactDisc")
    S.Bits(7, "bits:7", "Reserved")
    S.Raw(258, "BYTE", "Reserved2[258]", nil, 8)
    local tracks = S.U(1, "BYTE", "TrackCount")
    for t = 0, tracks - 1 do
        if finish - S.Pos() < 36 then S.Warn("the tracks run past the block"); return end
        if t >= ENTRY_LIMIT then S.Note((tracks - t) .. " more tracks"); return end
        S.Struct("track", "Track[" .. t .. "]")
        S.U(8, "QWORD", "Offset", "samples")
        S.U(1, "BYTE", "Number", function(v) return v == 170 and "lead-out" or nil end)
        K.Fixed(12, "CHAR", "Isrc[12]")
        S.Bits(1, "bits:1", "NonAudio")
        S.Bits(1, "bits:1", "PreEmphasis")
        S.Bits(6, "bits:6", "Reserved")
        S.Raw(13, "BYTE", "Reserved2[13]")
        local points = S.U(1, "BYTE", "IndexCount")
        for i = 0, points - 1 do
            if finish - S.Pos() < 12 then S.Warn("the index points run past the block"); S.End(); return end
            S.Struct("index", "Index[" .. i .. "]")
            S.U(8, "QWORD", "Offset", "samples")
            S.U(1, "BYTE", "Number")
            S.Raw(3, "BYTE", "Reserved[3]")
            S.End()
        end
        S.End()
    end
end

local function Picture(finish)
    S.U(4, "DWORD", "PictureType", S.Enum(pictureTypes))
    local mime = S.U(4, "DWORD", "MimeLength")
    if mime > finish - S.Pos() then S.Warn("the MIME type runs past the block"); return end
    if mime > 0 then S.Text(mime, "CHAR", "MimeType[" .. mime .. "]") end
    if finish - S.Pos() < 4 then return end
    local description = S.U(4, "DWORD", "DescriptionLength")
    if description > finish - S.Pos() then S.Warn("the description runs past the block"); return end
    if description > 0 then S.Text(description, "CHAR", "Description[" .. description .. "]", "UTF-8") end
    if finish - S.Pos() < 20 then return end
    S.U(4, "DWORD", "Width")
    S.U(4, "DWORD", "Height")
    S.U(4, "DWORD", "ColourDepth", "bits per pixel")
    S.U(4, "DWORD", "IndexedColours", "0 for pictures without a palette")
    local data = S.U(4, "DWORD", "DataLength")
    if data > finish - S.Pos() then S.Warn("the picture data runs past the block"); return end
    if data > 0 then S.Block(data, "BYTE", "Data[" .. S.Dec(data) .. "]", nil, 8) end
end

local function Block(index, fileEnd)
    local start = S.Pos()
    S.Need(4, "metadata block header")
    local head = PeekBytes(4).Data
    local kind = string.byte(head, 1) % 128
    local length = S.BE(head, 2, 3)
    S.Struct("block", "MetadataBlock[" .. index .. "]", (F.blockTypes[kind] or "reserved type " .. kind) .. ", " .. length .. " bytes")
    local last = F.BlockHeader()
    local finish = start + 4 + length
    if finish > fileEnd then
        S.Warn(string.format("the block claims %.0f bytes; the file ends %.0f bytes further on", length, fileEnd - S.Pos()))
        finish = fileEnd
    end
    Motorola()
    if kind == 0 and finish - S.Pos() >= 34 then
        streamInfo = F.StreamInfo()
    elseif kind == 2 and finish - S.Pos() >= 4 then
        S.Text(4, "CHAR", "ApplicationId[4]")
    elseif kind == 3 then
        SeekTable(finish - S.Pos())
    elseif kind == 4 then
        F.VorbisComments(finish, false)
    elseif kind == 5 and finish - S.Pos() >= 396 then
        CueSheet(finish)
    elseif kind == 6 and finish - S.Pos() >= 8 then
        Motorola()
        Picture(finish)
    end
    local left = finish - S.Pos()
    if left > 0 then
        S.Block(left, "BYTE", (kind == 1 and "Padding[" or "Data[") .. S.Dec(left) .. "]", nil, 8)
    elseif left < 0 then
        S.Warn(string.format("the fields run %.0f bytes past the block", -left))
    end
    S.Seek(finish)
    UpdateAddress()
    S.End()
    return last
end

S.Run(function()
    S.Begin(12, 24, 64)
    Motorola()
    local size = S.Left()
    -- An ID3v2 tag some encoders put first.
    if size >= 10 and PeekBytes(3).Data == "ID3" then
        local h = PeekBytes(10).Data
        local b = {string.byte(h, 7, 10)}
        local tag = 10 + ((b[1] % 128) * 128 + b[2] % 128) * 16384 + (b[3] % 128) * 128 + b[4] % 128
        S.Block(math.min(tag, size), "BYTE", "Id3v2Tag[" .. tag .. "]", "an ID3v2 tag before the stream", 10)
    end
    S.Need(4, "fLaC marker")
    local marker = PeekBytes(4).Data
    S.Text(4, "CHAR", "Marker[4]", marker == "fLaC" and "FLAC stream" or nil)
    if marker ~= "fLaC" then S.Stop("no fLaC marker") end

    local index = 0
    while true do
        if index >= BLOCK_LIMIT then S.Stop("more than " .. BLOCK_LIMIT .. " metadata blocks: not a FLAC stream") end
        if S.Left() == 0 then S.Stop("the file ends before the last metadata block") end
        local last = Block(index, size)
        index = index + 1
        if last then break end
    end

    -- Frames: each starts with a header whose CRC-8 checks.
    local pos = S.Pos()
    if pos >= size then S.Warn("no audio frames"); return end
    local first = pos
    S.Seek(pos)
    if not HeaderLength(PeekBytes(math.min(16, size - pos)).Data) then
        first = NextFrame(pos, size)
        S.At(pos)
        if not first then
            S.Warn("no frame header after the metadata")
            S.Block(size - pos, "BYTE", "Unknown[" .. S.Dec(size - pos) .. "]", nil, 8)
            return
        end
        S.Warn("no frame header right after the metadata")
        S.Block(first - pos, "BYTE", "Junk[" .. S.Dec(first - pos) .. "]", nil, 8)
    end
    local at = first
    local function Samples(offset)
        S.Seek(offset)
        return select(5, HeaderLength(PeekBytes(math.min(16, size - offset)).Data)) or 0
    end
    S.Seek(at)
    local _, _, number, fixed = HeaderLength(PeekBytes(math.min(16, size - at)).Data)
    local n, samples = 0, 0
    while at and n < DETAILED do
        local nextAt, nextNumber, nextFixed = NextFrame(at + 1, size, fixed and number + 1)
        samples = samples + Samples(at)
        FrameHeader(n, at, nextAt, size)
        n = n + 1
        at, number, fixed = nextAt, nextNumber, nextFixed
    end
    if at then
        local start, count, bad, checked = at, 0, 0, 0
        while at and count < WALK_LIMIT do
            count = count + 1
            samples = samples + Samples(at)
            local nextAt, nextNumber, nextFixed = NextFrame(at + 1, size, fixed and number + 1)
            local finish = nextAt or size
            if not nextAt or checked + (finish - at) <= CRC_BUDGET then
                checked = checked + (finish - at)
                if not CrcOk(at, finish) then bad = bad + 1 end
            end
            at, number, fixed = nextAt, nextNumber, nextFixed
        end
        K.Summary("frames", "Frame[" .. n .. ".." .. (n + count - 1) .. "]", start,
            string.format("%d more frames, %.0f bytes", count, (at or size) - start))
        if at then
            K.Summary("frames", "NotWalked", at, string.format("%.0f bytes not walked", size - at))
            return
        end
        if bad > 0 then
            S.Warn(string.format("%d of these frames fail their CRC-16: damaged or cut short", bad))
        end
    end
    -- Frames are counted against the stream's length when it is known.
    if streamInfo and streamInfo.samples > 0 and samples ~= streamInfo.samples then
        S.Warn(string.format("the frames hold %.0f samples per channel; STREAMINFO declares %.0f%s", samples,
            streamInfo.samples, samples < streamInfo.samples and ": the stream is cut short" or ""))
    end
end)
