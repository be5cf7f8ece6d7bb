-- RIFF file (WAV, RF64, AVI and any other RIFF): chunk tree; WAVE fmt, fact, cue, ds64, bext, smpl, inst, LIST INFO and adtl; AVI avih, strh, strf, idx1
-- magic: 0 "RIFF" ?? ?? ?? ?? "WAVE"
-- magic: 0 "RIFX" ?? ?? ?? ?? "WAVE"
-- magic: 0 "RF64" ?? ?? ?? ?? "WAVE"
-- magic: 0 "BW64" ?? ?? ?? ?? "WAVE"
-- magic: 0 "RIFF" ?? ?? ?? ?? "AVI "
-- magic: 0 "RIFF"
-- magic: 0 "RIFX"
-- extensions: wav wave bwf rf64 avi rmi ani
-- param: limit the most chunks listed per list (its last chunk is listed too), and entries per index or table (default 2000; all: every one)
local S = require "layout"
local R = require "riff"

local formatTags = {[1] = "WAVE_FORMAT_PCM", [2] = "WAVE_FORMAT_ADPCM", [3] = "WAVE_FORMAT_IEEE_FLOAT",
    [6] = "WAVE_FORMAT_ALAW", [7] = "WAVE_FORMAT_MULAW", [0x10] = "WAVE_FORMAT_OKI_ADPCM",
    [0x11] = "WAVE_FORMAT_IMA_ADPCM", [0x14] = "WAVE_FORMAT_G723_ADPCM", [0x22] = "WAVE_FORMAT_DSPGROUP_TRUESPEECH",
    [0x31] = "WAVE_FORMAT_GSM610", [0x40] = "WAVE_FORMAT_G721_ADPCM", [0x50] = "WAVE_FORMAT_MPEG",
    [0x55] = "WAVE_FORMAT_MPEGLAYER3", [0x64] = "WAVE_FORMAT_G726_ADPCM", [0x92] = "WAVE_FORMAT_DOLBY_AC3_SPDIF",
    [0xFF] = "WAVE_FORMAT_AAC", [0x160] = "WAVE_FORMAT_WMAUDIO2", [0x1610] = "WAVE_FORMAT_MPEG_HEAAC",
    [0x2000] = "WAVE_FORMAT_DVM (AC-3)", [0xF1AC] = "WAVE_FORMAT_FLAC", [0xFFFE] = "WAVE_FORMAT_EXTENSIBLE"}
local infoNames = {IART = "artist", ICMT = "comment", ICOP = "copyright", ICRD = "creation date",
    IGNR = "genre", INAM = "title", IPRD = "product", ISFT = "software", ISBJ = "subject", IENG = "engineer",
    ITRK = "track", IKEY = "keywords", IARL = "archival location", ICMS = "commissioned", ILNG = "language",
    IMED = "medium", ISRC = "source", ITCH = "technician", IPRT = "part"}
local speakers = {{0x1, "FL"}, {0x2, "FR"}, {0x4, "FC"}, {0x8, "LFE"}, {0x10, "BL"}, {0x20, "BR"},
    {0x40, "FLC"}, {0x80, "FRC"}, {0x100, "BC"}, {0x200, "SL"}, {0x400, "SR"}}

-- Entries of indexes and tables listed at most.
local ENTRY_LIMIT = S.Limit(2000)

local format = {}   -- from the fmt chunk, for the data chunk's comment

local function Guid(name)
    local d = ReadBytes(16).Data
    local b = {string.byte(d, 1, 16)}
    PrintType("GUID")
    PrintName(name)
    PrintNumber(string.format("{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
        b[4], b[3], b[2], b[1], b[6], b[5], b[8], b[7], b[9], b[10], b[11], b[12], b[13], b[14], b[15], b[16]))
    local tag = b[1] + b[2] * 256
    if string.sub(d, 3) == "\0\0\0\0\16\0\128\0\0\170\0\56\155\113" then
        PrintSLComment("KSDATAFORMAT_SUBTYPE: " .. (formatTags[tag] or S.Hex(tag, 4)))
    end
    CrLf()
