// The viewer on Windows: a dialog window holding a real Scintilla control,
// behind the viewer's request protocol. The requests are served by the
// viewer core (standins/viewer_core/) that the Linux stand-in shares, so
// that the same template gives the same listing on both systems.
//
// Threads: the template appends from the script thread, while the control
// belongs to the window's thread. Every request and every direct call that
// arrives on another thread is carried over with SendMessage, which the
// window's thread answers from whatever message loop it sits in (the
// progress box's, while a template runs).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Scintilla.h"
#include "text_extent_fix.h"
#include "viewer_core.h"
#include "viewer_interface.h"

#define GLYPHON_API extern "C" __declspec(dllexport)

// Called on the window's thread once the window has initialised (so after
// the template's run), with the viewer and its control: the host's user.
typedef void (*GlyphonUserHandler)(HWND viewer, HWND control);

GLYPHON_API int32_t ViewService(ViewRequest* request);
GLYPHON_API void GlyphonSetUserHandler(GlyphonUserHandler handler);
GLYPHON_API void GlyphonSetVersion(int32_t major, int32_t minor);
// Holds the window's thread inside its message loop until `release` is set:
// nothing sent or posted to it meanwhile is handled, and what is posted
// keeps its order. Returns once the thread holds; false without a window.
GLYPHON_API BOOL GlyphonHold(HANDLE release);

namespace {

enum { FOLD_MARGIN = 2, FOLD_MARGIN_WIDTH = 14, STYLE_ADDRESS = STYLE_LINENUMBER };

// Messages the viewer sends itself to get onto the window's thread.
enum : UINT {
    WM_GLYPHON_REQUEST = WM_APP + 0x100,
    WM_GLYPHON_DIRECT,
    WM_GLYPHON_USER,
    WM_GLYPHON_HOLD,
};

struct DirectCall {
    unsigned message;
    uintptr_t wparam;
    intptr_t lparam;
    intptr_t result;
};

intptr_t DirectFunction(void*, unsigned message, uintptr_t wparam, intptr_t lparam);
int32_t RunViewer(DLGPROC procedure);
void AppendRaw(const char* text, size_t length, uint8_t style);

struct Viewer final : ViewerBackend {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    HWND control = nullptr;
    DWORD thread = 0;
    WNDPROC controlProc = nullptr;
    SciFnDirect sci = nullptr;
    sptr_t sciPointer = 0;
    DLGPROC moduleProc = nullptr;
    ViewKeyHook keyHook = nullptr;
    GlyphonUserHandler user = nullptr;

    // Every call reaches the control on the window's thread (requests from
    // other threads are sent over), so the listing needs no lock.
    intptr_t Sci(unsigned message, uintptr_t wparam = 0, intptr_t lparam = 0) {
        return sci ? sci(sciPointer, message, wparam, lparam) : 0;
    }
    bool HasListing() override { return control != nullptr; }
    intptr_t Length() override { return Sci(SCI_GETLENGTH); }
    char CharAt(intptr_t position) override { return (char)Sci(SCI_GETCHARAT, (uintptr_t)position); }
    intptr_t LineCount() override { return Sci(SCI_GETLINECOUNT); }
    intptr_t LineFromPosition(intptr_t position) override { return Sci(SCI_LINEFROMPOSITION, (uintptr_t)position); }
    intptr_t LineStart(intptr_t line) override { return Sci(SCI_POSITIONFROMLINE, (uintptr_t)line); }
    intptr_t Caret() override { return Sci(SCI_GETCURRENTPOS); }
    void Append(const char* text, size_t length, uint8_t style) override { AppendRaw(text, length, style); }
    void SetFoldLevel(intptr_t line, int32_t level) override { Sci(SCI_SETFOLDLEVEL, (uintptr_t)line, level); }
    void StyleChanged(uint8_t style, const StyleAttributes& attributes, uint32_t mask) override {
        if ((mask & STYLE_SETS_FONT) && attributes.font) Sci(SCI_STYLESETFONT, style, (intptr_t)attributes.font);
        if (mask & STYLE_SETS_SIZE) Sci(SCI_STYLESETSIZE, style, attributes.size);
        if (mask & STYLE_SETS_BOLD) Sci(SCI_STYLESETBOLD, style, attributes.bold);
        if (mask & STYLE_SETS_ITALIC) Sci(SCI_STYLESETITALIC, style, attributes.italic);
        if (mask & STYLE_SETS_FORE) Sci(SCI_STYLESETFORE, style, attributes.fore);
        if (mask & STYLE_SETS_BACK) Sci(SCI_STYLESETBACK, style, attributes.back);
    }

