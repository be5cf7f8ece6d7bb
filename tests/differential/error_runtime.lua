-- A runtime error after some output
print("before the error")
PrintType("DWORD") PrintName("x")
local t = nil
print(t.field)
