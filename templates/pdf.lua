-- PDF document: header and binary comment, indirect objects (found through the cross-reference tables or by scanning) with their dictionary keys and streams, object and cross-reference streams named, xref sections and entries, trailers, startxref and %%EOF
-- magic: 0 "%PDF-"
-- extensions: pdf ai fdf
local S = require "layout"
local K = require "mediakit"

-- Objects shown in detail; the rest are counted.
local OBJECT_LIMIT = 2000
-- Dictionary keys listed per object, xref entries per subsection, xref
-- sections followed through /Prev.
local KEY_LIMIT = 64
local ENTRY_LIMIT = 32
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

-- A listing line for text at a file offset that was not read through a field.
local function TextLine(offset, typ, name, text, comment, warn)
    S.At(offset)
    PrintType(typ)
    PrintName(name)
    PrintDoubleQuotedString(text)
    if comment then
        if warn then PrintWarningComment(comment) else PrintSLComment(comment) end
    end
    CrLf()
end

local function DictionaryLines(base, s, i)
    local keys, close = Keys(s, i)
    for n, k in ipairs(keys) do
        if n > KEY_LIMIT then
            S.At(base + k[2] - 1)
            S.Note((#keys - KEY_LIMIT) .. " more keys")
            break
        end
        TextLine(base + k[2] - 1, "KEY", k[1], Short(string.sub(s, k[3], k[4] - 1)))
    end
    return keys, close
end

local function Lookup(keys, name)
    for _, k in ipairs(keys) do if k[1] == name then return k end end
    return nil
end

local offsets = {}   -- object number -> offset, from the xref tables
local xrefStreams = false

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
    local text = t and string.sub(t, 2) or "dictionary"
    if sub then text = text .. " " .. string.sub(s, sub[3] + 1, sub[4] - 1) end
    if t == "/ObjStm" then
        local n = Lookup(keys, "/N")
        text = "object stream" .. (n and " holding " .. string.sub(s, n[3], n[4] - 1) .. " objects" or "") .. " (compressed, not opened)"
    elseif t == "/XRef" then
        text = "cross-reference stream (compressed, not opened)"
    end
    return text, t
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
    local streamAt
    if valueEnd then
        local w = Skip(head, valueEnd)
        if string.sub(head, w, w + 5) == "stream" then streamAt = w end
    end
    S.At(at)
    S.Struct("object", "Object[" .. n .. "]", n .. " " .. g .. " obj" .. (isDict and ", " .. kindText or "")
        .. (streamAt and ", stream" or ""))
    TextLine(at, "HEADER", "Header", string.sub(head, 1, afterObj - 1))
    if isDict then
        DictionaryLines(at, head, v)
    elseif valueEnd then
        TextLine(at + v - 1, "VALUE", "Value", Short(string.sub(head, v, valueEnd - 1)))
    end
    local finish = valueEnd and at + valueEnd - 1 or at + #head
    if streamAt then
        local dataStart = streamAt + 6
        if string.sub(head, dataStart, dataStart + 1) == "\r\n" then dataStart = dataStart + 2
        elseif string.sub(head, dataStart, dataStart) == "\n" or string.sub(head, dataStart, dataStart) == "\r" then
            dataStart = dataStart + 1 end
        TextLine(at + streamAt - 1, "KEYWORD", "Stream", "stream")
        local start = at + dataStart - 1
        local length = Resolve(head, Lookup(keys, "/Length"))
        local endAt
        if length and start + length <= size then
            local after = Read(start + length, 12)
            local i = string.find(after, "^" .. WS .. "*endstream")
            if i then endAt = start + length + string.find(after, "endstream", 1, true) - 1 end
        end
        local note
        if not endAt then
            endAt = FindText("endstream", start, math.min(size, limit))
            note = length and "the /Length does not end at endstream; the data runs to endstream" or "length found by endstream"
            if endAt then
                length = endAt - start
                -- The end-of-line before endstream is not data.
                local tail = Read(endAt - 2, 2)
                if string.sub(tail, 2) == "\n" or string.sub(tail, 2) == "\r" then length = length - 1 end
                if tail == "\r\n" then length = length - 1 end
                length = math.max(0, length)
            end
        end
        if endAt then
            local filter = Lookup(keys, "/Filter")
            S.At(start)
            S.Block(length, "BYTE", "StreamData[" .. S.Dec(length) .. "]",
                note or (filter and "filter " .. Short(string.sub(head, filter[3], filter[4] - 1)) or nil), 16)
            TextLine(endAt, "KEYWORD", "EndStream", "endstream")
            finish = endAt + 9
        else
            S.At(start)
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
            if k < ENTRY_LIMIT then
                TextLine(at + j - 1, "ENTRY", "Object[" .. (first + k) .. "]", string.sub(entry, 1, 18),
                    kind == "n" and "in use at " .. S.Hex(tonumber(offset), 8) or "free")
            elseif k == ENTRY_LIMIT then
                K.Summary("entries", "Object[" .. (first + k) .. ".." .. (first + count - 1) .. "]", at + j - 1,
                    (count - k) .. " more entries")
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
            local keys, close = DictionaryLines(at, text, d)
            prev = Resolve(text, Lookup(keys, "/Prev"))
            local stm = Lookup(keys, "/XRefStm")
            if stm then xrefStreams = true end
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
            xrefStreams = true
            local body = Read(pending, DICT_LIMIT)
            local prev = string.match(body, "/Prev" .. WS .. "+(%d+)")
            pending = prev and tonumber(prev)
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
        S.Note(xrefStreams and "cross-reference streams are not opened: objects found by scanning for 'obj'"
            or "no usable cross-reference table: objects found by scanning for 'obj'")
    end

    local shown, reached = 0, 0
    for n, item in ipairs(items) do
        local offset, kind = item[1], item[2]
        local limit = items[n + 1] and items[n + 1][1] or size
        if offset >= reached then
            if kind == "object" then
                if shown < OBJECT_LIMIT then
                    local finish = Object(offset, limit, item[3])
                    reached = finish or offset
                    shown = shown + 1
                elseif shown == OBJECT_LIMIT then
                    local rest = 0
                    for k = n, #items do if items[k][2] == "object" then rest = rest + 1 end end
                    K.Summary("objects", "MoreObjects", offset, rest .. " more objects not listed")
                    shown = shown + 1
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
