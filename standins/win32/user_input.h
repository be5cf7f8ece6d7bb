// What a user sees and does, from a thread of the host program: finding the
// module's windows, reading their controls, and posted input. Every call
// reaches the windows through messages, so the windows' own thread handles
// them inside whatever modal loop it is in.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

// Watches the queue of a thread that owns windows the user acts on (once
// per thread; the thread that runs the module first): the calls below learn
// from it when the windows have handled what they were sent, and the real
// input when they took it (KeysTaken, ButtonsTaken).
void WatchThread(DWORD thread);
void WatchThreadOf(HWND window);

// Returns once the window's thread has handled everything posted to it so
// far, and what that posted in turn: the barrier after any action.
void WaitUntilHandled(HWND window);

// The key presses (not of Shift, Ctrl or Alt, not repeats) and the mouse
// button releases that the watched threads have taken from their queues.
LONG KeysTaken();
LONG ButtonsTaken();

// A visible top-level window of this process with this caption, or null.
HWND FindOwnWindow(const char* caption);
// A visible top-level window of this process that holds a child with this
// id (the module's dialogs have no other mark when they have no caption).
HWND FindOwnWindowWithChild(int childId);
// A visible standard message box of this process (its text control), or null.
HWND FindMessageBox();
// A visible popup menu of this process, or null.
HWND FindOpenMenu();
// Waits up to `ms` for `find` to give a window.
template <typename Find> HWND WaitFor(Find find, DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        HWND window = find();
        if (window || GetTickCount() - start > ms) return window;
        Sleep(20);
    }
}
// Waits up to `ms` until the window is gone; false if it stays.
bool WaitGone(HWND window, DWORD ms);

std::string WindowText(HWND window);
std::string ChildText(HWND window, int id);

// Input by posted messages, straight to a window: a key as the keyboard
// would give it to the window with the focus in the window's thread
// (WM_KEYDOWN/WM_KEYUP, with the modifier keys held in the thread's key state
// until the window's thread has handled them), a character (WM_CHAR), mouse
// clicks at a point of a window's client area. Each returns once the
// window's thread has handled it.
enum Modifiers { MOD_NONE = 0, MOD_SHIFT_KEY = 1, MOD_CTRL_KEY = 2, MOD_ALT_KEY = 4 };
void PostKey(HWND target, UINT key, int modifiers = MOD_NONE);
void PostChar(HWND target, char character);
void PostClick(HWND window, int x, int y);
void PostDoubleClick(HWND window, int x, int y);

// The focus window of the thread that owns `window`.
HWND FocusOf(HWND window);

// The screen as a BMP file; false when it could not be written.
bool SaveScreen(const std::string& path);
