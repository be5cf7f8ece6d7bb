-- Packet capture, next generation (pcapng, both byte orders): section header, interface description, enhanced, simple and obsolete packet, name resolution, interface statistics, decryption secrets and custom blocks with their options; long captures summed up
-- magic: 0 0A 0D 0D 0A ?? ?? ?? ?? 4D 3C 2B 1A
-- magic: 0 0A 0D 0D 0A ?? ?? ?? ?? 1A 2B 3C 4D
-- extensions: pcapng ntar scap
-- param: limit the packet blocks listed one by one per section before the rest is summed up (default 2000; all: every one)
-- param: blocks the most blocks listed in all (default 2000; all: every one)
-- param: options the most options or name records listed per block (defaults 64 and 256; all: every one)
local S = require "layout"
local K = require "mediakit"
local N = require "netsummary"

-- Packet blocks shown one by one per section; the rest are summed up.
local DETAILED = S.Limit(2000)
-- Blocks walked at most, other blocks shown at most, options and name
-- records per block.
local WALK_LIMIT = 5000000
local SHOWN_LIMIT = S.Limit(2000, "blocks")
local OPTION_LIMIT = S.Limit(64, "options")
local RECORD_LIMIT = S.Limit(256, "options")

local SHB, IDB, PB, SPB, NRB, ISB, EPB, DSB = 0x0A0D0D0A, 1, 2, 3, 4, 5, 6, 0x0A
local blockNames = {[SHB] = "section header", [IDB] = "interface description", [PB] = "packet (obsolete)",
    [SPB] = "simple packet", [NRB] = "name resolution", [ISB] = "interface statistics", [EPB] = "enhanced packet",
    [DSB] = "decryption secrets", [0xBAD] = "custom (copiable)", [0x40000BAD] = "custom (not copiable)",
    [0x0B] = "compression", [0x0C] = "encryption", [0x0D] = "fixed length", [0x0E] = "directory"}

local common = {[1] = "opt_comment", [2988] = "opt_custom (UTF-8, copiable)", [2989] = "opt_custom (binary, copiable)",
    [19372] = "opt_custom (UTF-8)", [19373] = "opt_custom (binary)"}
local optionNames = {
    [SHB] = {[2] = "shb_hardware", [3] = "shb_os", [4] = "shb_userappl"},
    [IDB] = {[2] = "if_name", [3] = "if_description", [4] = "if_IPv4addr", [5] = "if_IPv6addr", [6] = "if_MACaddr",
        [7] = "if_EUIaddr", [8] = "if_speed", [9] = "if_tsresol", [10] = "if_tzone", [11] = "if_filter",
        [12] = "if_os", [13] = "if_fcslen", [14] = "if_tsoffset", [15] = "if_hardware", [16] = "if_txspeed",
        [17] = "if_rxspeed"},
    [EPB] = {[2] = "epb_flags", [3] = "epb_hash", [4] = "epb_dropcount", [5] = "epb_packetid", [6] = "epb_queue",
        [7] = "epb_verdict"},
    [PB] = {[2] = "pack_flags", [3] = "pack_hash"},
    [NRB] = {[2] = "ns_dnsname", [3] = "ns_dnsIP4addr", [4] = "ns_dnsIP6addr"},
    [ISB] = {[2] = "isb_starttime", [3] = "isb_endtime", [4] = "isb_ifrecv", [5] = "isb_ifdrop",
        [6] = "isb_filteraccept", [7] = "isb_osdrop", [8] = "isb_usrdeliv"},
}
local textOptions = {opt_comment = true, shb_hardware = true, shb_os = true, shb_userappl = true, if_name = true,
    if_description = true, if_os = true, if_hardware = true, ns_dnsname = true, ["opt_custom (UTF-8, copiable)"] = true,
    ["opt_custom (UTF-8)"] = true}
local counterOptions = {if_speed = true, if_tsoffset = true, epb_dropcount = true, epb_packetid = true,
    isb_ifrecv = true, isb_ifdrop = true, isb_filteraccept = true, isb_osdrop = true, isb_usrdeliv = true,
    if_txspeed = true, if_rxspeed = true}

local little = true
local function Read(s, i, n) return (little and S.LE or S.BE)(s, i, n) end

-- Section state: the interfaces seen so far (link type and units per second).
local interfaces = {}

