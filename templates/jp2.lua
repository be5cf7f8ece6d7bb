-- JPEG 2000 image (JP2, JPX, J2K codestream): boxes (signature, file type, header with ihdr, colr, res, pclr, cmap, cdef, XML, UUID), the codestream's main header markers (SIZ with its components, COD, COC, QCD, QCC, RGN, POC, TLM, PLM, PPM, CRG, COM), tile-parts with their lengths checked, and the end of codestream
-- magic: 0 00 00 00 0C 6A 50 20 20 0D 0A 87 0A
-- magic: 0 FF 4F FF 51
-- extensions: jp2 jpx jpf j2k j2c jpc jph
-- param: limit the most boxes and tile-parts listed (default 20000; all: every one)
local S = require "layout"
local G = require "guard"

local DEPTH_LIMIT = 16
-- Components listed of the SIZ marker (an image may have 16384).
local COMPONENT_LIMIT = 256

local markerNames = {[0xFF4F] = "SOC", [0xFF51] = "SIZ", [0xFF52] = "COD", [0xFF53] = "COC", [0xFF55] = "TLM",
    [0xFF57] = "PLM", [0xFF58] = "PLT", [0xFF5C] = "QCD", [0xFF5D] = "QCC", [0xFF5E] = "RGN", [0xFF5F] = "POC",
    [0xFF60] = "PPM", [0xFF61] = "PPT", [0xFF63] = "CRG", [0xFF64] = "COM", [0xFF90] = "SOT", [0xFF91] = "SOP",
    [0xFF92] = "EPH", [0xFF93] = "SOD", [0xFFD9] = "EOC", [0xFF50] = "CAP", [0xFF59] = "CPF"}
local progressions = {[0] = "LRCP", [1] = "RLCP", [2] = "RPCL", [3] = "PCRL", [4] = "CPRL"}
local colourSpaces = {[16] = "sRGB", [17] = "greyscale", [18] = "sYCC", [20] = "e-sRGB", [21] = "ROMM-RGB",
    [12] = "CMYK", [22] = "YPbPr(1125/60)", [23] = "YPbPr(1250/50)", [24] = "e-sYCC", [14] = "CIELab"}
local superBoxes = {jp2h = true, res = true, uinf = true, asoc = true, ["res "] = true, jpch = true, jplh = true,
    cgrp = true, ftbl = true, comp = true}

local limit, fileSize
local listed = 0
-- Top-level boxes in order, and by type.
local seen = {}

local function Components(text)
    return function(v) return v .. " " .. text end
end

local markers = {}

function markers.SIZ(finish)
    S.U(2, "WORD", "Rsiz", function(v)
        if v == 0 then return "full JPEG 2000 (Part 1)" end
        if v < 3 then return "profile " .. v end
        return "capabilities " .. S.Hex(v, 4)
    end, Hex)
    local x1, y1 = S.U(4, "DWORD", "Xsiz"), S.U(4, "DWORD", "Ysiz")
    local x0, y0 = S.U(4, "DWORD", "XOsiz"), S.U(4, "DWORD", "YOsiz")
    local tw, th = S.U(4, "DWORD", "XTsiz"), S.U(4, "DWORD", "YTsiz")
    local tx0, ty0 = S.U(4, "DWORD", "XTOsiz"), S.U(4, "DWORD", "YTOsiz")
    local count = S.U(2, "WORD", "Csiz", Components("components"))
    local tiles
    if tw > 0 and th > 0 and x1 > tx0 and y1 > ty0 then
        tiles = math.ceil((x1 - tx0) / tw) * math.ceil((y1 - ty0) / th)
        S.Note(string.format("%.0f x %.0f pixels in %.0f x %.0f tiles", x1 - x0, y1 - y0,
            math.ceil((x1 - tx0) / tw), math.ceil((y1 - ty0) / th)))
    else
        S.Warn("the tile grid is empty or does not cover the image")
    end
    local room = math.floor((finish - S.Pos()) / 3)
    if count ~= room then
        S.Warn(string.format("Csiz gives %d components; the marker segment holds %d", count, room))
    end
    local shown = math.min(count, room, COMPONENT_LIMIT)
    for c = 0, shown - 1 do
        S.Struct("component", "Component[" .. c .. "]")
        S.U(1, "BYTE", "Ssiz", function(v)
            return (v % 128 + 1) .. " bits, " .. (v >= 128 and "signed" or "unsigned")
        end, Hex)
        S.U(1, "BYTE", "XRsiz")
        S.U(1, "BYTE", "YRsiz")
        S.End()
    end
    if math.min(count, room) > shown then
        S.Line("components", "Components", S.Dec(math.min(count, room) - shown) .. " more components not listed")
    end
    return {tiles = tiles, components = count}
