-- RPM package: lead, signature header and main header with every index entry's tag, type and value read from the data store (strings, arrays, integers, binary), region trailers, the signature's size checked against the file, and the compressed cpio payload
-- magic: 0 ED AB EE DB
-- extensions: rpm srpm
-- param: limit the most index entries listed per header (default 20000; all: every one)
local S = require "layout"
local K = require "mediakit"
local R = require "rows"

local LEAD_SIZE = 96
local HEADER_MAGIC = "\142\173\232\001"
local ENTRY_SIZE = 16
-- Array items shown per entry, and text shown per string.
local ITEM_LIMIT = 8
local TEXT_LIMIT = 200

local typeNames = {[0] = "NULL", [1] = "CHAR", [2] = "INT8", [3] = "INT16", [4] = "INT32", [5] = "INT64",
    [6] = "STRING", [7] = "BIN", [8] = "STRING_ARRAY", [9] = "I18NSTRING"}
local widths = {[2] = 1, [3] = 2, [4] = 4, [5] = 8}

local signatureTags = {[62] = "HeaderSignatures", [63] = "HeaderImmutable", [100] = "HeaderI18nTable",
    [267] = "DsaHeader", [268] = "RsaHeader", [269] = "Sha1Header", [270] = "LongSigSize",
    [271] = "LongArchiveSize", [273] = "Sha256Header", [1000] = "SigSize", [1002] = "SigPgp", [1004] = "SigMd5",
    [1005] = "SigGpg", [1007] = "PayloadSize", [1008] = "ReservedSpace"}
local headerTags = {[62] = "HeaderSignatures", [63] = "HeaderImmutable", [100] = "HeaderI18nTable",
    [1000] = "Name", [1001] = "Version", [1002] = "Release", [1003] = "Epoch", [1004] = "Summary",
    [1005] = "Description", [1006] = "BuildTime", [1007] = "BuildHost", [1009] = "Size", [1010] = "Distribution",
    [1011] = "Vendor", [1014] = "License", [1015] = "Packager", [1016] = "Group", [1020] = "Url", [1021] = "Os",
    [1022] = "Arch", [1023] = "PreIn", [1024] = "PostIn", [1025] = "PreUn", [1026] = "PostUn",
    [1028] = "FileSizes", [1030] = "FileModes", [1033] = "FileRdevs", [1034] = "FileMtimes",
    [1035] = "FileDigests", [1036] = "FileLinkTos", [1037] = "FileFlags", [1039] = "FileUserName",
    [1040] = "FileGroupName", [1044] = "SourceRpm", [1045] = "FileVerifyFlags", [1046] = "ArchiveSize",
    [1047] = "ProvideName", [1048] = "RequireFlags", [1049] = "RequireName", [1050] = "RequireVersion",
    [1053] = "ConflictFlags", [1054] = "ConflictName", [1055] = "ConflictVersion", [1064] = "RpmVersion",
    [1080] = "ChangelogTime", [1081] = "ChangelogName", [1082] = "ChangelogText", [1085] = "PreInProg",
    [1086] = "PostInProg", [1087] = "PreUnProg", [1088] = "PostUnProg", [1090] = "ObsoleteName",
    [1095] = "FileDevices", [1096] = "FileInodes", [1097] = "FileLangs", [1112] = "ProvideFlags",
    [1113] = "ProvideVersion", [1114] = "ObsoleteFlags", [1115] = "ObsoleteVersion", [1116] = "DirIndexes",
    [1117] = "BaseNames", [1118] = "DirNames", [1122] = "OptFlags", [1124] = "PayloadFormat",
    [1125] = "PayloadCompressor", [1126] = "PayloadFlags", [1132] = "Platform", [1140] = "FileColors",
    [1141] = "FileClass", [1142] = "ClassDict", [1143] = "FileDependsX", [1144] = "FileDependsN",
    [1145] = "DependsDict", [1146] = "SourcePkgId", [5011] = "FileDigestAlgo", [5062] = "Encoding",
    [5092] = "PayloadDigest", [5093] = "PayloadDigestAlgo"}
