-- CRC-32C (Castagnoli: reflected, polynomial 0x82F63B78), which ext4 uses
-- for its metadata checksums (stored without the final inversion), and
-- VHDX and XFS for their headers.

local update = require("crc32").Reflected(0x82F63B78)

return {
    Update = update,
    -- The CRC of `s` with the 4 bytes at `field` (counted from 1) taken as
    -- zeros: how a structure that holds its own checksum computes it.
    Masked = function(s, field)
        return update(0, string.sub(s, 1, field - 1) .. "\0\0\0\0" .. string.sub(s, field + 4))
    end,
}
