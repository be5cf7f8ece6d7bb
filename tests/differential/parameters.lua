-- The host's parameters reach the template as the table Params, a later value replacing an earlier
-- options: -D Count=3 -D name=a=b -D Count=4
local names = {}
for name in pairs(Params) do names[#names + 1] = name end
table.sort(names)
print(type(Params), #names)
for _, name in ipairs(names) do print(name, Params[name]) end
