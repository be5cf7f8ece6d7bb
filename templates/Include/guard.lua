-- Lets a template list one part of a file and carry on with the next when
-- that part is damaged: a stop or a read past the end inside the part ends
-- only the part, with a warning, and closes the folds it opened.
local S = require "layout"

local G = {}

-- Folds opened through the layout and not yet ended, counted here as well
-- (the layout keeps its own count to itself). Wrapped once per interpreter.
if not S.openFolds then
    local struct, finish = S.Struct, S.End
    S.openFolds = 0
    S.Struct = function(...)
        S.openFolds = S.openFolds + 1
        return struct(...)
    end
    S.End = function()
        if S.openFolds > 0 then S.openFolds = S.openFolds - 1 end
        return finish()
    end
end

-- Call at the start of a template, after S.Begin.
function G.Begin()
    S.openFolds = 0
end

local function Message(err)
    if type(err) == "table" and err.stop then return err.stop end
    if type(err) == "string" and string.find(err, "HiewRead(): ", 1, true) then
        return "unexpected end of data: " .. string.gsub(err, "^.-HiewRead", "HiewRead")
    end
    return nil
end

-- Runs fn(...); a damaged part is reported and the listing goes on.
-- Any other error (a fault of the template) is raised again.
function G.Part(what, fn, ...)
    local before = S.openFolds
    local ok, err = pcall(fn, ...)
    if ok then return true end
    local text = Message(err)
    if not text then error(err, 0) end
    S.Warn(what .. ": " .. text)
    while S.openFolds > before do S.End() end
    return false
end

-- The file size, counted from where the template started.
function G.FileSize()
    return S.Pos() + S.Left()
end

-- A zero-terminated string at `offset` without moving the cursor, as
-- printable text (it names things in the listing); nil when the offset lies
-- outside the file.
function G.StringAt(offset, limit)
    if not offset or offset < 0 then return nil end
    local here = S.GetFilePosition()
    S.Seek(offset)
    local text
    if S.Left() > 0 then
        local length = AsciizStringLength()
        length = math.min(length, limit or 256)
        text = length > 0 and ReadBytes(length).Data or ""
    end
    S.SetFilePosition(here)
    return text and S.Printable(text)
end

-- UTF-16LE text as ASCII; other characters become "?".
function G.Utf16(data)
    local t = {}
    for i = 1, #data - 1, 2 do
        local lo, hi = string.byte(data, i, i + 1)
        if hi == 0 and lo >= 32 and lo < 127 then t[#t + 1] = string.char(lo) else t[#t + 1] = "?" end
    end
    return table.concat(t)
end

return G
