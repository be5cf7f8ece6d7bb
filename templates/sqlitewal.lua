-- SQLite write-ahead log (-wal): header with its checksum, frames with page numbers, commit marks, salts and cumulative checksums checked as SQLite checks them, the page type of each frame's page; where the valid log ends
-- magic: 0 37 7F 06 82
-- magic: 0 37 7F 06 83
-- extensions: wal db-wal sqlite-wal
-- param: limit the most frames listed (default 5000; all: every one)
local S = require "layout"
local R = require "rows"

local HEADER_SIZE = 32
local FRAME_HEADER = 24
-- Checksums are followed over at most this much data.
local CHECK_BUDGET = 256 * 1048576

local pageTypes = {[0x02] = "interior index b-tree page", [0x05] = "interior table b-tree page",
    [0x0A] = "leaf index b-tree page", [0x0D] = "leaf table b-tree page", [0x00] = "free or overflow page"}

-- SQLite's log checksum: two running sums over pairs of 32-bit words in
-- the byte order the magic names, continued from (s0, s1).
local function Checksum(s, bigEndian, s0, s1)
    local byte = string.byte
    for i = 1, #s - 7, 8 do
        local a, b, c, d, e, f, g, h = byte(s, i, i + 7)
        local x, y
        if bigEndian then
            x, y = ((a * 256 + b) * 256 + c) * 256 + d, ((e * 256 + f) * 256 + g) * 256 + h
        else
            x, y = ((d * 256 + c) * 256 + b) * 256 + a, ((h * 256 + g) * 256 + f) * 256 + e
        end
        s0 = (s0 + x + s1) % 4294967296
        s1 = (s1 + y + s0) % 4294967296
    end
    return s0, s1
end

S.Run(function()
    S.Begin(12, 22, 64)
    Motorola()
    local fileSize = S.Left()
    S.Need(HEADER_SIZE, "WAL header")
    local head = PeekBytes(HEADER_SIZE).Data
    local bigEndian = string.byte(head, 4) == 0x83
    S.Struct("header", "WalHeader")
    S.U(4, "DWORD", "Magic", function(v)
        if v == 0x377F0682 then return "checksums over little-endian words" end
        if v == 0x377F0683 then return "checksums over big-endian words" end
        return "not a WAL magic", true
    end, Hex)
    S.U(4, "DWORD", "Version", function(v) if v ~= 3007000 then return "SQLite knows only 3007000", true end end)
    local pageSize = S.U(4, "DWORD", "PageSize", function(v)
        local power = v >= 512 and v <= 65536 and math.floor(math.log(v) / math.log(2) + 0.5)
        if not power or 2 ^ power ~= v then return "not a power of two from 512 to 65536", true end
    end)
    S.U(4, "DWORD", "CheckpointSequence")
    local salt1 = S.U(4, "DWORD", "Salt1", nil, Hex)
    local salt2 = S.U(4, "DWORD", "Salt2", nil, Hex)
    local s0, s1 = Checksum(string.sub(head, 1, 24), bigEndian, 0, 0)
    local good = true
    S.U(4, "DWORD", "Checksum1", function(v)
        if v ~= s0 then good = false return "should be " .. S.Hex(s0, 8), true end
    end, Hex)
    S.U(4, "DWORD", "Checksum2", function(v)
        if v ~= s1 then good = false return "should be " .. S.Hex(s1, 8), true end
        if good then return "header checksum OK" end
    end, Hex)
    S.End()
    if pageSize < 512 or pageSize > 65536 then
        S.Stop("the page size is invalid, so the frames cannot be found")
    end
    if not good then
        S.Warn("the header's checksum is wrong: SQLite ignores every frame of this log")
    end

    local frameSize = FRAME_HEADER + pageSize
    local count = math.floor((fileSize - HEADER_SIZE) / frameSize)

    -- Every frame is checked first, since each checksum continues the one
    -- before it: salts as in the header and checksums that continue the
    -- running sums. The log ends at the last valid commit.
    local status = {}
    local state = good and "ok" or "unchecked"
    local lastCommit, checked = 0, 0
    for i = 0, count - 1 do
        local at = HEADER_SIZE + i * frameSize
        if state == "ok" and checked + frameSize > CHECK_BUDGET then state = "unchecked" end
        if state == "ok" then
            local fh = S.BytesAt(at, FRAME_HEADER)
            if S.BE(fh, 9, 4) ~= salt1 or S.BE(fh, 13, 4) ~= salt2 then
                status[i] = "salts differ from the header's: a frame left from an earlier log"
            else
                S.Seek(at + FRAME_HEADER)
                local n0, n1 = Checksum(string.sub(fh, 1, 8), bigEndian, s0, s1)
                n0, n1 = Checksum(PeekBytes(pageSize).Data, bigEndian, n0, n1)
                checked = checked + frameSize
                if n0 ~= S.BE(fh, 17, 4) or n1 ~= S.BE(fh, 21, 4) then
                    status[i] = "checksum should be " .. S.Hex(n0, 8) .. " " .. S.Hex(n1, 8)
                else
                    s0, s1 = n0, n1
                    if S.BE(fh, 5, 4) ~= 0 then lastCommit = i + 1 end
                end
            end
            if status[i] then state = "after" end
        else
            status[i] = state
        end
    end

    local comments = {after = "after the end of the valid log", unchecked = "not checked"}
    R.Each(count, S.Limit(5000), "frames", function(i)
        local at = HEADER_SIZE + i * frameSize
        local fh = S.BytesAt(at, FRAME_HEADER)
        local page, commit = S.BE(fh, 1, 4), S.BE(fh, 5, 4)
        S.At(at)
        S.Struct("frame", "Frame[" .. i .. "]", "page " .. S.Dec(page) .. (commit ~= 0 and ", commit" or ""))
        S.U(4, "DWORD", "PageNumber", function(v) if v == 0 then return "no page 0 in a database", true end end)
        S.U(4, "DWORD", "DatabaseSize", function(v)
            if v == 0 then return "not a commit" end
            return "commit: the database has " .. S.Dec(v) .. " pages"
        end)
        S.U(4, "DWORD", "Salt1", nil, Hex)
        S.U(4, "DWORD", "Salt2", nil, Hex)
        S.U(4, "DWORD", "Checksum1", nil, Hex)
        S.U(4, "DWORD", "Checksum2", function()
            local s = status[i]
            if not s then return "checksum OK" end
            return comments[s] or s, not comments[s]
        end, Hex)
        -- Page 1 starts with the database header; b-tree pages with their type.
        local first = page == 1 and 101 or 1
        local kind = string.byte(S.BytesAt(at + FRAME_HEADER + first - 1, 1))
        S.Block(pageSize, "BYTE", "Page[" .. S.Dec(pageSize) .. "]", (page == 1 and "database header, then a " or "")
            .. (pageTypes[kind] or "page of another kind"))
        S.End()
    end)
    local rest = fileSize - HEADER_SIZE - count * frameSize
    if rest > 0 then
        S.At(HEADER_SIZE + count * frameSize)
        S.Raw(rest, "BYTE", "Partial[" .. S.Dec(rest) .. "]", function()
            return "a frame cut short: " .. S.Dec(frameSize) .. " bytes make a frame", true
        end)
    end
    S.At(fileSize)
    if state == "unchecked" and good then
        S.Note("checksums checked over the first " .. S.Dec(checked) .. " bytes of frames only")
    elseif good then
        S.Note(string.format("%d of %.0f frames belong to committed transactions", lastCommit, count))
    end
end)
