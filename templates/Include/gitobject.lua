-- Git's object names, checksums and objects, shared by the git index,
-- pack, pack index and zlib templates.
local S = require "layout"
local I = require "inflated"
local H = require "sha"

local M = {}

-- An object name of `size` bytes (20 for SHA-1, 32 for SHA-256), shown as
-- git shows it: lower-case hexadecimal; `comment` as S.U takes it. Returns
-- its bytes.
function M.Name(size, name, comment)
    local data = ReadBytes(size).Data
    PrintType(size == 32 and "sha256" or "sha1")
    PrintName(name)
    PrintNumber(S.HexDigits(data))
    S.Comment(comment, data)
    CrLf()
    return data
end

function M.Algorithm(size)
    return size == 32 and "SHA-256" or "SHA-1"
end

-- Bytes hashed at most to check a trailing checksum: hashing in Lua takes
-- about a second a MiB.
local CHECK_LIMIT = 1048576

-- The checksum that ends a git file: the hash of the `what` before it,
-- from where the template started, checked when that is not too long.
function M.Trailer(size, what, name)
    local before = S.Pos()
    local text = M.Algorithm(size) .. " of the " .. what .. " before it"
    local computed
    if before <= CHECK_LIMIT then
        computed = (size == 32 and H.Sha256 or H.Sha1)(before > 0 and S.BytesAt(0, before) or "")
    end
    local data = M.Name(size, name or "Checksum", function(v)
        if not computed then return text .. " (not checked: more than 1 MiB)" end
        if S.HexDigits(v) == computed then return text .. ": OK" end
        return text .. ": mismatch, computed " .. computed, true
    end)
    return data
end

local modes = {["40000"] = "tree", ["100644"] = "blob", ["100755"] = "blob", ["120000"] = "link",
    ["160000"] = "commit"}

-- A commit's or tag's header lines, then its message's first line.
local function Headers(result, p, k)
    local At = function(i) return I.Offset(result, i) end
    while k <= #p do
        local line = string.match(p, "^[^\n]*", k)
        local after = k + #line + 1
        if line == "" then
            if after <= #p then
                local message = string.match(p, "^[^\n]*", after)
                I.Text(At(after), "char", "Message", message, "its first line")
            end
            return
        end
        -- A value that goes on over lines starting with a space (a signature).
        local more = 0
        while string.sub(p, after, after) == " " do
            more = more + 1
            after = after + #string.match(p, "^[^\n]*", after) + 1
        end
        local key, value = string.match(line, "^(%S*) ?(.*)$")
        if after > #p + 1 then
            I.Text(At(k), "char", S.Printable(key), value, "goes on past the bytes inflated")
            return
        end
        I.Text(At(k), "char", S.Printable(key), value, more > 0 and more .. " more lines" or nil)
        k = after
    end
end

-- Where the tree entries from byte k of `p` stop when object names take
-- `hash` bytes: past the last byte when every entry is whole.
local function TreeEnd(p, k, hash)
    while k <= #p do
        local after = string.match(p, "^%d+ [^%z]*%z()", k)
        if not after or after + hash - 1 > #p then return k end
        k = after + hash
    end
    return k
end

local function TreeEntries(result, p, k, hash)
    -- A pack does not say which hash its repository uses: the size that
    -- reads more of the tree is the one.
    if not hash then hash = TreeEnd(p, k, 32) > TreeEnd(p, k, 20) and 32 or 20 end
    local n = 0
    while k <= #p do
        local mode, name, after = string.match(p, "^(%d+) ([^%z]*)%z()", k)
        if not mode or after + hash - 1 > #p then break end
        I.Text(I.Offset(result, k), mode, "Entry[" .. n .. "]", name,
            (modes[mode] or "unknown mode") .. " " .. S.HexDigits(string.sub(p, after, after + hash - 1)),
            not modes[mode])
        k = after + hash
        n = n + 1
    end
    if result.cut then
        S.At(I.Offset(result, math.min(k, #p)))
        S.Note("the tree goes on past the bytes inflated")
    elseif k <= #p then
        S.At(I.Offset(result, k))
        S.Warn("not a tree entry: a mode, a name and an object name expected")
    end
end

-- A delta's header: the sizes of its base and of the object it makes,
-- little-endian groups of 7 bits.
local function DeltaSizes(result, p)
    local k = 1
    for _, name in ipairs({"BaseSize", "ResultSize"}) do
        local value, scale, at = 0, 1, k
        repeat
            local b = string.byte(p, k)
            if not b then return end
            value = value + (b % 128) * scale
            scale = scale * 128
            k = k + 1
        until b < 128
        I.Value(I.Offset(result, at), "varint", name, S.Dec(value), "bytes")
    end
end

-- The head of an object's content, inflated (`result` of I.Inflate) from
-- byte `k` on: a commit's or tag's header lines and the first line of its
-- message, a tree's entries, a blob's first bytes, a delta's sizes. `hash`
-- is the size of object names, when it is known.
function M.Content(result, kind, hash, k)
    k = k or 1
    local p = result.data
    if k > #p then return end
    local resume = I.Open(result, "content", "Content", kind)
    if kind == "commit" or kind == "tag" then
        Headers(result, p, k)
    elseif kind == "tree" then
        TreeEntries(result, p, k, hash)
    elseif kind == "ofs-delta" or kind == "ref-delta" then
        DeltaSizes(result, string.sub(p, k))
    else
        local head = string.sub(p, k, k + 63)
        I.Text(I.Offset(result, k), "BYTE", "Head[" .. #head .. "]", head, #p - k + 1 > #head and "the first bytes" or nil)
    end
    I.Close(result, resume)
end

return M
