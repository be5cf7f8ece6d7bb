-- Standard MIDI file: MThd header (format, tracks, division), MTrk chunks with their events, delta times, running status, meta events and sysex; long tracks summed up
-- magic: 0 "MThd"
-- magic: 0 "RIFF" ?? ?? ?? ?? "RMID"
-- extensions: mid midi smf kar rmi
-- param: limit the most events listed per track (default 1000; all: every one)
local S = require "layout"
local K = require "mediakit"

-- Events listed per track; the rest are counted.
local EVENT_LIMIT = S.Limit(1000)
-- Chunks listed at most.
local CHUNK_LIMIT = 1000
-- Events walked per track at most.
local WALK_LIMIT = 2000000
-- Track data read into memory at most; a longer track is shown as data.
local TRACK_LIMIT = 16 * 1048576

local metaNames = {[0x00] = "sequence_number", [0x01] = "text", [0x02] = "copyright", [0x03] = "track_name",
    [0x04] = "instrument_name", [0x05] = "lyrics", [0x06] = "marker", [0x07] = "cue_marker",
    [0x08] = "program_name", [0x09] = "device_name", [0x20] = "channel_prefix", [0x21] = "midi_port",
    [0x2F] = "end_of_track", [0x51] = "set_tempo", [0x54] = "smpte_offset", [0x58] = "time_signature",
    [0x59] = "key_signature", [0x7F] = "sequencer_specific"}
local channelNames = {[8] = "note_off", [9] = "note_on", [10] = "polytouch", [11] = "control_change",
    [12] = "program_change", [13] = "aftertouch", [14] = "pitchwheel"}
local noteNames = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}

local function Note(n)
    return noteNames[n % 12 + 1] .. (math.floor(n / 12) - 1)
end

-- A variable-length quantity at position `i` of `s`: value and the
-- position after it, or nil when it does not end within 4 bytes or `s`.
local function Vlq(s, i, finish)
    local v = 0
    for k = 0, 3 do
        local b = string.byte(s, i + k)
        if not b or i + k > finish then return nil end
        v = v * 128 + b % 128
        if b < 128 then return v, i + k + 1 end
    end
    return nil
end

local function Keys(sf, mi)
    sf = S.Signed(sf, 8)
    local major = {[0] = "C", "G", "D", "A", "E", "B", "F#", "C#", [-1] = "F", [-2] = "Bb", [-3] = "Eb",
        [-4] = "Ab", [-5] = "Db", [-6] = "Gb", [-7] = "Cb"}
    local minor = {[0] = "A", "E", "B", "F#", "C#", "G#", "D#", "A#", [-1] = "D", [-2] = "G", [-3] = "C",
        [-4] = "F", [-5] = "Bb", [-6] = "Eb", [-7] = "Ab"}
    local name = (mi == 1 and minor or major)[sf]
    return name and (name .. (mi == 1 and "m" or "")) or ("sharps " .. sf)
end

-- The text of a meta event's data.
local function MetaText(kind, data)
    local b = {string.byte(data, 1, 8)}
    if kind >= 0x01 and kind <= 0x09 then return '"' .. S.Printable(string.sub(data, 1, 60)) .. '"' end
    if kind == 0x51 and #data == 3 then
        local us = S.BE(data, 1, 3)
        return string.format("tempo %d us per quarter note (%.2f bpm)", us, us > 0 and 60000000 / us or 0)
    end
    if kind == 0x58 and #data == 4 then
        return string.format("%d/%d, %d clocks per click, %d 32nds per quarter", b[1], 2 ^ b[2], b[3], b[4])
    end
    if kind == 0x59 and #data == 2 then return "key " .. Keys(b[1], b[2]) end
    if (kind == 0x20 or kind == 0x21) and #data == 1 then return tostring(b[1]) end
    if kind == 0x00 and #data == 2 then return tostring(S.BE(data, 1, 2)) end
    if kind == 0x54 and #data == 5 then return string.format("%02d:%02d:%02d frame %d.%02d", b[1] % 32, b[2], b[3], b[4], b[5]) end
    return #data .. " bytes"
end

