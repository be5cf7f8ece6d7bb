-- Every byte above 127 in a quoted string, sixteen to a line: the ones the C library counts printable stay raw
-- ansi: 1252 1251 932
for row = 8, 15 do
    local bytes = {}
    for column = 0, 15 do bytes[#bytes + 1] = string.char(row * 16 + column) end
    PrintType(string.format("%02X", row * 16)) PrintDoubleQuotedString(table.concat(bytes)) CrLf()
end
