// The viewer window's context menu: the first popup of the module's menu.
#include "module_resources.h"
#include "system_layer.h"
#include "viewer_window.h"

void ShowViewerMenu(HWND window) {
    HMENU popup = ViewerMenu ? GetSubMenu(ViewerMenu, 0) : NULL;
    if (!popup) return;
    // At the mouse cursor, also when the menu key opened it.
    POINT cursor;
    GetCursorPos(&cursor);
    TrackPopupMenu(popup, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, NULL);
}
