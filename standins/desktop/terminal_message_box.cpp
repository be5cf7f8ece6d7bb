// A message box on the terminal screen: the caption in its border, the text
// wrapped to fit, and its buttons. As on Windows, a yes/no box has no
// cancel: Esc does nothing there; Ctrl-C still closes any box (IDCANCEL).
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop_internal.h"
#include "desktop_terminal.h"

namespace {

// Shows a modal box through BoxProc. TerminalMessageBox builds a Box with its buttons, and
// WM_INITDIALOG stores it and sizes the window through Layout, again on each WM_SIZE. Paint and
// ButtonAt use the same arithmetic to centre the buttons on the row above the bottom border. The
// dialog returns the chosen button's result, or IDCANCEL on Ctrl-C.
struct Button {
    // The id the dialog returns when this button is chosen.
    int result;
    const char* text;
};

struct Box {
    std::string caption;
    std::string text;
    std::vector<std::string> lines;  // wrapped
    std::vector<Button> buttons;
    // Index into buttons; the arrow and Tab keys move it round cyclically.
    size_t focused = 0;
};

// Splits the text by repeated TerminalLineBreak calls: taken is how much of the line shows, and
// next is where the following line starts, past a newline or break space. Empty text still gives
// one empty line, and a final newline adds no empty line.
std::vector<std::string> Wrap(const char* text, int width) {
    std::vector<std::string> lines;
    int length = (int)strlen(text);
    for (int at = 0;;) {
        int next;
        int taken = TerminalLineBreak(text + at, length - at, width, &next);
        lines.emplace_back(text + at, (size_t)taken);
        if (at + next >= length) break;
        at += next;
    }
    return lines;
}

// Width is the widest of the natural text lines, the caption with its two spaces, and the button
// row, plus 4 for the borders and a space on each side, capped at the screen. Example: a 30-cell
// line, a 10-cell caption and Yes/No (8 + 7) give max(30, 12, 15) + 4 = 34.
void Layout(HWND window, Box& box) {
    const char* text = box.text.c_str();
    int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    int buttons = 0;
    for (const Button& button : box.buttons) buttons += TerminalTextWidthA(button.text, -1) + 4;
    int longest = 0;
    // A width this large breaks only at newlines, giving each line's natural width.
    for (const std::string& line : Wrap(text, 1 << 20)) longest = std::max(longest, TerminalTextWidthA(line.c_str(), -1));
    int width = std::max({longest, TerminalTextWidthA(box.caption.c_str(), -1) + 2, buttons}) + 4;
    width = std::min(width, screenWidth);
    // Rewrapped to the final inner width, never below 1.
    box.lines = Wrap(text, std::max(width - 4, 1));
    // Frame, blank row, text, blank row, buttons, frame: the lines plus 5.
    int height = std::min((int)box.lines.size() + 5, screenHeight);
    TerminalPlaceWindow(window, width, height);
}

void Paint(HWND window, const Box& box) {
    TerminalFrame(window, box.caption.c_str());
    RECT client;
    GetClientRect(window, &client);
    TerminalLook face = TerminalSystemLook(TERMINAL_LOOK_DIALOG);
    // Rows left for text after the frame, the blank rows and the button row; lines beyond them are
    // cut when the screen is short.
    int rows = (int)client.bottom - 5;
    for (int i = 0; i < rows && i < (int)box.lines.size(); ++i)
        TerminalTextA(window, 2, 2 + i, box.lines[(size_t)i].c_str(), -1, &face);
    int width = 0;
    // Each button counts its text width (the '&' included) + 4: "[ " and " ]" plus the one-cell
    // gap, since the '&' itself is not drawn.
    for (const Button& button : box.buttons) width += TerminalTextWidthA(button.text, -1) + 4;
    int x = std::max(1, ((int)client.right - width) / 2);
    for (size_t i = 0; i < box.buttons.size(); ++i)
        x = TerminalButton(window, x, (int)client.bottom - 2, box.buttons[i].text, i == box.focused ? +CONTROL_FOCUSED : 0u) +
            1;
}

// Each button covers its text width + 3 cells, and the next starts one cell later, matching
// Paint's layout of the row.
int ButtonAt(HWND window, const Box& box, LPARAM where) {
    RECT client;
    GetClientRect(window, &client);
    if (GET_Y_LPARAM(where) != client.bottom - 2) return -1;
    int width = 0;
    for (const Button& button : box.buttons) width += TerminalTextWidthA(button.text, -1) + 4;
    int x = std::max(1, ((int)client.right - width) / 2);
    for (size_t i = 0; i < box.buttons.size(); ++i) {
        int next = x + TerminalTextWidthA(box.buttons[i].text, -1) + 3;
        if (GET_X_LPARAM(where) >= x && GET_X_LPARAM(where) < next) return (int)i;
        x = next + 1;
    }
    return -1;
}

INT_PTR CALLBACK BoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Box* box = (Box*)GetWindowLongPtrA(window, GWLP_USERDATA);
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(window, GWLP_USERDATA, lparam);
        Layout(window, *(Box*)lparam);
        return TRUE;
    case WM_PAINT:
        if (box) Paint(window, *box);
        return TRUE;
    case WM_SIZE:
        // A new screen size relays out and recentres the box.
        Layout(window, *box);
        return TRUE;
    case WM_COMMAND:
        // Ctrl-C arrives as IDCANCEL and closes any box.
        if (wparam == IDCANCEL) EndDialog(window, IDCANCEL);
        return TRUE;
    case WM_KEYDOWN:
        switch (wparam) {
        case VK_LEFT: box->focused = (box->focused + box->buttons.size() - 1) % box->buttons.size(); break;
        case VK_RIGHT:
        case VK_TAB: box->focused = (box->focused + 1) % box->buttons.size(); break;
        case VK_RETURN:
        case VK_SPACE: EndDialog(window, box->buttons[box->focused].result); return TRUE;
        case VK_ESCAPE:
            // Esc chooses only in a one-button box; a yes/no box ignores it.
            if (box->buttons.size() == 1) EndDialog(window, box->buttons[0].result);
            return TRUE;
        default: {
            // A button's mnemonic, with Alt or without.
            char letter = wparam >= 'A' && wparam <= 'Z' ? (char)(wparam - 'A' + 'a') : 0;
            for (const Button& button : box->buttons)
                if (letter && TerminalMnemonic(button.text) == letter) EndDialog(window, button.result);
            return TRUE;
        }
        }
        // Reached only after the focus has moved, to redraw the buttons.
        InvalidateRect(window, nullptr, FALSE);
        return TRUE;
    // Only the release chooses; a press does nothing.
    case WM_LBUTTONUP: {
        int index = ButtonAt(window, *box, lparam);
        if (index >= 0) EndDialog(window, box->buttons[(size_t)index].result);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

}  // namespace

int TerminalMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    Box box;
    box.caption = caption ? caption : "";
    box.text = text ? text : "";
    // Only the low four bits, the button type, are read; any type other than MB_YESNO gets a
    // single OK button.
    if ((type & 0xF) == MB_YESNO)
        box.buttons = {{IDYES, "&Yes"}, {IDNO, "&No"}};
    else
        box.buttons = {{IDOK, "&OK"}};
    return (int)DialogBoxParamA(nullptr, nullptr, owner, BoxProc, (LPARAM)&box);
}
