-- Long tables listed without hiding their end: the first entries up to
-- the listing limit, one note for the middle, and the last few entries,
-- which are often where a damaged or truncated file shows.
local S = require "layout"

local R = {}

R.TAIL = 16     -- entries kept at the end of a table cut by its limit

-- Calls each(i) for the listed entries of a table of `count` entries
-- (numbered from 0); `what` names them in the note for those left out.
-- each(i) returns false to end the table early (the file ended). The
-- caller seeks to each entry itself, since skipped ones move nothing.
-- Returns false when an entry ended the table.
function R.Each(count, limit, what, each)
    local head, tail = count, 0
    if count > limit then
        tail = math.min(R.TAIL, limit)
        head = limit - tail
    end
    for i = 0, head - 1 do
        if each(i) == false then return false end
    end
    if count > limit then
        S.Unlisted(head, count - tail, head, what)
        for i = count - tail, count - 1 do
            if each(i) == false then return false end
        end
    end
    return true
end

return R
