// Re-encoding text read from the file into the ANSI code page. The
// conversion buffers are userdata: pushing the result can raise (out of
// memory), and Lua then frees them; a malloc'ed buffer would leak.
#include <limits.h>

#include "number_library.h"
#include "platform.h"

int LuaStringFromUnicode(lua_State* L) {
    size_t length;
    const char* text = luaL_checklstring(L, -1, &length);
    size_t units = length / 2;  // a trailing odd byte is ignored
    // Lua strings are aligned for any type, so the bytes can be read as UTF-16 units.
    const WCHAR* wide = (const WCHAR*)(const void*)text;
    int size = units > INT_MAX ? 0 : WideCharToMultiByte(CP_ACP, 0, wide, (int)units, NULL, 0, NULL, NULL);
    if (size == 0) luaL_error(L, "StringFromUnicode(): %s", "WideCharToMultiByte() failed");
    char* buffer = (char*)lua_newuserdata(L, (size_t)size);
    int written = WideCharToMultiByte(CP_ACP, 0, wide, (int)units, buffer, size, NULL, NULL);
    lua_pushlstring(L, buffer, (size_t)written);
    return 1;
}

// Converts the text below the top of the stack from `codePage` (at the top)
// to the ANSI code page, through UTF-16.
static int ChangeCodePage(lua_State* L, const char* text, size_t length, UINT codePage) {
    int units = length > INT_MAX ? 0 : MultiByteToWideChar(codePage, 0, text, (int)length, NULL, 0);
    if (units == 0) luaL_error(L, "ChangeCodePage(): %s", "MultiByteToWideChar() failed");
    WCHAR* wide = (WCHAR*)lua_newuserdata(L, (size_t)units * sizeof(WCHAR));
    int written = MultiByteToWideChar(codePage, 0, text, (int)length, wide, units);
    lua_pushlstring(L, (const char*)wide, (size_t)written * sizeof(WCHAR));
    return LuaStringFromUnicode(L);
}

int LuaStringFromCodePage(lua_State* L) {
    size_t length;
    const char* text = luaL_checklstring(L, -2, &length);
    UINT codePage = luaL_checkuint32(L, -1);
    return ChangeCodePage(L, text, length, codePage);
}
