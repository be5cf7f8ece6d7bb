// The user choice on the desktop stand-in: the accepted values of the table
// go to the desktop's list choice, which the host answers.
#include <stdlib.h>
#include <string.h>

#include "choice_dialog.h"
#include "platform.h"
#include "system_layer.h"

// Positions count over the values that are strings or numbers, in the order
// lua_next visits them; other values take no position.
static bool Accepted(lua_State* L) { return lua_isstring(L, -1) != 0; }

// Counts the accepted values and the bytes of their texts, zeros included.
static void MeasureItems(lua_State* L, int* count, size_t* bytes) {
    *count = 0;
    *bytes = 0;
    lua_pushnil(L);
    while (lua_next(L, 2)) {
        if (Accepted(L)) {
            size_t length;
            lua_tolstring(L, -1, &length);
            ++*count;
            *bytes += length + 1;
        }
        lua_pop(L, 1);
    }
}

// Copies the texts into `items` and `text`. A number's text lives only in
// the stack slot that is popped after it, so every text is copied. Stops
// short rather than write past what MeasureItems counted.
static int CopyItems(lua_State* L, const char** items, int count, char* text, size_t bytes) {
    int n = 0;
    size_t used = 0;
    lua_pushnil(L);
    while (lua_next(L, 2)) {
        if (Accepted(L) && n < count) {
            size_t length;
            const char* value = lua_tolstring(L, -1, &length);
            if (used + length + 1 <= bytes) {
                memcpy(text + used, value, length);
                text[used + length] = '\0';
                items[n++] = text + used;
                used += length + 1;
            }
        }
        lua_pop(L, 1);
    }
    return n;
}

int RunChoiceDialog(lua_State* L) {
    int count;
    size_t bytes;
    MeasureItems(L, &count, &bytes);
    // One block for the pointers and the texts, freed before returning; no
    // Lua call between the copy and the free can raise an error.
    void* block = malloc((size_t)count * sizeof(const char*) + bytes + 1);
    if (!block) return -1;
    const char** items = (const char**)block;
    char* text = (char*)(items + count);
    count = CopyItems(L, items, count, text, bytes);
    int preselect = -1;
    if (count > 0) preselect = ChoicePreselect >= 0 && ChoicePreselect < count ? (int)ChoicePreselect : 0;
    int chosen = ChooseFromList(ProgressWindow, "Fieldscope User Choice", ChoicePrompt, items, count, preselect);
    free(block);
    return chosen >= 0 && chosen < count ? chosen : -1;
}
