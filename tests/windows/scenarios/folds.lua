-- Folds over records, each line tagged with the offset it was read at
for record = 1, 4 do
    StartFolding()
    PrintType("struct") PrintName("Record[" .. record .. "]") CrLf()
    IncIndent()
    for field = 1, 3 do
        local item = ReadBytes(2)
        PrintType("WORD") PrintName("Field" .. field) PrintUI16(item) CrLf()
    end
    DecIndent()
    EndFolding()
end
PrintSLCommentNA("end")
