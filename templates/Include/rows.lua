-- Long tables listed without hiding their end: the first entries up to
-- the listing limit, one note for the middle, and the last few entries,
-- which are often where a damaged or truncated file shows.
local S = require "layout"

local R = {}

R.TAIL = 16     -- entries kept at the end of a table cut by its limit

-- Which entries of a table of `count` to list under `limit`: those
-- before the first result and those from the second on (numbered from 0).
function R.Ends(count, limit)
    if count <= limit then return count, count end
    local tail = math.min(R.TAIL, limit)
    return limit - tail, count - tail
end

-- Calls each(i) for the listed entries of a table of `count` entries
-- (numbered from 0); `what` names them in the note for those left out.
-- each(i) returns false to end the table early (the file ended). The
-- caller seeks to each entry itself, since skipped ones move nothing.
-- Returns false when an entry ended the table.
function R.Each(count, limit, what, each)
    local head, tail = R.Ends(count, limit)
    for i = 0, head - 1 do
        if each(i) == false then return false end
    end
    if tail < count then
        S.Unlisted(head, tail, head, what)
        for i = tail, count - 1 do
            if each(i) == false then return false end
        end
    end
    return true
end

-- Entries of a run read in order (chunks, members, objects), whose length
-- only reading tells, listed before its middle is passed over.
function R.Head(limit)
    return limit - math.min(R.TAIL, limit)
end

-- Called once R.Head(limit) entries of a run are listed, with the cursor on
-- the next one. pass() moves the cursor past one entry of the run and
-- returns true, or returns false where the run ends (it must end). The
-- entries passed, but for the last few, are summed up in a note naming them
-- `what` (a text, or a function of their count and the bytes they span that
-- returns one) at the first one's offset; the cursor is left on the first
-- of those last few. Returns how many entries the caller lists from there,
-- and how many it passed in all.
function R.Skip(limit, pass, what)
    local keep = math.min(R.TAIL, limit)
    local head = limit - keep
    local first = S.Pos()
    local starts, passed = {}, 0
    while true do
        local at = S.Pos()
        if not pass() then break end
        passed = passed + 1
        starts[(passed - 1) % (keep + 1) + 1] = at
    end
    local listed = math.min(passed, keep)
    local resume = listed > 0 and starts[(passed - listed) % (keep + 1) + 1] or S.Pos()
    if passed > listed then
        if type(what) == "function" then what = what(passed - listed, resume - first) end
        S.At(first)
        S.Unlisted(head, head + passed - listed, head, what)
    end
    S.At(resume)
    return listed, passed
end

-- A stream of values to the end of the file at `size`, each of which says
-- where it ends (a CBOR sequence, a MessagePack stream), named `name`[i].
-- list(name) lists the value at the cursor, spending from the budget that
-- budget() tells and budget(n) sets. Once it has run out, skip(at, size)
-- walks the rest (where the value at `at` ends, nil where it is damaged),
-- one line of type `what` named `title` counts all but the last, and the
-- last is listed with `tail` to spend.
function R.Stream(size, name, what, title, tail, list, skip, budget)
    local index = 0
    while S.Pos() < size do
        if budget() <= 0 then
            local at, count, last = S.Pos(), 0, nil
            local finish = at
            while finish and finish < size do
                last, count = finish, count + 1
                finish = skip(finish, size)
            end
            if count > 1 then
                S.At(at)
                S.Line(what, title, string.format("%d %s not listed%s", count - 1, what, S.Hint()))
                index = index + count - 1
            end
            S.At(last)
            budget(tail)
            list(name .. "[" .. index .. "]")
            budget(0)
            return
        end
        list(name .. "[" .. index .. "]")
        index = index + 1
    end
end

return R
