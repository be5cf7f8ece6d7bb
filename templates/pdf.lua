-- PDF document: header and binary comment, indirect objects (found through the cross-reference tables and streams, or by scanning) with their dictionary keys and streams, the objects inside object streams, xref sections, cross-reference stream entries, trailers, startxref and %%EOF
-- magic: 0 "%PDF-"
-- extensions: pdf ai fdf
-- param: limit the most objects, cross-reference entries per subsection and keys per dictionary listed before the rest are summed up (defaults 4000, 20000 and 64; all: every one)
-- param: inflate the most bytes inflated from one object or cross-reference stream (default 1048576; all: every one)
local S = require "layout"
local I = require "inflated"
local R = require "rows"

-- Objects shown in detail, and the listing's limits of dictionary keys
-- per object and xref entries per subsection.
local OBJECT_LIMIT = 4000
local KEY_LIMIT = 64
local ENTRY_LIMIT = 20000
-- Cross-reference sections followed through /Prev.
local SECTION_LIMIT = 64
-- Bytes scanned for objects at most, and read for one dictionary.
local SCAN_LIMIT = 256 * 1048576
-- Objects gathered at most (by the tables and the scan together).
local GATHER_LIMIT = 200000
local DICT_LIMIT = 65536
-- A value shown in a listing line at most.
local SHOW = 72

local size

local function Read(pos, n)
    if pos >= size or n <= 0 then return "" end
    S.Seek(pos)
    return PeekBytes(math.min(n, size - pos)).Data
end

local WS = "[%z\t\n\f\r ]"
local function IsSpace(c) return c == "\0" or c == "\t" or c == "\n" or c == "\f" or c == "\r" or c == " " end
local function IsDelimiter(c) return c == "(" or c == ")" or c == "<" or c == ">" or c == "[" or c == "]" or c == "{"
    or c == "}" or c == "/" or c == "%" end

-- Index of the first non-space, non-comment character at or after `i`.
local function Skip(s, i)
    while i <= #s do
        local c = string.sub(s, i, i)
        if IsSpace(c) then
            i = i + 1
        elseif c == "%" then
            local e = string.find(s, "[\r\n]", i)
            if not e then return #s + 1 end
            i = e
        else
            return i
        end
    end
    return i
end

-- Index after the value starting at `i` (nil when it does not end in `s`).
local function ValueEnd(s, i, depth)
    depth = depth or 0
    if depth > 64 then return nil end
    local c = string.sub(s, i, i)
    if c == "" then return nil end
    if c == "<" and string.sub(s, i + 1, i + 1) == "<" then
        local j = i + 2
        while true do
            j = Skip(s, j)
            if j > #s then return nil end
            if string.sub(s, j, j + 1) == ">>" then return j + 2 end
            local e = ValueEnd(s, j, depth + 1)
            if not e or e <= j then return nil end
            j = e
        end
    elseif c == "[" then
        local j = i + 1
        while true do
            j = Skip(s, j)
            if j > #s then return nil end
            if string.sub(s, j, j) == "]" then return j + 1 end
            local e = ValueEnd(s, j, depth + 1)
            if not e or e <= j then return nil end
            j = e
        end
    elseif c == "(" then
        local level, j = 1, i + 1
        while j <= #s do
            local d = string.sub(s, j, j)
            if d == "\\" then j = j + 1
            elseif d == "(" then level = level + 1
            elseif d == ")" then
                level = level - 1
                if level == 0 then return j + 1 end
            end
            j = j + 1
        end
        return nil
    elseif c == "<" then
        local e = string.find(s, ">", i + 1, true)
        return e and e + 1
    elseif c == "/" then
        local j = i + 1
        while j <= #s do
            local d = string.sub(s, j, j)
            if IsSpace(d) or IsDelimiter(d) then break end
            j = j + 1
        end
        return j
    elseif c == ")" or c == ">" or c == "]" or c == "}" then
        return nil
    else
        -- A number, a keyword, or a reference "N G R".
        local j = i
        while j <= #s do
            local d = string.sub(s, j, j)
            if IsSpace(d) or IsDelimiter(d) then break end
            j = j + 1
        end
        if j == i then return nil end
        local ref = string.match(s, "^" .. WS .. "+%d+" .. WS .. "+R()", j)
        if string.find(string.sub(s, i, j - 1), "^%d+$") and ref then return ref end
        return j
    end
