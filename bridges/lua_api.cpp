/*
 * Fills LuaApi with pointers looked up by name in the module that holds the script host's
 * function. Defining FIELDSCOPE_LUA_BINDING first stops the header from renaming these functions
 * to LuaApi fields, so decltype and the lookup strings see the real names.
 */
#define FIELDSCOPE_LUA_BINDING
#include "lua_api.h"

#include "platform.h"

LuaApiTable LuaApi;

bool BindLuaApi(const void* scriptHostFunction) {
    HMODULE module = NULL;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCSTR)scriptHostFunction, &module))
        return false;
    // Every lookup still runs after one fails; a single NULL pointer leaves this false.
    bool complete = true;
// GetProcAddress gives a generic function pointer; going through void(*)()
// says the cast to the real type is meant.
#define FIELDSCOPE_LUA_BIND(name)                                                       \
    LuaApi.name = reinterpret_cast<decltype(LuaApi.name)>(                              \
        reinterpret_cast<void (*)()>(GetProcAddress(module, #name)));                  \
    complete = complete && LuaApi.name != NULL;
    FIELDSCOPE_LUA_FUNCTIONS(FIELDSCOPE_LUA_BIND)
    FIELDSCOPE_LUA_BIND(luaL_checkuint32)
    FIELDSCOPE_LUA_BIND(luaL_optuint32)
#undef FIELDSCOPE_LUA_BIND
    return complete;
}
