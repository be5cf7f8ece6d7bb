-- Long runs of like entries (chunks, members, objects): past the listing
-- limit the middle of the run is summed up on one line and its last
-- entries are listed again, so the end of a structure never hides behind
-- the limit.
local S = require "layout"

local R = {}

-- Entries listed again at the end of a run that went past the limit.
local TAIL = 4

-- Called once `limit` entries of a run are listed, with the cursor on the
-- next one. pass() moves the cursor past one entry of the run and returns
-- true, or returns false where the run ends (a bounded pass: it must end).
-- The entries passed, but for the last few, are summed up in a note naming
-- them `what` (a text, or a function of their count and the bytes they
-- span that returns one) at the first one's offset; the cursor is left on
-- the first of those last few. Returns how many entries the caller lists
-- from there, and how many it passed in all.
function R.Skip(limit, pass, what)
    local keep = math.min(TAIL, limit)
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
        S.Unlisted(limit, limit + passed - listed, limit, what)
    end
    S.At(resume)
    return listed, passed
end

-- Which entries of a table of `count` to list under `limit`: the first
-- `limit` and the last few. Returns the number listed from the start and
-- the index (from 0) where listing resumes for the tail.
function R.Ends(count, limit)
    local keep = math.min(TAIL, limit)
    if count <= limit + keep then return count, count end
    return limit, count - keep
end

return R
