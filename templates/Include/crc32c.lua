-- CRC-32C (Castagnoli: reflected, polynomial 0x82F63B78), which ext4 uses
-- for its metadata checksums (stored without the final inversion); built on
-- the library's 32-bit Xor since Lua 5.1 has no bit operators.

local function U(v)
    if v < 0 then return v + 4294967296 end
    return v
end

local table256 = {}
for n = 0, 255 do
    local c = n
    for _ = 1, 8 do
        if c % 2 == 1 then
            c = U(Xor(0x82F63B78, (c - 1) / 2))
        else
            c = c / 2
        end
    end
    table256[n] = c
end

local M = {}

-- Continues `crc` (0 to start) over the bytes of `s`.
function M.Update(crc, s)
    crc = U(Xor(crc, 0xFFFFFFFF))
    local byte = string.byte
    for i = 1, #s do
        local low = crc % 256
        crc = U(Xor(table256[Xor(low, byte(s, i))], (crc - low) / 256))
    end
    return U(Xor(crc, 0xFFFFFFFF))
end

return M
