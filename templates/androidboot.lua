-- Android boot image (header versions 0 to 4) and vendor boot image: header with sizes, load addresses, OS version and patch level, product name and command line; the SHA-1 image id checked; kernel, ramdisk, second stage, recovery DTBO, DTB and signature sections on their page boundaries
-- magic: 0 "ANDROID!"
-- magic: 0 "VNDRBOOT"
-- extensions: img
local S = require "layout"
local D = require "disk"
local sha = require "sha"

local ID_LIMIT = 16777216       -- bytes of sections hashed for the image id

local size

-- OS version (7 bits each of a.b.c) and patch level (year since 2000,
-- month) packed in one word.
local function OsVersion(v)
    if v == 0 then return "not set" end
    local version, patch = math.floor(v / 2048), v % 2048
    local a, b, c = math.floor(version / 16384), math.floor(version / 128) % 128, version % 128
    return string.format("%d.%d.%d, patch level %04d-%02d", a, b, c, 2000 + math.floor(patch / 16), patch % 16)
end

local function Text(n, name)
    return D.CString(n, "char", name)
end

-- Sections follow the header, each starting on a page boundary.
local function Sections(list, page, first)
    local at = first
    for _, s in ipairs(list) do
        if s.size > 0 then
            at = math.ceil(at / page) * page
            if at >= size then
                S.Warn(s.name .. " at " .. S.Hex(at) .. " lies past the end of the file")
                return
            end
            S.At(at)
            S.Block(s.size, "BYTE", s.name, s.comment or (S.Dec(s.size) .. " bytes"))
            s.at = at
            at = at + s.size
        end
    end
    local stop = math.ceil(at / page) * page
    if stop < size then S.Note(S.Dec(size - stop) .. " bytes after the last section") end
    if stop > size then S.Warn("the last section's page is cut short: the file ends " .. S.Dec(stop - size) .. " bytes early") end
end

