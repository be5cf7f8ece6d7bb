-- GNU gettext message catalog (.mo, both byte orders): header, original and translation string tables, the hash table with every message looked up through it, messages with contexts and plural forms, the header entry's fields, system-dependent strings
-- magic: 0 DE 12 04 95
-- magic: 0 95 04 12 DE
-- extensions: mo gmo
-- param: limit the most entries listed per table and messages listed (default 10000; all: every one)
local S = require "layout"
local R = require "rows"

local PROBE_LIMIT = 4096    -- hash probes per message before giving up
local MISS_LIMIT = 20       -- messages missing from the hash table named one by one
local PREVIEW = 48          -- characters of a string shown in a comment

local big, size, limit
local cat = {}

local function u32(s, i)
    if big then return S.BE(s, i, 4) end
    return S.LE(s, i, 4)
end

-- The catalog's hash of a key up to its first zero byte: the PJW hash as
-- msgfmt computes it in an unsigned long. Bits from 28 up (at most 5 of
-- them) are folded back into bits 4 to 8 at each character, so the value
-- stays below 2^28.
local TWO28 = 268435456
local function Hash(key)
    local h = 0
    for k = 1, #key do
        local c = string.byte(key, k)
        if c == 0 then break end
        h = h * 16 + c
        local g = math.floor(h / TWO28)
        if g ~= 0 then
            h = Xor(h - g * TWO28, g * 16)
        end
    end
    return h
end

local function Preview(s)
    if #s > PREVIEW then return '"' .. S.Printable(string.sub(s, 1, PREVIEW)) .. '..."' end
    return '"' .. S.Printable(s) .. '"'
end

-- The key of a message: its context and msgid, before any plural form.
local function Key(s)
    return string.match(s, "^[^%z]*")
end

-- A string table's descriptors, read in one piece, and each string.
local function ReadTable(offset, count)
    local t = {lengths = {}, offsets = {}, texts = {}}
    if count == 0 then return t end
    if offset + count * 8 > size then return nil end
    local raw = S.BytesAt(offset, count * 8)
    for i = 0, count - 1 do
        local length, at = u32(raw, i * 8 + 1), u32(raw, i * 8 + 5)
        t.lengths[i], t.offsets[i] = length, at
        if at + length < size then t.texts[i] = S.BytesAt(at, length + 1) end
    end
    return t
end

local function Header()
    S.Struct("struct", "Header", big and "big-endian" or "little-endian")
    S.U(4, "DWORD", "Magic", function() return big and "0x950412de, big-endian" or "0x950412de, little-endian" end, Hex)
    cat.revision = S.U(4, "DWORD", "Revision", function(v)
        local major, minor = math.floor(v / 65536), v % 65536
        if major > 1 then return "major revision " .. major .. ": unknown", true end
        return major .. "." .. minor .. (minor >= 1 and ", with system-dependent strings" or "")
    end, Hex)
    cat.count = S.U(4, "DWORD", "NumStrings")
    local function Table(v)
        if v + cat.count * 8 > size then return "the table runs past the end of the file", true end
        return S.Dec(cat.count) .. " descriptors of 8 bytes"
    end
    cat.origOffset = S.U(4, "DWORD", "OrigTableOffset", Table, Hex)
    cat.transOffset = S.U(4, "DWORD", "TransTableOffset", Table, Hex)
    cat.hashSize = S.U(4, "DWORD", "HashTableSize", function(v)
        if v == 0 then return "no hash table: messages are found by binary search" end
        if v <= 2 then return "too small to probe", true end
        return S.Dec(v) .. " slots"
    end)
    cat.hashOffset = S.U(4, "DWORD", "HashTableOffset", function(v)
        if cat.hashSize > 0 and v + cat.hashSize * 4 > size then return "the table runs past the end of the file", true end
    end, Hex)
    if cat.revision % 65536 >= 1 and S.Left() >= 20 then
        cat.segments = S.U(4, "DWORD", "NumSysdepSegments")
        cat.segmentsOffset = S.U(4, "DWORD", "SysdepSegmentsOffset", nil, Hex)
        cat.sysdep = S.U(4, "DWORD", "NumSysdepStrings")
        cat.origSysdep = S.U(4, "DWORD", "OrigSysdepTabOffset", nil, Hex)
        cat.transSysdep = S.U(4, "DWORD", "TransSysdepTabOffset", nil, Hex)
    end
    S.End()
end

-- One descriptor: length and offset of a string, on one line.
local function Descriptor(name, t, i)
    local length, at = t.lengths[i], t.offsets[i]
    ReadBytes(8)
    PrintType("DESC")
    PrintName(name)
    PrintNumber(S.Dec(length) .. " bytes at " .. S.Hex(at, 8))
    if not t.texts[i] then
        PrintWarningComment("the string runs past the end of the file")
    else
        PrintSLComment(Preview(string.sub(t.texts[i], 1, length)))
    end
    CrLf()
