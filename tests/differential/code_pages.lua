-- Text from other code pages converted to the listing's own, byte for byte
-- ansi: 1252 1251 932
local samples = {
    {437, "\130\148 \201\205\187"},
    {1251, "\207\240\232\226\229\242"},
    {1252, "caf\233 \128 \129"},
    {932, "\130\160\130\162 abc \130 \160"},
    {65001, "caf\195\169 \226\130\172 \240\159\152\128"},
    {1, "\130\201"},    -- the OEM code page of the ANSI one
    {2, "\142\189"},    -- the Macintosh one
    {3, "\233"},        -- the thread's: the ANSI one
    {20127, "\233A"},
}
local function hex(text)
    local bytes = {}
    for i = 1, #text do bytes[i] = string.format("%02X", string.byte(text, i)) end
    return table.concat(bytes, " ")
end
for _, s in ipairs(samples) do
    local ok, text = pcall(StringFromCodePage, s[2], s[1])
    print("CP" .. s[1] .. ": " .. (ok and hex(text) or text))
end
-- A character outside the Basic Multilingual Plane, and ones written by best fit
print("UTF-16: " .. hex(StringFromUnicode("\61\216\0\222\0\1\169\3\84\37")))
