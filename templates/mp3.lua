-- MP3 audio: ID3v2 tag and frames, MPEG audio frame headers with the Xing/Info/LAME or VBRI header, the frame run summed up, APEv2 and ID3v1 tags
-- magic: 0 "ID3"
-- magic: 0 FF FB
-- magic: 0 FF FA
-- magic: 0 FF F3
-- magic: 0 FF F2
-- magic: 0 FF E3
-- extensions: mp3 mp2 mpga
local S = require "layout"
local K = require "mediakit"

-- Frames shown field by field; the rest are walked and summed up.
local DETAILED = 4
-- Frames walked at most (about seven hours of 44.1 kHz audio).
local WALK_LIMIT = 1000000
-- Bytes searched for the first frame after the tags, and for the next one
-- after damage.
local SYNC_SEARCH = 65536

local bitrates = {
    ["1-1"] = {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    ["1-2"] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    ["1-3"] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    ["2-1"] = {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    ["2-2"] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
}
bitrates["2-3"] = bitrates["2-2"]
local rates = {[3] = {44100, 48000, 32000}, [2] = {22050, 24000, 16000}, [0] = {11025, 12000, 8000}}
local versionNames = {[0] = "MPEG-2.5", [1] = "reserved", [2] = "MPEG-2", [3] = "MPEG-1"}
local layerNames = {[0] = "reserved", [1] = "Layer III", [2] = "Layer II", [3] = "Layer I"}
local modeNames = {[0] = "stereo", [1] = "joint stereo", [2] = "dual channel", [3] = "mono"}

-- The fields of a 4-byte frame header, or nil when it is not one.
local function Decode(h)
    local b1, b2, b3, b4 = string.byte(h, 1, 4)
    if not b4 or b1 ~= 0xFF or b2 < 0xE0 then return nil end
    local f = {}
    f.version = math.floor(b2 / 8) % 4
    f.layer = math.floor(b2 / 2) % 4
    f.protected = b2 % 2 == 0
    f.bitrateIndex = math.floor(b3 / 16)
    f.rateIndex = math.floor(b3 / 4) % 4
    f.padding = math.floor(b3 / 2) % 2
    f.mode = math.floor(b4 / 64)
    if f.version == 1 or f.layer == 0 or f.rateIndex == 3 or f.bitrateIndex == 15 then return nil end
    f.rate = rates[f.version][f.rateIndex + 1]
    local v = f.version == 3 and 1 or 2
    f.layerNumber = 4 - f.layer
    if f.bitrateIndex == 0 then
        f.free = true
        return f
    end
    f.bitrate = bitrates[v .. "-" .. f.layerNumber][f.bitrateIndex]
    if f.layerNumber == 1 then
        f.samples = 384
        f.size = (math.floor(12000 * f.bitrate / f.rate) + f.padding) * 4
    else
        f.samples = (f.layerNumber == 3 and v == 2) and 576 or 1152
        f.size = math.floor(f.samples / 8 * 1000 * f.bitrate / f.rate) + f.padding
    end
    f.title = string.format("%s %s, %d kbit/s, %d Hz, %s, %d bytes", versionNames[f.version],
        layerNames[f.layer], f.bitrate, f.rate, modeNames[f.mode], f.size)
    return f
end

local function Peek(n)
    if S.Left() < n then return nil end
    return PeekBytes(n).Data
end

-- A frame header here, and (unless the data ends with it) another one
-- right after it: one header alone is too easily found in noise.
local function FrameAt(pos, limit)
    S.Seek(pos)
    local h = limit - pos >= 4 and Peek(4)
    local f = h and Decode(h)
    if not f or f.free then return f end
    if pos + f.size + 4 <= limit then
        S.Seek(pos + f.size)
        local g = Decode(Peek(4) or "")
        S.Seek(pos)
        if not g then return nil end
    end
    S.Seek(pos)
    return f
end

-- The offset of the next pair of frame headers from `pos`, searching at
-- most SYNC_SEARCH bytes.
local function FindFrame(pos, limit)
    local stop = math.min(limit, pos + SYNC_SEARCH)
    while pos < stop do
        S.Seek(pos)
        local at = S.FindMasked8(0xFF)
        if not at then return nil end
        at = S.Unsigned(at)
        if at >= stop then return nil end
        if FrameAt(at, limit) then return at end
        pos = at + 1
    end
    return nil
end

--------------------------------------------------------------------- ID3v2

local frameNames = {
    TIT1 = "content group", TIT2 = "title", TIT3 = "subtitle", TPE1 = "artist", TPE2 = "album artist",
    TPE3 = "conductor", TPE4 = "remixer", TALB = "album", TRCK = "track number", TPOS = "part of a set",
    TYER = "year", TDRC = "recording time", TDAT = "date", TCON = "genre", TCOM = "composer",
    TEXT = "lyricist", TCOP = "copyright", TENC = "encoded by", TSSE = "encoder settings", TLEN = "length (ms)",
    TBPM = "beats per minute", TKEY = "initial key", TLAN = "language", TSRC = "ISRC", TPUB = "publisher",
    TDEN = "encoding time", TDOR = "original release time", TMED = "media type", TSOA = "album sort order",
    TSOP = "performer sort order", TSOT = "title sort order", TXXX = "user-defined text", COMM = "comment",
    USLT = "unsynchronised lyrics", APIC = "attached picture", PRIV = "private", GEOB = "encapsulated object",
    POPM = "popularimeter", PCNT = "play counter", UFID = "unique file identifier", WXXX = "user-defined URL",
    RVA2 = "relative volume", MCDI = "music CD identifier", CHAP = "chapter", CTOC = "table of contents",
    WOAR = "artist URL", WCOM = "commercial URL", WOAF = "audio file URL",
    TT2 = "title", TP1 = "artist", TP2 = "band", TAL = "album", TRK = "track number", TYE = "year",
    TCO = "genre", TEN = "encoded by", TSS = "encoder settings", COM = "comment", PIC = "attached picture",
    TXX = "user-defined text", TCM = "composer",
}
local encodings = {[0] = "ISO-8859-1", [1] = "UTF-16 with BOM", [2] = "UTF-16BE", [3] = "UTF-8"}
local pictureTypes = {[0] = "other", [1] = "32x32 file icon", [2] = "other file icon", [3] = "front cover",
    [4] = "back cover", [5] = "leaflet page", [6] = "media", [7] = "lead artist", [8] = "artist",
    [9] = "conductor", [10] = "band", [11] = "composer", [12] = "lyricist", [13] = "recording location",
    [14] = "during recording", [15] = "during performance", [16] = "video capture", [17] = "bright coloured fish",
    [18] = "illustration", [19] = "band logotype", [20] = "publisher logotype"}

-- A size of four 7-bit bytes.
local function Syncsafe(name)
    S.Need(4, name)
    local data = S.Peek(4)
    local b1, b2, b3, b4 = string.byte(data, 1, 4)
    local v = ((b1 % 128) * 128 + b2 % 128) * 16384 + (b3 % 128) * 128 + b4 % 128
    return S.Decoded(4, "DWORD", name, v, function()
        if b1 >= 128 or b2 >= 128 or b3 >= 128 or b4 >= 128 then
            return "syncsafe size with a high bit set: " .. S.HexBytes(data), true
        end
        return "syncsafe: " .. S.HexBytes(data)
    end)
end

-- Text of `size` bytes in an ID3 encoding.
local function EncodedText(size, encoding, name)
    if size <= 0 then return end
    if encoding == 1 or encoding == 2 then
        -- Shown as bytes; the comment holds the text when it fits Latin-1.
        local field = name .. "[" .. math.floor(size / 2) .. "]"
        S.Need(size, field)
        local text = K.Utf16Latin(PeekBytes(size).Data, encoding == 2)
        S.Raw(size, "WCHAR", field, text and '"' .. S.Printable(text) .. '"', 16)
        return
    end
    S.Text(size, "CHAR", name .. "[" .. size .. "]")
end

-- The length of a terminated string in `s` from position `i` in an ID3
-- encoding, terminator included, or nil.
local function TerminatedLength(s, i, encoding)
    if encoding == 1 or encoding == 2 then
        for k = i, #s - 1, 2 do
            if string.byte(s, k) == 0 and string.byte(s, k + 1) == 0 then return k - i + 2 end
        end
        return nil
    end
    local k = string.find(s, "\0", i, true)
    return k and k - i + 1
end

-- A string within the frame that ends with a terminator; returns the bytes used.
local function TerminatedText(left, encoding, name)
    local s = PeekBytes(math.min(left, 4096)).Data
    local n = TerminatedLength(s, 1, encoding) or #s
    EncodedText(n, encoding, name)
    return n
end

local function TextFrame(id, size)
    local encoding = S.U(1, "BYTE", "Encoding", S.Enum(encodings))
    local left = size - 1
    if id == "TXXX" or id == "TXX" or id == "WXXX" then
        left = left - TerminatedText(left, encoding, "Description")
    end
    if left > 0 then
        if string.sub(id, 1, 1) == "W" then
            S.Text(left, "CHAR", "Url[" .. left .. "]")
        else
            EncodedText(left, encoding, "Text")
        end
    end
    return size
end

local function CommentFrame(id, size)
    local encoding = S.U(1, "BYTE", "Encoding", S.Enum(encodings))
    if size < 4 then return 1 end
    S.Text(3, "CHAR", "Language[3]")
    local left = size - 4
    if left > 0 then left = left - TerminatedText(left, encoding, "Description") end
    if left > 0 then EncodedText(left, encoding, "Text") end
    return size
end

local function PictureFrame(id, size)
    local start = S.Pos()
    local encoding = S.U(1, "BYTE", "Encoding", S.Enum(encodings))
    if id == "PIC" then
        if size < 5 then return 1 end
        S.Text(3, "CHAR", "ImageFormat[3]")
    else
        local s = PeekBytes(math.min(size - 1, 256)).Data
        local n = TerminatedLength(s, 1, 0)
        if not n then return 1 end
        S.Text(n, "CHAR", "MimeType[" .. n .. "]")
    end
    if S.Pos() - start >= size then return S.Pos() - start end
    S.U(1, "BYTE", "PictureType", S.Enum(pictureTypes))
    local left = size - (S.Pos() - start)
    if left > 0 then left = left - TerminatedText(left, encoding, "Description") end
    if left > 0 then S.Block(left, "BYTE", "PictureData[" .. left .. "]", nil, 8) end
    return size
end

local function PrivateFrame(id, size)
    local s = PeekBytes(math.min(size, 256)).Data
    local n = TerminatedLength(s, 1, 0)
    if not n then return 0 end
    S.Text(n, "CHAR", "Owner[" .. n .. "]")
    if size > n then S.Raw(size - n, "BYTE", "Data[" .. (size - n) .. "]") end
    return size
end

local function FrameBody(id, size, opaque)
    if size == 0 then return end
    local used = 0
    if not opaque then
        local first = string.sub(id, 1, 1)
        if first == "T" or id == "WXXX" then
            used = TextFrame(id, size)
        elseif id == "COMM" or id == "COM" or id == "USLT" or id == "ULT" then
            used = CommentFrame(id, size)
        elseif id == "APIC" or id == "PIC" then
            used = PictureFrame(id, size)
        elseif id == "PRIV" or id == "UFID" then
            used = PrivateFrame(id, size)
        elseif first == "W" then
            S.Text(size, "CHAR", "Url[" .. size .. "]")
            used = size
        end
    end
    if used < size then S.Block(size - used, "BYTE", "Data[" .. (size - used) .. "]") end
end

local function Id3Frame(major, tagEnd, index)
    local idLength, headLength = 4, 10
    if major == 2 then idLength, headLength = 3, 6 end
    local start = S.Pos()
    local head = PeekBytes(headLength).Data
    local id = string.sub(head, 1, idLength)
    if not string.find(id, "^[A-Z0-9]+$") then return false end
    local size
    if major == 2 then
        size = S.BE(head, 4, 3)
    elseif major == 4 then
        local b = {string.byte(head, 5, 8)}
        size = ((b[1] % 128) * 128 + b[2] % 128) * 16384 + (b[3] % 128) * 128 + b[4] % 128
    else
        size = S.BE(head, 5, 4)
    end
    S.Struct("frame", id, (frameNames[id] or "frame") .. ", " .. size .. " bytes")
    S.Text(idLength, "CHAR", "FrameId[" .. idLength .. "]")
    local flags = 0
    if major == 2 then
        K.Field(3, "be", "UINT24", "Size")
    else
        if major == 4 then Syncsafe("Size") else S.U(4, "DWORD", "Size") end
        if major == 4 then
            flags = S.U(2, "WORD", "Flags", S.Flags({{0x4000, "tag alter discard"}, {0x2000, "file alter discard"},
                {0x1000, "read only"}, {0x0040, "grouping"}, {0x0008, "compressed"}, {0x0004, "encrypted"},
                {0x0002, "unsynchronised"}, {0x0001, "data length"}}), Hex)
        else
            flags = S.U(2, "WORD", "Flags", S.Flags({{0x8000, "tag alter discard"}, {0x4000, "file alter discard"},
                {0x2000, "read only"}, {0x0080, "compressed"}, {0x0040, "encrypted"}, {0x0020, "grouping"}}), Hex)
        end
    end
    local room = tagEnd - S.Pos()
    if size > room then
        S.Warn(string.format("the frame claims %.0f bytes; %.0f are left in the tag", size, room))
        size = room
    end
    local opaque
    if major == 4 then opaque = flags % 16 ~= 0 else opaque = (math.floor(flags / 32) % 8) ~= 0 end
    FrameBody(id, size, opaque)
    S.Seek(start + headLength + size)
    S.End()
    return true
end

local function Id3v2(index)
    local start = S.Pos()
    S.Need(10, "ID3v2 header")
    local head = PeekBytes(10).Data
    local major = string.byte(head, 4)
    S.Struct("tag", "ID3v2[" .. index .. "]", "ID3v2." .. major)
    Motorola()
    S.Text(3, "CHAR", "Identifier[3]")
    S.U(1, "BYTE", "MajorVersion", "ID3v2." .. major)
    S.U(1, "BYTE", "Revision")
    local flags = S.U(1, "BYTE", "Flags", S.Flags({{0x80, "unsynchronisation"}, {0x40, "extended header"},
        {0x20, "experimental"}, {0x10, "footer"}}), Hex)
    local size = Syncsafe("Size")
    local tagEnd = start + 10 + size
    local fileEnd = S.Pos() + S.Left()
    if tagEnd > fileEnd then
        S.Warn(string.format("the tag claims %.0f bytes; the file ends %.0f bytes after its header", size, fileEnd - start - 10))
        tagEnd = fileEnd
    end
    if major < 2 or major > 4 then
        S.Warn("unknown ID3v2 version: frames not read")
        if tagEnd > S.Pos() then S.Block(tagEnd - S.Pos(), "BYTE", "TagData[" .. (tagEnd - S.Pos()) .. "]") end
    else
        if flags % 256 >= 128 then
            S.Note("unsynchronised tag: frame data may hold inserted zero bytes")
        end
        if math.floor(flags / 64) % 2 == 1 and major >= 3 and tagEnd - S.Pos() >= 4 then
            local s = PeekBytes(4).Data
            local extSize
            if major == 4 then
                local b = {string.byte(s, 1, 4)}
                extSize = ((b[1] % 128) * 128 + b[2] % 128) * 16384 + (b[3] % 128) * 128 + b[4] % 128
            else
                extSize = S.BE(s, 1, 4) + 4
            end
            extSize = math.max(4, math.min(extSize, tagEnd - S.Pos()))
            S.Raw(extSize, "BYTE", "ExtendedHeader[" .. extSize .. "]")
        end
        local headLength = major == 2 and 6 or 10
        local count = 0
        while tagEnd - S.Pos() >= headLength do
            if string.byte(PeekBytes(1).Data) == 0 then break end
            if not Id3Frame(major, tagEnd, count) then
                S.Warn("no frame identifier at " .. S.Hex(S.Pos(), 8))
                break
            end
            count = count + 1
        end
        local left = tagEnd - S.Pos()
        if left > 0 then
            local rest = PeekBytes(left).Data
            local name = string.find(rest, "^%z*$") and "Padding" or "Rest"
            S.Raw(left, "BYTE", name .. "[" .. left .. "]")
        end
    end
    S.Seek(tagEnd)
    if math.floor(flags / 16) % 2 == 1 and S.Left() >= 10 then
        S.Raw(10, "BYTE", "Footer[10]", "3DI")
    end
    S.End()
end

------------------------------------------------------------- audio frames

local function XingHeader(frameEnd, f)
    S.Struct("struct", "XingHeader", "VBR information of the stream")
    local id = S.Text(4, "CHAR", "Id[4]", function(v)
        return v == "Info" and "constant bitrate stream" or "variable bitrate stream"
    end)
    local flags = S.U(4, "DWORD", "Flags", S.Flags({{1, "frames"}, {2, "bytes"}, {4, "TOC"}, {8, "quality"}}), Hex)
    if flags % 2 == 1 then S.U(4, "DWORD", "Frames", "frames in the stream, this one excluded") end
    if math.floor(flags / 2) % 2 == 1 then S.U(4, "DWORD", "Bytes", "bytes of the stream") end
    if math.floor(flags / 4) % 2 == 1 then S.Raw(100, "BYTE", "Toc[100]", "seek points", 8) end
    if math.floor(flags / 8) % 2 == 1 then S.U(4, "DWORD", "Quality") end
    if frameEnd - S.Pos() >= 36 then
        local s = PeekBytes(9).Data
        if string.find(s, "^LAME") or string.find(s, "^Lavc") or string.find(s, "^Lavf") then
            S.Struct("struct", "LameTag")
            S.Text(9, "CHAR", "Encoder[9]")
            Bit7First()
            ReverseBits(false)
            S.Bits(4, "bits:4", "TagRevision")
            S.Bits(4, "bits:4", "VbrMethod", S.Enum({[0] = "unknown", "CBR", "ABR", "VBR rh", "VBR mtrh", "VBR rh",
                "VBR", [8] = "CBR 2 pass", [9] = "ABR 2 pass"}, false))
            S.U(1, "BYTE", "Lowpass", function(v) return (v * 100) .. " Hz" end)
            S.U(4, "DWORD", "PeakSignal", nil, Hex)
            S.U(2, "WORD", "RadioGain", nil, Hex)
            S.U(2, "WORD", "AudiophileGain", nil, Hex)
            S.U(1, "BYTE", "EncodingFlags", nil, Hex)
            S.U(1, "BYTE", "Bitrate", "kbit/s (minimal or average)")
            S.Bits(12, "bits:12", "EncoderDelay", "samples")
            S.Bits(12, "bits:12", "EncoderPadding", "samples")
            S.U(1, "BYTE", "Misc", nil, Hex)
            S.U(1, "BYTE", "Mp3Gain")
            S.U(2, "WORD", "PresetAndSurround", nil, Hex)
            S.U(4, "DWORD", "MusicLength", "bytes")
            S.U(2, "WORD", "MusicCrc", nil, Hex)
            S.U(2, "WORD", "TagCrc", nil, Hex)
            S.End()
        end
    end
    S.End()
end

local function VbriHeader()
    S.Struct("struct", "VbriHeader", "Fraunhofer VBR information")
    S.Text(4, "CHAR", "Id[4]")
    S.U(2, "WORD", "Version")
    S.U(2, "WORD", "Delay")
    S.U(2, "WORD", "Quality")
    S.U(4, "DWORD", "Bytes")
    S.U(4, "DWORD", "Frames")
    S.U(2, "WORD", "TocEntries")
    S.U(2, "WORD", "TocScale")
    S.U(2, "WORD", "TocEntrySize")
    S.U(2, "WORD", "FramesPerEntry")
    S.End()
end

local function FrameDetail(index, pos, f, limit)
    S.At(pos)
    S.Struct("frame", "Frame[" .. index .. "]", f.title)
    Motorola()
    Bit7First()
    ReverseBits(false)
    S.Bits(11, "bits:11", "FrameSync", nil, Hex)
    S.Bits(2, "bits:2", "Version", S.Enum(versionNames))
    S.Bits(2, "bits:2", "Layer", S.Enum(layerNames))
    S.Bits(1, "bits:1", "Protection", S.Enum({[0] = "CRC follows", [1] = "no CRC"}))
    S.Bits(4, "bits:4", "BitrateIndex", function() return f.bitrate .. " kbit/s" end)
    S.Bits(2, "bits:2", "SampleRateIndex", function() return f.rate .. " Hz" end)
    S.Bits(1, "bits:1", "Padding", function(v) return v == 1 and "one slot added" or nil end)
    S.Bits(1, "bits:1", "Private")
    S.Bits(2, "bits:2", "ChannelMode", S.Enum(modeNames))
    S.Bits(2, "bits:2", "ModeExtension")
    S.Bits(1, "bits:1", "Copyright")
    S.Bits(1, "bits:1", "Original")
    S.Bits(2, "bits:2", "Emphasis", S.Enum({[0] = "none", [1] = "50/15 ms", [2] = "reserved", [3] = "CCIT J.17"}))
    local frameEnd = math.min(pos + f.size, limit)
    if f.protected and frameEnd - S.Pos() >= 2 then S.U(2, "WORD", "Crc16", nil, Hex) end
    if index == 0 and f.layerNumber == 3 then
        local side
        if f.version == 3 then side = f.mode == 3 and 17 or 32 else side = f.mode == 3 and 9 or 17 end
        local at = pos + 4 + side
        if at + 8 <= frameEnd then
            S.Seek(at)
            local id = PeekBytes(4).Data
            if id == "Xing" or id == "Info" then
                local here = S.Pos()
                S.At(pos + 4 + (f.protected and 2 or 0))
                if at > S.Pos() then S.Raw(at - S.Pos(), "BYTE", "SideInfo[" .. (at - S.Pos()) .. "]") end
                XingHeader(frameEnd, f)
            else
                S.Seek(pos + 36)
                if pos + 36 + 26 <= frameEnd and PeekBytes(4).Data == "VBRI" then
                    S.At(pos + 4 + (f.protected and 2 or 0))
                    S.Raw(pos + 36 - S.Pos(), "BYTE", "SideInfo[" .. (pos + 36 - S.Pos()) .. "]")
                    VbriHeader()
                else
                    S.At(pos + 4 + (f.protected and 2 or 0))
                end
            end
        end
    end
    local left = frameEnd - S.Pos()
    if left > 0 then S.Raw(left, "BYTE", "AudioData[" .. left .. "]", nil, 8) end
    if pos + f.size > limit then
        S.Warn(string.format("the frame needs %d bytes; %.0f are left", f.size, limit - pos))
    end
    S.End()
    return frameEnd
end

local function Frames(pos, limit)
    local index = 0
    local resyncs = 0
    local runStart, runCount, runBytes, first = nil, 0, 0, nil
    local function Flush()
        if runCount > 0 then
            K.Summary("frames", "Frame[" .. first .. ".." .. (first + runCount - 1) .. "]", runStart,
                string.format("%d more frames, %.0f bytes", runCount, runBytes))
        end
        runCount, runBytes, runStart = 0, 0, nil
    end
    local totalBytes, samples, rate = 0, 0, nil
    while pos < limit do
        if index >= WALK_LIMIT then
            Flush()
            K.Summary("frames", "NotWalked", pos, string.format("%.0f bytes after %d frames not walked", limit - pos, index))
            return
        end
        S.Seek(pos)
        local h = limit - pos >= 4 and Peek(4)
        local f = h and Decode(h)
        if f and f.free then
            Flush()
            S.At(pos)
            S.Warn("free-format bitrate: frame sizes are not known, the stream is not walked further")
            S.Block(limit - pos, "BYTE", "Stream[" .. S.Dec(limit - pos) .. "]", nil, 8)
            return
        end
        if not f then
            Flush()
            local nextAt = resyncs < 100 and FindFrame(pos + 1, limit)
            resyncs = resyncs + 1
            S.At(pos)
            if nextAt then
                S.Warn("no frame header at " .. S.Hex(pos, 8) .. "; the next one is at " .. S.Hex(nextAt, 8))
                S.Block(nextAt - pos, "BYTE", "Junk[" .. S.Dec(nextAt - pos) .. "]", nil, 8)
                pos = nextAt
            else
                S.Warn("no frame header at " .. S.Hex(pos, 8))
                S.Block(limit - pos, "BYTE", "Unknown[" .. S.Dec(limit - pos) .. "]", nil, 8)
                return
            end
        elseif index < DETAILED then
            FrameDetail(index, pos, f, limit)
            pos = pos + f.size
            index = index + 1
        else
            if not runStart then runStart, first = pos, index end
            runCount = runCount + 1
            local size = math.min(f.size, limit - pos)
            runBytes = runBytes + size
            if pos + f.size > limit then
                Flush()
                S.At(pos)
                S.Warn(string.format("the last frame needs %d bytes; %.0f are left", f.size, limit - pos))
            end
            pos = pos + f.size
            index = index + 1
        end
    end
    Flush()
end

------------------------------------------------------------ trailing tags

local genres = {[0] = "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel",
    "Noise", "Alternative Rock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock"}

local function Id3v1(at)
    S.At(at)
    S.Struct("tag", "ID3v1", "128 bytes at the end of the file")
    S.Text(3, "CHAR", "Identifier[3]")
    K.Fixed(30, "CHAR", "Title[30]")
    K.Fixed(30, "CHAR", "Artist[30]")
    K.Fixed(30, "CHAR", "Album[30]")
    K.Fixed(4, "CHAR", "Year[4]")
    local comment = PeekBytes(30).Data
    if string.byte(comment, 29) == 0 and string.byte(comment, 30) ~= 0 then
        K.Fixed(28, "CHAR", "Comment[28]", "ID3v1.1")
        S.U(1, "BYTE", "Zero")
        S.U(1, "BYTE", "Track")
    else
        K.Fixed(30, "CHAR", "Comment[30]")
    end
    S.U(1, "BYTE", "Genre", function(v) return genres[v] or (v == 255 and "none" or "unknown") end)
    S.End()
end

local function Ape(at, size, total)
    S.At(at)
    S.Struct("tag", "APEv2", total .. " bytes")
    S.Block(total - 32, "BYTE", "Items[" .. (total - 32) .. "]", nil, 8)
    S.Struct("struct", "Footer")
    Intel()
    S.Text(8, "CHAR", "Preamble[8]")
    S.U(4, "DWORD", "Version")
    S.U(4, "DWORD", "TagSize", "items and footer")
    S.U(4, "DWORD", "ItemCount")
    S.U(4, "DWORD", "Flags", nil, Hex)
    S.Raw(8, "BYTE", "Reserved[8]")
    S.End()
    S.End()
    Motorola()
end

S.Run(function()
    S.Begin(12, 22, 60)
    Motorola()
    local size = S.Left()
    if size == 0 then S.Stop("empty file") end
    local index = 0
    while S.Left() >= 10 and PeekBytes(3).Data == "ID3" and index < 16 do
        Id3v2(index)
        index = index + 1
    end
    local pos = S.Pos()

    -- Tags at the end bound the audio.
    local limit = size
    local v1
    if size - pos >= 128 then
        S.Seek(size - 128)
        if PeekBytes(3).Data == "TAG" then v1 = size - 128; limit = v1 end
    end
    local ape
    if limit - pos >= 32 then
        S.Seek(limit - 32)
        local footer = PeekBytes(32).Data
        if string.sub(footer, 1, 8) == "APETAGEX" then
            local tagSize = S.LE(footer, 13, 4)
            local flags = S.LE(footer, 21, 4)
            local total = tagSize + (flags >= 2147483648 and 32 or 0)
            if tagSize >= 32 and total <= limit - pos then
                ape = {limit - total, tagSize, total}
                limit = limit - total
            end
        end
    end

    local first = FrameAt(pos, limit) and pos or FindFrame(pos, limit)
    if not first then
        S.At(pos)
        S.Warn("no MPEG audio frame found within " .. SYNC_SEARCH .. " bytes of " .. S.Hex(pos, 8))
        if limit > pos then S.Block(limit - pos, "BYTE", "Data[" .. S.Dec(limit - pos) .. "]", nil, 8) end
    else
        if first > pos then
            S.At(pos)
            S.Block(first - pos, "BYTE", "Junk[" .. (first - pos) .. "]", "bytes before the first frame", 8)
        end
        Frames(first, limit)
    end
    if ape then Ape(ape[1], ape[2], ape[3]) end
    if v1 then Id3v1(v1) end
end)