end

local function DescriptorTable(name, offset, t, element)
    S.At(offset)
    S.Struct("table", name, S.Dec(cat.count) .. " descriptors at " .. S.Hex(offset, 8))
    R.Each(cat.count, limit, "descriptors", function(i)
        S.At(offset + i * 8)
        Descriptor(element .. "[" .. i .. "]", t, i)
    end)
    S.End()
end

-- Every message looked up as gettext does: the key's hash picks the first
-- slot, a second hash the step between slots, until the message or an
-- empty slot turns up.
local function HashTable(orig)
    local n = cat.hashSize
    local raw = S.BytesAt(cat.hashOffset, n * 4)
    S.At(cat.hashOffset)
    S.Struct("table", "HashTable", S.Dec(n) .. " slots at " .. S.Hex(cat.hashOffset, 8))
    R.Each(n, limit, "slots", function(i)
        S.At(cat.hashOffset + i * 4)
        S.U(4, "DWORD", "Slot[" .. i .. "]", function(v)
            if v == 0 then return "empty" end
            if v > cat.count then return "message " .. S.Dec(v - 1) .. " does not exist", true end
            return "message " .. S.Dec(v - 1)
        end)
    end)
    local missing = 0
    for i = 0, cat.count - 1 do
        local text = orig.texts[i]
        local found = false
        if text then
            local h = Hash(text)
            local slot, step = h % n, 1 + h % (n - 2)
            for _ = 1, math.min(n, PROBE_LIMIT) do
                local v = u32(raw, slot * 4 + 1)
                if v == 0 then break end
                if v == i + 1 then found = true break end
                slot = slot + step
                if slot >= n then slot = slot - n end
            end
        end
        if not found then
            missing = missing + 1
            if missing <= MISS_LIMIT then
                S.Warn("message " .. i .. (text and (" " .. Preview(Key(text))) or "") .. " is not found through the hash table")
            end
        end
    end
    if missing == 0 then
        S.Note("every message is found through the hash table")
    elseif missing > MISS_LIMIT then
        S.Warn(S.Dec(missing) .. " messages in all are not found through the hash table")
    end
    S.End()
end

