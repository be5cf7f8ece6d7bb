-- Windows shortcut (.lnk): header with link flags, attributes, times, icon, show command and hot key; the target ID list with its shell items; link info with volume and network parts; the string data; extra data blocks
-- magic: 0 4C 00 00 00 01 14 02 00 00 00 00 00 C0 00 00 00 00 00 00 46
-- extensions: lnk
local S = require "layout"
local D = require "disk"
local W = require "wintime"

local ITEM_LIMIT = 256      -- shell items listed per ID list
local BLOCK_LIMIT = 64      -- extra data blocks listed
local TEXT_LIMIT = 32768    -- bytes of a string read

local flagNames = {{0x1, "HasLinkTargetIDList"}, {0x2, "HasLinkInfo"}, {0x4, "HasName"}, {0x8, "HasRelativePath"},
    {0x10, "HasWorkingDir"}, {0x20, "HasArguments"}, {0x40, "HasIconLocation"}, {0x80, "IsUnicode"},
    {0x100, "ForceNoLinkInfo"}, {0x200, "HasExpString"}, {0x400, "RunInSeparateProcess"}, {0x800, "Unused1"},
    {0x1000, "HasDarwinID"}, {0x2000, "RunAsUser"}, {0x4000, "HasExpIcon"}, {0x8000, "NoPidlAlias"},
    {0x10000, "Unused2"}, {0x20000, "RunWithShimLayer"}, {0x40000, "ForceNoLinkTrack"},
    {0x80000, "EnableTargetMetadata"}, {0x100000, "DisableLinkPathTracking"},
    {0x200000, "DisableKnownFolderTracking"}, {0x400000, "DisableKnownFolderAlias"}, {0x800000, "AllowLinkToLink"},
    {0x1000000, "UnaliasOnSave"}, {0x2000000, "PreferEnvironmentPath"}, {0x4000000, "KeepLocalIDListForUNCTarget"}}
local attributeNames = {{0x1, "read-only"}, {0x2, "hidden"}, {0x4, "system"}, {0x10, "directory"}, {0x20, "archive"},
    {0x80, "normal"}, {0x100, "temporary"}, {0x200, "sparse"}, {0x400, "reparse point"}, {0x800, "compressed"},
    {0x1000, "offline"}, {0x2000, "not content indexed"}, {0x4000, "encrypted"}}
local showCommands = {[1] = "normal", [3] = "maximized", [7] = "minimized, not active"}
local driveTypes = {[0] = "unknown", "no root directory", "removable", "fixed", "remote", "CD-ROM", "RAM disk"}
local knownFolders = {
    ["20D04FE0-3AEA-1069-A2D8-08002B30309D"] = "My Computer", ["450D8FBA-AD25-11D0-98A8-0800361B1103"] = "My Documents",
    ["208D2C60-3AEA-1069-A2D7-08002B30309D"] = "My Network Places", ["645FF040-5081-101B-9F08-00AA002F954E"] = "Recycle Bin",
    ["59031A47-3F72-44A7-89C5-5595FE6B30EE"] = "User's files", ["21EC2020-3AEA-1069-A2DD-08002B30309D"] = "Control Panel",
}
local blockNames = {[0xA0000001] = "EnvironmentVariableDataBlock", [0xA0000002] = "ConsoleDataBlock",
    [0xA0000003] = "TrackerDataBlock", [0xA0000004] = "ConsoleFEDataBlock", [0xA0000005] = "SpecialFolderDataBlock",
    [0xA0000006] = "DarwinDataBlock", [0xA0000007] = "IconEnvironmentDataBlock", [0xA0000008] = "ShimDataBlock",
    [0xA0000009] = "PropertyStoreDataBlock", [0xA000000B] = "KnownFolderDataBlock",
    [0xA000000C] = "VistaAndAboveIDListDataBlock"}
local LINK_CLSID = "00021401-0000-0000-C000-000000000046"

local flags

local function Has(mask)
    return (TestBit(flags, mask))
end

