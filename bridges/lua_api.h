// The Lua C API as the module uses it: every call goes through a function
// pointer taken at run time from the script host's own module, so the module
// carries no interpreter and links against no Lua library. Lua's headers give
// the types, constants and macros; the names below redirect each API function
// to its pointer. Only these functions may be used.
//
// Two rules hold for every library function (subsystems 3 to 5):
// - Lua raises errors with longjmp, straight through our C++ frames. Nothing
//   with a destructor, and no malloc'ed memory, may be live across a call
//   that can raise (every luaL_check*, luaL_error, and every push, which can
//   run out of memory). Memory that must outlive such a call comes from Lua
//   itself: a userdata on the stack or a luaL_Buffer.
// - They run on the script thread. The host's thread (viewer window, key
//   hook, progress box, find) shares only what ui/viewer_window.h names,
//   through atomics or single 32-bit values.
#pragma once

#include <stdint.h>

#include <lauxlib.h>
#include <lua.h>

#define FIELDSCOPE_LUA_FUNCTIONS(X)                                                           \
    X(lua_createtable) X(lua_getfield) X(lua_setfield) X(lua_settable) X(lua_next)            \
    X(lua_settop) X(lua_type) X(lua_isstring) X(lua_tolstring) X(lua_toboolean)               \
    X(lua_pushnil) X(lua_pushboolean) X(lua_pushinteger) X(lua_pushnumber) X(lua_pushstring) \
    X(lua_pushlstring) X(lua_pushcclosure) X(lua_concat) X(luaL_error) X(luaL_checklstring)   \
    X(luaL_optlstring) X(luaL_checkinteger) X(luaL_optinteger) X(luaL_buffinit)               \
    X(luaL_prepbuffer) X(luaL_addlstring) X(luaL_addstring) X(luaL_pushresult) X(luaL_argerror)  \
    X(lua_newuserdata)

struct LuaApiTable {
#define FIELDSCOPE_LUA_POINTER(name) decltype(&::name) name;
    FIELDSCOPE_LUA_FUNCTIONS(FIELDSCOPE_LUA_POINTER)
#undef FIELDSCOPE_LUA_POINTER
    // The script host's additions: a numeric argument as an unsigned 32-bit value.
    uint32_t (*luaL_checkuint32)(lua_State* L, int arg);
    uint32_t (*luaL_optuint32)(lua_State* L, int arg, uint32_t fallback);
};

extern LuaApiTable LuaApi;

// Fills LuaApi from the module that contains `scriptHostFunction`. False when
// that module lacks any of the functions; LuaApi is then left unusable.
bool BindLuaApi(const void* scriptHostFunction);

// The binding itself names the real functions.
#ifndef FIELDSCOPE_LUA_BINDING
#define lua_createtable LuaApi.lua_createtable
#define lua_getfield LuaApi.lua_getfield
#define lua_setfield LuaApi.lua_setfield
#define lua_settable LuaApi.lua_settable
#define lua_next LuaApi.lua_next
#define lua_settop LuaApi.lua_settop
#define lua_type LuaApi.lua_type
#define lua_isstring LuaApi.lua_isstring
#define lua_tolstring LuaApi.lua_tolstring
#define lua_toboolean LuaApi.lua_toboolean
#define lua_pushnil LuaApi.lua_pushnil
#define lua_pushboolean LuaApi.lua_pushboolean
#define lua_pushinteger LuaApi.lua_pushinteger
#define lua_pushnumber LuaApi.lua_pushnumber
#define lua_pushstring LuaApi.lua_pushstring
#define lua_pushlstring LuaApi.lua_pushlstring
#define lua_pushcclosure LuaApi.lua_pushcclosure
#define lua_concat LuaApi.lua_concat
#define luaL_error LuaApi.luaL_error
#define luaL_checklstring LuaApi.luaL_checklstring
#define luaL_optlstring LuaApi.luaL_optlstring
#define luaL_checkinteger LuaApi.luaL_checkinteger
#define luaL_optinteger LuaApi.luaL_optinteger
#define luaL_buffinit LuaApi.luaL_buffinit
#define luaL_prepbuffer LuaApi.luaL_prepbuffer
#define luaL_addlstring LuaApi.luaL_addlstring
#define luaL_addstring LuaApi.luaL_addstring
#define luaL_pushresult LuaApi.luaL_pushresult
#define luaL_argerror LuaApi.luaL_argerror
#define lua_newuserdata LuaApi.lua_newuserdata
#define luaL_checkuint32 LuaApi.luaL_checkuint32
#define luaL_optuint32 LuaApi.luaL_optuint32

// Integers reach templates as signed 32-bit numbers whatever the
// interpreter's own integer width.
inline void PushInt32(lua_State* L, uint32_t value) { lua_pushinteger(L, (int32_t)value); }
#endif