    HWND Window() override { return window; }
    HWND Control() override { return control; }
    UINT_PTR ControlId() override { return (UINT_PTR)GetDlgCtrlID(control); }
    SciDirectFunction DirectFunction() override { return ::DirectFunction; }
    void* DirectPointer() override { return this; }
    int32_t RunWindow(DLGPROC procedure) override { return RunViewer(procedure); }
    void HideFolds(bool hide) override { Sci(SCI_SETMARGINWIDTHN, FOLD_MARGIN, hide ? 0 : FOLD_MARGIN_WIDTH); }
};

Viewer View;
ViewerCore Core(View);

// With HEXEDITOR_TRACE set, the window's milestones go to stderr.
void Trace(const char* what) {
    if (getenv("HEXEDITOR_TRACE")) fprintf(stderr, "glyphon: %lu %s\n", GetTickCount(), what);
}

intptr_t Sci(unsigned message, uintptr_t wparam = 0, intptr_t lparam = 0) { return View.Sci(message, wparam, lparam); }

bool OnWindowThread() { return GetCurrentThreadId() == View.thread; }

intptr_t Length() { return View.Length(); }
intptr_t LineCount() { return View.LineCount(); }
intptr_t Caret() { return View.Caret(); }
intptr_t CaretLine() { return View.LineFromPosition(Caret()); }
char CharAt(intptr_t position) { return View.CharAt(position); }

// The address bar shows each line's state, the offset the line stands for.
void LabelLine(intptr_t line) {
    if (line < 0 || line >= LineCount()) return;
    char text[16];
    snprintf(text, sizeof text, "%08X", (unsigned)Sci(SCI_GETLINESTATE, (uintptr_t)line));
    Sci(SCI_MARGINSETSTYLE, (uintptr_t)line, STYLE_ADDRESS);
    Sci(SCI_MARGINSETTEXT, (uintptr_t)line, (intptr_t)text);
}

void LabelLinesFrom(intptr_t first) {
    for (intptr_t line = first < 0 ? 0 : first, count = LineCount(); line < count; ++line) LabelLine(line);
}

// The text changes only by the requests of the module and the viewer core:
// the control is read-only to the user's keys (a typed character, or the
// control character that a key the viewer takes leaves behind, would go into
// the listing).
intptr_t Change(unsigned message, uintptr_t wparam, intptr_t lparam) {
    Sci(SCI_SETREADONLY, 0);
    intptr_t result = Sci(message, wparam, lparam);
    Sci(SCI_SETREADONLY, 1);
    return result;
}

// Adds text at the end in one style and keeps the caret at the end.
void AppendRaw(const char* text, size_t length, uint8_t style) {
    intptr_t start = Length();
    intptr_t lastLine = LineCount() - 1;
    Change(SCI_APPENDTEXT, length, (intptr_t)text);
    Sci(SCI_STARTSTYLING, (uintptr_t)start, 0);
    Sci(SCI_SETSTYLING, length, style);
    Sci(SCI_SETEMPTYSELECTION, (uintptr_t)Length());
    LabelLinesFrom(lastLine);
}

bool IsHeader(intptr_t line) { return (Sci(SCI_GETFOLDLEVEL, (uintptr_t)line) & SC_FOLDLEVELHEADERFLAG) != 0; }

// The fold the caret's line heads, or else the one it lies in; -1 for none.
intptr_t FoldAtCaret() {
    intptr_t line = CaretLine();
    return IsHeader(line) ? line : Sci(SCI_GETFOLDPARENT, (uintptr_t)line);
}

void ExpandFoldAtCaret() {
    intptr_t header = FoldAtCaret();
    if (header < 0) return;
    if (!Sci(SCI_GETLINEVISIBLE, (uintptr_t)header)) {
        Sci(SCI_ENSUREVISIBLE, (uintptr_t)header);
        Sci(SCI_GOTOLINE, (uintptr_t)header);
    }
    Sci(SCI_FOLDLINE, (uintptr_t)header, SC_FOLDACTION_EXPAND);
}

void ContractFoldAtCaret() {
    intptr_t caretLine = CaretLine();
    intptr_t header = FoldAtCaret();
    if (header < 0) return;
    Sci(SCI_FOLDLINE, (uintptr_t)header, SC_FOLDACTION_CONTRACT);
    if (caretLine > header && !Sci(SCI_GETLINEVISIBLE, (uintptr_t)caretLine)) Sci(SCI_GOTOLINE, (uintptr_t)header);
}

bool IsBrace(char c) { return strchr("()[]{}<>", c) != nullptr && c != 0; }

// The brace before the caret wins. The caret keeps its side: inside the pair
// stays inside, outside stays outside, so repeating jumps back.
void MatchBraceAtCaret() {
    intptr_t caret = Caret(), brace = -1;
    bool braceBeforeCaret = true;
    if (caret > 0 && IsBrace(CharAt(caret - 1))) {
        brace = caret - 1;
    } else if (caret < Length() && IsBrace(CharAt(caret))) {
        brace = caret;
        braceBeforeCaret = false;
    }
    if (brace < 0) return;
    intptr_t match = Sci(SCI_BRACEMATCH, (uintptr_t)brace, 0);
    if (match < 0) return;
    bool forward = match > brace;
    bool inside = forward ? braceBeforeCaret : !braceBeforeCaret;
    intptr_t target = (inside == forward) ? match : match + 1;
    Sci(SCI_ENSUREVISIBLE, (uintptr_t)Sci(SCI_LINEFROMPOSITION, (uintptr_t)target));
    Sci(SCI_GOTOPOS, (uintptr_t)target);
}

// The module's own messages, and what it sends to Scintilla, on the window's thread.
intptr_t Direct(unsigned message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
    case VIEWM_SET_KEY_HOOK: View.keyHook = reinterpret_cast<ViewKeyHook>(lparam); return 0;
    case VIEWM_EXPAND_FOLD: ExpandFoldAtCaret(); return 0;
    case VIEWM_CONTRACT_FOLD: ContractFoldAtCaret(); return 0;
    case VIEWM_MATCH_BRACE: MatchBraceAtCaret(); return 0;
    default: break;
    }
    bool deletes = message == SCI_DELETEBACK || message == SCI_DELLINELEFT;
    intptr_t result = deletes ? Change(message, wparam, lparam) : Sci(message, wparam, lparam);
    if (message == SCI_SETLINESTATE) LabelLine((intptr_t)wparam);
    // Deleting merges lines: the caret's line may now stand for another offset.
    if (deletes) LabelLine(CaretLine());
    return result;
}

