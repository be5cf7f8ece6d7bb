// The dialogs a template opens: message boxes and the list choice, owned by
// the progress box.
#include "choice_dialog.h"
#include "output_functions.h"
#include "platform.h"
#include "system_layer.h"

const char* ChoicePrompt;
lua_Integer ChoicePreselect;

int LuaWarningBox(lua_State* L) {
    const char* text = luaL_checklstring(L, 1, NULL);
    const char* caption = luaL_optlstring(L, 2, "Fieldscope Warning", NULL);
    MessageBoxA(ProgressWindow, text, caption, MB_TASKMODAL | MB_ICONWARNING);
    return 0;
}

// The text is shown and raised as it is, never read as a format.
int LuaErrorBox(lua_State* L) {
    const char* text = luaL_checklstring(L, 1, NULL);
    const char* caption = luaL_optlstring(L, 2, "Fieldscope Error", NULL);
    MessageBoxA(ProgressWindow, text, caption, MB_TASKMODAL | MB_ICONERROR);
    return luaL_error(L, "%s", text);
}

// A box that cannot be shown answers No.
int LuaYesNoBox(lua_State* L) {
    const char* text = luaL_checklstring(L, 1, NULL);
    const char* caption = luaL_optlstring(L, 2, "Fieldscope Question", NULL);
    int answer = MessageBoxA(ProgressWindow, text, caption, MB_TASKMODAL | MB_ICONQUESTION | MB_YESNO);
    lua_pushboolean(L, answer == IDYES);
    return 1;
}

// Choice(prompt, items [, preselect]): the arguments are checked in the
// order prompt, preselect, table, so a bad prompt is reported first.
int LuaChoice(lua_State* L) {
    const char* prompt = luaL_checklstring(L, 1, NULL);
    lua_Integer preselect = luaL_optinteger(L, 3, 0);
    if (lua_type(L, 2) != LUA_TTABLE) return luaL_error(L, "Choice(): table expected");
    lua_pushnil(L);
    if (!lua_next(L, 2)) return luaL_error(L, "Choice(): table is empty");
    lua_pop(L, 2);
    ChoicePrompt = prompt;
    ChoicePreselect = preselect;
    int chosen = RunChoiceDialog(L);
    if (chosen < 0)
        lua_pushnil(L);
    else
        lua_pushinteger(L, chosen);
    return 1;
}
