-- Matroska / WebM (MKV, MKA, WEBM): EBML header, the element tree with names and values, seek entries and cue points checked against the elements they point at, CRC-32 elements checked, tracks, simple blocks and blocks with their lacing and frames; clusters beyond the listing limit summed up
-- magic: 0 1A 45 DF A3
-- extensions: mkv mka mks mk3d webm weba
-- param: limit the most elements listed in all (default 20000; all: every one); clusters past it are counted, the last one listed
local S = require "layout"
local CRC = require "crc32"
local K = require "mediakit"

-- Levels deeper than this are not entered.
local DEPTH_LIMIT = 24
-- Elements listed of the last cluster once the limit has run out.
local TAIL_ELEMENTS = 64
-- Lace sizes and frames listed per block.
local FRAME_LIMIT = 64
-- Parents longer than this have their CRC-32 left unchecked.
local CRC_LIMIT = 16 * 1048576
local EPOCH_2001 = 978307200

local SEGMENT, CLUSTER, CRC32, VOID = 0x18538067, 0x1F43B675, 0xBF, 0xEC

-- id = {name, type}; types: m(aster), u(int), i(nt), f(loat), s(tring),
-- 8 (UTF-8), d(ate), b(inary); "block" for SimpleBlock and Block.
local E = {
    [0x1A45DFA3] = {"EBML", "m"}, [0x4286] = {"EBMLVersion", "u"}, [0x42F7] = {"EBMLReadVersion", "u"},
    [0x42F2] = {"EBMLMaxIDLength", "u"}, [0x42F3] = {"EBMLMaxSizeLength", "u"}, [0x4282] = {"DocType", "s"},
    [0x4287] = {"DocTypeVersion", "u"}, [0x4285] = {"DocTypeReadVersion", "u"}, [0x4281] = {"DocTypeExtension", "m"},
    [0x4283] = {"DocTypeExtensionName", "s"}, [0x4284] = {"DocTypeExtensionVersion", "u"},
    [VOID] = {"Void", "b"}, [CRC32] = {"CRC-32", "b"},
    [SEGMENT] = {"Segment", "m"},
    [0x114D9B74] = {"SeekHead", "m"}, [0x4DBB] = {"Seek", "m"}, [0x53AB] = {"SeekID", "b"},
    [0x53AC] = {"SeekPosition", "u"},
    [0x1549A966] = {"Info", "m"}, [0x73A4] = {"SegmentUUID", "b"}, [0x7384] = {"SegmentFilename", "8"},
    [0x3CB923] = {"PrevUUID", "b"}, [0x3C83AB] = {"PrevFilename", "8"}, [0x3EB923] = {"NextUUID", "b"},
    [0x3E83BB] = {"NextFilename", "8"}, [0x4444] = {"SegmentFamily", "b"}, [0x2AD7B1] = {"TimestampScale", "u"},
    [0x4489] = {"Duration", "f"}, [0x4461] = {"DateUTC", "d"}, [0x7BA9] = {"Title", "8"},
    [0x4D80] = {"MuxingApp", "8"}, [0x5741] = {"WritingApp", "8"},
    [CLUSTER] = {"Cluster", "m"}, [0xE7] = {"Timestamp", "u"}, [0xA7] = {"Position", "u"},
    [0xAB] = {"PrevSize", "u"}, [0xA3] = {"SimpleBlock", "block"}, [0xA0] = {"BlockGroup", "m"},
    [0xA1] = {"Block", "block"}, [0x75A1] = {"BlockAdditions", "m"}, [0xA6] = {"BlockMore", "m"},
    [0xEE] = {"BlockAddID", "u"}, [0xA5] = {"BlockAdditional", "b"}, [0x9B] = {"BlockDuration", "u"},
    [0xFA] = {"ReferencePriority", "u"}, [0xFB] = {"ReferenceBlock", "i"}, [0xA4] = {"CodecState", "b"},
    [0x75A2] = {"DiscardPadding", "i"}, [0x5854] = {"SilentTracks", "m"}, [0x58D7] = {"SilentTrackNumber", "u"},
    [0x1654AE6B] = {"Tracks", "m"}, [0xAE] = {"TrackEntry", "m"}, [0xD7] = {"TrackNumber", "u"},
    [0x73C5] = {"TrackUID", "u"}, [0x83] = {"TrackType", "u"}, [0xB9] = {"FlagEnabled", "u"},
    [0x88] = {"FlagDefault", "u"}, [0x55AA] = {"FlagForced", "u"}, [0x55AB] = {"FlagHearingImpaired", "u"},
    [0x55AC] = {"FlagVisualImpaired", "u"}, [0x55AD] = {"FlagTextDescriptions", "u"},
    [0x55AE] = {"FlagOriginal", "u"}, [0x55AF] = {"FlagCommentary", "u"}, [0x9C] = {"FlagLacing", "u"},
    [0x6DE7] = {"MinCache", "u"}, [0x6DF8] = {"MaxCache", "u"}, [0x23E383] = {"DefaultDuration", "u"},
    [0x234E7A] = {"DefaultDecodedFieldDuration", "u"}, [0x23314F] = {"TrackTimestampScale", "f"},
    [0x55EE] = {"MaxBlockAdditionID", "u"}, [0x536E] = {"Name", "8"}, [0x22B59C] = {"Language", "s"},
    [0x22B59D] = {"LanguageBCP47", "s"}, [0x86] = {"CodecID", "s"}, [0x63A2] = {"CodecPrivate", "b"},
    [0x258688] = {"CodecName", "8"}, [0x7446] = {"AttachmentLink", "u"}, [0xAA] = {"CodecDecodeAll", "u"},
    [0x6FAB] = {"TrackOverlay", "u"}, [0x56AA] = {"CodecDelay", "u"}, [0x56BB] = {"SeekPreRoll", "u"},
    [0x41E4] = {"BlockAdditionMapping", "m"}, [0x41F0] = {"BlockAddIDValue", "u"},
    [0x41A4] = {"BlockAddIDName", "s"}, [0x41E7] = {"BlockAddIDType", "u"}, [0x41ED] = {"BlockAddIDExtraData", "b"},
    [0xE0] = {"Video", "m"}, [0x9A] = {"FlagInterlaced", "u"}, [0x9D] = {"FieldOrder", "u"},
    [0x53B8] = {"StereoMode", "u"}, [0x53C0] = {"AlphaMode", "u"}, [0xB0] = {"PixelWidth", "u"},
    [0xBA] = {"PixelHeight", "u"}, [0x54AA] = {"PixelCropBottom", "u"}, [0x54BB] = {"PixelCropTop", "u"},
    [0x54CC] = {"PixelCropLeft", "u"}, [0x54DD] = {"PixelCropRight", "u"}, [0x54B0] = {"DisplayWidth", "u"},
    [0x54BA] = {"DisplayHeight", "u"}, [0x54B2] = {"DisplayUnit", "u"}, [0x2EB524] = {"UncompressedFourCC", "b"},
    [0x55B0] = {"Colour", "m"}, [0x55B1] = {"MatrixCoefficients", "u"}, [0x55B2] = {"BitsPerChannel", "u"},
    [0x55B3] = {"ChromaSubsamplingHorz", "u"}, [0x55B4] = {"ChromaSubsamplingVert", "u"},
    [0x55B5] = {"CbSubsamplingHorz", "u"}, [0x55B6] = {"CbSubsamplingVert", "u"},
    [0x55B7] = {"ChromaSitingHorz", "u"}, [0x55B8] = {"ChromaSitingVert", "u"}, [0x55B9] = {"Range", "u"},
    [0x55BA] = {"TransferCharacteristics", "u"}, [0x55BB] = {"Primaries", "u"}, [0x55BC] = {"MaxCLL", "u"},
    [0x55BD] = {"MaxFALL", "u"}, [0x55D0] = {"MasteringMetadata", "m"}, [0x7670] = {"Projection", "m"},
    [0x7671] = {"ProjectionType", "u"}, [0x7672] = {"ProjectionPrivate", "b"},
    [0xE1] = {"Audio", "m"}, [0xB5] = {"SamplingFrequency", "f"}, [0x78B5] = {"OutputSamplingFrequency", "f"},
    [0x9F] = {"Channels", "u"}, [0x6264] = {"BitDepth", "u"}, [0x52F1] = {"Emphasis", "u"},
    [0xE2] = {"TrackOperation", "m"}, [0x6D80] = {"ContentEncodings", "m"}, [0x6240] = {"ContentEncoding", "m"},
    [0x5031] = {"ContentEncodingOrder", "u"}, [0x5032] = {"ContentEncodingScope", "u"},
    [0x5033] = {"ContentEncodingType", "u"}, [0x5034] = {"ContentCompression", "m"},
    [0x4254] = {"ContentCompAlgo", "u"}, [0x4255] = {"ContentCompSettings", "b"},
    [0x5035] = {"ContentEncryption", "m"}, [0x47E1] = {"ContentEncAlgo", "u"}, [0x47E2] = {"ContentEncKeyID", "b"},
    [0x1C53BB6B] = {"Cues", "m"}, [0xBB] = {"CuePoint", "m"}, [0xB3] = {"CueTime", "u"},
    [0xB7] = {"CueTrackPositions", "m"}, [0xF7] = {"CueTrack", "u"}, [0xF1] = {"CueClusterPosition", "u"},
    [0xF0] = {"CueRelativePosition", "u"}, [0xB2] = {"CueDuration", "u"}, [0x5378] = {"CueBlockNumber", "u"},
    [0xEA] = {"CueCodecState", "u"}, [0xDB] = {"CueReference", "m"}, [0x96] = {"CueRefTime", "u"},
    [0x1941A469] = {"Attachments", "m"}, [0x61A7] = {"AttachedFile", "m"}, [0x467E] = {"FileDescription", "8"},
    [0x466E] = {"FileName", "8"}, [0x4660] = {"FileMediaType", "s"}, [0x465C] = {"FileData", "b"},
    [0x46AE] = {"FileUID", "u"},
    [0x1043A770] = {"Chapters", "m"}, [0x45B9] = {"EditionEntry", "m"}, [0x45BC] = {"EditionUID", "u"},
    [0x45BD] = {"EditionFlagHidden", "u"}, [0x45DB] = {"EditionFlagDefault", "u"},
    [0x45DD] = {"EditionFlagOrdered", "u"}, [0xB6] = {"ChapterAtom", "m"}, [0x73C4] = {"ChapterUID", "u"},
    [0x5654] = {"ChapterStringUID", "8"}, [0x91] = {"ChapterTimeStart", "u"}, [0x92] = {"ChapterTimeEnd", "u"},
    [0x98] = {"ChapterFlagHidden", "u"}, [0x4598] = {"ChapterFlagEnabled", "u"},
    [0x6E67] = {"ChapterSegmentUUID", "b"}, [0x8F] = {"ChapterTrack", "m"}, [0x89] = {"ChapterTrackUID", "u"},
    [0x80] = {"ChapterDisplay", "m"}, [0x85] = {"ChapString", "8"}, [0x437C] = {"ChapLanguage", "s"},
    [0x437D] = {"ChapLanguageBCP47", "s"}, [0x437E] = {"ChapCountry", "s"},
    [0x1254C367] = {"Tags", "m"}, [0x7373] = {"Tag", "m"}, [0x63C0] = {"Targets", "m"},
    [0x68CA] = {"TargetTypeValue", "u"}, [0x63CA] = {"TargetType", "s"}, [0x63C5] = {"TagTrackUID", "u"},
    [0x63C9] = {"TagEditionUID", "u"}, [0x63C4] = {"TagChapterUID", "u"}, [0x63C6] = {"TagAttachmentUID", "u"},
    [0x67C8] = {"SimpleTag", "m"}, [0x45A3] = {"TagName", "8"}, [0x447A] = {"TagLanguage", "s"},
    [0x447B] = {"TagLanguageBCP47", "s"}, [0x4484] = {"TagDefault", "u"}, [0x4487] = {"TagString", "8"},
    [0x4485] = {"TagBinary", "b"},
}

