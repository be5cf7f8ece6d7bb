// The progress box. On the terminal screen it is drawn over the viewer: the
// line count, refreshed by its timer, and an Abort button; Esc, Ctrl-C and
// the button abort. Otherwise the count goes to stderr while that is a
// terminal, and the host's Ctrl-C reaches the box as Esc does.
#include <stdio.h>
#include <unistd.h>

#include "desktop_terminal.h"
#include "dialog_controls.h"
#include "scintilla.h"
#include "script_runtime.h"
#include "system_layer.h"
#include "viewer_calls.h"
#include "viewer_window.h"

namespace {

enum { PROGRESS_TIMER = 100, ABORT_BUTTON = 1002, WIDTH = 52, HEIGHT = 6, BUTTON_X = 39 };

const char Working[] = "Working. Please wait or press Esc to abort.";
const char AbortText[] = "Abort";

void CloseProgressBox(HWND box) {
    KillTimer(box, PROGRESS_TIMER);
    EndDialog(box, 0);
    if (!TerminalIsOpen() && isatty(STDERR_FILENO)) fputs("\r\033[K", stderr);
}

void Paint(HWND box) {
    TerminalFrame(box, nullptr);
    TerminalLook face = TerminalSystemLook(TERMINAL_LOOK_DIALOG);
    TerminalTextA(box, 2, 1, Working, -1, &face);
    char count[64];
    snprintf(count, sizeof count, "Lines generated: %10u", (unsigned)SciCall(SCI_GETLINECOUNT));
    TerminalTextA(box, 2, 3, count, -1, &face);
    TerminalButton(box, BUTTON_X, 3, AbortText, CONTROL_FOCUSED);
}

INT_PTR CALLBACK ProgressProc(HWND box, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        ProgressWindow = box;
        if (TerminalIsOpen()) TerminalPlaceWindow(box, WIDTH, HEIGHT);
        SetTimer(box, PROGRESS_TIMER, 200, NULL);
        return 1;
    case WM_SIZE:
        TerminalPlaceWindow(box, WIDTH, HEIGHT);
        return 1;
    case WM_PAINT:
        Paint(box);
        return 1;
    case WM_TIMER:
        if (wparam != PROGRESS_TIMER) return 0;
        if (TerminalIsOpen())
            InvalidateRect(box, NULL, FALSE);
        else if (isatty(STDERR_FILENO))
            fprintf(stderr, "\rWorking. Please wait or press Ctrl-C to abort.  Lines generated: %u",
                    (unsigned)SciCall(SCI_GETLINECOUNT));
        return 1;
    case WM_KEYDOWN:
        // The button has the focus: Enter and Space press it too.
        if (wparam == VK_ESCAPE || wparam == VK_RETURN || wparam == VK_SPACE)
            SendMessageA(box, WM_COMMAND, wparam == VK_ESCAPE ? (WPARAM)IDCANCEL : (WPARAM)ABORT_BUTTON, 0);
        return 1;
    case WM_LBUTTONDOWN:
        if (OnButton(lparam, BUTTON_X, 3, AbortText)) PostMessageA(box, WM_COMMAND, ABORT_BUTTON, 0);
        return 1;
    case WM_COMMAND:
        if (wparam != ABORT_BUTTON && wparam != IDCANCEL) return 0;
        SendMessageA(GetParent(box), WM_COMMAND, IDM_ABORT, 0);
        CloseProgressBox(box);
        return 1;
    case WM_SCRIPT_DONE:
        CloseProgressBox(box);
        return 1;
    default:
        return 0;
    }
}

}  // namespace

void ShowProgressBox(HWND owner) {
    DialogBoxParamA(NULL, MAKEINTRESOURCEA(102), owner, ProgressProc, 0);
    ProgressWindow = NULL;
}
