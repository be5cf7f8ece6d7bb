/* The interpreter's floor under a template: the template runs in Debian's
 * Lua 5.1 with the library cut down to the least it can be. ReadBytes hands
 * over the same DataItem table the library does (its five fields, the bytes
 * read from the file), the To* conversions give the item's value, little-
 * endian, and every other global the template calls does nothing and prints
 * nothing. What fieldscope takes beyond this run is the library's and the
 * listing's own cost; this run is what no library can go under.
 *
 *   interpreter_floor TEMPLATE FILE
 *
 * Meant for templates like the peer harness's benchrec.lua: a global the
 * template reads without setting it first is a do-nothing function here.
 */
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#include <stdio.h>
#include <stdlib.h>

static unsigned char* Bytes;
static long Size, Offset;

static int ReadBytes(lua_State* L) {
    lua_Integer count = luaL_checkinteger(L, 1);
    if (count <= 0 || count > Size - Offset) return luaL_error(L, "ReadBytes(): past the end");
    lua_createtable(L, 0, 5);
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "Bf");
    lua_pushinteger(L, (lua_Integer)Offset);
    lua_setfield(L, -2, "Offset");
    lua_pushinteger(L, 0);
    lua_setfield(L, -2, "Bit");
    lua_pushinteger(L, (lua_Integer)(8 * count));
    lua_setfield(L, -2, "Bits");
    lua_pushlstring(L, (const char*)Bytes + Offset, (size_t)count);
    lua_setfield(L, -2, "Data");
    Offset += (long)count;
    return 1;
}

/* The item's bytes as an unsigned little-endian number; `sign` bits wide
 * when signed, 0 when not. */
static int ToNumber(lua_State* L, int sign) {
    size_t length;
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_getfield(L, 1, "Data");
    const unsigned char* data = (const unsigned char*)luaL_checklstring(L, -1, &length);
    double value = 0;
    for (size_t i = length; i-- > 0;) value = value * 256 + data[i];
    if (sign && length * 8 == (size_t)sign && data[length - 1] >= 0x80) value -= (double)(1ull << sign);
    lua_pushnumber(L, value);
    return 1;
}

static int ToUnsigned(lua_State* L) { return ToNumber(L, 0); }
static int ToI8(lua_State* L) { return ToNumber(L, 8); }
static int ToI16(lua_State* L) { return ToNumber(L, 16); }
static int ToI32(lua_State* L) { return ToNumber(L, 32); }

static int Nothing(lua_State* L) {
    (void)L;
    return 0;
}

/* A global met for the first time becomes the do-nothing function. */
static int AnyGlobal(lua_State* L) {
    lua_settop(L, 2);
    lua_pushcfunction(L, Nothing);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -2);
    lua_rawset(L, 1);
    return 1;
}

static const luaL_Reg Library[] = {
    {"ReadBytes", ReadBytes}, {"ToUI8", ToUnsigned}, {"ToUI16", ToUnsigned}, {"ToUI32", ToUnsigned},
    {"ToI8", ToI8},           {"ToI16", ToI16},      {"ToI32", ToI32},       {NULL, NULL},
};

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s TEMPLATE FILE\n", argv[0]);
        return 2;
    }
    FILE* file = fopen(argv[2], "rb");
    if (!file || fseek(file, 0, SEEK_END) != 0 || (Size = ftell(file)) < 0 || fseek(file, 0, SEEK_SET) != 0) {
        perror(argv[2]);
        return 1;
    }
    Bytes = malloc(Size ? (size_t)Size : 1);
    if (!Bytes || fread(Bytes, 1, (size_t)Size, file) != (size_t)Size) {
        perror(argv[2]);
        return 1;
    }
    fclose(file);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    for (const luaL_Reg* f = Library; f->name; f++) {
        lua_pushcfunction(L, f->func);
        lua_setglobal(L, f->name);
    }
    lua_newtable(L);
    lua_pushcfunction(L, AnyGlobal);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, LUA_GLOBALSINDEX);
    if (luaL_dofile(L, argv[1])) {
        fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return 1;
    }
    lua_close(L);
    free(Bytes);
    return 0;
}
