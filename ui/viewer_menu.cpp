// The context menu's entries, greyed or enabled as the viewer's state says:
// the same on every system that has the menu.
#include "system_layer.h"
#include "viewer_window.h"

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
