// The script host plug-in's request protocol. The plug-in owns the Lua
// interpreter and runs scripts on a thread of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

struct lua_State;

enum : uint32_t {
    SCRIPT_OPEN = 0,
    SCRIPT_CLOSE = 1,
    SCRIPT_RUN = 3,
    SCRIPT_STATUS = 4,
    SCRIPT_ABORT = 5,
    SCRIPT_SET_PRINT_HANDLER = 6,
    SCRIPT_SET_ERROR_HANDLER = 7,
    SCRIPT_SET_REGISTRAR = 8,
    SCRIPT_VERSION_MAJOR = 9,
    SCRIPT_VERSION_MINOR = 10,
};

enum : int32_t {
    SCRIPT_ERR_ALREADY_OPEN = -1000,
    SCRIPT_ERR_CANNOT_OPEN = -1001,
    SCRIPT_BUSY = -1002,
};

// Sent to the window named in SCRIPT_RUN when a run ends.
enum : UINT { WM_SCRIPT_DONE = 1924 };

typedef void (*ScriptRegistrar)(lua_State* L);
typedef int32_t (*ScriptTextHandler)(const char* text);

struct ScriptRequest {
    uint32_t size;
    uint32_t op;
    const void* param;  // handler, registrar, script path or null
    uint32_t reserved12;
    HWND window;
    uint32_t message;
    uint32_t reserved24;
    uint32_t reserved28;
};

typedef int32_t (*ScriptServiceFunction)(ScriptRequest* request);

// SCRIPT_STATUS: SCRIPT_BUSY while a script runs, 0 once the last run ended
// well, else what ended it.
inline int32_t ScriptHostStatus(ScriptServiceFunction service) {
    ScriptRequest status = {sizeof status, SCRIPT_STATUS, nullptr, 0, nullptr, 0, 0, 0};
    return service(&status);
}

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(ScriptRequest) == 32 && offsetof(ScriptRequest, op) == 4 && offsetof(ScriptRequest, param) == 8 &&
                  offsetof(ScriptRequest, window) == 16 &&
                  offsetof(ScriptRequest, message) == 20,
              "ScriptRequest layout");
#endif
