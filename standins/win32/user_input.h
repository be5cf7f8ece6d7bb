// What a user does and sees, done from a thread of the host program: finding
// the module's windows, reading their controls, pressing keys and clicking.
// Every call reaches the windows through messages, so the windows' own
// thread handles them inside whatever modal loop it is in.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

// Lets the calls below know when the windows of this thread (the one that
// runs the module) have handled what they were sent. Call once, first.
void WatchInputOf(DWORD thread);

// Returns once the window's thread has handled everything posted to it so
// far, and what that posted in turn: the barrier after any action.
void WaitUntilHandled(HWND window);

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
// A visible popup menu of this process, or null.
HWND FindOpenMenu();
// Waits up to `ms` until the window is gone; false if it stays.
bool WaitGone(HWND window, DWORD ms);

std::string WindowText(HWND window);
std::string ChildText(HWND window, int id);

// A key as the keyboard would give it to the window with the focus in the
// window's thread: WM_KEYDOWN/WM_KEYUP posted, with the modifier keys held in
// the thread's key state until the window's thread has handled them. Keys,
// characters and clicks return once the window's thread has handled them.
enum Modifiers { MOD_NONE = 0, MOD_SHIFT_KEY = 1, MOD_CTRL_KEY = 2, MOD_ALT_KEY = 4 };
void PressKey(HWND target, UINT key, int modifiers = MOD_NONE);
void TypeChar(HWND target, char character);

// Mouse clicks at a point of a window's client area.
void Click(HWND window, int x, int y);
void DoubleClick(HWND window, int x, int y);

// The focus window of the thread that owns `window`.
HWND FocusOf(HWND window);

// The screen as a BMP file; false when it could not be written.
bool SaveScreen(const std::string& path);
