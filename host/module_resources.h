// The module's own file on Windows: its instance handle, which finds the
// menu, dialogs and icon in the module, and the context menu loaded at attach.
#pragma once

#include "platform.h"

extern HINSTANCE ModuleInstance;
extern HMENU ViewerMenu;
