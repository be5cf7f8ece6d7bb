#include "library_guard.h"

#include <stddef.h>

#include <array>
#include <new>
#include <utility>

#include "scintilla.h"
#include "script_runtime.h"
#include "viewer_calls.h"

namespace {

// Room for every library function; registration fails loudly beyond it.
enum : size_t { GUARD_SLOTS = 128 };

lua_CFunction Guarded[GUARD_SLOTS];
size_t GuardsUsed;

// Clears the viewer's memory status; true when it had run out.
bool ViewerRanOutOfMemory() {
    if (!SciDirect || !SciPointer) return false;
    if (SciCall(SCI_GETSTATUS) != SC_STATUS_BADALLOC) return false;
    SciCall(SCI_SETSTATUS, 0);
    return true;
}

// The Lua error is raised only once every C++ frame below has been left:
// Lua unwinds with longjmp, which runs no destructors.
template <size_t slot>
int Trampoline(lua_State* L) {
    RaiseIfStopRequested(L);
    ViewerRanOutOfMemory();  // a failure left over from a call that raised
    int results = 0;
    bool outOfMemory = false;
    try {
        results = Guarded[slot](L);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    if (ViewerRanOutOfMemory()) outOfMemory = true;
    if (outOfMemory) return luaL_error(L, "not enough memory");
    return results;
}

template <size_t... slots>
constexpr std::array<lua_CFunction, sizeof...(slots)> MakeTrampolines(std::index_sequence<slots...>) {
    return {{&Trampoline<slots>...}};
}

}  // namespace

void RegisterGuardedTable(lua_State* L, const luaL_Reg* table) {
    static const std::array<lua_CFunction, GUARD_SLOTS> trampolines =
        MakeTrampolines(std::make_index_sequence<GUARD_SLOTS>());
    for (; table->name; ++table) {
        if (GuardsUsed == GUARD_SLOTS) {
            luaL_error(L, "too many library functions for the guard table");
            return;
        }
        // Registration runs once per interpreter; a function registered
        // before keeps its slot.
        size_t slot = 0;
        while (slot < GuardsUsed && Guarded[slot] != table->func) ++slot;
        if (slot == GuardsUsed) Guarded[GuardsUsed++] = table->func;
        lua_pushcclosure(L, trampolines[slot], 0);
        lua_setfield(L, LUA_GLOBALSINDEX, table->name);
    }
}

void RaiseIfStopRequested(lua_State* L) {
    if (ScriptStopRequested()) luaL_error(L, "Script aborted");
}
