-- One-line summaries of captured packets (Ethernet, VLAN, ARP, IPv4, IPv6,
-- TCP, UDP, ICMP) from their first bytes, and the link type names shared
-- by the pcap and pcapng templates.
local S = require "layout"

local N = {}

N.linkTypes = {[0] = "BSD loopback", [1] = "Ethernet", [6] = "IEEE 802.5", [9] = "PPP", [101] = "raw IP",
    [105] = "IEEE 802.11", [113] = "Linux cooked (SLL)", [127] = "802.11 radiotap", [147] = "user 0",
    [195] = "IEEE 802.15.4", [220] = "USB Linux mmapped", [228] = "raw IPv4", [229] = "raw IPv6",
    [276] = "Linux cooked v2 (SLL2)"}

local protocols = {[1] = "ICMP", [2] = "IGMP", [6] = "TCP", [17] = "UDP", [41] = "IPv6", [47] = "GRE",
    [50] = "ESP", [58] = "ICMPv6", [89] = "OSPF", [132] = "SCTP"}

local function Mac(s, i)
    local t = {}
    for k = i, i + 5 do t[#t + 1] = string.format("%02x", string.byte(s, k)) end
    return table.concat(t, ":")
end

local function Ip4(s, i)
    return string.format("%d.%d.%d.%d", string.byte(s, i, i + 3))
end

-- IPv6 text as usually written: the longest run of two or more zero
-- groups (the first of equal runs) becomes "::".
local function Ip6(s, i)
    local groups = {}
    for k = 0, 7 do groups[k + 1] = S.BE(s, i + 2 * k, 2) end
    local bestAt, bestLength, at = nil, 1, nil
    for k = 1, 9 do
        if k <= 8 and groups[k] == 0 then
            at = at or k
        elseif at then
            if k - at > bestLength then bestAt, bestLength = at, k - at end
            at = nil
        end
    end
    local function Hexes(from, to)
        local t = {}
        for k = from, to do t[#t + 1] = string.format("%x", groups[k]) end
        return table.concat(t, ":")
    end
    if not bestAt then return Hexes(1, 8) end
    return Hexes(1, bestAt - 1) .. "::" .. Hexes(bestAt + bestLength, 8)
end

local tcpFlags = {{2, "SYN"}, {16, "ACK"}, {1, "FIN"}, {4, "RST"}, {8, "PSH"}, {32, "URG"}}

local function Transport(s, i, proto, parts)
    local name = protocols[proto] or ("protocol " .. proto)
    if (proto == 6 or proto == 17) and #s >= i + 3 then
        local text = string.format("%s %d -> %d", name, S.BE(s, i, 2), S.BE(s, i + 2, 2))
        if proto == 6 and #s >= i + 13 then
            local f = string.byte(s, i + 13)
            local set = {}
            for _, e in ipairs(tcpFlags) do
                if math.floor(f / e[1]) % 2 == 1 then set[#set + 1] = e[2] end
            end
            if #set > 0 then text = text .. " [" .. table.concat(set, ",") .. "]" end
        end
        parts[#parts + 1] = text
    elseif (proto == 1 or proto == 58) and #s >= i + 1 then
        parts[#parts + 1] = string.format("%s type %d code %d", name, string.byte(s, i), string.byte(s, i + 1))
    else
        parts[#parts + 1] = name
    end
end

local function Network(s, i, etherType, parts)
    if etherType == 0x0800 and #s >= i + 19 then
        local ihl = (string.byte(s, i) % 16) * 4
        parts[#parts + 1] = "IPv4 " .. Ip4(s, i + 12) .. " -> " .. Ip4(s, i + 16)
        local fragment = S.BE(s, i + 6, 2) % 8192
        if fragment == 0 and ihl >= 20 then Transport(s, i + ihl, string.byte(s, i + 9), parts)
        else parts[#parts + 1] = "fragment" end
    elseif etherType == 0x86DD and #s >= i + 39 then
        parts[#parts + 1] = "IPv6 " .. Ip6(s, i + 8) .. " -> " .. Ip6(s, i + 24)
        Transport(s, i + 40, string.byte(s, i + 6), parts)
    elseif etherType == 0x0806 and #s >= i + 7 then
        local op = S.BE(s, i + 6, 2)
        parts[#parts + 1] = op == 1 and "ARP request" or (op == 2 and "ARP reply" or "ARP")
    elseif etherType then
        parts[#parts + 1] = string.format("ethertype 0x%04x", etherType)
    end
end

-- A summary of the packet whose first bytes are `s`, or nil.
function N.Summary(s, linkType)
    local parts = {}
    if linkType == 1 and #s >= 14 then
        local etherType = S.BE(s, 13, 2)
        local at = 15
        parts[#parts + 1] = "Ethernet " .. Mac(s, 7) .. " -> " .. Mac(s, 1)
        while (etherType == 0x8100 or etherType == 0x88A8) and #s >= at + 3 do
            parts[#parts + 1] = "VLAN " .. S.BE(s, at, 2) % 4096
            etherType = S.BE(s, at + 2, 2)
            at = at + 4
        end
        if etherType >= 0x0600 then Network(s, at, etherType, parts)
        else parts[#parts + 1] = "802.3 length " .. etherType end
    elseif (linkType == 101 or linkType == 228 or linkType == 229 or linkType == 12 or linkType == 14) and #s >= 1 then
        local version = math.floor(string.byte(s, 1) / 16)
        Network(s, 1, version == 4 and 0x0800 or (version == 6 and 0x86DD or nil), parts)
    elseif linkType == 113 and #s >= 16 then
        Network(s, 17, S.BE(s, 15, 2), parts)
    elseif linkType == 0 and #s >= 4 then
        local family = string.byte(s, 1) + string.byte(s, 4)
        Network(s, 5, family == 2 and 0x0800 or ((family == 24 or family == 28 or family == 30) and 0x86DD or nil), parts)
    end
    if #parts == 0 then return nil end
    return table.concat(parts, ", ")
end

return N
