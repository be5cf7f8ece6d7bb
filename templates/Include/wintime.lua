-- Windows time stamps as comment text: FILETIME (100 ns ticks since 1601)
-- and the FAT date and time words, shown in UTC as their writers meant.
local K = require "mediakit"

local W = {}

local EPOCH_DIFFERENCE = 11644473600    -- seconds from 1601-01-01 to 1970-01-01

-- A FILETIME read as one number (S.U(8, ...)): exact to the second far
-- beyond any real date, though ticks above 2^53 lose their last digits.
function W.FileTime(v)
    if v == 0 then return "not set" end
    local seconds = math.floor(v / 10000000) - EPOCH_DIFFERENCE
    return K.Date(seconds) .. " UTC"
end

-- A FAT date word and time word (two-second steps).
function W.DosDateTime(date, time)
    if date == 0 and time == 0 then return "not set" end
    return string.format("%04d-%02d-%02d %02d:%02d:%02d", 1980 + math.floor(date / 512), math.floor(date / 32) % 16,
        date % 32, math.floor(time / 2048), math.floor(time / 32) % 64, (time % 32) * 2)
end

return W
