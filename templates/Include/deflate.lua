-- Finds where a deflate stream ends without keeping its output: every
-- block is decoded (Huffman codes, lengths and distances) because nothing
-- else tells where it ends, but no bytes are produced, only counted.
--
-- Skip(data, start) walks the stream that begins at byte `start` of the
-- string `data`; it returns the index of the first byte after the stream
-- and the number of bytes the stream inflates to, or nil and the reason.
-- A stream that runs past the end of `data` gives nil and "short".

local D = {}

local lbase = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
    131, 163, 195, 227, 258}
local lext = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0}
local dbase = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577}
local dext = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13}
local order = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15}
local pow2 = {}
for i = 0, 31 do pow2[i] = 2 ^ i end

local function Fail(reason) error({deflate = reason}, 0) end

-- Canonical Huffman table from code lengths (0-based symbols): counts per
-- length and symbols in code order. Returns the table and how many codes
-- are left unused (negative: over-subscribed).
local function Build(lengths, n)
    local count, offs, symbol = {}, {}, {}
    for len = 0, 15 do count[len] = 0 end
    for s = 0, n - 1 do count[lengths[s]] = count[lengths[s]] + 1 end
    local left = 1
    for len = 1, 15 do
        left = left * 2 - count[len]
        if left < 0 then return nil, left end
    end
    offs[1] = 0
    for len = 1, 14 do offs[len + 1] = offs[len] + count[len] end
    for s = 0, n - 1 do
        local len = lengths[s]
        if len ~= 0 then
            symbol[offs[len]] = s
            offs[len] = offs[len] + 1
        end
    end
    return {count = count, symbol = symbol}, left
end

local fixedLength, fixedDistance

function D.Skip(data, start)
    local pos, buf, cnt = start, 0, 0
    local size = #data
    local out = 0

    local function Bits(need)
        while cnt < need do
            if pos > size then Fail("short") end
            buf = buf + string.byte(data, pos) * pow2[cnt]
            pos = pos + 1
            cnt = cnt + 8
        end
        local p = pow2[need]
        local v = buf % p
        buf = (buf - v) / p
        cnt = cnt - need
        return v
    end

    local function Decode(h)
        local code, first, index = 0, 0, 0
        local count = h.count
        for len = 1, 15 do
            if cnt == 0 then
                if pos > size then Fail("short") end
                buf = string.byte(data, pos)
                pos = pos + 1
                cnt = 8
            end
            local bit = buf % 2
            buf = (buf - bit) / 2
            cnt = cnt - 1
            code = code + bit
            local c = count[len]
            if code - c < first then return h.symbol[index + code - first] end
            index = index + c
            first = (first + c) * 2
            code = code * 2
        end
        Fail("invalid Huffman code")
    end

    local function Codes(lencode, distcode)
        while true do
            local symbol = Decode(lencode)
            if symbol < 256 then
                out = out + 1
            elseif symbol == 256 then
                return
            else
                symbol = symbol - 256
                if symbol > 29 then Fail("invalid length code") end
                local len = lbase[symbol] + Bits(lext[symbol])
                local d = Decode(distcode) + 1
                if d > 30 then Fail("invalid distance code") end
                local dist = dbase[d] + Bits(dext[d])
                if dist > out then Fail("a distance reaches back before the start") end
                out = out + len
            end
        end
    end

    local function Stored()
        buf, cnt = 0, 0
        if pos + 3 > size then Fail("short") end
        local a, b, c, d = string.byte(data, pos, pos + 3)
        local len = a + b * 256
        if len + c + d * 256 ~= 65535 then Fail("stored block length does not match its complement") end
        pos = pos + 4
        if pos + len - 1 > size then Fail("short") end
        pos = pos + len
        out = out + len
    end

    local function Dynamic()
        local nlen = Bits(5) + 257
        local ndist = Bits(5) + 1
        local ncode = Bits(4) + 4
        if nlen > 286 or ndist > 30 then Fail("too many length or distance codes") end
        local lengths = {}
        for i = 0, 18 do lengths[i] = 0 end
        for i = 1, ncode do lengths[order[i]] = Bits(3) end
        local lencode, err = Build(lengths, 19)
        if not lencode or err ~= 0 then Fail("incomplete code length code") end
        local index = 0
        while index < nlen + ndist do
            local symbol = Decode(lencode)
            if symbol < 16 then
                lengths[index] = symbol
                index = index + 1
            else
                local len, rep = 0, 0
                if symbol == 16 then
                    if index == 0 then Fail("repeat with no first length") end
                    len = lengths[index - 1]
                    rep = 3 + Bits(2)
                elseif symbol == 17 then
                    rep = 3 + Bits(3)
                else
                    rep = 11 + Bits(7)
                end
                if index + rep > nlen + ndist then Fail("too many lengths") end
                for _ = 1, rep do
                    lengths[index] = len
                    index = index + 1
                end
            end
        end
        if lengths[256] == 0 then Fail("no end-of-block code") end
        local litLengths, distLengths = {}, {}
        for i = 0, nlen - 1 do litLengths[i] = lengths[i] end
        for i = 0, ndist - 1 do distLengths[i] = lengths[nlen + i] end
        local used = 0
        for i = 0, nlen - 1 do if litLengths[i] ~= 0 then used = used + 1 end end
        local lit
        lit, err = Build(litLengths, nlen)
        if not lit or (err > 0 and used ~= 1) then Fail("incomplete literal/length code") end
        used = 0
        for i = 0, ndist - 1 do if distLengths[i] ~= 0 then used = used + 1 end end
        local dist
        dist, err = Build(distLengths, ndist)
        if not dist or (err > 0 and used ~= 1) then Fail("incomplete distance code") end
        Codes(lit, dist)
    end

    if not fixedLength then
        local l = {}
        for s = 0, 287 do l[s] = s < 144 and 8 or s < 256 and 9 or s < 280 and 7 or 8 end
        fixedLength = Build(l, 288)
        local d = {}
        for s = 0, 29 do d[s] = 5 end
        fixedDistance = Build(d, 30)
    end

    local ok, err = pcall(function()
        repeat
            local last = Bits(1)
            local kind = Bits(2)
            if kind == 0 then Stored()
            elseif kind == 1 then Codes(fixedLength, fixedDistance)
            elseif kind == 2 then Dynamic()
            else Fail("invalid block type 3") end
        until last == 1
    end)
    if not ok then
        if type(err) == "table" and err.deflate then return nil, err.deflate end
        error(err, 0)
    end
    return pos, out
end

return D
