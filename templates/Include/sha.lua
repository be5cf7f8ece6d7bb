-- SHA-1 and SHA-256 of a string, on the library's 32-bit And and Xor (Lua
-- 5.1 has no bit operators); rotations and shifts are done with whole
-- numbers.
local S = require "layout"

local TWO32 = 4294967296

local function U(v)
    if v < 0 then return v + TWO32 end
    return v
end

local function Ror(x, n)
    local low = x % 2 ^ n
    return (x - low) / 2 ^ n + low * 2 ^ (32 - n)
end

local function X3(a, b, c)
    return U(Xor(Xor(a, b), c))
end

local K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
}

local function Rol(x, n)
    return Ror(x, 32 - n)
end

local function Words(s, at, w)
    for i = 0, 15 do
        local a, b, c, d = string.byte(s, at + 4 * i, at + 4 * i + 3)
        w[i] = ((a * 256 + b) * 256 + c) * 256 + d
    end
end

-- The message padded to whole blocks: a one bit, zeros, and the length in
-- bits as a big-endian 64-bit number.
local function Padded(s)
    local bits = #s * 8
    local length = {}
    for i = 7, 0, -1 do length[#length + 1] = string.char(math.floor(bits / 2 ^ (8 * i)) % 256) end
    return s .. "\128" .. string.rep("\0", (55 - #s) % 64) .. table.concat(length)
end

local function Digest(hash)
    local t = {}
    for i = 1, #hash do t[i] = string.sub(S.Hex(hash[i], 8), 3) end
    return table.concat(t)
end

local function Sha1Block(hash, s, at)
    local w = {}
    Words(s, at, w)
    for i = 16, 79 do w[i] = Rol(X3(w[i - 3], w[i - 8], U(Xor(w[i - 14], w[i - 16]))), 1) end
    local a, b, c, d, e = hash[1], hash[2], hash[3], hash[4], hash[5]
    for i = 0, 79 do
        local f, k
        if i < 20 then
            f, k = U(Xor(And(b, c), And(TWO32 - 1 - b, d))), 0x5A827999
        elseif i < 40 then
            f, k = X3(b, c, d), 0x6ED9EBA1
        elseif i < 60 then
            f, k = X3(U(And(b, c)), U(And(b, d)), U(And(c, d))), 0x8F1BBCDC
        else
            f, k = X3(b, c, d), 0xCA62C1D6
        end
        a, b, c, d, e = (Rol(a, 5) + f + e + k + w[i]) % TWO32, a, Rol(b, 30), c, d
    end
    for i, v in ipairs({a, b, c, d, e}) do hash[i] = (hash[i] + v) % TWO32 end
end

local function Sha256Block(hash, s, at)
    local w = {}
    Words(s, at, w)
    for i = 16, 63 do
        local x, y = w[i - 15], w[i - 2]
        local s0 = X3(Ror(x, 7), Ror(x, 18), math.floor(x / 8))
        local s1 = X3(Ror(y, 17), Ror(y, 19), math.floor(y / 1024))
        w[i] = (w[i - 16] + s0 + w[i - 7] + s1) % TWO32
    end
    local a, b, c, d, e, f, g, h = hash[1], hash[2], hash[3], hash[4], hash[5], hash[6], hash[7], hash[8]
    for i = 0, 63 do
        local s1 = X3(Ror(e, 6), Ror(e, 11), Ror(e, 25))
        local ch = U(Xor(And(e, f), And(TWO32 - 1 - e, g)))
        local t1 = h + s1 + ch + K[i + 1] + w[i]
        local s0 = X3(Ror(a, 2), Ror(a, 13), Ror(a, 22))
        local maj = X3(U(And(a, b)), U(And(a, c)), U(And(b, c)))
        h, g, f, e, d, c, b, a = g, f, e, (d + t1) % TWO32, c, b, a, (t1 + s0 + maj) % TWO32
    end
    hash[1], hash[2], hash[3], hash[4] = (hash[1] + a) % TWO32, (hash[2] + b) % TWO32, (hash[3] + c) % TWO32, (hash[4] + d) % TWO32
    hash[5], hash[6], hash[7], hash[8] = (hash[5] + e) % TWO32, (hash[6] + f) % TWO32, (hash[7] + g) % TWO32, (hash[8] + h) % TWO32
end

local H = {}

-- Digests of `s` as lower-case hexadecimal digits.
function H.Sha1(s)
    local hash = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}
    s = Padded(s)
    for at = 1, #s, 64 do Sha1Block(hash, s, at) end
    return Digest(hash)
end

function H.Sha256(s)
    local hash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
    s = Padded(s)
    for at = 1, #s, 64 do Sha256Block(hash, s, at) end
    return Digest(hash)
end

return H
