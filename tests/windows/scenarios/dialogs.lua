-- Every dialog a template can open, answered by the rig's user
-- Waits for the user to see the progress box, which owns the dialogs.
while Params.ready and not io.open(Params.ready) do end
print("before")
WarningBox("Mind the gap", "Rig Warning")
print("yes=" .. tostring(YesNoBox("Go on?")))
print("no=" .. tostring(YesNoBox("Really?", "Rig Question")))
print("choice=" .. tostring(Choice("Pick one", {"red", "green", "blue"}, 2)))
print("cancel=" .. tostring(Choice("Pick again", {"x", "y"})))
print("double=" .. tostring(Choice("Double-click one", {"up", "down"})))
print("closed=" .. tostring(Choice("Close me", {"only"})))
ErrorBox("Stopped on purpose")
