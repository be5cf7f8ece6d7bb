-- BSON documents (MongoDB dumps and single documents): each document's size and terminator checked, elements with their types, names and values, embedded documents and arrays folded, ObjectIds with their times, dates, binary subtypes; documents past the listing limit counted with the last one listed
-- extensions: bson
-- param: limit the most elements listed in all (default 20000; all: every one)
local S = require "layout"
local K = require "mediakit"
local G = require "guard"

local DEPTH_LIMIT = 64
-- Elements listed of the last document once the limit has run out.
local TAIL_ELEMENTS = 200

local types = {[0x01] = "double", [0x02] = "string", [0x03] = "document", [0x04] = "array", [0x05] = "binary",
    [0x06] = "undefined", [0x07] = "objectId", [0x08] = "bool", [0x09] = "datetime", [0x0A] = "null",
    [0x0B] = "regex", [0x0C] = "dbPointer", [0x0D] = "javascript", [0x0E] = "symbol", [0x0F] = "codeWScope",
    [0x10] = "int32", [0x11] = "timestamp", [0x12] = "int64", [0x13] = "decimal128", [0xFF] = "minKey",
    [0x7F] = "maxKey"}
local subtypes = {[0x00] = "generic", [0x01] = "function", [0x02] = "binary (old)", [0x03] = "UUID (old)",
    [0x04] = "UUID", [0x05] = "MD5", [0x06] = "encrypted", [0x07] = "compressed column", [0x08] = "sensitive",
    [0x80] = "user defined"}

local budget

-- Civil time of seconds since 1970, for the years a calendar shows.
local function DateText(seconds)
    if math.abs(seconds) > 1e11 then return "out of the calendar's range" end
    return K.Date(math.floor(seconds)) .. " UTC"
end

-- A zero-terminated name or pattern before `limit`: its text, or a stop.
local function CString(limit, what)
    local s = S.Peek(math.min(limit - S.Pos(), 65536))
    local zero = string.find(s, "\0", 1, true)
    if not zero then S.Stop(what .. ": no terminating zero before the end of the document") end
    S.Seek(S.Pos() + zero)
    return string.sub(s, 1, zero - 1)
end

-- A string value: int32 length (terminator included), bytes, zero.
local function StringValue(limit, what)
    local length = S.Signed(S.LE(S.Peek(4), 1, 4), 32)
    if length < 1 or S.Pos() + 4 + length > limit then
        S.Stop(string.format("%s: a string of %.0f bytes does not fit the document", what, length))
    end
    local text = S.Peek(math.min(length - 1, 256) + 4)
    S.Seek(S.Pos() + 4 + length)
    local terminated = string.byte(S.BytesAt(S.Pos() - 1, 1)) == 0
    return string.sub(text, 5), length - 1, terminated
end

local function Value(typ, name, text, comment, warn)
    PrintType(typ)
    PrintName(name)
    if text then PrintNumber(text) end
    if comment then
        if warn then PrintWarningComment(comment) else PrintSLComment(comment) end
    end
    CrLf()
end

local function Quoted(typ, name, text, length, terminated, comment)
    PrintType(typ)
    PrintName(name)
    PrintDoubleQuotedString(text)
    if length > #text then PrintPunctuation(" ...") end
    if not terminated then PrintWarningComment("no terminating zero") elseif comment then PrintSLComment(comment) end
    CrLf()
end

local Document

