// The module's side of the viewer plug-in: its one request record, the
// requests, and the Scintilla direct call.
#pragma once

#include <stdint.h>

#include <atomic>

#include "host_interface.h"
#include "viewer_interface.h"

extern GateFindModule ViewerModule;  // the service pointer stays here
extern ViewRequest TheViewRequest;

int32_t CallViewer(uint32_t op);

// Set by StartFolding once the current viewer window has a fold, reset as
// the window opens; the menu's all-folds commands need one. Written on the
// script's thread, read on the window's.
extern std::atomic<bool> FoldsStarted;

int32_t ViewSetStyle(uint32_t style);
int32_t ViewAppend(const char* text);
int32_t ViewAppendStyled(const char* text, uint32_t length, uint32_t style);
int32_t ViewSetIndent(uint32_t level);

// The control's direct function and pointer, fetched when the viewer window
// initialises.
extern SciDirectFunction SciDirect;
extern void* SciPointer;

intptr_t SciCall(unsigned message, uintptr_t wparam = 0, intptr_t lparam = 0);