intptr_t DirectFunction(void*, unsigned message, uintptr_t wparam, intptr_t lparam) {
    if (!View.window) return 0;
    if (OnWindowThread()) return Direct(message, wparam, lparam);
    DirectCall call = {message, wparam, lparam, 0};
    SendMessageA(View.window, WM_GLYPHON_DIRECT, 0, (LPARAM)&call);
    return call.result;
}

// Keys pass the module's hook first; then the viewer's own keys: Esc ends the
// window, Alt+Right / Alt+Gray+ and Alt+Left / Alt+Gray- open and close the
// current fold, Ctrl+] goes to the matching brace.
LRESULT CALLBACK ControlProc(HWND control, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message >= WM_KEYFIRST && message <= WM_KEYLAST) {
        if (View.keyHook) View.keyHook(nullptr, &message, &wparam, lparam);
        if (message == 0) return 0;
        bool ctrl = GetKeyState(VK_CONTROL) < 0;
        if (message == WM_KEYDOWN && wparam == VK_ESCAPE) {
            EndDialog(View.window, 0);
            return 0;
        }
        if (message == WM_SYSKEYDOWN && (wparam == VK_RIGHT || wparam == VK_ADD)) {
            ExpandFoldAtCaret();
            return 0;
        }
        if (message == WM_SYSKEYDOWN && (wparam == VK_LEFT || wparam == VK_SUBTRACT)) {
            ContractFoldAtCaret();
            return 0;
        }
        if (message == WM_KEYDOWN && wparam == VK_OEM_6 && ctrl) {
            MatchBraceAtCaret();
            return 0;
        }
    }
    return CallWindowProcA(View.controlProc, control, message, wparam, lparam);
}

