-- Lines to search in
print("alpha beta")
print("Gamma rays")
print("gammaray")
print("the gamma")
