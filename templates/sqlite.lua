-- SQLite database: the 100-byte header, each page's b-tree header with its cell pointers, freelist trunk pages and overflow chains
-- magic: 0 "SQLite format 3" 00
-- extensions: sqlite sqlite3 db db3
-- param: limit the most pages listed (the last page is listed too), and cell pointers or freelist leaves per page (defaults 2000 and 1000; all: every one)
local S = require "layout"

local pageTypes = {[2] = "interior index b-tree page", [5] = "interior table b-tree page",
    [10] = "leaf index b-tree page", [13] = "leaf table b-tree page"}
local encodings = {[1] = "UTF-8", [2] = "UTF-16le", [3] = "UTF-16be"}

-- Pages listed at most; the ones after them up to the last are counted.
local PAGE_LIMIT = S.Limit(2000)
-- Cell pointers listed per page at most.
local CELL_LIMIT = S.Limit(1000)
-- Leaf page numbers listed per freelist trunk page at most.
local LEAF_LIMIT = S.Limit(1000)

local pageSize, usable, pageCount
local kinds = {}    -- page number -> "free trunk", "free leaf", "overflow", "pointer map", "lock-byte"
local ptrmapTypes = {"root page", "free page", "first overflow page", "later overflow page", "non-root b-tree page"}

-- A varint at position `at` of string `s`: value and length, or nil.
local function Varint(s, at, limit)
    local v = 0
    for i = 0, 8 do
        if at + i > limit then return nil end
        local b = string.byte(s, at + i)
        if i == 8 then return v * 256 + b, 9 end
        v = v * 128 + b % 128
        if b < 128 then return v, i + 1 end
    end
end

local function PageOffset(n) return (n - 1) * pageSize end

local function ReadPage(n)
    local saved = S.Pos()
    S.Seek(PageOffset(n))
    local data = ReadBytes(pageSize).Data
    S.Seek(saved)
    return data
end

-- The local part of a payload of `p` bytes on a page of type `kind`.
local function LocalSize(p, kind)
    local x = (kind == 13) and usable - 35 or math.floor((usable - 12) * 64 / 255) - 23
    if p <= x then return p end
    local m = math.floor((usable - 12) * 32 / 255) - 23
    local k = m + (p - m) % (usable - 4)
    if k <= x then return k end
    return m
end

-- One cell of a b-tree page: a table of what it holds, or nil and why not.
local function Cell(page, at, kind)
    local limit = #page
    if at < 1 or at > limit then return nil, "cell outside the page" end
    local cell = {}
    local pos = at
    if kind == 2 or kind == 5 then
        if pos + 3 > limit then return nil, "cell runs past the page" end
        cell.child = S.BE(page, pos, 4)
        pos = pos + 4
    end
    if kind ~= 5 then
        local p, used = Varint(page, pos, limit)
        if not p then return nil, "payload size runs past the page" end
        cell.payload = p
        pos = pos + used
    end
    if kind == 5 or kind == 13 then
        local r, used = Varint(page, pos, limit)
        if not r then return nil, "rowid runs past the page" end
        cell.rowid = r
        pos = pos + used
    end
    if cell.payload then
        local here = LocalSize(cell.payload, kind)
        if here < cell.payload then
            if pos + here + 3 > limit then return nil, "payload runs past the page" end
            cell.overflow = S.BE(page, pos + here, 4)
        elseif pos + here - 1 > limit then
            return nil, "payload runs past the page"
        end
    end
    return cell
end