end

-- WAVEFORMATEX and its extensions, in WAVE files and in AVI audio streams.
local function Fmt(size)
    format.tag = S.U(2, "WORD", "wFormatTag", S.Enum(formatTags))
    format.channels = S.U(2, "WORD", "nChannels")
    format.rate = S.U(4, "DWORD", "nSamplesPerSec", "Hz")
    format.byteRate = S.U(4, "DWORD", "nAvgBytesPerSec")
    format.align = S.U(2, "WORD", "nBlockAlign", "bytes per block")
    if size < 16 then return 14 end
    format.bits = S.U(2, "WORD", "wBitsPerSample")
    if size < 18 then return 16 end
    local extra = S.U(2, "WORD", "cbSize", "bytes of format extension")
    local used = 18
    extra = math.min(extra, size - 18)
    if format.tag == 0xFFFE and extra >= 22 then
        S.U(2, "WORD", "wValidBitsPerSample")
        S.U(4, "DWORD", "dwChannelMask", S.Flags(speakers), Hex)
        Guid("SubFormat")
        used = 40
    elseif (format.tag == 0x31 or format.tag == 0x11) and extra >= 2 then
        S.U(2, "WORD", "wSamplesPerBlock")
        used = 20
    elseif format.tag == 2 and extra >= 4 then
        S.U(2, "WORD", "wSamplesPerBlock")
        local count = S.U(2, "WORD", "wNumCoef")
        used = 22
        for i = 0, math.min(count, ENTRY_LIMIT) - 1 do
            if size - used < 4 then break end
            S.I(2, "SHORT", "iCoef1[" .. i .. "]")
            S.I(2, "SHORT", "iCoef2[" .. i .. "]")
            used = used + 4
        end
    elseif format.tag == 0x55 and extra >= 12 then
        S.U(2, "WORD", "wID", S.Enum({[1] = "MPEGLAYER3_ID_MPEG"}))
        S.U(4, "DWORD", "fdwFlags", nil, Hex)
        S.U(2, "WORD", "nBlockSize")
        S.U(2, "WORD", "nFramesPerBlock")
        S.U(2, "WORD", "nCodecDelay")
        used = 30
    end
    return used
end

local function Data(size)
    if format.byteRate and format.byteRate > 0 then
        S.Note(string.format("%.3f seconds of audio", size / format.byteRate))
    end
    return 0
end

local function Fact(size)
    S.U(4, "DWORD", "dwSampleLength", "sample frames")
    return 4
end

local function Cue(size)
    local count = S.U(4, "DWORD", "dwCuePoints")
    local used = 4
    for i = 0, count - 1 do
        if size - used < 24 then break end
        if i == ENTRY_LIMIT then
            S.Note((math.min(count, math.floor((size - 4) / 24)) - i) .. " more cue points" .. S.Hint())
            break
        end
        S.Struct("struct", "CuePoint[" .. i .. "]")
        S.U(4, "DWORD", "dwName")
        S.U(4, "DWORD", "dwPosition")
        S.Text(4, "FOURCC", "fccChunk")
        S.U(4, "DWORD", "dwChunkStart")
        S.U(4, "DWORD", "dwBlockStart")
        S.U(4, "DWORD", "dwSampleOffset")
        S.End()
        used = used + 24
    end
    return used
end

-- Text fields of the broadcast extension are zero-padded to their width.
local function Bext(size)
    local function Field(width, name)
        local data = PeekBytes(width).Data
        local text = string.gsub(data, "%z.*$", "")
        S.SkipBytes(width)
        PrintType("CHAR")
        PrintName(name .. "[" .. width .. "]")
        PrintDoubleQuotedString(text)
        CrLf()
    end
    Field(256, "Description")
    Field(32, "Originator")
    Field(32, "OriginatorReference")
    Field(10, "OriginationDate")
    Field(8, "OriginationTime")
    S.U(8, "QWORD", "TimeReference", "samples since midnight")
    local version = S.U(2, "WORD", "Version")
    S.Raw(64, "BYTE", "UMID[64]")
    local used = 412
    if version >= 2 then
        for _, name in ipairs({"LoudnessValue", "LoudnessRange", "MaxTruePeakLevel", "MaxMomentaryLoudness",
                "MaxShortTermLoudness"}) do
            S.I(2, "SHORT", name, function(v) return string.format("%.2f", v / 100) end)
        end
        used = 422
    end
    S.At(S.Pos() + (602 - used))
    used = 602
    if size > used then S.Text(size - used, "CHAR", "CodingHistory[" .. (size - used) .. "]", nil, 400) end
    return size
