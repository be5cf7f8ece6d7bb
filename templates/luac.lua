-- Lua 5.1 bytecode: header, function prototypes with code (opcodes and operands), constants, nested functions and debug info
-- magic: 0 1B "Lua" 51
-- extensions: luac out
-- param: limit the most entries listed per table (default 5000; all: every one)
local S = require "layout"

local opnames = {[0] = "MOVE", "LOADK", "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE",
    "SETGLOBAL", "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF", "ADD", "SUB", "MUL", "DIV", "MOD", "POW",
    "UNM", "NOT", "LEN", "CONCAT", "JMP", "EQ", "LT", "LE", "TEST", "TESTSET", "CALL", "TAILCALL",
    "RETURN", "FORLOOP", "FORPREP", "TFORLOOP", "SETLIST", "CLOSE", "CLOSURE", "VARARG"}
-- Operand layout: A Bx for these, A sBx for the jumps, A B C for the rest.
local abx = {LOADK = true, GETGLOBAL = true, SETGLOBAL = true, CLOSURE = true}
local asbx = {JMP = true, FORLOOP = true, FORPREP = true}
-- B and C operands that name a constant when their bit 8 is set (RK).
local arith = {ADD = true, SUB = true, MUL = true, DIV = true, MOD = true, POW = true, EQ = true, LT = true, LE = true}
local rkB = {SETTABLE = true}
local rkC = {GETTABLE = true, SETTABLE = true, SELF = true}
local constantTypes = {[0] = "nil", [1] = "boolean", [3] = "number", [4] = "string"}

-- Nested functions deeper than this are taken as damage (the compiler
-- itself stops far earlier).
local DEPTH_LIMIT = 100
-- Entries of one list shown at most; the rest are summed up.
local LIST_LIMIT = S.Limit(5000)

local h = {}   -- header sizes

local function Int(name, comment)
    return S.I(h.int, "int", name, comment)
end

-- Reads a count and checks that `each` bytes per entry fit in the file.
local function Count(name, each, comment)
    local n = Int(name, comment)
    if n < 0 then S.Stop(name .. " is negative") end
    if each > 0 then S.Need(n * each, name) end
    return n
end

-- A string: a size_t length counting the terminating zero, then the bytes.
-- Shown as one line; returns the text without the terminator.
local function String(name)
    S.Need(h.sizet, name)
    local item = ReadBytes(h.sizet)
    local low, high = ToUI64(item)
    local size = S.Unsigned(low) + S.Unsigned(high) * 4294967296
    PrintType("string")
    PrintName(name)
    if size == 0 then
        PrintNumber("(none)")
        CrLf()
        return nil
    end
    if size > S.Unsigned(S.BytesTillEOF()) then
        PrintNumber(S.Hex(size))
        CrLf()
        S.Stop(name .. ": a string of " .. size .. " bytes runs past the end of the file")
    end
    local text = ReadBytes(size).Data
    local body = string.sub(text, 1, -2)
    PrintDoubleQuotedString(body)
    if string.sub(text, -1) ~= "\0" then
        PrintWarningComment(size .. " bytes, no terminating zero")
    else
        PrintSLComment(size .. " bytes")
    end
    CrLf()
    return body
end

local function Number(name)
    local item = ReadBytes(h.number)
    PrintType(h.integral and "integer" or (h.number == 8 and "double" or "float"))
    PrintName(name)
    if h.integral then
        if h.number == 8 then PrintI64(item) else PrintI32(item) end
    elseif h.number == 8 then
        PrintR64(item)
    else
        PrintR32(item)
    end
    CrLf()
end

-- Says how many entries were left out and moves past them.
local function Skipped(count, each, what)
    S.Note(string.format("%d more %s not listed", count, what))
    S.Seek(count * each, true)
    UpdateAddress()
end

local function Operands(word)
    local op = word % 64
    local a = math.floor(word / 64) % 256
    local c = math.floor(word / 16384) % 512
    local b = math.floor(word / 8388608) % 512
    local bx = math.floor(word / 16384)
    local name = opnames[op]
    if not name then return "unknown opcode " .. op, true end
    if abx[name] then return string.format("%s A=%d Bx=%d", name, a, bx) end
    if asbx[name] then return string.format("%s A=%d sBx=%d", name, a, bx - 131071) end
    local function RK(v, isK) if isK and v >= 256 then return "K" .. (v - 256) end return v end
    return string.format("%s A=%d B=%s C=%s", name, a, RK(b, rkB[name] or arith[name]), RK(c, rkC[name] or arith[name]))
end

local function Code()
    local n = Count("SizeCode", h.instruction, "instructions")
    -- An empty fold would upset the fold levels of the lines after it.
    if n == 0 then return end
    S.Struct("Instruction", "Code[" .. n .. "]")
    for i = 0, n - 1 do
        if i == LIST_LIMIT then Skipped(n - i, h.instruction, "instructions") break end
        S.U(h.instruction, "Instruction", "Code[" .. i .. "]", function(v)
            if h.instruction ~= 4 then return nil end
            return Operands(v)
        end, Hex)
    end
    S.End()
end

local Function

-- Moves past a string without listing it.
local function SkipString(what)
    S.Need(h.sizet, what)
    local low, high = ToUI64(ReadBytes(h.sizet))
    local size = S.Unsigned(low) + S.Unsigned(high) * 4294967296
    S.Need(size, what)
    if size > 0 then S.SkipBytes(size) end
end

-- Moves past a constant without listing it.
local function SkipConstant(i)
    S.Need(1, "constant type")
    local kind = string.byte(ReadBytes(1).Data)
    if kind == 1 then S.Need(1, "boolean") S.SkipBytes(1)
    elseif kind == 3 then S.Need(h.number, "number") S.SkipBytes(h.number)
    elseif kind == 4 then SkipString("string constant")
    elseif kind ~= 0 then S.Stop("constant #" .. i .. " has an unknown type " .. kind) end
