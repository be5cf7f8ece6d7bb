-- AIFF / AIFF-C audio: FORM container, COMM with the 80-bit sample rate and the compression type, SSND with its sound data checked against the frame count, FVER, MARK, INST, COMT, text, APPL and ID3 chunks
-- magic: 0 "FORM" ?? ?? ?? ?? "AIFF"
-- magic: 0 "FORM" ?? ?? ?? ?? "AIFC"
-- extensions: aiff aif aifc afc
-- param: limit the most chunks, markers and comments listed (default 20000; all: every one)
local S = require "layout"
local G = require "guard"

local AIFC_VERSION_1 = 0xA2805140
local EPOCH_1904 = 2082844800

-- Compression types that store plain samples, with the bytes a sample
-- takes when the type fixes it.
local compressions = {NONE = "not compressed", twos = "big-endian, signed", sowt = "little-endian, signed",
    raw = "unsigned", fl32 = "32-bit float", FL32 = "32-bit float", fl64 = "64-bit float", FL64 = "64-bit float",
    in24 = "24-bit", in32 = "32-bit", ulaw = "mu-law", ULAW = "mu-law", alaw = "A-law", ALAW = "A-law",
    ima4 = "IMA ADPCM", MAC3 = "MACE 3:1", MAC6 = "MACE 6:1", GSM = "GSM"}
local fixedWidth = {fl32 = 4, FL32 = 4, fl64 = 8, FL64 = 8, in24 = 3, in32 = 4, ulaw = 1, ULAW = 1, alaw = 1,
    ALAW = 1}
local plain = {NONE = true, twos = true, sowt = true, raw = true, fl32 = true, FL32 = true, fl64 = true,
    FL64 = true, in24 = true, in32 = true, ulaw = true, ULAW = true, alaw = true, ALAW = true}

local texts = {NAME = "name", AUTH = "author", ["(c) "] = "copyright", ANNO = "annotation"}

local function Date(v) return v == 0 and "not set" or S.DateText(DecodeUnixTime(v - EPOCH_1904, true), "UTC") end

-- An IEEE 754 80-bit extended number, big-endian, as a Lua number.
local function Extended(s)
    local se = S.BE(s, 1, 2)
    local sign = se >= 0x8000 and -1 or 1
    local exponent = se % 0x8000
    local mantissa = S.BE(s, 3, 8)
    if exponent == 0 and mantissa == 0 then return 0 end
    if exponent == 0x7FFF then return nil end
    return sign * mantissa * 2 ^ (exponent - 16383 - 63)
end

-- A Pascal string: a count byte, the text, and a pad byte when the two
-- make an odd length.
local function PString(name, finish)
    local n = string.byte(PeekBytes(1).Data)
    if S.Pos() + 1 + n > finish then S.Stop(name .. ": its text runs past the chunk") end
    S.U(1, "BYTE", name .. "Length")
    local text = S.Text(n, "CHAR", name .. "[" .. n .. "]")
    if n % 2 == 0 and S.Pos() < finish then S.Raw(1, "BYTE", "Pad") end
    return text
end

-- The sound data's size against what COMM's frames need, for types
-- whose samples have a fixed width: a comment and whether to warn.
local function SoundCheck(info)
    if not plain[info.compression] then return nil end
    local width = fixedWidth[info.compression] or math.floor((info.bits + 7) / 8)
    local expected = info.frames * info.channels * width
    if info.soundSize < expected then
        return string.format("%.0f bytes short of the %.0f sample frames COMM declares", expected - info.soundSize,
            info.frames), true
    end
    if info.soundSize > expected then
        return string.format("%.0f bytes more than COMM's frames need", info.soundSize - expected)
    end
    return string.format("%.0f sample frames", info.frames)
end

local readers = {}

