// Input through the X server: the rig's driver (tests/windows/scenarios.py)
// listens on a local port and turns each request into xdotool key and mouse
// events, which Wine delivers as a user's: keys to the window with the
// focus, through the dialog manager, menus, accelerators and key hooks;
// clicks to the window under the pointer. Each call returns once the
// windows' threads (WatchThread) have taken the input from their queues and
// handled what it caused; false when the driver failed or the input was not
// taken within seconds.
#pragma once

#include <string>

#include <windows.h>

// Connects to the driver on 127.0.0.1; false when it does not answer.
bool ConnectRealInput(unsigned port);

// Keys as xdotool names them, chords with "+", several separated by spaces
// ("ctrl+f", "Down Return"). `target` is the window meant to get them: its
// thread is the one waited for. Keys that end the window's thread's run
// (it takes no more input afterwards) are not waited for when `wait` is false.
bool RealKeys(HWND target, const std::string& keys, bool wait = true);
// Text typed key by key.
bool RealType(HWND target, const std::string& text);
// Clicks of a mouse button (1 left, 3 right) at a point of `window`'s client
// area, or of its whole window rectangle when `client` is false; two clicks
// make a double click. As for keys, `wait` false for clicks that end the run.
bool RealClick(HWND window, int x, int y, int button, int clicks, bool client = true, bool wait = true);