-- Parses the event at position `i` of the track data `s` (1-based, up to
-- `finish`); returns the position after it, the new running status and a
-- description, or nil and a reason.
local function Event(s, i, finish, running)
    local delta, j = Vlq(s, i, finish)
    if not delta then return nil, "delta time runs past the track" end
    local status = string.byte(s, j)
    if not status or j > finish then return nil, "the track ends after a delta time" end
    local text
    if status == 0xFF then
        local kind = string.byte(s, j + 1)
        if not kind or j + 1 > finish then return nil, "meta event cut short" end
        local length, k = Vlq(s, j + 2, finish)
        if not length or k + length - 1 > finish then return nil, "meta event runs past the track" end
        local name = metaNames[kind] or string.format("meta 0x%02x", kind)
        text = name .. " " .. MetaText(kind, string.sub(s, k, k + length - 1))
        return k + length, nil, delta, text, kind == 0x2F
    elseif status == 0xF0 or status == 0xF7 then
        local length, k = Vlq(s, j + 1, finish)
        if not length or k + length - 1 > finish then return nil, "sysex runs past the track" end
        text = (status == 0xF0 and "sysex " or "escape ") .. length .. " bytes"
        return k + length, nil, delta, text
    end
    local usesRunning = status < 0x80
    if usesRunning then
        if not running then return nil, "data byte without a running status" end
        status = running
        j = j - 1
    elseif status >= 0xF0 then
        return nil, string.format("system message 0x%02x in a track", status)
    end
    local high = math.floor(status / 16)
    local count = (high == 12 or high == 13) and 1 or 2
    if j + count > finish then return nil, "channel message cut short" end
    local d1, d2 = string.byte(s, j + 1, j + 2)
    if d1 >= 128 or (count == 2 and d2 >= 128) then return nil, "data byte with the high bit set" end
    local channel = status % 16
    local name = channelNames[high]
    if high == 8 or high == 9 then
        text = string.format("%s channel %d note %d (%s) velocity %d", name, channel + 1, d1, Note(d1), d2)
    elseif high == 10 then
        text = string.format("%s channel %d note %d value %d", name, channel + 1, d1, d2)
    elseif high == 11 then
        text = string.format("%s channel %d control %d value %d", name, channel + 1, d1, d2)
    elseif high == 12 then
        text = string.format("%s channel %d program %d", name, channel + 1, d1)
    elseif high == 13 then
        text = string.format("%s channel %d value %d", name, channel + 1, d1)
    else
        text = string.format("%s channel %d pitch %d", name, channel + 1, d1 + d2 * 128 - 8192)
    end
    if usesRunning then text = text .. " (running status)" end
    return j + 1 + count, status, delta, text
end

local function Track(start, length, fileEnd)
    local dataStart = start + 8
    local available = math.min(length, fileEnd - dataStart)
    if available > TRACK_LIMIT then
        S.Block(available, "BYTE", "TrackData[" .. S.Dec(available) .. "]", "too long to read here", 8)
        return
    end
    if available <= 0 then return end
    local s = ReadBytes(available).Data
    local i, running, index, ended = 1, nil, 0, false
    local tail = {count = 0, start = nil}
    local notWalked
    while i <= available do
        if index >= WALK_LIMIT then
            notWalked = i
            break
        end
        local nextI, status, delta, text, isEnd = Event(s, i, available, running)
        if not nextI then
            S.At(dataStart + i - 1)
            S.Warn("event " .. index .. ": " .. status)
            break
        end
        -- Meta and sysex events cancel the running status (status is nil for them).
        running = status
        if index < EVENT_LIMIT then
            S.At(dataStart + i - 1)
            PrintType("EVENT")
            PrintName("Event[" .. index .. "]")
            PrintNumber(S.HexBytes(string.sub(s, i, nextI - 1), 10))
            PrintSLComment("delta " .. delta .. ", " .. text)
            CrLf()
        else
            if not tail.start then tail.start = i end
            tail.count = tail.count + 1
        end
        index = index + 1
        i = nextI
        if isEnd then ended = true; break end
    end
    if tail.count > 0 then
        K.Summary("events", "Event[" .. EVENT_LIMIT .. ".." .. (EVENT_LIMIT + tail.count - 1) .. "]",
            dataStart + tail.start - 1, string.format("%d more events, %.0f bytes", tail.count, i - tail.start))
    end
    if notWalked then
        S.At(dataStart + notWalked - 1)
        S.Note(string.format("%.0f bytes after %d events not walked", available - notWalked + 1, index))
    elseif ended and i <= available then
        S.At(dataStart + i - 1)
        S.Warn((available - i + 1) .. " bytes after the end of track event")
        S.Block(available - i + 1, "BYTE", "AfterEnd[" .. (available - i + 1) .. "]")
    elseif not ended and i > available then
        S.At(dataStart + available)
        S.Warn("the track has no end of track event")
    end
    S.Seek(dataStart + available)
