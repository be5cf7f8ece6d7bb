-- Git index (.git/index): header, entries with stat data, object names, flags and paths (versions 2 to 4), extensions (TREE, REUC, link, UNTR and others) and the trailing checksum checked
-- magic: 0 "DIRC" 00 00 00 02
-- magic: 0 "DIRC" 00 00 00 03
-- magic: 0 "DIRC" 00 00 00 04
-- extensions: index
-- param: limit the most entries, and cache tree nodes and resolve-undo records, listed before the rest are summed up (default 2000; all: every one)
local S = require "layout"
local git = require "gitobject"
local R = require "rows"

local extensionNames = {TREE = "cache tree", REUC = "resolve undo", link = "split index",
    UNTR = "untracked cache", FSMN = "file system monitor", EOIE = "end of index entry",
    IEOT = "index entry offset table", sdir = "sparse directory entries"}
local objectTypes = {[8] = "regular file", [10] = "symbolic link", [14] = "gitlink (submodule)"}

-- Entries, cache tree nodes and resolve-undo records listed in a row; the
-- rest are read without lines.
local LIMIT = 2000
local limit
local HASH = 20   -- bytes of an object name: 20 (SHA-1) or 32 (SHA-256)

local version
local dataEnd      -- where the checksum starts

local function U4(name, comment, mode) return S.U(4, "uint32", name, comment, mode) end

local function Hash(name, comment) return git.Name(HASH, name, comment) end

local function Mode(v)
    local kind = math.floor(v / 4096)
    local text = string.format("%o", v)
    return text .. " " .. (objectTypes[kind] or "unknown type")
end

local function Time(v)
    local t = DecodeUnixTime(v, true)
    if t then return string.format("%04d-%02d-%02d %02d:%02d:%02d UTC", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second) end
end

-- Git's offset varint (version 4 path prefixes): each continuation adds one
-- before shifting, so every value has one encoding.
local function PeekVarint()
    local value, used = 0, 0
    while used < 10 do
        if used >= S.BytesTillEOF() then return nil end
        used = used + 1
        local c = string.byte(PeekBytes(used).Data, used)
        if used == 1 then value = c % 128 else value = (value + 1) * 128 + c % 128 end
        if c < 128 then return value, used end
    end
end

local previousPath = ""

