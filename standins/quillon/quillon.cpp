#include "quillon.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#if defined(__linux__)
#include "lua_allocator.h"
#else
// Elsewhere the interpreter keeps Lua's own allocator.
static lua_State* NewLuaState() { return luaL_newstate(); }
static void CloseLuaState(lua_State* L) { lua_close(L); }
#endif

namespace {

struct ScriptHost {
    lua_State* L = nullptr;
    ScriptRegistrar registrar = nullptr;
    // Set from the module's thread while a run may be reading them.
    std::atomic<ScriptTextHandler> print{nullptr};
    std::atomic<ScriptTextHandler> error{nullptr};
    std::thread runner;
    std::atomic<bool> busy{false};
    std::atomic<int32_t> status{0};
    // Set by an abort or os.exit until the next run starts; the count hook of
    // every thread of the interpreter reads it.
    std::atomic<int> stop{0};
    char exitMessage[64] = "";  // written and read on the runner only
    int32_t versionMajor = 1;
    int32_t versionMinor = 2;
    int32_t openResult = 0;
    // What the host hands every template: its parameters and where require
    // looks (empty: the module's own package.path stays).
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string packagePath;
    std::atomic<int64_t> deadline{0};  // steady clock ticks; 0 for none
    std::atomic<QuillonErrorObserver> observer{nullptr};
    std::string scriptPath;  // of the running or last run
};

ScriptHost Host;

enum : int32_t { SCRIPT_FAILED = -1 };

enum : int { RUNNING = 0, ABORTED = 1, EXITED = 2 };

// How many instructions run between two looks at the stop flag: rare enough
// to cost nothing, often enough to stop within microseconds.
const int StopCheckInstructions = 1000;

// Close waits this long for a run that is told to stop; a run stuck beyond
// that (a dialog nobody answers) is left behind with its interpreter.
const auto CloseWaitLimit = std::chrono::seconds(2);

// The line print hands over, built outside the interpreter's heap: a Lua
// string per printed line would only be garbage a moment later.
thread_local std::string PrintedLine;

bool AppendPrinted(const char* text, size_t length) {
    try {
        PrintedLine.append(text, length);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The base library's tostring, as Open found it.
lua_CFunction BaseToString;

// What the base library's tostring answers for a string, or for a number
// with an integer value below 10^14 in size ("%.14g" writes those as plain
// digits), when no __tostring is in the way; false for anything else.
bool PlainText(lua_State* L, int index, char (&digits)[24], const char*& text, size_t& length) {
    int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
    if (luaL_getmetafield(L, index, "__tostring")) {
        lua_pop(L, 1);
        return false;
    }
    if (type == LUA_TSTRING) {
        text = lua_tolstring(L, index, &length);
        return true;
    }
    lua_Number n = lua_tonumber(L, index);
    if (!(n > -1e14 && n < 1e14) || n != (lua_Number)(long long)n || (n == 0 && signbit(n))) return false;
    long long value = (long long)n;
    unsigned long long magnitude = value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
    char* end = digits + sizeof digits;
    char* p = end;
    do *--p = (char)('0' + magnitude % 10);
    while (magnitude /= 10);
    if (value < 0) *--p = '-';
    text = p;
    length = (size_t)(end - p);
    return true;
}

// print as Lua's own: arguments through tostring, tab-separated, one line.
// While tostring is the base library's, strings and whole numbers skip the
// call: it would give the same text.
int Print(lua_State* L) {
    int count = lua_gettop(L);
    PrintedLine.clear();
    lua_getglobal(L, "tostring");
    bool baseToString = BaseToString && lua_tocfunction(L, -1) == BaseToString;
    for (int i = 1; i <= count; ++i) {
        char digits[24];
        const char* text;
        size_t length;
        bool called = false;
        if (!baseToString || !PlainText(L, i, digits, text, length)) {
            lua_pushvalue(L, -1);
            lua_pushvalue(L, i);
            lua_call(L, 1, 1);
            text = lua_tolstring(L, -1, &length);
            if (!text) return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
            called = true;
        }
        if ((i > 1 && !AppendPrinted("\t", 1)) || !AppendPrinted(text, length))
            return luaL_error(L, "not enough memory");
        if (called) lua_pop(L, 1);
    }
    if (!AppendPrinted("\n", 1)) return luaL_error(L, "not enough memory");
    // The viewer refuses text only when it has no memory left for it.
    ScriptTextHandler handler = Host.print;
    if (handler && handler(PrintedLine.c_str()) < 0) return luaL_error(L, "not enough memory");
    return 0;
}

const char* StopMessage(int reason) { return reason == EXITED ? Host.exitMessage : "Script aborted"; }

// Every thread of the interpreter carries this hook from the start (Lua 5.1
// hands a thread's hook to the coroutines it creates), so a stop reaches
// coroutines made before it. Once stopped it fires on every instruction,
// call and return of the thread and raises again and again: a pcall or a
// resume that caught the error gets no further than its next instruction.
void StopHook(lua_State* L, lua_Debug*) {
    int reason = Host.stop.load(std::memory_order_relaxed);
    if (reason == RUNNING) return;
    lua_sethook(L, StopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
    luaL_error(L, "%s", StopMessage(reason));
}

void InstallStopHook(lua_State* L) { lua_sethook(L, StopHook, LUA_MASKCOUNT, StopCheckInstructions); }

// os.exit would end the process under the feet of the host; here it ends
// the run as an error that no pcall can keep.
int Exit(lua_State* L) {
    int code = (int)luaL_optinteger(L, 1, 0);
    snprintf(Host.exitMessage, sizeof Host.exitMessage, "Script ended by os.exit(%d)", code);
    int expected = RUNNING;
    Host.stop.compare_exchange_strong(expected, EXITED);
    lua_sethook(L, StopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
    return luaL_error(L, "%s", StopMessage(Host.stop.load()));
}

// A hook that raises runs the message handler of an xpcall with every hook
// off, so a handler that loops would never see the stop. Handlers are
// wrapped: once stopped, the message passes through untouched.
int HandleError(lua_State* L) {
    if (Host.stop.load(std::memory_order_relaxed) != RUNNING) return 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// xpcall as Lua 5.1's own, with the handler wrapped.
int XPcall(lua_State* L) {
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_pushcclosure(L, HandleError, 1);
    lua_insert(L, 1);
    int status = lua_pcall(L, 0, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}

// The stop lives in the hook; a template may not take it away.
int SetHook(lua_State* L) { return luaL_error(L, "debug.sethook is not available here"); }

bool EndsWith(const char* text, const char* tail) {
    size_t n = strlen(text), m = strlen(tail);
    return n >= m && memcmp(text + n - m, tail, m) == 0;
}

void ReportError(lua_State* L, const std::string& path) {
    const char* message = lua_tostring(L, -1);
    if (!message) message = "(error object is not a string)";
    if (ScriptTextHandler handler = Host.error) handler(message);
    if (QuillonErrorObserver observer = Host.observer) observer(path.c_str(), message);
    lua_pop(L, 1);
}

// Error messages name the script by its file name.
std::string ChunkName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return "@" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

// Opens a script for reading. Only a regular file is a script: a FIFO
// would wait for a writer, a device such as /dev/zero would never end.
FILE* OpenScript(const std::string& path, const char** problem) {
#ifdef _WIN32
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) *problem = strerror(errno);
    return file;
#else
    // Without O_NONBLOCK opening a FIFO waits for a writer; the type is
    // checked on the open descriptor, so nothing can swap the file between.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        *problem = strerror(errno);
        if (fd >= 0) close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        *problem = "not a regular file";
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        *problem = strerror(errno);
        close(fd);
    }
    return file;
#endif
}

void RunScript(std::string path, HWND window, UINT message) {
    lua_State* L = Host.L;
    bool ok = false;
    std::string source;
    const char* problem = "cannot be read";
    if (FILE* file = OpenScript(path, &problem)) {
        char chunk[65536];
        size_t n;
        try {
            while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) source.append(chunk, n);
            ok = !ferror(file);
        } catch (const std::bad_alloc&) {
            source.clear();
            source.shrink_to_fit();
            problem = "not enough memory";
        }
        fclose(file);
    }
    int loaded = ok ? luaL_loadbuffer(L, source.data(), source.size(), ChunkName(path).c_str()) : -1;
    std::string().swap(source);
    if (loaded == -1) {
        lua_pushfstring(L, "cannot open %s: %s", path.c_str(), problem);
    } else if (loaded == 0 && lua_pcall(L, 0, 0, 0) == 0) {
        ok = true;
    } else {
        ok = false;
    }
    // A stop that came while the run was ending still counts: a run that was
    // aborted never reads as finished, and its last word is the stop's. So
    // does a time limit that passed before the run got here, though nobody
    // had stopped it yet.
    int expected = RUNNING;
    int64_t deadline = Host.deadline.load();
    if (deadline && std::chrono::steady_clock::now().time_since_epoch().count() >= deadline)
        Host.stop.compare_exchange_strong(expected, ABORTED);
    int reason = Host.stop.load();
    if (reason != RUNNING) {
        // The stop keeps the innermost location it was raised at; other
        // frames (coroutine.wrap) may have put theirs in front.
        const char* stop = StopMessage(reason);
        const char* message = ok ? nullptr : lua_tostring(L, -1);
        std::string shown = stop;
        if (message && EndsWith(message, stop)) {
            std::string whole = message;
            size_t end = whole.size() - strlen(stop);
            if (end >= 2 && whole.compare(end - 2, 2, ": ") == 0) {
                size_t start = end > 2 ? whole.rfind(": ", end - 3) : std::string::npos;
                shown = whole.substr(start == std::string::npos ? 0 : start + 2);
            }
        }
        lua_settop(L, 0);
        lua_pushstring(L, shown.c_str());
        ok = false;
    }
    if (!ok) ReportError(L, path);
    lua_settop(L, 0);
    InstallStopHook(L);
    Host.status = ok ? 0 : SCRIPT_FAILED;
    Host.busy = false;
    if (window) PostMessageA(window, message, 0, 0);
}

void Abort() {
    if (!Host.busy) return;
    int expected = RUNNING;
    Host.stop.compare_exchange_strong(expected, ABORTED);
}

// Waits for the runner to end, within the limit; false when it did not.
bool JoinRunner(bool bounded) {
    if (!Host.runner.joinable()) return true;
    if (bounded) {
        auto limit = std::chrono::steady_clock::now() + CloseWaitLimit;
        while (Host.busy && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (Host.busy) {
            Host.runner.detach();
            return false;
        }
    }
    Host.runner.join();
    return true;
}

// Params holds the host's parameters as strings, an empty table when there
// are none, so that a template can index it without a check.
void SetHostGlobals(lua_State* L) {
    lua_newtable(L);
    for (const auto& parameter : Host.parameters) {
        lua_pushlstring(L, parameter.second.data(), parameter.second.size());
        lua_setfield(L, -2, parameter.first.c_str());
    }
    lua_setglobal(L, "Params");
    if (Host.packagePath.empty()) return;
    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        lua_pushlstring(L, Host.packagePath.data(), Host.packagePath.size());
        lua_setfield(L, -2, "path");
    }
    lua_pop(L, 1);
}

int32_t Open() {
    if (Host.L) return SCRIPT_ERR_ALREADY_OPEN;
    if (Host.openResult != 0) return Host.openResult;
    lua_State* L = NewLuaState();
    if (!L) return SCRIPT_ERR_CANNOT_OPEN;
    luaL_openlibs(L);
    lua_getglobal(L, "tostring");
    BaseToString = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    lua_register(L, "print", Print);
    lua_register(L, "xpcall", XPcall);
    lua_getglobal(L, "os");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, Exit);
        lua_setfield(L, -2, "exit");
    }
    lua_getglobal(L, "debug");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, SetHook);
        lua_setfield(L, -2, "sethook");
    }
    lua_settop(L, 0);
    InstallStopHook(L);
    Host.L = L;
    Host.status = 0;
    if (Host.registrar) Host.registrar(L);
    SetHostGlobals(L);
    return 0;
}

