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

// Called for the menu and for each submenu as it opens; a command that is
// not in the opening popup is simply not found there.
void UpdateViewerMenu(void* popup) {
    static const unsigned commands[] = {
        IDM_EXPAND_CURRENT, IDM_EXPAND_ALL, IDM_CONTRACT_CURRENT, IDM_CONTRACT_ALL, IDM_FIND,
        IDM_FIND_NEXT,      IDM_FIND_PREV,  IDM_MATCH_BRACE,      IDM_GOTO_OFFSET,  IDM_EXIT,
    };
    for (unsigned command : commands)
        EnableMenuItem((HMENU)popup, command, MF_BYCOMMAND | (ViewerCommandEnabled(command) ? MF_ENABLED : MF_GRAYED));
}
