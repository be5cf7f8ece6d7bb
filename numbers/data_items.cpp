// Loading data items into ItemValue, and the conversions to Lua numbers.
#include <math.h>
#include <string.h>

#include "number_library.h"
#include "real80.h"

// Read by LoadDataItem for byte sequences and by LoadReal80; bit fields do not consult it.
bool MotorolaOrder = false;
uint64_t ItemValue;

// Expects the item table at the top of the stack and leaves it there, with everything it pushed
// popped again. The width checks run in order: nonzero, at most 64, at most `widest`, then equal
// to `exact` when that is nonzero.
uint32_t LoadDataItem(lua_State* L, const char* name, uint32_t widest, uint32_t exact) {
    if (lua_type(L, -1) != LUA_TTABLE) luaL_error(L, "%s: table expected", name);
    lua_getfield(L, -1, "Bits");
    uint32_t bits = luaL_checkuint32(L, -1);
    lua_pop(L, 1);
    if (bits == 0) luaL_error(L, "%s: invalid data (%d bits)", name, (int)bits);
    if (bits > 64)
        luaL_error(L, "%s: cannot convert %d bits wide data to number. 64 bits is the maximum", name, (int)bits);
    if (bits > widest)
        luaL_error(L, "%s: original data (%d bits) is wider than requested (%d bits)", name, (int)bits, (int)widest);
    if (exact != 0 && bits != exact) luaL_error(L, "%s: data must be %d bits wide", name, (int)exact);
    size_t length;
    lua_getfield(L, -1, "Data");
    const char* data = luaL_checklstring(L, -1, &length);
    // Data stays on the stack until it is copied: a number converted in
    // place is held by nothing else.
    lua_getfield(L, -2, "Bf");
    bool bitField = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    const unsigned char* bytes = (const unsigned char*)data;
    uint64_t value = 0;
    // A bit field's Data is always 8 bytes, least significant first, whatever its Bits, and
    // MotorolaOrder is not consulted.
    if (bitField) {
        if (length != 8) luaL_error(L, "%s: invalid bit sequence", name);
        for (int i = 7; i >= 0; i--) value = value << 8 | bytes[i];
    } else {
        if (bits % 8 != 0) luaL_error(L, "%s: invalid number of bits (%d) in byte sequence", name, (int)bits);
        // With 16 bits, the bytes 12 34 load as 0x3412 in Intel order and as 0x1234 in Motorola
        // order.
        size_t count = bits / 8;
        if (length != count) luaL_error(L, "%s: size of data differs from size indicated in header", name);
        if (MotorolaOrder) {
            for (size_t i = 0; i < count; i++) value = value << 8 | bytes[i];
        } else {
            for (size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
        }
    }
    // Pops Data, which leaves the item table back on top.
    lua_pop(L, 1);
    ItemValue = value;
    return bits;
}

void SignExtend(uint32_t width) {
    // A width of 64 needs nothing, and a shift by 64 would be undefined.
    if (width >= 64) return;
    // For width 8 and value 0x80 the top bit is set, so every bit from 8 up is filled, giving
    // 0xFFFFFFFFFFFFFF80.
    if (ItemValue >> (width - 1) & 1) ItemValue |= ~(uint64_t)0 << width;
}


double LoadReal80(lua_State* L, const char* name) {
    if (lua_type(L, -1) != LUA_TTABLE) luaL_error(L, "%s: table expected", name);
    lua_getfield(L, -1, "Bits");
    lua_Integer bits = luaL_checkinteger(L, -1);
    lua_pop(L, 1);
    if (bits != 80) luaL_error(L, "%s: 80 bits wide data expected", name);
    size_t length;
    lua_getfield(L, -1, "Data");
    const char* data = luaL_checklstring(L, -1, &length);
    if (length != 10) luaL_error(L, "%s: size of data differs from size indicated in header", name);
    unsigned char bytes[10];
    // Puts the bytes in Intel order: bytes[0] is Data's first byte in Intel order and Data's last
    // byte in Motorola order.
    for (int i = 0; i < 10; i++) bytes[i] = (unsigned char)data[MotorolaOrder ? 9 - i : i];
    lua_pop(L, 1);
    return DecodeReal80(bytes);
}

// The result is the low `widest` bits of ItemValue, sign-extended for the
// signed functions. A bit field built by a template may carry bits above its
// width in Data; they are cut off here as the printers cut them off.
static int ToInteger(lua_State* L, const char* name, uint32_t widest, bool isSigned) {
    uint32_t bits = LoadDataItem(L, name, widest, 0);
    if (isSigned) SignExtend(bits);
    // Only the narrow results are cut back to `widest` bits. A 4-bit field holding 0xC extends to
    // ...FFFC at width 4, masks to 0xFC and extends again at width 8, so ToI8 pushes 0xFFFFFFFC,
    // that is -4.
    if (widest < 32) {
        ItemValue &= ((uint64_t)1 << widest) - 1;
        if (isSigned) SignExtend(widest);
    }
    PushInt32(L, (uint32_t)ItemValue);
    // A 64-bit result is pushed as two values, low half first.
    if (widest < 64) return 1;
    PushInt32(L, (uint32_t)(ItemValue >> 32));
    return 2;
}

int LuaToI8(lua_State* L) { return ToInteger(L, "ToI8", 8, true); }
int LuaToUI8(lua_State* L) { return ToInteger(L, "ToUI8", 8, false); }
int LuaToI16(lua_State* L) { return ToInteger(L, "ToI16", 16, true); }
int LuaToUI16(lua_State* L) { return ToInteger(L, "ToUI16", 16, false); }
int LuaToI32(lua_State* L) { return ToInteger(L, "ToI32", 32, true); }
int LuaToUI32(lua_State* L) { return ToInteger(L, "ToUI32", 32, false); }
int LuaToI64(lua_State* L) { return ToInteger(L, "ToI64", 64, true); }
int LuaToUI64(lua_State* L) { return ToInteger(L, "ToUI64", 64, false); }

double Real32Value() {
    // Reinterprets the low 32 bits as an IEEE single through memcpy; for example, 0x3F800000 gives
    // 1.0.
    uint32_t pattern = (uint32_t)ItemValue;
    float single;
    memcpy(&single, &pattern, sizeof single);
    return single;
}

double Real64Value() {
    double value;
    memcpy(&value, &ItemValue, sizeof value);
    return value;
}

int LuaToR32(lua_State* L) {
    // With `exact` set to 32, only a 32-bit item is accepted.
    LoadDataItem(L, "ToR32", 32, 32);
    lua_pushnumber(L, Real32Value());
    return 1;
}

int LuaToR64(lua_State* L) {
    LoadDataItem(L, "ToR64", 64, 64);
    lua_pushnumber(L, Real64Value());
    return 1;
}

int LuaToR80(lua_State* L) {
    lua_pushnumber(L, LoadReal80(L, "ToR80"));
    return 1;
}

int LuaIntel(lua_State*) {
    // Affects later loads of byte sequences and 80-bit items until a template changes it again.
    MotorolaOrder = false;
    return 0;
}

int LuaMotorola(lua_State*) {
    MotorolaOrder = true;
    return 0;
}