void Close() {
    Abort();
    // A run that will not stop keeps its interpreter: closing it under the
    // run would be worse than leaving it.
    if (JoinRunner(true) && Host.L) CloseLuaState(Host.L);
    Host.L = nullptr;
    Host.busy = false;
}

int32_t Run(ScriptRequest* request) {
    if (!Host.L || Host.busy || !request->param) return SCRIPT_FAILED;
    JoinRunner(false);
    Host.stop = RUNNING;
    Host.busy = true;
    try {
        Host.scriptPath = static_cast<const char*>(request->param);
        Host.runner = std::thread(RunScript, Host.scriptPath,
                                  request->window, (UINT)request->message);
    } catch (const std::exception&) {
        Host.busy = false;
        return SCRIPT_FAILED;
    }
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
    case SCRIPT_SET_PRINT_HANDLER:
        Host.print = reinterpret_cast<ScriptTextHandler>(const_cast<void*>(request->param));
        return 0;
    case SCRIPT_SET_ERROR_HANDLER:
        Host.error = reinterpret_cast<ScriptTextHandler>(const_cast<void*>(request->param));
        return 0;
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

void QuillonSetParameter(const char* name, const char* value) {
    if (!name) {
        Host.parameters.clear();
        return;
    }
    for (auto& parameter : Host.parameters)
        if (parameter.first == name) {
            parameter.second = value;
            return;
        }
    Host.parameters.emplace_back(name, value);
}

void QuillonSetPackagePath(const char* path) { Host.packagePath = path ? path : ""; }

void QuillonSetDeadline(int64_t steadyTicks) { Host.deadline = steadyTicks; }

void QuillonObserveErrors(QuillonErrorObserver observer) { Host.observer = observer; }

const char* QuillonScriptPath(void) { return Host.scriptPath.c_str(); }

void QuillonConfigure(int32_t major, int32_t minor, int32_t openResult) {
    Host.versionMajor = major;
    Host.versionMinor = minor;
    Host.openResult = openResult;
}
