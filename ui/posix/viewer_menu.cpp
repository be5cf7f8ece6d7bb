// The viewer window's context menu, built as the Windows module's menu
// resource has it and shown by the desktop on the terminal screen. Without
// the screen it never opens.
#include "desktop_terminal.h"
#include "system_layer.h"
#include "viewer_window.h"

namespace {

struct Entry {
    UINT command;  // 0: a separator
    const char* text;
};

const Entry ExpandEntries[] = {{IDM_EXPAND_CURRENT, "&Current Fold\tAlt+Right, Alt+Gray+"},
                               {IDM_EXPAND_ALL, "&All Folds\tCtrl+Alt+Right"}};
const Entry ContractEntries[] = {{IDM_CONTRACT_CURRENT, "&Current Fold\tAlt+Left, Alt+Gray-"},
                                 {IDM_CONTRACT_ALL, "&All Folds\tCtrl+Alt+Left"}};
const Entry Entries[] = {{0, nullptr},
                         {IDM_FIND, "&Find...\tCtrl+F"},
                         {IDM_FIND_NEXT, "Find &Next\tF3"},
                         {IDM_FIND_PREV, "Find &Prev\tShift+F3"},
                         {0, nullptr},
                         {IDM_MATCH_BRACE, "Go To Matching &Brace\tCtrl+]"},
                         {0, nullptr},
                         {IDM_GOTO_OFFSET, "&Go To Current Offset\tEnter, DblClk"},
                         {IDM_EXIT, "E&xit\tEsc"}};

template <size_t N>
void Add(HMENU menu, const Entry (&entries)[N]) {
    for (const Entry& entry : entries)
        AppendMenuA(menu, entry.command ? MF_STRING : MF_SEPARATOR, entry.command, entry.text);
}

HMENU BuildMenu() {
    HMENU menu = CreatePopupMenu(), expand = CreatePopupMenu(), contract = CreatePopupMenu();
    Add(expand, ExpandEntries);
    Add(contract, ContractEntries);
    AppendMenuA(menu, MF_POPUP, (UINT_PTR)expand, "&Expand");
    AppendMenuA(menu, MF_POPUP, (UINT_PTR)contract, "&Contract");
    Add(menu, Entries);
    return menu;
}

}  // namespace

void ShowViewerMenu(HWND window) {
    if (!TerminalIsOpen()) return;
    HMENU menu = BuildMenu();
    // At the mouse cursor, also when the menu key opened it.
    POINT cursor;
    GetCursorPos(&cursor);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, NULL);
    DestroyMenu(menu);
}
