-- Listing lines for bytes that exist only after inflating: every line
-- needs a file offset, so each carries the offset of the deflate block its
-- bytes came from, and the fold around them says so.
local S = require "layout"
local D = require "deflate"

local I = {}

-- Output kept from one stream unless -D inflate says otherwise: enough for
-- any header or object stream, small enough that a bomb costs a moment.
local DEFAULT = 1048576

-- How many bytes of one stream to keep (the parameter "inflate").
function I.Limit()
    return S.Limit(DEFAULT, "inflate")
end

-- Inflates the stream in the `length` bytes at file offset `at` (zlib's
-- wrapper when `zlib`), keeping at most `want` bytes (the limit when nil).
-- With `walk` the stream is inflated to its end to find where it ends;
-- otherwise only as far as the kept bytes need. The bytes are read from a
-- window of `hint` bytes (or what the kept bytes likely need, or all of
-- them when walking) that doubles while the stream runs past it. The
-- result is deflate's (see Include/deflate.lua) with `base`, the file
-- offset of the input's first byte, and `limited` when the limit rather
-- than `want` cut the output.
function I.Inflate(at, length, want, zlib, walk, hint)
    local limit = I.Limit()
    local keep = math.min(want or limit, limit)
    local inflate = zlib and D.Zlib or D.Inflate
    local resume = S.GetFilePosition()
    S.Seek(at)
    -- Compressed data is rarely larger than what it inflates to (stored
    -- blocks add a few bytes), so the kept bytes and a little more are
    -- read first.
    local window = math.min(length, hint or (walk and length or keep + 1024))
    local result
    while true do
        result = inflate(window > 0 and PeekBytes(window).Data or "", 1, keep, walk)
        if result.problem ~= "short" or window >= length then break end
        window = math.min(length, math.max(window * 2, 4096))
    end
    S.SetFilePosition(resume)
    result.base = at
    result.limited = result.cut and keep == limit
    return result
end

-- The file offset for output byte `k` (from 1): its deflate block's.
function I.Offset(result, k)
    return result.base + (D.Origin(result, k) or 1) - 1
end

local function Comment(comment, warn)
    S.Comment(function() return comment, warn end)
end

-- A line at file offset `at` whose value is a quoted string (escaped by
-- the library, so bytes from the file are shown safely).
function I.Text(at, typ, name, s, comment, warn)
    S.At(at)
    PrintType(typ)
    PrintName(name)
    PrintDoubleQuotedString(s)
    Comment(comment, warn)
    CrLf()
end

-- A line at file offset `at` whose value is a number or other text of our
-- own making.
function I.Value(at, typ, name, text, comment, warn)
    S.At(at)
    PrintType(typ)
    PrintName(name)
    PrintNumber(text)
    Comment(comment, warn)
    CrLf()
end

-- Opens a fold for inflated bytes at their first block's offset. Returns
-- the cursor to hand to I.Close.
function I.Open(result, typ, name, comment)
    local resume = S.Pos()
    S.At(I.Offset(result, 1))
    S.Struct(typ, name, (comment and comment .. "; " or "")
        .. "inflated: lines carry the offset of the deflate block they come from")
    return resume
end

-- A note when the inflate limit cut the stream's output.
function I.Note(result)
    if result.limited then
        S.Note(string.format("%.0f bytes inflated; the rest is not listed%s", #result.data, S.Hint("inflate")))
    end
end

-- A warning when the stream `what` could not be inflated to its end or
-- its Adler-32 does not match what it inflated to.
function I.Check(result, what)
    local problem = result.problem
    if problem == "short" then
        S.Warn(string.format("%s ends inside its deflate data (after %.0f bytes inflated)", what, result.inflated or 0))
    elseif problem then
        S.Warn(string.format("%s is damaged: %s (after %.0f bytes inflated)", what, problem, result.inflated or 0))
    elseif result.adlerOk == false then
        S.Warn(what .. ": the Adler-32 does not match the inflated bytes")
    end
end

-- Notes a stream cut at the inflate limit, closes the fold and puts the
-- cursor back where I.Open found it.
function I.Close(result, resume)
    I.Note(result)
    S.End()
    S.At(resume)
end

return I
