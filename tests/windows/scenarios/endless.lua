-- Never ends: the progress box must abort it
local i = 0
while true do
    i = i + 1
    print("line " .. i)
end
