// The module's side of the viewer window: its window procedure and key hook.
#pragma once

#include <stdint.h>

#include <atomic>

#include "platform.h"
#include "viewer_commands.h"

extern HWND ViewerWindow;
extern HWND ControlWindow;
extern int32_t GotoLineState;

INT_PTR CALLBACK ViewerWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Whether a context menu command may be chosen now.
bool ViewerCommandEnabled(unsigned command);
