-- Ogg container: pages with flags, granule positions, serials, sequence numbers and CRCs, segment tables and packets; Vorbis, Opus, FLAC and Theora headers; the page run summed up
-- magic: 0 "OggS"
-- extensions: ogg oga ogv ogx opus spx ogm
-- param: limit the pages listed in full before the run of pages is summed up, packets per page and comments per comment header (defaults 6, 12 and 64; all: every one)
local S = require "layout"
local K = require "mediakit"
local F = require "flacmeta"

-- Pages shown in full at the start; the last page is shown too, the ones
-- between are summed up.
local DETAILED = S.Limit(6)
-- Pages walked at most.
local WALK_LIMIT = 2000000
-- Packets listed per page; more are summed up.
local PACKET_LIMIT = S.Limit(12)

local OGGS = 0x5367674F     -- "OggS" read little-endian

-- Ogg's CRC-32: polynomial 0x04C11DB7, most significant bit first, no
-- inversion; built on the library's Xor.
local crcTable = {}
for n = 0, 255 do
    local c = n * 16777216
    for _ = 1, 8 do
        if c >= 2147483648 then
            c = S.Unsigned(Xor((c - 2147483648) * 2, 0x04C11DB7))
        else
            c = c * 2
        end
    end
    crcTable[n] = c
end

local function Crc(s)
    local crc = 0
    local byte = string.byte
    for i = 1, #s do
        local high = math.floor(crc / 16777216)
        crc = S.Unsigned(Xor((crc - high * 16777216) * 256, crcTable[Xor(high, byte(s, i))]))
    end
    return crc
end

-- The header of the page at the cursor: nil when there is none.
local function PageInfo(pos, size)
    if size - pos < 27 then return nil end
    S.Seek(pos)
    local head = PeekBytes(27).Data
    if string.sub(head, 1, 4) ~= "OggS" then return nil end
    local segments = string.byte(head, 27)
    if size - pos < 27 + segments then return nil, "segment table cut short" end
    local lacing = segments > 0 and string.sub(PeekBytes(27 + segments).Data, 28) or ""
    local body = 0
    for i = 1, #lacing do body = body + string.byte(lacing, i) end
    return {
        pos = pos, flags = string.byte(head, 6), serial = S.LE(head, 15, 4), sequence = S.LE(head, 19, 4),
        granule = head:sub(7, 14), lacing = lacing, headSize = 27 + segments, body = body,
        size = 27 + segments + body,
    }
end

-- Streams by serial: how many packets began, whether the end-of-stream
-- page was seen; and the serials in the order they appeared.
local streams = {}
local serials = {}