end

local function Header(length)
    local format = S.U(2, "WORD", "Format", S.Enum({[0] = "single track", [1] = "simultaneous tracks",
        [2] = "independent sequences"}))
    local tracks = S.U(2, "WORD", "Tracks")
    S.U(2, "WORD", "Division", function(v)
        if v >= 32768 then
            return string.format("SMPTE %d frames per second, %d ticks per frame", 256 - math.floor(v / 256), v % 256)
        end
        return v .. " ticks per quarter note"
    end, Hex)
    if length > 6 then S.Block(length - 6, "BYTE", "Extra[" .. (length - 6) .. "]") end
    return format, tracks
end

S.Run(function()
    S.Begin(12, 24, 64)
    Motorola()
    local size = S.Left()
    local base = 0
    if size >= 20 and PeekBytes(4).Data == "RIFF" then
        -- RIFF MIDI (RMID): the standard file sits in the "data" chunk.
        S.Struct("riff", "RiffHeader", "RMID wrapper")
        Intel()
        S.Text(4, "CHAR", "Id[4]")
        S.U(4, "DWORD", "Size")
        S.Text(4, "CHAR", "Form[4]")
        S.Text(4, "CHAR", "ChunkId[4]")
        local dataSize = S.U(4, "DWORD", "ChunkSize")
        S.End()
        Motorola()
        size = math.min(size, 20 + dataSize)
    end
    S.Need(14, "MThd chunk")
    if PeekBytes(4).Data ~= "MThd" then S.Stop("no MThd chunk") end
    local index, trackNumber, declared = 0, 0, nil
    while size - S.Pos() >= 8 do
        if index >= CHUNK_LIMIT then
            S.Warn(string.format("more than %d chunks: %.0f bytes not shown", CHUNK_LIMIT, size - S.Pos()))
            break
        end
        local start = S.Pos()
        local head = PeekBytes(8).Data
        local id = string.sub(head, 1, 4)
        local length = S.BE(head, 5, 4)
        local title = id == "MThd" and "header" or (id == "MTrk" and "track " .. trackNumber or "unknown chunk")
        S.Struct("chunk", (string.gsub(id, "[^\32-\126]", ".")), title .. ", " .. S.Dec(length) .. " bytes")
        S.Text(4, "CHAR", "Id[4]")
        S.U(4, "DWORD", "Length")
        local finish = start + 8 + length
        if finish > size then
            S.Warn(string.format("the chunk claims %.0f bytes; the file ends %.0f bytes after its header", length, size - start - 8))
        end
        if id == "MThd" and index == 0 and length >= 6 and size - S.Pos() >= 6 then
            local _, tracks = Header(length)
            declared = tracks
        elseif id == "MTrk" then
            Track(start, length, size)
            trackNumber = trackNumber + 1
        elseif length > 0 then
            S.Block(math.min(length, size - S.Pos()), "BYTE", "Data[" .. S.Dec(length) .. "]")
        end
        S.Seek(math.min(finish, size))
        UpdateAddress()
        S.End()
        index = index + 1
    end
    local left = size - S.Pos()
    if left > 0 then
        S.Warn(left .. " bytes at the end are not a chunk")
        S.Block(left, "BYTE", "Trailing[" .. left .. "]")
    end
    if declared and declared ~= trackNumber then
        S.Warn(string.format("the header declares %d tracks; %d were found", declared, trackNumber))
    end
end)