-- One element at the cursor inside a document ending at `limit`.
local function Element(limit, depth)
    local start = S.Pos()
    local code = string.byte(S.Peek(1))
    S.Seek(start + 1)
    local key = CString(limit, "element name")
    local name = S.Printable(key)
    if name == "" then name = '""' end
    local typ = types[code]
    budget = budget - 1
    S.At(start)
    S.Seek(S.Pos() + 2 + #key)
    local valueAt = S.Pos()
    if code == 0x03 or code == 0x04 then
        Document(limit, depth + 1, typ, name)
    elseif code == 0x01 then
        if valueAt + 8 > limit then S.Stop(name .. ": the double runs past the document") end
        local v = ToR64(ReadBytes(8))
        -- The fewest digits, from 15, that read back as the same number.
        local text
        for digits = 15, 17 do
            text = string.format("%." .. digits .. "g", v)
            if tonumber(text) == v then break end
        end
        Value("double", name, text)
    elseif code == 0x02 or code == 0x0D or code == 0x0E then
        Quoted(typ, name, StringValue(limit, name))
    elseif code == 0x05 then
        local length = S.Signed(S.LE(S.Peek(4), 1, 4), 32)
        if length < 0 or valueAt + 5 + length > limit then
            S.Stop(string.format("%s: binary data of %.0f bytes does not fit the document", name, length))
        end
        local subtype = string.byte(S.BytesAt(valueAt + 4, 1))
        S.Seek(valueAt + 5)
        local data = S.Peek(math.min(length, 16))
        S.Seek(valueAt + 5 + length)
        local comment = S.Dec(length) .. " bytes, " .. (subtypes[subtype] or (subtype >= 0x80 and "user defined")
            or ("subtype " .. S.Hex(subtype, 2)))
        if (subtype == 0x03 or subtype == 0x04) and length ~= 16 then
            Value("binary", name, S.HexBytes(data), "a UUID of " .. S.Dec(length) .. " bytes", true)
        else
            Value("binary", name, S.HexBytes(data) .. (length > 16 and " ..." or ""), comment)
        end
    elseif code == 0x07 then
        if valueAt + 12 > limit then S.Stop(name .. ": the ObjectId runs past the document") end
        local id = ReadBytes(12).Data
        Value("objectId", name, S.HexDigits(id), "made " .. DateText(S.BE(id, 1, 4)))
    elseif code == 0x08 then
        if valueAt + 1 > limit then S.Stop(name .. ": the bool runs past the document") end
        local v = string.byte(ReadBytes(1).Data)
        Value("bool", name, v == 0 and "false" or v == 1 and "true" or S.Dec(v), v > 1 and "not 0 or 1" or nil, v > 1)
    elseif code == 0x09 then
        if valueAt + 8 > limit then S.Stop(name .. ": the date runs past the document") end
        local ms = S.LE(S.Peek(8), 1, 8)
        if ms >= 2 ^ 63 then ms = ms - 2 ^ 64 end
        S.I(8, "datetime", name, function() return DateText(ms / 1000) end)
    elseif code == 0x06 or code == 0x0A or code == 0xFF or code == 0x7F then
        Value(typ, name)
    elseif code == 0x0B then
        local pattern = CString(limit, name)
        local options = CString(limit, name)
        PrintType("regex")
        PrintName(name)
        PrintDoubleQuotedString(pattern)
        PrintSLComment("options " .. S.Printable(options))
        CrLf()
    elseif code == 0x0C then
        local text, length, terminated = StringValue(limit, name)
        if S.Pos() + 12 > limit then S.Stop(name .. ": the pointer's id runs past the document") end
        local id = ReadBytes(12).Data
        Quoted("dbPointer", name, text, length, terminated, "id " .. S.HexDigits(id))
    elseif code == 0x0F then
        local total = S.Signed(S.LE(S.Peek(4), 1, 4), 32)
        local finish = valueAt + total
        if total < 14 or finish > limit then S.Stop(name .. ": code with scope of " .. S.Dec(total) .. " bytes does not fit") end
        S.Struct("codeWScope", name, S.Dec(total) .. " bytes")
        S.U(4, "int32", "Size")
        Quoted("javascript", "Code", StringValue(finish, name))
        Document(finish, depth + 1, "document", "Scope")
        if S.Pos() ~= finish then S.Warn(string.format("the size says %.0f bytes; the parts take %.0f", total, S.Pos() - valueAt)) end
        S.Seek(finish)
        S.End()
    elseif code == 0x10 then
        if valueAt + 4 > limit then S.Stop(name .. ": the int32 runs past the document") end
        S.I(4, "int32", name)
    elseif code == 0x11 then
        if valueAt + 8 > limit then S.Stop(name .. ": the timestamp runs past the document") end
        local raw = S.Peek(8)
        local increment, seconds = S.LE(raw, 1, 4), S.LE(raw, 5, 4)
        S.Seek(valueAt + 8)
        Value("timestamp", name, S.Dec(seconds) .. ":" .. S.Dec(increment), DateText(seconds) .. ", increment " .. S.Dec(increment))
    elseif code == 0x12 then
        if valueAt + 8 > limit then S.Stop(name .. ": the int64 runs past the document") end
        S.I(8, "int64", name)
    elseif code == 0x13 then
        if valueAt + 16 > limit then S.Stop(name .. ": the decimal128 runs past the document") end
        Value("decimal128", name, S.HexBytes(ReadBytes(16).Data), "IEEE 754-2008 decimal, little-endian")
    else
        S.Stop(string.format("element '%s': unknown type %s, so where it ends is unknown", name, S.Hex(code, 2)))
    end
end

-- A document (or array) at the cursor: int32 size, elements, zero.
-- `limit` is where its parent ends. Returns where it ends.
function Document(limit, depth, typ, name)
    local start = S.Pos()
    if limit - start < 5 then S.Stop(name .. ": " .. S.Dec(limit - start) .. " bytes are too few for a document") end
    local size = S.Signed(S.LE(S.Peek(4), 1, 4), 32)
    local finish = start + size
    local fits = size >= 5 and finish <= limit
    S.Struct(typ, name, S.Dec(size) .. " bytes")
    S.I(4, "int32", "Size", function()
        if size < 5 then return "too small for a document", true end
        if finish > limit then
            return string.format("%.0f bytes past the %s", finish - limit, depth == 0 and "file" or "enclosing document"), true
        end
    end)
    if not fits then finish = limit end
    if depth >= DEPTH_LIMIT then
        S.Warn("nested too deeply; not entered")
        S.Seek(finish)
        S.End()
        return finish
    end
    local count, index = 0, 0
    while S.Pos() < finish - 1 do
        if budget <= 0 then
            local at = S.Pos()
            S.Line("elements", "Elements", "the rest of the document not listed"
                .. S.Hint())
            S.Seek(finish - 1)
            break
        end
        if string.byte(S.Peek(1)) == 0 then break end
        Element(finish, depth)
        count = count + 1
    end
    S.At(S.Pos())
    if S.Pos() == finish - 1 and fits then
        S.U(1, "BYTE", "Terminator", function(v) if v ~= 0 then return "should be 0", true end end, Hex)
    elseif S.Pos() < finish then
        S.Raw(finish - S.Pos(), "BYTE", "Unused[" .. S.Dec(finish - S.Pos()) .. "]", function()
            return "the elements end before the size does", true
        end)
    end
    S.End()
    return finish
end

-- Sizes of the documents from `at` on, read without listing them: how
-- many there are, where the run stops and where the last one starts.
local function Count(at, fileSize)
    local count, last = 0, nil
    while at + 5 <= fileSize do
        S.Seek(at)
        local size = S.LE(S.Peek(4), 1, 4)
        if size < 5 or at + size > fileSize then break end
        count, last, at = count + 1, at, at + size
    end
    return count, at, last
end

S.Run(function()
    S.Begin(12, 22, 64)
    Intel()
    local fileSize = S.Left()
    budget = S.Limit(20000)
    local index = 0
    while S.Pos() < fileSize do
        local start = S.Pos()
        local size = fileSize - start >= 4 and S.LE(S.Peek(4), 1, 4) or 0
        local tail = budget <= 0
        if tail then
            -- The limit has run out: the rest is counted, the last document listed.
            local count, stop, last = Count(start, fileSize)
            if not last then break end
            if count > 1 then
                S.At(start)
                S.Line("documents", "Documents", string.format("%d documents not listed%s", count - 1,
                    S.Hint()))
                index = index + count - 1
            end
            start, size = last, stop - last
            S.At(start)
            budget = TAIL_ELEMENTS
        end
        -- A damaged document ends its own listing; the next one starts
        -- where its size says, when that is in the file.
        local ok = G.Part("Document[" .. index .. "]", Document, fileSize, 0, "document", "Document[" .. index .. "]")
        if tail then budget = 0 end
        index = index + 1
        if not ok then
            if size < 5 or start + size > fileSize then break end
            S.At(start + size)
        end
        if S.Pos() <= start then break end
    end
    if S.Pos() < fileSize then
        S.At(S.Pos())
        S.Raw(fileSize - S.Pos(), "BYTE", "Trailing[" .. S.Dec(fileSize - S.Pos()) .. "]", function()
            return "not a whole document", true
        end)
    end
end)
