// The operating system as the module sees it: Windows itself, or on Linux the
// desktop stand-in that provides the same calls.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <shlwapi.h>
#else
#include "desktop.h"
#endif
