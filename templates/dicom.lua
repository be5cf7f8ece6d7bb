-- DICOM file (Part 10): preamble and DICM prefix, the file meta group with its length checked, then the data set in its transfer syntax (explicit or implicit VR, either byte order): every element with tag, name, VR, length and value, sequences and items folded, encapsulated pixel data by fragment
-- magic: 0x80 "DICM"
-- extensions: dcm dicom dic
-- param: limit the most elements listed in all (default 20000; all: every one)
local S = require "layout"

local UNDEFINED = 0xFFFFFFFF
local DEPTH_LIMIT = 32
local VALUE_LIMIT = 128

-- Explicit VRs with a 2-byte reserved field and a 4-byte length.
local longVR = {OB = true, OD = true, OF = true, OL = true, OV = true, OW = true, SQ = true, SV = true, UC = true,
    UN = true, UR = true, UT = true, UV = true}
local textVR = {AE = true, AS = true, CS = true, DA = true, DS = true, DT = true, IS = true, LO = true, LT = true,
    PN = true, SH = true, ST = true, TM = true, UC = true, UI = true, UR = true, UT = true}
local numberVR = {US = {2, false}, SS = {2, true}, UL = {4, false}, SL = {4, true}, UV = {8, false}, SV = {8, true}}

-- Names and VRs (for implicit VR data) of common elements, by tag as
-- "gggg,eeee".
local dictionary = {
    ["0002,0000"] = {"FileMetaInformationGroupLength", "UL"}, ["0002,0001"] = {"FileMetaInformationVersion", "OB"},
    ["0002,0002"] = {"MediaStorageSOPClassUID", "UI"}, ["0002,0003"] = {"MediaStorageSOPInstanceUID", "UI"},
    ["0002,0010"] = {"TransferSyntaxUID", "UI"}, ["0002,0012"] = {"ImplementationClassUID", "UI"},
    ["0002,0013"] = {"ImplementationVersionName", "SH"}, ["0002,0016"] = {"SourceApplicationEntityTitle", "AE"},
    ["0008,0005"] = {"SpecificCharacterSet", "CS"}, ["0008,0008"] = {"ImageType", "CS"},
    ["0008,0012"] = {"InstanceCreationDate", "DA"}, ["0008,0013"] = {"InstanceCreationTime", "TM"},
    ["0008,0016"] = {"SOPClassUID", "UI"}, ["0008,0018"] = {"SOPInstanceUID", "UI"},
    ["0008,0020"] = {"StudyDate", "DA"}, ["0008,0021"] = {"SeriesDate", "DA"}, ["0008,0023"] = {"ContentDate", "DA"},
    ["0008,0030"] = {"StudyTime", "TM"}, ["0008,0033"] = {"ContentTime", "TM"}, ["0008,0050"] = {"AccessionNumber", "SH"},
    ["0008,0060"] = {"Modality", "CS"}, ["0008,0064"] = {"ConversionType", "CS"}, ["0008,0070"] = {"Manufacturer", "LO"},
    ["0008,0080"] = {"InstitutionName", "LO"}, ["0008,0090"] = {"ReferringPhysicianName", "PN"},
    ["0008,1030"] = {"StudyDescription", "LO"}, ["0008,103E"] = {"SeriesDescription", "LO"},
    ["0008,1115"] = {"ReferencedSeriesSequence", "SQ"}, ["0008,1140"] = {"ReferencedImageSequence", "SQ"},
    ["0008,1150"] = {"ReferencedSOPClassUID", "UI"}, ["0008,1155"] = {"ReferencedSOPInstanceUID", "UI"},
    ["0008,2112"] = {"SourceImageSequence", "SQ"},
    ["0010,0010"] = {"PatientName", "PN"}, ["0010,0020"] = {"PatientID", "LO"}, ["0010,0030"] = {"PatientBirthDate", "DA"},
    ["0010,0040"] = {"PatientSex", "CS"}, ["0010,1010"] = {"PatientAge", "AS"},
    ["0018,0015"] = {"BodyPartExamined", "CS"}, ["0018,0050"] = {"SliceThickness", "DS"},
    ["0018,0060"] = {"KVP", "DS"}, ["0018,1020"] = {"SoftwareVersions", "LO"},
    ["0020,000D"] = {"StudyInstanceUID", "UI"}, ["0020,000E"] = {"SeriesInstanceUID", "UI"},
    ["0020,0010"] = {"StudyID", "SH"}, ["0020,0011"] = {"SeriesNumber", "IS"}, ["0020,0013"] = {"InstanceNumber", "IS"},
    ["0020,0020"] = {"PatientOrientation", "CS"}, ["0020,0032"] = {"ImagePositionPatient", "DS"},
    ["0020,0037"] = {"ImageOrientationPatient", "DS"}, ["0020,0052"] = {"FrameOfReferenceUID", "UI"},
    ["0020,1041"] = {"SliceLocation", "DS"},
    ["0028,0002"] = {"SamplesPerPixel", "US"}, ["0028,0004"] = {"PhotometricInterpretation", "CS"},
    ["0028,0006"] = {"PlanarConfiguration", "US"}, ["0028,0008"] = {"NumberOfFrames", "IS"},
    ["0028,0010"] = {"Rows", "US"}, ["0028,0011"] = {"Columns", "US"}, ["0028,0030"] = {"PixelSpacing", "DS"},
    ["0028,0100"] = {"BitsAllocated", "US"}, ["0028,0101"] = {"BitsStored", "US"}, ["0028,0102"] = {"HighBit", "US"},
    ["0028,0103"] = {"PixelRepresentation", "US"}, ["0028,1050"] = {"WindowCenter", "DS"},
    ["0028,1051"] = {"WindowWidth", "DS"}, ["0028,1052"] = {"RescaleIntercept", "DS"},
    ["0028,1053"] = {"RescaleSlope", "DS"}, ["0028,2110"] = {"LossyImageCompression", "CS"},
    ["0040,0275"] = {"RequestAttributesSequence", "SQ"}, ["0040,A730"] = {"ContentSequence", "SQ"},
    ["7FE0,0010"] = {"PixelData", "OW"},
    ["FFFE,E000"] = {"Item"}, ["FFFE,E00D"] = {"ItemDelimitationItem"}, ["FFFE,E0DD"] = {"SequenceDelimitationItem"},
}

