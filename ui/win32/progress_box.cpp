// The box shown over the viewer window while a template runs: the growing
// line count, refreshed by a timer, and abort by Esc or the icon button.

#include "module_resources.h"
#include "resource_ids.h"
#include "scintilla.h"
#include "script_host_interface.h"
#include "system_layer.h"
#include "viewer_calls.h"
#include "viewer_window.h"
#include "window_helpers.h"

enum { PROGRESS_TIMER = 100, PROGRESS_PERIOD_MS = 200, CORNER = 16, ICON_SIZE = 16, BUTTON_SIZE = 18 };

// Created when the box opens, released when it closes.
static HBRUSH BoxBrush;
static HICON AbortIcon;
static HANDLE PreviousButtonImage;

static INT_PTR InitProgressBox(HWND box) {
    ProgressWindow = box;
    CenterOnParent(box);
    SetTimer(box, PROGRESS_TIMER, PROGRESS_PERIOD_MS, NULL);
    RECT client;
    GetClientRect(box, &client);
    HRGN region = CreateRoundRectRgn(client.left, client.top, client.right, client.bottom, CORNER, CORNER);
    // The window owns the region only once it is set.
    if (region && !SetWindowRgn(box, region, TRUE)) DeleteObject(region);
    BoxBrush = CreateSolidBrush(GetSysColor(COLOR_INFOBK));
    HWND button = GetDlgItem(box, IDC_ABORT_BUTTON);
    SetWindowPos(button, NULL, 0, 0, BUTTON_SIZE, BUTTON_SIZE, SWP_NOMOVE | SWP_NOZORDER);
    AbortIcon = (HICON)LoadImageA(ModuleInstance, MAKEINTRESOURCEA(IDI_ABORT), IMAGE_ICON, ICON_SIZE, ICON_SIZE, 0);
    PreviousButtonImage = (HANDLE)SendMessageA(button, BM_SETIMAGE, IMAGE_ICON, (LPARAM)AbortIcon);
    return 1;
}

static INT_PTR CloseProgressBox(HWND box) {
    KillTimer(box, PROGRESS_TIMER);
    EndDialog(box, 0);
    if (BoxBrush) DeleteObject(BoxBrush);
    BoxBrush = NULL;
    SendDlgItemMessageA(box, IDC_ABORT_BUTTON, BM_SETIMAGE, IMAGE_ICON, (LPARAM)PreviousButtonImage);
    PreviousButtonImage = NULL;
    if (AbortIcon) DestroyIcon(AbortIcon);
    AbortIcon = NULL;
    return 1;
}

static INT_PTR PaintBackground(HWND box, HDC dc) {
    RECT client;
    GetClientRect(box, &client);
    FillRect(dc, &client, BoxBrush);
    HGDIOBJ oldBrush = SelectObject(dc, BoxBrush);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    RoundRect(dc, 1, 1, client.right - 2, client.bottom - 2, CORNER, CORNER);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    return 1;
}

static INT_PTR CALLBACK ProgressBoxProc(HWND box, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return InitProgressBox(box);
    case WM_ERASEBKGND:
        return PaintBackground(box, (HDC)wparam);
    case WM_CTLCOLORSTATIC:
        // Every label sits on the box's own colour.
        SetBkColor((HDC)wparam, GetSysColor(COLOR_INFOBK));
        return (INT_PTR)BoxBrush;
    case WM_TIMER:
        if (wparam != PROGRESS_TIMER) return 0;
        SetDlgItemInt(box, IDC_LINE_COUNT, (UINT)SciCall(SCI_GETLINECOUNT), FALSE);
        return 1;
    case WM_COMMAND:
        if (wparam != IDC_ABORT_BUTTON && wparam != IDCANCEL) return 0;
        // The viewer window stops the template if it still runs.
        SendMessageA(GetParent(box), WM_COMMAND, IDM_ABORT, 0);
        return CloseProgressBox(box);
    case WM_SCRIPT_DONE:
        return CloseProgressBox(box);
    default:
        return 0;
    }
}

void ShowProgressBox(HWND owner) {
    DialogBoxParamA(ModuleInstance, MAKEINTRESOURCEA(IDD_PROGRESS), owner, ProgressBoxProc, 0);
    ProgressWindow = NULL;
}
