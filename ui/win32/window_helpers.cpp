/*
 * Small placement and frame changes for the module's dialogs and controls.
 */
#include "window_helpers.h"

void AddThinBorder(HWND window) {
    SetWindowLongA(window, GWL_STYLE, GetWindowLongA(window, GWL_STYLE) | WS_BORDER);
    // SWP_FRAMECHANGED makes the new border style take effect.
    SetWindowPos(window, NULL, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

void CenterOnParent(HWND window) {
    HWND parent = GetParent(window);
    if (!parent) return;
    RECT own, outer;
    GetWindowRect(window, &own);
    GetWindowRect(parent, &outer);
    // C division truncates toward zero, as the placement wants.
    int x = (own.left - own.right + outer.right + outer.left) / 2;
    // Example: a window 100 tall over a parent from 0 to 300 gets y 100.
    int y = (own.top - own.bottom + outer.bottom + outer.top) / 2;
    SetWindowPos(window, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
}