function readers.COMM(finish, info, form)
    info.channels = S.I(2, "SHORT", "NumChannels")
    info.frames = S.U(4, "DWORD", "NumSampleFrames")
    info.bits = S.I(2, "SHORT", "SampleSize", function(v) return v .. " bits" end)
    local raw = PeekBytes(10).Data
    local rate = Extended(raw)
    S.Raw(10, "EXT80", "SampleRate", function()
        if not rate or rate <= 0 then return "not a sample rate", true end
        return string.format("%.14g Hz", rate)
    end)
    info.compression = "NONE"
    if form == "AIFC" and finish - S.Pos() >= 4 then
        info.compression = S.Text(4, "ID", "CompressionType", function(v)
            return compressions[v] or "compressed"
        end)
        if finish - S.Pos() >= 1 then PString("CompressionName", finish) end
    end
    if rate and rate > 0 and info.frames > 0 then
        S.Note(string.format("%.3f seconds", info.frames / rate))
    end
end

function readers.SSND(finish, info)
    local offset = S.U(4, "DWORD", "Offset")
    S.U(4, "DWORD", "BlockSize")
    local data = finish - S.Pos()
    if offset > data then
        S.Warn("Offset points past the end of the chunk")
        offset = data
    end
    if offset > 0 then S.Raw(offset, "BYTE", "Alignment[" .. S.Dec(offset) .. "]") end
    local size = finish - S.Pos()
    info.soundSize = size
    S.Block(size, "BYTE", "SoundData[" .. S.Dec(size) .. "]", function()
        if info.channels then
            info.checkedInSsnd = true
            return SoundCheck(info)
        end
    end)
end

function readers.FVER(finish)
    S.U(4, "DWORD", "Timestamp", function(v)
        if v == AIFC_VERSION_1 then return "AIFF-C version 1" end
        return "unknown version", true
    end, Hex)
end

-- The `count` entries of a chunk that ends at `finish`, each of at least
-- `size` bytes, listed through each(i) up to the limit.
local function Entries(count, size, finish, what, each)
    local limit = S.Limit(20000)
    local shown = 0
    for i = 0, math.min(count, limit) - 1 do
        if finish - S.Pos() < size then break end
        each(i)
        shown = shown + 1
    end
    if shown < math.min(count, limit) then
        S.Warn(string.format("the chunk ends after %d of %d %s", shown, count, what))
    else
        S.Unlisted(shown, count, limit, what)
    end
end

function readers.MARK(finish)
    local count = S.U(2, "WORD", "NumMarkers")
    Entries(count, 7, finish, "markers", function(i)
        S.Struct("marker", "Marker[" .. i .. "]")
        S.I(2, "SHORT", "Id")
        S.U(4, "DWORD", "Position", function(v) return "sample frame " .. S.Dec(v) end)
        PString("Name", finish)
        S.End()
    end)
end

local function Loop(name)
    S.Struct("loop", name)
    S.I(2, "SHORT", "PlayMode", S.Enum({[0] = "no looping", [1] = "forward", [2] = "forward and backward"}))
    S.I(2, "SHORT", "BeginLoop", function(v) return "marker " .. v end)
    S.I(2, "SHORT", "EndLoop", function(v) return "marker " .. v end)
    S.End()
end

function readers.INST(finish)
    S.I(1, "CHAR", "BaseNote", function(v) return "MIDI note " .. v end)
    S.I(1, "CHAR", "Detune", function(v) return v .. " cents" end)
    S.I(1, "CHAR", "LowNote")
    S.I(1, "CHAR", "HighNote")
    S.I(1, "CHAR", "LowVelocity")
    S.I(1, "CHAR", "HighVelocity")
    S.I(2, "SHORT", "Gain", function(v) return v .. " dB" end)
    Loop("SustainLoop")
    Loop("ReleaseLoop")
end

function readers.COMT(finish)
    local count = S.U(2, "WORD", "NumComments")
    Entries(count, 8, finish, "comments", function(i)
        S.Struct("comment", "Comment[" .. i .. "]")
        S.U(4, "DWORD", "Timestamp", Date)
        S.I(2, "SHORT", "MarkerId")
        local n = S.U(2, "WORD", "Count")
        if S.Pos() + n > finish then S.Stop("comment " .. i .. ": its text runs past the chunk") end
        S.Text(n, "CHAR", "Text[" .. n .. "]", nil, 512)
        if n % 2 == 1 and S.Pos() < finish then S.Raw(1, "BYTE", "Pad") end
        S.End()
    end)
