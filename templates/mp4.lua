-- ISO base media file (MP4, M4A, MOV, 3GP, HEIF): box tree with sizes, ftyp brands, movie, track, media, handler and sample description headers, sample tables, iTunes metadata
-- magic: 4 "ftyp"
-- magic: 4 "moov"
-- magic: 4 "mdat"
-- magic: 4 "wide"
-- magic: 4 "free"
-- magic: 4 "styp"
-- extensions: mp4 m4a m4v m4b m4p mov qt 3gp 3g2 heic heif avif f4v mj2
-- param: limit the most children listed per box and entries per sample table (default 1000; all: every one)
local S = require "layout"
local K = require "mediakit"

-- Nesting deeper than this is shown as data.
local DEPTH_LIMIT = 16
-- Children listed per container; more are counted.
local CHILD_LIMIT = S.Limit(1000)
-- Entries listed per sample table; more are summed up.
local ENTRY_LIMIT = S.Limit(1000)
-- Seconds from 1904-01-01 to 1970-01-01.
local EPOCH_1904 = 2082844800

local containers = {
    moov = "movie", trak = "track", mdia = "media", minf = "media information", dinf = "data information",
    stbl = "sample table", edts = "edit list container", udta = "user data", mvex = "movie extends",
    moof = "movie fragment", traf = "track fragment", mfra = "movie fragment random access",
    ilst = "iTunes metadata list", tref = "track references", sinf = "protection scheme information",
    schi = "scheme information", iprp = "item properties", ipco = "item property container",
    meco = "additional metadata", grpl = "groups list", clip = "clipping", matt = "track matte",
    gmhd = "generic media header", tapt = "track aperture", rinf = "restricted scheme information",
}
local names = {
    ftyp = "file type", styp = "segment type", mvhd = "movie header", tkhd = "track header",
    mdhd = "media header", hdlr = "handler", stsd = "sample descriptions", stts = "decoding times",
    ctts = "composition offsets", stsc = "samples per chunk", stsz = "sample sizes", stz2 = "compact sample sizes",
    stco = "chunk offsets", co64 = "64-bit chunk offsets", stss = "sync samples", elst = "edit list",
    dref = "data references", ["url "] = "data location", ["urn "] = "data location", vmhd = "video media header",
    smhd = "sound media header", nmhd = "null media header", mdat = "media data", free = "free space",
    skip = "free space", wide = "QuickTime reserved space", meta = "metadata", data = "metadata value",
    mehd = "movie extends header", trex = "track extends", mfhd = "fragment header", tfhd = "track fragment header",
    tfdt = "decode time", trun = "track run", sidx = "segment index", pitm = "primary item", iinf = "item information",
    iloc = "item locations", ispe = "image size", ipma = "item property association", pdin = "progressive download",
    uuid = "user extension", avcC = "AVC configuration", hvcC = "HEVC configuration", esds = "elementary stream descriptor",
    btrt = "bitrate", pasp = "pixel aspect ratio", colr = "colour information", sgpd = "sample group description",
    sbgp = "sample to group", chpl = "chapters", mean = "metadata namespace", name = "metadata name",
    ["\169too"] = "encoder", ["\169nam"] = "title", ["\169ART"] = "artist", ["\169alb"] = "album",
    ["\169day"] = "year", ["\169cmt"] = "comment", ["\169gen"] = "genre", ["\169wrt"] = "composer",
    trkn = "track number", disk = "disc number", covr = "cover art", aART = "album artist", ["----"] = "free-form",
    cprt = "copyright", loci = "location", tmcd = "timecode",
}
local handlers = {vide = "video", soun = "sound", hint = "hint", meta = "timed metadata", text = "text",
    subt = "subtitles", sbtl = "subtitles", pict = "image items", mdir = "iTunes metadata", tmcd = "timecode",
    clcp = "closed captions", alis = "alias data", url = "URL data"}
