// Small window operations shared by the module's dialogs.
#pragma once

#include "platform.h"

// Adds a thin border (WS_BORDER) to a control and has the frame redrawn.
void AddThinBorder(HWND window);

// Centres a window on its parent (for a pop-up, its owner); a window without
// one stays where it is.
void CenterOnParent(HWND window);