local typeNames = {m = "master", u = "uint", i = "int", f = "float", s = "string", ["8"] = "utf-8", d = "date",
    b = "binary", block = "block"}
local trackTypes = {[1] = "video", [2] = "audio", [3] = "complex", [16] = "logo", [17] = "subtitle",
    [18] = "buttons", [32] = "control", [33] = "metadata"}
local lacings = {[0] = "no lacing", [1] = "Xiph lacing", [2] = "fixed-size lacing", [3] = "EBML lacing"}

local fileSize
local budget              -- elements still to list
local segmentData         -- where the segment's data starts: seek and cue positions count from there
local targets = {}        -- positions to check once the tree is read: {at, id, line text}

-- A variable-length integer at the start of `s`: its length and value
-- (the length marker removed unless `keepMarker`), or nil. A value of all
-- ones means "unknown" (returned as -1).
local function Vint(s, keepMarker)
    local first = string.byte(s, 1)
    if not first or first == 0 then return nil end
    local length, mark = 1, 128
    while first < mark do length, mark = length + 1, mark / 2 end
    if #s < length then return nil end
    local v = keepMarker and first or first - mark
    local ones = v == mark - 1
    for i = 2, length do
        local b = string.byte(s, i)
        v = v * 256 + b
        ones = ones and b == 255
    end
    if ones and not keepMarker then return length, -1 end
    return length, v