local audioEntries = {mp4a = true, sowt = true, twos = true, lpcm = true, alac = true, Opus = true, fLaC = true,
    ["ac-3"] = true, ["ec-3"] = true, samr = true, sawb = true, ulaw = true, alaw = true, ["raw "] = true,
    in24 = true, in32 = true, fl32 = true, fl64 = true, [".mp3"] = true, mp3 = true, ima4 = true, enca = true}
local visualEntries = {avc1 = true, avc3 = true, hvc1 = true, hev1 = true, mp4v = true, jpeg = true, av01 = true,
    vp08 = true, vp09 = true, s263 = true, mjpa = true, mjpb = true, png = true, encv = true, ["raw "] = false,
    apcn = true, apch = true, apcs = true, ap4h = true, dvh1 = true, dvhe = true, h263 = true, ["mp4s"] = false}

local Boxes   -- forward

local handler   -- the handler type of the track being read: sample entries depend on it

local function Fixed16(v) return string.format("%.4f", v / 65536) end
local function Fixed8(v) return string.format("%.2f", v / 256) end
local function Time1904(v)
    if v == 0 then return "not set" end
    return K.Date(v - EPOCH_1904) .. " UTC"
end

local function FullBox()
    local version = S.U(1, "BYTE", "Version")
    K.Field(3, "be", "UINT24", "Flags", nil, function(v) return S.Hex(v, 6) end)
    return version
end

-- Time stamps and duration: 64-bit in version 1, else 32-bit.
local function Times(version, timescaleFirst)
    local width = version == 1 and 8 or 4
    local wide = version == 1 and "QWORD" or "DWORD"
    S.U(width, wide, "CreationTime", Time1904)
    S.U(width, wide, "ModificationTime", Time1904)
    return width, wide
end

local function Duration(width, wide, timescale)
    S.U(width, wide, "Duration", function(v)
        if timescale and timescale > 0 and v < 4294967295 then
            return string.format("%.3f s", v / timescale)
        end
    end)
end

local function Matrix()
    S.Raw(36, "BYTE", "Matrix[36]", nil, 12)
end

local decoders = {}

function decoders.ftyp(finish)
    S.Text(4, "CHAR", "MajorBrand[4]")
    S.U(4, "DWORD", "MinorVersion", nil, Hex)
    local i = 0
    while finish - S.Pos() >= 4 and i < 256 do
        S.Text(4, "CHAR", "CompatibleBrand[" .. i .. "]")
        i = i + 1
    end
    if finish - S.Pos() >= 4 then
        S.Warn(string.format("%.0f more bytes of brands: a file type box lists a few", finish - S.Pos()))
    end
end
decoders.styp = decoders.ftyp

function decoders.mvhd(finish)
    local version = FullBox()
    local width, wide = Times(version)
    local timescale = S.U(4, "DWORD", "TimeScale", "units per second")
    Duration(width, wide, timescale)
    S.U(4, "DWORD", "PreferredRate", Fixed16, Hex)
    S.U(2, "WORD", "PreferredVolume", Fixed8, Hex)
    S.Raw(10, "BYTE", "Reserved[10]")
    Matrix()
    S.Raw(24, "BYTE", "PreDefined[24]")
    S.U(4, "DWORD", "NextTrackId")
end

function decoders.tkhd(finish)
    local version = FullBox()
    local width, wide = Times(version)
    S.U(4, "DWORD", "TrackId")
    S.U(4, "DWORD", "Reserved")
    Duration(width, wide)
    S.Raw(8, "BYTE", "Reserved2[8]")
    S.I(2, "SHORT", "Layer")
    S.U(2, "WORD", "AlternateGroup")
    S.U(2, "WORD", "Volume", Fixed8, Hex)
    S.U(2, "WORD", "Reserved3")
    Matrix()
    S.U(4, "DWORD", "Width", Fixed16, Hex)
    S.U(4, "DWORD", "Height", Fixed16, Hex)
end

