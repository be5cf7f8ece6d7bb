-- Inflates deflate data (the compression of zlib, gzip, ZIP, PNG and PDF)
-- in plain Lua 5.1, which has no bit operators: the bit buffer is a number
-- that arithmetic shifts, and Huffman codes are looked up in tables indexed
-- by the next input bits, so a symbol costs one lookup rather than a loop
-- over its bits.
--
-- The output is kept up to a limit and only counted past it, so a stream
-- that inflates to gigabytes costs no memory, and its end is still found.

local D = {}

local byte, char, concat = string.byte, string.char, table.concat

local pow2 = {}
for i = 0, 60 do pow2[i] = 2 ^ i end
local chars = {}
for i = 0, 255 do chars[i] = char(i) end

-- Length symbols 257..285 and distance symbols 0..29: base and extra bits.
local lbase, lext = {}, {}
do
    local base = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
        131, 163, 195, 227, 258}
    local ext = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0}
    for i = 1, 29 do lbase[256 + i], lext[256 + i] = base[i], ext[i] end
end
local dbase = {[0] = 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577}
local dext = {[0] = 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13}
local order = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15}

-- Codes up to this many bits are found by one lookup; longer ones, which
-- are rare by their nature, bit by bit.
local LOOKUP = 10
-- The window that back-references reach into, and how far the output table
-- grows before its older part is joined into a string.
local WINDOW = 32768
local FLUSH = 262144

local function Fail(reason) error({deflate = reason}, 0) end

-- A decoding table from code lengths lengths[0..n-1]. sym[v] and len[v]
-- give the symbol and code length for every value v of the next `bits`
-- input bits (codes are sent first bit first, so v holds them reversed);
-- count and symbol serve the codes longer than that. Returns nil for an
-- over-subscribed set of lengths, and whether the set is complete.
local function Build(lengths, n)
    local count = {}
    for l = 0, 15 do count[l] = 0 end
    for s = 0, n - 1 do
        local l = lengths[s]
        count[l] = count[l] + 1
    end
    local left, longest = 1, 0
    for l = 1, 15 do
        left = left * 2 - count[l]
        if left < 0 then return nil end
        if count[l] > 0 then longest = l end
    end
    local nextCode, offs, symbol = {}, {}, {}
    local code, at = 0, 0
    for l = 1, 15 do
        code = (code + (l > 1 and count[l - 1] or 0)) * 2
        nextCode[l] = code
        offs[l] = at
        at = at + count[l]
    end
    local bits = math.max(1, math.min(longest, LOOKUP))
    local sym, len = {}, {}
    local size = pow2[bits]
    for s = 0, n - 1 do
        local l = lengths[s]
        if l > 0 then
            symbol[offs[l]] = s
            offs[l] = offs[l] + 1
            local c = nextCode[l]
            nextCode[l] = c + 1
            if l <= bits then
                local r = 0
                for _ = 1, l do
                    local b = c % 2
                    r = r * 2 + b
                    c = (c - b) / 2
                end
                for v = r, size - 1, pow2[l] do
                    sym[v] = s
                    len[v] = l
                end
            end
        end
    end
    return {sym = sym, len = len, mask = size, count = count, symbol = symbol, longest = longest}, left == 0
end

-- A code longer than the lookup, decoded a bit at a time in canonical
-- order. Returns the symbol (nil for a code that the table lacks) and the
-- bit buffer and count after it.
local function Slow(h, buf, cnt)
    local code, first, index = 0, 0, 0
    local count = h.count
    for l = 1, 15 do
        local b = buf % 2
        buf = (buf - b) / 2
        code = code + b
        local c = count[l]
        if code - c < first then return h.symbol[index + code - first], buf, cnt - l end
        index = index + c
        first = (first + c) * 2
        code = code * 2
    end
    return nil, buf, cnt
end

local fixedLit, fixedDist
local function Fixed()
    if not fixedLit then
        local l = {}
        for s = 0, 287 do l[s] = s < 144 and 8 or s < 256 and 9 or s < 280 and 7 or 8 end
        fixedLit = Build(l, 288)
        local d = {}
        for s = 0, 29 do d[s] = 5 end
        fixedDist = Build(d, 30)
    end
    return fixedLit, fixedDist
end

