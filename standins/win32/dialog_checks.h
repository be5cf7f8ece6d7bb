// Checks of how a dialog looks: its texts fit their controls in the font
// the dialog got, and where it sits.
#pragma once

#include <string>

#include <windows.h>

// Every static text and button label of the dialog, measured in the
// control's font (GetTextExtentPoint32), fits the control: on one line, or
// for a static text that wraps, in the lines its height holds.
void ExpectTextsFit(HWND dialog, const std::string& name);
// The dialog's client area starts at its owner's, where Windows puts a
// dialog whose template places it at (0, 0) without DS_ABSALIGN.
void ExpectPlacedOnOwner(HWND dialog, const std::string& name);
