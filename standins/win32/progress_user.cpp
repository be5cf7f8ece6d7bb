// The progress box while a template runs: its count moves, Esc and its
// button abort the run; Esc that meets a run which has just ended closes
// it all the same; a run that ends at once closes it before its first tick.
#include <stdlib.h>

#include "Scintilla.h"
#include "dialog_checks.h"
#include "quillon.h"
#include "user_actions.h"
#include "user_input.h"
#include "user_report.h"
#include "user_steps.h"

extern "C" __declspec(dllimport) BOOL GlyphonHold(HANDLE release);

namespace {

enum { VIEWER_CONTROL = 1 };  // the id of the rig's viewer's Scintilla control

// The count the box showed when the end of the run closed it, seen on the
// thread that runs the module as the message arrives.
volatile LONG ClosedSeen;
char ClosedShowing[32];

LRESULT CALLBACK WatchClosing(int code, WPARAM sent, LPARAM message) {
    const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(message);
    if (code == HC_ACTION && call->message == WM_SCRIPT_DONE && GetDlgItem(call->hwnd, LINE_COUNT) &&
        !ClosedSeen) {
        GetDlgItemTextA(call->hwnd, LINE_COUNT, ClosedShowing, sizeof ClosedShowing);
        InterlockedExchange(&ClosedSeen, 1);
    }
    return CallNextHookEx(nullptr, code, sent, message);
}

void Abort(HWND box) {
    int first = atoi(ChildText(box, LINE_COUNT).c_str());
    Sleep(800);
    int second = atoi(ChildText(box, LINE_COUNT).c_str());
    Expect("line count moves", second > first, std::to_string(first) + " -> " + std::to_string(second));
    Shot("progress-box");
    if (IsScenario("abort-click")) {
        HWND button = GetDlgItem(box, ABORT_BUTTON);
        RECT r;
        GetClientRect(button, &r);
        Click(button, r.right / 2, r.bottom / 2);
    } else {
        Key(FocusOf(box), VK_ESCAPE);
    }
    Expect("progress box closes on abort", WaitGone(box, 3000));
}

// Esc queued behind nothing while the thread that runs the module is held,
// then the template let go on to its end: the box meets Esc with the run
// over, before the message of the run's end.
void EscAfterEnd(HWND box) {
    // Held before the template's line is in, the thread could not take it:
    // the template would wait for the thread as the thread waits for it.
    HWND listing = GetDlgItem(GetWindow(box, GW_OWNER), VIEWER_CONTROL);
    HWND lines = WaitFor([&] { return SendMessageA(listing, SCI_GETLINECOUNT, 0, 0) > 1 ? listing : nullptr; }, 5000);
    Expect("the template's line is in", lines != nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Expect("the viewer's thread holds", GlyphonHold(release) != 0);
    HWND focus = FocusOf(box);
    LPARAM scan = (LPARAM)MapVirtualKeyA(VK_ESCAPE, MAPVK_VK_TO_VSC) << 16;
    PostMessageA(focus, WM_KEYDOWN, VK_ESCAPE, scan | 1);
    PostMessageA(focus, WM_KEYUP, VK_ESCAPE, scan | 1 | 0xC0000000);
    LetTemplateGoOn();
    DWORD start = GetTickCount();
    while (ScriptHostStatus(ScriptService) == SCRIPT_BUSY && GetTickCount() - start < 10000) Sleep(10);
    Expect("the template ends while the box is up", ScriptHostStatus(ScriptService) != SCRIPT_BUSY &&
                                                        IsWindowVisible(box));
    SetEvent(release);
    Expect("Esc after the end closes the box", WaitGone(box, 5000));
    CloseHandle(release);
}

}  // namespace

HWND ProgressBox() { return FindOwnWindowWithChild(LINE_COUNT); }

void WatchProgressBoxClosing(DWORD mainThread) { SetWindowsHookExA(WH_CALLWNDPROC, WatchClosing, nullptr, mainThread); }

std::string ProgressBoxClosedShowing() { return ClosedSeen ? ClosedShowing : ""; }

void DriveProgressBox(HWND box) {
    WatchThreadOf(box);
    HWND owner = GetWindow(box, GW_OWNER);
    Expect("progress box is owned by the viewer", owner && WindowText(owner) == "Glyphon");
    ExpectTextsFit(box, "progress box");
    if (IsScenario("esc-after-end")) return EscAfterEnd(box);
    // A template that waits for the user goes on once the box is seen.
    LetTemplateGoOn();
    if (IsScenario("abort-esc") || IsScenario("abort-click")) Abort(box);
}
