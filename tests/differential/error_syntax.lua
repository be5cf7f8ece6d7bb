-- A syntax error: nothing runs
print("never"