local function HotKey(v)
    if v == 0 then return "none" end
    local key, modifiers = v % 256, math.floor(v / 256)
    local t = {}
    if modifiers % 2 == 1 then t[#t + 1] = "Shift" end
    if math.floor(modifiers / 2) % 2 == 1 then t[#t + 1] = "Ctrl" end
    if math.floor(modifiers / 4) % 2 == 1 then t[#t + 1] = "Alt" end
    if (key >= 0x30 and key <= 0x39) or (key >= 0x41 and key <= 0x5A) then
        t[#t + 1] = string.char(key)
    elseif key >= 0x70 and key <= 0x87 then
        t[#t + 1] = "F" .. (key - 0x6F)
    else
        t[#t + 1] = "key " .. S.Hex(key, 2)
    end
    return table.concat(t, "+")
end

local function Header()
    S.Struct("struct", "ShellLinkHeader", "76 bytes")
    S.U(4, "DWORD", "HeaderSize", function(v) if v ~= 0x4C then return "not 0x4C", true end end, Hex)
    D.Guid("CLSID", "LinkCLSID", function(v)
        if D.GuidText(v) ~= LINK_CLSID then return "not the shell link class", true end
        return "shell link"
    end)
    flags = S.U(4, "DWORD", "LinkFlags", S.Flags(flagNames), Hex)
    S.U(4, "DWORD", "FileAttributes", S.Flags(attributeNames), Hex)
    S.U(8, "FILETIME", "CreationTime", W.FileTime)
    S.U(8, "FILETIME", "AccessTime", W.FileTime)
    S.U(8, "FILETIME", "WriteTime", W.FileTime)
    S.U(4, "DWORD", "FileSize")
    S.I(4, "int", "IconIndex")
    S.U(4, "DWORD", "ShowCommand", S.Enum(showCommands, "shown as normal"))
    S.U(2, "WORD", "HotKey", HotKey, Hex)
    S.U(2, "WORD", "Reserved1")
    S.U(4, "DWORD", "Reserved2")
    S.U(4, "DWORD", "Reserved3")
    S.End()
end

-- A zero-terminated string of UTF-16 units at the cursor, bounded by `stop`.
local function Utf16z(name, stop)
    local n = math.min(stop - S.Pos(), TEXT_LIMIT)
    local data = n >= 2 and PeekBytes(n - n % 2).Data or ""
    local length
    for i = 1, #data - 1, 2 do
        if string.byte(data, i) == 0 and string.byte(data, i + 1) == 0 then length = i - 1 break end
    end
    if not length then
        S.Text(#data, "wchar_t", name, "no terminating zero")
        return nil
    end
    D.Value(length + 2, "wchar_t", name, D.Utf16(string.sub(data, 1, length)), nil, true)
    return D.Utf16(string.sub(data, 1, length))
end

local function Asciiz(name, stop)
    local n = math.min(stop - S.Pos(), TEXT_LIMIT)
    local data = n > 0 and PeekBytes(n).Data or ""
    local length = string.find(data, "%z")
    if not length then
        S.Text(#data, "char", name, "no terminating zero")
        return nil
    end
    return D.Value(length, "char", name, string.sub(data, 1, length - 1), nil, true)
end

-- A shell item of a known class is decoded; others are shown as bytes.
local function ShellItem(index, size, stop)
    local start = S.Pos()
    local class = string.byte(PeekBytes(3).Data, 3) or 0
    local kind = class == 0x1F and "root folder" or class >= 0x20 and class < 0x30 and "volume"
        or class >= 0x30 and class < 0x40 and "file entry" or class >= 0x40 and class < 0x50 and "network location"
        or "class " .. S.Hex(class, 2)
    S.Struct("struct", "ShellItem[" .. index .. "]", kind)
    S.U(2, "WORD", "Size")
    S.U(1, "BYTE", "ClassType", function(v)
        if kind == "file entry" then
            return (v % 8 == 1 and "directory" or v % 8 == 2 and "file" or "file entry")
                .. (TestBit(v, 4) and ", Unicode name" or "")
        end
        return kind
    end, Hex)
    local finish = start + size
    if class == 0x1F and size >= 20 then
        S.U(1, "BYTE", "SortIndex")
        D.Guid("GUID", "ShellFolder", function(v) return knownFolders[D.GuidText(v)] end)
    elseif kind == "volume" and size > 3 then
        Asciiz("Name", finish)
    elseif kind == "file entry" and size >= 16 then
        S.U(1, "BYTE", "Unknown")
        S.U(4, "DWORD", "FileSize")
        local raw = PeekBytes(4).Data
        D.Value(4, "FATTIME", "Modified", W.DosDateTime(D.u16(raw, 1), D.u16(raw, 3)))
        S.U(2, "WORD", "Attributes", S.Flags(attributeNames), Hex)
        if TestBit(class, 4) then Utf16z("PrimaryName", finish) else Asciiz("PrimaryName", finish) end
        if (S.Pos() - start) % 2 == 1 and S.Pos() < finish then S.Raw(1, "BYTE", "Padding") end
        if S.Pos() + 8 <= finish then
            local extension = D.u16(PeekBytes(2).Data, 1)
            if extension >= 8 and S.Pos() + extension <= finish then
                S.Struct("struct", "ExtensionBlock", S.Dec(extension) .. " bytes")
                S.U(2, "WORD", "Size")
                S.U(2, "WORD", "Version")
                S.U(4, "DWORD", "Signature", function(v)
                    if v == 0xBEEF0004 then return "file entry extension" end
                end, Hex)
                if extension > 8 then S.Raw(extension - 8, "BYTE", "Data[" .. (extension - 8) .. "]") end
                S.End()
            end
        end
    end
    if S.Pos() < finish then S.Raw(finish - S.Pos(), "BYTE", "Data[" .. (finish - S.Pos()) .. "]") end
    S.End()
end

local function IdList(name)
    S.Struct("struct", name)
    local size = S.U(2, "WORD", "IDListSize")
    local stop = S.Pos() + size
    S.Need(size, name)
    local i = 0
    while true do
        if S.Pos() + 2 > stop then S.Warn("the list ends without its terminal item") break end
        local itemSize = D.u16(PeekBytes(2).Data, 1)
        if itemSize == 0 then
            S.U(2, "WORD", "TerminalID")
            break
        end
        if itemSize < 3 or S.Pos() + itemSize > stop then
            S.Warn("item of " .. itemSize .. " bytes does not fit the list")
            break
        end
        if i >= ITEM_LIMIT then
            S.Note("more shell items not listed")
            break
        end
        ShellItem(i, itemSize, stop)
        i = i + 1
    end
    if S.Pos() ~= stop then
        if S.Pos() < stop then S.Raw(stop - S.Pos(), "BYTE", "Rest") end
        S.At(stop)
    end
    S.End()
end

local function Offset(start, size)
    return function(v)
        if v == 0 then return "absent" end
        if v >= size then return "past the link info", true end
        return "at " .. S.Hex(start + v, 8)
    end
end

local function StringAt(start, size, offset, name, unicode)
    if offset == 0 or offset >= size then return end
    S.At(start + offset)
    if unicode then Utf16z(name, start + size) else Asciiz(name, start + size) end
end

local function VolumeId(at, stop)
    S.At(at)
    S.Struct("struct", "VolumeID")
    local size = S.U(4, "DWORD", "VolumeIDSize", function(v) if v <= 0x10 or at + v > stop then return "out of range", true end end)
    S.U(4, "DWORD", "DriveType", S.Enum(driveTypes))
    S.U(4, "DWORD", "DriveSerialNumber", nil, Hex)
    local label = S.U(4, "DWORD", "VolumeLabelOffset", Offset(at, size))
    local unicode
    if label == 0x14 then unicode = S.U(4, "DWORD", "VolumeLabelOffsetUnicode", Offset(at, size)) end
    if size > 0x10 and at + size <= stop then
        if unicode then StringAt(at, size, unicode, "VolumeLabel", true) else StringAt(at, size, label, "VolumeLabel") end
    end
    S.End()
end

local function NetworkLink(at, stop)
    S.At(at)
    S.Struct("struct", "CommonNetworkRelativeLink")
    local size = S.U(4, "DWORD", "Size", function(v) if v < 0x14 or at + v > stop then return "out of range", true end end)
    S.U(4, "DWORD", "Flags", S.Flags({{1, "ValidDevice"}, {2, "ValidNetType"}}), Hex)
    local net = S.U(4, "DWORD", "NetNameOffset", Offset(at, size))
    local device = S.U(4, "DWORD", "DeviceNameOffset", Offset(at, size))
    S.U(4, "DWORD", "NetworkProviderType", nil, Hex)
    local netU, deviceU
    if net > 0x14 then
        netU = S.U(4, "DWORD", "NetNameOffsetUnicode", Offset(at, size))
        deviceU = S.U(4, "DWORD", "DeviceNameOffsetUnicode", Offset(at, size))
    end
    if size >= 0x14 and at + size <= stop then
        StringAt(at, size, net, "NetName")
        StringAt(at, size, device, "DeviceName")
        if netU then StringAt(at, size, netU, "NetNameUnicode", true) end
        if deviceU then StringAt(at, size, deviceU, "DeviceNameUnicode", true) end
    end
    S.End()
end

local function LinkInfo()
    local start = S.Pos()
    S.Struct("struct", "LinkInfo")
    local size = S.U(4, "DWORD", "LinkInfoSize")
    S.Need(size - 4, "LinkInfo")
    local headerSize = S.U(4, "DWORD", "LinkInfoHeaderSize", function(v)
        if v == 0x1C then return "no Unicode offsets" end
        if v >= 0x24 then return "with Unicode offsets" end
        return "neither 0x1C nor 0x24 or more", true
    end, Hex)
    local infoFlags = S.U(4, "DWORD", "LinkInfoFlags",
        S.Flags({{1, "VolumeIDAndLocalBasePath"}, {2, "CommonNetworkRelativeLinkAndPathSuffix"}}), Hex)
    local volume = S.U(4, "DWORD", "VolumeIDOffset", Offset(start, size))
    local base = S.U(4, "DWORD", "LocalBasePathOffset", Offset(start, size))
    local network = S.U(4, "DWORD", "CommonNetworkRelativeLinkOffset", Offset(start, size))
    local suffix = S.U(4, "DWORD", "CommonPathSuffixOffset", Offset(start, size))
    local baseU, suffixU
    if headerSize >= 0x24 then
        baseU = S.U(4, "DWORD", "LocalBasePathOffsetUnicode", Offset(start, size))
        suffixU = S.U(4, "DWORD", "CommonPathSuffixOffsetUnicode", Offset(start, size))
    end
    local stop = start + size
    if TestBit(infoFlags, 1) then
        if volume > 0 and volume + 0x10 <= size then VolumeId(start + volume, stop) end
        StringAt(start, size, base, "LocalBasePath")
        if baseU then StringAt(start, size, baseU, "LocalBasePathUnicode", true) end
    end
    if TestBit(infoFlags, 2) and network > 0 and network + 0x14 <= size then NetworkLink(start + network, stop) end
    StringAt(start, size, suffix, "CommonPathSuffix")
    if suffixU then StringAt(start, size, suffixU, "CommonPathSuffixUnicode", true) end
    S.At(stop)
    S.End()
end

local function StringData()
    local unicode = Has(0x80)
    local any = false
    for _, entry in ipairs({{0x4, "NameString"}, {0x8, "RelativePath"}, {0x10, "WorkingDir"},
                            {0x20, "CommandLineArguments"}, {0x40, "IconLocation"}}) do
        if Has(entry[1]) then
            if not any then
                S.Struct("struct", "StringData", unicode and "UTF-16" or "code page text")
                any = true
            end
            local count = S.U(2, "WORD", "CountCharacters")
            local bytes = unicode and count * 2 or count
            S.Need(bytes, entry[2])
            if unicode then
                local data = bytes > 0 and PeekBytes(bytes).Data or ""
                if bytes > 0 then D.Value(bytes, "wchar_t", entry[2], D.Utf16(data), nil, true)
                else S.Text(0, "wchar_t", entry[2]) end
            else
                S.Text(bytes, "char", entry[2])
            end
        end
    end
    if any then S.End() end
end

local function FixedText(bytes, typ, name, unicode)
    local data = PeekBytes(bytes).Data
    if unicode then
        D.Value(bytes, typ, name, D.Utf16(data), nil, true)
    else
        D.CString(bytes, typ, name)
    end
end

local function ExtraBlock(index, size, signature)
    local name = blockNames[signature] or "ExtraDataBlock"
    S.Struct("struct", name .. "[" .. index .. "]", S.Dec(size) .. " bytes")
    S.U(4, "DWORD", "BlockSize")
    S.U(4, "DWORD", "BlockSignature", function(v) return blockNames[v] and S.Hex(v, 8) or "unknown", not blockNames[v] end, Hex)
    local stop = S.Pos() + size - 8
    if (signature == 0xA0000001 or signature == 0xA0000006 or signature == 0xA0000007) and size >= 0x314 then
        FixedText(260, "char", "TargetAnsi[260]")
        FixedText(520, "wchar_t", "TargetUnicode[260]", true)
    elseif signature == 0xA0000003 and size >= 0x60 then
        S.U(4, "DWORD", "Length")
        S.U(4, "DWORD", "Version")
        D.CString(16, "char", "MachineID[16]")
        D.Guid("GUID", "DroidVolume")
        D.Guid("GUID", "DroidFile")
        D.Guid("GUID", "DroidBirthVolume")
        D.Guid("GUID", "DroidBirthFile")
    elseif signature == 0xA0000004 and size >= 0x0C then
        S.U(4, "DWORD", "CodePage")
    elseif signature == 0xA0000005 and size >= 0x10 then
        S.U(4, "DWORD", "SpecialFolderID")
        S.U(4, "DWORD", "Offset", nil, Hex)
    elseif signature == 0xA000000B and size >= 0x1C then
        D.Guid("GUID", "KnownFolderID", function(v) return knownFolders[D.GuidText(v)] end)
        S.U(4, "DWORD", "Offset", nil, Hex)
    elseif signature == 0xA0000008 and size >= 0x88 then
        Utf16z("LayerName", stop)
    end
    if S.Pos() < stop then S.Raw(stop - S.Pos(), "BYTE", "Data[" .. (stop - S.Pos()) .. "]") end
    S.At(stop)
    S.End()
end

local function ExtraData()
    if S.Left() == 0 then
        S.Warn("no terminal block: the extra data is cut short")
        return
    end
    S.Struct("struct", "ExtraData")
    local i = 0
    while true do
        if S.Left() < 4 then
            S.Warn("no terminal block: the extra data is cut short")
            break
        end
        local size = D.u32(PeekBytes(4).Data, 1)
        if size < 4 then
            S.U(4, "DWORD", "TerminalBlock")
            break
        end
        if size < 8 or size > S.Left() then
            S.U(4, "DWORD", "BlockSize", function() return "runs past the end of the file", true end)
            break
        end
        if i >= BLOCK_LIMIT then
            S.Note("more extra data blocks not listed")
            break
        end
        ExtraBlock(i, size, D.u32(PeekBytes(8).Data, 5))
        i = i + 1
    end
    S.End()
end

S.Run(function()
    S.Begin(10, 32, 72)
    if S.Left() < 76 then S.Stop("a shell link header needs 76 bytes; the file has " .. S.Left()) end
    Header()
    if Has(0x1) then IdList("LinkTargetIDList") end
    if Has(0x2) and not Has(0x100) then LinkInfo() end
    StringData()
    ExtraData()
    if S.Left() > 0 then S.Raw(S.Left(), "BYTE", "Trailing", "after the terminal block") end
end)
