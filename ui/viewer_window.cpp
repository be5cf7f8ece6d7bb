// The module's side of the viewer window. Threads: everything here runs on
// the host's thread (the window procedure, the key hook, the margin clicks,
// the commands, find), except what the template's run reaches through the
// viewer from the script thread: the new-line notification, which the
// viewer sends to the window procedure. Windows runs it on the host's
// thread; the Linux desktop stand-in may run it on the script thread while
// the host's thread is held asleep. Either way it never runs beside other
// work of this window and the script thread waits for it. The two threads share
// FoldsStarted, ProgressWindow and the read cursor's offset, each a single
// value written by one thread; nothing else.
#include "viewer_window.h"

#include "find.h"
#include "listing_styles.h"
#include "read_cursor.h"
#include "scintilla.h"
#include "script_runtime.h"
#include "system_layer.h"
#include "viewer_calls.h"

// Filled from the viewer's info in InitViewerWindow; the key hook sends its commands to
// ViewerWindow.
HWND ViewerWindow;
// Notifications are taken only from ControlWindow.
HWND ControlWindow;
std::atomic<HWND> ProgressWindow;
// The line state of the line chosen for a goto, stored before the viewer ends with VIEW_END_GOTO.
int32_t GotoLineState;


// The first click on the address bar, waiting for a second one.
static struct {
    // pending is set while a first click on the address bar waits for a second; tick, cursor and
    // position describe that first click.
    bool pending;
    DWORD tick;
    POINT cursor;
    intptr_t position;
} MarginClick;

static void EndViewer(int32_t code) {
    TheViewRequest.endCode = code;
    CallViewer(VIEW_END);
}

static bool AddressBarShown() { return SciCall(SCI_GETMARGINWIDTHN, VIEW_ADDRESS_BAR) > 0; }

static intptr_t CaretLine() { return SciCall(SCI_LINEFROMPOSITION, (uintptr_t)SciCall(SCI_GETCURRENTPOS)); }

static void GotoLine(intptr_t line) {
    GotoLineState = (int32_t)SciCall(SCI_GETLINESTATE, (uintptr_t)line);
    EndViewer(VIEW_END_GOTO);
}

static void GotoCurrentOffset() {
    if (AddressBarShown()) GotoLine(CaretLine());
}

static bool IsFoldHeader(intptr_t line) {
    return (SciCall(SCI_GETFOLDLEVEL, (uintptr_t)line) & SC_FOLDLEVELHEADERFLAG) != 0;
}

// Toggles every fold header whose expansion differs from `expand`; returns
// how many were toggled.
static int ToggleAllFolds(bool expand) {
    // Walks every line and toggles each header whose expanded flag differs from expand, so Expand
    // All toggles only the contracted headers.
    intptr_t lines = SciCall(SCI_GETLINECOUNT);
    int toggled = 0;
    for (intptr_t line = 0; line < lines; ++line) {
        if (IsFoldHeader(line) && (SciCall(SCI_GETFOLDEXPANDED, (uintptr_t)line) != 0) != expand) {
            SciCall(SCI_TOGGLEFOLD, (uintptr_t)line);
            ++toggled;
        }
    }
    return toggled;
}

static void ContractAllFolds() {
    if (SciCall(SCI_GETLINECOUNT) <= 0) return;
    // Goes to the document start only when something was contracted; an empty document does
    // nothing.
    if (ToggleAllFolds(false) > 0) SciCall(SCI_DOCUMENTSTART);
}

bool ViewerCommandEnabled(unsigned command) {
    switch (command) {
    case IDM_GOTO_OFFSET:
        return AddressBarShown();
    case IDM_EXPAND_CURRENT:
    case IDM_CONTRACT_CURRENT: {
        intptr_t line = CaretLine();
        if (!IsFoldHeader(line)) return false;
        bool expanded = SciCall(SCI_GETFOLDEXPANDED, (uintptr_t)line) != 0;
        // Enabled only when it would change the header under the caret: on an expanded header,
        // Contract Current is enabled and Expand Current is greyed.
        return (command == IDM_CONTRACT_CURRENT) == expanded;
    }
    case IDM_EXPAND_ALL:
    case IDM_CONTRACT_ALL:
        // Expand All and Contract All stay greyed until FoldsStarted is set; InitViewerWindow
        // clears it.
        return FoldsStarted;
    default:
        return true;
    }
}

