-- No folds and no address bar
HideAddressBar()
for i = 1, 5 do print("plain line " .. i) end
