-- Line ends split across appends, lone carriage returns, and UnCrLf at the top
UnCrLf()
PrintName("one") PrintPunctuation("\r") PrintPunctuation("\nafter crlf")
CrLf() CrLf() UnCrLf() UnCrLf()
PrintName("lone\rcr") PrintName("lf\nonly") CrLf()
IncIndent() PrintPunctuation("\r\n") PrintName("indented") CrLf() DecIndent()
PrintNumber("trailing")