// Returns false for a command it does not know, which the window procedure then reports as
// unhandled.
static bool RunCommand(unsigned command) {
    switch (command) {
    case IDM_GOTO_OFFSET: GotoCurrentOffset(); break;
    case IDM_ABORT: AbortTemplate(); break;
    case IDM_EXIT: EndViewer(VIEW_END_EXIT); break;
    case IDM_EXPAND_CURRENT: SciCall(VIEWM_EXPAND_FOLD); break;
    case IDM_CONTRACT_CURRENT: SciCall(VIEWM_CONTRACT_FOLD); break;
    case IDM_MATCH_BRACE: SciCall(VIEWM_MATCH_BRACE); break;
    case IDM_FIND: FindCommand(); break;
    case IDM_FIND_NEXT: FindAgain(true); break;
    case IDM_FIND_PREV: FindAgain(false); break;
    case IDM_EXPAND_ALL: ToggleAllFolds(true); break;
    case IDM_CONTRACT_ALL: ContractAllFolds(); break;
    default: return false;
    }
    return true;
}

static LONG Distance(LONG a, LONG b) { return a > b ? a - b : b - a; }

static void OnMarginClick(const ViewNotification* notification) {
    // A click on another margin cancels a pending first click.
    if (notification->margin != VIEW_ADDRESS_BAR) {
        MarginClick.pending = false;
        return;
    }
    intptr_t position = notification->position;
    // Every click on the address bar moves the caret to the start of the clicked line.
    SciCall(SCI_GOTOPOS, (uintptr_t)position);
    SciCall(SCI_HOME);
    DWORD now = GetTickCount();
    POINT cursor = {0, 0};
    // A double click needs a pending first click at the same position, within the system's
    // double-click time and rectangle. The unsigned subtraction keeps the time test right when the
    // tick count wraps.
    bool doubleClick = MarginClick.pending && MarginClick.position == position &&
                       now - MarginClick.tick < GetDoubleClickTime() && GetCursorPos(&cursor) &&
                       Distance(cursor.x, MarginClick.cursor.x) < GetSystemMetrics(SM_CXDOUBLECLK) &&
                       Distance(cursor.y, MarginClick.cursor.y) < GetSystemMetrics(SM_CYDOUBLECLK);
    if (doubleClick) {
        MarginClick.pending = false;
        GotoLine(SciCall(SCI_LINEFROMPOSITION, (uintptr_t)position));
        return;
    }
    // Otherwise this click becomes the first of a possible pair; this also covers a third click
    // after a double click.
    MarginClick.tick = now;
    GetCursorPos(&MarginClick.cursor);
    MarginClick.position = position;
    MarginClick.pending = true;
}

static intptr_t ViewerKeyHook(void*, UINT* message, WPARAM* wparam, LPARAM) {
    if (*message == WM_KEYDOWN) {
        bool ctrl = GetKeyState(VK_CONTROL) < 0;
        bool shift = GetKeyState(VK_SHIFT) < 0;
        bool alt = GetKeyState(VK_MENU) < 0;
        WPARAM key = *wparam;
        // Ctrl+Alt+Right and Ctrl+Alt+Left without Shift run Expand All and Contract All. F3
        // without Ctrl or Alt finds the next match, and with Shift the previous one.
        if ((key == VK_RIGHT || key == VK_LEFT) && ctrl && alt && !shift) {
            SendMessageA(ViewerWindow, WM_COMMAND, key == VK_RIGHT ? IDM_EXPAND_ALL : IDM_CONTRACT_ALL, 0);
            *message = 0;
        } else if (key == VK_F3 && !ctrl && !alt) {
            PostMessageA(ViewerWindow, WM_COMMAND, shift ? IDM_FIND_PREV : IDM_FIND_NEXT, 0);
            *message = 0;
        }
    } else if (*message == WM_CHAR) {
        // Only the low byte of the character is compared: 6 posts Find, and 13 posts Go To Current
        // Offset.
        unsigned character = *wparam & 0xFF;
        if (character == 6 || character == 13) {
            PostMessageA(ViewerWindow, WM_COMMAND, character == 6 ? IDM_FIND : IDM_GOTO_OFFSET, 0);
            *message = 0;
        }
    }
    return 0;
}

