-- print: plain lines, tabs, empty lines, bytes above 127 and line ends inside the text
print("Hello", 42, 1.5, nil, true)
print()
print("tab\tstop\t\tcolumn")
print("caf\233 na\239ve \255")
print("cr\rinside", "crlf\r\nin the middle")
print(string.rep("long ", 60))
for i = 1, 3 do print("row", i) end