end

local function Smpl(size)
    S.U(4, "DWORD", "dwManufacturer", nil, Hex)
    S.U(4, "DWORD", "dwProduct")
    S.U(4, "DWORD", "dwSamplePeriod", "nanoseconds")
    S.U(4, "DWORD", "dwMIDIUnityNote")
    S.U(4, "DWORD", "dwMIDIPitchFraction")
    S.U(4, "DWORD", "dwSMPTEFormat")
    S.U(4, "DWORD", "dwSMPTEOffset", nil, Hex)
    local count = S.U(4, "DWORD", "cSampleLoops")
    S.U(4, "DWORD", "cbSamplerData")
    local used = 36
    for i = 0, count - 1 do
        if size - used < 24 or i == ENTRY_LIMIT then break end
        S.Struct("struct", "SampleLoop[" .. i .. "]")
        S.U(4, "DWORD", "dwIdentifier")
        S.U(4, "DWORD", "dwType", S.Enum({[0] = "forward", "alternating", "backward"}, false))
        S.U(4, "DWORD", "dwStart", "sample")
        S.U(4, "DWORD", "dwEnd", "sample")
        S.U(4, "DWORD", "dwFraction")
        S.U(4, "DWORD", "dwPlayCount", function(v) if v == 0 then return "for ever" end end)
        S.End()
        used = used + 24
    end
    return used
end

local function Inst(size)
    S.U(1, "BYTE", "UnshiftedNote", "MIDI note")
    S.I(1, "CHAR", "FineTune", "cents")
    S.I(1, "CHAR", "Gain", "dB")
    S.U(1, "BYTE", "LowNote")
    S.U(1, "BYTE", "HighNote")
    S.U(1, "BYTE", "LowVelocity")
    S.U(1, "BYTE", "HighVelocity")
    return 7
end

-- Text of an associated data list: a cue point and a zero-terminated text.
local function Label(size)
    S.U(4, "DWORD", "dwName", "cue point")
    if size > 4 then S.Text(size - 4, "CHAR", "Text[" .. (size - 4) .. "]") end
    return size
end

local function LabelledText(size)
    S.U(4, "DWORD", "dwName", "cue point")
    S.U(4, "DWORD", "dwSampleLength")
    S.Text(4, "FOURCC", "dwPurpose")
    S.U(2, "WORD", "wCountry")
    S.U(2, "WORD", "wLanguage")
    S.U(2, "WORD", "wDialect")
    S.U(2, "WORD", "wCodePage")
    if size > 20 then S.Text(size - 20, "CHAR", "Text[" .. (size - 20) .. "]") end
    return size
end

local function Info(size, walk, chunk)
    S.Text(size, "CHAR", "Text[" .. size .. "]", infoNames[chunk.id], 400)
    return size
end

-- AVI: the main header, stream headers and formats, the old index.
local stream = {}

local function Avih(size)
    S.U(4, "DWORD", "dwMicroSecPerFrame", function(v) if v > 0 then return string.format("%.3f frames per second", 1e6 / v) end end)
    S.U(4, "DWORD", "dwMaxBytesPerSec")
    S.U(4, "DWORD", "dwPaddingGranularity")
    S.U(4, "DWORD", "dwFlags", S.Flags({{0x10, "HASINDEX"}, {0x20, "MUSTUSEINDEX"}, {0x100, "ISINTERLEAVED"},
        {0x800, "TRUSTCKTYPE"}, {0x10000, "WASCAPTUREFILE"}, {0x20000, "COPYRIGHTED"}}), Hex)
    S.U(4, "DWORD", "dwTotalFrames")
    S.U(4, "DWORD", "dwInitialFrames")
    S.U(4, "DWORD", "dwStreams")
    S.U(4, "DWORD", "dwSuggestedBufferSize")
    S.U(4, "DWORD", "dwWidth")
    S.U(4, "DWORD", "dwHeight")
    S.Raw(16, "DWORD", "dwReserved[4]")
    return 56
