// What the data stream library's files share. Its Lua functions (one file
// per job: positions, bit reading, byte reading, cursor moves, scanning) are
// declared from the library's list in library_tables.h.
#pragma once

#include <stdint.h>

#include "library_tables.h"
#include "lua_api.h"

// Starts a DataItem on the stack with Bf, Offset, Bit and Bits set; the
// caller pushes the data and finishes it with SetItemData.
void NewDataItem(lua_State* L, bool bitItem, uint32_t offset, uint32_t bit, uint32_t bits);
void SetItemData(lua_State* L);

// Runs a read and puts the cursor back. A failed read leaves the cursor
// where the read stopped.
int PeekWith(lua_State* L, lua_CFunction read);

// Raises a Lua error with text already formatted by the caller; used where a
// count must be shown at the interpreter's full integer width.
void RaiseFormatted(lua_State* L, const char* format, int64_t value);
