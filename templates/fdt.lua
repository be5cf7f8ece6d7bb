-- Flattened device tree blob (DTB, also FIT images and overlays): header, memory reservation map, the node tree with each property's name and value shown as strings, cells or bytes, and the strings block
-- magic: 0 D0 0D FE ED
-- extensions: dtb dtbo itb fit
-- param: limit the most properties and nodes listed (default 20000; all: every one)
local S = require "layout"
local D = require "disk"

local DEPTH_LIMIT = 64
local RESERVE_LIMIT = 4096
local CELL_LIMIT = 64           -- cells shown in a property's value
local DATA_SHOWN = 32           -- bytes of a long binary value shown

local size, limit
local h = {}

-- Up to `n` bytes at `at`, as many as the file holds.
local function Peek(at, n)
    return S.BytesAt(at, math.min(n, size - at))
end

-- A property value as dtc writes it: a list of strings when every byte is
-- printable and each string ends in a zero, else 32-bit cells when the
-- length is a multiple of 4, else bytes.
local function ValueText(v)
    if #v == 0 then return "(empty)" end
    if string.byte(v, #v) == 0 and not string.find(v, "[^\32-\126%z]") and not string.find(v, "%z%z")
            and string.byte(v, 1) ~= 0 then
        local t = {}
        for part in string.gmatch(v, "([^%z]*)%z") do t[#t + 1] = '"' .. part .. '"' end
        return table.concat(t, ", "), "string"
    end
    if #v % 4 == 0 then
        local t = {}
        for i = 1, math.min(#v / 4, CELL_LIMIT) do t[i] = S.Hex(S.BE(v, 4 * i - 3, 4), 8) end
        return "<" .. table.concat(t, " ") .. (#v / 4 > CELL_LIMIT and " ..." or "") .. ">", "cells"
    end
    return "[" .. S.HexBytes(v, DATA_SHOWN) .. "]", "bytes"
end

local function Header()
    S.Struct("struct", "Header")
    S.U(4, "DWORD", "Magic", function(v) if v ~= 0xD00DFEED then return "not 0xd00dfeed", true end end, Hex)
    h.total = S.U(4, "DWORD", "TotalSize", function(v)
        if v > size then return "more than the file's " .. S.Dec(size) .. " bytes", true end
    end)
    local function Block(v)
        if v > h.total then return "past the blob's end", true end
    end
    h.struct = S.U(4, "DWORD", "OffDtStruct", Block, Hex)
    h.strings = S.U(4, "DWORD", "OffDtStrings", Block, Hex)
    h.reserve = S.U(4, "DWORD", "OffMemRsvmap", Block, Hex)
    h.version = S.U(4, "DWORD", "Version")
    S.U(4, "DWORD", "LastCompVersion")
    if h.version >= 2 then S.U(4, "DWORD", "BootCpuidPhys") end
    if h.version >= 3 then h.stringsSize = S.U(4, "DWORD", "SizeDtStrings") end
    if h.version >= 17 then h.structSize = S.U(4, "DWORD", "SizeDtStruct") end
    S.End()
end

local function ReserveMap()
    S.At(h.reserve)
    S.Struct("table", "MemoryReservations")
    for i = 0, RESERVE_LIMIT do
        if S.Left() < 16 then S.Warn("the map has no terminating entry") break end
        local raw = PeekBytes(16).Data
        local empty = D.Zero(raw)
        S.Struct("struct", empty and "End" or "Entry[" .. i .. "]")
        S.U(8, "QWORD", "Address", nil, Hex)
        S.U(8, "QWORD", "Size", nil, Hex)
        S.End()
        if empty then break end
        if i == RESERVE_LIMIT then S.Warn("more than " .. RESERVE_LIMIT .. " entries") end
    end
    S.End()
end

local function StringAt(offset)
    local stop = math.min(h.stringsSize and h.strings + h.stringsSize or size, size)
    local at = h.strings + offset
    if at >= stop then return nil end
    return string.match(Peek(at, math.min(256, stop - at)), "^([^%z]*)%z")
end

local function StructureBlock()
    local stop = h.structSize and h.struct + h.structSize or h.strings > h.struct and h.strings or size
    stop = math.min(stop, size)
    S.At(h.struct)
    S.Struct("table", "Structure", S.Dec(stop - h.struct) .. " bytes")
    local depth, listed, ended = 0, 0, false
    while S.Pos() + 4 <= stop do
        if listed >= limit then
            S.Note("more nodes and properties not listed" .. S.Hint())
            break
        end
        local token = S.BE(PeekBytes(4).Data, 1, 4)
        listed = listed + 1
        if token == 1 then
            local name = string.match(Peek(S.Pos() + 4, math.min(256, stop - S.Pos() - 4)) .. "\0", "^([^%z]*)%z")
            local padded = math.ceil((#name + 1) / 4) * 4
            if depth >= DEPTH_LIMIT then S.Warn("nodes nested deeper than " .. DEPTH_LIMIT) break end
            S.Struct("node", name == "" and "/" or S.Printable(name))
            S.U(4, "DWORD", "BeginNode", nil, Hex)
            if S.Pos() + padded > stop then S.Warn("the node's name runs past the block") break end
            S.Text(#name, "char", "Name")
            S.At(S.Pos() + padded - #name)
            depth = depth + 1
        elseif token == 2 then
            if depth == 0 then S.Warn("an end of node without a node") break end
            S.U(4, "DWORD", "EndNode", nil, Hex)
            S.End()
            depth = depth - 1
        elseif token == 3 then
            local head = Peek(S.Pos() + 4, math.min(8, stop - S.Pos() - 4))
            local length, nameOffset = S.BE(head, 1, 4), S.BE(head, 5, 4)
            if #head < 8 or S.Pos() + 12 + length > stop then
                S.Warn("a property runs past the structure block")
                break
            end
            local name = StringAt(nameOffset)
            local value = Peek(S.Pos() + 12, length)
            local text, kind = ValueText(value)
            S.Struct("property", name and S.Printable(name) or "?", kind and (kind .. ", " .. length .. " bytes") or "empty")
            S.U(4, "DWORD", "Prop", nil, Hex)
            S.U(4, "DWORD", "Length")
            S.U(4, "DWORD", "NameOffset", function(v)
                if not name then return "outside the strings block", true end
                return '"' .. S.Printable(name) .. '"'
            end)
            if length > 0 then
                local item = ReadBytes(length)
                PrintType("value")
                PrintName("Value")
                if kind == "string" then PrintDoubleQuotedString(string.sub(value, 1, -2)) else PrintNumber(text) end
                if kind == "string" and string.find(value, "%z.") then S.Comment(text) end
                CrLf()
            end
            local pad = (4 - length % 4) % 4
            if pad > 0 then S.At(S.Pos() + pad) end
            S.End()
        elseif token == 4 then
            S.U(4, "DWORD", "Nop", nil, Hex)
        elseif token == 9 then
            S.U(4, "DWORD", "End", nil, Hex)
            ended = true
            break
        else
            S.U(4, "DWORD", "Token", function() return "unknown token", true end, Hex)
            break
        end
    end
    while depth > 0 do
        S.End()
        depth = depth - 1
        if ended then S.Warn("the structure ends inside a node") end
    end
    if not ended and listed < limit then S.Warn("no end token") end
    S.End()
end

local function StringsBlock()
    local n = h.stringsSize or (math.min(h.total, size) - h.strings)
    if h.strings + n > size then
        S.Warn("the strings block runs past the end of the file")
        n = size - h.strings
    end
    S.At(h.strings)
    S.Struct("table", "Strings", S.Dec(n) .. " bytes")
    local data = Peek(h.strings, n)
    local from, count = 1, 0
    while from <= n do
        if count >= limit then S.Note("more strings not listed") break end
        local stop = string.find(data, "%z", from) or n
        S.Text(stop - from + 1, "char", "String[" .. (from - 1) .. "]")
        from, count = stop + 1, count + 1
    end
    S.End()
end

S.Run(function()
    S.Begin(9, 24, 64)
    Motorola()
    size = S.Left()
    limit = S.Limit(20000)
    if size < 40 then S.Stop("a device tree header needs 40 bytes; the file has " .. size) end
    Header()
    if h.version < 16 then S.Stop("version " .. h.version .. ": only versions from 16 are read") end
    if h.total < 40 then S.Warn("a total size of " .. h.total .. " bytes cannot hold the header") end
    if h.reserve + 16 <= size then ReserveMap() end
    if h.struct < size then StructureBlock() else S.Warn("the structure block lies past the end of the file") end
    if h.strings < size then StringsBlock() end
    if h.total < size then
        S.At(h.total)
        S.Raw(size - h.total, "BYTE", "Trailing", "after the blob")
    end
end)
