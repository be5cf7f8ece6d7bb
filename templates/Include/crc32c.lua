-- CRC-32C (Castagnoli: reflected, polynomial 0x82F63B78), which ext4 uses
-- for its metadata checksums (stored without the final inversion).

return {Update = require("crc32").Reflected(0x82F63B78)}
