-- zlib stream (git loose objects, .zz): header with method, window and level, the deflate data walked to its end, the inflated head (a git object's type, size and header lines), the Adler-32 checked
-- magic: 0 78 01
-- magic: 0 78 5E
-- magic: 0 78 9C
-- magic: 0 78 DA
-- extensions: zz zlib
-- param: inflate the most bytes inflated, shown and checked against the Adler-32 (default 1048576; all: every one)
-- param: walk the most bytes of deflate data inflated to find where the stream ends (default 16777216; all: every one)
local S = require "layout"
local I = require "inflated"
local git = require "gitobject"
local D = require "deflate"

local levels = {[0] = "fastest", "fast", "default", "maximum"}
local blockTypes = {[0] = "stored", "fixed Huffman", "dynamic Huffman", "reserved (invalid)"}
-- Deflate data inflated at most to find where it ends.
local WALK_LIMIT = 16777216

-- What the stream inflates to: a git object's header and head, else its
-- first bytes.
local function Content(result)
    local p = result.data
    local kind, size, k = string.match(p, "^(%l+) (%d+)%z()")
    if kind == "blob" or kind == "tree" or kind == "commit" or kind == "tag" then
        local resume = I.Open(result, "object", "GitObject", kind)
        I.Text(I.Offset(result, 1), "char", "Type", kind, "git object")
        local whole = result.size and not result.cut
        local length = whole and result.size - k + 1
        I.Value(I.Offset(result, 1), "char", "Size", size, not whole and "bytes"
            or tonumber(size) == length and "bytes: OK" or string.format("bytes, but %.0f follow", length),
            whole and tonumber(size) ~= length)
        git.Content(result, kind, nil, k)
        I.Close(result, resume)
    else
        local head = string.sub(p, 1, 64)
        I.Text(I.Offset(result, 1), "BYTE", "Head[" .. #head .. "]", head, #p > #head and "the first bytes, inflated"
            or "inflated")
    end
end

S.Run(function()
    S.Begin(10, 22, 60)
    Motorola()
    local size = S.Left()
    S.Need(2, "zlib header")
    S.Struct("header", "Header")
    local cmf = S.U(1, "BYTE", "CMF", function(v)
        if v % 16 ~= 8 then return "method " .. v % 16 .. ": not deflate", true end
        local window = math.floor(v / 16)
        if window > 7 then return "deflate, a window above 32 KiB", true end
        return string.format("deflate, %d-byte window", 2 ^ (window + 8))
    end, Hex)
    local flg = S.U(1, "BYTE", "FLG", function(v)
        local text = levels[math.floor(v / 64)] .. " compression" .. (v % 64 >= 32 and ", preset dictionary" or "")
        if (cmf * 256 + v) % 31 ~= 0 then return text .. "; the header check fails", true end
        return text .. "; header check OK"
    end, Hex)
    if flg % 64 >= 32 then S.U(4, "DWORD", "DictId", "Adler-32 of the preset dictionary", Hex) end
    S.End()
    if cmf % 16 ~= 8 or cmf >= 128 or (cmf * 256 + flg) % 31 ~= 0 then S.Stop("not a zlib stream of deflate data") end
    if flg % 64 >= 32 then S.Stop("the data needs a preset dictionary, which the stream does not hold") end

    local dataStart = S.Pos()
    local avail = size - dataStart
    local walk = S.Limit(WALK_LIMIT, "walk")
    local result = I.Inflate(dataStart, math.min(avail, walk), nil, false, true)
    local first = avail > 0 and string.byte(PeekBytes(1).Data) or 0
    local what = string.format("first block: %s%s", blockTypes[math.floor(first / 2) % 4], first % 2 == 1 and ", final" or "")
    local packed = result.finish and result.finish - 1 or math.max(0, avail - (result.problem and 0 or 4))
    if result.finish then
        what = what .. string.format("; inflates to %.0f bytes", result.size)
    elseif result.problem == "short" and avail > walk then
        packed = avail - 4
        what = what .. "; not walked to its end (-D walk=all walks it)"
    end
    S.Block(packed, "BYTE", "DeflateData[" .. S.Dec(packed) .. "]", what)
    if #result.data > 0 then
        local resume = S.Pos()
        Content(result)
        S.At(resume)
    end
    if result.problem == "short" and avail <= walk then
        S.Stop("the stream is cut short: its deflate data and the Adler-32 after it are missing")
    elseif result.problem and result.problem ~= "short" then
        S.Warn(string.format("the deflate data is damaged at %s: %s", S.Hex(dataStart + result.stopped - 1, 8),
            result.problem))
        return
    end
    if S.Left() < 4 then
        local left = S.Left()
        if left > 0 then S.Raw(left, "BYTE", "AdlerPart[" .. left .. "]", function() return "cut short", true end) end
        S.Stop("the stream is cut short: the Adler-32 after the deflate data is missing")
    end
    S.U(4, "DWORD", "Adler32", function(v)
        if not result.finish then return "of the inflated data (not checked: the deflate data was not walked)" end
        if result.cut then
            return string.format("of the inflated data (not checked: more than the %.0f bytes kept; -D inflate=all checks it)",
                #result.data)
        end
        local computed = D.Adler32(result.data)
        if computed == v then return "OK" end
        return "mismatch: computed " .. S.Hex(computed, 8), true
    end, Hex)
    local left = S.Left()
    if left > 0 then
        S.Raw(left, "BYTE", "Trailing[" .. S.Dec(left) .. "]", function() return "after the stream", true end)
    end
end)
