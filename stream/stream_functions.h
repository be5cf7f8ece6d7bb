// The Lua functions of the data stream library, each named Lua + its global
// name, one file per job: positions, bit reading, byte reading, cursor
// moves, scanning.
#pragma once

#include <stdint.h>

#include "lua_api.h"

int LuaReadBits(lua_State* L);
int LuaReadBytes(lua_State* L);
int LuaPeekBits(lua_State* L);
int LuaPeekBytes(lua_State* L);
int LuaAlign(lua_State* L);
int LuaSkipBits(lua_State* L);
int LuaSkipBytes(lua_State* L);
int LuaGetFilePosition(lua_State* L);
int LuaSetFilePosition(lua_State* L);
int LuaSeek(lua_State* L);
int LuaBytesTillEOF(lua_State* L);
int LuaAsciizStringLength(lua_State* L);
int LuaUnicodeStringLength(lua_State* L);
int LuaFindMasked8(lua_State* L);
int LuaFindMasked16(lua_State* L);
int LuaFindMasked32(lua_State* L);
int LuaUpdateAddress(lua_State* L);
int LuaReverseBits(lua_State* L);
int LuaBit0First(lua_State* L);
int LuaBit7First(lua_State* L);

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
