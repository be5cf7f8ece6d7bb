-- Reflected CRC-32s, built on the library's 32-bit Xor since Lua 5.1 has no
-- bit operators: the one PNG and ZIP use (polynomial 0xEDB88320) as
-- M.Update, and any other polynomial through M.Reflected.

local function U(v)
    if v < 0 then return v + 4294967296 end
    return v
end

local M = {}

-- An Update(crc, s) function for the reflected polynomial `poly`: it
-- continues `crc` (0 to start) over the bytes of `s`.
function M.Reflected(poly)
    local table256 = {}
    for n = 0, 255 do
        local c = n
        for _ = 1, 8 do
            if c % 2 == 1 then
                c = U(Xor(poly, (c - 1) / 2))
            else
                c = c / 2
            end
        end
        table256[n] = c
    end
    return function(crc, s)
        crc = U(Xor(crc, 0xFFFFFFFF))
        local byte = string.byte
        for i = 1, #s do
            local low = crc % 256
            crc = U(Xor(table256[Xor(low, byte(s, i))], (crc - low) / 256))
        end
        return U(Xor(crc, 0xFFFFFFFF))
    end
end

M.Update = M.Reflected(0xEDB88320)

return M