local function Options(kind, finish)
    local i = 0
    while finish - S.Pos() >= 4 do
        if i >= OPTION_LIMIT then
            S.Block(finish - S.Pos(), "BYTE", "MoreOptions[" .. (finish - S.Pos()) .. "]", "not listed" .. S.Hint("options"))
            return
        end
        local h = PeekBytes(4).Data
        local code, length = Read(h, 1, 2), Read(h, 3, 2)
        local name = (optionNames[kind] and optionNames[kind][code]) or common[code]
            or (code == 0 and "opt_endofopt" or "option " .. code)
        S.Struct("option", "Option[" .. i .. "]", name)
        S.U(2, "WORD", "Code", name)
        S.U(2, "WORD", "Length")
        if length > finish - S.Pos() then
            S.Warn("the option runs past the block")
            S.End()
            return
        end
        if length > 0 then
            if textOptions[name] then
                S.Text(length, "CHAR", "Value[" .. length .. "]")
            elseif counterOptions[name] and length == 8 then
                S.U(8, "QWORD", "Value")
            elseif name == "if_tsresol" and length == 1 then
                S.U(1, "BYTE", "Value", function(v)
                    if v >= 128 then return "2^-" .. (v - 128) .. " s" end
                    return "10^-" .. v .. " s"
                end, Hex)
            elseif name == "if_IPv4addr" and length == 8 then
                local d = PeekBytes(8).Data
                S.Raw(8, "BYTE", "Value[8]", string.format("%d.%d.%d.%d/%d.%d.%d.%d", string.byte(d, 1, 8)))
            elseif name == "epb_flags" and length == 4 then
                S.U(4, "DWORD", "Value", function(v)
                    local dir = ({[0] = "direction not known", [1] = "inbound", [2] = "outbound"})[v % 4] or "direction ?"
                    return dir
                end, Hex)
            elseif (name == "isb_starttime" or name == "isb_endtime") and length == 8 then
                S.Raw(8, "BYTE", "Value[8]", "timestamp, high and low 32 bits")
            else
                S.Raw(length, "BYTE", "Value[" .. length .. "]", nil, 16)
            end
        end
        local pad = (4 - length % 4) % 4
        if pad > 0 and finish - S.Pos() >= pad then S.Raw(pad, "BYTE", "Padding[" .. pad .. "]") end
        S.End()
        i = i + 1
        if code == 0 then break end
    end
end

local function TimestampFields(interface)
    local h = PeekBytes(8).Data
    local value = Read(h, 1, 4) * 4294967296 + Read(h, 5, 4)
    local units = interfaces[interface] and interfaces[interface].units or 1000000
    local seconds = math.floor(value / units)
    S.U(4, "DWORD", "TimestampHigh")
    S.U(4, "DWORD", "TimestampLow", function()
        local fraction = value - seconds * units
        return K.Date(seconds) .. string.format(" UTC + %.0f/%.0f s", fraction, units)
    end)
end

local function PacketData(caplen, finish, interface)
    if caplen > finish - S.Pos() then
        S.Warn(string.format("captured length %.0f runs past the block", caplen))
        caplen = math.max(0, finish - S.Pos())
    end
    local summary
    if caplen > 0 then
        local link = interfaces[interface] and interfaces[interface].link
        summary = link and N.Summary(PeekBytes(math.min(caplen, 128)).Data, link)
        S.Block(caplen, "BYTE", "PacketData[" .. caplen .. "]", summary, 16)
    end
    local pad = (4 - caplen % 4) % 4
    if pad > 0 and finish - S.Pos() >= pad then S.Raw(pad, "BYTE", "Padding[" .. pad .. "]") end
    return summary
end