end

function readers.APPL(finish)
    S.Text(4, "OSTYPE", "ApplicationSignature")
end

local function Chunk(limit, info, form)
    local start = S.Pos()
    local id = PeekBytes(4).Data
    local size = S.BE(PeekBytes(8).Data, 5, 4)
    local label = texts[id] or nil
    S.Struct("chunk", "'" .. S.Printable(id) .. "'", S.Dec(size) .. " bytes" .. (label and (", " .. label) or ""))
    S.Text(4, "ID", "ckID")
    S.U(4, "DWORD", "ckSize")
    local finish = start + 8 + size
    if finish > limit then
        S.Warn(string.format("the chunk runs %.0f bytes past the end of the %s", finish - limit,
            limit < S.Pos() + S.Left() and "FORM" or "file"))
        finish = limit
    end
    local reader = readers[id]
    if label then
        S.Text(finish - S.Pos(), "CHAR", "Text[" .. S.Dec(finish - S.Pos()) .. "]", nil, 512)
    elseif reader then
        G.Part("chunk '" .. S.Printable(id) .. "'", reader, finish, info, form)
    end
    if S.Pos() > finish then
        S.Warn(string.format("the fields run %.0f bytes past the chunk", S.Pos() - finish))
    elseif S.Pos() < finish then
        local rest = finish - S.Pos()
        S.Block(rest, "BYTE", (reader and "Rest[" or "Data[") .. S.Dec(rest) .. "]")
    end
    -- Chunks start on even offsets: an odd size is followed by a pad byte.
    if size % 2 == 1 and finish == start + 8 + size and finish < limit then
        S.At(finish)
        S.Raw(1, "BYTE", "Pad")
    end
    S.End()
    info.seen[id] = true
    return start + 8 + size + size % 2
end

S.Run(function()
    S.Begin(12, 22, 64)
    Motorola()
    local fileSize = S.Left()
    S.Need(12, "FORM header")
    local size = S.BE(PeekBytes(8).Data, 5, 4)
    local form = string.sub(PeekBytes(12).Data, 9, 12)
    S.Struct("form", "FORM", form == "AIFC" and "AIFF-C" or form == "AIFF" and "AIFF" or "unknown form type")
    S.Text(4, "ID", "ckID")
    S.U(4, "DWORD", "ckSize", function(v)
        if v + 8 > fileSize then return string.format("%.0f bytes more than the file holds", v + 8 - fileSize), true end
        if v + 8 < fileSize then return string.format("%.0f bytes follow the FORM", fileSize - v - 8) end
    end)
    S.Text(4, "ID", "FormType")
    local limit = math.min(8 + size, fileSize)
    local info = {seen = {}}
    local chunkLimit = S.Limit(20000)
    local count = 0
    local at = S.Pos()
    while at + 8 <= limit and count < chunkLimit do
        S.At(at)
        at = Chunk(limit, info, form)
        count = count + 1
    end
    if at < limit and count >= chunkLimit then
        S.Note("more chunks not listed" .. S.Hint())
    elseif at < limit then
        S.At(at)
        S.Raw(limit - at, "BYTE", "Trailing[" .. S.Dec(limit - at) .. "]", function()
            return "too short for a chunk header", true
        end)
    end
    S.End()
    if not info.seen.COMM then
        S.Warn("no COMM chunk: the sound's format is unknown")
    elseif info.soundSize and not info.checkedInSsnd then
        -- COMM came after SSND: the sizes are compared here instead.
        local text, warn = SoundCheck(info)
        if warn then S.Warn("SSND: " .. text) elseif text then S.Note("SSND: " .. text) end
    end
    if form == "AIFC" and not info.seen.FVER then S.Warn("no FVER chunk, which AIFF-C requires") end
    if limit < fileSize then
        S.At(limit)
        S.Block(fileSize - limit, "BYTE", "AfterForm[" .. S.Dec(fileSize - limit) .. "]", "not part of the FORM")
    end
end)
