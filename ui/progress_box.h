// The box shown while a template runs: line count and abort.
#pragma once

#include "platform.h"

// The open box, or NULL. Owner of the dialogs that a template opens.
extern HWND volatile ProgressWindow;

void ShowProgressBox(HWND owner);