end

local function CodingStyle(componentField)
    return function(v)
        local t = {}
        if TestBit(v, 1) then t[#t + 1] = "precincts defined" end
        if not componentField then
            if TestBit(v, 2) then t[#t + 1] = "SOP markers" end
            if TestBit(v, 4) then t[#t + 1] = "EPH markers" end
        end
        return #t > 0 and table.concat(t, ", ") or "default precincts"
    end
end

local function CodeBlocks()
    S.U(1, "BYTE", "Decompositions", function(v) return (v + 1) .. " resolutions" end)
    S.U(1, "BYTE", "CodeBlockWidth", function(v) return "2^" .. (v + 2) end)
    S.U(1, "BYTE", "CodeBlockHeight", function(v) return "2^" .. (v + 2) end)
    S.U(1, "BYTE", "CodeBlockStyle", S.Flags({{1, "bypass"}, {2, "reset"}, {4, "termination"},
        {8, "vertically causal"}, {16, "predictable termination"}, {32, "segmentation symbols"}}), Hex)
    S.U(1, "BYTE", "Transform", S.Enum({[0] = "9-7 irreversible", [1] = "5-3 reversible"}))
end

function markers.COD(finish)
    S.U(1, "BYTE", "Scod", CodingStyle(false), Hex)
    S.U(1, "BYTE", "Progression", S.Enum(progressions))
    S.U(2, "WORD", "Layers")
    S.U(1, "BYTE", "MultipleComponentTransform", S.Enum({[0] = "none", [1] = "used"}))
    CodeBlocks()
    if S.Pos() < finish then S.Raw(finish - S.Pos(), "BYTE", "PrecinctSizes[" .. (finish - S.Pos()) .. "]") end
end

local function ComponentIndex(state)
    if state and state.components and state.components >= 257 then return S.U(2, "WORD", "Component") end
    return S.U(1, "BYTE", "Component")
end

function markers.COC(finish, state)
    ComponentIndex(state)
    S.U(1, "BYTE", "Scoc", CodingStyle(true), Hex)
    CodeBlocks()
    if S.Pos() < finish then S.Raw(finish - S.Pos(), "BYTE", "PrecinctSizes[" .. (finish - S.Pos()) .. "]") end
end

local function Quantization(finish)
    local style = S.U(1, "BYTE", "Sqcd", function(v)
        local kinds = {[0] = "no quantization", [1] = "scalar derived", [2] = "scalar expounded"}
        return (kinds[v % 32] or "reserved") .. ", " .. math.floor(v / 32) .. " guard bits"
    end, Hex) % 32
    local width = style == 0 and 1 or 2
    local n = math.floor((finish - S.Pos()) / width)
    if n > 0 then S.Raw(n * width, width == 1 and "BYTE" or "WORD", "StepSizes[" .. n .. "]") end
end

function markers.QCD(finish) Quantization(finish) end
function markers.QCC(finish, state) ComponentIndex(state) Quantization(finish) end

function markers.RGN(finish, state)
    ComponentIndex(state)
    S.U(1, "BYTE", "Srgn", S.Enum({[0] = "implicit ROI (maximum shift)"}))
    S.U(1, "BYTE", "Shift")
end

function markers.COM(finish)
    local kind = S.U(2, "WORD", "Rcom", S.Enum({[0] = "binary", [1] = "Latin-1 text"}))
    local n = finish - S.Pos()
    if kind == 1 then S.Text(n, "CHAR", "Text[" .. n .. "]", nil, 512)
    elseif n > 0 then S.Raw(n, "BYTE", "Data[" .. n .. "]") end
end

function markers.SOT(finish, state)
    S.U(2, "WORD", "Isot", function(v)
        if state.tiles and v >= state.tiles then return "past the image's " .. state.tiles .. " tiles", true end
        return "tile " .. v
    end)
    local psot = S.U(4, "DWORD", "Psot", function(v) if v == 0 then return "runs to the end of the codestream" end end)
    S.U(1, "BYTE", "TPsot", function(v) return "tile-part " .. v end)
    S.U(1, "BYTE", "TNsot", function(v) if v == 0 then return "count not given" end return v .. " tile-parts" end)
    return psot
end

-- The codestream from `at` to `finish`: the main header's markers, then
-- each tile-part jumped over by its length, then EOC.
local function Codestream(at, finish)
    local state = {}
    local parts, tileSeen = 0, {}
    S.At(at)
    while S.Pos() + 2 <= finish do
        local start = S.Pos()
        local code = S.BE(PeekBytes(2).Data, 1, 2)
        local name = markerNames[code]
        if code < 0xFF00 then
            S.Raw(math.min(16, finish - start), "BYTE", "Unexpected", function()
                return "not a marker; the codestream cannot be followed further", true
            end)
            return
        end
        if code == 0xFF4F or code == 0xFFD9 or code == 0xFF93 then
            S.U(2, "MARKER", name, code == 0xFF4F and "start of codestream" or code == 0xFFD9 and "end of codestream" or nil, Hex)
            if code == 0xFFD9 then
                if S.Pos() < finish then
                    S.Block(finish - S.Pos(), "BYTE", "AfterEnd[" .. S.Dec(finish - S.Pos()) .. "]", "after the end of the codestream")
                end
                if state.tiles then
                    local missing = 0
                    for t = 0, state.tiles - 1 do if not tileSeen[t] then missing = missing + 1 end end
                    if missing > 0 and parts <= limit then S.Warn(missing .. " tiles have no tile-part") end
                end
                return
            end
        else
            if start + 4 > finish then S.Stop("a marker segment cut short by the end of the codestream") end
            local length = S.BE(PeekBytes(4).Data, 3, 2)
            local segmentEnd = start + 2 + length
            if code == 0xFF90 and parts >= limit then
                -- Tile-parts past the limit are followed, not listed.
                local psot = S.BE(S.BytesAt(start + 6, 4), 1, 4)
                tileSeen[S.BE(S.BytesAt(start + 4, 2), 1, 2)] = true
                if parts == limit then
                    S.Line("tileparts", "TileParts", "more tile-parts not listed" .. S.Hint())
                end
                parts = parts + 1
                if psot == 0 then S.At(finish) return end
                S.Seek(start + psot)
            else
                S.Struct("marker", name or ("Marker " .. S.Hex(code, 4)), nil)
                S.U(2, "MARKER", "Marker", not name and "unknown marker" or nil, Hex)
                S.U(2, "WORD", "Length", function(v)
                    if v < 2 then return "too short", true end
                    if segmentEnd > finish then return "past the end of the codestream", true end
                end)
                if length < 2 or segmentEnd > finish then S.Stop("a marker segment that does not fit") end
                local reader = markers[name]
                local result
                if reader then
                    G.Part(name, function() result = reader(segmentEnd, state) end)
                end
                if code == 0xFF51 and type(result) == "table" then state.tiles, state.components = result.tiles, result.components end
                if S.Pos() < segmentEnd then
                    S.Raw(segmentEnd - S.Pos(), "BYTE", (reader and "Rest[" or "Data[") .. (segmentEnd - S.Pos()) .. "]")
                elseif S.Pos() > segmentEnd then
                    S.Warn("the fields run past the marker segment")
                end
                S.At(segmentEnd)
                if code == 0xFF90 then
                    local tile = S.BE(S.BytesAt(start + 4, 2), 1, 2)
                    local psot = type(result) == "number" and result or 0
                    tileSeen[tile] = true
                    parts = parts + 1
                    local partEnd = psot == 0 and finish or start + psot
                    if partEnd > finish then
                        S.Warn(string.format("the tile-part runs %.0f bytes past the codestream", partEnd - finish))
                        partEnd = finish
                    end
                    -- Tile-part header markers up to SOD, then the tile's data.
                    while S.Pos() + 4 <= partEnd do
                        local c = S.BE(PeekBytes(2).Data, 1, 2)
                        if c == 0xFF93 then
                            S.U(2, "MARKER", "SOD", "start of data", Hex)
                            break
                        end
                        if c < 0xFF00 then break end
                        local l = S.BE(PeekBytes(4).Data, 3, 2)
                        S.Raw(2 + l, "BYTE", markerNames[c] or S.Hex(c, 4), nil, 8)
                    end
                    if S.Pos() < partEnd then
                        S.Block(partEnd - S.Pos(), "BYTE", "TileData[" .. S.Dec(partEnd - S.Pos()) .. "]", nil, 8)
                    end
                    S.End()
                    S.At(partEnd)
                else
                    S.End()
                end
            end
        end
    end
    S.At(S.Pos())
    S.Warn("no EOC marker: the codestream is cut short")
end

local Boxes

local function Box(at, limit, depth)
    local s = S.BytesAt(at, math.min(16, limit - at))
    if #s < 8 then
        S.At(at)
        S.Raw(#s, "BYTE", "Trailing", function() return "too short for a box header", true end)
        return limit
    end
    local length, kind = S.BE(s, 1, 4), string.sub(s, 5, 8)
    local header = 8
    if length == 1 then
        if #s < 16 then S.Stop("a box's 64-bit length runs past the end") end
        length, header = S.BE(s, 9, 8), 16
    elseif length == 0 then
        length = limit - at
    end
    local finish = at + length
    local name = S.Printable(kind)
    if depth == 0 then
        seen[#seen + 1] = kind
        seen[kind] = true
    end
    S.At(at)
    listed = listed + 1
    S.Struct("box", "'" .. name .. "'", S.Dec(length) .. " bytes")
    S.U(4, "DWORD", "LBox", function(v)
        if v == 0 then return "to the end of the file" end
        if v == 1 then return "64-bit length follows" end
        if v < 8 then return "too short for a box", true end
    end)
    S.Text(4, "CHAR", "TBox[4]")
    if header == 16 then S.U(8, "QWORD", "XLBox") end
    if length < header then S.Stop("box '" .. name .. "' is shorter than its header") end
    if finish > limit then
        S.Warn(string.format("the box runs %.0f bytes past its %s", finish - limit, limit == fileSize and "file" or "parent"))
        finish = limit
    end
    local dataAt = at + header
    if kind == "jP  " then
        S.U(4, "DWORD", "Signature", function(v) if v ~= 0x0D0A870A then return "should be 0x0d0a870a", true end end, Hex)
    elseif kind == "ftyp" then
        S.Text(4, "CHAR", "Brand[4]")
        S.U(4, "DWORD", "MinorVersion")
        local i = 0
        while S.Pos() + 4 <= finish do S.Text(4, "CHAR", "Compatible[" .. i .. "]") i = i + 1 end
    elseif kind == "ihdr" then
        S.U(4, "DWORD", "Height")
        S.U(4, "DWORD", "Width")
        S.U(2, "WORD", "Components")
        S.U(1, "BYTE", "BitsPerComponent", function(v)
            if v == 255 then return "vary: see the bpcc box" end
            return (v % 128 + 1) .. " bits, " .. (v >= 128 and "signed" or "unsigned")
        end, Hex)
        S.U(1, "BYTE", "Compression", S.Enum({[7] = "JPEG 2000"}))
        S.U(1, "BYTE", "UnknownColourspace", S.Enum({[0] = "known", [1] = "not known"}))
        S.U(1, "BYTE", "IntellectualProperty")
    elseif kind == "colr" then
        local method = S.U(1, "BYTE", "Method", S.Enum({[1] = "enumerated colour space", [2] = "restricted ICC profile",
            [3] = "any ICC profile", [4] = "vendor colour method"}))
        S.I(1, "CHAR", "Precedence")
        S.U(1, "BYTE", "Approximation")
        if method == 1 and finish - S.Pos() >= 4 then
            S.U(4, "DWORD", "EnumCS", function(v) return colourSpaces[v] or "unknown" end)
        elseif (method == 2 or method == 3) and finish > S.Pos() then
            S.Block(finish - S.Pos(), "BYTE", "IccProfile[" .. S.Dec(finish - S.Pos()) .. "]")
        end
    elseif kind == "jp2c" then
        Codestream(dataAt, finish)
        S.End()
        return at + length
    elseif superBoxes[kind] and depth < DEPTH_LIMIT then
        Boxes(dataAt, finish, depth + 1)
    end
    if S.Pos() < finish then
        local n = finish - S.Pos()
        if kind == "xml " then S.Text(n, "CHAR", "Xml[" .. S.Dec(n) .. "]", nil, 512)
        else S.Block(n, "BYTE", "Data[" .. S.Dec(n) .. "]", nil, 16) end
    end
    S.End()
    return at + length
end

function Boxes(at, finish, depth)
    while at < finish do
        if listed >= limit then
            S.At(at)
            S.Line("boxes", "Boxes", "more boxes not listed" .. S.Hint())
            return
        end
        at = Box(at, finish, depth)
    end
end

S.Run(function()
    S.Begin(12, 22, 64)
    G.Begin()
    Motorola()
    fileSize = S.Left()
    limit = S.Limit(20000)
    S.Need(4, "signature")
    if S.BE(PeekBytes(2).Data, 1, 2) == 0xFF4F then
        Codestream(0, fileSize)
        return
    end
    Boxes(0, fileSize, 0)
    if seen[2] ~= "ftyp" then S.Warn("the file type box ('ftyp') does not follow the signature box") end
    if not seen.jp2h then S.Warn("no header box ('jp2h')") end
    if not seen.jp2c then S.Warn("no codestream box ('jp2c')") end
end)