local syntaxes = {
    ["1.2.840.10008.1.2"] = {"Implicit VR Little Endian", implicit = true},
    ["1.2.840.10008.1.2.1"] = {"Explicit VR Little Endian"},
    ["1.2.840.10008.1.2.1.99"] = {"Deflated Explicit VR Little Endian", deflated = true},
    ["1.2.840.10008.1.2.2"] = {"Explicit VR Big Endian", big = true},
    ["1.2.840.10008.1.2.4.50"] = {"JPEG Baseline"}, ["1.2.840.10008.1.2.4.51"] = {"JPEG Extended"},
    ["1.2.840.10008.1.2.4.57"] = {"JPEG Lossless"}, ["1.2.840.10008.1.2.4.70"] = {"JPEG Lossless SV1"},
    ["1.2.840.10008.1.2.4.80"] = {"JPEG-LS Lossless"}, ["1.2.840.10008.1.2.4.81"] = {"JPEG-LS Near-lossless"},
    ["1.2.840.10008.1.2.4.90"] = {"JPEG 2000 Lossless"}, ["1.2.840.10008.1.2.4.91"] = {"JPEG 2000"},
    ["1.2.840.10008.1.2.5"] = {"RLE Lossless"},
}

local budget
local fileSize

local function TagText(group, element) return string.format("%04X,%04X", group, element) end

-- The header of the element at `at`: tag, VR, value length, header size.
local function Header(at, syntax, inMeta)
    local big = syntax.big and not inMeta
    local s = S.BytesAt(at, math.min(12, fileSize - at))
    if #s < 8 then return nil end
    local u16 = big and S.BE or S.LE
    local group, element = u16(s, 1, 2), u16(s, 3, 2)
    local key = TagText(group, element)
    if group == 0xFFFE then
        return {group = group, element = element, key = key, length = u16(s, 5, 4), size = 8}
    end
    local vr = string.sub(s, 5, 6)
    if syntax.implicit and not inMeta then
        local known = dictionary[key]
        return {group = group, element = element, key = key, vr = known and known[2] or "UN", implicit = true,
            length = S.LE(s, 5, 4), size = 8}
    end
    if not string.match(vr, "^[A-Z][A-Z]$") then return {group = group, element = element, key = key, badVR = vr} end
    if longVR[vr] then
        if #s < 12 then return nil end
        return {group = group, element = element, key = key, vr = vr, length = u16(s, 9, 4), size = 12}
    end
    return {group = group, element = element, key = key, vr = vr, length = u16(s, 7, 2), size = 8}
end

