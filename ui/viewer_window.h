// The module's side of the viewer window: its window procedure and key hook.
#pragma once

#include <stdint.h>

#include <atomic>

#include "platform.h"

enum : unsigned {
    IDM_GOTO_OFFSET = 40000,
    IDM_ABORT = 40001,
    IDM_EXIT = 40002,
    IDM_EXPAND_CURRENT = 40003,
    IDM_CONTRACT_CURRENT = 40004,
    IDM_MATCH_BRACE = 40005,
    IDM_FIND = 40006,
    IDM_FIND_NEXT = 40007,
    IDM_FIND_PREV = 40008,
    IDM_EXPAND_ALL = 40010,
    IDM_CONTRACT_ALL = 40011,
};

extern HWND ViewerWindow;
extern HWND ControlWindow;
// Set on the script's thread, read by the window's menu.
extern std::atomic<bool> FoldsStarted;
extern int32_t GotoLineState;

INT_PTR CALLBACK ViewerWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Whether a context menu command may be chosen now.
bool ViewerCommandEnabled(unsigned command);

// The context menu at the mouse cursor; the terminal has none.
void ShowViewerMenu(HWND window);
void UpdateViewerMenu(void* popup);
