-- FITS file: each header-data unit with its 80-character cards (keyword, value, comment), the mandatory keywords checked, the data's size from BITPIX, NAXISn, PCOUNT and GCOUNT, DATASUM and CHECKSUM verified, 2880-byte block padding
-- magic: 0 "SIMPLE  ="
-- extensions: fits fit fts fz
-- param: limit the most cards listed per header (default 20000; all: every one)
local S = require "layout"

local BLOCK = 2880
local CARD = 80
-- Units listed at most; checksums are summed over at most this much.
local HDU_LIMIT = 10000
local SUM_BUDGET = 256 * 1048576
local summed = 0

-- A card split into keyword, value text and comment. Values follow "= " in
-- columns 9 and 10; strings are quoted with '' for a quote inside.
local function Parse(card)
    local keyword = string.gsub(string.sub(card, 1, 8), " +$", "")
    if string.sub(card, 9, 10) ~= "= " or keyword == "COMMENT" or keyword == "HISTORY" or keyword == "" then
        return keyword, nil, string.sub(card, 9)
    end
    local rest = string.sub(card, 11)
    local value, comment
    local lead = string.match(rest, "^ *()")
    if string.sub(rest, lead, lead) == "'" then
        local i = lead + 1
        local parts = {}
        while i <= #rest do
            local c = string.sub(rest, i, i)
            if c == "'" then
                if string.sub(rest, i + 1, i + 1) == "'" then parts[#parts + 1] = "'" i = i + 2
                else break end
            else
                parts[#parts + 1] = c
                i = i + 1
            end
        end
        value = {text = string.gsub(table.concat(parts), " +$", ""), quoted = true}
        comment = string.match(string.sub(rest, i + 1), "^ */ ?(.-) *$")
    else
        local head = string.match(rest, "^ *[^/]*")
        value = {text = (string.gsub(string.gsub(head, "^ +", ""), " +$", ""))}
        comment = string.match(string.sub(rest, #head + 1), "^/ ?(.-) *$")
    end
    return keyword, value, comment
end

-- The 32-bit ones' complement sum of big-endian words, continued from `sum`.
local function OnesSum(s, sum)
    local byte = string.byte
    local hi, lo = math.floor(sum / 65536), sum % 65536
    for i = 1, #s - 3, 4 do
        local a, b, c, d = byte(s, i, i + 3)
        hi = hi + a * 256 + b
        lo = lo + c * 256 + d
        if i % 4096 == 1 then
            -- Fold the carries now and then, before the sums lose precision.
            local carry = math.floor(lo / 65536)
            lo, hi = lo % 65536, hi + carry
            carry = math.floor(hi / 65536)
            hi, lo = hi % 65536, lo + carry
        end
    end
    while hi >= 65536 or lo >= 65536 do
        local carryLo, carryHi = math.floor(lo / 65536), math.floor(hi / 65536)
        lo, hi = lo % 65536 + carryHi, hi % 65536 + carryLo
    end
    return hi * 65536 + lo
end

local function SumRange(from, size)
    local sum = 0
    local at, left = from, size
    while left > 0 do
        local n = math.min(left, 1048576)
        S.Seek(at)
        sum = OnesSum(PeekBytes(n).Data, sum)
        at, left = at + n, left - n
    end
    summed = summed + size
    return sum
end

-- The header of one unit from `at`: its cards listed, its keywords
-- returned (numbers and strings by keyword), and where the data starts.
local function Header(at, fileSize, index)
    local limit = S.Limit(20000)
    local keys = {}
    local n, finish = 0, nil
    local warnings = {}
    S.At(at)
    S.Struct("header", "Header")
    while true do
        local pos = at + n * CARD
        if pos + CARD > fileSize then
            S.At(pos)
            S.Warn("the file ends before the END card")
            break
        end
        S.Seek(pos)
        local card = PeekBytes(CARD).Data
        local keyword, value, comment = Parse(card)
        n = n + 1
        if keyword == "END" then
            S.At(pos)
            S.Seek(pos + CARD)
            S.Line("card", "END")
            finish = pos + CARD
            break
        end
        if value then
            keys[keyword] = value.quoted and value.text or tonumber(value.text) or value.text
        end
        if n <= limit then
            S.At(pos)
            PrintType("card")
            PrintName(keyword ~= "" and S.Printable(keyword) or "(blank)")
            if value then
                if value.quoted then PrintDoubleQuotedString(value.text) else PrintNumber(S.Printable(value.text)) end
                if comment and comment ~= "" then PrintSLComment(S.Printable(comment)) end
            elseif comment and string.match(comment, "%S") then
                PrintSLComment(S.Printable(string.gsub(comment, " +$", "")))
            end
            S.Seek(pos + CARD)
            CrLf()
        elseif n == limit + 1 then
            S.At(pos)
            S.Line("cards", "Cards", "more cards not listed" .. S.Hint())
        end
        if string.find(card, "[^\32-\126]") then warnings[#warnings + 1] = "card " .. n .. " holds bytes that are not ASCII text" end
    end
    if finish then
        local padded = math.ceil(finish / BLOCK) * BLOCK
        if padded > finish then
            local pad = math.min(padded, fileSize) - finish
            S.At(finish)
            local blank = pad > 0 and PeekBytes(pad).Data == string.rep(" ", pad)
            S.Raw(pad, "BYTE", "Padding[" .. S.Dec(pad) .. "]", function()
                if padded > fileSize then return "the header's last block is cut short", true end
                if not blank then return "should be spaces", true end
                return "spaces to the 2880-byte block"
            end, 8)
        end
        finish = padded
    end
    for i, w in ipairs(warnings) do if i <= 4 then S.Warn(w) end end
    S.End()
    return keys, finish
end

-- The mandatory keywords and the data's size they give, or nil and why.
local function DataSize(keys, primary)
    local bitpix, naxis = keys.BITPIX, keys.NAXIS
    if type(bitpix) ~= "number" or (bitpix ~= 8 and bitpix ~= 16 and bitpix ~= 32 and bitpix ~= 64
            and bitpix ~= -32 and bitpix ~= -64) then
        return nil, "BITPIX is missing or not 8, 16, 32, 64, -32 or -64"
    end
    if type(naxis) ~= "number" or naxis < 0 or naxis > 999 then return nil, "NAXIS is missing or out of range" end
    if naxis == 0 then return 0 end
    local count = 1
    local groups = primary and keys.NAXIS1 == 0 and keys.GROUPS == "T"
    for i = groups and 2 or 1, naxis do
        local v = keys["NAXIS" .. i]
        if type(v) ~= "number" or v < 0 then return nil, "NAXIS" .. i .. " is missing" end
        count = count * v
    end
    local pcount = type(keys.PCOUNT) == "number" and keys.PCOUNT or 0
    local gcount = type(keys.GCOUNT) == "number" and keys.GCOUNT or 1
    return math.abs(bitpix) / 8 * gcount * (pcount + count)
end

local function Unit(index, at, fileSize)
    local start = at
    S.At(at)
    local first = PeekBytes(math.min(CARD, fileSize - at)).Data
    local kind = at == 0 and "primary" or S.Printable(string.match(first, "^XTENSION= *'([^']*)") or "?")
    kind = string.gsub(kind, " +$", "")
    S.Struct("hdu", "Hdu[" .. index .. "]", index == 0 and "primary" or kind)
    local keys, dataAt = Header(at, fileSize, index)
    if not dataAt then S.End() return nil end
    if index == 0 and keys.SIMPLE ~= "T" then S.Warn("SIMPLE is not T: the file does not claim to follow the standard") end
    if index > 0 and not string.match(first, "^XTENSION=") then S.Warn("an extension must start with XTENSION") end
    local size, problem = DataSize(keys, index == 0)
    if not size then
        S.Warn(problem .. ": the data's size is unknown")
        S.End()
        return nil
    end
    local padded = math.ceil(size / BLOCK) * BLOCK
    if size > 0 then
        S.At(dataAt)
        local datasum = type(keys.DATASUM) == "string" and tonumber(keys.DATASUM)
        local whole = dataAt + padded <= fileSize
        local sum
        if datasum and whole and summed + padded <= SUM_BUDGET then sum = SumRange(dataAt, padded) end
        S.At(dataAt)
        S.Block(size, "BYTE", "Data[" .. S.Dec(size) .. "]", function()
            if sum then
                if sum ~= datasum then return "DATASUM is " .. S.Dec(datasum) .. "; the data sums to " .. S.Dec(sum), true end
                return "DATASUM matches"
            end
        end, 16, function(want, left)
            return string.format("the header gives %.0f bytes of data; the file ends %.0f bytes in", want, left)
        end)
        if padded > size and dataAt + size < fileSize then
            local pad = math.min(dataAt + padded, fileSize) - (dataAt + size)
            S.Block(pad, "BYTE", "Padding[" .. S.Dec(pad) .. "]", function()
                if dataAt + padded > fileSize then return "the data's last block is cut short", true end
                return "zeros to the 2880-byte block"
            end, 8)
        end
    end
    if type(keys.CHECKSUM) == "string" and #keys.CHECKSUM == 16 and dataAt + padded <= fileSize
            and summed + dataAt + padded - start <= SUM_BUDGET then
        -- The whole unit, header included, sums to all ones when CHECKSUM is right.
        local total = SumRange(start, dataAt + padded - start)
        S.At(dataAt + padded)
        if total == 0xFFFFFFFF or total == 0 then S.Note("CHECKSUM: the unit sums to -0, as it should")
        else S.Warn("CHECKSUM: the unit sums to " .. S.Hex(total, 8) .. ", not -0") end
    end
    S.End()
    return dataAt + padded
end

S.Run(function()
    S.Begin(10, 14, 50)
    local fileSize = S.Left()
    local at, index = 0, 0
    while at < fileSize and index < HDU_LIMIT do
        local nextAt = Unit(index, at, fileSize)
        if not nextAt then return end
        at, index = nextAt, index + 1
        if at < fileSize and fileSize - at < CARD then break end
    end
    if at < fileSize then
        S.At(at)
        local rest = PeekBytes(math.min(fileSize - at, BLOCK)).Data
        S.Block(fileSize - at, "BYTE", "Trailing[" .. S.Dec(fileSize - at) .. "]", function()
            if rest == string.rep("\0", #rest) then return "zeros after the last unit" end
            return "after the last unit and not a header", true
        end)
    end
end)
