#include "quillon.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

struct ScriptHost {
    std::mutex lock;  // guards the handlers against a run reading them
    lua_State* L = nullptr;
    ScriptRegistrar registrar = nullptr;
    ScriptTextHandler print = nullptr;
    ScriptTextHandler error = nullptr;
    std::thread runner;
    std::atomic<bool> busy{false};
    std::atomic<int32_t> status{0};
    int32_t versionMajor = 1;
    int32_t versionMinor = 2;
    int32_t openResult = 0;
};

ScriptHost Host;

enum : int32_t { SCRIPT_FAILED = -1 };

ScriptTextHandler Handler(ScriptTextHandler ScriptHost::*which) {
    std::lock_guard<std::mutex> guard(Host.lock);
    return Host.*which;
}

// print as Lua's own: arguments through tostring, tab-separated, one line.
int Print(lua_State* L) {
    int count = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= count; ++i) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (!lua_isstring(L, -1))
            return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
        lua_replace(L, i);
    }
    lua_settop(L, count);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = 1; i <= count; ++i) {
        if (i > 1) luaL_addchar(&buffer, '\t');
        lua_pushvalue(L, i);
        luaL_addvalue(&buffer);
    }
    luaL_addchar(&buffer, '\n');
    luaL_pushresult(&buffer);
    if (ScriptTextHandler handler = Handler(&ScriptHost::print)) handler(lua_tostring(L, -1));
    return 0;
}

void StopHook(lua_State* L, lua_Debug*) {
    lua_sethook(L, nullptr, 0, 0);
    luaL_error(L, "Script aborted");
}

void ReportError(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    if (!message) message = "(error object is not a string)";
    if (ScriptTextHandler handler = Handler(&ScriptHost::error)) handler(message);
    lua_pop(L, 1);
}

// Error messages name the script by its file name.
std::string ChunkName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return "@" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

void RunScript(std::string path, HWND window, UINT message) {
    lua_State* L = Host.L;
    bool ok = false;
    std::string source;
    if (FILE* file = fopen(path.c_str(), "rb")) {
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) source.append(chunk, n);
        ok = !ferror(file);
        fclose(file);
    }
    if (!ok) {
        lua_pushfstring(L, "cannot open %s", path.c_str());
        ReportError(L);
    } else if (luaL_loadbuffer(L, source.data(), source.size(), ChunkName(path).c_str()) != 0) {
        ReportError(L);
        ok = false;
    } else if (lua_pcall(L, 0, 0, 0) != 0) {
        ReportError(L);
        ok = false;
    }
    lua_settop(L, 0);
    lua_sethook(L, nullptr, 0, 0);
    Host.status = ok ? 0 : SCRIPT_FAILED;
    Host.busy = false;
    if (window) PostMessageA(window, message, 0, 0);
}

void JoinRunner() {
    if (Host.runner.joinable()) Host.runner.join();
}

void Abort() {
    // The hook stops the script at its next instruction, call or return.
    if (Host.busy && Host.L) lua_sethook(Host.L, StopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
}

int32_t Open() {
    if (Host.L) return SCRIPT_ERR_ALREADY_OPEN;
    if (Host.openResult != 0) return Host.openResult;
    lua_State* L = luaL_newstate();
    if (!L) return SCRIPT_ERR_CANNOT_OPEN;
    luaL_openlibs(L);
    lua_register(L, "print", Print);
    Host.L = L;
    Host.status = 0;
    if (Host.registrar) Host.registrar(L);
    return 0;
}

void Close() {
    Abort();
    JoinRunner();
    if (Host.L) lua_close(Host.L);
    Host.L = nullptr;
}

int32_t Run(ScriptRequest* request) {
    if (!Host.L || Host.busy || !request->param) return SCRIPT_FAILED;
    JoinRunner();
    Host.busy = true;
    Host.runner = std::thread(RunScript, std::string(static_cast<const char*>(request->param)),
                              request->window, (UINT)request->message);
    return 0;
}

}  // namespace

int32_t ScriptService(ScriptRequest* request) {
    switch (request->op) {
    case SCRIPT_OPEN: return Open();
    case SCRIPT_CLOSE: Close(); return 0;
    case SCRIPT_RUN: return Run(request);
    case SCRIPT_STATUS: return Host.busy ? SCRIPT_BUSY : Host.status.load();
    case SCRIPT_ABORT: Abort(); return 0;
    case SCRIPT_SET_PRINT_HANDLER: {
        std::lock_guard<std::mutex> guard(Host.lock);
        Host.print = reinterpret_cast<ScriptTextHandler>(const_cast<void*>(request->param));
        return 0;
    }
    case SCRIPT_SET_ERROR_HANDLER: {
        std::lock_guard<std::mutex> guard(Host.lock);
        Host.error = reinterpret_cast<ScriptTextHandler>(const_cast<void*>(request->param));
        return 0;
    }
    case SCRIPT_SET_REGISTRAR:
        Host.registrar = reinterpret_cast<ScriptRegistrar>(const_cast<void*>(request->param));
        return 0;
    case SCRIPT_VERSION_MAJOR: return Host.versionMajor;
    case SCRIPT_VERSION_MINOR: return Host.versionMinor;
    default: return SCRIPT_FAILED;
    }
}

uint32_t luaL_checkuint32(lua_State* L, int arg) {
    lua_Number value = luaL_checknumber(L, arg);
    if (!(value >= -2147483648.0 && value < 4294967296.0))
        luaL_argerror(L, arg, "number out of the 32-bit range");
    return (uint32_t)(int64_t)value;
}

uint32_t luaL_optuint32(lua_State* L, int arg, uint32_t fallback) {
    return lua_isnoneornil(L, arg) ? fallback : luaL_checkuint32(L, arg);
}

void QuillonConfigure(int32_t major, int32_t minor, int32_t openResult) {
    Host.versionMajor = major;
    Host.versionMinor = minor;
    Host.openResult = openResult;
}
