-- Sun/NeXT audio (AU, SND): header with the encoding, sample rate and channels, the annotation text, sound data checked against the declared size and whole sample frames
-- magic: 0 ".snd"
-- magic: 0 "dns."
-- extensions: au snd
local S = require "layout"

local UNKNOWN_SIZE = 0xFFFFFFFF
local HEADER_SIZE = 24

-- Encodings: name and bytes per sample when samples have a fixed width.
local encodings = {
    [1] = {"8-bit mu-law", 1}, [2] = {"8-bit linear PCM", 1}, [3] = {"16-bit linear PCM", 2},
    [4] = {"24-bit linear PCM", 3}, [5] = {"32-bit linear PCM", 4}, [6] = {"32-bit IEEE float", 4},
    [7] = {"64-bit IEEE float", 8}, [8] = {"fragmented sample data"}, [10] = {"DSP program"},
    [11] = {"8-bit fixed point", 1}, [12] = {"16-bit fixed point", 2}, [13] = {"24-bit fixed point", 3},
    [14] = {"32-bit fixed point", 4}, [18] = {"16-bit linear with emphasis", 2},
    [19] = {"16-bit linear compressed"}, [20] = {"16-bit linear with emphasis and compression"},
    [21] = {"Music Kit DSP commands"}, [23] = {"G.721 4-bit ADPCM"}, [24] = {"G.722 ADPCM"},
    [25] = {"G.723 3-bit ADPCM"}, [26] = {"G.723 5-bit ADPCM"}, [27] = {"8-bit A-law", 1},
}

S.Run(function()
    S.Begin(12, 22, 64)
    local fileSize = S.Left()
    S.Need(HEADER_SIZE, "AU header")
    local little = PeekBytes(4).Data == "dns."
    if little then Intel() else Motorola() end
    S.Struct("header", "Header", little and "little-endian (written by some DEC and Microsoft tools)" or nil)
    S.Text(4, "CHAR", "Magic[4]")
    local offset = S.U(4, "DWORD", "DataOffset", function(v)
        if v < HEADER_SIZE then return "inside the header", true end
        if v > fileSize then return "past the end of the file", true end
    end)
    local size = S.U(4, "DWORD", "DataSize", function(v)
        if v == UNKNOWN_SIZE then return "unknown: the data runs to the end of the file" end
    end)
    local encoding = S.U(4, "DWORD", "Encoding", function(v)
        local e = encodings[v]
        if e then return e[1] end
        return "unknown", true
    end)
    local rate = S.U(4, "DWORD", "SampleRate", function(v)
        if v == 0 then return "no rate", true end
        return S.Dec(v) .. " Hz"
    end)
    local channels = S.U(4, "DWORD", "Channels", function(v)
        if v == 0 then return "no channels", true end
    end)
    S.End()

    if offset < HEADER_SIZE or offset > fileSize then return end
    if offset > HEADER_SIZE then
        -- Free text, conventionally ended by a zero and padded to a multiple of four.
        local n = offset - HEADER_SIZE
        local raw = PeekBytes(n).Data
        local text = string.match(raw, "^[^%z]*")
        S.Struct("annotation", "Annotation", S.Dec(n) .. " bytes")
        S.Text(#text, "CHAR", "Text[" .. #text .. "]", nil, 1024)
        if #text < n then
            local pad = string.sub(raw, #text + 1)
            S.Raw(n - #text, "BYTE", "Padding[" .. (n - #text) .. "]", function()
                if pad ~= string.rep("\0", #pad) then return "not all zeros" end
            end)
        end
        S.End()
    end

    local left = fileSize - offset
    local declared = size ~= UNKNOWN_SIZE
    local length = declared and math.min(size, left) or left
    local width = encodings[encoding] and encodings[encoding][2]
    local frame = width and channels > 0 and width * channels
    S.Struct("data", "SoundData", frame and string.format("%.0f sample frames", math.floor(length / frame)) or nil)
    S.Block(length, "BYTE", "Samples[" .. S.Dec(length) .. "]", function()
        if declared and size > left then
            return string.format("DataSize is %.0f; the file ends %.0f bytes short of it", size, size - left), true
        end
        if frame and length % frame ~= 0 then
            return string.format("%.0f bytes past the last whole sample frame", length % frame), true
        end
        if frame and rate > 0 then return string.format("%.3f seconds", length / frame / rate) end
    end)
    S.End()
    if declared and size < left then
        S.Block(left - size, "BYTE", "Trailing[" .. S.Dec(left - size) .. "]", "after the declared data")
    end
end)
