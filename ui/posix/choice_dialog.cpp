// The user choice. The accepted values of the table go to the host, which
// answers or leaves the choice to the user: then, on the terminal screen,
// the dialog shows the prompt over a list of them; Enter or a double click
// chooses, Esc cancels.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "choice_dialog.h"
#include "desktop_terminal.h"
#include "dialog_controls.h"
#include "platform.h"
#include "system_layer.h"

namespace {

// Positions count over the values that are strings or numbers, in the order
// lua_next visits them; other values take no position.
bool Accepted(lua_State* L) { return lua_isstring(L, -1) != 0; }

// Counts the accepted values and the bytes of their texts, zeros included.
void MeasureItems(lua_State* L, int* count, size_t* bytes) {
    *count = 0;
    *bytes = 0;
    lua_pushnil(L);
    while (lua_next(L, 2)) {
        if (Accepted(L)) {
            size_t length;
            lua_tolstring(L, -1, &length);
            ++*count;
            *bytes += length + 1;
        }
        lua_pop(L, 1);
    }
}

// Copies the texts into `items` and `text`. A number's text lives only in
// the stack slot that is popped after it, so every text is copied. Stops
// short rather than write past what MeasureItems counted.
int CopyItems(lua_State* L, const char** items, int count, char* text, size_t bytes) {
    int n = 0;
    size_t used = 0;
    lua_pushnil(L);
    while (lua_next(L, 2)) {
        if (Accepted(L) && n < count) {
            size_t length;
            const char* value = lua_tolstring(L, -1, &length);
            if (used + length + 1 <= bytes) {
                memcpy(text + used, value, length);
                text[used + length] = '\0';
                items[n++] = text + used;
                used += length + 1;
            }
        }
        lua_pop(L, 1);
    }
    return n;
}

const char Caption[] = "Fieldscope User Choice";
enum { PROMPT_ROWS_MAX = 3 };

struct Choice {
    const char* const* items;
    ListPosition list;
    int promptRows = 1;
    int listRows = 1;
};

void Layout(HWND dialog, Choice& choice) {
    int width = std::max(TerminalTextWidthA(ChoicePrompt, -1), TerminalTextWidthA(Caption, -1) + 2);
    for (int i = 0; i < choice.list.count; ++i) width = std::max(width, TerminalTextWidthA(choice.items[i], -1));
    int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    width = std::clamp(width + 6, 40, std::max(screenWidth - 4, 10));
    choice.promptRows = DrawWrapped(nullptr, 0, 0, width - 4, PROMPT_ROWS_MAX, ChoicePrompt, nullptr);
    choice.listRows = std::clamp(choice.list.count, 1, std::max(screenHeight - choice.promptRows - 5, 1));
    TerminalPlaceWindow(dialog, width, choice.listRows + choice.promptRows + 4);
    choice.list.Show(choice.listRows);
}

void Paint(HWND dialog, Choice& choice) {
    TerminalFrame(dialog, Caption);
    RECT client;
    GetClientRect(dialog, &client);
    TerminalLook face = TerminalSystemLook(TERMINAL_LOOK_DIALOG);
    TerminalLook selected = TerminalSystemLook(TERMINAL_LOOK_SELECTED);
    int width = (int)client.right - 4;
    DrawWrapped(dialog, 2, 1, width, choice.promptRows, ChoicePrompt, &face);
    int top = choice.promptRows + 2;
    for (int row = 0; row < choice.listRows; ++row) {
        int index = choice.list.top + row;
        if (index >= choice.list.count) break;
        const TerminalLook* look = index == choice.list.selected ? &selected : &face;
        TerminalFill(dialog, 2, top + row, width, look);
        TerminalTextA(dialog, 3, top + row, choice.items[index], -1, look);
    }
    TerminalCursor(dialog, -1, 0);
}

int RowAt(const Choice& choice, LPARAM where) {
    int row = GET_Y_LPARAM(where) - (choice.promptRows + 2);
    int index = choice.list.top + row;
    return row >= 0 && row < choice.listRows && index < choice.list.count ? index : -1;
}

INT_PTR CALLBACK ChoiceProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    Choice* choice = (Choice*)GetWindowLongPtrA(dialog, GWLP_USERDATA);
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lparam);
        Layout(dialog, *(Choice*)lparam);
        return TRUE;
    case WM_SIZE:
        Layout(dialog, *choice);
        return TRUE;
    case WM_PAINT:
        Paint(dialog, *choice);
        return TRUE;
    case WM_COMMAND:
        if (wparam == IDOK) EndDialog(dialog, choice->list.selected);
        if (wparam == IDCANCEL) EndDialog(dialog, -1);
        return TRUE;
    case WM_KEYDOWN:
        if (!DialogKey(dialog, wparam)) choice->list.Key(wparam, choice->listRows);
        InvalidateRect(dialog, NULL, FALSE);
        return TRUE;
    case WM_MOUSEWHEEL:
        choice->list.Wheel(GET_WHEEL_DELTA_WPARAM(wparam), choice->listRows);
        InvalidateRect(dialog, NULL, FALSE);
        return TRUE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        int index = RowAt(*choice, lparam);
        if (index >= 0) choice->list.Select(index, choice->listRows);
        if (index >= 0 && message == WM_LBUTTONDBLCLK) EndDialog(dialog, index);
        InvalidateRect(dialog, NULL, FALSE);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

int ChooseOnTerminal(const char* const* items, int count, int preselect) {
    Choice choice;
    choice.items = items;
    choice.list.count = count;
    choice.list.selected = preselect;
    INT_PTR chosen = DialogBoxParamA(NULL, MAKEINTRESOURCEA(111), ProgressWindow, ChoiceProc, (LPARAM)&choice);
    return chosen < 0 ? -1 : (int)chosen;
}

}  // namespace

int RunChoiceDialog(lua_State* L) {
    int count;
    size_t bytes;
    MeasureItems(L, &count, &bytes);
    // One block for the pointers and the texts, freed before returning; no
    // Lua call between the copy and the free can raise an error.
    void* block = malloc((size_t)count * sizeof(const char*) + bytes + 1);
    if (!block) return -1;
    const char** items = (const char**)block;
    char* text = (char*)(items + count);
    count = CopyItems(L, items, count, text, bytes);
    int preselect = -1;
    if (count > 0) preselect = ChoicePreselect >= 0 && ChoicePreselect < count ? (int)ChoicePreselect : 0;
    int chosen = ChooseFromList(ProgressWindow, Caption, ChoicePrompt, items, count, preselect);
    if (chosen == LIST_CHOICE_BY_USER) chosen = TerminalIsOpen() ? ChooseOnTerminal(items, count, preselect) : -1;
    free(block);
    return chosen >= 0 && chosen < count ? chosen : -1;
}