local function Language(v)
    if v == 0 or v >= 0x8000 then return nil end
    local a, b, c = math.floor(v / 1024) % 32, math.floor(v / 32) % 32, v % 32
    if a == 0 then return "Macintosh language " .. v end
    return string.char(a + 0x60, b + 0x60, c + 0x60)
end

function decoders.mdhd(finish)
    local version = FullBox()
    local width, wide = Times(version)
    local timescale = S.U(4, "DWORD", "TimeScale", "units per second")
    Duration(width, wide, timescale)
    S.U(2, "WORD", "Language", Language, Hex)
    S.U(2, "WORD", "Quality")
end

function decoders.hdlr(finish)
    FullBox()
    local component = S.Text(4, "CHAR", "PreDefined[4]", "QuickTime: component type")
    local kind = S.Text(4, "CHAR", "HandlerType[4]", function(v) return handlers[v] end)
    -- QuickTime's data handler (dhlr) in minf does not say what the samples are.
    if component ~= "dhlr" then handler = kind end
    S.Raw(12, "BYTE", "Reserved[12]")
    local left = finish - S.Pos()
    if left > 0 then
        local first = string.byte(PeekBytes(1).Data)
        if first == left - 1 and left > 1 then
            S.U(1, "BYTE", "NameLength", "QuickTime counted string")
            S.Text(left - 1, "CHAR", "Name[" .. (left - 1) .. "]")
        else
            S.Text(left, "CHAR", "Name[" .. left .. "]")
        end
    end
end

-- A table of `count` entries of `size` bytes, the first ENTRY_LIMIT listed
-- by `entry(i)`, the rest summed up.
local function Table(finish, count, size, entry, what)
    local room = math.floor((finish - S.Pos()) / size)
    if count > room then
        S.Warn(string.format("%.0f entries claimed; the box holds %.0f", count, room))
        count = room
    end
    local shown = math.min(count, ENTRY_LIMIT)
    for i = 0, shown - 1 do entry(i) end
    if count > shown then
        K.Summary(what, "Entry[" .. shown .. ".." .. S.Dec(count - 1) .. "]", S.Pos(),
            string.format("%.0f more entries, %.0f bytes", count - shown, (count - shown) * size))
        S.Seek(S.Pos() + (count - shown) * size)
        UpdateAddress()
    end
end

local function Counted(finish, size, fields, what)
    FullBox()
    local count = S.U(4, "DWORD", "EntryCount")
    Table(finish, count, size, function(i)
        S.Struct("entry", "Entry[" .. i .. "]")
        fields(i)
        S.End()
    end, what)
end

function decoders.stts(finish)
    Counted(finish, 8, function() S.U(4, "DWORD", "SampleCount"); S.U(4, "DWORD", "SampleDelta") end, "entries")
end
function decoders.ctts(finish)
    Counted(finish, 8, function() S.U(4, "DWORD", "SampleCount"); S.U(4, "DWORD", "SampleOffset") end, "entries")
end
function decoders.stsc(finish)
    Counted(finish, 12, function()
        S.U(4, "DWORD", "FirstChunk"); S.U(4, "DWORD", "SamplesPerChunk"); S.U(4, "DWORD", "SampleDescriptionIndex")
    end, "entries")
end
function decoders.stco(finish)
    FullBox()
    local count = S.U(4, "DWORD", "EntryCount")
    Table(finish, count, 4, function(i) S.U(4, "DWORD", "ChunkOffset[" .. i .. "]", nil, Hex) end, "offsets")
end
function decoders.co64(finish)
    FullBox()
    local count = S.U(4, "DWORD", "EntryCount")
    Table(finish, count, 8, function(i) S.U(8, "QWORD", "ChunkOffset[" .. i .. "]", nil, Hex) end, "offsets")
end
function decoders.stss(finish)
    FullBox()
    local count = S.U(4, "DWORD", "EntryCount")
    Table(finish, count, 4, function(i) S.U(4, "DWORD", "SampleNumber[" .. i .. "]") end, "entries")
