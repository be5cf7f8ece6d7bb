// The box shown while a template runs (ShowProgressBox in system_layer.h).
#pragma once

#include <atomic>

#include "platform.h"

// The open box, or NULL. Owner of the dialogs that a template opens: set on
// the window's thread, read on the script's.
extern std::atomic<HWND> ProgressWindow;