end

-- The top-level keys of the dictionary at `i`: {key, keyIndex, valueIndex, valueEnd}.
local function Keys(s, i)
    local keys = {}
    local j = i + 2
    while true do
        j = Skip(s, j)
        if j > #s then return keys, nil end
        if string.sub(s, j, j + 1) == ">>" then return keys, j + 2 end
        local keyEnd = ValueEnd(s, j)
        if string.sub(s, j, j) ~= "/" or not keyEnd then return keys, nil end
        local v = Skip(s, keyEnd)
        local e = ValueEnd(s, v)
        if not e then return keys, nil end
        keys[#keys + 1] = {string.sub(s, j, keyEnd - 1), j, v, e}
        j = e
    end
end

local function Short(text)
    text = string.gsub(text, "[\r\n\t]+", " ")
    if #text > SHOW then text = string.sub(text, 1, SHOW) .. "..." end
    return text
end

-- Lines are text at file offsets that were not read through fields.
local TextLine = I.Text

-- The file offset of index i of text read at `base`.
local function InFile(base)
    return function(i) return base + i - 1 end
end

local keyLimit, entryLimit, objectLimit

-- The keys of the dictionary at index `i` of `s`, each line at At(index).
local function DictionaryLines(At, s, i)
    local keys, close = Keys(s, i)
    for n, k in ipairs(keys) do
        if n > keyLimit then
            S.At(At(k[2]))
            S.Unlisted(keyLimit, #keys, keyLimit, "keys")
            break
        end
        TextLine(At(k[2]), "KEY", k[1], Short(string.sub(s, k[3], k[4] - 1)))
    end
    return keys, close
end

local function Lookup(keys, name)
    for _, k in ipairs(keys) do if k[1] == name then return k end end
    return nil
end

local offsets = {}   -- object number -> offset, from the xref tables and streams
local xrefStreams = false   -- a cross-reference stream was found that could not be read

-- The integer value of a direct number or of an indirect one.
local function Resolve(s, key)
    if not key then return nil end
    local text = string.sub(s, key[3], key[4] - 1)
    local direct = string.match(text, "^(%d+)$")
    if direct then return tonumber(direct) end
    local n = string.match(text, "^(%d+)" .. WS .. "+%d+" .. WS .. "+R$")
    if n and offsets[tonumber(n)] then
        local at = offsets[tonumber(n)]
        local body = Read(at, 128)
        local v = string.match(body, "^%d+" .. WS .. "+%d+" .. WS .. "+obj" .. WS .. "*(%d+)")
        return v and tonumber(v)
    end
    return nil
end

-- Where "endstream" follows `from`, searching up to `limit`.
local function FindText(text, from, limit)
    local pos = from
    while pos < limit do
        local chunk = Read(pos, math.min(1048576, limit - pos) + #text)
        local i = string.find(chunk, text, 1, true)
        if i then return pos + i - 1 end
        if #chunk <= #text then return nil end
        pos = pos + #chunk - #text
    end
    return nil
end

local function Describe(s, keys)
    local kind = Lookup(keys, "/Type")
    local t = kind and string.sub(s, kind[3], kind[4] - 1) or nil
    local sub = Lookup(keys, "/Subtype")
    local text = t and S.Printable(string.sub(t, 2)) or "dictionary"
    if sub then text = text .. " " .. S.Printable(string.sub(s, sub[3] + 1, sub[4] - 1)) end
    if t == "/ObjStm" then
        local n = Lookup(keys, "/N")
        text = "object stream" .. (n and " holding " .. S.Printable(string.sub(s, n[3], n[4] - 1)) .. " objects" or "")
    elseif t == "/XRef" then
        text = "cross-reference stream"
    end
    return text, t
end

-- Where the data of the stream whose dictionary ends at index
-- `valueEnd` of `head` (read at file offset `at`) lies, or nil when no
-- "stream" keyword follows: {keyword, start, length, endAt, note}, with
-- endAt nil when no endstream was found before `limit`.
local function StreamPlace(at, head, keys, valueEnd, limit)
    local w = Skip(head, valueEnd)
    if string.sub(head, w, w + 5) ~= "stream" then return nil end
    local dataStart = w + 6
    if string.sub(head, dataStart, dataStart + 1) == "\r\n" then dataStart = dataStart + 2
    elseif string.sub(head, dataStart, dataStart) == "\n" or string.sub(head, dataStart, dataStart) == "\r" then
        dataStart = dataStart + 1 end
    local place = {keyword = at + w - 1, start = at + dataStart - 1}
    local start = place.start
    local length = Resolve(head, Lookup(keys, "/Length"))
    if length and start + length <= size then
        local after = Read(start + length, 12)
        if string.find(after, "^" .. WS .. "*endstream") then
            place.length, place.endAt = length, start + length + string.find(after, "endstream", 1, true) - 1
            return place
        end
    end
    place.note = length and "the /Length does not end at endstream; the data runs to endstream" or "length found by endstream"
    place.endAt = FindText("endstream", start, math.min(size, limit))
    if place.endAt then
        length = place.endAt - start
        -- The end-of-line before endstream is not data.
        local tail = Read(place.endAt - 2, 2)
        if string.sub(tail, 2) == "\n" or string.sub(tail, 2) == "\r" then length = length - 1 end
        if tail == "\r\n" then length = length - 1 end
        place.length = math.max(0, length)
    end
    return place
end

-- A stream's data decoded, when its only filter is FlateDecode: the
-- inflate result, and the bytes after PNG predictors (/DecodeParms
-- /Predictor 10 to 15) undone, or nil and why not. result.Inflated(j)
-- gives where decoded byte j came from in the inflated bytes.
local function Decode(head, keys, place)
    local filter = Lookup(keys, "/Filter")
    if not filter then return nil, "no filter" end
    local name = string.gsub(string.sub(head, filter[3], filter[4] - 1), "^%[" .. WS .. "*(.-)" .. WS .. "*%]$", "%1")
    if name ~= "/FlateDecode" then return nil, "filter " .. S.Printable(Short(name)) .. " is not opened" end
    local result = I.Inflate(place.start, place.length, nil, true)
    local parms = Lookup(keys, "/DecodeParms")
    local predictor = parms and string.match(string.sub(head, parms[3], parms[4] - 1), "/Predictor" .. WS .. "+(%d+)")
    predictor = tonumber(predictor or 1)
    result.Inflated = function(j) return j end
    if predictor < 10 then return result, result.data end
    local columns = tonumber(string.match(string.sub(head, parms[3], parms[4] - 1), "/Columns" .. WS .. "+(%d+)") or 1)
    if predictor > 15 or columns < 1 or columns > 4096 then return nil, "predictor " .. predictor .. " is not undone" end
    -- Rows of a filter byte and `columns` bytes, one byte per sample.
    local out, previous = {}, {}
    for c = 1, columns do previous[c] = 0 end
    local data = result.data
    for row = 0, math.floor(#data / (columns + 1)) - 1 do
        local base = row * (columns + 1) + 1
        local kind = string.byte(data, base)
        local current = {}
        for c = 1, columns do
            local x = string.byte(data, base + c)
            local a = c > 1 and current[c - 1] or 0
            local b = previous[c]
            if kind == 1 then x = x + a
            elseif kind == 2 then x = x + b
            elseif kind == 3 then x = x + math.floor((a + b) / 2)
            elseif kind == 4 then
                local cc = c > 1 and previous[c - 1] or 0
                local p = a + b - cc
                local pa, pb, pc = math.abs(p - a), math.abs(p - b), math.abs(p - cc)
                x = x + ((pa <= pb and pa <= pc) and a or (pb <= pc and b or cc))
            end
            current[c] = x % 256
        end
        out[#out + 1] = string.char(unpack(current))
        previous = current
    end
    -- Each row of decoded bytes follows a filter byte.
    result.Inflated = function(j) return j + math.floor((j - 1) / columns) + 1 end
    return result, table.concat(out)
end

-- The entries of a cross-reference stream: calls entry(number, type,
-- field 2, field 3, index of the row in `rows`) for each; /W gives the
-- fields' widths, /Index the subsections. Returns nil and why when the
-- dictionary does not describe the rows.
local function XrefRows(head, keys, rows, entry)
    local w = Lookup(keys, "/W")
    local widths = {}
    for n in string.gmatch(w and string.sub(head, w[3], w[4] - 1) or "", "%d+") do widths[#widths + 1] = tonumber(n) end
    if #widths ~= 3 or widths[1] > 8 or widths[2] > 8 or widths[3] > 8 then return nil, "no usable /W" end
    local width = widths[1] + widths[2] + widths[3]
    if width == 0 then return nil, "no usable /W" end
    local index = Lookup(keys, "/Index")
    local ranges = {}
    if index then
        for n in string.gmatch(string.sub(head, index[3], index[4] - 1), "%d+") do ranges[#ranges + 1] = tonumber(n) end
    else
        ranges = {0, Resolve(head, Lookup(keys, "/Size")) or math.floor(#rows / width)}
    end
    local row = 1
    for r = 1, #ranges - 1, 2 do
        for number = ranges[r], ranges[r] + ranges[r + 1] - 1 do
            if row + width - 1 > #rows then return true end
            -- A type field of width 0 means type 1.
            local kind = widths[1] == 0 and 1 or S.BE(rows, row, widths[1])
            entry(number, kind, S.BE(rows, row + widths[1], widths[2]), S.BE(rows, row + widths[1] + widths[2], widths[3]), row)
            row = row + width
        end
    end
    return true
end

-- What a cross-reference stream says about each object: offsets of those
-- in use, and the object stream of those compressed.
local compressedIn = {}   -- object number -> {stream, index}

local function LearnXref(head, keys, rows)
    return XrefRows(head, keys, rows, function(number, kind, a, b)
        if kind == 1 then offsets[number] = offsets[number] or a
        elseif kind == 2 then compressedIn[number] = compressedIn[number] or {a, b} end
    end)
end

-- The entries of a cross-reference stream, listed at the offsets of the
-- deflate blocks their rows come from.
local function XrefStreamLines(result, head, keys, rows)
    local resume = I.Open(result, "entries", "Entries", "from the stream's rows")
    local count = 0
    XrefRows(head, keys, rows, function() count = count + 1 end)
    local first, tail = R.Ends(count, entryLimit)
    local n = 0
    XrefRows(head, keys, rows, function(number, kind, a, b, row)
        n = n + 1
        if n > first and n <= tail then
            if n == first + 1 then
                S.At(I.Offset(result, result.Inflated(row)))
                S.Unlisted(first, tail, first, "entries")
            end
            return
        end
        local comment = kind == 0 and "free" or kind == 1 and "in use at " .. S.Hex(a, 8)
            or kind == 2 and "in object stream " .. S.Dec(a) .. ", index " .. S.Dec(b) or "unknown type"
        I.Value(I.Offset(result, result.Inflated(row)), "ENTRY",
            "Object[" .. number .. "]", S.Dec(kind) .. " " .. S.Dec(a) .. " " .. S.Dec(b), comment, kind > 2)
    end)
    I.Close(result, resume)
end

-- The objects of an object stream (object number `stream`): the header of
-- number and offset pairs, then each object's dictionary keys or value.
local function ObjectStreamLines(result, head, keys, stream)
    local data = result.data
    local count = Resolve(head, Lookup(keys, "/N")) or 0
    local first = Resolve(head, Lookup(keys, "/First")) or 0
    local At = function(i) return I.Offset(result, i) end
    local resume = I.Open(result, "objects", "Objects", count .. " objects")
    local pairs = {}
    for number, offset in string.gmatch(string.sub(data, 1, first), "(%d+)" .. WS .. "+(%d+)") do
        if #pairs == count then break end
        pairs[#pairs + 1] = {tonumber(number), tonumber(offset)}
    end
    TextLine(At(1), "HEADER", "Offsets", Short(string.sub(data, 1, first)), #pairs .. " pairs of object number and offset")
    if #pairs < count then S.Warn(string.format("/N says %.0f objects; the header names %d", count, #pairs)) end
    local listed, tail = R.Ends(#pairs, objectLimit)
    for k, pair in ipairs(pairs) do
        local number = pair[1]
        local v = Skip(data, first + pair[2] + 1)
        if k > listed and k <= tail then
            if k == listed + 1 then
                S.At(At(v))
                S.Unlisted(listed, tail, listed, "objects")
            end
        elseif v > #data then
            S.At(At(#data))
            S.Warn("object " .. number .. " lies past the end of the stream's data")
        else
            local valueEnd = ValueEnd(data, v)
            local isDict = string.sub(data, v, v + 1) == "<<"
            local kindText = isDict and ", " .. Describe(data, (Keys(data, v))) or ""
            S.At(At(v))
            S.Struct("object", "Object[" .. number .. "]", number .. " 0 obj, index " .. (k - 1) .. " of object stream "
                .. stream .. kindText)
            if isDict then
                DictionaryLines(At, data, v)
            elseif valueEnd then
                TextLine(At(v), "VALUE", "Value", Short(string.sub(data, v, valueEnd - 1)))
            else
                TextLine(At(v), "VALUE", "Value", Short(string.sub(data, v, v + SHOW)), "does not end", true)
            end
            S.End()
        end
    end
    I.Close(result, resume)
end

-- One indirect object at `at`; `limit` is where the next item starts.
-- Returns its end.
local function Object(at, limit, number)
    local head = Read(at, math.min(DICT_LIMIT, limit - at))
    local n, g, afterObj = string.match(head, "^(%d+)" .. WS .. "+(%d+)" .. WS .. "+obj()")
    if not n then
        TextLine(at, "OBJECT", "Object[" .. number .. "]", Short(string.sub(head, 1, 40)),
            "the cross-reference entry does not point at an object", true)
        return nil
    end
    local v = Skip(head, afterObj)
    local isDict = string.sub(head, v, v + 1) == "<<"
    local valueEnd = ValueEnd(head, v)
    local keys, kindText, kind = {}, "", nil
    if isDict then
        keys = Keys(head, v)
        kindText, kind = Describe(head, keys)
    end
    local place = valueEnd and StreamPlace(at, head, keys, valueEnd, limit)
    S.At(at)
    S.Struct("object", "Object[" .. n .. "]", n .. " " .. g .. " obj" .. (isDict and ", " .. kindText or "")
        .. (place and ", stream" or ""))
    TextLine(at, "HEADER", "Header", string.sub(head, 1, afterObj - 1))
    if isDict then
        DictionaryLines(InFile(at), head, v)
    elseif valueEnd then
        TextLine(at + v - 1, "VALUE", "Value", Short(string.sub(head, v, valueEnd - 1)))
    end
    local finish = valueEnd and at + valueEnd - 1 or at + #head
    if place then
        TextLine(place.keyword, "KEYWORD", "Stream", "stream")
        if place.endAt then
            local filter = Lookup(keys, "/Filter")
            S.At(place.start)
            S.Block(place.length, "BYTE", "StreamData[" .. S.Dec(place.length) .. "]",
                place.note or (filter and "filter " .. S.Printable(Short(string.sub(head, filter[3], filter[4] - 1)))
                or nil), 16)
            if kind == "/ObjStm" or kind == "/XRef" then
                local result, data = Decode(head, keys, place)
                if not result then
                    S.Note("the stream is not opened: " .. data)
                else
                    if #data > 0 then
                        if kind == "/ObjStm" then ObjectStreamLines(result, head, keys, n)
                        else XrefStreamLines(result, head, keys, data) end
                    end
                    I.Check(result, "the stream's data")
                end
            end
            TextLine(place.endAt, "KEYWORD", "EndStream", "endstream")
            finish = place.endAt + 9
        else
            S.At(place.start)
            S.Warn("no endstream for this stream")
            finish = math.min(size, limit)
        end
    end
    local tail = Read(finish, 64)
    local e = string.find(tail, "^" .. WS .. "*endobj")
    if e then
        local at2 = finish + string.find(tail, "endobj", 1, true) - 1
        TextLine(at2, "KEYWORD", "EndObj", "endobj")
        finish = at2 + 6
    else
        S.At(finish)
        S.Warn("no endobj after the object")
    end
    S.End()
    return finish, kind
end

-- Reads the cross-reference stream at `at` for what it says of each
-- object; returns its /Prev, and false when the stream cannot be read.
local function ReadXrefStream(at)
    local head = Read(at, DICT_LIMIT)
    local number, afterObj = string.match(head, "^(%d+)" .. WS .. "+%d+" .. WS .. "+obj()")
    local v = afterObj and Skip(head, afterObj)
    if not v or string.sub(head, v, v + 1) ~= "<<" then return nil, false end
    offsets[tonumber(number)] = offsets[tonumber(number)] or at
    local keys, close = Keys(head, v)
    local prev = Resolve(head, Lookup(keys, "/Prev"))
    local place = close and StreamPlace(at, head, keys, close, size)
    if not place or not place.endAt then return prev, false end
    local result, rows = Decode(head, keys, place)
    if not result or result.problem or result.cut then return prev, false end
    return prev, LearnXref(head, keys, rows) or false
end

-- A classic cross-reference section at `at`: returns its trailer's /Prev
-- and the section's end.
local function XrefTable(at)
    local text = Read(at, 4 * 1048576)
    S.At(at)
    S.Struct("xref", "CrossReferenceTable", "at " .. S.Hex(at, 8))
    TextLine(at, "KEYWORD", "Xref", "xref")
    local i = Skip(text, 5)
    local sections = 0
    while true do
        local first, count, after = string.match(text, "^(%d+)" .. WS .. "+(%d+)[ \t]*[\r\n]+()", i)
        if not first then break end
        first, count = tonumber(first), tonumber(count)
        sections = sections + 1
        S.At(at + i - 1)
        S.Struct("subsection", "Subsection", "objects " .. first .. " to " .. (first + count - 1))
        TextLine(at + i - 1, "RANGE", "FirstAndCount", (string.gsub(string.sub(text, i, after - 1), "[\r\n]+$", "")))
        local j = after
        local listed, tail = R.Ends(count, entryLimit)
        for k = 0, count - 1 do
            local entry = string.sub(text, j, j + 19)
            local offset, gen, kind = string.match(entry, "^(%d%d%d%d%d%d%d%d%d%d) (%d%d%d%d%d) ([nf])")
            if not offset then
                S.At(at + j - 1)
                S.Warn("entry " .. k .. " is not a 20-byte cross-reference entry")
                S.End()
                S.End()
                return nil, at + j - 1
            end
            if kind == "n" then offsets[first + k] = offsets[first + k] or tonumber(offset) end
            if k < listed or k >= tail then
                TextLine(at + j - 1, "ENTRY", "Object[" .. (first + k) .. "]", string.sub(entry, 1, 18),
                    kind == "n" and "in use at " .. S.Hex(tonumber(offset), 8) or "free")
            elseif k == listed then
                S.At(at + j - 1)
                S.Unlisted(listed, tail, listed, "entries")
            end
            j = j + 20
        end
        S.End()
        i = Skip(text, j)
    end
    S.End()
    local prev
    if string.sub(text, i, i + 6) == "trailer" then
        local d = Skip(text, i + 7)
        S.At(at + i - 1)
        S.Struct("trailer", "Trailer")
        TextLine(at + i - 1, "KEYWORD", "TrailerKeyword", "trailer")
        if string.sub(text, d, d + 1) == "<<" then
            local keys, close = DictionaryLines(InFile(at), text, d)
            prev = Resolve(text, Lookup(keys, "/Prev"))
            S.End()
            return prev, at + (close or d) - 1
        end
        S.End()
    else
        S.At(at + i - 1)
        S.Warn("no trailer after the cross-reference table")
    end
    return prev, at + i - 1
end

S.Run(function()
    S.Begin(12, 24, 64)
    size = S.Left()
    objectLimit, keyLimit, entryLimit = S.Limit(OBJECT_LIMIT), S.Limit(KEY_LIMIT), S.Limit(ENTRY_LIMIT)
    local first = Read(0, 1024)
    local at = string.find(first, "%PDF-", 1, true)
    if not at then S.Stop("no %PDF- header in the first 1024 bytes") end
    at = at - 1
    if at > 0 then S.Block(at, "BYTE", "Prefix[" .. at .. "]", "bytes before the header") end
    local line = string.match(first, "^[^\r\n]*", at + 1)
    S.At(at)
    S.Struct("header", "Header", "PDF " .. (string.match(line, "%%PDF%-([%d%.]+)") or "?"))
    TextLine(at, "COMMENT", "Version", line)
    local second = string.match(first, "^[\r\n]+()", at + 1 + #line)
    if second and string.sub(first, second, second) == "%" then
        local comment = string.match(first, "^[^\r\n]*", second)
        local high = select(2, string.gsub(comment, "[\128-\255]", ""))
        TextLine(second - 1, "COMMENT", "BinaryComment", comment, high >= 4 and "marks the file as binary" or nil)
    end
    S.End()

    -- startxref near the end leads to the cross-reference sections.
    local tailStart = math.max(0, size - 2048)
    local tail = Read(tailStart, 2048)
    local sx, xrefAt
    local from = 1
    while true do
        local i = string.find(tail, "startxref", from, true)
        if not i then break end
        sx, from = i, i + 1
    end
    if sx then xrefAt = tonumber(string.match(tail, "^startxref" .. WS .. "+(%d+)", sx)) end

    local items = {}        -- {offset, kind, ...} shown in file order
    local seen = {}
    local pending = xrefAt
    local sections = 0
    while pending and not seen[pending] and sections < SECTION_LIMIT and pending < size do
        seen[pending] = true
        sections = sections + 1
        local head = Read(pending, 32)
        if string.find(head, "^xref") then
            items[#items + 1] = {pending, "xref"}
            -- Read now for the offsets and /Prev; shown later in file order.
            local text = Read(items[#items][1], 4 * 1048576)
            local prev = string.match(text, "trailer" .. WS .. "*<<.-/Prev" .. WS .. "+(%d+)")
            pending = prev and tonumber(prev)
            -- A hybrid file's stream holds the objects its table leaves out.
            local stream = tonumber(string.match(text, "trailer" .. WS .. "*<<.-/XRefStm" .. WS .. "+(%d+)") or "")
            if stream and stream < size and not select(2, ReadXrefStream(stream)) then xrefStreams = true end
            local i = Skip(text, 5)
            while true do
                local firstN, count, after = string.match(text, "^(%d+)" .. WS .. "+(%d+)[ \t]*[\r\n]+()", i)
                if not firstN then break end
                for k = 0, tonumber(count) - 1 do
                    local entry = string.sub(text, after + 20 * k, after + 20 * k + 19)
                    local offset, kind = string.match(entry, "^(%d%d%d%d%d%d%d%d%d%d) %d%d%d%d%d ([nf])")
                    if not offset then break end
                    if kind == "n" then offsets[tonumber(firstN) + k] = offsets[tonumber(firstN) + k] or tonumber(offset) end
                end
                i = Skip(text, after + 20 * tonumber(count))
            end
        elseif string.find(head, "^%d+" .. WS .. "+%d+" .. WS .. "+obj") then
            local prev, read = ReadXrefStream(pending)
            if not read then
                xrefStreams = true
                prev = prev or tonumber(string.match(Read(pending, DICT_LIMIT), "/Prev" .. WS .. "+(%d+)") or "")
            end
            pending = prev
        else
            pending = nil
        end
    end

    -- Objects: those the tables name, and, when a table is a stream or
    -- missing, those a scan finds.
    local objects = {}
    for number, offset in pairs(offsets) do
        if offset > 0 and offset < size then objects[#objects + 1] = {offset, number} end
    end
    local scanned = false
    if xrefStreams or #objects == 0 then
        scanned = true
        local known = {}
        for _, o in ipairs(objects) do known[o[1]] = true end
        local pos = 0
        local stop = math.min(size, SCAN_LIMIT)
        while pos < stop and #objects < GATHER_LIMIT do
            local chunk = Read(pos, math.min(1048576, stop - pos) + 64)
            local i = 1
            while true do
                local s, n, e = string.match(chunk, "()(%d+)" .. WS .. "+%d+" .. WS .. "+obj()", i)
                if not s or #objects >= GATHER_LIMIT then break end
                local before = s > 1 and string.sub(chunk, s - 1, s - 1) or (pos == 0 and "\n" or Read(pos - 1, 1))
                local after = string.sub(chunk, e, e)
                if (before == "" or IsSpace(before) or IsDelimiter(before)) and (after == "" or IsSpace(after) or IsDelimiter(after))
                    and pos + s - 1 < stop and not known[pos + s - 1] then
                    known[pos + s - 1] = true
                    objects[#objects + 1] = {pos + s - 1, tonumber(n)}
                end
                i = e
            end
            if #chunk <= 64 then break end
            pos = pos + #chunk - 64
        end
    end
    if #objects >= GATHER_LIMIT then
        S.At(at)
        S.Warn("more than " .. GATHER_LIMIT .. " objects: the rest of the file is not searched")
    end
    for _, o in ipairs(objects) do items[#items + 1] = {o[1], "object", o[2]} end
    if sx then items[#items + 1] = {tailStart + sx - 1, "startxref"} end
    table.sort(items, function(a, b) return a[1] < b[1] end)

    if scanned then
        S.At(at)
        S.Note(xrefStreams and "a cross-reference stream could not be read: objects found by scanning for 'obj'"
            or "no usable cross-reference table: objects found by scanning for 'obj'")
    end

    -- The first objects and the last few are listed, the middle summed up.
    local listed, tail = R.Ends(#objects, objectLimit)
    local index, reached = 0, 0
    for n, item in ipairs(items) do
        local offset, kind = item[1], item[2]
        local limit = items[n + 1] and items[n + 1][1] or size
        if kind == "object" then index = index + 1 end
        if offset >= reached then
            if kind == "object" then
                if index <= listed or index > tail then
                    local finish = Object(offset, limit, item[3])
                    reached = finish or offset
                elseif index == listed + 1 then
                    S.At(offset)
                    S.Unlisted(listed, tail, listed, "objects")
                end
            elseif kind == "xref" then
                local _, finish = XrefTable(offset)
                reached = finish or offset
            elseif kind == "startxref" then
                S.At(offset)
                S.Struct("startxref", "StartXref")
                TextLine(offset, "KEYWORD", "StartXrefKeyword", "startxref")
                local rest = Read(offset + 9, 64)
                local a, number, b = string.match(rest, "^" .. WS .. "+()(%d+)()")
                if number then
                    S.At(offset + 9 + a - 1)
                    PrintType("OFFSET")
                    PrintName("XrefOffset")
                    PrintNumber(number)
                    if tonumber(number) < size then
                        PrintSLComment("cross-reference section at " .. S.Hex(tonumber(number), 8))
                    else
                        PrintWarningComment("beyond the end of the file")
                    end
                    CrLf()
                    local eof = string.find(rest, "%%EOF", b, true)
                    if eof then TextLine(offset + 9 + eof - 1, "COMMENT", "EndOfFile", "%%EOF") end
                    reached = offset + 9 + (eof and eof + 4 or b) - 1
                end
                S.End()
            end
        end
    end
    if not sx then
        S.At(size)
        S.Warn("no startxref near the end of the file")
    end
end)
