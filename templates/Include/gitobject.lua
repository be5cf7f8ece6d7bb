-- Object names as git writes them, shared by the git index, pack and pack
-- index templates.
local S = require "layout"

local M = {}

-- An object name of `size` bytes (20 for SHA-1, 32 for SHA-256), shown as
-- git shows it: lower-case hexadecimal. Returns its bytes.
function M.Name(size, name, comment)
    local data = ReadBytes(size).Data
    PrintType(size == 32 and "sha256" or "sha1")
    PrintName(name)
    PrintNumber(S.HexDigits(data))
    if comment then PrintSLComment(comment) end
    CrLf()
    return data
end

return M
