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
int ToI8(lua_State* L);
int ToUI8(lua_State* L);
int ToI16(lua_State* L);
int ToUI16(lua_State* L);
int ToI32(lua_State* L);
int ToUI32(lua_State* L);
int ToI64(lua_State* L);
int ToUI64(lua_State* L);
int ToR32(lua_State* L);
int ToR64(lua_State* L);
int ToR80(lua_State* L);
int Intel(lua_State* L);
int Motorola(lua_State* L);

// Output modes and printers.
int Dec(lua_State* L);
int Hex(lua_State* L);
int DecHex(lua_State* L);
int HexDec(lua_State* L);
int Char(lua_State* L);
int CharDec(lua_State* L);
int CharHex(lua_State* L);
int DecChar(lua_State* L);
int HexChar(lua_State* L);
int Str(lua_State* L);
int SaveNumberOutputMode(lua_State* L);
int RestoreNumberOutputMode(lua_State* L);
int PrintI8(lua_State* L);
int PrintUI8(lua_State* L);
int PrintI16(lua_State* L);
int PrintUI16(lua_State* L);
int PrintI32(lua_State* L);
int PrintUI32(lua_State* L);
int PrintI64(lua_State* L);
int PrintUI64(lua_State* L);
int PrintR32(lua_State* L);
int PrintR64(lua_State* L);
int PrintR80(lua_State* L);

// Bit tests and time stamps.
int TestBit(lua_State* L);
int And(lua_State* L);
int Or(lua_State* L);
int Xor(lua_State* L);
int DecodeFileTime(lua_State* L);
int DecodeUnixTime(lua_State* L);

// Text conversion.
int StringFromCodePage(lua_State* L);
int StringFromUnicode(lua_State* L);

// ItemValue's low 4 bytes as a single, and its 8 bytes as a double.
double Real32Value();
double Real64Value();
