-- Runs until the rig's user makes the file Params.ready, and prints nothing after that
print("waiting")
while not io.open(Params.ready) do end