local function Stream(page)
    local stream = streams[page.serial]
    if not stream then
        stream = {packets = 0}
        streams[page.serial] = stream
        serials[#serials + 1] = page.serial
    end
    if page.flags % 8 >= 4 then stream.ended = true end
    return stream
end

local function VorbisId(finish)
    Intel()
    S.U(1, "BYTE", "PacketType", "identification header")
    S.Text(6, "CHAR", "Codec[6]")
    S.U(4, "DWORD", "VorbisVersion")
    S.U(1, "BYTE", "Channels")
    S.U(4, "DWORD", "SampleRate", "Hz")
    S.I(4, "LONG", "BitrateMaximum", "bit/s")
    S.I(4, "LONG", "BitrateNominal", "bit/s")
    S.I(4, "LONG", "BitrateMinimum", "bit/s")
    S.U(1, "BYTE", "BlockSizes", function(v)
        return "short " .. 2 ^ (v % 16) .. ", long " .. 2 ^ math.floor(v / 16)
    end, Hex)
    S.U(1, "BYTE", "Framing")
end

local function OpusHead(finish)
    Intel()
    S.Text(8, "CHAR", "Magic[8]")
    S.U(1, "BYTE", "Version")
    local channels = S.U(1, "BYTE", "Channels")
    S.U(2, "WORD", "PreSkip", "samples at 48 kHz")
    S.U(4, "DWORD", "InputSampleRate", "Hz")
    S.I(2, "SHORT", "OutputGain", function(v) return string.format("%.2f dB", v / 256) end)
    local family = S.U(1, "BYTE", "MappingFamily")
    if family ~= 0 and finish - S.Pos() >= 2 + channels then
        S.U(1, "BYTE", "StreamCount")
        S.U(1, "BYTE", "CoupledCount")
        S.Raw(channels, "BYTE", "ChannelMapping[" .. channels .. "]")
    end
end

local function FlacHead(finish)
    Motorola()
    S.U(1, "BYTE", "PacketType", "FLAC mapping header")
    S.Text(4, "CHAR", "Signature[4]")
    S.U(1, "BYTE", "MajorVersion")
    S.U(1, "BYTE", "MinorVersion")
    S.U(2, "WORD", "HeaderPackets", "0 means unknown")
    S.Text(4, "CHAR", "Marker[4]")
    if finish - S.Pos() >= 38 then
        F.BlockHeader()
        F.StreamInfo()
    end
end

local function TheoraId(finish)
    Motorola()
    S.U(1, "BYTE", "PacketType", "identification header")
    S.Text(6, "CHAR", "Codec[6]")
    S.U(1, "BYTE", "VersionMajor")
    S.U(1, "BYTE", "VersionMinor")
    S.U(1, "BYTE", "VersionRevision")
    S.U(2, "WORD", "FrameWidthMacroblocks", function(v) return (v * 16) .. " pixels" end)
    S.U(2, "WORD", "FrameHeightMacroblocks", function(v) return (v * 16) .. " pixels" end)
    K.Field(3, "be", "UINT24", "PictureWidth")
    K.Field(3, "be", "UINT24", "PictureHeight")
    S.U(1, "BYTE", "PictureX")
    S.U(1, "BYTE", "PictureY")
    S.U(4, "DWORD", "FrameRateNumerator")
    S.U(4, "DWORD", "FrameRateDenominator")
    K.Field(3, "be", "UINT24", "AspectNumerator")
    K.Field(3, "be", "UINT24", "AspectDenominator")
    S.U(1, "BYTE", "ColourSpace")
    K.Field(3, "be", "UINT24", "NominalBitrate", "bit/s")
end

-- A FLAC metadata block in a packet of its own, as the packets after the
-- mapping header carry them.
local function FlacBlock(finish)
    local _, kind = F.BlockHeader()
    Motorola()
    if kind == 0 and finish - S.Pos() >= 34 then
        F.StreamInfo()
    elseif kind == 2 and finish - S.Pos() >= 4 then
        S.Text(4, "CHAR", "ApplicationId[4]")
    elseif kind == 4 then
        F.VorbisComments(finish, false)
    end
    local left = finish - S.Pos()
    if left > 0 then S.Block(left, "BYTE", (kind == 1 and "Padding[" or "Data[") .. S.Dec(left) .. "]", nil, 8) end
end

-- What the packets of a FLAC stream after its mapping header hold:
-- metadata blocks, then audio frames (which begin with the sync code
-- 0xFFF8 or 0xFFF9, a byte no block header starts with).
local function IdentifyFlac(s)
    if string.byte(s, 1) == 0xFF then return "FLAC frame" end
    local kind = string.byte(s, 1) % 128
    return "FLAC metadata block, " .. (F.blockTypes[kind] or "reserved type " .. kind), FlacBlock, 4
end

-- Which header a packet starts with, and its reader with its least size.
local function Identify(s, index)
    if string.sub(s, 1, 7) == "\1vorbis" then return "Vorbis identification header", VorbisId, 30 end
    if string.sub(s, 1, 7) == "\3vorbis" then
        return "Vorbis comment header", function(f) Intel(); S.U(1, "BYTE", "PacketType"); S.Text(6, "CHAR", "Codec[6]"); F.VorbisComments(f, true) end, 11
    end
    if string.sub(s, 1, 7) == "\5vorbis" then return "Vorbis setup header" end
    if string.sub(s, 1, 8) == "OpusHead" then return "Opus identification header", OpusHead, 19 end
    if string.sub(s, 1, 8) == "OpusTags" then
        return "Opus comment header", function(f) Intel(); S.Text(8, "CHAR", "Magic[8]"); F.VorbisComments(f, false) end, 12
    end
    if string.sub(s, 1, 5) == "\127FLAC" then return "FLAC mapping header", FlacHead, 13 end
    if string.sub(s, 1, 7) == "\128theora" then return "Theora identification header", TheoraId, 42 end
    if string.sub(s, 1, 7) == "\129theora" then return "Theora comment header" end
    if string.sub(s, 1, 7) == "\130theora" then return "Theora setup header" end
    if string.sub(s, 1, 8) == "Speex   " then return "Speex header" end
    if string.sub(s, 1, 8) == "fishead\0" then return "Skeleton head" end
    return nil
end

local pageFlags = {{1, "continued packet"}, {2, "first page (BOS)"}, {4, "last page (EOS)"}}

local function Granule(g)
    local lo, hi = S.LE(g, 1, 4), S.LE(g, 5, 4)
    if lo == 4294967295 and hi == 4294967295 then return "-1", "no packet ends on this page" end
    return S.Dec(hi * 4294967296 + lo), nil
end

local function PageDetail(index, page, fileEnd)
    local stream = Stream(page)
    local title = string.format("serial %s, sequence %.0f, granule %s", S.Hex(page.serial, 8), page.sequence,
        (Granule(page.granule)))
    local flagText = S.Flags(pageFlags)(page.flags)
    if flagText ~= "" then title = title .. ", " .. flagText end
    S.At(page.pos)
    S.Struct("page", "Page[" .. index .. "]", title)
    Intel()
    S.Text(4, "CHAR", "CapturePattern[4]")
    S.U(1, "BYTE", "Version", function(v) return v ~= 0 and "unknown version" or nil, v ~= 0 end)
    S.U(1, "BYTE", "HeaderType", S.Flags(pageFlags), Hex)
    local gItem = ReadBytes(8)
    local gText, gComment = Granule(gItem.Data)
    PrintType("QWORD")
    PrintName("GranulePosition")
    PrintNumber(gText)
    if gComment then PrintSLComment(gComment) end
    CrLf()
    S.U(4, "DWORD", "SerialNumber", nil, Hex)
    S.U(4, "DWORD", "SequenceNumber")
    local cut = page.pos + page.size > fileEnd
    local computed
    if not cut then
        S.Seek(page.pos)
        local bytes = ReadBytes(page.size).Data
        computed = Crc(string.sub(bytes, 1, 22) .. "\0\0\0\0" .. string.sub(bytes, 27))
        S.Seek(page.pos + 22)
    end
    S.U(4, "DWORD", "Crc", function(v)
        if not computed then return "not checked: the page is cut short" end
        if v == computed then return "OK" end
        return "mismatch: computed " .. S.Hex(computed, 8), true
    end, Hex)
    S.U(1, "BYTE", "SegmentCount")
    if #page.lacing > 0 then S.Raw(#page.lacing, "BYTE", "SegmentTable[" .. #page.lacing .. "]", "lacing values", 16) end

    -- Packets: runs of segments ended by a lacing value below 255.
    local at = page.pos + page.headSize
    local length, first = 0, true
    local continued = page.flags % 2 == 1
    local pieces = {}
    for i = 1, #page.lacing do
        local v = string.byte(page.lacing, i)
        length = length + v
        if v < 255 or i == #page.lacing then
            pieces[#pieces + 1] = {at = at, length = length, ends = v < 255, continues = first and continued}
            at = at + length
            length = 0
            first = false
        end
    end
    for n, p in ipairs(pieces) do
        if p.at >= fileEnd then break end
        if n > PACKET_LIMIT then
            -- Count the rest and keep the stream's packet numbers right.
            local rest, bytes = #pieces - n + 1, 0
            for k = n, #pieces do bytes = bytes + pieces[k].length end
            stream.packets = stream.packets + rest
            K.Summary("packets", "Packet[" .. stream.packets - rest .. ".." .. stream.packets - 1 .. "]", p.at,
                string.format("%d more packets, %.0f bytes%s", rest, bytes, S.Hint()))
            break
        end
        S.At(p.at)
        local available = math.min(p.length, fileEnd - p.at)
        local number = stream.packets
        if not p.continues then stream.packets = stream.packets + 1 end
        if p.continues then number = number - 1 end
        local name = "Packet[" .. math.max(number, 0) .. "]"
        local state = p.continues and (p.ends and "end of a packet" or "middle of a packet")
            or (p.ends and "whole packet" or "packet continues on the next page")
        local kind, reader, least
        if not p.continues and available > 0 then
            local head = PeekBytes(math.min(available, 16)).Data
            if number == 0 then
                kind, reader, least = Identify(head, number)
                stream.flac = reader == FlacHead
            elseif stream.flac then
                kind, reader, least = IdentifyFlac(head)
            elseif number < 3 then
                kind, reader, least = Identify(head, number)
            end
        end
        if reader and p.ends and available == p.length and p.length >= least then
            S.Struct("packet", name, kind .. ", " .. p.length .. " bytes")
            reader(p.at + p.length)
            local left = p.at + p.length - S.Pos()
            if left > 0 then S.Block(left, "BYTE", "Rest[" .. left .. "]") end
            S.End()
        else
            S.Block(p.length, "BYTE", name, (kind and kind .. ", " or "") .. p.length .. " bytes, " .. state, 12)
        end
    end
    S.Seek(page.pos + page.size)
    if cut then
        S.Warn(string.format("the page needs %.0f bytes; the file ends %.0f bytes after its start", page.size, fileEnd - page.pos))
    end
    S.End()
end

-- Counts the packets that begin on a page that is not shown, so the
-- numbers of later packets stay right.
local function CountPackets(page)
    local stream = Stream(page)
    local starts = 0
    local previousEnded = page.flags % 2 == 0
    for i = 1, #page.lacing do
        if previousEnded then starts = starts + 1 end
        previousEnded = string.byte(page.lacing, i) < 255
    end
    stream.packets = stream.packets + starts
end

S.Run(function()
    S.Begin(12, 24, 64)
    Intel()
    local size = S.Left()
    if size < 4 or PeekBytes(4).Data ~= "OggS" then S.Stop("no Ogg page at the start (capture pattern OggS)") end

    -- Walk the pages: the first ones are shown, the rest remembered until
    -- the end, where the last one is shown and the ones between summed up.
    local pos, index, resyncs = 0, 0, 0
    local run = nil
    local last = nil
    local function Flush(keepLast)
        if not run then return end
        if keepLast and run.count > 0 then
            -- The last page of the run is shown on its own.
            local lastPage = run.lastPage
            streams[lastPage.serial].packets = lastPage.before
            run.count, run.bytes = run.count - 1, run.bytes - lastPage.size
            run.granule = run.previousGranule
            if run.count > 0 then
                K.Summary("pages", "Page[" .. run.first .. ".." .. (run.first + run.count - 1) .. "]", run.start,
                    string.format("%.0f more pages, %.0f bytes, granule up to %s%s", run.count, run.bytes, run.granule,
                        S.Hint()))
            end
            PageDetail(run.first + run.count, lastPage, size)
        elseif run.count > 0 then
            K.Summary("pages", "Page[" .. run.first .. ".." .. (run.first + run.count - 1) .. "]", run.start,
                string.format("%.0f more pages, %.0f bytes, granule up to %s%s", run.count, run.bytes, run.granule,
                    S.Hint()))
        end
        run = nil
    end
    while pos < size do
        if index >= WALK_LIMIT then
            Flush(false)
            K.Summary("pages", "NotWalked", pos, string.format("%.0f bytes after %d pages not walked", size - pos, index))
            return
        end
        local page, problem = PageInfo(pos, size)
        if not page then
            Flush(true)
            S.At(pos)
            S.Seek(pos + 1)
            local nextAt = resyncs < 100 and size - pos > 4 and S.FindMasked32(OGGS)
            resyncs = resyncs + 1
            if nextAt then nextAt = S.Unsigned(nextAt) end
            S.Seek(pos)
            if problem then S.Warn("page at " .. S.Hex(pos, 8) .. ": " .. problem) end
            if nextAt and nextAt > pos then
                S.Warn("no Ogg page at " .. S.Hex(pos, 8) .. "; the next capture pattern is at " .. S.Hex(nextAt, 8))
                S.Block(nextAt - pos, "BYTE", "Junk[" .. S.Dec(nextAt - pos) .. "]", nil, 8)
                pos = nextAt
            else
                S.Warn("no Ogg page at " .. S.Hex(pos, 8))
                S.Block(size - pos, "BYTE", "Unknown[" .. S.Dec(size - pos) .. "]", nil, 8)
                return
            end
        elseif index < DETAILED then
            PageDetail(index, page, size)
            pos = pos + page.size
            index = index + 1
        else
            if not run then run = {start = pos, first = index, count = 0, bytes = 0} end
            page.before = streams[page.serial] and streams[page.serial].packets or 0
            CountPackets(page)
            run.count = run.count + 1
            run.bytes = run.bytes + page.size
            run.lastPage = page
            run.previousGranule = run.granule
            run.granule = (Granule(page.granule))
            pos = pos + page.size
            index = index + 1
            if pos > size then break end
        end
    end
    Flush(true)
    for _, serial in ipairs(serials) do
        if not streams[serial].ended then
            S.Warn("stream " .. S.Hex(serial, 8) .. " has no end-of-stream page: the file may be cut short")
        end
    end
end)
