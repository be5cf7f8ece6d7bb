// The few operations that the invocation driver and the viewer window need
// from the two plug-ins: connecting, opening the interpreter with the Lua
// library, starting and aborting the template, closing.
#pragma once

#include <stdint.h>

#include "host_interface.h"
#include "platform.h"
#include "script_host_interface.h"

struct lua_State;

extern GateFindModule ScriptHostModule;  // the service pointer stays here
extern ScriptRequest TheScriptRequest;

bool ConnectViewer();
bool OpenScriptHost();
int32_t RunTemplate(HWND window);
bool AbortTemplate();
// An abort or close has been asked for since the run started; read on the
// script's thread by the library's long loops.
bool ScriptStopRequested();
void CloseScriptHost();

// Callbacks handed to the script host.
void RegisterLibraries(lua_State* L);
int32_t OnScriptPrint(const char* text);
int32_t OnScriptError(const char* message);
