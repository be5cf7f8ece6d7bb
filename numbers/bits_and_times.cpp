// Flag-word tests and time stamps.
#include "number_library.h"
#include "platform.h"

// Returns whether every bit of the mask is set in the value, and the value with the mask's bits
// cleared. For example, 0x0F with mask 0x05 gives true and 0x0A.
int LuaTestBit(lua_State* L) {
    uint32_t value = luaL_checkuint32(L, 1);
    uint32_t mask = luaL_checkuint32(L, 2);
    lua_pushboolean(L, (value & mask) == mask);
    PushInt32(L, value & ~mask);
    return 2;
}

enum BitOperation { BIT_AND, BIT_OR, BIT_XOR };

// Reads both arguments as 32-bit unsigned numbers and pushes the chosen bitwise result through
// PushInt32.
static int Combine(lua_State* L, BitOperation operation) {
    uint32_t a = luaL_checkuint32(L, 1);
    uint32_t b = luaL_checkuint32(L, 2);
    PushInt32(L, operation == BIT_AND ? a & b : operation == BIT_OR ? a | b : a ^ b);
    return 1;
}

int LuaAnd(lua_State* L) { return Combine(L, BIT_AND); }
int LuaOr(lua_State* L) { return Combine(L, BIT_OR); }
int LuaXor(lua_State* L) { return Combine(L, BIT_XOR); }

// Expects the table on top of the stack; once the key and value are pushed, it sits at -3.
static void SetField(lua_State* L, const char* key, WORD value) {
    lua_pushstring(L, key);
    lua_pushinteger(L, value);
    lua_settable(L, -3);
}

// Pushes the calendar fields of a file time (local time unless `keep`), or
// nil when the system refuses the conversion.
static int FileTimeToTable(lua_State* L, uint64_t ticks, bool keep) {
    FILETIME time;
    time.dwLowDateTime = (DWORD)ticks;
    time.dwHighDateTime = (DWORD)(ticks >> 32);
    FILETIME local;
    if (!keep) {
        // A failure in either conversion yields nil, so the caller always gets exactly one value.
        if (!FileTimeToLocalFileTime(&time, &local)) {
            lua_pushnil(L);
            return 1;
        }
        time = local;
    }
    SYSTEMTIME fields;
    if (!FileTimeToSystemTime(&time, &fields)) {
        lua_pushnil(L);
        return 1;
    }
    // Leaves room for the eight fields set below.
    lua_createtable(L, 0, 8);
    SetField(L, "Year", fields.wYear);
    SetField(L, "Month", fields.wMonth);
    SetField(L, "DayOfWeek", fields.wDayOfWeek);
    SetField(L, "Day", fields.wDay);
    SetField(L, "Hour", fields.wHour);
    SetField(L, "Minute", fields.wMinute);
    SetField(L, "Second", fields.wSecond);
    SetField(L, "Milliseconds", fields.wMilliseconds);
    return 1;
}

int LuaDecodeFileTime(lua_State* L) {
    // luaL_error does not return, so each check below ends the call on bad input.
    if (lua_type(L, 1) != LUA_TTABLE) luaL_error(L, "DecodeFileTime(): table expected");
    lua_getfield(L, 1, "Bits");
    if (luaL_checkinteger(L, -1) != 64) luaL_error(L, "DecodeFileTime(): Data must be %d bits wide", 64);
    lua_pop(L, 1);
    lua_getfield(L, 1, "Data");
    size_t length;
    const char* data = luaL_checklstring(L, -1, &length);
    if (length != 8) luaL_error(L, "DecodeFileTime(): size of data differs from size indicated in header");
    // Always least significant byte first, whatever the byte order.
    uint64_t ticks = 0;
    for (int i = 7; i >= 0; i--) ticks = ticks << 8 | (unsigned char)data[i];
    lua_pop(L, 1);
    // A true second argument keeps the stored time instead of turning it into local time.
    return FileTimeToTable(L, ticks, lua_toboolean(L, 2) != 0);
}

int LuaDecodeUnixTime(lua_State* L) {
    // The cast makes values from 0x80000000 up negative, counting back from the Unix epoch;
    // 0xFFFFFFFF is -1 second.
    int32_t seconds = (int32_t)luaL_checkuint32(L, 1);
    // Shifts the seconds to the file-time epoch and scales them to its 100-nanosecond ticks.
    int64_t ticks = ((int64_t)seconds + 11644473600LL) * 10000000;
    return FileTimeToTable(L, (uint64_t)ticks, lua_toboolean(L, 2) != 0);
}