-- The path of an entry: NUL-terminated, and in version 4 a prefix shared
-- with the previous entry's path. Returns the full path.
local function Path(quiet)
    local strip = 0
    if version == 4 then
        local used
        strip, used = PeekVarint()
        if not strip then S.Stop("a path prefix length that does not end") end
        S.SkipBytes(used)
        if strip > #previousPath then S.Stop("the path strips " .. strip .. " bytes of a " .. #previousPath .. "-byte path") end
        if not quiet then
            PrintType("varint")
            PrintName("PrefixStrip")
            PrintNumber(strip)
            PrintSLComment("keep " .. (#previousPath - strip) .. " bytes of the previous path")
            CrLf()
        end
    end
    local length, found = AsciizStringLength()
    if not found or S.GetFilePosition().Offset + length >= dataEnd then S.Stop("a path without its terminating zero") end
    local suffix = length > 0 and ReadBytes(length).Data or ""
    S.SkipBytes(1)
    local path = string.sub(previousPath, 1, #previousPath - strip) .. suffix
    if not quiet then
        PrintType("char")
        PrintName(version == 4 and "PathSuffix" or "Path")
        PrintDoubleQuotedString(suffix)
        if version == 4 then PrintSLComment(S.Printable(path)) end
        CrLf()
    end
    previousPath = path
    return path
end

local function Entry(i, quiet)
    local start = S.GetFilePosition().Offset
    local fixed = 42 + HASH
    if start + fixed > dataEnd then S.Stop("entry #" .. i .. " runs into the checksum") end
    local head = PeekBytes(fixed).Data
    local flags = string.byte(head, fixed - 1) * 256 + string.byte(head, fixed)
    local extended = (math.floor(flags / 16384) % 2) == 1
    if quiet then
        S.SkipBytes(fixed)
        if extended then S.SkipBytes(2) end
    else
        S.Struct("entry", "Entry[" .. i .. "]")
        U4("CtimeSeconds", Time)
        U4("CtimeNanoseconds")
        U4("MtimeSeconds", Time)
        U4("MtimeNanoseconds")
        U4("Dev")
        U4("Ino")
        U4("Mode", Mode)
        U4("Uid")
        U4("Gid")
        U4("Size", "bytes")
        Hash("ObjectName")
        S.U(2, "uint16", "Flags", function(v)
            local t = {}
            if v >= 32768 then t[#t + 1] = "assume valid" end
            if extended then t[#t + 1] = "extended" end
            t[#t + 1] = "stage " .. math.floor(v / 4096) % 4
            local n = v % 4096
            t[#t + 1] = "name length " .. (n == 4095 and "4095 or more" or n)
            return table.concat(t, ", ")
        end, Hex)
        if extended then
            if version < 3 then S.Warn("extended flags in a version " .. version .. " index") end
            S.U(2, "uint16", "ExtendedFlags", S.Flags({{0x4000, "skip worktree"}, {0x2000, "intent to add"},
                {0x1000, "file system monitor valid"}}), Hex)
        end
    end
    local path = Path(quiet)
    if version < 4 then
        -- Padding to a multiple of 8 bytes, at least one zero already read
        -- as the terminator.
        local used = S.GetFilePosition().Offset - start
        local pad = (8 - used % 8) % 8
        if start + used + pad > dataEnd then S.Stop("the padding of entry #" .. i .. " runs into the checksum") end
        if pad > 0 then
            if quiet then S.SkipBytes(pad) else S.Raw(pad, "BYTE", "Padding[" .. pad .. "]") end
        end
    end
    if not quiet then
        S.End()
    end
    return path
end

-- A cache tree node at the cursor: listed, or with `quiet` passed over
-- (false when it is damaged).
local function TreeNode(n, finish, quiet)
    local length, found = AsciizStringLength()
    if not found or S.GetFilePosition().Offset + length >= finish then
        if quiet then return false end
        S.Stop("a cache tree path without its end")
    end
    local path = length > 0 and PeekBytes(length).Data or ""
    -- "entry_count subtrees\n" in ASCII.
    local textStart = S.GetFilePosition().Offset + length + 1
    local at = S.Pos()
    S.Seek(textStart)
    local text = PeekBytes(math.min(finish - textStart, 32)).Data
    S.Seek(at)
    local line = string.match(text, "^([^\n]*)\n")
    local count, subtrees = string.match(line or "", "^(%-?%d+) (%d+)$")
    local named = count and tonumber(count) >= 0
    if quiet then
        if not count or textStart + #line + 1 + (named and HASH or 0) > finish then return false end
        S.Seek(textStart + #line + 1 + (named and HASH or 0))
        return true
    end
    S.Struct("node", "Tree[" .. n .. "]", path == "" and "(root)" or S.Printable(path))
    S.Asciiz("char", "Path")
    if not line then S.Stop("a cache tree node without its counts") end
    S.Text(#line + 1, "char", "Counts", count and (count .. " entries, " .. subtrees .. " subtrees") or "malformed")
    if not count then S.Stop("malformed cache tree counts") end
    if named then
        if S.GetFilePosition().Offset + HASH > finish then S.Stop("the tree's object name runs past the extension") end
        Hash("ObjectName")
    else
        S.Line("", "", "invalidated: no object name")
    end
    S.End()
    return true
end

-- A resolve-undo record at the cursor: listed, or with `quiet` passed over.
local function UndoRecord(n, finish, quiet)
    local start = S.Pos()
    local length = AsciizStringLength()
    local path = length > 0 and PeekBytes(math.min(length, 256)).Data or ""
    if not quiet then S.Struct("record", "Reuc[" .. n .. "]", S.Printable(path)) end
    if quiet then S.Seek(start + length + 1) else S.Asciiz("char", "Path") end
    local modes = {}
    for stage = 1, 3 do
        if S.GetFilePosition().Offset >= finish then
            if quiet then return false end
            S.Stop("a resolve-undo record runs past the extension")
        end
        local text
        if quiet then
            local n2, found = AsciizStringLength()
            if not found or n2 > 16 then return false end
            text = n2 > 0 and ReadBytes(n2).Data or ""
            S.SkipBytes(1)
        else
            text = S.Asciiz("char", "Mode" .. stage, nil, 16)
        end
        modes[stage] = tonumber(text, 8) or 0
    end
    for stage = 1, 3 do
        if modes[stage] ~= 0 then
            if S.GetFilePosition().Offset + HASH > finish then
                if quiet then return false end
                S.Stop("an object name runs past the extension")
            end
            if quiet then S.SkipBytes(HASH) else Hash("ObjectName" .. stage) end
        end
    end
    if not quiet then S.End() end
    return true
end

-- The records of an extension up to `finish`, the middle of a long run
-- summed up.
local function Records(finish, record, what)
    local n, head, skipped = 0, R.Head(limit), false
    while S.GetFilePosition().Offset < finish do
        if n == head and not skipped then
            skipped = true
            local listed, passed = R.Skip(limit, function()
                return S.Pos() < finish and record(n, finish, true)
            end, what)
            n = n + passed - listed
        else
            record(n, finish)
            n = n + 1
        end
    end
end

local function Extension(i)
    local head = PeekBytes(8).Data
    local signature = string.sub(head, 1, 4)
    S.Struct("extension", S.Printable(signature), extensionNames[signature] or
        (string.byte(signature) >= 65 and string.byte(signature) <= 90 and "optional, unknown" or "required, unknown"))
    S.Text(4, "char", "Signature")
    local size = U4("Size")
    local finish = S.GetFilePosition().Offset + size
    if finish > dataEnd then S.Stop("the extension runs into the checksum") end
    if signature == "TREE" then
        Records(finish, TreeNode, "cache tree nodes")
    elseif signature == "REUC" then
        Records(finish, UndoRecord, "resolve-undo records")
    elseif signature == "link" and size >= HASH then
        Hash("SharedIndex", "names the shared index file")
    elseif signature == "EOIE" and size >= 4 then
        U4("EntriesEnd", "offset of the end of the entries", Hex)
    end
    local left = finish - S.GetFilePosition().Offset
    if left > 0 then S.Raw(left, "BYTE", "Data[" .. left .. "]") end
    S.End()
end

-- The index does not say which hash the repository uses: the first entry
-- tells, as only one name size puts its path's terminator where its name
-- length says.
local function GuessHash(count)
    if count == 0 then return 20 end
    for _, size in ipairs({20, 32}) do
        local fixed = 42 + size     -- from the first entry, where the cursor stands
        if S.BytesTillEOF() >= fixed + 4096 + 4 or S.BytesTillEOF() >= fixed + 8 then
            local data = PeekBytes(math.min(S.Unsigned(S.BytesTillEOF()), fixed + 4096 + 4)).Data
            local flags = string.byte(data, fixed - 1) * 256 + string.byte(data, fixed)
            local length = flags % 4096
            local at = fixed + 1
            if flags % 32768 >= 16384 and version >= 3 then at = at + 2 end
            if version == 4 then at = at + 1 end
            if length > 0 and length < 4095 and at + length <= #data and string.byte(data, at + length) == 0
                    and not string.find(string.sub(data, at, at + length - 1), "%z") then
                return size
            end
        end
    end
    return 20
end

S.Run(function()
    S.Begin(10, 22, 60)
    Motorola()
    S.Need(12 + HASH, "index header and checksum")
    dataEnd = S.Unsigned(S.BytesTillEOF()) - HASH
    S.Struct("header", "Header")
    S.Text(4, "char", "Signature", function(v) if v ~= "DIRC" then return "not a git index", true end end)
    version = U4("Version", function(v) if v < 2 or v > 4 then return "unknown version", true end end)
    local count = U4("EntryCount")
    S.End()
    if version < 2 or version > 4 then S.Stop("only versions 2 to 4 are read") end
    HASH = GuessHash(count)
    if HASH == 32 then
        dataEnd = dataEnd - 12
        S.Note("object names of 32 bytes: a SHA-256 repository")
    end
    -- An entry takes 62 bytes and a path at least.
    if count * (43 + HASH) > dataEnd - 12 then S.Stop("the entry count " .. count .. " does not fit in the file") end
    limit = S.Limit(LIMIT)
    local i, head, skipped = 0, R.Head(limit), false
    while i < count do
        if i == head and not skipped then
            skipped = true
            -- Paths of version 4 are told by the path before: the path before
            -- each of the last entries passed is kept to list them again.
            local before = {}
            local listed = R.Skip(limit, function()
                if i >= count then return false end
                before[i % (2 * R.TAIL)] = previousPath
                Entry(i, true)
                i = i + 1
                return true
            end, "entries")
            i = i - listed
            if listed > 0 then previousPath = before[i % (2 * R.TAIL)] end
        else
            Entry(i, false)
            i = i + 1
        end
    end
    local n = 0
    while S.GetFilePosition().Offset + 8 <= dataEnd do
        local signature = PeekBytes(4).Data
        Extension(n)
        n = n + 1
        -- Git refuses an index with a required extension it does not know,
        -- so nothing after one is read (damaged data repeats them by the thousand).
        local first = string.byte(signature)
        if not extensionNames[signature] and (first < 65 or first > 90) then
            S.Warn("an unknown required extension: git stops reading the index here")
            break
        end
    end
    local left = dataEnd - S.GetFilePosition().Offset
    if left > 0 then S.Raw(left, "BYTE", "Unknown[" .. left .. "]") end
    git.Trailer(HASH, "index")
end)