bool CreateControl(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    View.control = CreateWindowExA(0, "Scintilla", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL,
                                   0, 0, client.right, client.bottom, window, (HMENU)1, View.instance, nullptr);
    if (!View.control) return false;
    View.sci = (SciFnDirect)SendMessageA(View.control, SCI_GETDIRECTFUNCTION, 0, 0);
    View.sciPointer = (sptr_t)SendMessageA(View.control, SCI_GETDIRECTPOINTER, 0, 0);
    View.controlProc = (WNDPROC)SetWindowLongPtrA(View.control, GWLP_WNDPROC, (LONG_PTR)ControlProc);
    // Single-byte text and tab stops every 8 columns, as the listing assumes.
    Sci(SCI_SETCODEPAGE, 0);
    Sci(SCI_SETTABWIDTH, 8);
    Sci(SCI_SETMODEVENTMASK, 0);
    Sci(SCI_SETREADONLY, 1);
    // The context menu is the module's: a right click reaches the window.
    Sci(SCI_USEPOPUP, SC_POPUP_NEVER);
    Sci(SCI_STYLESETFONT, STYLE_DEFAULT, (intptr_t) "Courier New");
    Sci(SCI_STYLESETSIZE, STYLE_DEFAULT, 10);
    Sci(SCI_STYLECLEARALL);
    Sci(SCI_SETMARGINWIDTHN, 0, 0);
    Sci(SCI_SETMARGINTYPEN, FOLD_MARGIN, SC_MARGIN_SYMBOL);
    Sci(SCI_SETMARGINMASKN, FOLD_MARGIN, (intptr_t)SC_MASK_FOLDERS);
    Sci(SCI_SETMARGINWIDTHN, FOLD_MARGIN, FOLD_MARGIN_WIDTH);
    Sci(SCI_SETMARGINSENSITIVEN, FOLD_MARGIN, 1);
    Sci(SCI_SETAUTOMATICFOLD, SC_AUTOMATICFOLD_CLICK);
    Sci(SCI_SETFOLDFLAGS, SC_FOLDFLAG_LINEAFTER_CONTRACTED);
    const int markers[][2] = {{SC_MARKNUM_FOLDEROPEN, SC_MARK_BOXMINUS},  {SC_MARKNUM_FOLDER, SC_MARK_BOXPLUS},
                              {SC_MARKNUM_FOLDERSUB, SC_MARK_VLINE},      {SC_MARKNUM_FOLDERTAIL, SC_MARK_LCORNER},
                              {SC_MARKNUM_FOLDEREND, SC_MARK_BOXPLUSCONNECTED},
                              {SC_MARKNUM_FOLDEROPENMID, SC_MARK_BOXMINUSCONNECTED},
                              {SC_MARKNUM_FOLDERMIDTAIL, SC_MARK_TCORNER}};
    for (const auto& marker : markers) {
        Sci(SCI_MARKERDEFINE, (uintptr_t)marker[0], marker[1]);
        Sci(SCI_MARKERSETFORE, (uintptr_t)marker[0], 0xFFFFFF);
        Sci(SCI_MARKERSETBACK, (uintptr_t)marker[0], 0x808080);
    }
    return true;
}

INT_PTR ForwardNotify(HWND window, WPARAM wparam, LPARAM lparam) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lparam);
    if (header->hwndFrom == View.control && header->code == SCN_MARGINCLICK) {
        // The module reads the margin click in its own record.
        const SCNotification* scn = reinterpret_cast<const SCNotification*>(lparam);
        ViewNotification notification = {};
        notification.header.hwndFrom = static_cast<HWND>(scn->nmhdr.hwndFrom);
        notification.header.idFrom = scn->nmhdr.idFrom;
        notification.header.code = scn->nmhdr.code;
        notification.position = scn->position;
        notification.margin = scn->margin;
        return View.moduleProc(window, WM_NOTIFY, wparam, (LPARAM)&notification);
    }
    return View.moduleProc(window, WM_NOTIFY, wparam, lparam);
}