end

local function Constants(depth)
    local n = Count("SizeK", 1, "constants")
    if n > 0 then S.Struct("TValue", "Constants[" .. n .. "]") end
    for i = 0, n - 1 do
        if i == LIST_LIMIT then
            for k = i, n - 1 do SkipConstant(k) end
            UpdateAddress()
            S.Note(string.format("%d more constants not listed", n - i))
            break
        end
        S.Need(1, "constant type")
        local kind = S.U(1, "BYTE", "Type", S.Enum(constantTypes))
        local name = "K[" .. i .. "]"
        if kind == 1 then
            S.U(1, "BYTE", name, function(v) return v ~= 0 and "true" or "false" end)
        elseif kind == 3 then
            S.Need(h.number, name)
            Number(name)
        elseif kind == 4 then
            String(name)
        elseif kind ~= 0 then
            S.Stop("unknown constant type " .. kind)
        end
    end
    if n > 0 then S.End() end
    local protos = Count("SizeP", 0, "nested functions")
    for i = 0, protos - 1 do
        if S.BytesTillEOF() <= 0 then S.Stop("nested function #" .. i .. " is missing") end
        Function("Function[" .. i .. "]", depth + 1)
    end
end

local function Debug()
    local n = Count("SizeLineInfo", h.int, "line per instruction")
    if n > 0 then
        S.Struct("int", "LineInfo[" .. n .. "]")
        for i = 0, n - 1 do
            if i == LIST_LIMIT then Skipped(n - i, h.int, "lines") break end
            Int("Line[" .. i .. "]")
        end
        S.End()
    end
    n = Count("SizeLocVars", h.sizet + 2 * h.int, "local variables")
    if n > 0 then
        S.Struct("LocVar", "LocVars[" .. n .. "]")
        for i = 0, n - 1 do
            if i == LIST_LIMIT then
                for k = i, n - 1 do SkipString("local variable name") S.Need(2 * h.int, "local variable") S.SkipBytes(2 * h.int) end
                UpdateAddress()
                S.Note(string.format("%d more local variables not listed", n - i))
                break
            end
            S.Struct("LocVar", "LocVar[" .. i .. "]")
            String("VarName")
            Int("StartPc")
            Int("EndPc")
            S.End()
        end
        S.End()
    end
    n = Count("SizeUpvalues", h.sizet, "upvalue names")
    if n > 0 then
        S.Struct("string", "Upvalues[" .. n .. "]")
        for i = 0, n - 1 do
            if i == LIST_LIMIT then
                for k = i, n - 1 do SkipString("upvalue name") end
                UpdateAddress()
                S.Note(string.format("%d more upvalue names not listed", n - i))
                break
            end
            String("Upvalue[" .. i .. "]")
        end
        S.End()
    end
end

Function = function(name, depth)
    if depth > DEPTH_LIMIT then S.Stop("functions nested deeper than " .. DEPTH_LIMIT .. " levels") end
    S.Struct("Proto", name, depth == 0 and "main chunk" or "nesting level " .. depth)
    String("Source")
    Int("LineDefined")
    Int("LastLineDefined")
    S.U(1, "BYTE", "NumUpvalues")
    S.U(1, "BYTE", "NumParams")
    S.U(1, "BYTE", "IsVararg", S.Flags({{1, "VARARG_HASARG"}, {2, "VARARG_ISVARARG"}, {4, "VARARG_NEEDSARG"}}))
    S.U(1, "BYTE", "MaxStackSize")
    Code()
    Constants(depth)
    Debug()
    S.End()
end

local function Header()
    S.Struct("Header", "Header", "12 bytes")
    S.Text(4, "char", "Signature[4]", function(v) if v ~= "\27Lua" then return "not Lua bytecode", true end end)
    local version = S.U(1, "BYTE", "Version", function(v)
        if v == 0x51 then return "Lua 5.1" end
        return "Lua " .. math.floor(v / 16) .. "." .. v % 16 .. ": this template reads 5.1", true
    end, Hex)
    S.U(1, "BYTE", "Format", S.Enum({[0] = "official"}))
    local little = S.U(1, "BYTE", "Endianness", S.Enum({[0] = "big-endian", [1] = "little-endian"}))
    h.int = S.U(1, "BYTE", "SizeofInt")
    h.sizet = S.U(1, "BYTE", "SizeofSizeT")
    h.instruction = S.U(1, "BYTE", "SizeofInstruction")
    h.number = S.U(1, "BYTE", "SizeofNumber")
    h.integral = S.U(1, "BYTE", "Integral", S.Enum({[0] = "floating-point numbers", [1] = "integer numbers"})) == 1
    S.End()
    if version ~= 0x51 then S.Stop("only Lua 5.1 bytecode is read") end
    if little == 1 then Intel() else Motorola() end
    local function Fits(v, sizes) for _, s in ipairs(sizes) do if v == s then return true end end end
    if not (Fits(h.int, {2, 4, 8}) and Fits(h.sizet, {4, 8}) and Fits(h.instruction, {4, 8})
            and Fits(h.number, {4, 8})) then
        S.Stop("unsupported sizes in the header")
    end
end

S.Run(function()
    S.Begin(13, 22, 60)
    S.Need(12, "Lua header")
    if PeekBytes(4).Data ~= "\27Lua" then
        S.Text(4, "char", "Signature[4]")
        S.Stop("not Lua bytecode: the file does not start with ESC \"Lua\"")
    end
    Header()
    Function("Main", 0)
    local rest = S.Unsigned(S.BytesTillEOF())
    if rest > 0 then S.Warn(rest .. " bytes follow the main function") end
end)