-- The id: SHA-1 over each section followed by its 32-bit size.
local function CheckId(stored, list)
    local parts = {}
    local total = 0
    for _, s in ipairs(list) do
        total = total + s.size
        if total > ID_LIMIT then
            S.Note("the image id is not checked: more than " .. ID_LIMIT .. " bytes to hash")
            return
        end
        if s.size > 0 then
            if not s.at or s.at + s.size > size then return end
            parts[#parts + 1] = S.BytesAt(s.at, s.size)
        end
        local n = s.size
        parts[#parts + 1] = string.char(n % 256, math.floor(n / 256) % 256, math.floor(n / 65536) % 256,
            math.floor(n / 16777216) % 256)
    end
    local digest = sha.Sha1(table.concat(parts))
    if S.HexDigits(string.sub(stored, 1, 20)) == digest then
        S.Note("the image id matches the sections' SHA-1")
    elseif D.Zero(stored) then
        S.Note("the image id is not set")
    else
        S.Warn("the image id does not match: the sections' SHA-1 is " .. digest)
    end
end

local function BootV0to2()
    local h = {}
    S.Struct("struct", "BootImageHeader")
    S.Text(8, "char", "Magic")
    h.kernel = S.U(4, "DWORD", "KernelSize")
    S.U(4, "DWORD", "KernelAddr", nil, Hex)
    h.ramdisk = S.U(4, "DWORD", "RamdiskSize")
    S.U(4, "DWORD", "RamdiskAddr", nil, Hex)
    h.second = S.U(4, "DWORD", "SecondSize")
    S.U(4, "DWORD", "SecondAddr", nil, Hex)
    S.U(4, "DWORD", "TagsAddr", nil, Hex)
    h.page = S.U(4, "DWORD", "PageSize", function(v)
        if v < 2048 or v > 16384 or v % 2048 ~= 0 then return "not 2, 4, 8 or 16 KiB", true end
    end)
    h.version = S.U(4, "DWORD", "HeaderVersion")
    S.U(4, "DWORD", "OsVersion", OsVersion, Hex)
    Text(16, "Name")
    Text(512, "Cmdline")
    local id = PeekBytes(32).Data
    D.Value(32, "BYTE", "Id[32]", S.HexDigits(string.sub(id, 1, 20)), "SHA-1 of the sections and their sizes")
    Text(1024, "ExtraCmdline")
    h.dtbo = 0
    h.dtb = 0
    if h.version >= 1 then
        h.dtbo = S.U(4, "DWORD", "RecoveryDtboSize")
        S.U(8, "QWORD", "RecoveryDtboOffset", nil, Hex)
        S.U(4, "DWORD", "HeaderSize", function(v)
            local expected = h.version == 1 and 1648 or 1660
            if h.version <= 2 and v ~= expected then return "not " .. expected, true end
        end)
    end
    if h.version >= 2 then
        h.dtb = S.U(4, "DWORD", "DtbSize")
        S.U(8, "QWORD", "DtbAddr", nil, Hex)
    end
    S.End()
    if h.page < 2048 or h.page > 16384 or h.page % 2048 ~= 0 then S.Stop("the page size is out of range") end
    local list = {{name = "Kernel", size = h.kernel}, {name = "Ramdisk", size = h.ramdisk},
        {name = "Second", size = h.second}}
    if h.version >= 1 then list[#list + 1] = {name = "RecoveryDtbo", size = h.dtbo} end
    if h.version >= 2 then list[#list + 1] = {name = "Dtb", size = h.dtb} end
    Sections(list, h.page, h.page)
    CheckId(id, list)
end

local function BootV3to4()
    local h = {}
    S.Struct("struct", "BootImageHeader")
    S.Text(8, "char", "Magic")
    h.kernel = S.U(4, "DWORD", "KernelSize")
    h.ramdisk = S.U(4, "DWORD", "RamdiskSize")
    S.U(4, "DWORD", "OsVersion", OsVersion, Hex)
    S.U(4, "DWORD", "HeaderSize")
    S.Raw(16, "BYTE", "Reserved")
    h.version = S.U(4, "DWORD", "HeaderVersion")
    Text(1536, "Cmdline")
    h.signature = 0
    if h.version >= 4 then h.signature = S.U(4, "DWORD", "SignatureSize") end
    S.End()
    Sections({{name = "Kernel", size = h.kernel}, {name = "Ramdisk", size = h.ramdisk},
        {name = "BootSignature", size = h.signature}}, 4096, 4096)
end

local function VendorBoot()
    local h = {}
    S.Struct("struct", "VendorBootImageHeader")
    S.Text(8, "char", "Magic")
    h.version = S.U(4, "DWORD", "HeaderVersion", function(v) if v < 3 then return "vendor boot images start at 3", true end end)
    h.page = S.U(4, "DWORD", "PageSize", function(v)
        if v < 2048 or v > 16384 or v % 2048 ~= 0 then return "not 2, 4, 8 or 16 KiB", true end
    end)
    S.U(4, "DWORD", "KernelAddr", nil, Hex)
    S.U(4, "DWORD", "RamdiskAddr", nil, Hex)
    h.ramdisk = S.U(4, "DWORD", "VendorRamdiskSize")
    Text(2048, "Cmdline")
    S.U(4, "DWORD", "TagsAddr", nil, Hex)
    Text(16, "Name")
    h.headerSize = S.U(4, "DWORD", "HeaderSize")
    h.dtb = S.U(4, "DWORD", "DtbSize")
    S.U(8, "QWORD", "DtbAddr", nil, Hex)
    h.table, h.bootconfig = 0, 0
    if h.version >= 4 then
        h.table = S.U(4, "DWORD", "VendorRamdiskTableSize")
        S.U(4, "DWORD", "VendorRamdiskTableEntryNum")
        S.U(4, "DWORD", "VendorRamdiskTableEntrySize")
        h.bootconfig = S.U(4, "DWORD", "BootconfigSize")
    end
    S.End()
    if h.page < 2048 or h.page > 16384 or h.page % 2048 ~= 0 then S.Stop("the page size is out of range") end
    Sections({{name = "VendorRamdisk", size = h.ramdisk}, {name = "Dtb", size = h.dtb},
        {name = "VendorRamdiskTable", size = h.table}, {name = "Bootconfig", size = h.bootconfig}},
        h.page, h.headerSize)
end

S.Run(function()
    S.Begin(8, 28, 64)
    size = S.Left()
    if size < 48 then S.Stop("a boot image header needs more than " .. size .. " bytes") end
    local magic = PeekBytes(8).Data
    if magic == "VNDRBOOT" then
        S.Need(2112, "the vendor boot header")
        VendorBoot()
        return
    end
    if magic ~= "ANDROID!" then S.Warn("no ANDROID! magic") end
    local version = D.u32(PeekBytes(44).Data, 41)
    if version >= 3 and version <= 4 then
        S.Need(1580, "the boot image header")
        BootV3to4()
    else
        if version > 4 then S.Warn("header version " .. version .. " is unknown: read as version 0") end
        S.Need(1632, "the boot image header")
        BootV0to2()
    end
end)