end
function decoders.stsz(finish)
    FullBox()
    local size = S.U(4, "DWORD", "SampleSize", function(v) return v == 0 and "sizes follow" or "every sample" end)
    local count = S.U(4, "DWORD", "SampleCount")
    if size == 0 then
        Table(finish, count, 4, function(i) S.U(4, "DWORD", "EntrySize[" .. i .. "]") end, "sizes")
    end
end

function decoders.elst(finish)
    local version = FullBox()
    local count = S.U(4, "DWORD", "EntryCount")
    local width = version == 1 and 8 or 4
    local wide = version == 1 and "QWORD" or "DWORD"
    Table(finish, count, width * 2 + 4, function(i)
        S.Struct("entry", "Entry[" .. i .. "]")
        S.U(width, wide, "SegmentDuration")
        if version == 1 then S.I(8, "INT64", "MediaTime") else S.I(4, "LONG", "MediaTime") end
        S.U(4, "DWORD", "MediaRate", Fixed16, Hex)
        S.End()
    end, "entries")
end

function decoders.dref(finish, depth)
    FullBox()
    S.U(4, "DWORD", "EntryCount")
    Boxes(finish, depth + 1)
end

function decoders.vmhd(finish)
    FullBox()
    S.U(2, "WORD", "GraphicsMode")
    S.U(2, "WORD", "OpColorRed")
    S.U(2, "WORD", "OpColorGreen")
    S.U(2, "WORD", "OpColorBlue")
end

function decoders.smhd(finish)
    FullBox()
    S.I(2, "SHORT", "Balance", Fixed8)
    S.U(2, "WORD", "Reserved")
end

function decoders.mehd(finish)
    local version = FullBox()
    if version == 1 then S.U(8, "QWORD", "FragmentDuration") else S.U(4, "DWORD", "FragmentDuration") end
end

function decoders.trex(finish)
    FullBox()
    S.U(4, "DWORD", "TrackId")
    S.U(4, "DWORD", "DefaultSampleDescriptionIndex")
    S.U(4, "DWORD", "DefaultSampleDuration")
    S.U(4, "DWORD", "DefaultSampleSize")
    S.U(4, "DWORD", "DefaultSampleFlags", nil, Hex)
end

function decoders.mfhd(finish)
    FullBox()
    S.U(4, "DWORD", "SequenceNumber")
end

function decoders.tfhd(finish)
    S.U(1, "BYTE", "Version")
    local flags = K.Field(3, "be", "UINT24", "Flags", nil, function(v) return S.Hex(v, 6) end)
    S.U(4, "DWORD", "TrackId")
    local optional = {{0x01, 8, "BaseDataOffset"}, {0x02, 4, "SampleDescriptionIndex"},
        {0x08, 4, "DefaultSampleDuration"}, {0x10, 4, "DefaultSampleSize"}, {0x20, 4, "DefaultSampleFlags"}}
    for _, o in ipairs(optional) do
        if math.floor(flags / o[1]) % 2 == 1 and finish - S.Pos() >= o[2] then
            S.U(o[2], o[2] == 8 and "QWORD" or "DWORD", o[3])
        end
    end
end

function decoders.tfdt(finish)
    local version = FullBox()
    if version == 1 then S.U(8, "QWORD", "BaseMediaDecodeTime") else S.U(4, "DWORD", "BaseMediaDecodeTime") end
end

