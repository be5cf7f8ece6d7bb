// The box shown while a template runs: line count and abort.
#pragma once

#include <atomic>

#include "platform.h"

// The open box, or NULL. Owner of the dialogs that a template opens: set on
// the window's thread, read on the script's.
extern std::atomic<HWND> ProgressWindow;

void ShowProgressBox(HWND owner);
