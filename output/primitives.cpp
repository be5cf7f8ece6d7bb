#include "primitives.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "listing_styles.h"
#include "viewer_calls.h"

// Escaped strings show at most this many bytes of their source.
enum : uint32_t { ESCAPE_LIMIT = 512 };

int32_t AppendStyled(uint32_t style, const char* text, uint32_t length) {
    if (length == 0) length = (uint32_t)strlen(text);
    return ViewAppendStyled(text, length, style);
}

int32_t AppendNumberText(const char* text) { return AppendStyled(STYLE_NUMBER, text, 0); }

void AppendInlineComment(const char* text) {
    AppendStyled(STYLE_COMMENT, " /* ", 0);
    AppendStyled(STYLE_COMMENT, text, 0);
    AppendStyled(STYLE_COMMENT, " */", 0);
}

void AppendSpaces(int32_t count) {
    char spaces[256];
    if (count < 1 || count > 255) return;
    memset(spaces, ' ', (size_t)count);
    spaces[count] = '\0';
    ViewAppend(spaces);
}

void PushEscaped(lua_State* L, const char* bytes, uint32_t length) {
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    uint32_t count = length < ESCAPE_LIMIT ? length : (uint32_t)ESCAPE_LIMIT;
    for (uint32_t i = 0; i < count; i++) {
        unsigned char byte = (unsigned char)bytes[i];
        const char* escape = NULL;
        switch (byte) {
            case 0x07: escape = "\\a"; break;
            case 0x08: escape = "\\b"; break;
            case 0x09: escape = "\\t"; break;
            case 0x0A: escape = "\\n"; break;
            case 0x0B: escape = "\\v"; break;
            case 0x0C: escape = "\\f"; break;
            case 0x0D: escape = "\\r"; break;
            case 0x22: escape = "\\\""; break;
            case 0x27: escape = "\\'"; break;
        }
        if (escape != NULL) {
            luaL_addlstring(&buffer, escape, 2);
        } else if (isprint(byte) && !iscntrl(byte)) {
            luaL_addchar(&buffer, (char)byte);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", byte);
            luaL_addlstring(&buffer, hex, 4);
        }
    }
    if (length > ESCAPE_LIMIT) luaL_addlstring(&buffer, "...", 3);
    luaL_pushresult(&buffer);
}

void PrintTopString(lua_State* L, int32_t style) {
    size_t length;
    const char* text = luaL_checklstring(L, -1, &length);
    // An empty run would read as "up to the terminating zero", which is empty too.
    AppendStyled((uint32_t)style, text, (uint32_t)length);
}

void PrintQuoted(lua_State* L, const char* bytes, uint32_t length, const char* quote) {
    AppendStyled(STYLE_PUNCTUATION, quote, 0);
    PushEscaped(L, bytes, length);
    PrintTopString(L, STYLE_STRING);
    lua_settop(L, -2);
    AppendStyled(STYLE_PUNCTUATION, quote, 0);
}

void PrintTopQuoted(lua_State* L, const char* quote) {
    size_t length;
    const char* text = luaL_checklstring(L, -1, &length);
    PrintQuoted(L, text, (uint32_t)length, quote);
}