end

-- The element header at `at`: id, header length, data size (-1 unknown),
-- or nil and a reason.
local function Header(at)
    if at >= fileSize then return nil, "at the end of the file" end
    S.Seek(at)
    local s = PeekBytes(math.min(12, fileSize - at)).Data
    local idLength, id = Vint(s, true)
    if not idLength or idLength > 4 then return nil, "no element ID" end
    local sizeLength, size = Vint(string.sub(s, idLength + 1))
    if not sizeLength then return nil, "no element size" end
    return id, idLength + sizeLength, size
end

local function ElementName(id)
    local e = E[id]
    return e and e[1] or ("Unknown[" .. S.Hex(id) .. "]")
end

-- A leaf element on one line, tagged with its start; the cursor is at its data.
local function Leaf(e, name, kind, size, id)
    local finish = S.Pos() + size
    if kind == "u" or kind == "i" then
        if size == 0 then
            S.Line(typeNames[kind], name, "0 (empty)")
        elseif size > 8 then
            S.Raw(size, typeNames[kind], name, function() return "wider than 8 bytes", true end)
        else
            local comment
            if id == 0x83 then comment = S.Enum(trackTypes)
            elseif id == 0x2AD7B1 then comment = function(v) return S.Dec(v) .. " ns per tick" end
            elseif id == 0x53AC or id == 0xF1 then comment = function(v)
                local target = id == 0xF1 and CLUSTER or e.parent and e.parent.seekId
                if segmentData and target then
                    targets[#targets + 1] = {at = segmentData + v, id = target, line = e.name, offset = e.start}
                end
                return "segment data + " .. S.Dec(v)
            end end
            local v = (kind == "u" and S.U or S.I)(size, typeNames[kind], name, comment)
            if id == 0x42F2 and v > 4 then S.Warn("IDs longer than 4 bytes are not read") end
        end
    elseif kind == "f" then
        if size ~= 0 and size ~= 4 and size ~= 8 then
            S.Raw(size, "float", name, function() return "a float of " .. size .. " bytes", true end)
        else
            local v = 0
            if size > 0 then
                local item = ReadBytes(size)
                v = size == 4 and ToR32(item) or ToR64(item)
            end
            PrintType("float")
            PrintName(name)
            PrintNumber(string.format("%.14g", v))
            CrLf()
        end
    elseif kind == "d" then
        if size ~= 8 then
            S.Raw(size, "date", name, function() return "a date of " .. size .. " bytes", true end)
        else
            local raw = PeekBytes(8).Data
            local ns = S.BE(raw, 1, 8)
            if string.byte(raw, 1) >= 128 then ns = ns - 2 ^ 64 end
            S.I(8, "date", name, function() return K.Date(math.floor(ns / 1e9) + EPOCH_2001) .. " UTC" end)
        end
    elseif kind == "s" or kind == "8" then
        -- Strings may be padded with zeros, which are not part of the text.
        local raw = S.Peek(math.min(size, 256))
        local text = string.match(raw, "^[^%z]*")
        PrintType(typeNames[kind])
        PrintName(name)
        PrintDoubleQuotedString(text)
        if #text == 256 and size > 256 then PrintPunctuation(" ...") end
        if #text < size and #text < #raw then PrintSLComment(S.Dec(size - #text) .. " bytes of zero padding") end
        S.Seek(finish)
        CrLf()
    elseif id == 0x53AB then
        local raw = S.Peek(math.min(size, 4))
        local _, target = Vint(raw, true)
        e.parent.seekId = target
        S.Raw(size, "binary", name, function() return target and ElementName(target) or nil end)
    elseif id == CRC32 then
        local stored = size == 4 and S.LE(PeekBytes(4).Data, 1, 4)
        local from, to = finish, e.parentEnd
        local comment = function()
            if not stored then return "a CRC-32 of " .. size .. " bytes", true end
            if to - from > CRC_LIMIT then return "not checked: the parent is too long" end
            S.Seek(from)
            local crc = to > from and CRC.Update(0, PeekBytes(to - from).Data) or CRC.Update(0, "")
            S.Seek(finish - size)
            if crc ~= stored then return "does not match the parent's data (" .. S.Hex(crc, 8) .. ")", true end
            return "matches the parent's data"
        end
        S.Raw(size, "binary", name, comment, 4)
    else
        S.Block(size, typeNames[kind] or "binary", name, not E[id] and "unknown element" or nil)
    end
    S.Seek(finish)
end

-- A SimpleBlock or Block: track, timestamp, flags, lacing and frames.
local function Block(e, size, simple)
    local finish = S.Pos() + size
    local head = S.Peek(math.min(size, 8))
    local n, track = Vint(head)
    if not n or size < n + 3 then
        S.Raw(size, "block", e.name, function() return "too short for a block header", true end)
        return
    end
    local flags = string.byte(head, n + 3)
    local lacing = math.floor(flags / 2) % 4
    S.Struct("block", e.name, "track " .. S.Dec(track) .. ((simple and flags >= 128) and ", key frame" or ""))
    S.Seek(S.Pos() + n)
    PrintType("vint")
    PrintName("Track")
    PrintNumber(S.Dec(track))
    CrLf()
    S.I(2, "int16", "Timestamp", function(v) return "relative to the cluster" end)
    local names = simple and {{0x80, "key frame"}, {0x08, "invisible"}, {0x01, "discardable"}} or {{0x08, "invisible"}}
    S.U(1, "BYTE", "Flags", function(v)
        local t = {}
        for _, f in ipairs(names) do if TestBit(v, f[1]) then t[#t + 1] = f[2] end end
        t[#t + 1] = lacings[lacing]
        return table.concat(t, ", ")
    end, Hex)
    local sizes = {}
    if lacing ~= 0 then
        local count = S.U(1, "BYTE", "FrameCountMinus1", function(v) return (v + 1) .. " frames" end) + 1
        if lacing == 2 then
            local each = math.floor((finish - S.Pos()) / count)
            if each * count ~= finish - S.Pos() then
                S.Warn("the frames do not divide the block evenly")
            end
            for i = 1, count do sizes[i] = each end
        elseif lacing == 1 then
            for i = 1, count - 1 do
                local at, v = S.Pos(), 0
                repeat
                    if S.Pos() >= finish then S.Stop("the lace sizes run past the block") end
                    local b = string.byte(ReadBytes(1).Data)
                    v = v + b
                until b ~= 255
                sizes[i] = v
                if i <= FRAME_LIMIT then
                    local length = S.Pos() - at
                    S.Seek(at)
                    S.Seek(at + length)
                    S.Line("xiph", "LaceSize[" .. (i - 1) .. "]", S.Dec(v) .. " bytes, coded in " .. length)
                end
            end
        else
            local previous
            for i = 1, count - 1 do
                local s = S.Peek(math.min(8, finish - S.Pos()))
                local len, v = Vint(s)
                if not len or v < 0 then S.Stop("a lace size that is not a number") end
                if previous then v = previous + v - (2 ^ (7 * len - 1) - 1) end
                if v < 0 then S.Stop("a negative lace size") end
                sizes[i], previous = v, v
                if i <= FRAME_LIMIT then
                    S.Seek(S.Pos() + len)
                    S.Line("vint", "LaceSize[" .. (i - 1) .. "]", S.Dec(v) .. " bytes")
                else
                    S.Seek(S.Pos() + len)
                end
            end
        end
        -- Sizes past the listing limit were read without lines.
        UpdateAddress()
        if lacing ~= 2 then
            local used = 0
            for i = 1, count - 1 do used = used + sizes[i] end
            sizes[count] = finish - S.Pos() - used
            if sizes[count] < 0 then
                S.Warn(string.format("the lace sizes add up to %.0f bytes more than the block holds", -sizes[count]))
                sizes[count] = nil
            end
        end
    else
        sizes[1] = finish - S.Pos()
    end
    for i, length in ipairs(sizes) do
        if i > FRAME_LIMIT then
            S.Line("frames", "Frame[" .. (i - 1) .. ".." .. (#sizes - 1) .. "]", (#sizes - i + 1) .. " more frames")
            break
        end
        S.Block(length, "BYTE", "Frame[" .. (i - 1) .. "]", S.Dec(length) .. " bytes")
    end
    S.End()
    S.Seek(finish)
end

local Children

-- One element at `at` inside a parent ending at `limit`; returns where
-- the next one starts.
local function Element(at, limit, depth, parent)
    local id, headerLength, size = Header(at)
    if not id then
        S.At(at)
        S.Raw(math.min(limit - at, 16), "BYTE", "Damaged", function() return headerLength .. "; the rest of the parent is not read", true end)
        return limit
    end
    local entry = E[id]
    local name = ElementName(id)
    local kind = entry and entry[2] or "b"
    local dataStart = at + headerLength
    local unknown = size < 0
    local finish = unknown and limit or dataStart + size
    local e = {name = name, start = at, parent = parent, parentEnd = parent and parent.finish or fileSize}
    S.At(at)
    if finish > limit then
        S.Warn(string.format("%s at %s runs %.0f bytes past its %s", name, S.Hex(at, 8), finish - limit,
            limit == fileSize and "file" or "parent"))
        finish = limit
    end
    if unknown and kind ~= "m" then
        S.Warn(name .. " at " .. S.Hex(at, 8) .. " has an unknown size, which only master elements may have")
    end
    budget = budget - 1
    if kind == "m" then
        if id == SEGMENT then segmentData = dataStart end
        local comment = unknown and "unknown size" or (S.Dec(size) .. " bytes")
        S.Struct("master", name, comment)
        e.finish = finish
        if depth >= DEPTH_LIMIT then
            S.Warn("nested too deeply; not entered")
        else
            finish = Children(dataStart, finish, depth + 1, e, id, unknown)
        end
        S.End()
        return finish
    end
    S.Seek(dataStart)
    if kind == "block" then
        Block(e, finish - dataStart, id == 0xA3)
    else
        e.parentEnd = parent and parent.finish or fileSize
        Leaf(e, name, kind, finish - dataStart, id)
    end
    return finish
end

-- Skips elements from `at` to `limit` reading only their headers (only
-- a run of clusters when `onlyClusters`); returns how many there were,
-- where the walk stopped and where the last of them starts.
local function Count(at, limit, onlyClusters)
    local count = 0
    local last
    while at < limit do
        local id, headerLength, size = Header(at)
        if not id or size < 0 then break end
        if onlyClusters and id ~= CLUSTER then break end
        count = count + 1
        last = at
        at = at + headerLength + size
    end
    return count, at, last
end

-- Elements that only the segment holds: one of them ends a cluster of
-- unknown size.
local segmentLevel = {[CLUSTER] = true, [0x1C53BB6B] = true, [0x1254C367] = true, [0x1043A770] = true,
    [0x1941A469] = true, [0x1654AE6B] = true, [0x1549A966] = true, [0x114D9B74] = true, [SEGMENT] = true,
    [0x1A45DFA3] = true}

-- The children of a master from `at` to `limit`. An element of unknown
-- size ends where an element that cannot be its child begins.
function Children(at, limit, depth, parent, parentId, unknown)
    while at < limit do
        local id = Header(at)
        if unknown and parentId ~= SEGMENT and id and segmentLevel[id] then return at end
        if budget <= 0 and id and not (parentId == SEGMENT and id ~= CLUSTER) then
            -- The limit has run out: a run of clusters, or the rest of any
            -- other master, is counted and its last element listed.
            local count, stop, last = Count(at, limit, parentId == SEGMENT)
            if count > 1 then
                S.At(at)
                local what = parentId == SEGMENT and "clusters" or "elements"
                S.Line(what, what == "clusters" and "Clusters" or "Elements", string.format(
                    "%d %s not listed%s", count - 1, what,
                    S.Hint()))
            end
            budget = TAIL_ELEMENTS
            at = Element(last or at, limit, depth, parent)
            budget = 0
            if stop > at then at = stop end
        else
            at = Element(at, limit, depth, parent)
        end
    end
    return at
end

S.Run(function()
    S.Begin(10, 26, 70)
    Motorola()
    fileSize = S.Left()
    budget = S.Limit(20000)
    Children(0, fileSize, 0, nil, nil, false)
    -- Seek entries and cue points name elements by their position.
    local checked = 0
    for _, t in ipairs(targets) do
        if t.at then
            local id = Header(t.at)
            if id ~= t.id then
                S.Warn(string.format("%s at %s points at %s, where no %s starts", t.line, S.Hex(t.offset, 8),
                    S.Hex(t.at, 8), ElementName(t.id)))
            else
                checked = checked + 1
            end
        end
    end
    if checked > 0 then S.Note(checked .. " seek and cue positions point at the elements they name") end
end)
