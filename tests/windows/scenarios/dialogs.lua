-- Every dialog a template can open, answered by the rig's user
print("before")
WarningBox("Mind the gap", "Rig Warning")
print("yes=" .. tostring(YesNoBox("Go on?")))
print("no=" .. tostring(YesNoBox("Really?", "Rig Question")))
print("choice=" .. tostring(Choice("Pick one", {"red", "green", "blue"}, 2)))
print("cancel=" .. tostring(Choice("Pick again", {"x", "y"})))
ErrorBox("Stopped on purpose")
