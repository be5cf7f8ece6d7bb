/*
 * Holds the one cursor that all stream functions share, with helpers over it: folding the bit
 * count into the offset, exact reads at base plus offset, tagging the caret's line, and errors
 * with preformatted text.
 */
#include "read_cursor.h"

#include <stdio.h>

#include "host_gate.h"
#include "scintilla.h"
#include "stream_functions.h"
#include "viewer_calls.h"

ReadCursor Cursor;

void ResetReadCursor() {
    Cursor.offset = 0;
    Cursor.bit = 0;
    Cursor.reverse = true;
    Cursor.order = Bit0First;
}

// Moves whole bytes out of the bit count, so bit 19 becomes offset plus 2 and bit 3.
void NormalizeCursor() {
    if (Cursor.bit > 7) {
        Cursor.offset += Cursor.bit / 8;
        Cursor.bit %= 8;
    }
}

void HiewRead(lua_State* L, uint32_t count, void* buffer) {
    int32_t delivered = ReadHostFile(Cursor.base + Cursor.offset, buffer, count);
    if ((uint32_t)delivered != count)
        luaL_error(L, "HiewRead(): read %d byte(s) instead of %d", delivered, (int)count);
}

void TagCurrentLine() {
    intptr_t line = SciCall(SCI_LINEFROMPOSITION, (uintptr_t)SciCall(SCI_GETCURRENTPOS));
    SciCall(SCI_SETLINESTATE, (uintptr_t)line, (intptr_t)(int32_t)Cursor.offset);
}

void RaiseFormatted(lua_State* L, const char* format, int64_t value) {
    char text[160];
    snprintf(text, sizeof text, format, value);
    luaL_error(L, "%s", text);
}