local function CellText(cell)
    local t = {}
    if cell.child then t[#t + 1] = "child page " .. cell.child end
    if cell.rowid then t[#t + 1] = string.format("rowid %.0f", cell.rowid) end
    if cell.payload then t[#t + 1] = string.format("%.0f bytes of payload", cell.payload) end
    if cell.overflow then t[#t + 1] = "overflow page " .. cell.overflow end
    return table.concat(t, ", ")
end

-- Where the b-tree header of page `n` starts within it (page 1 holds the
-- file header first).
local function HeaderStart(n) return n == 1 and 100 or 0 end

-- Marks the freelist: trunk pages and the leaf pages they list.
local function MarkFreelist(first, total)
    local trunk, seen = first, 0
    while trunk ~= 0 do
        if trunk > pageCount or kinds[trunk] then return "the freelist trunk chain is broken at page " .. trunk end
        kinds[trunk] = "free trunk"
        seen = seen + 1
        local page = ReadPage(trunk)
        local leaves = S.BE(page, 5, 4)
        if leaves > (usable - 8) / 4 then return "freelist trunk page " .. trunk .. " lists too many leaves" end
        for i = 0, leaves - 1 do
            local leaf = S.BE(page, 9 + 4 * i, 4)
            if leaf >= 1 and leaf <= pageCount and not kinds[leaf] then kinds[leaf] = "free leaf" end
            seen = seen + 1
        end
        if seen > pageCount then return "the freelist is longer than the file" end
        trunk = S.BE(page, 1, 4)
    end
    if seen ~= total then return "the freelist holds " .. seen .. " pages; the header says " .. total end
end

-- Follows an overflow chain from `first`, marking its pages; returns the
-- chain's length and a problem, if any.
local function MarkOverflow(first)
    local n, page = 0, first
    while page ~= 0 do
        if page > pageCount then return n, "points past the last page" end
        if kinds[page] then return n, "meets page " .. page .. " again (" .. kinds[page] .. ")" end
        kinds[page] = "overflow"
        n = n + 1
        page = S.BE(ReadPage(page), 1, 4)
    end
    return n
end

local function IsBtree(n, page)
    if kinds[n] then return false end
    return pageTypes[string.byte(page, HeaderStart(n) + 1)] ~= nil
end

-- Walks the b-tree pages once without listing, to mark overflow pages.
local function MarkAllOverflow(last)
    for n = 1, last do
        local page = ReadPage(n)
        if IsBtree(n, page) then
            local base = HeaderStart(n)
            local kind = string.byte(page, base + 1)
            local cells = S.BE(page, base + 4, 2)
            local pointers = base + ((kind == 2 or kind == 5) and 12 or 8)
            for i = 0, math.min(cells, CELL_LIMIT) - 1 do
                if pointers + 2 * i + 2 > #page then break end
                local cell = Cell(page, S.BE(page, pointers + 2 * i + 1, 2) + 1, kind)
                if cell and cell.overflow then MarkOverflow(cell.overflow) end
            end
        end
    end
end

local function BtreeHeader(n, page)
    local kind = string.byte(page, HeaderStart(n) + 1)
    S.Struct("btree", "BtreeHeader", pageTypes[kind])
    S.U(1, "BYTE", "PageType", S.Enum(pageTypes))
    S.U(2, "WORD", "FirstFreeblock", function(v) return v == 0 and "none" or nil end)
    local cells = S.U(2, "WORD", "CellCount")
    S.U(2, "WORD", "CellContentStart", function(v) return v == 0 and "65536" or nil end)
    S.U(1, "BYTE", "FragmentedBytes")
    if kind == 2 or kind == 5 then S.U(4, "DWORD", "RightMostPointer", "page number") end
    S.End()
    local room = math.floor((pageSize - (S.Pos() - PageOffset(n))) / 2)
    if cells > room then
        S.Warn("the cell count " .. cells .. " does not fit in the page")
        cells = room
    end
    if cells > 0 then
        S.Struct("WORD", "CellPointers[" .. cells .. "]")
        for i = 0, cells - 1 do
            if i == CELL_LIMIT then
                S.Unlisted(i, cells, CELL_LIMIT, "cell pointers")
                break
            end
            S.U(2, "WORD", "Cell[" .. i .. "]", function(v)
                local cell, problem = Cell(page, v + 1, kind)
                if not cell then return problem, true end
                local text = CellText(cell)
                if cell.overflow then
                    local length, trouble = 0, nil
                    local p, seen = cell.overflow, {}
                    while p ~= 0 and length <= pageCount do
                        if p > pageCount or seen[p] then trouble = "broken chain" break end
                        seen[p] = true
                        length = length + 1
                        p = S.BE(ReadPage(p), 1, 4)
                    end
                    text = text .. " (" .. length .. " pages" .. (trouble and ", " .. trouble or "") .. ")"
                    if trouble then return text, true end
                end
                return text
            end, Hex)
        end
        S.End()
    end
end

local function Header()
    S.Struct("header", "DatabaseHeader", "100 bytes")
    S.Text(16, "char", "Magic[16]", function(v) if v ~= "SQLite format 3\0" then return "not an SQLite database", true end end)
    local size = S.U(2, "WORD", "PageSize", function(v) if v == 1 then return "65536" end end)
    S.U(1, "BYTE", "WriteVersion", S.Enum({"legacy (rollback journal)", "WAL"}))
    S.U(1, "BYTE", "ReadVersion", S.Enum({"legacy (rollback journal)", "WAL"}))
    local reserved = S.U(1, "BYTE", "ReservedSpace", "bytes at the end of each page")
    S.U(1, "BYTE", "MaxPayloadFraction", function(v) if v ~= 64 then return "must be 64", true end end)
    S.U(1, "BYTE", "MinPayloadFraction", function(v) if v ~= 32 then return "must be 32", true end end)
    S.U(1, "BYTE", "LeafPayloadFraction", function(v) if v ~= 32 then return "must be 32", true end end)
    local counter = S.U(4, "DWORD", "FileChangeCounter")
    local pages = S.U(4, "DWORD", "DatabaseSize", "pages")
    local trunk = S.U(4, "DWORD", "FirstFreelistTrunk", "page number")
    local free = S.U(4, "DWORD", "FreelistPages")
    S.U(4, "DWORD", "SchemaCookie")
    S.U(4, "DWORD", "SchemaFormat", S.Enum({"3.0.0", "3.1.3", "3.1.4", "3.3.0"}))
    S.U(4, "DWORD", "DefaultCacheSize", "pages")
    S.U(4, "DWORD", "LargestRootPage", function(v) return v == 0 and "no auto-vacuum" or "auto-vacuum" end)
    S.U(4, "DWORD", "TextEncoding", S.Enum(encodings))
    S.U(4, "DWORD", "UserVersion")
    S.U(4, "DWORD", "IncrementalVacuum", function(v) return v == 0 and "off" or "on" end)
    S.U(4, "DWORD", "ApplicationId", nil, Hex)
    S.Raw(20, "BYTE", "Reserved[20]", "expansion, zero")
    local valid = S.U(4, "DWORD", "VersionValidFor", function(v)
        if v == counter then return "DatabaseSize is valid" end
        return "differs from FileChangeCounter: DatabaseSize is not used"
    end)
    S.U(4, "DWORD", "SqliteVersion", function(v)
        return string.format("%d.%d.%d", math.floor(v / 1000000), math.floor(v / 1000) % 1000, v % 1000)
    end)
    S.End()
    if size == 1 then size = 65536 end
    return size, reserved, (valid == counter and pages > 0) and pages or nil, trunk, free
end

local function FreelistTrunk(n)
    S.U(4, "DWORD", "NextTrunk", function(v) return v == 0 and "last trunk page" or "page number" end)
    local leaves = S.U(4, "DWORD", "LeafCount")
    local room = math.floor((usable - 8) / 4)
    if leaves > room then
        S.Warn("the leaf count " .. leaves .. " does not fit in the page")
        leaves = room
    end
    for i = 0, leaves - 1 do
        if i == LEAF_LIMIT then S.Unlisted(i, leaves, LEAF_LIMIT, "leaf pages") break end
        S.U(4, "DWORD", "Leaf[" .. i .. "]", "page number")
    end
end

-- Pointer-map pages (auto-vacuum only): page 2, then after every run of
-- pages they describe. The lock-byte page holds the byte at 1 GiB.
local function MarkSpecial(autoVacuum)
    local lock = math.floor(1073741824 / pageSize) + 1
    if lock <= pageCount then kinds[lock] = "lock-byte" end
    if not autoVacuum then return end
    local step = math.floor(usable / 5) + 1
    local n = 2
    while n <= pageCount do
        if n ~= lock then kinds[n] = "pointer map" end
        n = n + step
        if n == lock then n = n + 1 end
    end
end

local function PointerMap(n)
    local entries = math.floor(usable / 5)
    for i = 1, entries do
        local described = n + i
        if described > pageCount then break end
        local item = ReadBytes(5)
        local kind = string.byte(item.Data, 1)
        PrintType("ptrmap")
        PrintName("Page[" .. described .. "]")
        PrintNumber(kind)
        local parent = S.BE(item.Data, 2, 4)
        if ptrmapTypes[kind] then
            PrintSLComment(ptrmapTypes[kind] .. (parent ~= 0 and ", parent page " .. parent or ""))
        else
            PrintWarningComment("unknown entry type")
        end
        CrLf()
    end
end

local function Page(n)
    S.At(PageOffset(n))
    local page = ReadPage(n)
    S.Seek(PageOffset(n))
    local kind = kinds[n]
    local title = kind
    if not kind then
        title = IsBtree(n, page) and pageTypes[string.byte(page, HeaderStart(n) + 1)] or "other (not reached from the b-trees)"
    end
    S.Struct("page", "Page[" .. n .. "]", title)
    if n == 1 then
        Header()
    end
    if kind == "free trunk" then
        FreelistTrunk(n)
    elseif kind == "pointer map" then
        PointerMap(n)
    elseif kind == "overflow" then
        S.U(4, "DWORD", "NextOverflowPage", function(v) return v == 0 and "last page of the chain" or "page number" end)
        S.Raw(usable - 4, "BYTE", "Payload[" .. (usable - 4) .. "]")
    elseif kind == "free leaf" then
        S.Raw(pageSize, "BYTE", "Unused[" .. pageSize .. "]", "free page")
    elseif IsBtree(n, page) then
        BtreeHeader(n, page)
    else
        S.Raw(pageSize - HeaderStart(n), "BYTE", "Contents[" .. (pageSize - HeaderStart(n)) .. "]")
    end
    S.End()
end

S.Run(function()
    S.Begin(12, 24, 62)
    Motorola()
    S.Need(100, "database header")
    if PeekBytes(16).Data ~= "SQLite format 3\0" then
        S.Text(16, "char", "Magic[16]")
        S.Stop("not an SQLite database")
    end
    -- The header is read ahead for the page size; page 1 lists it.
    local head = PeekBytes(100).Data
    pageSize = S.BE(head, 17, 2)
    if pageSize == 1 then pageSize = 65536 end
    local valid = pageSize >= 512 and pageSize <= 65536
    local power = 512
    while power < pageSize do power = power * 2 end
    if not valid or power ~= pageSize then
        Header()
        S.Stop("the page size " .. pageSize .. " is not a power of two from 512 to 65536")
    end
    usable = pageSize - string.byte(head, 21)
    if usable < 480 then
        Header()
        S.Stop("less than 480 usable bytes per page")
    end
    local fileSize = S.Left()
    pageCount = math.floor(fileSize / pageSize)
    local headerPages = S.BE(head, 29, 4)
    local last = math.min(pageCount, PAGE_LIMIT)
    MarkSpecial(S.BE(head, 53, 4) ~= 0)
    local problem = MarkFreelist(S.BE(head, 33, 4), S.BE(head, 37, 4))
    MarkAllOverflow(last)
    for n = 1, last do Page(n) end
    if pageCount > last then
        -- The pages between are summed up; the last one is listed.
        if pageCount - 1 > last then
            S.At(PageOffset(last + 1))
            S.Unlisted(last, pageCount - 1, PAGE_LIMIT, "pages")
        end
        Page(pageCount)
    end
    if problem then S.Warn(problem) end
    if headerPages ~= pageCount and S.BE(head, 93, 4) == S.BE(head, 25, 4) then
        S.Warn("the header gives " .. headerPages .. " pages; the file holds " .. pageCount)
    end
    local rest = fileSize - pageCount * pageSize
    if rest > 0 then S.Warn(rest .. " bytes after the last whole page") end
end)
