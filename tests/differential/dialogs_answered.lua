-- Dialogs answered from the command line on both sides
-- options: --yes --choice 1
print("before")
WarningBox("Mind the gap", "Rig Warning")
print("yes=" .. tostring(YesNoBox("Go on?")))
print("choice=" .. tostring(Choice("Pick one", {"red", "green", "blue"}, 2)))
print("second=" .. tostring(Choice("Pick again", {"x", 7, "z"})))
print("after")