-- The header entry's translation, one "Name: value" line at a time.
local function HeaderEntry(text, length)
    S.Struct("struct", "HeaderEntry", S.Dec(length) .. " bytes of fields")
    local from = 1
    local n = 0
    while from <= length do
        local stop = string.find(text, "\n", from, true)
        if not stop or stop > length then stop = length end
        n = n + 1
        local line = string.sub(text, from, stop)
        S.Text(#line, "char", "Field[" .. n .. "]")
        from = stop + 1
    end
    S.End()
end

local function Strings(what, t, i, comment)
    local length, at = t.lengths[i], t.offsets[i]
    S.At(at)
    if not t.texts[i] then
        S.Warn(what .. " at " .. S.Hex(at, 8) .. " runs past the end of the file")
        return nil
    end
    local text = string.sub(t.texts[i], 1, length)
    if what == "Msgstr" and cat.headerIndex == i then
        HeaderEntry(text, length)
    else
        S.Text(length, "char", what, comment)
    end
    if string.byte(t.texts[i], length + 1) ~= 0 then S.Warn(what .. " has no terminating zero") end
    return text
end

local function Messages(orig, trans)
    local header = orig.texts[0] and orig.lengths[0] == 0 and 0 or nil
    cat.headerIndex = header
    S.Struct("table", "Messages", S.Dec(cat.count) .. " messages")
    R.Each(cat.count, limit, "messages", function(i)
        local id = orig.texts[i] and string.sub(orig.texts[i], 1, orig.lengths[i]) or ""
        local context, rest = string.match(id, "^([^%z\4]*)\4(.*)$")
        local plural = string.find(id, "%z")
        S.At(math.min(orig.offsets[i], size))
        S.Struct("struct", "Message[" .. i .. "]", i == header and "the header entry" or Preview(rest or Key(id)))
        Strings("Msgid", orig, i, function()
            local t = {}
            if context then t[#t + 1] = "context " .. Preview(context) end
            if plural then t[#t + 1] = "plural " .. Preview(string.sub(id, plural + 1)) end
            return table.concat(t, ", ")
        end)
        Strings("Msgstr", trans, i, function(v)
            if not plural then return "" end
            local _, zeros = string.gsub(v, "%z", "")
            local forms = zeros + 1
            if cat.plurals and forms ~= cat.plurals then
                return forms .. " plural forms; the header says " .. cat.plurals, true
            end
            return forms .. " plural forms"
        end)
        S.End()
    end)
    S.End()
end

-- System-dependent strings: segments of text and the format directives
-- between them, filled in by gettext at load time.
local function Sysdep()
    local segments = cat.segments
    if segments > 0 then
        if cat.segmentsOffset + segments * 8 > size then
            S.Warn("the system-dependent segments run past the end of the file")
        else
            S.At(cat.segmentsOffset)
            S.Struct("table", "SysdepSegments", S.Dec(segments) .. " segments")
            R.Each(segments, limit, "segments", function(i)
                S.At(cat.segmentsOffset + i * 8)
                local raw = PeekBytes(8).Data
                local length, at = u32(raw, 1), u32(raw, 5)
                ReadBytes(8)
                PrintType("DESC")
                PrintName("Segment[" .. i .. "]")
                PrintNumber(S.Dec(length) .. " bytes at " .. S.Hex(at, 8))
                cat.stop = math.max(cat.stop, at + length)
                if at + length > size then
                    PrintWarningComment("past the end of the file")
                else
                    PrintSLComment(Preview(length > 0 and S.BytesAt(at, length) or ""))
                end
                CrLf()
            end)
            S.End()
        end
    end
    for _, side in ipairs({{"OrigSysdepStrings", cat.origSysdep}, {"TransSysdepStrings", cat.transSysdep}}) do
        local name, offset = side[1], side[2]
        if cat.sysdep > 0 and offset + cat.sysdep * 4 <= size then
            cat.stop = math.max(cat.stop, offset + cat.sysdep * 4)
            local raw = S.BytesAt(offset, cat.sysdep * 4)
            S.At(offset)
            S.Struct("table", name, S.Dec(cat.sysdep) .. " strings")
            R.Each(cat.sysdep, limit, "strings", function(i)
                S.At(offset + i * 4)
                S.U(4, "DWORD", "Offset[" .. i .. "]", nil, Hex)
            end)
            R.Each(cat.sysdep, limit, "strings", function(i)
                local at = u32(raw, i * 4 + 1)
                if at + 4 > size then
                    S.Warn("string " .. i .. " lies past the end of the file")
                    return
                end
                S.At(at)
                S.Struct("struct", "SysdepString[" .. i .. "]")
                local text = S.U(4, "DWORD", "Offset", nil, Hex)
                for k = 0, segments do
                    if S.Left() < 8 then S.Warn("the file ends inside the string") break end
                    text = text + S.U(4, "DWORD", "SegmentSize[" .. k .. "]")
                    local ref = S.U(4, "DWORD", "SysdepRef[" .. k .. "]", function(v)
                        if v == 4294967295 then return "end" end
                        if v >= segments then return "no such segment", true end
                        return "segment " .. S.Dec(v)
                    end)
                    if ref == 4294967295 then break end
                    if k == segments then S.Warn("no end mark after " .. (segments + 1) .. " segments") end
                end
                cat.stop = math.max(cat.stop, S.Pos(), text)
                S.End()
            end)
            S.End()
        elseif cat.sysdep > 0 then
            S.Warn(name .. " run past the end of the file")
        end
    end
end

S.Run(function()
    S.Begin(8, 20, 56)
    size = S.Left()
    limit = S.Limit(10000)
    if size < 28 then S.Stop("a catalog header needs 28 bytes; the file has " .. size) end
    local magic = PeekBytes(4).Data
    if magic == "\149\4\18\222" then
        big = true
        Motorola()
    elseif magic ~= "\222\18\4\149" then
        S.Warn("no catalog magic: read as little-endian")
    end
    Header()
    local orig = ReadTable(cat.origOffset, cat.count)
    local trans = ReadTable(cat.transOffset, cat.count)
    if not orig or not trans then S.Stop("the string tables run past the end of the file") end
    if orig.texts[0] and orig.lengths[0] == 0 then
        local text = trans.texts[0] or ""
        cat.plurals = tonumber(string.match(text, "\nPlural%-Forms:[^\n]-nplurals%s*=%s*(%d+)")
            or string.match(text, "^Plural%-Forms:[^\n]-nplurals%s*=%s*(%d+)"))
    end
    DescriptorTable("OriginalStrings", cat.origOffset, orig, "Original")
    DescriptorTable("Translations", cat.transOffset, trans, "Translation")
    if cat.hashSize > 2 and cat.hashOffset + cat.hashSize * 4 <= size then HashTable(orig) end
    cat.stop = 0
    if cat.segments then
        cat.stop = math.max(cat.stop, cat.segmentsOffset + 8 * cat.segments)
        Sysdep()
    end
    Messages(orig, trans)
    -- msgfmt ends the file with the last string's terminator.
    local stop = math.max(28, cat.stop, cat.origOffset + 8 * cat.count, cat.transOffset + 8 * cat.count,
        cat.hashSize > 0 and cat.hashOffset + 4 * cat.hashSize or 0)
    for _, t in ipairs({orig, trans}) do
        for i = 0, cat.count - 1 do
            if t.texts[i] then stop = math.max(stop, t.offsets[i] + t.lengths[i] + 1) end
        end
    end
    if stop < size then
        S.At(stop)
        S.Raw(size - stop, "BYTE", "Trailing", function() return S.Dec(size - stop) .. " bytes after the last string", true end)
    end
end)
