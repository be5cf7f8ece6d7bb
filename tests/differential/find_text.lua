-- Words, punctuation and repeated text, the things a search walks over
for i = 1, 5 do
  PrintType("record") PrintName("entry[" .. i .. "]") PrintPunctuation("= {") PrintNumber(i * 17)
  PrintPunctuation("};") PrintSLComment("word_" .. i .. " Word-" .. i) CrLf()
end
print("needle haystack needle_2 NEEDLE (needle) [needle]")
PrintSLCommentNA("end of find text")
