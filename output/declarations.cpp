// Declarations in columns (type, name, comment) and the comment functions.
// Type and name widths are measured by the caret's advance, so whatever the
// viewer inserts with the text (indentation) counts; the comment column is a
// display column, so tabs count to their tab stop.
#include <string.h>

#include "listing_styles.h"
#include "output_functions.h"
#include "primitives.h"
#include "scintilla.h"
#include "viewer_calls.h"

// Templates may change the layout globals at any time, so each call reads
// them afresh. Nil counts as 0; anything else that is not a number raises
// the argument error of the calling function.
static lua_Integer GetLayoutGlobal(lua_State* L, const char* name) {
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    lua_Integer value = luaL_optinteger(L, -1, 0);
    lua_pop(L, 1);
    return value;
}

static intptr_t CaretPosition() { return SciCall(SCI_GETCURRENTPOS); }

// The spaces after a type or a name. A width of 0 glues the next text on;
// any other width gives at least one space.
static void FillColumn(lua_State* L, const char* widthName, uint32_t style, intptr_t printed) {
    lua_Integer width = GetLayoutGlobal(L, widthName);
    if (width > printed) {
        ViewSetStyle(style);
        AppendGap(width - printed);
    } else if (width != 0) {
        AppendStyled(style, " ", 1);
    }
}

// A comment never touches the text in front of it: past the column, one space.
static void PadToCommentColumn(lua_State* L, uint32_t style) {
    intptr_t current = CaretColumn();
    lua_Integer target = GetLayoutGlobal(L, "CommentPos");
    if (target > current) {
        ViewSetStyle(style);
        AppendGap(target - current);
    } else {
        AppendStyled(style, " ", 1);
    }
}

int LuaPrintType(lua_State* L) {
    CheckTopString(L);
    intptr_t before = CaretPosition();
    PrintTopString(L, STYLE_TYPE);
    FillColumn(L, "TypeWidth", STYLE_TYPE, CaretPosition() - before);
    return 0;
}

// Table[16]: the bound between the first brackets shows as a number; what
// follows the closing bracket is dropped. Without a closing bracket the name
// is printed whole.
int LuaPrintName(lua_State* L) {
    CheckTopString(L);
    intptr_t before = CaretPosition();
    size_t length;
    const char* name = luaL_checklstring(L, -1, &length);
    const char* open = strchr(name, '[');
    const char* close = open ? strchr(open, ']') : NULL;
    if (close) {
        if (open > name) AppendStyled(STYLE_NAME, name, (uint32_t)(open - name));
        AppendStyled(STYLE_PUNCTUATION, "[", 1);
        if (close > open + 1) AppendStyled(STYLE_NUMBER, open + 1, (uint32_t)(close - open - 1));
        AppendStyled(STYLE_PUNCTUATION, "]", 1);
    } else if (length) {
        AppendStyled(STYLE_NAME, name, (uint32_t)length);
    }
    FillColumn(L, "NameWidth", STYLE_NAME, CaretPosition() - before);
    return 0;
}

// The "// " goes out before the text is checked: a wrong argument leaves the
// fill and the marker in the listing.
int LuaPrintSLCommentNA(lua_State* L) {
    AppendStyled(STYLE_COMMENT, "// ", 0);
    CheckTopString(L);
    PrintTopString(L, STYLE_COMMENT);
    return 0;
}

int LuaPrintSLComment(lua_State* L) {
    PadToCommentColumn(L, STYLE_COMMENT);
    return LuaPrintSLCommentNA(L);
}

int LuaPrintWarningComment(lua_State* L) {
    PadToCommentColumn(L, STYLE_WARNING);
    AppendStyled(STYLE_WARNING, "// ", 0);
    CheckTopString(L);
    PrintTopString(L, STYLE_WARNING);
    return 0;
}

int LuaPrintMLComment(lua_State* L) {
    CheckTopString(L);
    AppendInlineComment(luaL_checklstring(L, -1, NULL));
    return 0;
}

static void CommentLine(const char* text, size_t length, uint32_t style) {
    AppendStyled(style, "// ", 0);
    if (length) AppendStyled(style, text, (uint32_t)length);
    ViewAppend("\r\n");
}

// One "// " line per line of the text. Lines end at a carriage return (a line
// feed right after it belongs to it); a lone line feed stays inside its line.
int LuaBlockComment(lua_State* L) {
    const char* text = luaL_checklstring(L, 1, NULL);
    uint32_t style = lua_toboolean(L, 2) ? STYLE_WARNING : STYLE_COMMENT;
    const char* line = text;
    const char* p = text;
    for (; *p; ++p) {
        if (*p != '\r') continue;
        CommentLine(line, (size_t)(p - line), style);
        if (p[1] == '\n') ++p;
        line = p + 1;
    }
    if (p > line) CommentLine(line, (size_t)(p - line), style);
    return 0;
}
