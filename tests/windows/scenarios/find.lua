-- Lines to search in, enough of them to fill the window, and a fold
print("alpha beta")
print("Gamma rays")
print("gammaray")
print("the gamma")
print("two  spaces")
for i = 1, 40 do print("more text, line " .. i) end
StartFolding() print("a fold")
print("a needle in the fold")
EndFolding()
