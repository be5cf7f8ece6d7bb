// The host shows the whole listing and has no context menu: the desktop
// stand-in never sends the menu messages.
#include "system_layer.h"
#include "viewer_window.h"

void ShowViewerMenu(HWND) {}
void UpdateViewerMenu(void*) {}
