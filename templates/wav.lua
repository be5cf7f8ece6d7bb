-- RIFF file (WAV, AVI, WebP...): chunk tree, with WAVE format, data, fact, cue and LIST/INFO chunks decoded
-- magic: 0 "RIFF" ?? ?? ?? ?? "WAVE"
-- magic: 0 "RIFX" ?? ?? ?? ?? "WAVE"
-- magic: 0 "RF64" ?? ?? ?? ?? "WAVE"
-- magic: 0 "BW64" ?? ?? ?? ?? "WAVE"
-- magic: 0 "RIFF" ?? ?? ?? ?? "AVI "
-- magic: 0 "RIFF"
-- magic: 0 "RIFX"
-- extensions: wav wave bwf rf64 avi rmi ani
local S = require "layout"

local formatTags = {[1] = "WAVE_FORMAT_PCM", [2] = "WAVE_FORMAT_ADPCM", [3] = "WAVE_FORMAT_IEEE_FLOAT",
    [6] = "WAVE_FORMAT_ALAW", [7] = "WAVE_FORMAT_MULAW", [0x11] = "WAVE_FORMAT_IMA_ADPCM",
    [0x50] = "WAVE_FORMAT_MPEG", [0x55] = "WAVE_FORMAT_MPEGLAYER3", [0xFFFE] = "WAVE_FORMAT_EXTENSIBLE"}
local infoNames = {IART = "artist", ICMT = "comment", ICOP = "copyright", ICRD = "creation date",
    IGNR = "genre", INAM = "title", IPRD = "product", ISFT = "software", ISBJ = "subject", IENG = "engineer",
    ITRK = "track", IKEY = "keywords"}
local speakers = {{0x1, "FL"}, {0x2, "FR"}, {0x4, "FC"}, {0x8, "LFE"}, {0x10, "BL"}, {0x20, "BR"},
    {0x40, "FLC"}, {0x80, "FRC"}, {0x100, "BC"}, {0x200, "SL"}, {0x400, "SR"}}

-- Nested lists deeper than this are not entered.
local DEPTH_LIMIT = 16

local format = {}   -- from the fmt chunk, for the data chunk's comment

local function Guid(name)
    local item = ReadBytes(16)
    local d = item.Data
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

local function Fmt(size)
    format.tag = S.U(2, "WORD", "wFormatTag", S.Enum(formatTags))
    format.channels = S.U(2, "WORD", "nChannels")
    format.rate = S.U(4, "DWORD", "nSamplesPerSec", "Hz")
    format.byteRate = S.U(4, "DWORD", "nAvgBytesPerSec")
    format.align = S.U(2, "WORD", "nBlockAlign", "bytes per sample frame")
    local used = 14
    if size >= 16 then
        format.bits = S.U(2, "WORD", "wBitsPerSample")
        used = 16
    end
    if size >= 18 then
        local extra = S.U(2, "WORD", "cbSize", "bytes of format extension")
        used = 18
        if format.tag == 0xFFFE and extra >= 22 and size >= 40 then
            S.U(2, "WORD", "wValidBitsPerSample")
            S.U(4, "DWORD", "dwChannelMask", S.Flags(speakers), Hex)
            Guid("SubFormat")
            used = 40
        end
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

local readers = {["fmt "] = {Fmt, 14}, data = {Data, 0}, fact = {Fact, 4}, ["cue "] = {Cue, 4}}

local Chunks

-- One chunk: id, size, body, pad byte. `limit` is where the parent ends.
local function Chunk(limit, listType, depth)
    S.Need(8, "chunk header")
    local start = GetFilePosition().Offset
    local id = PeekBytes(4).Data
    SkipBytes(4)
    local size = S.Unsigned(ToUI32(PeekBytes(4)))
    SkipBytes(-4)
    local isList = id == "RIFF" or id == "LIST" or id == "RIFX"
    local title = S.Printable(id)
    local formType
    if isList and BytesTillEOF() >= 12 then formType = string.sub(PeekBytes(12).Data, 9, 12) end
    S.Struct("chunk", "'" .. title .. "'", size .. " bytes" .. (formType and (", " .. S.Printable(formType)) or ""))
    S.Text(4, "FOURCC", "ckID")
    S.U(4, "DWORD", "ckSize")
    local bodyStart = start + 8
    local bodyEnd = bodyStart + size
    if bodyEnd > limit then
        S.Warn(string.format("chunk runs %d bytes past its parent or the file", bodyEnd - limit))
        bodyEnd = limit
    end
    local bodySize = bodyEnd - bodyStart
    if isList and bodySize >= 4 then
        S.Text(4, "FOURCC", "fccType")
        if depth < DEPTH_LIMIT then
            Chunks(bodyEnd, formType, depth + 1)
        else
            S.Warn("lists nested too deeply; not entered")
        end
    else
        local used = 0
        local reader = readers[id]
        if listType == "INFO" and bodySize > 0 then
            S.Text(bodySize, "CHAR", "Text[" .. bodySize .. "]", infoNames[id])
            used = bodySize
        elseif reader and bodySize >= reader[2] then
            used = reader[1](bodySize)
        end
        if bodySize > used then
            S.Raw(bodySize - used, "BYTE", (used == 0 and "Data[" or "Rest[") .. (bodySize - used) .. "]")
        end
    end
    S.At(bodyEnd)
    if size % 2 == 1 and bodyEnd < limit then
        S.U(1, "BYTE", "Pad", "to an even size")
    end
    S.End()
end

function Chunks(limit, listType, depth)
    while GetFilePosition().Offset + 8 <= limit do
        Chunk(limit, listType, depth)
    end
    local left = limit - GetFilePosition().Offset
    if left > 0 then
        S.Raw(left, "BYTE", "Trailing[" .. left .. "]", "too short for a chunk")
    end
end

S.Run(function()
    S.Begin(18, 22, 64)
    S.Need(12, "RIFF header")
    local id = PeekBytes(4).Data
    if id == "RIFX" then Motorola() end
    if id ~= "RIFF" and id ~= "RIFX" then S.Stop("not a RIFF file") end
    local size = BytesTillEOF()
    Chunks(size, nil, 0)
end)
