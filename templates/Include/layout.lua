-- Shared layout for the bundled templates: one declaration per line (type,
-- name, value, comment), a fold per structure, and a clean stop when the
-- data runs out.
--
-- Every listing line is tagged with the read cursor's offset at the moment
-- the line before it ended. So each helper here reads its field first and
-- prints it right after, ending the line once the cursor has moved past it:
-- the next field's line then carries the next field's offset. After a jump
-- (At) the fresh line is tagged again by hand.

local S = {}

local depth = 0         -- folds opened through Struct and not yet ended

local TWO32 = 4294967296

-- The library hands 32-bit values over as signed numbers.
function S.Unsigned(v)
    if v < 0 then return v + TWO32 end
    return v
end

-- The library speaks of offsets and remainders as signed 32-bit numbers, so
-- in a file of 2 GiB or more they turn negative and every size check goes
-- wrong. These calls take and give them unsigned instead: the remainder is
-- never negative by definition, so nothing is lost, and offsets handed back
-- go through as the same 32 bits. The library's own globals stay as they
-- are; templates call these.
local TWO31 = 2147483648
local lib = {BytesTillEOF = BytesTillEOF, GetFilePosition = GetFilePosition, SetFilePosition = SetFilePosition,
    Seek = Seek, SkipBytes = SkipBytes, FindMasked8 = FindMasked8, FindMasked16 = FindMasked16,
    FindMasked32 = FindMasked32}

-- An offset or a distance as the library takes it: the same low 32 bits,
-- signed. Whole numbers beyond 32 bits wrap here rather than in the
-- library, whose integer is only 32 bits wide on some builds.
local TWO53 = 9007199254740992
local function Signed32(n)
    if type(n) ~= "number" or n % 1 ~= 0 or n <= -TWO53 or n >= TWO53 then return n end
    n = n % TWO32
    if n >= TWO31 then n = n - TWO32 end
    return n
end

function S.BytesTillEOF()
    return S.Unsigned(lib.BytesTillEOF())
end

function S.GetFilePosition()
    local position = lib.GetFilePosition()
    position.Offset = S.Unsigned(position.Offset)
    return position
end

function S.SetFilePosition(position)
    if type(position) == "table" and type(position.Offset) == "number" then
        position = {Offset = Signed32(position.Offset), Bit = position.Bit}
    end
    return lib.SetFilePosition(position)
end

function S.Seek(n, relative)
    return lib.Seek(Signed32(n), relative)
end

function S.SkipBytes(n)
    return lib.SkipBytes(Signed32(n))
end

local function UnsignedOrNil(v)
    if v then return S.Unsigned(v) end
    return v
end

function S.FindMasked8(...) return UnsignedOrNil(lib.FindMasked8(...)) end
function S.FindMasked16(...) return UnsignedOrNil(lib.FindMasked16(...)) end
function S.FindMasked32(...) return UnsignedOrNil(lib.FindMasked32(...)) end

-- `n` bytes at the cursor, read without moving it (the caller has checked
-- that the file holds them); none for n <= 0, which the library refuses.
function S.Peek(n)
    if n <= 0 then return "" end
    return PeekBytes(n).Data
end

-- `n` bytes at an offset, read without moving the cursor (the caller has
-- checked that the file holds them); none for n <= 0.
function S.BytesAt(offset, n)
    if n <= 0 then return "" end
    local saved = S.GetFilePosition()
    S.Seek(offset)
    local data = PeekBytes(n).Data
    S.SetFilePosition(saved)
    return data
end