INT_PTR CALLBACK ViewerDialog(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        View.window = window;
        Trace("window created");
        // Off the screen's corner, so that a dialog placed on it shows where.
        SetWindowPos(window, nullptr, 40, 30, 900, 620, SWP_NOZORDER);
        if (!CreateControl(window)) {
            EndDialog(window, -1);
            return FALSE;
        }
        Trace("control created");
        View.moduleProc(window, message, wparam, lparam);
        Trace("window initialised");
        SetFocus(View.control);
        PostMessageA(window, WM_GLYPHON_USER, 0, 0);
        return FALSE;
    }
    case WM_GLYPHON_REQUEST:
        SetWindowLongPtrA(window, DWLP_MSGRESULT, ViewService(reinterpret_cast<ViewRequest*>(lparam)));
        return TRUE;
    case WM_GLYPHON_DIRECT: {
        DirectCall* call = reinterpret_cast<DirectCall*>(lparam);
        call->result = Direct(call->message, call->wparam, call->lparam);
        return TRUE;
    }
    case WM_GLYPHON_USER:
        if (View.user) View.user(window, View.control);
        return TRUE;
    case WM_GLYPHON_HOLD:
        SetEvent(reinterpret_cast<HANDLE>(wparam));
        WaitForSingleObject(reinterpret_cast<HANDLE>(lparam), 10000);
        return TRUE;
    case WM_SIZE:
        if (View.control) MoveWindow(View.control, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
        return View.moduleProc(window, message, wparam, lparam);
    case WM_NOTIFY:
        return ForwardNotify(window, wparam, lparam);
    case WM_COMMAND:
        if (View.moduleProc(window, message, wparam, lparam)) return TRUE;
        // Esc outside the control, and the close box.
        if (wparam == IDCANCEL) EndDialog(window, 0);
        return TRUE;
    default:
        return View.moduleProc(window, message, wparam, lparam);
    }
}

// The dialog has no controls of its own; the Scintilla control is created
// when it opens.
struct alignas(4) ViewerTemplate {
    DLGTEMPLATE dialog;
    WORD menu, windowClass;
    WCHAR title[8];
};

int32_t RunViewer(DLGPROC procedure) {
    static bool registered = false;
    if (!registered) registered = Scintilla_RegisterClasses(View.instance) != 0;
    if (!registered) return -1;
    static ViewerTemplate layout = {
        {WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 0, 0, 0, 0, 600, 400}, 0, 0, L"Glyphon"};
    View.moduleProc = procedure;
    View.thread = GetCurrentThreadId();
    View.keyHook = nullptr;
    Trace("run");
    INT_PTR code = DialogBoxIndirectParamA(View.instance, &layout.dialog, nullptr, ViewerDialog, 0);
    Trace("ended");
    View.window = nullptr;
    View.control = nullptr;
    View.sci = nullptr;
    View.sciPointer = 0;
    return (int32_t)code;
}

}  // namespace

int32_t ViewService(ViewRequest* request) {
    if (request->op != VIEW_RUN && View.window && !OnWindowThread())
        return (int32_t)SendMessageA(View.window, WM_GLYPHON_REQUEST, 0, (LPARAM)request);
    return Core.Serve(request);
}

void GlyphonSetUserHandler(GlyphonUserHandler handler) { View.user = handler; }

void GlyphonSetVersion(int32_t major, int32_t minor) { Core.SetVersion(major, minor); }

BOOL GlyphonHold(HANDLE release) {
    if (!View.window) return FALSE;
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A sent message overtakes what is posted, and this one does not wait.
    BOOL ok = SendNotifyMessageA(View.window, WM_GLYPHON_HOLD, (WPARAM)held, (LPARAM)release) &&
              WaitForSingleObject(held, 5000) == WAIT_OBJECT_0;
    if (ok) CloseHandle(held);
    return ok;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        View.instance = instance;
        GiveTextMeasuringRoom(instance);
    }
    return TRUE;
}
