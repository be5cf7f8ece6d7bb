-- Disk image (MBR/GPT): boot code, partition entries, extended partitions through their EBR chain, GPT headers and entries with their CRCs
-- magic: 510 55 AA
-- magic: 512 "EFI PART"
-- extensions: img raw dd hdd mbr
-- param: limit the most entries listed per table (default 1024; all: every one)
local S = require "layout"
local D = require "disk"
local crc32 = require "crc32"

local SECTOR = 512

local mbrTypes = {
    [0x00] = "empty", [0x01] = "FAT12", [0x04] = "FAT16 below 32 MiB", [0x05] = "extended",
    [0x06] = "FAT16", [0x07] = "NTFS/exFAT/HPFS", [0x0B] = "FAT32 (CHS)", [0x0C] = "FAT32 (LBA)",
    [0x0E] = "FAT16 (LBA)", [0x0F] = "extended (LBA)", [0x11] = "hidden FAT12", [0x14] = "hidden FAT16 below 32 MiB",
    [0x16] = "hidden FAT16", [0x17] = "hidden NTFS", [0x1B] = "hidden FAT32", [0x1C] = "hidden FAT32 (LBA)",
    [0x27] = "Windows recovery", [0x42] = "Windows dynamic disk", [0x82] = "Linux swap / Solaris",
    [0x83] = "Linux", [0x85] = "Linux extended", [0x8E] = "Linux LVM", [0xA5] = "FreeBSD", [0xA6] = "OpenBSD",
    [0xA8] = "Darwin UFS", [0xA9] = "NetBSD", [0xAB] = "Darwin boot", [0xAF] = "HFS / HFS+", [0xBF] = "Solaris",
    [0xDA] = "non-file-system data", [0xEE] = "GPT protective", [0xEF] = "EFI system", [0xFD] = "Linux RAID",
}

local gptTypes = {
    ["C12A7328-F81F-11D2-BA4B-00A0C93EC93B"] = "EFI system",
    ["21686148-6449-6E6F-744E-656564454649"] = "BIOS boot",
    ["024DEE41-33E7-11D3-9D69-0008C781F39F"] = "MBR partition scheme",
    ["0FC63DAF-8483-4772-8E79-3D69D8477DE4"] = "Linux file system",
    ["0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"] = "Linux swap",
    ["E6D6D379-F507-44C2-A23C-238F2A3DF928"] = "Linux LVM",
    ["A19D880F-05FC-4D3B-A006-743F0F84911E"] = "Linux RAID",
    ["933AC7E1-2EB4-4F13-B844-0E14E2AEF915"] = "Linux /home",
    ["3B8F8425-20E0-4F3B-907F-1A25A76F98E8"] = "Linux /srv",
    ["4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709"] = "Linux root (x86-64)",
    ["44479540-F297-41B2-9AF7-D131D5F0458A"] = "Linux root (x86)",
    ["BC13C2FF-59E6-4262-A352-B275FD6F7172"] = "Linux extended boot",
    ["CA7D7CCB-63ED-4C53-861C-1742536059CC"] = "LUKS",
    ["EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"] = "Microsoft basic data",
    ["E3C9E316-0B5C-4DB8-817D-F92DF00215AE"] = "Microsoft reserved",
    ["DE94BBA4-06D1-4D40-A16A-BFD50179D6AC"] = "Windows recovery",
    ["5808C8AA-7E8F-42E0-85D2-E1E90434CFB3"] = "Windows LDM metadata",
    ["AF9B60A0-1431-4F62-BC68-3311714A69AD"] = "Windows LDM data",
    ["48465300-0000-11AA-AA11-00306543ECAC"] = "Apple HFS+",
    ["7C3457EF-0000-11AA-AA11-00306543ECAC"] = "Apple APFS",
    ["516E7CB4-6ECF-11D6-8FF8-00022D09712B"] = "FreeBSD data",
    ["83BD6B9D-7F41-11DC-BE0B-001560B84F0F"] = "FreeBSD boot",
    ["6A898CC3-1DD2-11B2-99A6-080020736631"] = "Solaris /usr or ZFS",
}

local attributeNames = {{1, "required by the platform"}, {2, "no block I/O protocol"}, {4, "legacy BIOS bootable"}}

-- Logical partitions followed at most; a longer chain is cut short.
local EBR_LIMIT = 128
-- Used GPT entries listed at most.
local ENTRY_LIMIT = S.Limit(1024)

