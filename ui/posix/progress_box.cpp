// The progress box on the desktop stand-in: the line count on stderr while
// that is a terminal; the host's Ctrl-C reaches the box as Esc does on
// Windows.
#include <stdio.h>
#include <unistd.h>

#include "scintilla.h"
#include "script_runtime.h"
#include "system_layer.h"
#include "viewer_calls.h"
#include "viewer_window.h"

enum { PROGRESS_TIMER = 100, ABORT_BUTTON = 1002 };

static void CloseProgressBox(HWND box) {
    KillTimer(box, PROGRESS_TIMER);
    EndDialog(box, 0);
    if (isatty(STDERR_FILENO)) fputs("\r\033[K", stderr);
}

static INT_PTR CALLBACK ProgressProc(HWND box, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        ProgressWindow = box;
        SetTimer(box, PROGRESS_TIMER, 200, NULL);
        return 1;
    case WM_TIMER:
        if (wparam != PROGRESS_TIMER) return 0;
        if (isatty(STDERR_FILENO))
            fprintf(stderr, "\rWorking. Please wait or press Ctrl-C to abort.  Lines generated: %u",
                    (unsigned)SciCall(SCI_GETLINECOUNT));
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

void ShowProgressBox(HWND owner) {
    DialogBoxParamA(NULL, MAKEINTRESOURCEA(102), owner, ProgressProc, 0);
    ProgressWindow = NULL;
}