-- The body of a block, from after its length to before the trailing length.
local function Body(kind, finish, start)
    if kind == SHB then
        S.U(4, "DWORD", "ByteOrderMagic", little and "little-endian" or "big-endian", Hex)
        S.U(2, "WORD", "MajorVersion")
        S.U(2, "WORD", "MinorVersion")
        S.I(8, "INT64", "SectionLength", function(v) return v == -1 and "not specified" or "bytes" end)
        Options(kind, finish)
    elseif kind == IDB then
        local link = S.U(2, "WORD", "LinkType", function(v) return N.linkTypes[v] or "link type " .. v end)
        S.U(2, "WORD", "Reserved")
        local snaplen = S.U(4, "DWORD", "SnapLen", function(v) return v == 0 and "no limit" or nil end)
        local here = S.Pos()
        -- if_tsresol sets the timestamp units of this interface.
        local units = 1000000
        local pos = here
        while finish - pos >= 4 do
            S.Seek(pos)
            local h = PeekBytes(4).Data
            local code, length = Read(h, 1, 2), Read(h, 3, 2)
            if code == 0 then break end
            if code == 9 and length == 1 and finish - pos >= 5 then
                S.Seek(pos + 4)
                local r = string.byte(PeekBytes(1).Data)
                units = r >= 128 and 2 ^ (r - 128) or 10 ^ r
            end
            pos = pos + 4 + length + (4 - length % 4) % 4
        end
        S.Seek(here)
        local id = interfaces.count or 0
        interfaces[id] = {link = link, units = units, snaplen = snaplen}
        interfaces.count = id + 1
        Options(kind, finish)
    elseif kind == EPB then
        local interface = S.U(4, "DWORD", "InterfaceId")
        TimestampFields(interface)
        local caplen = S.U(4, "DWORD", "CapturedLength")
        S.U(4, "DWORD", "OriginalLength")
        local summary = PacketData(caplen, finish, interface)
        Options(kind, finish)
        return summary
    elseif kind == PB then
        local interface = S.U(2, "WORD", "InterfaceId")
        S.U(2, "WORD", "DropsCount")
        TimestampFields(interface)
        local caplen = S.U(4, "DWORD", "CapturedLength")
        S.U(4, "DWORD", "OriginalLength")
        local summary = PacketData(caplen, finish, interface)
        Options(kind, finish)
        return summary
    elseif kind == SPB then
        local original = S.U(4, "DWORD", "OriginalLength")
        local caplen = math.min(original, finish - S.Pos())
        if interfaces[0] and interfaces[0].snaplen and interfaces[0].snaplen > 0 then
            caplen = math.min(caplen, interfaces[0].snaplen)
        end
        return PacketData(caplen, finish, 0)
    elseif kind == NRB then
        local i = 0
        while finish - S.Pos() >= 4 do
            local h = PeekBytes(4).Data
            local rtype, length = Read(h, 1, 2), Read(h, 3, 2)
            local names = {[0] = "nrb_record_end", [1] = "nrb_record_ipv4", [2] = "nrb_record_ipv6", [3] = "nrb_record_eui48",
                [4] = "nrb_record_eui64"}
            if i >= RECORD_LIMIT then
                S.Note("more name records not listed" .. S.Hint("options"))
                break
            end
            S.Struct("record", "Record[" .. i .. "]", names[rtype] or "record type " .. rtype)
            S.U(2, "WORD", "RecordType", S.Enum(names))
            S.U(2, "WORD", "RecordLength")
            if length > finish - S.Pos() then S.Warn("the record runs past the block"); S.End(); break end
            if (rtype == 1 and length >= 4) or (rtype == 2 and length >= 16) then
                local width = rtype == 1 and 4 or 16
                local d = PeekBytes(width).Data
                local address
                if width == 4 then address = string.format("%d.%d.%d.%d", string.byte(d, 1, 4)) end
                S.Raw(width, "BYTE", "Address[" .. width .. "]", address)
                local rest = length - width
                if rest > 0 then
                    local names = string.gsub(PeekBytes(rest).Data, "%z+$", "")
                    S.Raw(rest, "CHAR", "Names[" .. rest .. "]", '"' .. S.Printable(string.gsub(names, "%z", ", ")) .. '"')
                end
            elseif length > 0 then
                S.Raw(length, "BYTE", "Value[" .. length .. "]")
            end
            local pad = (4 - length % 4) % 4
            if pad > 0 and finish - S.Pos() >= pad then S.Raw(pad, "BYTE", "Padding[" .. pad .. "]") end
            S.End()
            i = i + 1
            if rtype == 0 then break end
        end
        Options(kind, finish)
    elseif kind == ISB then
        local interface = S.U(4, "DWORD", "InterfaceId")
        TimestampFields(interface)
        Options(kind, finish)
    elseif kind == DSB then
        S.U(4, "DWORD", "SecretsType", S.Enum({[0x544c534b] = "TLS key log", [0x57474b4c] = "WireGuard key log",
            [0x5a4e574b] = "ZigBee NWK key", [0x5a415053] = "ZigBee APS key"}, false), Hex)
        local length = S.U(4, "DWORD", "SecretsLength")
        if length <= finish - S.Pos() then
            S.Block(length, "BYTE", "SecretsData[" .. length .. "]", nil, 16)
            local pad = (4 - length % 4) % 4
            if pad > 0 and finish - S.Pos() >= pad then S.Raw(pad, "BYTE", "Padding[" .. pad .. "]") end
            Options(kind, finish)
        end
    elseif kind == 0xBAD or kind == 0x40000BAD then
        S.U(4, "DWORD", "PrivateEnterpriseNumber")
        if finish > S.Pos() then S.Block(finish - S.Pos(), "BYTE", "CustomData[" .. (finish - S.Pos()) .. "]") end
    end
