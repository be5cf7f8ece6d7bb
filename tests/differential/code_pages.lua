-- Text from other code pages converted to the listing's own, byte for byte
local samples = {
    {437, "\130\148 \201\205\187"},
    {1251, "\207\240\232\226\229\242"},
    {1252, "caf\233 \128"},
    {932, "\130\160\130\162 abc"},
    {65001, "caf\195\169 \226\130\172"},
}
for _, s in ipairs(samples) do
    local text = StringFromCodePage(s[2], s[1])
    local bytes = {}
    for i = 1, #text do bytes[i] = string.format("%02X", string.byte(text, i)) end
    print("CP" .. s[1] .. ": " .. table.concat(bytes, " "))
end