local function IsExtended(t)
    return t == 0x05 or t == 0x0F or t == 0x85
end

local function Chs(item)
    local head, b2, b3 = string.byte(item, 1, 3)
    local sector = b2 % 64
    local cylinder = b3 + 256 * math.floor(b2 / 64)
    return string.format("cylinder %d, head %d, sector %d", cylinder, head, sector)
end

-- The sector after the last one a partition takes, over every table read
-- (a protective entry's size is a placeholder and does not count), and the
-- number of partitions in use.
local diskEnd, used = 0, 0

-- One 16-byte entry; `base` is the LBA its start counts from. Returns
-- the type, the start as stored and the sector count.
local function Entry(index, base, role)
    local head = PeekBytes(16).Data
    local kind = D.u8(head, 5)
    local start, count = D.u32(head, 9), D.u32(head, 13)
    if kind ~= 0 then used = used + 1 end
    if kind ~= 0 and kind ~= 0xEE then diskEnd = math.max(diskEnd, base + start + count) end
    local title = kind == 0 and "unused" or (mbrTypes[kind] or "type " .. S.Hex(kind, 2))
    if kind ~= 0 and role then title = title .. ", " .. role end
    S.Struct("struct", "PartitionEntry[" .. index .. "]", title)
    S.U(1, "BYTE", "Status", function(v)
        if v == 0x80 then return "active (bootable)" end
        if v == 0 then return "inactive" end
        return "invalid status", true
    end, Hex)
    D.Value(3, "CHS", "FirstSector", S.HexBytes(string.sub(head, 2, 4)), Chs)
    S.U(1, "BYTE", "Type", S.Enum(mbrTypes), Hex)
    D.Value(3, "CHS", "LastSector", S.HexBytes(string.sub(head, 6, 8)), Chs)
    S.U(4, "DWORD", "FirstLBA", function(v)
        if kind == 0 then return nil end
        return "absolute LBA " .. S.Dec(base + v) .. ", offset " .. S.Hex((base + v) * SECTOR)
    end)
    S.U(4, "DWORD", "Sectors", function(v) return kind ~= 0 and D.Size(v * SECTOR) or nil end)
    S.End()
    return kind, start, count
end

-- The four entries and the boot mark of an MBR or EBR sector at the
-- cursor. `roles` names what each entry means inside an EBR.
local function Table(base, roles)
    local entries = {}
    for i = 0, 3 do
        local kind, start, count = Entry(i, i == 1 and roles and roles.linkBase or base, roles and roles[i + 1])
        entries[i + 1] = {kind = kind, start = start, count = count}
    end
    S.U(2, "WORD", "BootSignature", function(v)
        if v == 0xAA55 then return "55 AA" end
        return "not 55 AA", true
    end, Hex)
    return entries
end

local function ExtendedChain(size, extStart)
    local seen = {}
    local next = 0
    for n = 0, EBR_LIMIT do
        if n == EBR_LIMIT then
            S.Warn("more than " .. EBR_LIMIT .. " logical partitions: the chain is not followed further")
            return
        end
        local lba = extStart + next
        if seen[lba] then
            S.Warn("the EBR chain loops back to LBA " .. S.Dec(lba))
            return
        end
        seen[lba] = true
        local offset = lba * SECTOR
        if offset + SECTOR > size then
            if offset >= D.TWO32 then
                S.Warn("EBR at LBA " .. S.Dec(lba) .. " lies beyond 4 GiB: not reachable")
            else
                S.Warn("EBR at LBA " .. S.Dec(lba) .. " lies past the end of the file")
            end
            return
        end
        S.At(offset + 446)
        S.Struct("sector", "EBR[" .. n .. "]", "LBA " .. S.Dec(lba) .. ", logical partition " .. (n + 5))
        local entries = Table(lba, {"logical partition", "next EBR", linkBase = extStart})
        S.End()
        local link = entries[2]
        if link.kind == 0 or link.start == 0 then return end
        if not IsExtended(link.kind) then
            S.Warn("the link entry of EBR[" .. n .. "] is not of an extended type")
            return
        end
        next = link.start
    end
end

local function GptHeader(size, lba, title)
    local offset = lba * SECTOR
    S.At(offset)
    S.Struct("sector", title, "LBA " .. S.Dec(lba))
    local head = PeekBytes(math.min(SECTOR, S.Left())).Data
    if #head < 92 then S.Stop("GPT header cut short") end
    local headerSize = D.u32(head, 13)
    local computed
    if headerSize >= 92 and headerSize <= #head then
        local bytes = string.sub(head, 1, 16) .. "\0\0\0\0" .. string.sub(head, 21, headerSize)
        computed = crc32.Update(0, bytes)
    end
    S.Text(8, "CHAR", "Signature[8]", function(v) if v ~= "EFI PART" then return "not EFI PART", true end end)
    S.U(4, "DWORD", "Revision", function(v) return math.floor(v / 65536) .. "." .. v % 65536 end, Hex)
    S.U(4, "DWORD", "HeaderSize", function(v)
        if not computed then return "out of range", true end
    end)
    S.U(4, "DWORD", "HeaderCrc32", function(v)
        if not computed then return "not checked" end
        if v == computed then return "OK" end
        return "mismatch: computed " .. S.Hex(computed, 8), true
    end, Hex)
    S.U(4, "DWORD", "Reserved")
    local info = {}
    info.my = S.U(8, "QWORD", "MyLBA", function(v) if v ~= lba then return "not this sector's LBA", true end end)
    info.alternate = S.U(8, "QWORD", "AlternateLBA")
    S.U(8, "QWORD", "FirstUsableLBA")
    S.U(8, "QWORD", "LastUsableLBA")
    D.Guid("GUID", "DiskGUID")
    info.entries = S.U(8, "QWORD", "PartitionEntryLBA", function(v) return "offset " .. S.Hex(v * SECTOR) end)
    info.count = S.U(4, "DWORD", "NumberOfPartitionEntries")
    info.entrySize = S.U(4, "DWORD", "SizeOfPartitionEntry")
    info.entriesCrc = S.U(4, "DWORD", "PartitionEntryArrayCrc32", nil, Hex)
    local rest = math.min(SECTOR, S.Left() + 92) - 92
    if headerSize > 92 and headerSize <= SECTOR then
        rest = math.min(rest, headerSize - 92)
        S.Raw(rest, "BYTE", "Extra[" .. rest .. "]")
        rest = math.min(SECTOR, S.Left() + headerSize) - headerSize
    end
    if rest > 0 then
        local pad = ReadBytes(rest).Data
        PrintType("BYTE")
        PrintName("Reserved[" .. rest .. "]")
        PrintNumber(S.HexBytes(pad, 8))
        if D.Zero(pad) then PrintSLComment("zero") else PrintWarningComment("not zero") end
        CrLf()
    end
    S.End()
    return info
end

local function GptEntries(size, info)
    local count, entrySize = info.count, info.entrySize
    if entrySize < 128 or entrySize > 65536 or count > 65536 then
        S.Warn("entry size " .. entrySize .. " or count " .. count .. " out of range: entries not listed")
        return
    end
    local offset = info.entries * SECTOR
    local total = count * entrySize
    if offset >= size then
        S.Warn("the partition entries lie past the end of the file")
        return
    end
    S.At(offset)
    S.Struct("array", "PartitionEntries[" .. count .. "]", "LBA " .. S.Dec(info.entries) .. ", " .. entrySize .. " bytes each")
    local reach = math.min(total, size - offset)
    -- Arrays up to 256 KiB are read at once and their CRC checked; larger
    -- ones (damaged counts) entry by entry, unchecked.
    local whole = reach <= 262144
    local all = whole and reach > 0 and PeekBytes(reach).Data or ""
    local computed = whole and crc32.Update(0, all)
    local unused, listed = 0, 0
    local function Unused()
        if unused > 0 then
            S.Line("", "(" .. unused .. " unused)", "entries of zero type GUID")
            unused = 0
        end
    end
    for i = 0, count - 1 do
        local at = i * entrySize
        if at + entrySize > reach then
            Unused()
            S.Warn("the file ends inside entry " .. i .. ": " .. (count - i) .. " entries missing")
            break
        end
        local e = whole and string.sub(all, at + 1, at + entrySize) or PeekBytes(entrySize).Data
        if D.Zero(string.sub(e, 1, 16)) then
            if unused == 0 then UpdateAddress() end
            unused = unused + 1
            S.SkipBytes(entrySize)
        elseif listed >= ENTRY_LIMIT then
            Unused()
            S.Warn("more than " .. ENTRY_LIMIT .. " used entries: the rest is not listed")
            break
        else
            Unused()
            listed = listed + 1
            local name = D.Utf16(string.sub(e, 57, 128))
            local typeName = gptTypes[D.GuidText(e)] or "unknown type"
            S.Struct("struct", "Entry[" .. i .. "]", "partition " .. (i + 1) .. ", " .. typeName
                .. (name ~= "" and ", " .. S.Printable(name) or ""))
            D.Guid("GUID", "PartitionTypeGUID", gptTypes[D.GuidText(e)] or "unknown type")
            D.Guid("GUID", "UniquePartitionGUID")
            used = used + 1
            local first = S.U(8, "QWORD", "StartingLBA", function(v) return "offset " .. S.Hex(v * SECTOR) end)
            S.U(8, "QWORD", "EndingLBA", function(v)
                diskEnd = math.max(diskEnd, v + 1)
                if v < first then return "before the start", true end
                return D.Size((v - first + 1) * SECTOR)
            end)
            S.U(8, "QWORD", "Attributes", function(v)
                local low = v % 8
                local t = {}
                for _, a in ipairs(attributeNames) do
                    if math.floor(low / a[1]) % 2 == 1 then t[#t + 1] = a[2] end
                end
                local typeBits = math.floor(v / 281474976710656)
                if typeBits ~= 0 then t[#t + 1] = "type bits " .. S.Hex(typeBits, 4) end
                return table.concat(t, ", ")
            end, Hex)
            D.Value(72, "WCHAR", "PartitionName[36]", S.Printable(name), nil, true)
            if entrySize > 128 then S.Raw(entrySize - 128, "BYTE", "Rest[" .. (entrySize - 128) .. "]") end
            S.End()
        end
        if i == count - 1 then Unused() end
    end
    S.End()
    if not whole then
        S.Warn("the entry array is larger than 256 KiB: its CRC is not checked")
    elseif reach == total then
        S.At(offset + total)
        if computed == info.entriesCrc then
            S.Note("partition entry array CRC " .. S.Hex(computed, 8) .. ": OK")
        else
            S.Warn("partition entry array CRC mismatch: header says " .. S.Hex(info.entriesCrc, 8)
                .. ", computed " .. S.Hex(computed, 8))
        end
    end
end

S.Run(function()
    S.Begin(10, 26, 64)
    local size = S.Left()
    if size < SECTOR then S.Stop("an MBR needs 512 bytes; the file has " .. size) end
    S.Struct("sector", "MBR", "LBA 0")
    local head = PeekBytes(SECTOR).Data
    S.Raw(440, "BYTE", "BootCode[440]", D.Zero(string.sub(head, 1, 440)) and "zero: no boot code" or nil)
    S.U(4, "DWORD", "DiskSignature", nil, Hex)
    S.U(2, "WORD", "Reserved", function(v) if v == 0x5A5A then return "copy-protected" end end, Hex)
    local entries = Table(0)
    S.End()

    local protective = false
    for i, e in ipairs(entries) do
        if e.kind == 0xEE then protective = true end
    end
    for i, e in ipairs(entries) do
        if IsExtended(e.kind) and not protective then
            ExtendedChain(size, e.start)
        end
    end

    if protective or D.PeekAt(512, 8, size) == "EFI PART" then
        if size < 2 * SECTOR then S.Stop("the GPT header at LBA 1 is missing: the file ends first") end
        local info = GptHeader(size, 1, "GptHeader")
        GptEntries(size, info)
        local backup = info.alternate
        if backup ~= 1 and backup > 1 then
            if (backup + 1) * SECTOR <= size then
                local b = GptHeader(size, backup, "BackupGptHeader")
                if b.entries ~= info.entries and (b.entries + 1) * SECTOR <= size then
                    S.At(b.entries * SECTOR)
                    S.Note("backup partition entries at LBA " .. S.Dec(b.entries))
                end
            elseif backup * SECTOR >= D.TWO32 then
                S.Warn("the backup GPT header at LBA " .. S.Dec(backup) .. " lies beyond 4 GiB: not reachable")
            else
                S.Warn("the backup GPT header at LBA " .. S.Dec(backup) .. " lies past the end of the file")
            end
        end
    end
    if used == 0 then
        S.Warn("no partition in use: the table is empty")
    elseif diskEnd * SECTOR > size then
        S.Warn(string.format("the partitions reach %s into the disk; the image ends at %s: it is cut short",
            S.Hex(diskEnd * SECTOR), S.Hex(size)))
    end
end)