end

S.Run(function()
    S.Begin(12, 24, 64)
    local size = S.Left()
    S.Need(12, "section header block")
    local head = PeekBytes(12).Data
    if S.LE(head, 1, 4) ~= SHB then S.Stop("no section header block at the start") end

    local pos, shownPackets, shown, walked = 0, 0, 0, 0
    local run = nil
    local function Flush()
        if run then
            K.Summary("packets", "PacketBlock[" .. run.first .. ".." .. (run.first + run.count - 1) .. "]", run.start,
                string.format("%d more packet blocks, %.0f bytes%s", run.count, run.bytes, S.Hint()))
            run = nil
        end
    end
    local packetIndex = 0
    while size - pos > 0 do
        if size - pos < 12 then
            Flush()
            S.At(pos)
            S.Warn("the file ends inside a block header")
            S.Block(size - pos, "BYTE", "Trailing[" .. (size - pos) .. "]")
            break
        end
        if walked >= WALK_LIMIT then
            Flush()
            S.At(pos)
            S.Note(string.format("%.0f bytes after %d blocks not walked", size - pos, walked))
            break
        end
        S.Seek(pos)
        local h = PeekBytes(12).Data
        if S.LE(h, 1, 4) == SHB then
            -- A new section: its byte-order magic decides how all its numbers read.
            local magic = S.LE(h, 9, 4)
            if magic == 0x1A2B3C4D then little = true
            elseif magic == 0x4D3C2B1A then little = false
            else
                Flush()
                S.At(pos)
                S.Warn("section header with an unknown byte-order magic: " .. S.HexBytes(string.sub(h, 9, 12)))
                S.Block(size - pos, "BYTE", "Unknown[" .. S.Dec(size - pos) .. "]", nil, 8)
                break
            end
            interfaces = {}
            shownPackets = 0
        end
        local kind, length = Read(h, 1, 4), Read(h, 5, 4)
        if length < 12 or length % 4 ~= 0 then
            Flush()
            S.At(pos)
            S.Warn(string.format("block at %s: total length %.0f is not a block length", S.Hex(pos, 8), length))
            S.Block(size - pos, "BYTE", "Unknown[" .. S.Dec(size - pos) .. "]", nil, 8)
            break
        end
        local isPacket = kind == EPB or kind == SPB or kind == PB
        local finish = pos + length - 4
        local cut = pos + length > size
        if isPacket and shownPackets >= DETAILED and not cut then
            if not run then run = {start = pos, first = packetIndex, count = 0, bytes = 0} end
            run.count = run.count + 1
            run.bytes = run.bytes + length
        elseif shown >= SHOWN_LIMIT and not cut then
            Flush()
            S.At(pos)
            S.Note(string.format("%d blocks shown: the rest (%.0f bytes) are not listed%s", shown, size - pos, S.Hint("blocks")))
            break
        else
            Flush()
            if isPacket then shownPackets = shownPackets + 1 end
            shown = shown + 1
            S.At(pos)
            S.Struct("block", (isPacket and "PacketBlock[" .. packetIndex .. "]" or "Block"),
                (blockNames[kind] or "block type " .. S.Hex(kind, 8)) .. ", " .. S.Dec(length) .. " bytes")
            if little then Intel() else Motorola() end
            S.U(4, "DWORD", "BlockType", function(v) return blockNames[v] or "unknown block type" end, Hex)
            S.U(4, "DWORD", "BlockTotalLength")
            if cut then
                S.Warn(string.format("the block needs %.0f bytes; the file ends %.0f bytes after its start", length, size - pos))
                finish = size
            end
            Body(kind, finish, pos)
            local left = finish - S.Pos()
            if left > 0 then
                S.Block(left, "BYTE", "Rest[" .. left .. "]")
            elseif left < 0 then
                S.Warn(string.format("the fields run %.0f bytes past the block", -left))
            end
            if not cut then
                S.At(finish)
                S.U(4, "DWORD", "BlockTotalLength", function(v)
                    return v ~= length and "differs from the length at the start" or nil, v ~= length
                end)
            end
            S.End()
            if cut then break end
        end
        if isPacket then packetIndex = packetIndex + 1 end
        walked = walked + 1
        pos = pos + length
    end
    Flush()
end)
