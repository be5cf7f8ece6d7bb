-- Prints a greeting and the file's size
print("Hello from Fieldscope")
print("bytes:", BytesTillEOF and BytesTillEOF() or "?")
error("oops")
