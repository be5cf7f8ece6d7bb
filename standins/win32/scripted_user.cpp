/*
 * Runs the scripted user's own thread, which every 20 ms looks over the process's visible windows
 * and acts on the first it finds in a fixed order: the template browser with a selection and the
 * progress box once each, message boxes and choice prompts as often as they appear, and the viewer
 * once the main thread signals it. StartUser must come first, since it sets the options, the
 * run-over callback and the viewer event that the thread reads. UserViewerReady stores the viewer
 * and its control before signalling, so the thread sees both. StopUser sets Over and waits for the
 * thread's current pass to finish.
 */
#include "scripted_user.h"

#include "quillon.h"
#include "user_actions.h"
#include "user_input.h"
#include "user_report.h"
#include "user_steps.h"

namespace {

UserOptions Opt;
unsigned TimeoutS;
HANDLE Thread;
volatile LONG Over;
HANDLE ViewerReady;
HWND ViewerWindow, ControlWindow;
void (*RunOver)(HWND control);

// After an abort the viewer is up before the script thread has ended and
// written its last line: the listing is taken once the run is over.
void WaitForRunEnd() {
    // Waits at most 10 s for the script host to stop being busy, then calls RunOver either way.
    DWORD start = GetTickCount();
    while (ScriptHostStatus(ScriptService) == SCRIPT_BUSY && GetTickCount() - start < 10000) Sleep(20);
    RunOver(ControlWindow);
}

void DriveViewer() {
    WaitForRunEnd();
    // Empty unless the hook saw the progress box get the run's end message.
    std::string count = ProgressBoxClosedShowing();
    if (!count.empty()) Observe("progress box closed showing", count);
    if (Opt.pauseMs) Sleep(Opt.pauseMs);
    HWND viewer = ViewerWindow;
    // When the listing could not be driven, Esc is not pressed and the viewer stays up.
    if (!DriveListing()) return;
    // Esc leaves, also when Enter did nothing (no address bar).
    Shot("viewer");
    // wait is false because Esc ends the viewer's thread, which then takes no more input to wait
    // for.
    Key(ControlWindow, VK_ESCAPE, MOD_NONE, false);
    Expect("Esc ends the viewer", WaitGone(viewer, 5000));
}

DWORD WINAPI UserThread(void*) {
    DWORD started = GetTickCount();
    bool browserDone = false, progressDone = false;
    while (!Over) {
        HWND window;
        if (!browserDone && (window = BrowserWithSelection())) {
            Sleep(50);
            DriveBrowser(window);
            browserDone = true;
        } else if ((window = FindMessageBox())) {
            AnswerMessageBox(window);
        } else if ((window = FindOwnWindowWithChild(CHOICE_PROMPT))) {
            AnswerChoice(window);
        } else if (!progressDone && !Opt.scenario.empty() && (window = ProgressBox())) {
            DriveProgressBox(window);
            progressDone = true;
        } else if (WaitForSingleObject(ViewerReady, 0) == WAIT_OBJECT_0) {
            DriveViewer();
        }
        // Unsigned tick arithmetic stays right across a wrap; with a timeout of 60 the process
        // exits with code 3 after 60000 ms.
        if (GetTickCount() - started > TimeoutS * 1000u) {
            fprintf(stderr, "hexeditor: TIMEOUT after %u s\n", TimeoutS);
            fflush(stdout);
            ExitProcess(3);
        }
        Sleep(20);
    }
    return 0;
}

}  // namespace

const UserOptions& Options() { return Opt; }

bool IsScenario(const char* name) { return Opt.scenario == name; }

std::string NextAnswer(bool question) {
    // Queued answers go first: with answers "yes", "2" the calls return "yes", then "2", then the
    // defaults, "no" for a question with yesNo 0 and "cancel" for a choice with choice -1.
    if (!Opt.answers.empty()) {
        std::string answer = Opt.answers.front();
        Opt.answers.erase(Opt.answers.begin());
        return answer;
    }
    if (question) return Opt.yesNo ? "yes" : "no";
    return Opt.choice >= 0 ? std::to_string(Opt.choice) : "cancel";
}

void LetTemplateGoOn() {
    if (Opt.ready.empty()) return;
    // CREATE_ALWAYS creates or empties the file, so its existence alone is the signal.
    HANDLE file = CreateFileA(Opt.ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    Expect("the template is let go on", file != INVALID_HANDLE_VALUE, Opt.ready);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

HWND Viewer() { return ViewerWindow; }
HWND Control() { return ControlWindow; }

void StartUser(const UserOptions& options, DWORD mainThread, unsigned timeoutS, void (*runOver)(HWND control)) {
    WatchThread(mainThread);
    WatchProgressBoxClosing(mainThread);
    Opt = options;
    ShotsInto(Opt.shots);
    RunOver = runOver;
    TimeoutS = timeoutS;
    ViewerReady = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Thread = CreateThread(nullptr, 0, UserThread, nullptr, 0, nullptr);
}

void UserViewerReady(HWND viewer, HWND control) {
    ViewerWindow = viewer;
    ControlWindow = control;
    SetEvent(ViewerReady);
}

void StopUser() {
    InterlockedExchange(&Over, 1);
    WaitForSingleObject(Thread, INFINITE);
}
