-- A library function refuses its argument
PrintType("BYTE") PrintName("pad") CrLf()
Align(3)