function decoders.trun(finish)
    S.U(1, "BYTE", "Version")
    local flags = K.Field(3, "be", "UINT24", "Flags", nil, function(v) return S.Hex(v, 6) end)
    local count = S.U(4, "DWORD", "SampleCount")
    if flags % 2 == 1 then S.I(4, "LONG", "DataOffset") end
    if math.floor(flags / 4) % 2 == 1 then S.U(4, "DWORD", "FirstSampleFlags", nil, Hex) end
    local fields = {}
    for _, f in ipairs({{0x100, "SampleDuration"}, {0x200, "SampleSize"}, {0x400, "SampleFlags"},
        {0x800, "SampleCompositionTimeOffset"}}) do
        if math.floor(flags / f[1]) % 2 == 1 then fields[#fields + 1] = f[2] end
    end
    if #fields > 0 then
        Table(finish, count, 4 * #fields, function(i)
            S.Struct("entry", "Sample[" .. i .. "]")
            for _, name in ipairs(fields) do S.U(4, "DWORD", name) end
            S.End()
        end, "samples")
    end
end

function decoders.ispe(finish)
    FullBox()
    S.U(4, "DWORD", "ImageWidth")
    S.U(4, "DWORD", "ImageHeight")
end

function decoders.pitm(finish)
    local version = FullBox()
    if version == 0 then S.U(2, "WORD", "ItemId") else S.U(4, "DWORD", "ItemId") end
end

function decoders.iinf(finish, depth)
    local version = FullBox()
    if version == 0 then S.U(2, "WORD", "EntryCount") else S.U(4, "DWORD", "EntryCount") end
    Boxes(finish, depth + 1)
end

function decoders.meta(finish, depth)
    -- QuickTime's meta box has no version and flags: its first child follows at once.
    if finish - S.Pos() >= 8 and string.sub(PeekBytes(8).Data, 5, 8) ~= "hdlr" then FullBox() end
    Boxes(finish, depth + 1)
end

function decoders.data(finish)
    local kind = S.U(4, "DWORD", "TypeIndicator", S.Enum({[0] = "binary", [1] = "UTF-8", [2] = "UTF-16",
        [13] = "JPEG", [14] = "PNG", [21] = "signed integer", [22] = "unsigned integer", [27] = "BMP"}, false))
    S.U(4, "DWORD", "Locale")
    local left = finish - S.Pos()
    if left > 0 then
        if kind == 1 then S.Text(left, "CHAR", "Value[" .. left .. "]")
        else S.Block(left, "BYTE", "Value[" .. S.Dec(left) .. "]") end
    end
end

function decoders.mean(finish)
    FullBox()
    local left = finish - S.Pos()
    if left > 0 then S.Text(left, "CHAR", "Value[" .. left .. "]") end
end
decoders.name = decoders.mean

function decoders.url_(finish)
    FullBox()
    local left = finish - S.Pos()
    if left > 0 then S.Text(left, "CHAR", "Location[" .. left .. "]") end
end

local function SampleEntryStart()
    S.Raw(6, "BYTE", "Reserved[6]")
    S.U(2, "WORD", "DataReferenceIndex")
end

local function AudioEntry(finish, depth)
    SampleEntryStart()
    local version = S.U(2, "WORD", "Version", "QuickTime sound description version")
    S.U(2, "WORD", "Revision")
    S.Text(4, "CHAR", "Vendor[4]")
    S.U(2, "WORD", "ChannelCount")
    S.U(2, "WORD", "SampleSize", "bits")
    S.U(2, "WORD", "CompressionId")
    S.U(2, "WORD", "PacketSize")
    S.U(4, "DWORD", "SampleRate", function(v) return string.format("%.0f Hz", v / 65536) end, Hex)
    if version == 1 and finish - S.Pos() >= 16 then
        S.U(4, "DWORD", "SamplesPerPacket")
        S.U(4, "DWORD", "BytesPerPacket")
        S.U(4, "DWORD", "BytesPerFrame")
        S.U(4, "DWORD", "BytesPerSample")
    elseif version == 2 and finish - S.Pos() >= 36 then
        S.U(4, "DWORD", "SizeOfStructOnly")
        S.Raw(8, "BYTE", "AudioSampleRate[8]", "64-bit float")
        S.U(4, "DWORD", "AudioChannels")
        S.U(4, "DWORD", "Always7F000000", nil, Hex)
        S.U(4, "DWORD", "ConstBitsPerChannel")
        S.U(4, "DWORD", "FormatSpecificFlags", nil, Hex)
        S.U(4, "DWORD", "ConstBytesPerAudioPacket")
        S.U(4, "DWORD", "ConstLPCMFramesPerAudioPacket")
    end
    Boxes(finish, depth + 1)
end

local function VisualEntry(finish, depth)
    SampleEntryStart()
    S.U(2, "WORD", "Version")
    S.U(2, "WORD", "Revision")
    S.Text(4, "CHAR", "Vendor[4]")
    S.U(4, "DWORD", "TemporalQuality")
    S.U(4, "DWORD", "SpatialQuality")
    S.U(2, "WORD", "Width")
    S.U(2, "WORD", "Height")
    S.U(4, "DWORD", "HorizontalResolution", Fixed16, Hex)
    S.U(4, "DWORD", "VerticalResolution", Fixed16, Hex)
    S.U(4, "DWORD", "DataSize")
    S.U(2, "WORD", "FrameCount")
    local length = string.byte(PeekBytes(1).Data)
    S.U(1, "BYTE", "CompressorNameLength")
    K.Fixed(31, "CHAR", "CompressorName[31]")
    S.U(2, "WORD", "Depth")
    S.I(2, "SHORT", "ColorTableId")
    Boxes(finish, depth + 1)
end

local function SampleEntry(kind, finish, depth)
    local size = finish - S.Pos()
    local audio = handler == "soun" or (handler == nil and audioEntries[kind])
    local visual = handler == "vide" or (handler == nil and visualEntries[kind])
    if audio and size >= 28 then
        AudioEntry(finish, depth)
        return true
    elseif visual and size >= 78 then
        VisualEntry(finish, depth)
        return true
    end
    return false
end

function decoders.stsd(finish, depth)
    FullBox()
    S.U(4, "DWORD", "EntryCount")
    Boxes(finish, depth + 1, "entry")
end

-- The fixed part each decoder reads before it checks the room left; a
-- smaller box is shown as data.
local least = {ftyp = 8, styp = 8, mvhd = 100, tkhd = 84, mdhd = 24, hdlr = 24, stts = 8, ctts = 8, stsc = 8,
    stco = 8, co64 = 8, stss = 8, stsz = 12, elst = 8, dref = 8, vmhd = 12, smhd = 8, mehd = 8, trex = 24,
    mfhd = 8, tfhd = 8, tfdt = 8, trun = 8, ispe = 12, pitm = 6, iinf = 6, meta = 0, data = 8, mean = 4,
    name = 4, url_ = 4, stsd = 8}

-- One box; returns its end, or nil when no box can be read here.
local function Box(finish, depth, index, role)
    local start = S.Pos()
    if finish - start < 8 then return nil end
    local head = PeekBytes(8).Data
    local size = S.BE(head, 1, 4)
    local kind = string.sub(head, 5, 8)
    local headSize = 8
    if size == 1 then
        if finish - start < 16 then return nil end
        size = S.BE(PeekBytes(16).Data, 9, 8)
        headSize = 16
    elseif size == 0 then
        size = finish - start
    end
    if kind == "uuid" then headSize = headSize + 16 end
    local bad = size < headSize
    local stop = start + size
    local what = names[kind] or containers[kind]
    if role == "entry" then what = "sample entry" end
    S.Struct("box", (string.gsub(kind, "[%z\1-\31\127-\159]", ".")), (what and what .. ", " or "") .. S.Dec(size) .. " bytes")
    local sizeComment
    if S.BE(head, 1, 4) == 0 then sizeComment = "to the end of the enclosing data" end
    if S.BE(head, 1, 4) == 1 then sizeComment = "64-bit size follows" end
    S.U(4, "DWORD", "Size", sizeComment)
    S.Text(4, "CHAR", "Type[4]", role == "entry" and "sample format" or nil)
    if headSize >= 16 and S.BE(head, 1, 4) == 1 then S.U(8, "QWORD", "LargeSize") end
    if kind == "uuid" and finish - S.Pos() >= 16 then S.Raw(16, "BYTE", "UserType[16]") end
    if bad then
        S.Warn("box size " .. S.Dec(size) .. " is below its header size")
        S.End()
        return nil
    end
    if stop > finish then
        S.Warn(string.format("the box claims %.0f bytes; %.0f are left in %s", size, finish - start,
            depth == 0 and "the file" or "its parent"))
        stop = finish
    end
    local key = kind == "url " and "url_" or kind
    local decoder = decoders[key]
    if depth >= DEPTH_LIMIT then
        S.Warn("nested too deep: shown as data")
    elseif role == "entry" then
        SampleEntry(kind, stop, depth)
    elseif containers[kind] then
        -- Sample entries are read by the handler of their own track.
        if kind == "trak" then handler = nil end
        Boxes(stop, depth + 1)
    elseif decoder and stop - S.Pos() >= (least[key] or 0) then
        decoder(stop, depth)
    elseif kind:sub(1, 1) == "\169" or (depth > 0 and kind == "----") or kind == "trkn" or kind == "disk"
        or kind == "covr" or kind == "aART" or kind == "cpil" or kind == "tmpo" or kind == "pgap" then
        -- iTunes metadata items hold data boxes.
        Boxes(stop, depth + 1)
    end
    local left = stop - S.Pos()
    if left > 0 then
        local label = (decoder or containers[kind] or role == "entry") and "Rest" or "Data"
        if kind == "mdat" then label = "MediaData" end
        if kind == "free" or kind == "skip" or kind == "wide" then label = "Free" end
        local unknown = not decoder and not containers[kind] and not names[kind] and role ~= "entry"
        -- Box types are four printable characters (Apple's metadata adds the copyright sign).
        local garbled = unknown and string.find(kind, "[^\32-\126\169]")
        S.Block(left, "BYTE", label .. "[" .. S.Dec(left) .. "]", unknown and function()
            if garbled then return "not a box type: damaged data?", true end
            return "unknown box"
        end or nil)
    elseif left < 0 then
        S.Warn(string.format("the fields run %.0f bytes past the end of the box", -left))
    end
    S.Seek(stop)
    UpdateAddress()
    S.End()
    return stop
end

-- The boxes from the cursor to `finish`.
-- The kinds of the top-level boxes seen.
local topKinds = {}

Boxes = function(finish, depth, role)
    local index = 0
    while finish - S.Pos() >= 8 do
        if index >= CHILD_LIMIT then
            -- Walk the rest without listing it.
            local start, count = S.Pos(), 0
            while finish - S.Pos() >= 8 do
                local size = S.BE(PeekBytes(8).Data, 1, 4)
                if size == 1 and finish - S.Pos() >= 16 then size = S.BE(PeekBytes(16).Data, 9, 8) end
                if size == 0 then size = finish - S.Pos() end
                if size < 8 then break end
                S.Seek(math.min(finish, S.Pos() + size))
                count = count + 1
            end
            K.Summary("boxes", "Box[" .. index .. ".." .. (index + count - 1) .. "]", start,
                string.format("%d more boxes, %.0f bytes", count, S.Pos() - start))
            S.Seek(S.Pos())
            break
        end
        if depth == 0 then topKinds[string.sub(PeekBytes(8).Data, 5, 8)] = true end
        local stop = Box(finish, depth, index, role)
        if not stop then break end
        index = index + 1
    end
    local left = finish - S.Pos()
    if left > 0 then
        S.At(S.Pos())
        if depth == 0 then S.Warn(S.Dec(left) .. " bytes at the end are not a box") end
        S.Block(left, "BYTE", "Trailing[" .. S.Dec(left) .. "]")
    end
end

S.Run(function()
    S.Begin(12, 24, 64)
    Motorola()
    handler = nil
    local size = S.Left()
    if size < 8 then S.Stop("too short for a box") end
    topKinds = {}
    Boxes(size, 0)
    if not (topKinds.moov or topKinds.moof or topKinds.meta) then
        S.Warn("no movie (moov) or meta box: nothing describes the media")
    end
end)
