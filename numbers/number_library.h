// The number library's shared state and operations, and its Lua functions.
#pragma once

#include <stdint.h>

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

// Conversions and byte order.
int LuaToI8(lua_State* L);
int LuaToUI8(lua_State* L);
int LuaToI16(lua_State* L);
int LuaToUI16(lua_State* L);
int LuaToI32(lua_State* L);
int LuaToUI32(lua_State* L);
int LuaToI64(lua_State* L);
int LuaToUI64(lua_State* L);
int LuaToR32(lua_State* L);
int LuaToR64(lua_State* L);
int LuaToR80(lua_State* L);
int LuaIntel(lua_State* L);
int LuaMotorola(lua_State* L);

// Output modes and printers.
int LuaDec(lua_State* L);
int LuaHex(lua_State* L);
int LuaDecHex(lua_State* L);
int LuaHexDec(lua_State* L);
int LuaChar(lua_State* L);
int LuaCharDec(lua_State* L);
int LuaCharHex(lua_State* L);
int LuaDecChar(lua_State* L);
int LuaHexChar(lua_State* L);
int LuaStr(lua_State* L);
int LuaSaveNumberOutputMode(lua_State* L);
int LuaRestoreNumberOutputMode(lua_State* L);
int LuaPrintI8(lua_State* L);
int LuaPrintUI8(lua_State* L);
int LuaPrintI16(lua_State* L);
int LuaPrintUI16(lua_State* L);
int LuaPrintI32(lua_State* L);
int LuaPrintUI32(lua_State* L);
int LuaPrintI64(lua_State* L);
int LuaPrintUI64(lua_State* L);
int LuaPrintR32(lua_State* L);
int LuaPrintR64(lua_State* L);
int LuaPrintR80(lua_State* L);

// Bit tests and time stamps.
int LuaTestBit(lua_State* L);
int LuaAnd(lua_State* L);
int LuaOr(lua_State* L);
int LuaXor(lua_State* L);
int LuaDecodeFileTime(lua_State* L);
int LuaDecodeUnixTime(lua_State* L);

// Text conversion.
int LuaStringFromCodePage(lua_State* L);
int LuaStringFromUnicode(lua_State* L);

// ItemValue's low 4 bytes as a single, and its 8 bytes as a double.
double Real32Value();
double Real64Value();