local leadTypes = {[0] = "binary package", [1] = "source package"}

local fileSize

-- The value of an entry as text, read from the store at `store`; a
-- warning when it does not fit.
local function Value(e, store, storeSize)
    local at = store + e.offset
    local width = widths[e.type]
    if width and e.offset % width ~= 0 then return nil, "misaligned for its type" end
    if e.type == 6 or e.type == 8 or e.type == 9 then
        local t = {}
        local pos = at
        for i = 1, math.min(e.count, ITEM_LIMIT) do
            if pos >= store + storeSize then return nil, "its strings run past the data store" end
            local s = S.BytesAt(pos, math.min(TEXT_LIMIT + 1, store + storeSize - pos))
            local zero = string.find(s, "\0", 1, true)
            if not zero and #s <= TEXT_LIMIT then return nil, "a string without its terminating zero" end
            local text = string.sub(s, 1, (zero or (TEXT_LIMIT + 1)) - 1)
            t[#t + 1] = text
            if not zero then
                -- A long string: find its end to go on to the next one.
                S.Seek(pos)
                local length = AsciizStringLength()
                pos = pos + length + 1
            else
                pos = pos + zero
            end
        end
        return t
    end
    local size = width and width * e.count or e.count
    if e.type == 0 then return {} end
    if at + size > store + storeSize then return nil, "its value runs past the data store" end
    if e.type == 7 then return {S.HexBytes(S.BytesAt(at, math.min(size, 16))) .. (size > 16 and " ..." or "")} end
    if e.type == 1 then return {S.BytesAt(at, math.min(size, TEXT_LIMIT))} end
    local t = {}
    local raw = S.BytesAt(at, math.min(e.count, ITEM_LIMIT) * width)
    for i = 1, math.min(e.count, ITEM_LIMIT) do t[i] = S.Dec(S.BE(raw, (i - 1) * width + 1, width)) end
    return t
end

-- A header structure (the signature or the main header) at the cursor;
-- returns its size and its values by tag.
local function Header(name, tags, isSignature)
    local start = S.Pos()
    S.Need(16, name)
    local intro = PeekBytes(16).Data
    local count, storeSize = S.BE(intro, 9, 4), S.BE(intro, 13, 4)
    S.Struct("header", name, string.format("%.0f entries, %.0f bytes of data", count, storeSize))
    S.Raw(3, "BYTE", "Magic[3]", function(s) if s ~= "\142\173\232" then return "should be 8E AD E8", true end end)
    S.U(1, "BYTE", "Version")
    S.Raw(4, "BYTE", "Reserved[4]")
    S.U(4, "DWORD", "IndexCount")
    S.U(4, "DWORD", "StoreSize")
    local store = start + 16 + count * ENTRY_SIZE
    if store + storeSize > fileSize then
        S.Warn(string.format("the index and data store need %.0f bytes; the file ends %.0f bytes further on",
            store + storeSize - start, fileSize - start))
        S.End()
        S.Stop(name .. " runs past the end of the file")
    end
    -- Every entry is read, since later checks need some values, then listed.
    local values, entries = {}, {}
    for i = 0, count - 1 do
        local raw = S.BytesAt(start + 16 + i * ENTRY_SIZE, ENTRY_SIZE)
        local e = {tag = S.BE(raw, 1, 4), type = S.BE(raw, 5, 4), offset = S.Signed(S.BE(raw, 9, 4), 32),
            count = S.BE(raw, 13, 4)}
        if not typeNames[e.type] then
            e.problem = "unknown type " .. e.type
        elseif (e.tag == 62 or e.tag == 63) and i == 0 then
            e.list = {"region trailer at store offset " .. S.Dec(e.offset)}
        else
            e.list, e.problem = Value(e, store, storeSize)
        end
        if e.list and values[e.tag] == nil then values[e.tag] = e.list end
        entries[i] = e
    end
    S.Struct("index", "Index", count .. " entries")
    R.Each(count, S.Limit(20000), "entries", function(i)
        local e, list = entries[i], entries[i].list
        S.At(start + 16 + i * ENTRY_SIZE)
        S.Seek(start + 16 + (i + 1) * ENTRY_SIZE)
        PrintType(typeNames[e.type] or "?")
        PrintName(tags[e.tag] or ("Tag[" .. e.tag .. "]"))
        if list then
            local text = {}
            for k, v in ipairs(list) do
                text[k] = (e.type == 6 or e.type == 8 or e.type == 9 or e.type == 1) and S.Printable(v) or v
            end
            text = table.concat(text, e.type == 8 and " | " or ", ")
            if e.type == 6 or e.type == 9 or e.type == 8 or e.type == 1 then PrintDoubleQuotedString(text)
            else PrintNumber(text) end
            if e.count > #list and e.type ~= 7 and e.type ~= 1 then PrintPunctuation(" ...") end
            local note = "offset " .. S.Dec(e.offset) .. ", count " .. S.Dec(e.count)
            if e.tag == 1006 or e.tag == 1034 then note = note .. ", " .. K.Date(tonumber(list[1]) or 0) .. " UTC" end
            PrintSLComment(note)
        else
            PrintWarningComment(e.problem)
        end
        CrLf()
    end)
    S.End()
    S.At(store)
    S.Block(storeSize, "BYTE", "DataStore[" .. S.Dec(storeSize) .. "]", nil, 16)
    local finish = store + storeSize
    if isSignature then
        -- The signature is padded to a multiple of eight bytes.
        local pad = (8 - storeSize % 8) % 8
        if pad > 0 and finish + pad <= fileSize then
            S.Raw(pad, "BYTE", "Padding[" .. pad .. "]")
            finish = finish + pad
        end
    end
    S.End()
    return finish, values
end

S.Run(function()
    S.Begin(12, 22, 64)
    Motorola()
    fileSize = S.Left()
    S.Need(LEAD_SIZE, "lead")
    S.Struct("lead", "Lead")
    S.Raw(4, "BYTE", "Magic[4]")
    S.U(1, "BYTE", "Major", function(v) if v < 3 then return "before RPM 3" end end)
    S.U(1, "BYTE", "Minor")
    S.U(2, "WORD", "Type", S.Enum(leadTypes))
    S.U(2, "WORD", "ArchNum")
    K.Fixed(66, "CHAR", "Name[66]")
    S.U(2, "WORD", "OsNum")
    S.U(2, "WORD", "SignatureType", function(v) if v ~= 5 then return "should be 5 (header-style signature)", true end end)
    S.Raw(16, "BYTE", "Reserved[16]")
    S.End()

    local sigEnd, sig = Header("Signature", signatureTags, true)
    S.At(sigEnd)
    local hdrEnd, hdr = Header("Header", headerTags, false)
    if sig[1000] then
        -- SigSize counts the main header and the payload.
        local declared = tonumber(sig[1000][1])
        local actual = fileSize - sigEnd
        if declared ~= actual then
            S.Warn(string.format("the signature's size is %.0f bytes of header and payload; the file has %.0f", declared, actual))
        end
    end
    S.At(hdrEnd)
    local compressor = hdr[1125] and hdr[1125][1] or "gzip"
    local format = hdr[1124] and hdr[1124][1] or "cpio"
    local head = hdrEnd < fileSize and S.BytesAt(hdrEnd, math.min(6, fileSize - hdrEnd)) or ""
    local magics = {gzip = "\31\139", xz = "\253\55\122\88\90\0", lzma = "\93\0", zstd = "\40\181\47\253",
        bzip2 = "BZh"}
    S.Struct("payload", "Payload", S.Printable(format) .. ", " .. S.Printable(compressor))
    S.Block(fileSize - hdrEnd, "BYTE", "Data[" .. S.Dec(fileSize - hdrEnd) .. "]", function()
        local magic = magics[compressor]
        if magic and string.sub(head, 1, #magic) ~= magic then
            return "does not start as " .. S.Printable(compressor) .. " data does", true
        end
    end)
    S.End()
end)