-- The value shown for an element of `length` bytes at the cursor.
local function ValueText(h, length, big)
    local vr = h.vr
    if length == 0 then return "", nil end
    local data = PeekBytes(math.min(length, VALUE_LIMIT)).Data
    if textVR[vr] or vr == "SH" or vr == "LO" then
        local text = string.gsub(data, "[ %z]+$", "")
        return nil, text, length > #data
    end
    local number = numberVR[vr]
    if number or vr == "FL" or vr == "FD" or vr == "AT" then
        local width = number and number[1] or vr == "FL" and 4 or vr == "FD" and 8 or 4
        local values = {}
        for i = 1, math.min(math.floor(#data / width), 16) do
            local chunk = string.sub(data, (i - 1) * width + 1, i * width)
            if vr == "FL" or vr == "FD" then
                local item = {Data = chunk, Bits = width * 8, Bf = false}
                local ok, v = pcall(width == 4 and ToR32 or ToR64, item)
                values[i] = ok and string.format("%.10g", v) or "?"
            elseif vr == "AT" then
                local u = big and S.BE or S.LE
                values[i] = "(" .. TagText(u(chunk, 1, 2), u(chunk, 3, 2)) .. ")"
            else
                local v = (big and S.BE or S.LE)(chunk, 1, width)
                if number[2] then v = S.Signed(v, width * 8) end
                values[i] = S.Dec(v)
            end
        end
        local text = table.concat(values, "\\")
        if #values * width < length then text = text .. " ..." end
        return text
    end
    local shown = string.sub(data, 1, 16)
    return S.HexBytes(shown) .. (length > #shown and " ..." or "")
end

local Elements

local function ElementName(h)
    local known = dictionary[h.key]
    if known then return known[1] end
    if h.group % 2 == 1 then return h.element < 0x100 and "PrivateCreator" or "Private" end
    if h.element == 0 then return "GroupLength" end
    return "Unknown"
end

-- Items of a sequence (or fragments of encapsulated pixel data) from the
-- cursor to `limit`, or to a sequence delimiter when the length is undefined.
local function Items(limit, undefined, syntax, depth, fragments)
    local n = 0
    while S.Pos() < limit do
        local at = S.Pos()
        local h = Header(at, syntax, false)
        if not h then S.Stop("the file ends inside the sequence") end
        if h.group ~= 0xFFFE then
            S.Stop("(" .. h.key .. ") where an item should start")
        end
        S.At(at)
        if h.element == 0xE0DD then
            S.Struct("delimiter", "(" .. h.key .. ")", "SequenceDelimitationItem")
            S.Raw(8, "BYTE", "Tag+Length")
            S.End()
            budget = budget - 1
            return
        end
        if h.element ~= 0xE000 then S.Stop("(" .. h.key .. ") inside a sequence") end
        local itemUndefined = h.length == UNDEFINED
        local finish = itemUndefined and limit or at + 8 + h.length
        budget = budget - 1
        if fragments then
            S.Seek(at + 8)
            local name = n == 0 and "BasicOffsetTable" or "Fragment[" .. (n - 1) .. "]"
            S.Struct("item", "(" .. h.key .. ")", name .. ", " .. S.Dec(h.length) .. " bytes")
            if itemUndefined then S.Stop("a fragment of undefined length") end
            S.Block(h.length, "BYTE", "Value[" .. S.Dec(h.length) .. "]", nil, 16)
            S.End()
        else
            S.Struct("item", "(" .. h.key .. ")", "Item[" .. n .. "], "
                .. (itemUndefined and "undefined length" or S.Dec(h.length) .. " bytes"))
            if finish > limit then
                S.Warn("the item runs past its sequence")
                finish = limit
            end
            S.Seek(at + 8)
            UpdateAddress()
            Elements(finish, syntax, depth + 1, itemUndefined, false)
            S.End()
            if not itemUndefined then S.At(finish) end
        end
        n = n + 1
    end
    if undefined then S.Warn("the sequence has no delimiter before the end of the file") end
end

-- One element at the cursor; returns false after an item delimiter.
local function Element(limit, syntax, depth, inMeta)
    local at = S.Pos()
    local h = Header(at, syntax, inMeta)
    if not h then S.Stop("the file ends inside an element's header") end
    if h.badVR then
        S.Stop(string.format("(%s): the VR \"%s\" is not two capital letters", h.key, S.Printable(h.badVR)))
    end
    S.At(at)
    budget = budget - 1
    if h.group == 0xFFFE then
        if h.element == 0xE00D then
            S.Struct("delimiter", "(" .. h.key .. ")", "ItemDelimitationItem")
            S.Raw(8, "BYTE", "Tag+Length")
            S.End()
            return false
        end
        S.Stop("(" .. h.key .. ") outside a sequence")
    end
    local name = ElementName(h)
    local undefined = h.length == UNDEFINED
    local valueAt = at + h.size
    local finish = undefined and limit or valueAt + h.length
    local label = "(" .. h.key .. ") " .. h.vr
    if h.vr == "SQ" or (undefined and (h.implicit or h.vr == "UN")) then
        S.Struct("sequence", name, label .. ", " .. (undefined and "undefined length" or S.Dec(h.length) .. " bytes"))
        S.Raw(h.size, "BYTE", h.implicit and "Tag+Length" or "Tag+VR+Length", nil, 12)
        if finish > limit then S.Warn("the sequence runs past its parent") finish = limit end
        if depth >= DEPTH_LIMIT then S.Stop("sequences nested too deeply") end
        S.Seek(valueAt)
        Items(finish, undefined, syntax, depth, false)
        S.End()
        if not undefined then S.At(finish) end
        return true
    end
    if undefined and h.key == "7FE0,0010" then
        S.Struct("pixels", name, label .. ", encapsulated")
        S.Seek(valueAt)
        Items(limit, true, syntax, depth, true)
        S.End()
        return true
    end
    if undefined then S.Stop("(" .. h.key .. ") " .. h.vr .. " cannot have an undefined length") end
    S.Seek(valueAt)
    local warn
    if valueAt + h.length > limit then
        warn = string.format("the value runs %.0f bytes past the %s", valueAt + h.length - limit,
            limit == fileSize and "file" or "item")
    elseif h.length % 2 == 1 then
        warn = "an odd length"
    end
    local length = math.min(h.length, limit - valueAt)
    local number, text, cut = ValueText(h, length, syntax.big and not inMeta)
    S.Seek(valueAt + length)
    PrintType(h.vr)
    PrintName(name)
    if text then
        PrintDoubleQuotedString(text)
        if cut then PrintPunctuation(" ...") end
    else
        PrintNumber(number)
    end
    if warn then PrintWarningComment(warn) else PrintSLComment("(" .. h.key .. "), " .. S.Dec(h.length) .. " bytes") end
    CrLf()
    return true, h, text
end

-- Elements from the cursor to `limit`; inside an item of undefined
-- length, up to its delimiter.
function Elements(limit, syntax, depth, untilDelimiter, inMeta)
    while S.Pos() < limit do
        if budget <= 0 then
            S.At(S.Pos())
            S.Line("elements", "Elements", "the rest not listed" .. S.Hint())
            S.Seek(limit)
            return
        end
        if not Element(limit, syntax, depth, inMeta) then return end
    end
    if untilDelimiter then S.Warn("the item has no delimiter before the end of its sequence") end
end

S.Run(function()
    S.Begin(6, 34, 78)
    Intel()
    fileSize = S.Left()
    budget = S.Limit(20000)
    S.Need(132, "preamble and prefix")
    S.Struct("preamble", "Preamble")
    local preamble = PeekBytes(128).Data
    S.Raw(128, "BYTE", "Preamble[128]", function()
        if preamble == string.rep("\0", 128) then return "zeros" end
        return "application data (for example a TIFF header)"
    end)
    S.Text(4, "CHAR", "Prefix[4]", function(v) if v ~= "DICM" then return "should be DICM", true end end)
    S.End()

    -- The file meta group is always explicit VR little endian.
    local meta = {}
    local explicitLE = syntaxes["1.2.840.10008.1.2.1"]
    S.Struct("meta", "FileMetaInformation")
    local metaStart = S.Pos()
    local declaredEnd
    while S.Pos() < fileSize do
        local h = Header(S.Pos(), explicitLE, true)
        if not h or h.group ~= 0x0002 then break end
        local _, element, text = Element(fileSize, explicitLE, 0, true)
        if element and element.key == "0002,0000" then
            local length = S.LE(S.BytesAt(S.Pos() - 4, 4), 1, 4)
            declaredEnd = S.Pos() + length
        end
        if element and element.key == "0002,0010" and text then meta.syntax = text end
    end
    S.End()
    if declaredEnd and declaredEnd ~= S.Pos() then
        S.Warn(string.format("the group length says the meta group ends at %s; it ends at %s", S.Hex(declaredEnd, 8),
            S.Hex(S.Pos(), 8)))
    end

    local uid = meta.syntax and string.gsub(meta.syntax, "%z+$", "") or "1.2.840.10008.1.2.1"
    local syntax = syntaxes[uid] or {"encapsulated or other transfer syntax, read as explicit VR little endian"}
    if not meta.syntax then S.Warn("no TransferSyntaxUID: the data set is read as explicit VR little endian") end
    S.Struct("dataset", "DataSet", syntax[1])
    if syntax.deflated then
        S.Block(fileSize - S.Pos(), "BYTE", "Deflated[" .. S.Dec(fileSize - S.Pos()) .. "]", "the data set, deflated")
    else
        if syntax.big then Motorola() end
        UpdateAddress()
        Elements(fileSize, syntax, 0, false, false)
    end
    S.End()
end)
