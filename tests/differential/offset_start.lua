-- offset: 12
-- Starts inside the file: the first line stands for the host's offset
PrintType("WORD") PrintName("AtStart") PrintUI16(ReadBytes(2)) CrLf()
UpdateAddress() PrintName("tagged") CrLf()
SkipBytes(4) print("after skip") PrintName("lastTag") UpdateAddress()