-- Inflates the deflate data that starts at byte `start` of the string
-- `data`. At most `keep` bytes of output are kept (all when nil); past
-- them, `walk` decides whether inflating goes on to find the stream's end
-- (only counting) or stops there. Returns a table:
--   data     the output kept
--   size     the whole output's length, when the stream was inflated to its end
--   finish   the index in `data` after the stream's last byte, likewise
--   cut      true when output was left out because of `keep`
--   problem  nil, or why inflating stopped: "short" when `data` ends
--            inside the stream, else what is wrong with it
--   stopped  where a damaged stream stopped: the index in `data` of the
--            byte being read
--   blocks   where each deflate block of the kept output starts: its
--            first output byte (from 1) in blocks.out, its first input
--            byte (an index in `data`) in blocks.at
function D.Inflate(data, start, keep, walk)
    keep = keep or math.huge
    local size = #data
    local pos, buf, cnt = start, 0, 0
    -- out[1..n] holds output bytes base+1..base+n as one-character strings.
    local out, n, base = {}, 0, 0
    local pieces, saved = {}, 0       -- output kept so far, joined
    local safe                        -- output known to come from real input, once near the end
    local blockOut, blockAt = {}, {}
    local stopAt                      -- n at which Flush must run
    local done = false                -- the kept part is complete and walk is off

    local function Save(upto)
        upto = math.min(upto, keep)
        if upto > saved then
            pieces[#pieces + 1] = concat(out, "", saved - base + 1, upto - base)
            saved = upto
        end
    end

    local function Limits()
        stopAt = FLUSH
        if saved < keep and not walk and keep - base < FLUSH then stopAt = math.max(keep - base, 1) end
    end

    -- Saves the kept output and moves the window to the table's start.
    local function Flush()
        if saved < keep then
            Save(base + n)
            if saved >= keep and not walk then
                done = true
                return
            end
        end
        if n > WINDOW then
            if saved < keep then
                local from = n - WINDOW
                for i = 1, WINDOW do out[i] = out[from + i] end
            end
            -- Past the kept part the window's contents are never read.
            base = base + n - WINDOW
            n = WINDOW
        end
        Limits()
    end
    Limits()

    -- The data ends inside the stream; everything inflated so far came
    -- from real input.
    local function Short()
        safe = base + n
        Fail("short")
    end

    local function Bits(need)
        while cnt < need do
            if pos > size then Short() end
            buf = buf + byte(data, pos) * pow2[cnt]
            pos = pos + 1
            cnt = cnt + 8
        end
        local p = pow2[need]
        local v = buf % p
        buf = (buf - v) / p
        cnt = cnt - need
        return v
    end

    -- The symbols of a Huffman block until its end code. The hot loop
    -- works on locals, copied back when the block ends.
    local function Codes(lit, dist)
        local lsym, llen, lmask = lit.sym, lit.len, lit.mask
        local dsym, dlen, dmask = dist.sym, dist.len, dist.mask
        local b, c, p, o, m, stop = buf, cnt, pos, out, n, stopAt
        -- Where the block failed, and its output up to there.
        local function Stop(reason)
            buf, cnt, pos, n = b, c, p, m
            Fail(reason)
        end
        while true do
            -- 28 bits cover a length code and its extra bits, or a distance
            -- code and its extra bits; 3 more bytes keep the buffer within
            -- the 53 bits a number holds exactly.
            if c < 28 then
                if p + 2 <= size then
                    local x, y, z = byte(data, p, p + 2)
                    b = b + (x + y * 256 + z * 65536) * pow2[c]
                    p = p + 3
                    c = c + 24
                else
                    if c < 0 then Stop("short") end
                    safe = base + m
                    while c < 28 and p <= size do
                        b = b + byte(data, p) * pow2[c]
                        p = p + 1
                        c = c + 8
                    end
                end
            end
            local v = b % lmask
            local l = llen[v]
            local s
            if l then
                s = lsym[v]
                local q = pow2[l]
                b = (b - b % q) / q
                c = c - l
            else
                s, b, c = Slow(lit, b, c)
                if not s then Stop("invalid literal/length code") end
            end
            if s < 256 then
                m = m + 1
                o[m] = chars[s]
                if m >= stop then
                    n = m
                    Flush()
                    if done then break end
                    m, stop = n, stopAt
                end
            elseif s == 256 then
                break
            else
                local e = lext[s]
                if not e then Stop("invalid literal/length code") end
                local length = lbase[s]
                if e > 0 then
                    local q = pow2[e]
                    local x = b % q
                    length = length + x
                    b = (b - x) / q
                    c = c - e
                end
                if c < 28 then
                    if p + 2 <= size then
                        local x, y, z = byte(data, p, p + 2)
                        b = b + (x + y * 256 + z * 65536) * pow2[c]
                        p = p + 3
                        c = c + 24
                    else
                        if c < 0 then Stop("short") end
                        safe = base + m
                        while c < 28 and p <= size do
                            b = b + byte(data, p) * pow2[c]
                            p = p + 1
                            c = c + 8
                        end
                    end
                end
                v = b % dmask
                l = dlen[v]
                if l then
                    s = dsym[v]
                    local q = pow2[l]
                    b = (b - b % q) / q
                    c = c - l
                else
                    s, b, c = Slow(dist, b, c)
                    if not s then Stop("invalid distance code") end
                end
                e = dext[s]
                if not e then Stop("invalid distance code") end
                local distance = dbase[s]
                if e > 0 then
                    local q = pow2[e]
                    local x = b % q
                    distance = distance + x
                    b = (b - x) / q
                    c = c - e
                end
                if distance > base + m then Stop("invalid distance too far back") end
                for i = m + 1, m + length do o[i] = o[i - distance] end
                m = m + length
                if m >= stop then
                    n = m
                    Flush()
                    if done then break end
                    m, stop = n, stopAt
                end
            end
        end
        buf, cnt, pos, n = b, c, p, m
    end

    local function Stored()
        -- To the next byte boundary, and back over the whole bytes read ahead.
        cnt = cnt - cnt % 8
        pos = pos - cnt / 8
        buf, cnt = 0, 0
        if pos + 3 > size then Short() end
        local a, b, c, d = byte(data, pos, pos + 3)
        local length = a + b * 256
        if length + c + d * 256 ~= 65535 then Fail("invalid stored block lengths") end
        pos = pos + 4
        if pos + length - 1 > size then
            length = size - pos + 1
            -- What is there is still output; the stream is short all the same.
            while length > 0 and not done do
                local take = math.min(length, stopAt - n)
                if saved < keep then
                    for i = 1, take do out[n + i] = chars[byte(data, pos + i - 1)] end
                end
                n, pos, length = n + take, pos + take, length - take
                if n >= stopAt then Flush() end
            end
            Short()
        end
        while length > 0 and not done do
            local take = math.min(length, stopAt - n)
            if saved < keep then
                for i = 1, take do out[n + i] = chars[byte(data, pos + i - 1)] end
            end
            n, pos, length = n + take, pos + take, length - take
            if n >= stopAt then Flush() end
        end
    end

    local function Dynamic()
        local nlen = Bits(5) + 257
        local ndist = Bits(5) + 1
        local ncode = Bits(4) + 4
        if nlen > 286 or ndist > 30 then Fail("too many length or distance symbols") end
        local lengths = {}
        for i = 0, 18 do lengths[i] = 0 end
        for i = 1, ncode do lengths[order[i]] = Bits(3) end
        local lencode, complete = Build(lengths, 19)
        if not lencode or not complete then Fail("invalid code lengths set") end
        local index = 0
        while index < nlen + ndist do
            if cnt < 15 then
                while cnt < 24 and pos <= size do
                    buf = buf + byte(data, pos) * pow2[cnt]
                    pos = pos + 1
                    cnt = cnt + 8
                end
            end
            local symbol
            local v = buf % lencode.mask
            local l = lencode.len[v]
            if l then
                symbol = lencode.sym[v]
                buf = (buf - buf % pow2[l]) / pow2[l]
                cnt = cnt - l
            else
                symbol, buf, cnt = Slow(lencode, buf, cnt)
                if not symbol then Fail("invalid code lengths set") end
            end
            if cnt < 0 then Short() end
            if symbol < 16 then
                lengths[index] = symbol
                index = index + 1
            else
                local len, rep = 0, 0
                if symbol == 16 then
                    if index == 0 then Fail("invalid bit length repeat") end
                    len = lengths[index - 1]
                    rep = 3 + Bits(2)
                elseif symbol == 17 then
                    rep = 3 + Bits(3)
                else
                    rep = 11 + Bits(7)
                end
                if index + rep > nlen + ndist then Fail("invalid bit length repeat") end
                for _ = 1, rep do
                    lengths[index] = len
                    index = index + 1
                end
            end
        end
        if lengths[256] == 0 then Fail("invalid code -- missing end-of-block") end
        local litLengths, distLengths = {}, {}
        for i = 0, nlen - 1 do litLengths[i] = lengths[i] end
        for i = 0, ndist - 1 do distLengths[i] = lengths[nlen + i] end
        -- An incomplete set is allowed only as a single one-bit code.
        local lit, litComplete = Build(litLengths, nlen)
        if not lit or (not litComplete and lit.longest ~= 1) then Fail("invalid literal/lengths set") end
        local dist, distComplete = Build(distLengths, ndist)
        if not dist or (not distComplete and dist.longest > 1) then Fail("invalid distances set") end
        Codes(lit, dist)
    end

    local ok, err = pcall(function()
        repeat
            if saved < keep then
                -- An empty block gives way to the one after it.
                local k = #blockOut
                if k == 0 or blockOut[k] <= base + n then k = k + 1 end
                local consumed = 8 * (pos - start) - cnt
                blockOut[k] = base + n + 1
                blockAt[k] = start + (consumed - consumed % 8) / 8
            end
            local last = Bits(1)
            local kind = Bits(2)
            if kind == 0 then
                Stored()
            elseif kind == 1 then
                Codes(Fixed())
            elseif kind == 2 then
                Dynamic()
            else
                Fail("invalid block type")
            end
            if cnt < 0 then Short() end
        until last == 1 or done
    end)
    local problem
    if not ok then
        if type(err) ~= "table" or not err.deflate then error(err, 0) end
        problem = err.deflate
    end
    Save(base + n)
    local result = {data = concat(pieces), blocks = {out = blockOut, at = blockAt}, problem = problem,
        inflated = base + n}
    if problem == "short" and safe and safe < #result.data then
        result.data = string.sub(result.data, 1, safe)
    end
    if not problem and not done then
        result.size = base + n
        result.finish = pos - (cnt - cnt % 8) / 8
    elseif problem and problem ~= "short" then
        result.stopped = pos - (cnt - cnt % 8) / 8 - 1
    end
    result.cut = done or base + n > keep
    return result
end

-- The index in the inflated data's input of the deflate block that made
-- output byte `k` (from 1).
function D.Origin(result, k)
    local outs, ats = result.blocks.out, result.blocks.at
    local lo, hi = 1, #outs
    if hi == 0 then return nil end
    while lo < hi do
        local mid = math.ceil((lo + hi) / 2)
        if outs[mid] <= k then lo = mid else hi = mid - 1 end
    end
    return ats[lo]
end

-- The Adler-32 of a string, as zlib appends it.
function D.Adler32(s)
    local a, b = 1, 0
    local i, size = 1, #s
    while i <= size do
        -- 5552 bytes keep the sums below 2^53 before they are reduced.
        local last = math.min(size, i + 5551)
        for k = i, last do
            a = a + byte(s, k)
            b = b + a
        end
        a, b = a % 65521, b % 65521
        i = last + 1
    end
    return b * 65536 + a
end

-- A zlib stream (RFC 1950) at byte `start` of `data`: its two header bytes
-- checked, the deflate data inflated as D.Inflate does, and the Adler-32
-- after it read (result.adler) and, when every byte was kept, compared
-- (result.adlerOk). A header that is not zlib's gives a problem at once.
function D.Zlib(data, start, keep, walk)
    local cmf, flg = byte(data, start, start + 1)
    local problem
    if not flg then
        problem = "short"
    elseif cmf % 16 ~= 8 then
        problem = "not deflate (method " .. cmf % 16 .. ")"
    elseif cmf >= 128 then
        problem = "window size above 32 KiB"
    elseif (cmf * 256 + flg) % 31 ~= 0 then
        problem = "header check fails"
    elseif flg % 64 >= 32 then
        problem = "needs a preset dictionary"
    end
    if problem then return {data = "", blocks = {out = {}, at = {}}, problem = problem} end
    local result = D.Inflate(data, start + 2, keep, walk)
    if result.finish then
        if result.finish + 3 > #data then
            result.finish, result.size, result.problem = nil, nil, "short"
        else
            local a, b, c, d = byte(data, result.finish, result.finish + 3)
            result.adler = ((a * 256 + b) * 256 + c) * 256 + d
            if not result.cut then result.adlerOk = D.Adler32(result.data) == result.adler end
            result.finish = result.finish + 4
        end
    end
    return result
end

return D
