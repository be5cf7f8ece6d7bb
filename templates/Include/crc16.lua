-- CRC-16 with the polynomial 0x8005, not reflected, starting from 0: the
-- one FLAC frames end with. Built on the library's Xor (Lua 5.1 has no bit
-- operators).

local M = {}

local table256 = {}
for n = 0, 255 do
    local c = n * 256
    for _ = 1, 8 do
        c = c * 2
        if c >= 65536 then c = Xor(c - 65536, 0x8005) end
    end
    table256[n] = c
end

-- Continues `crc` (0 to start) over the bytes of `s`.
function M.Update(crc, s)
    local byte = string.byte
    for i = 1, #s do
        local high = (crc - crc % 256) / 256
        crc = Xor((crc % 256) * 256, table256[Xor(high, byte(s, i))])
    end
    return crc
end

return M
