// How the scripted user acts: through the X server's keyboard and mouse
// when the run has real input (RealInput), else by messages posted to the
// windows, which test how the module handles each message on its own. A
// real action that the windows do not take fails a check.
#pragma once

#include <string>

#include <windows.h>

#include "user_input.h"

void UseRealInput(bool real);
bool RealInput();

// A key with modifiers for `target`, which has the focus when the input is
// real. `wait` false for a key after which the window's thread takes no more
// input (it ends the viewer).
void Key(HWND target, UINT key, int modifiers = MOD_NONE, bool wait = true);
// A character: a menu's or a dialog's letter, 6 for Ctrl+F, 13 for Enter.
void Char(HWND target, char character);
void Type(HWND target, const std::string& text);
// Mouse buttons at a point of a window's client area.
void Click(HWND window, int x, int y);
void RightClick(HWND window, int x, int y);
void DoubleClick(HWND window, int x, int y, bool wait = true);
// The close box of a window's caption (posted: the system command it gives).
void ClickCloseBox(HWND window);
