// The primitives through which every piece of module output reaches the viewer.
#pragma once

#include <stdint.h>

#include "lua_api.h"

// A length of 0 means up to the terminating zero.
int32_t AppendStyled(uint32_t style, const char* text, uint32_t length);