-- How many bytes from the cursor on are all `byte` (a one-character
-- string), read a window at a time; the cursor stays.
function S.RunOf(byte)
    local start, run = S.Pos(), 0
    local other = "[^" .. (byte == "\0" and "%z" or "%" .. byte) .. "]"
    while S.Left() > 0 do
        local window = PeekBytes(math.min(S.Left(), 262144)).Data
        local i = string.find(window, other)
        if i then
            run = run + i - 1
            break
        end
        run = run + #window
        S.Seek(#window, true)
    end
    S.Seek(start)
    return run
end

-- Bytes left from the cursor to the end of the file, and the cursor's
-- offset: both unsigned.
function S.Left()
    return S.BytesTillEOF()
end

function S.Pos()
    return S.GetFilePosition().Offset
end

-- Sets the byte order, the number mode and the columns: both carry over
-- from whatever template ran before in the same session.
function S.Begin(typeWidth, nameWidth, commentPos)
    Intel()
    Dec()
    TypeWidth = typeWidth or 12
    NameWidth = nameWidth or 22
    CommentPos = commentPos or 64
    depth = 0
end

-- Lower-case hexadecimal text, as the library prints it, without
-- string.format's integer limits (a 32-bit interpreter formats %x through
-- a 32-bit long).
function S.Hex(v, digits)
    v = math.floor(v)
    if v < 0 then v = v + TWO32 end
    local t = {}
    repeat
        local d = v % 16
        t[#t + 1] = string.sub("0123456789abcdef", d + 1, d + 1)
        v = (v - d) / 16
    until v == 0
    while #t < (digits or 1) do t[#t + 1] = "0" end
    return "0x" .. string.reverse(table.concat(t))
end

-- A value of `bits` bits read unsigned, taken as two's complement.
function S.Signed(v, bits)
    local limit = 2 ^ (bits - 1)
    if v >= limit then v = v - 2 * limit end
    return v
end

-- Decimal text of a whole number up to 2^53 (%d goes through a 32-bit
-- integer in this interpreter).
function S.Dec(v)
    return string.format("%.0f", v)
end

-- Decimal text of a whole number of any size from its digits in base
-- `base` (most significant first), plus `add`: worked in limbs of 10^7,
-- so that no step leaves exact double arithmetic.
function S.BigDec(digits, base, add)
    local limbs = {0}
    local function MulAdd(m, a)
        local carry = a
        for i = 1, #limbs do
            local v = limbs[i] * m + carry
            limbs[i] = v % 10000000
            carry = math.floor(v / 10000000)
        end
        while carry > 0 do
            limbs[#limbs + 1] = carry % 10000000
            carry = math.floor(carry / 10000000)
        end
    end
    for _, d in ipairs(digits) do MulAdd(base, d) end
    if add and add ~= 0 then MulAdd(1, add) end
    local t = {tostring(limbs[#limbs])}
    for i = #limbs - 1, 1, -1 do t[#t + 1] = string.format("%07d", limbs[i]) end
    return table.concat(t)
end

-- Bytes of a string as lower-case hexadecimal digits without spaces, as
-- hashes and object names are written.
function S.HexDigits(s)
    return (string.gsub(s, ".", function(c) return string.format("%02x", string.byte(c)) end))
end

-- An unsigned number from `n` bytes of `s` at position `i` (from 1),
-- little- or big-endian; exact up to 2^53. Bytes past the string's end
-- count as zeros.
function S.LE(s, i, n)
    local v = 0
    for k = i + n - 1, i, -1 do v = v * 256 + (string.byte(s, k) or 0) end
    return v
end

function S.BE(s, i, n)
    local v = 0
    for k = i, i + n - 1 do v = v * 256 + (string.byte(s, k) or 0) end
    return v
end

-- Bytes of a string as "4D 5A 90 00", at most `limit` of them.
function S.HexBytes(s, limit)
    local n = math.min(#s, limit or #s)
    local t = {}
    for i = 1, n do t[i] = string.format("%02X", string.byte(s, i)) end
    local text = table.concat(t, " ")
    if n < #s then text = text .. " ..." end
    return text
end

-- Printable text of a byte string: control and high bytes become dots.
function S.Printable(s)
    return (string.gsub(s, "[^\32-\126]", "."))
end

-- Ends a declaration with its comment: a text, or a function of the value
-- returning a text (and true to show it as a warning). Empty text shows
-- nothing.
local function Comment(comment, value)
    local warn
    if type(comment) == "function" then comment, warn = comment(value) end
    if comment and comment ~= "" then
        if warn then PrintWarningComment(comment) else PrintSLComment(comment) end
    end
end
S.Comment = Comment

local function WithMode(mode, printer, item)
    if mode then
        local saved = SaveNumberOutputMode()
        mode()
        printer(item)
        RestoreNumberOutputMode(saved)
    else
        printer(item)
    end
end

local unsignedKinds = {
    [1] = {PrintUI8, ToUI8}, [2] = {PrintUI16, ToUI16}, [4] = {PrintUI32, ToUI32}, [8] = {PrintUI64, ToUI64},
}
local signedKinds = {
    [1] = {PrintI8, ToI8}, [2] = {PrintI16, ToI16}, [4] = {PrintI32, ToI32}, [8] = {PrintI64, ToI64},
}

-- Widths without a type of their own (3, 5, 6, 7 bytes: RGB triples,
-- 48-bit counters) load through the next wider type, which reads a shorter
-- item zero-extended in the current byte order.
local function Number(kinds, signed, size, typ, name, comment, mode)
    if size < 1 or size > 8 or size % 1 ~= 0 then error("field " .. tostring(name) .. ": bad width " .. size, 2) end
    local width = size <= 2 and size or size <= 4 and 4 or 8
    local kind = kinds[width]
    local item = ReadBytes(size)
    local value, high = kind[2](item)
    if width == 8 then
        if signed and size == 8 and high < 0 then
            value = S.Unsigned(value) + high * TWO32
        else
            value = S.Unsigned(value) + S.Unsigned(high) * TWO32
        end
    elseif not signed or size ~= width then
        value = S.Unsigned(value)
    end
    local printer = kind[1]
    if mode == Hex and size ~= width and not signed then
        -- As many digits as the field has bytes, as the library does for its widths.
        printer = function() PrintNumber(S.Hex(value, 2 * size)) end
        mode = nil
    elseif signed and size ~= width then
        -- Zero-extended by the library: the sign is the top bit of `size` bytes.
        value = S.Signed(value, 8 * size)
        printer = function() PrintNumber(string.format("%.0f", value)) end
    end
    PrintType(typ)
    PrintName(name)
    WithMode(mode, printer, item)
    Comment(comment, value)
    CrLf()
    return value, item
end

-- An unsigned field of 1 to 8 bytes under the current byte order.
-- `comment` is a text or a function of the value returning a text (and
-- true to show it as a warning); `mode` is a number mode such as Hex.
-- Returns the value (64-bit values as a Lua number) and the data item.
function S.U(size, typ, name, comment, mode)
    return Number(unsignedKinds, false, size, typ, name, comment, mode)
end

function S.I(size, typ, name, comment, mode)
    return Number(signedKinds, true, size, typ, name, comment, mode)
end

-- A field of `bits` bits from the bit stream (set the order before).
function S.Bits(bits, typ, name, comment, mode)
    local item = ReadBits(bits)
    local value = S.Unsigned(ToUI32(item))
    PrintType(typ)
    PrintName(name)
    WithMode(mode, bits <= 8 and PrintUI8 or bits <= 16 and PrintUI16 or PrintUI32, item)
    Comment(comment, value)
    CrLf()
    return value, item
end

-- A run of bytes shown as a quoted string (escaped by the library); with
-- `limit`, only its first `limit` bytes are read and shown.
function S.Text(size, typ, name, comment, limit)
    if size < 0 then S.Stop(name .. ": negative size") end
    S.Need(size, name)
    if limit and size > limit then
        local data = PeekBytes(limit).Data
        S.Seek(size, true)
        PrintType(typ)
        PrintName(name)
        PrintDoubleQuotedString(data)
        PrintPunctuation(" ...")
        Comment(comment, data)
        CrLf()
        return data
    end
    local item = size > 0 and ReadBytes(size) or {Data = ""}
    PrintType(typ)
    PrintName(name)
    PrintDoubleQuotedString(item.Data)
    Comment(comment, item.Data)
    CrLf()
    return item.Data, item
end

-- A run of bytes shown in hexadecimal, the first `limit` of them (16 unless
-- given): only those are read, the cursor then moves past the rest, so a
-- block of any size costs the same. A comment function sees the bytes shown.
function S.Raw(size, typ, name, comment, limit)
    if size < 0 then S.Stop(name .. ": negative size") end
    S.Need(size, name)
    limit = limit or 16
    local shown = math.min(size, limit)
    local data = shown > 0 and PeekBytes(shown).Data or ""
    S.Seek(size, true)
    PrintType(typ)
    PrintName(name)
    PrintNumber(S.HexBytes(data) .. (size > shown and " ..." or ""))
    Comment(comment, data)
    CrLf()
    return data
end

-- A number the template decoded itself from the `length` bytes at the
-- cursor (variable-length integers, packed bits): the bytes are passed
-- over and the value shown in decimal. `comment` is a text or a function
-- of the value, as for U.
function S.Decoded(length, typ, name, v, comment)
    ReadBytes(length)
    PrintType(typ)
    PrintName(name)
    PrintNumber(S.Dec(v))
    Comment(comment, v)
    CrLf()
    return v
end

-- A block of payload that may run to gigabytes (file contents, media or
-- compressed data): as Raw, but a block longer than what is left is shown
-- up to the end of the file with `cut` as a warning, a text or a function
-- of the size and the bytes left. Returns the bytes passed over and
-- whether the block was whole.
function S.Block(size, typ, name, comment, limit, cut)
    local left = S.BytesTillEOF()
    local whole = size <= left
    local shown = whole and size or left
    local head = shown > 0 and PeekBytes(math.min(shown, limit or 16)).Data or ""
    PrintType(typ)
    PrintName(name)
    PrintNumber(S.HexBytes(head) .. (shown > #head and " ..." or ""))
    if whole then
        Comment(comment, head)
    else
        if type(cut) == "function" then cut = cut(size, left) end
        PrintWarningComment(cut or "cut short by the end of the file")
    end
    S.Seek(S.Pos() + shown)
    CrLf()
    return shown, whole
end

-- A zero-terminated string of 8-bit characters, terminator included.
function S.Asciiz(typ, name, comment, limit)
    local length, found = AsciizStringLength()
    if limit and length > limit then length, found = limit, false end
    local text = ""
    if length > 0 then text = ReadBytes(length).Data end
    if found then S.SkipBytes(1) end
    PrintType(typ)
    PrintName(name)
    PrintDoubleQuotedString(text)
    if not found then
        PrintWarningComment("no terminating zero")
    else
        Comment(comment, text)
    end
    CrLf()
    return text
end

-- A line that only describes: type, name and a comment, no value read.
function S.Line(typ, name, comment)
    PrintType(typ)
    PrintName(name)
    Comment(comment)
    CrLf()
end

-- Opens a structure: a header line that folds what follows.
function S.Struct(typ, name, comment)
    StartFolding()
    depth = depth + 1
    PrintType(typ)
    PrintName(name)
    Comment(comment)
    CrLf()
    IncIndent()
end

-- Ends the innermost structure. A structure left without lines (the data
-- ended at once) cannot fold; the viewer then drops its fold, which is fine.
function S.End()
    if depth == 0 then return end
    depth = depth - 1
    DecIndent()
    pcall(EndFolding)
end

-- Moves the cursor and tags the fresh line with the new offset.
function S.At(offset)
    S.Seek(offset)
    UpdateAddress()
end

function S.Note(text)
    BlockComment(text)
end

function S.Warn(text)
    BlockComment(text, true)
end

-- A parameter the host gave the template (fieldscope -D NAME=VALUE) as
-- text, or nil. A host without parameters has no Params table at all.
function S.Param(name)
    local params = rawget(_G, "Params")
    local value = type(params) == "table" and rawget(params, name)
    if type(value) == "string" then return value end
    return nil
end

-- How many entries of a long table to list: the parameter `name` ("limit"
-- unless given) as a whole number, math.huge for "all", else `default`.
function S.Limit(default, name)
    name = name or "limit"
    local value = S.Param(name)
    if value == nil then return default end
    if value == "all" then return math.huge end
    local n = tonumber(value)
    if not n or n < 0 or n % 1 ~= 0 then
        error("parameter " .. name .. ": a whole number or all expected, not '" .. value .. "'", 0)
    end
    return n
end

-- How to list everything a limit left out, for the end of a summary
-- line: " (-D limit=all lists them)" for the parameter `name` ("limit"
-- unless given), or nothing where the host takes no parameters.
function S.Hint(name)
    if type(rawget(_G, "Params")) ~= "table" then return "" end
    return " (-D " .. (name or "limit") .. "=all lists them)"
end

-- After a list of `count` entries of which `shown` were listed: a warning
-- when the file ended before the listing limit, else a note of how many
-- were left out (`what` names the entries) and, where the host takes
-- parameters, how to list them all.
function S.Unlisted(shown, count, limit, what)
    if shown >= count then return end
    if shown < math.min(count, limit) then
        S.Warn(string.format("the file ends after %d of %.0f %s", shown, count, what))
    else
        S.Note(string.format("%.0f more %s not listed%s", count - shown, what, S.Hint()))
    end
end

-- Stops the template with a note; Run shows it and ends cleanly.
function S.Stop(text)
    error({stop = text}, 0)
end

-- Stops when fewer than `n` bytes are left for `what`.
function S.Need(n, what)
    local left = S.BytesTillEOF()
    if left < n then
        S.Stop(string.format("%s needs %.0f bytes, but the file ends %.0f bytes further on", what, n, left))
    end
end

-- Runs the template's main function. Running out of data, inside a read
-- or through Stop, ends the listing with a warning line and closes the
-- open structures; any other error is raised again.
function S.Run(main)
    local ok, err = pcall(main)
    if ok then return end
    local text
    if type(err) == "table" and err.stop then
        text = err.stop
    elseif type(err) == "string" and string.find(err, "HiewRead(): ", 1, true) then
        text = "unexpected end of data at offset " .. S.Hex(S.GetFilePosition().Offset, 8)
            .. ": " .. string.gsub(err, "^.-HiewRead", "HiewRead")
    else
        error(err, 0)
    end
    S.Warn(text)
    while depth > 0 do S.End() end
end

-- A calendar table of DecodeUnixTime or DecodeFileTime as text, or nil.
function S.DateText(t, zone)
    if not t then return nil end
    return string.format("%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second)
        .. (zone and (" " .. zone) or "")
end

-- Comment functions for Unix times (seconds) and Windows file times (a
-- 64-bit data item as the second result of S.U), shown in UTC.
function S.UnixTime(v)
    if v == 0 then return "not set" end
    return S.DateText(DecodeUnixTime(v, true), "UTC")
end

-- A lookup function for comments: the name of a value, or "unknown".
function S.Enum(names, unknown)
    return function(v)
        local name = names[v]
        if name then return name end
        if unknown == false then return nil end
        return unknown or "unknown", true
    end
end

-- A comment function that names the bits set in a flag word. The library's
-- bit tests take 32 bits: any higher bits of a 64-bit word are shown as
-- they are.
function S.Flags(names)
    return function(v)
        local t = {}
        local high = math.floor(v / TWO32)
        local rest = v - high * TWO32
        for _, entry in ipairs(names) do
            local set, left = TestBit(rest, entry[1])
            if set and entry[1] ~= 0 then
                t[#t + 1] = entry[2]
                rest = S.Unsigned(left)
            end
        end
        if rest ~= 0 then t[#t + 1] = S.Hex(rest) end
        if high ~= 0 then t[#t + 1] = S.Hex(high) .. " << 32" end
        return table.concat(t, " | ")
    end
end

return S
