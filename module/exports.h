// The module's one export.
#pragma once

#include <stdint.h>

#include "host_interface.h"

#if defined(_WIN32)
#define FIELDSCOPE_EXPORT extern "C" __declspec(dllexport)
#else
#define FIELDSCOPE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Hem_Load is exported unmangled, so the host can find it by this exact name.
FIELDSCOPE_EXPORT int32_t Hem_Load(LoadRecord* record);
