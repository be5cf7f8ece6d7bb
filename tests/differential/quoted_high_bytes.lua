-- Bytes above 127 and control bytes in quoted strings and character output
-- ansi: 1252 1251 932
Seek(57)
PrintType("char[9]") PrintName("Raw") PrintDoubleQuotedString(ReadBytes(9).Data) CrLf()
Seek(58)
CharHex() PrintType("BYTE") PrintName("Accent") PrintUI8(ReadBytes(1)) CrLf()
Seek(63)
Str() PrintType("char[4]") PrintName("Tail") PrintUI32(ReadBytes(4)) CrLf()
Dec()
