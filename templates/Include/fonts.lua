-- Helpers the font templates share: the sfnt table checksum, and the
-- padding between the blocks of a WOFF file.
local S = require "layout"

local F = {}

-- The sfnt checksum of a table's bytes: the sum of its big-endian 32-bit
-- words, the last one padded with zeros, modulo 2^32. In head,
-- checkSumAdjustment (bytes 9 to 12) counts as zero.
function F.Checksum(s, isHead)
    if isHead and #s >= 12 then s = string.sub(s, 1, 8) .. "\0\0\0\0" .. string.sub(s, 13) end
    local pad = (4 - #s % 4) % 4
    if pad > 0 then s = s .. string.rep("\0", pad) end
    local sum, byte = 0, string.byte
    -- Reduced every 64 KiB, well before the sum leaves exact doubles.
    for from = 1, #s, 65536 do
        for i = from, math.min(from + 65535, #s), 4 do
            local a, b, c, d = byte(s, i, i + 3)
            sum = sum + ((a * 256 + b) * 256 + c) * 256 + d
        end
        sum = sum % 4294967296
    end
    return sum
end

-- Bytes between the blocks from `from` to `to`: fewer than 4 zeros are the
-- padding that keeps blocks on 4-byte boundaries; anything else is warned
-- about as `stray` (what nothing points at).
function F.Gap(from, to, stray)
    if to <= from then return end
    S.At(from)
    local padding = to - from < 4 and PeekBytes(to - from).Data == string.rep("\0", to - from)
    S.Raw(to - from, "BYTE", "Padding[" .. S.Dec(to - from) .. "]", function()
        if not padding then return stray, true end
    end)
end

return F
