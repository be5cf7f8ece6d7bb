-- LUKS encrypted volume header (LUKS1 and LUKS2): LUKS1 header with key slots and their key material; LUKS2 primary and secondary binary headers with SHA-256 checksums checked, the JSON metadata as a tree (keyslots, segments, digests, tokens, config), keyslot areas and the encrypted segment
-- magic: 0 "LUKS" BA BE 00 01
-- magic: 0 "LUKS" BA BE 00 02
-- extensions: luks img
local S = require "layout"
local D = require "disk"
local sha = require "sha"

local SECTOR = 512
local JSON_TOKEN_LIMIT = 8192
local JSON_DEPTH_LIMIT = 32

local size

local function Name(n, typ, name, comment)
    local text = PeekBytes(n).Data
    local cut = string.find(text, "%z")
    if cut then text = string.sub(text, 1, cut - 1) end
    D.Value(n, typ, name, text, comment, true)
    return text
end

local function HexValue(n, name, comment)
    local data = PeekBytes(n).Data
    D.Value(n, "BYTE", name .. "[" .. n .. "]", S.HexDigits(data), comment)
    return data
end

-- LUKS1: a fixed header and eight key slots, each with its anti-forensic
-- key material somewhere before the payload.
local function Luks1()
    S.Struct("struct", "Header", "LUKS1, 592 bytes")
    S.Raw(6, "BYTE", "Magic", function() return "LUKS\\xba\\xbe" end)
    S.U(2, "WORD", "Version")
    Name(32, "char", "CipherName")
    Name(32, "char", "CipherMode")
    Name(32, "char", "HashSpec")
    local payload = S.U(4, "DWORD", "PayloadOffset", function(v)
        if v * SECTOR > size then return "sector " .. S.Dec(v) .. ", past the end of the file", true end
        return "sector " .. S.Dec(v) .. ", offset " .. S.Hex(v * SECTOR)
    end)
    local keyBytes = S.U(4, "DWORD", "KeyBytes", function(v) return S.Dec(v * 8) .. "-bit master key" end)
    HexValue(20, "MkDigest")
    HexValue(32, "MkDigestSalt")
    S.U(4, "DWORD", "MkDigestIter")
    Name(40, "char", "Uuid")
    local slots = {}
    for i = 0, 7 do
        local active = D.b32(PeekBytes(4).Data, 1)
        S.Struct("struct", "KeySlot[" .. i .. "]", active == 0x00AC71F3 and "enabled" or "disabled")
        S.U(4, "DWORD", "Active", S.Enum({[0x00AC71F3] = "enabled", [0x0000DEAD] = "disabled"}), Hex)
        S.U(4, "DWORD", "Iterations")
        HexValue(32, "Salt")
        local offset = S.U(4, "DWORD", "KeyMaterialOffset", function(v) return "sector " .. S.Dec(v) end)
        local stripes = S.U(4, "DWORD", "Stripes")
        S.End()
        slots[i] = {active = active == 0x00AC71F3, offset = offset, sectors = math.ceil(keyBytes * stripes / SECTOR)}
    end
    S.End()
    local last = 0
    for i = 0, 7 do
        local slot = slots[i]
        local at = slot.offset * SECTOR
        local length = slot.sectors * SECTOR
        if slot.active then
            if slot.offset + slot.sectors > payload then S.Warn("key slot " .. i .. "'s material runs into the payload") end
            if at >= size then
                S.Warn("key slot " .. i .. "'s material lies past the end of the file")
            else
                S.At(at)
                S.Block(length, "BYTE", "KeyMaterial[" .. i .. "]", S.Dec(slot.sectors) .. " sectors, anti-forensic stripes")
            end
        end
        last = math.max(last, slot.offset + slot.sectors)
    end
    if payload * SECTOR < size then
        S.At(payload * SECTOR)
        S.Block(size - payload * SECTOR, "BYTE", "Payload", "encrypted data")
    end
end