static bool InitViewerWindow(HWND window) {
    // A failed info request ends the viewer with VIEW_END_INIT_FAILED before any window handle is
    // taken.
    if (CallViewer(VIEW_GET_INFO) != 0) {
        EndViewer(VIEW_END_INIT_FAILED);
        return false;
    }
    ViewerWindow = TheViewRequest.info.viewer;
    SciDirect = TheViewRequest.info.directFunction;
    SciPointer = TheViewRequest.info.directPointer;
    ControlWindow = TheViewRequest.info.control;
    // SciCall needs both the direct function and its pointer, so this check comes before the first
    // SciCall below.
    if (!SciDirect || !SciPointer) {
        EndViewer(VIEW_END_INIT_FAILED);
        return false;
    }
    ViewSetIndent(0);
    TheViewRequest.styles = &ListingStyles;
    CallViewer(VIEW_DEFINE_STYLES);
    SciCall(VIEWM_SET_KEY_HOOK, 0, reinterpret_cast<intptr_t>(ViewerKeyHook));
    TheViewRequest.hideFolds = 0;
    CallViewer(VIEW_HIDE_FOLDS);
    // Hides margin 1. The address bar becomes a text margin as wide as eight digits in the
    // line-number style plus 7, and it is made sensitive so clicks arrive as SCN_MARGINCLICK.
    SciCall(SCI_SETMARGINWIDTHN, 1, 0);
    SciCall(SCI_SETMARGINTYPEN, VIEW_ADDRESS_BAR, SC_MARGIN_TEXT);
    intptr_t digits = SciCall(SCI_TEXTWIDTH, STYLE_LINENUMBER, reinterpret_cast<intptr_t>("12345678"));
    SciCall(SCI_SETMARGINWIDTHN, VIEW_ADDRESS_BAR, digits + 7);
    SciCall(SCI_SETMARGINSENSITIVEN, VIEW_ADDRESS_BAR, 1);
    TagCurrentLine();

    // Cleared before the template runs; the progress box opens only when RunTemplate returns 0.
    FoldsStarted = false;
    if (RunTemplate(window) == 0) ShowProgressBox(window);
    return true;
}

INT_PTR CALLBACK ViewerWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        return InitViewerWindow(window) ? 1 : 0;
    case WM_COMMAND:
        return RunCommand((unsigned)wparam) ? 1 : 0;
    case WM_NOTIFY: {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lparam);
        if (header->hwndFrom != ControlWindow) return 0;
        // Each new listing line is tagged as it arrives.
        if (header->code == VIEWN_NEWLINE) {
            TagCurrentLine();
            return 1;
        }
        if (header->code == SCN_MARGINCLICK)
            OnMarginClick(reinterpret_cast<const ViewNotification*>(lparam));
        return 0;
    }
    case WM_CONTEXTMENU:
        ShowViewerMenu(window);
        return 1;
    case WM_INITMENUPOPUP:
        UpdateViewerMenu(reinterpret_cast<void*>(wparam));
        return 0;
    case WM_SCRIPT_DONE:
        // The finished run is passed to the progress box when one is open, and the caret goes to
        // the document start.
        if (ProgressWindow) SendMessageA(ProgressWindow, WM_SCRIPT_DONE, 0, 0);
        SciCall(SCI_DOCUMENTSTART);
        return 1;
    case WM_DESTROY:
        CloseScriptHost();
        return 0;
    default:
        return 0;
    }
}
