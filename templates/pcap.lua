-- Packet capture (classic pcap, both byte orders, micro- and nanosecond): global header, packet records with timestamps and lengths, Ethernet/IP/TCP/UDP summaries, long captures summed up
-- magic: 0 D4 C3 B2 A1
-- magic: 0 A1 B2 C3 D4
-- magic: 0 4D 3C B2 A1
-- magic: 0 A1 B2 3C 4D
-- extensions: pcap cap dmp
-- param: limit the packets listed one by one before the rest is summed up (default 2000; all: every one)
local S = require "layout"
local K = require "mediakit"
local N = require "netsummary"

-- Packets shown one by one; the rest are walked and summed up.
local DETAILED = S.Limit(2000)
-- Packets walked at most.
local WALK_LIMIT = 5000000
-- A record larger than this is taken as damage (the largest snapshot
-- length tools accept is 256 KiB; some write up to 16 MiB).
local RECORD_LIMIT = 16 * 1048576

S.Run(function()
    S.Begin(12, 24, 64)
    local size = S.Left()
    S.Need(24, "global header")
    local magic = PeekBytes(4).Data
    local little, nano
    if magic == "\212\195\178\161" then little, nano = true, false
    elseif magic == "\161\178\195\212" then little, nano = false, false
    elseif magic == "\77\60\178\161" then little, nano = true, true
    elseif magic == "\161\178\60\77" then little, nano = false, true
    else S.Stop("not a pcap magic number (pcapng files start with 0a 0d 0d 0a)") end
    if little then Intel() else Motorola() end
    local order = little and "little-endian" or "big-endian"
    local unit = nano and "nanoseconds" or "microseconds"

    S.Struct("header", "GlobalHeader", order .. ", " .. unit)
    S.U(4, "DWORD", "Magic", order .. ", timestamps in " .. unit, Hex)
    S.U(2, "WORD", "VersionMajor")
    S.U(2, "WORD", "VersionMinor")
    S.I(4, "LONG", "ThisZone", "seconds from UTC")
    S.U(4, "DWORD", "SigFigs")
    local snaplen = S.U(4, "DWORD", "SnapLen", "bytes kept of each packet at most")
    local network = S.U(4, "DWORD", "Network", function(v)
        local kind = v % 65536
        return N.linkTypes[kind] or "link type " .. kind
    end)
    S.End()
    local linkType = network % 65536
    local read = little and S.LE or S.BE
    local fraction = nano and 1000000000 or 1000000

    local pos, index = 24, 0
    local run = nil
    local firstTime, lastTime
    while size - pos > 0 do
        if size - pos < 16 then
            S.At(pos)
            S.Warn("the file ends inside a packet record header")
            S.Block(size - pos, "BYTE", "Trailing[" .. (size - pos) .. "]")
            break
        end
        if index >= WALK_LIMIT then
            S.At(pos)
            S.Note(string.format("%.0f bytes after %d packets not walked", size - pos, index))
            break
        end
        S.Seek(pos)
        local h = PeekBytes(16).Data
        local seconds, part = read(h, 1, 4), read(h, 5, 4)
        local caplen, origlen = read(h, 9, 4), read(h, 13, 4)
        if caplen > RECORD_LIMIT or part >= fraction then
            if run then
                K.Summary("packets", "Packet[" .. run.first .. ".." .. (index - 1) .. "]", run.start,
                    string.format("%d more packets, %.0f bytes%s", index - run.first, pos - run.start, S.Hint()))
                run = nil
            end
            S.At(pos)
            S.Warn(string.format("packet %d: not a record header (captured length %.0f, fraction %.0f)", index, caplen, part))
            S.Block(size - pos, "BYTE", "Unknown[" .. S.Dec(size - pos) .. "]", nil, 8)
            break
        end
        firstTime = firstTime or seconds
        lastTime = seconds
        if index < DETAILED then
            S.At(pos)
            local data = ""
            if caplen > 0 and size - pos - 16 > 0 then
                S.Seek(pos + 16)
                data = PeekBytes(math.min(caplen, size - pos - 16, 128)).Data
                S.Seek(pos)
            end
            local summary = N.Summary(data, linkType)
            S.Struct("packet", "Packet[" .. index .. "]", caplen .. " bytes" .. (summary and ", " .. summary or ""))
            S.U(4, "DWORD", "TsSec", function(v) return K.Date(v) .. " UTC" end)
            S.U(4, "DWORD", nano and "TsNsec" or "TsUsec", unit)
            S.U(4, "DWORD", "InclLen", function(v)
                if v > snaplen and snaplen > 0 then return "above the snapshot length", true end
                return "bytes captured"
            end)
            S.U(4, "DWORD", "OrigLen", function(v) return v > caplen and "cut to the snapshot length" or "bytes on the wire" end)
            if caplen > 0 then
                S.Block(caplen, "BYTE", "Data[" .. caplen .. "]", summary, 16)
            end
            S.End()
        else
            if not run then run = {start = pos, first = index} end
        end
        pos = pos + 16 + caplen
        index = index + 1
        if pos > size then
            if run then
                K.Summary("packets", "Packet[" .. run.first .. ".." .. (index - 1) .. "]", run.start,
                    string.format("%d more packets, %.0f bytes%s", index - run.first, size - run.start, S.Hint()))
                run = nil
            end
            S.At(size)
            S.Warn(string.format("the last packet needs %.0f bytes more than the file holds", pos - size))
            break
        end
    end
    if run then
        K.Summary("packets", "Packet[" .. run.first .. ".." .. (index - 1) .. "]", run.start,
            string.format("%d more packets, %.0f bytes, last at %s UTC%s", index - run.first, pos - run.start,
                K.Date(lastTime), S.Hint()))
    end
    S.Seek(math.min(pos, size))
end)
