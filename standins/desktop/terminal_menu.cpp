// Popup menus on the terminal screen. Each open level is a dialog box of
// its own, so that keys and the mouse reach the innermost; a submenu opens
// beside its item. As on Windows, the owner hears WM_INITMENUPOPUP before a
// level shows, so that it can grey what cannot be chosen, and gets the
// chosen command as WM_COMMAND once the menu has closed.
#include <algorithm>
#include <string>
#include <vector>

#include "desktop_internal.h"
#include "desktop_terminal.h"

// Holds a popup menu as a flat list of items, each a command, a separator or a link to a child
// menu; CreatePopupMenu and AppendMenuA build it and DestroyMenu frees it with its children.
// TrackPopupMenu runs one modal dialog per open level through LevelProc, and every level points at
// one shared Tracking record. Opening a submenu nests another DialogBoxParamA call inside the
// parent's, so the open levels are the call stack. When a level chooses or cancels, it sets the
// shared flag, and each enclosing level ends as its nested call returns. The command is posted to
// the owner only after the top dialog has returned.
struct DesktopMenu {
    struct Item {
        UINT flags;
        UINT_PTR command;  // 0 for a submenu or a separator
        HMENU submenu;
        std::string text;
    };
    std::vector<Item> items;
};

namespace {

// What all levels of one TrackPopupMenu share.
struct Tracking {
    // Receives WM_INITMENUPOPUP for every level and, after all levels close, the WM_COMMAND.
    HWND owner;
    // Zero means nothing was chosen: TrackPopupMenu then posts nothing and returns FALSE, so a
    // command of 0 reads the same as a cancel.
    UINT_PTR chosen = 0;
    bool over = false;  // chosen or cancelled: every level closes
};

// One open level; it lives on the stack of TrackPopupMenu or Act, whichever opened its dialog, and
// stays valid while that dialog runs.
struct Level {
    HMENU menu;
    int x, y;  // where it wants to show
    Tracking* tracking;
    // Index of the highlighted item, -1 for none; Move steps from it, so -1 with step 1 lands on
    // the first selectable item.
    int selected = -1;
};

// Only separators are unselectable; greyed items can still be highlighted, and Act refuses to
// choose them.
bool Selectable(const DesktopMenu::Item& item) { return !(item.flags & MF_SEPARATOR); }

// Label widths leave out '&' marks and any text after a tab, which is measured apart as the
// shortcut column. Example: labels up to 10 cells and shortcuts up to 6 give 10 + 6 + 3 + 5 = 24.
int Width(const DesktopMenu& menu) {
    int label = 0, keys = 0;
    for (const DesktopMenu::Item& item : menu.items) {
        size_t tab = item.text.find('\t');
        std::string shown = item.text.substr(0, tab);
        shown.erase(std::remove(shown.begin(), shown.end(), '&'), shown.end());
        label = std::max(label, TerminalTextWidthA(shown.c_str(), -1));
        if (tab != std::string::npos) keys = std::max(keys, TerminalTextWidthA(item.text.c_str() + tab + 1, -1));
    }
    // Borders, a space either side, the keys set apart, the submenu mark.
    return label + (keys ? keys + 3 : 0) + 5;
}

// Walks round the list by step (1 or -1), trying each item at most once; with no selectable item,
// or no items, the selection stays as it was. Example: four items, a separator at 2, selected 1,
// step 1 gives 3; from 3, step 1 wraps to 0.
void Move(Level& level, int step) {
    const auto& items = level.menu->items;
    int count = (int)items.size();
    for (int tried = 0, at = level.selected; tried < count; ++tried) {
        at = (at + step + count) % count;
        if (Selectable(items[(size_t)at])) {
            level.selected = at;
            return;
        }
    }
}

INT_PTR CALLBACK LevelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Marks the whole tracking as over, so each enclosing level closes as its nested dialog call in
// Act returns; a command of 0 is a cancel.
void Finish(HWND window, Level& level, UINT_PTR command) {
    level.tracking->chosen = command;
    level.tracking->over = true;
    EndDialog(window, 0);
}

// Opens a submenu or chooses the item, unless it is greyed.
void Act(HWND window, Level& level, int index) {
    // A key with no selection passes -1, which is ignored here.
    if (index < 0 || index >= (int)level.menu->items.size()) return;
    const DesktopMenu::Item& item = level.menu->items[(size_t)index];
    level.selected = index;
    InvalidateRect(window, nullptr, FALSE);
    // The selection has already moved, so a greyed item or separator shows as highlighted but
    // nothing happens.
    if (!Selectable(item) || (item.flags & (MF_GRAYED | MF_DISABLED))) return;
    if (item.submenu) {
        RECT rect;
        GetWindowRect(window, &rect);
        // The child's top border goes one row above the item, so its first item lines up with it.
        // Example: item 2 is on the parent's row top + 3, and the child's border goes on top + 2.
        // Its left edge overlaps the parent's right border.
        Level below = {item.submenu, (int)rect.right - 1, (int)rect.top + index, level.tracking};
        // Blocks until the child closes; the child's parent window is this level, which VK_LEFT
        // uses to tell nested levels from the top one.
        DialogBoxParamA(nullptr, nullptr, window, LevelProc, (LPARAM)&below);
        // A choice or cancel deeper down ends this level too; after Esc or Left in the child, over
        // stays false and this level stays open.
        if (level.tracking->over) EndDialog(window, 0);
        return;
    }
    Finish(window, level, item.command);
}

// Rows 0 and last are the frame, and item i is drawn on row i + 1, the same rows that ItemAt and
// the height in WM_INITDIALOG assume.
void Paint(HWND window, const Level& level) {
    TerminalFrame(window, nullptr);
    RECT client;
    GetClientRect(window, &client);
    const TerminalLook face = TerminalSystemLook(TERMINAL_LOOK_DIALOG);
    for (size_t i = 0; i < level.menu->items.size(); ++i) {
        const DesktopMenu::Item& item = level.menu->items[i];
        int y = (int)i + 1;
        if (!Selectable(item)) {
            // A rule across, joined to the border: ├──┤
            std::vector<uint32_t> rule((size_t)std::max<LONG>(client.right, 2), 0x2500);
            rule.front() = 0x251C;
            rule.back() = 0x2524;
            TerminalLook frame = TerminalSystemLook(TERMINAL_LOOK_FRAME);
            TerminalTextW(window, 0, y, rule.data(), (int)rule.size(), &frame);
            continue;
        }
        bool greyed = (item.flags & (MF_GRAYED | MF_DISABLED)) != 0;
        TerminalLook look = face;
        if (greyed) look = TerminalSystemLook(TERMINAL_LOOK_GRAYED);
        // A greyed item that is selected is both faint and reversed.
        if ((int)i == level.selected) look.attributes |= LOOK_REVERSE;
        TerminalFill(window, 1, y, (int)client.right - 2, &look);
        // Shortcut text after a tab is right-aligned to end before column client.right - 2.
        TerminalLabel(window, 2, y, item.text.c_str(), (int)client.right - 2, &look);
        if (item.submenu) TerminalTextA(window, (int)client.right - 3, y, ">", 1, &look);
    }
}

// Maps a client point to an item index, or -1 for the frame rows or a point outside the window;
// the border columns count as part of the item's row.
int ItemAt(HWND window, LPARAM where, const Level& level) {
    RECT client;
    GetClientRect(window, &client);
    int x = GET_X_LPARAM(where), y = GET_Y_LPARAM(where);
    if (x < 0 || x >= client.right || y < 1 || y > (int)level.menu->items.size()) return -1;
    return y - 1;
}

INT_PTR CALLBACK LevelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null until WM_INITDIALOG stores the Level, hence the checks on later messages.
    Level* level = (Level*)GetWindowLongPtrA(window, GWLP_USERDATA);
    switch (message) {
    case WM_INITDIALOG: {
        level = (Level*)lparam;
        SetWindowLongPtrA(window, GWLP_USERDATA, lparam);
        // Sent before measuring and selecting, so changes the owner makes to the items here, such
        // as EnableMenuItem, are reflected in the layout and the first selection.
        SendMessageA(level->tracking->owner, WM_INITMENUPOPUP, (WPARAM)level->menu, 0);
        int width = Width(*level->menu), height = (int)level->menu->items.size() + 2;
        RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        // Below and right of the point where it fits; else as near as it can.
        int x = level->x + width > screen.right ? std::max<int>(0, level->x - width) : level->x;
        // Lifted until its bottom fits; MoveWindow clamps again if the menu is taller than the
        // screen.
        int y = std::min<int>(level->y, (int)screen.bottom - height);
        MoveWindow(window, x, y, width, height, TRUE);
        // Selects the first selectable item, starting from -1.
        Move(*level, 1);
        return TRUE;
    }
    case WM_PAINT:
        if (level) Paint(window, *level);
        return TRUE;
    case WM_SIZE:
    case WM_COMMAND:
        // A new screen size, Ctrl-C: the whole menu goes.
        if (level && (message == WM_SIZE || wparam == IDCANCEL)) Finish(window, *level, 0);
        return TRUE;
    case WM_KEYDOWN:
        if (!level) return FALSE;
        switch (wparam) {
        case VK_UP: Move(*level, -1); break;
        case VK_DOWN: Move(*level, 1); break;
        // From -1, one step forward reaches the first selectable item; End starts from 0 so one
        // step back wraps to the last.
        case VK_HOME: level->selected = -1, Move(*level, 1); break;
        case VK_END: level->selected = 0, Move(*level, -1); break;
        case VK_RETURN: Act(window, *level, level->selected); return TRUE;
        case VK_RIGHT:
            // Right opens only a submenu item; on a command item it does nothing.
            if (level->selected >= 0 && level->menu->items[(size_t)level->selected].submenu)
                Act(window, *level, level->selected);
            return TRUE;
        case VK_LEFT:
            // Back to the level above; the top level stays.
            if (GetParent(window) != level->tracking->owner) EndDialog(window, 0);
            return TRUE;
        // Closes only this level; at the top level the tracking ends with nothing chosen.
        case VK_ESCAPE: EndDialog(window, 0); return TRUE;
        default: return TRUE;
        }
        // Reached only after the arrow, Home and End keys, to redraw the highlight.
        InvalidateRect(window, nullptr, FALSE);
        return TRUE;
    case WM_CHAR: {
        // Only ASCII is matched; TerminalMnemonic reports letters in lower case, so typed capitals
        // are folded to match.
        if (!level || wparam >= 0x80) return TRUE;
        char typed = (char)wparam;
        if (typed >= 'A' && typed <= 'Z') typed = (char)(typed - 'A' + 'a');
        for (size_t i = 0; i < level->menu->items.size(); ++i)
            if (typed && TerminalMnemonic(level->menu->items[i].text.c_str()) == typed) {
                Act(window, *level, (int)i);
                break;
            }
        return TRUE;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        // A click outside the menu closes it, as on Windows.
        if (level && ItemAt(window, lparam, *level) < 0) Finish(window, *level, 0);
        return TRUE;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
        if (!level) return TRUE;
        int index = ItemAt(window, lparam, *level);
        if (index >= 0) Act(window, *level, index);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// Each submenu is owned by the item that links it and is freed before its parent.
void Destroy(HMENU menu) {
    for (DesktopMenu::Item& item : menu->items)
        if (item.submenu) Destroy(item.submenu);
    delete menu;
}

// Searches depth first, descending into a submenu before the items after it, and returns the first
// command that matches; submenu entries are never matched themselves.
DesktopMenu::Item* FindCommand(HMENU menu, UINT command) {
    for (DesktopMenu::Item& item : menu->items) {
        if (item.submenu) {
            if (DesktopMenu::Item* found = FindCommand(item.submenu, command)) return found;
        } else if (Selectable(item) && item.command == command) {
            return &item;
        }
    }
    return nullptr;
}

}  // namespace

HMENU CreatePopupMenu(void) { return new DesktopMenu; }

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text) {
    if (!menu) return FALSE;
    // With MF_POPUP the item argument is the child menu, which this menu then owns; its command is
    // stored as 0.
    HMENU submenu = (flags & MF_POPUP) ? (HMENU)item : nullptr;
    menu->items.push_back({flags, submenu ? 0 : item, submenu, text ? text : ""});
    return TRUE;
}

// Finds the item by command, never by position. It returns the item's previous grey and disabled
// bits, or -1 if no item has the command, and changes only those two bits.
int EnableMenuItem(HMENU menu, UINT command, UINT flags) {
    DesktopMenu::Item* item = menu ? FindCommand(menu, command) : nullptr;
    if (!item) return -1;
    int previous = (int)(item->flags & (MF_GRAYED | MF_DISABLED));
    item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return previous;
}

// Null also for a command or separator at that position.
HMENU GetSubMenu(HMENU menu, int position) {
    if (!menu || position < 0 || position >= (int)menu->items.size()) return nullptr;
    return menu->items[(size_t)position].submenu;
}

BOOL DestroyMenu(HMENU menu) {
    if (!menu) return FALSE;
    Destroy(menu);
    return TRUE;
}

// The flags, the reserved argument and the rectangle are ignored; nothing opens while the terminal
// is closed or the menu is empty.
BOOL TrackPopupMenu(HMENU menu, UINT, int x, int y, int, HWND owner, const RECT*) {
    if (!menu || !TerminalIsOpen() || menu->items.empty()) return FALSE;
    Tracking tracking;
    tracking.owner = owner;
    Level top = {menu, x, y, &tracking};
    // Returns only after every level has closed.
    DialogBoxParamA(nullptr, nullptr, owner, LevelProc, (LPARAM)&top);
    if (!tracking.chosen) return FALSE;
    // Posted rather than sent, so the owner handles the command after TrackPopupMenu has returned.
    PostMessageA(owner, WM_COMMAND, tracking.chosen, 0);
    return TRUE;
}