end

local function Strh(size)
    stream.type = S.Text(4, "FOURCC", "fccType", S.Enum({vids = "video", auds = "audio", txts = "text",
        mids = "MIDI"}, false))
    S.Text(4, "FOURCC", "fccHandler")
    S.U(4, "DWORD", "dwFlags", nil, Hex)
    S.U(2, "WORD", "wPriority")
    S.U(2, "WORD", "wLanguage")
    S.U(4, "DWORD", "dwInitialFrames")
    local scale = S.U(4, "DWORD", "dwScale")
    S.U(4, "DWORD", "dwRate", function(v) if scale > 0 then return string.format("%.3f per second", v / scale) end end)
    S.U(4, "DWORD", "dwStart")
    S.U(4, "DWORD", "dwLength")
    S.U(4, "DWORD", "dwSuggestedBufferSize")
    S.I(4, "LONG", "dwQuality")
    S.U(4, "DWORD", "dwSampleSize")
    if size < 56 then return 48 end
    S.I(2, "SHORT", "rcFrameLeft")
    S.I(2, "SHORT", "rcFrameTop")
    S.I(2, "SHORT", "rcFrameRight")
    S.I(2, "SHORT", "rcFrameBottom")
    return 56
end

local function Strf(size)
    if stream.type == "auds" and size >= 14 then return Fmt(size) end
    if stream.type == "vids" and size >= 40 then
        S.U(4, "DWORD", "biSize")
        S.I(4, "LONG", "biWidth")
        S.I(4, "LONG", "biHeight")
        S.U(2, "WORD", "biPlanes")
        S.U(2, "WORD", "biBitCount")
        S.Text(4, "FOURCC", "biCompression")
        S.U(4, "DWORD", "biSizeImage")
        S.I(4, "LONG", "biXPelsPerMeter")
        S.I(4, "LONG", "biYPelsPerMeter")
        S.U(4, "DWORD", "biClrUsed")
        S.U(4, "DWORD", "biClrImportant")
        return 40
    end
    return 0
end

local function Idx1(size)
    local count = math.floor(size / 16)
    local shown = math.min(count, ENTRY_LIMIT)
    for i = 0, shown - 1 do
        S.Struct("struct", "IndexEntry[" .. i .. "]")
        S.Text(4, "FOURCC", "ckid")
        S.U(4, "DWORD", "dwFlags", S.Flags({{0x1, "LIST"}, {0x10, "KEYFRAME"}, {0x100, "NOTIME"}}), Hex)
        S.U(4, "DWORD", "dwChunkOffset", nil, Hex)
        S.U(4, "DWORD", "dwChunkLength")
        S.End()
    end
    if count > shown then
        S.At(S.Pos() + (count - shown) * 16)
        S.Note((count - shown) .. " more index entries, not listed" .. S.Hint())
    end
    return count * 16
end

local walk = R.New({
    ["fmt "] = {Fmt, 14}, data = {Data, 0}, fact = {Fact, 4}, ["cue "] = {Cue, 4}, ds64 = {R.Ds64, 28},
    bext = {Bext, 602}, smpl = {Smpl, 36}, inst = {Inst, 7}, avih = {Avih, 56}, strh = {Strh, 48},
    strf = {Strf, 1}, idx1 = {Idx1, 0},
}, {
    INFO = {Info, 1}, ["adtl/labl"] = {Label, 4}, ["adtl/note"] = {Label, 4}, ["adtl/ltxt"] = {LabelledText, 20},
})

S.Run(function()
    S.Begin(18, 22, 64)
    R.Run(walk)
end)