-- A JSON text parsed into a tree of nodes that keep the offset of their
-- text, so each value can be listed where it lies.
local function ParseJson(text)
    local pos, tokens = 1, 0
    local function Skip()
        pos = string.find(text, "[^ \t\r\n]", pos) or #text + 1
    end
    local Value
    local function String()
        local start = pos
        local i = pos + 1
        while true do
            local c = string.find(text, '["\\]', i)
            if not c then error({json = "an unterminated string"}) end
            if string.sub(text, c, c) == '"' then
                pos = c + 1
                return {kind = "string", at = start, length = c + 1 - start, text = string.sub(text, start + 1, c - 1)}
            end
            i = c + 2
        end
    end
    function Value(depth)
        tokens = tokens + 1
        if tokens > JSON_TOKEN_LIMIT then error({json = "more than " .. JSON_TOKEN_LIMIT .. " values"}) end
        if depth > JSON_DEPTH_LIMIT then error({json = "nested deeper than " .. JSON_DEPTH_LIMIT}) end
        Skip()
        local c = string.sub(text, pos, pos)
        local start = pos
        if c == "{" or c == "[" then
            local node = {kind = c == "{" and "object" or "array", at = start, items = {}}
            local close = c == "{" and "}" or "]"
            pos = pos + 1
            Skip()
            if string.sub(text, pos, pos) == close then
                pos = pos + 1
                return node
            end
            while true do
                Skip()
                local key
                if node.kind == "object" then
                    if string.sub(text, pos, pos) ~= '"' then error({json = "a key expected at " .. pos - 1}) end
                    key = String().text
                    Skip()
                    if string.sub(text, pos, pos) ~= ":" then error({json = "':' expected at " .. pos - 1}) end
                    pos = pos + 1
                else
                    key = "[" .. #node.items .. "]"
                end
                local item = Value(depth + 1)
                item.key = key
                node.items[#node.items + 1] = item
                Skip()
                local sep = string.sub(text, pos, pos)
                pos = pos + 1
                if sep == close then return node end
                if sep ~= "," then error({json = "',' or '" .. close .. "' expected at " .. pos - 2}) end
            end
        elseif c == '"' then
            return String()
        else
            local token = string.match(text, "^[%w%.%+%-]+", pos)
            if not token then error({json = "a value expected at " .. pos - 1}) end
            pos = pos + #token
            return {kind = "scalar", at = start, length = #token, text = token}
        end
    end
    local ok, tree = pcall(function()
        local value = Value(0)
        Skip()
        if pos <= #text then error({json = "text after the value at " .. pos - 1}) end
        return value
    end)
    if not ok then
        if type(tree) == "table" and tree.json then return nil, tree.json end
        error(tree, 0)
    end
    return tree
end

local function ShowJson(node, base, name)
    S.At(base + node.at - 1)
    if node.kind == "object" or node.kind == "array" then
        S.Struct(node.kind, name, S.Dec(#node.items) .. (node.kind == "object" and " members" or " elements"))
        for _, item in ipairs(node.items) do ShowJson(item, base, S.Printable(item.key)) end
        S.End()
    else
        D.Value(node.length, node.kind == "string" and "string" or "value", name, node.text, nil, node.kind == "string")
    end
end

-- The member of an object by key.
local function Member(node, key)
    if not node or node.kind ~= "object" then return nil end
    for _, item in ipairs(node.items) do
        if item.key == key then return item end
    end
end

local function Binary(at, which)
    S.At(at)
    local h = {}
    S.Struct("struct", which, "4096 bytes at " .. S.Hex(at))
    S.Raw(6, "BYTE", "Magic", function(v)
        if v == "LUKS\186\190" then return "primary" end
        if v == "SKUL\186\190" then return "secondary" end
        return "neither LUKS nor SKUL", true
    end)
    S.U(2, "WORD", "Version")
    h.size = S.U(8, "QWORD", "HdrSize", function(v)
        if v < 16384 or v > 4194304 or v % 4096 ~= 0 then return "not 16 KiB to 4 MiB in 4 KiB steps", true end
        return D.Size(v) .. ", JSON area " .. D.Size(v - 4096)
    end)
    h.seqid = S.U(8, "QWORD", "SeqId")
    Name(48, "char", "Label")
    h.algorithm = Name(32, "char", "ChecksumAlg")
    HexValue(64, "Salt")
    Name(40, "char", "Uuid")
    Name(48, "char", "Subsystem")
    S.U(8, "QWORD", "HdrOffset", function(v) if v ~= at then return "not where the header lies", true end end, Hex)
    S.Raw(184, "BYTE", "Padding[184]")
    local valid = h.size >= 16384 and h.size <= 4194304 and at + h.size <= size
    local expected
    if valid and h.algorithm == "sha256" then
        local area = S.BytesAt(at, h.size)
        expected = sha.Sha256(string.sub(area, 1, 448) .. string.rep("\0", 64) .. string.sub(area, 513))
    end
    HexValue(64, "Csum", function(v)
        if not expected then return h.algorithm == "sha256" and "not checked: the header area is cut" or "not checked" end
        if S.HexDigits(string.sub(v, 1, 32)) ~= expected then return "mismatch: SHA-256 is " .. expected, true end
        return "matches"
    end)
    S.Raw(3584, "BYTE", "Padding[3584]")
    S.End()
    h.valid = valid
    return h
end

local function JsonArea(at, length, name)
    if at + length > size then
        S.Warn(name .. " runs past the end of the file")
        return nil
    end
    local area = S.BytesAt(at, length)
    local stop = string.find(area, "%z") or #area + 1
    local text = string.sub(area, 1, stop - 1)
    local tree, err = ParseJson(text)
    S.At(at)
    S.Struct("struct", name, S.Dec(#text) .. " bytes of JSON")
    if tree then
        ShowJson(tree, at, "metadata")
    else
        S.Text(math.min(#text, 256), "char", "Text", nil, 256)
        S.Warn("the JSON cannot be read: " .. err)
    end
    if stop <= length then
        S.At(at + stop - 1)
        S.Raw(length - stop + 1, "BYTE", "Padding", "zeros after the JSON")
    end
    S.End()
    return tree, text
end

local function Number(node)
    return node and tonumber(node.text)
end

local function Luks2()
    local primary = Binary(0, "PrimaryHeader")
    if not primary.valid then S.Stop("the header size is out of range or past the end of the file") end
    local tree, text = JsonArea(4096, primary.size - 4096, "PrimaryJson")
    local secondary
    if primary.size * 2 <= size then
        secondary = Binary(primary.size, "SecondaryHeader")
        S.At(primary.size + 4096)
        local other = S.BytesAt(primary.size + 4096, primary.size - 4096)
        local stop = string.find(other, "%z") or #other + 1
        if text and string.sub(other, 1, stop - 1) == text then
            S.Raw(primary.size - 4096, "BYTE", "SecondaryJson", "the same JSON as the primary header's")
        else
            JsonArea(primary.size + 4096, primary.size - 4096, "SecondaryJson")
            S.Warn("the secondary header's JSON differs from the primary's")
        end
        if secondary.seqid ~= primary.seqid then S.Warn("the two headers have different sequence numbers") end
    else
        S.Warn("no room for the secondary header: the file is cut short")
    end
    local areas = {}
    for _, slot in ipairs((Member(tree, "keyslots") or {items = {}}).items) do
        local area = Member(slot, "area")
        areas[#areas + 1] = {name = "KeyslotArea[" .. slot.key .. "]", offset = Number(Member(area, "offset")),
            size = Number(Member(area, "size")), what = "keyslot " .. slot.key .. "'s encrypted key material"}
    end
    for _, segment in ipairs((Member(tree, "segments") or {items = {}}).items) do
        local length = Member(segment, "size")
        areas[#areas + 1] = {name = "Segment[" .. segment.key .. "]", offset = Number(Member(segment, "offset")),
            size = length and length.text == "dynamic" and -1 or Number(length), what = "encrypted data"}
    end
    table.sort(areas, function(a, b) return (a.offset or 0) < (b.offset or 0) end)
    for _, a in ipairs(areas) do
        if not a.offset or not a.size then
            S.Warn(a.name .. " has no offset or size")
        elseif a.offset >= size then
            if a.size ~= 0 then S.Warn(a.name .. " at " .. S.Hex(a.offset) .. " lies past the end of the file") end
        else
            S.At(a.offset)
            S.Block(a.size < 0 and size - a.offset or a.size, "BYTE", a.name, a.what)
        end
    end
end

S.Run(function()
    S.Begin(8, 26, 64)
    Motorola()
    size = S.Left()
    if size < 592 then S.Stop("a LUKS header needs at least 592 bytes; the file has " .. size) end
    local head = PeekBytes(8).Data
    local version = S.BE(head, 7, 2)
    if string.sub(head, 1, 6) ~= "LUKS\186\190" then S.Warn("no LUKS magic") end
    if version == 2 then
        if size < 4096 then S.Stop("a LUKS2 binary header needs 4096 bytes; the file has " .. size) end
        Luks2()
    else
        if version ~= 1 then S.Warn("version " .. version .. " is unknown: read as LUKS1") end
        Luks1()
    end
end)
