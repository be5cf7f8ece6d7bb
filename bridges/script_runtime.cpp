/*
 * Drives the script host plug-in through one shared request record: every call writes its op and
 * parameter into TheScriptRequest and passes the record to the service pointer that OpenScriptHost
 * found. OpenScriptHost must come first. It binds the Lua API, checks the host's version and hands
 * over RegisterLibraries before opening the interpreter. It then runs the optional start-up chunk,
 * and only after that installs the print and error handlers. RunTemplate and AbortTemplate work on
 * the open host, and CloseScriptHost detaches the handlers before closing. StopRequested is the
 * one flag shared with the script's thread: a run clears it, and an abort or a close sets it.
 */
#include "script_runtime.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "host_gate.h"
#include "lua_api.h"
#include "module_paths.h"
#include "viewer_calls.h"

GateFindModule ScriptHostModule;
ScriptRequest TheScriptRequest = {sizeof(ScriptRequest), 0, NULL, 0, NULL, 0, 0, 0};

// The start-up chunk gets this long to finish.
enum : DWORD { STARTUP_CHUNK_LIMIT_MS = 3000 };

// Written by the window's thread, read by the script's.
static std::atomic<bool> StopRequested{false};

bool ScriptStopRequested() { return StopRequested.load(std::memory_order_relaxed); }

// Needs the module found by OpenScriptHost first; op and param are overwritten on every call, so a
// request's fields last only until the next call.
static int32_t CallScriptHost(uint32_t op, const void* param = NULL) {
    TheScriptRequest.op = op;
    TheScriptRequest.param = param;
    return reinterpret_cast<ScriptServiceFunction>(ScriptHostModule.service)(&TheScriptRequest);
}

// Clears the stop flag first, so a stop left from the previous run does not end this one at once;
// the window and message come from RunTemplate, and the start-up chunk passes none.
static int32_t StartScript(const char* path, HWND window, uint32_t message) {
    StopRequested = false;
    TheScriptRequest.reserved12 = 0;
    TheScriptRequest.window = window;
    TheScriptRequest.message = message;
    TheScriptRequest.reserved24 = 0;
    TheScriptRequest.reserved28 = 0;
    return CallScriptHost(SCRIPT_RUN, path);
}

bool ConnectViewer() {
    if (FindHostModule(&ViewerModule, "Glyphon") != 0 || !ViewerModule.service) {
        ReportError("Could not load Glyphon plugin");
        return false;
    }
    int32_t major = CallViewer(VIEW_VERSION_MAJOR);
    // Version 1.02 or later passes: major above 1, or major 1 with minor at least 2. The minor is
    // asked for only when major is 1, so 1.01 fails and 2.0 passes.
    if (major > 1 || (major == 1 && CallViewer(VIEW_VERSION_MINOR) >= 2)) return true;
    ReportError("At least Glyphon v1.02 is necessary. Please upgrade");
    return false;
}

// Runs the optional start-up chunk; the interpreter stays open afterwards,
// so what it defines is there for the template.
static bool LoadStartupChunk() {
    char path[1024];
    int length = snprintf(path, sizeof path, "%s" PATH_SEPARATOR "Include" PATH_SEPARATOR "%s",
                          TemplatesFolder, "Fieldscope.dat");
    // A truncated path is refused rather than run, since it would name a different file.
    if (length < 0 || (size_t)length >= sizeof path) return false;
    // A missing start-up file is not an error; only one that is there and fails is.
    if (!PathFileExistsA(path)) return true;
    if (StartScript(path, NULL, 0) != 0) return false;
    DWORD started = GetTickCount();
    // Unsigned subtraction keeps the elapsed time right even when GetTickCount wraps.
    while (GetTickCount() - started < STARTUP_CHUNK_LIMIT_MS) {
        int32_t status = CallScriptHost(SCRIPT_STATUS);
        if (status == 0) return true;
        // Status 0 means the chunk finished; any status other than busy counts as failure.
        if (status != SCRIPT_BUSY) return false;
        Sleep(1);
    }
    // Stopped here, so that closing the script host does not wait on it.
    StopRequested = true;
    CallScriptHost(SCRIPT_ABORT);
    return false;
}

bool OpenScriptHost() {
    if (FindHostModule(&ScriptHostModule, "Quillon") != 0 || !ScriptHostModule.service ||
        !BindLuaApi(ScriptHostModule.service)) {
        ReportError("Could not load Quillon plugin");
        return false;
    }
    const char* failure = NULL;
    int32_t major = CallScriptHost(SCRIPT_VERSION_MAJOR);
    int32_t minor = CallScriptHost(SCRIPT_VERSION_MINOR);
    // Example: 1.00 fails; 1.01 and 2.0 pass.
    if (!(major > 1 || (major == 1 && minor >= 1))) {
        failure = "At least Quillon v1.01 is expected";
    } else {
        // Set before SCRIPT_OPEN, so the library is registered in the fresh interpreter that the
        // open makes.
        CallScriptHost(SCRIPT_SET_REGISTRAR, reinterpret_cast<const void*>(RegisterLibraries));
        int32_t opened = CallScriptHost(SCRIPT_OPEN);
        if (opened == SCRIPT_ERR_ALREADY_OPEN)
            failure = "Lua interpreter is already open";
        else if (opened == SCRIPT_ERR_CANNOT_OPEN)
            failure = "Could not open Lua interpreter";
        else if (opened != 0)
            failure = "Quillon: internal error";
        else if (!LoadStartupChunk())
            failure = "Couldn't load Fieldscope.dat";
    }
    if (failure) {
        // Every failure closes the host, which also sets the stop flag and clears the handlers,
        // before reporting.
        CloseScriptHost();
        ReportError(failure);
        return false;
    }
    // Installed only after the start-up chunk, so its output and errors do not reach these
    // handlers.
    CallScriptHost(SCRIPT_SET_PRINT_HANDLER, reinterpret_cast<const void*>(OnScriptPrint));
    CallScriptHost(SCRIPT_SET_ERROR_HANDLER, reinterpret_cast<const void*>(OnScriptError));
    return true;
}

int32_t RunTemplate(HWND window) { return StartScript(SelectedTemplatePath, window, WM_SCRIPT_DONE); }

bool AbortTemplate() {
    // Does nothing and answers false when no run is busy; the flag is set before the abort so the
    // library's long loops leave too.
    if (CallScriptHost(SCRIPT_STATUS) != SCRIPT_BUSY) return false;
    StopRequested = true;
    CallScriptHost(SCRIPT_ABORT);
    return true;
}

void CloseScriptHost() {
    // The flag comes first so a running script's loops stop, and the handlers are cleared before
    // the close.
    StopRequested = true;
    CallScriptHost(SCRIPT_SET_PRINT_HANDLER, NULL);
    CallScriptHost(SCRIPT_SET_ERROR_HANDLER, NULL);
    CallScriptHost(SCRIPT_CLOSE);
}
