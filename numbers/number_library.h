// The number library's shared state and operations. Its Lua functions are
// declared from the library's list in library_tables.h.
#pragma once

#include <stdint.h>

#include "library_tables.h"
#include "lua_api.h"

// Intel (least significant byte first) unless a template chose Motorola;
// kept while the module stays loaded.
extern bool MotorolaOrder;

// The last loaded item, zero-extended to 64 bits.
extern uint64_t ItemValue;

// The number output mode, 1 (Dec) to 10 (Str); kept while the module stays loaded.
extern int32_t NumType;

// Checks the data item at the top of the stack and loads it into ItemValue;
// returns its width in bits. Raises a Lua error naming `name` on failure.
uint32_t LoadDataItem(lua_State* L, const char* name, uint32_t widest, uint32_t exact);

// Widens ItemValue as a signed number of `width` bits.
void SignExtend(uint32_t width);

// The 80-bit extended-precision item at the top of the stack as a double.
double LoadReal80(lua_State* L, const char* name);

// ItemValue's low 4 bytes as a single, and its 8 bytes as a double.
double Real32Value();
double Real64Value();
