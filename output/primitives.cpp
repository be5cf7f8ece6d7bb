#include "primitives.h"

#include <ctype.h>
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

// Room for the escaped form of ESCAPE_LIMIT bytes, "..." and a zero.
enum { ESCAPED_SIZE = 4 * ESCAPE_LIMIT + 3 + 1 };

// The escaped bytes into `out`, zero-terminated; returns their length.
static uint32_t EscapeBytes(const char* bytes, uint32_t length, char* out) {
    static const char hexDigits[] = "0123456789abcdef";
    char* p = out;
    uint32_t count = length < ESCAPE_LIMIT ? length : (uint32_t)ESCAPE_LIMIT;
    for (uint32_t i = 0; i < count; i++) {
        unsigned char byte = (unsigned char)bytes[i];
        char escape = 0;
        switch (byte) {
            case 0x07: escape = 'a'; break;
            case 0x08: escape = 'b'; break;
            case 0x09: escape = 't'; break;
            case 0x0A: escape = 'n'; break;
            case 0x0B: escape = 'v'; break;
            case 0x0C: escape = 'f'; break;
            case 0x0D: escape = 'r'; break;
            case 0x22: escape = '"'; break;
            case 0x27: escape = '\''; break;
        }
        if (escape != 0) {
            *p++ = '\\';
            *p++ = escape;
        } else if (isprint(byte) && !iscntrl(byte)) {
            *p++ = (char)byte;
        } else {
            *p++ = '\\';
            *p++ = 'x';
            *p++ = hexDigits[byte >> 4];
            *p++ = hexDigits[byte & 15];
        }
    }
    if (length > ESCAPE_LIMIT) {
        memcpy(p, "...", 3);
        p += 3;
    }
    *p = '\0';
    return (uint32_t)(p - out);
}

void PushEscaped(lua_State* L, const char* bytes, uint32_t length) {
    char escaped[ESCAPED_SIZE];
    uint32_t escapedLength = EscapeBytes(bytes, length, escaped);
    lua_pushlstring(L, escaped, escapedLength);
}

void PrintTopString(lua_State* L, int32_t style) {
    size_t length;
    const char* text = luaL_checklstring(L, -1, &length);
    // An empty run would read as "up to the terminating zero", which is empty too.
    AppendStyled((uint32_t)style, text, (uint32_t)length);
}

// The escaped text goes to the viewer straight from the stack: it never
// needs to be a Lua string. An empty one is still sent, as an empty run.
void PrintQuoted(lua_State*, const char* bytes, uint32_t length, const char* quote) {
    char escaped[ESCAPED_SIZE];
    uint32_t escapedLength = EscapeBytes(bytes, length, escaped);
    AppendStyled(STYLE_PUNCTUATION, quote, 0);
    AppendStyled(STYLE_STRING, escaped, escapedLength);
    AppendStyled(STYLE_PUNCTUATION, quote, 0);
}

void PrintTopQuoted(lua_State* L, const char* quote) {
    size_t length;
    const char* text = luaL_checklstring(L, -1, &length);
    PrintQuoted(L, text, (uint32_t)length, quote);
}
