-- Ends long before the progress box's first tick
print("one")
print("two")
