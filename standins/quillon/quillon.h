// The script host stand-in: a real Lua 5.1 interpreter that runs each script
// on a thread of its own, behind the script host's request protocol.
#pragma once

#include <stdint.h>

#include "script_host_interface.h"

#if defined(_WIN32)
#define QUILLON_API extern "C" __declspec(dllexport)
#else
#define QUILLON_API extern "C" __attribute__((visibility("default")))
#endif

QUILLON_API int32_t ScriptService(ScriptRequest* request);

// A numeric argument from -2^31 to 2^32-1 as its 32-bit pattern; anything
// else raises Lua's argument error.
QUILLON_API uint32_t luaL_checkuint32(lua_State* L, int arg);
QUILLON_API uint32_t luaL_optuint32(lua_State* L, int arg, uint32_t fallback);

// For hosts that test how the module copes with other script hosts: the
// versions it reports and a forced SCRIPT_OPEN result (0: open normally).
QUILLON_API void QuillonConfigure(int32_t major, int32_t minor, int32_t openResult);

// What every interpreter opened from now on is given after the module's
// registrar: the global table Params, NAME = VALUE for each parameter (a
// later value for the same name replaces the earlier; a null name forgets
// them all), and package.path (null or empty: the module's own stays).
QUILLON_API void QuillonSetParameter(const char* name, const char* value);
QUILLON_API void QuillonSetPackagePath(const char* path);

// When the host's time limit passes, in ticks of std::chrono::steady_clock
// since its epoch; 0 for none. A run that ends after it ends as aborted,
// even when nobody stopped it in time, so that its listing ends with the
// abort's line.
QUILLON_API void QuillonSetDeadline(int64_t steadyTicks);

// Called on the script's thread with the error every run ends with (the
// template's, or the start-up chunk's), besides the module's handler, and
// the path of the script that ran.
typedef void (*QuillonErrorObserver)(const char* path, const char* message);
QUILLON_API void QuillonObserveErrors(QuillonErrorObserver observer);

// The path of the script running or run last; empty before the first. For
// the host's own thread.
QUILLON_API const char* QuillonScriptPath(void);
