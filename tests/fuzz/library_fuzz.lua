-- Calls the module's library at random with random arguments.
-- FIELDSCOPE_FUZZ_SEED (default 1) fixes the sequence, FIELDSCOPE_FUZZ_CALLS
-- (default 100000) its length; with FIELDSCOPE_FUZZ_TRACE set, each call is
-- written to standard error before it is made, to find the one that failed.

-- The library's functions, from the list the module registers them by
-- (scripts/fuzz passes it as -D functions=A,B,...).
local names = {}
for name in string.gmatch(Params.functions or "", "[^,]+") do names[#names + 1] = name end
assert(#names > 0, "no functions given: run with -D functions=A,B,...")
local functions = {}
for i, name in ipairs(names) do
    functions[i] = _G[name]
    assert(type(functions[i]) == "function", name .. " is not registered")
end
-- Dialogs are slow and fill standard error; they come up less often.
local rare = {WarningBox = true, ErrorBox = true, YesNoBox = true, Choice = true}

local seed = tonumber(os.getenv("FIELDSCOPE_FUZZ_SEED") or "1")
local calls = tonumber(os.getenv("FIELDSCOPE_FUZZ_CALLS") or "100000")
local trace = os.getenv("FIELDSCOPE_FUZZ_TRACE")

-- Park and Miller's generator: exact in doubles, the same everywhere.
local state = seed % 2147483646 + 1
local function random(n)  -- 1..n
    state = state * 16807 % 2147483647
    return state % n + 1
end

local interesting = {
    0, 1, -1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 255, 256, -128,
    -129, 32767, 32768, -32768, 65535, 65536, 2147483647, -2147483648, 2147483648,
    4294967295, 4294967296, 2 ^ 53, -(2 ^ 53), 0x1FFFFFFF, 0x20000000, 1e300, -1e300, 0.5,
    -0.5, 1.5, 1 / 0, -1 / 0, 0 / 0, 3071, 3072, 100, 101,
}
local texts = {"", "x", "%s%d%n%%", "\0\1\2", "a\r\nb", "(){}[]", "\255\254", "UTF-16", "65001"}

local function randomString()
    local kind = random(4)
    if kind == 1 then return texts[random(#texts)] end
    local length = kind == 4 and random(2000) or random(40) - 1
    local bytes = {}
    for i = 1, length do bytes[i] = string.char(random(256) - 1) end
    return table.concat(bytes)
end

local function randomNumber()
    local kind = random(4)
    if kind == 1 then return interesting[random(#interesting)] end
    if kind == 2 then return random(200) - 100 end
    if kind == 3 then return random(4294967296) - 2147483649 end
    return (random(2000001) - 1000001) / random(1000)
end

local function randomValue()
    local kind = random(20)
    if kind <= 13 then return randomNumber() end
    if kind <= 17 then return randomString() end
    if kind == 18 then return random(2) == 1 end
    if kind == 19 then return nil end
    return random(2) == 1 and {} or print
end

local function show(v)
    if type(v) == "string" then return string.format("%q", v) end
    return tostring(v)
end

local size = BytesTillEOF()
local done = 0
while done < calls do
    local index = random(#functions)
    if not rare[names[index]] or random(50) == 1 then
        local count = random(5) - 1
        local args = {}
        for i = 1, count do args[i] = randomValue() end
        -- Most reads should land inside the file.
        if random(8) == 1 then pcall(SetFilePosition, random(size + 2) - 1) end
        if trace then
            local shown = {}
            for i = 1, count do shown[i] = show(args[i]) end
            io.stderr:write(done, " ", names[index], "(", table.concat(shown, ", "), ")\n")
        end
        pcall(functions[index], unpack(args, 1, count))
        done = done + 1
    end
end
-- Whatever the calls left open or indented, the last line says how many ran.
while pcall(EndFolding) do end
pcall(RestoreNumberOutputMode)
print()
print("fuzz: " .. done .. " calls, seed " .. seed)
