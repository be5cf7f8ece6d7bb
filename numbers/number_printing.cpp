// The number output modes and the number printers.
#include "number_library.h"
#include "number_text.h"
#include "primitives.h"

// Starts at 1 (Dec); in this file, only SetMode and RestoreNumberOutputMode write it.
int32_t NumType = 1;

static int SetMode(int32_t mode) {
    NumType = mode;
    return 0;
}

int LuaDec(lua_State*) { return SetMode(1); }
int LuaHex(lua_State*) { return SetMode(2); }
int LuaDecHex(lua_State*) { return SetMode(3); }
int LuaHexDec(lua_State*) { return SetMode(4); }
int LuaChar(lua_State*) { return SetMode(5); }
int LuaCharDec(lua_State*) { return SetMode(6); }
int LuaCharHex(lua_State*) { return SetMode(7); }
int LuaDecChar(lua_State*) { return SetMode(8); }
int LuaHexChar(lua_State*) { return SetMode(9); }
int LuaStr(lua_State*) { return SetMode(10); }

// Returns a table with a single NumType field, the shape that RestoreNumberOutputMode reads back.
int LuaSaveNumberOutputMode(lua_State* L) {
    lua_createtable(L, 0, 2);
    lua_pushinteger(L, NumType);
    lua_setfield(L, -2, "NumType");
    return 1;
}

int LuaRestoreNumberOutputMode(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE) luaL_error(L, "RestoreNumberOutputMode(): invalid argument");
    lua_getfield(L, 1, "NumType");
    // Position 2 is where the field lands when the table is the only argument.
    lua_Integer mode = luaL_checkinteger(L, 2);
    // The range check keeps the mode a valid index into PrintValue's 11-entry form tables.
    if (mode < 1 || mode > 10) luaL_error(L, "RestoreNumberOutputMode(): invalid argument");
    NumType = (int32_t)mode;
    return 0;
}

enum NumberForm { FORM_DECIMAL, FORM_HEX, FORM_CHARS };

// The low `size` bytes of ItemValue in one of the number forms.
static void FormatForm(char* text, NumberForm form, uint32_t size, bool isSigned) {
    uint64_t value = ItemValue;
    // Cuts the value to `size` bytes; 8 bytes need no mask, and a shift by 64 would be undefined.
    if (size < 8) value &= ((uint64_t)1 << (8 * size)) - 1;
    if (form == FORM_HEX) {
        // Hex is given two digits per byte as its width and ignores the sign.
        FormatHex(text, value, (int)size * 2);
    } else if (!isSigned) {
        FormatUnsigned(text, value);
    } else if (size < 8 && value >> (8 * size - 1)) {
        FormatSigned(text, (int64_t)(value | ~(uint64_t)0 << (8 * size)));
    } else {
        FormatSigned(text, (int64_t)value);
    }
}

// The character form: the value's bytes from the most significant, leading
// zero bytes dropped, as a multi-character constant is written.
static void PrintChars(lua_State* L, uint32_t size, bool asComment) {
    char bytes[8];
    uint32_t count = 0;
    // Walks from the most significant byte. A zero is skipped only while nothing has been kept and
    // it is not the last byte, so a zero value still prints one byte. Size 4 with 0x00004142 gives
    // AB.
    for (uint32_t i = size; i-- > 0;) {
        char byte = (char)(ItemValue >> (8 * i));
        if (count == 0 && byte == 0 && i > 0) continue;
        bytes[count++] = byte;
    }
    if (!asComment) {
        // The primary form goes through PrintTopQuoted; the comment form below is escaped and
        // quoted here and then added as an inline comment.
        lua_pushlstring(L, bytes, count);
        PrintTopQuoted(L, "'");
        lua_pop(L, 1);
        return;
    }
    lua_pushstring(L, "'");
    PushEscaped(L, bytes, count);
    lua_pushstring(L, "'");
    lua_concat(L, 3);
    AppendInlineComment(lua_tostring(L, -1));
    lua_pop(L, 1);
}

// The string form: the value's bytes in memory order, none dropped.
static void PrintString(lua_State* L, uint32_t size) {
    char bytes[8];
    // Byte 0 is the least significant, so 0x4142 with size 2 gives BA, where the character form
    // gives AB.
    for (uint32_t i = 0; i < size; i++) bytes[i] = (char)(ItemValue >> (8 * i));
    PrintQuoted(L, bytes, size, "\"");
}

static void PrintValue(lua_State* L, uint32_t size, bool isSigned) {
    // Primary and comment form of each mode; -1 is none.
    static const signed char primary[11] = {0, FORM_DECIMAL, FORM_HEX, FORM_DECIMAL, FORM_HEX, FORM_CHARS,
                                            FORM_CHARS, FORM_CHARS, FORM_DECIMAL, FORM_HEX, -1};
    static const signed char comment[11] = {-1, -1, -1, FORM_HEX, FORM_DECIMAL, -1,
                                            FORM_DECIMAL, FORM_HEX, FORM_CHARS, FORM_CHARS, -1};
    char text[NUMBER_TEXT_SIZE];
    int mode = NumType;
    // Mode 10 prints the string form alone, with no comment form.
    if (mode == 10) {
        PrintString(L, size);
        return;
    }
    // Mode 3 (DecHex) prints decimal and then hex as a comment; mode 8 (DecChar) prints decimal
    // and then characters.
    if (primary[mode] == FORM_CHARS) {
        PrintChars(L, size, false);
    } else {
        FormatForm(text, (NumberForm)primary[mode], size, isSigned);
        AppendNumberText(text);
    }
    if (comment[mode] == FORM_CHARS) {
        PrintChars(L, size, true);
    } else if (comment[mode] >= 0) {
        FormatForm(text, (NumberForm)comment[mode], size, isSigned);
        AppendInlineComment(text);
    }
}

static int PrintInteger(lua_State* L, const char* name, uint32_t size, bool isSigned) {
    // The item may be narrower than the size, as a bit field can be. It is sign-extended from its
    // own width, and FormatForm then cuts it to `size` bytes.
    uint32_t bits = LoadDataItem(L, name, size * 8, 0);
    if (isSigned) SignExtend(bits);
    PrintValue(L, size, isSigned);
    return 0;
}

int LuaPrintI8(lua_State* L) { return PrintInteger(L, "PrintI8", 1, true); }
int LuaPrintUI8(lua_State* L) { return PrintInteger(L, "PrintUI8", 1, false); }
int LuaPrintI16(lua_State* L) { return PrintInteger(L, "PrintI16", 2, true); }
int LuaPrintUI16(lua_State* L) { return PrintInteger(L, "PrintUI16", 2, false); }
int LuaPrintI32(lua_State* L) { return PrintInteger(L, "PrintI32", 4, true); }
int LuaPrintUI32(lua_State* L) { return PrintInteger(L, "PrintUI32", 4, false); }
int LuaPrintI64(lua_State* L) { return PrintInteger(L, "PrintI64", 8, true); }
int LuaPrintUI64(lua_State* L) { return PrintInteger(L, "PrintUI64", 8, false); }

// Real numbers ignore NumType and always print in FormatReal's form, with no comment.
static int PrintReal(double value) {
    char text[NUMBER_TEXT_SIZE];
    FormatReal(text, value);
    AppendNumberText(text);
    return 0;
}

int LuaPrintR32(lua_State* L) {
    LoadDataItem(L, "PrintR32", 32, 32);
    return PrintReal(Real32Value());
}

int LuaPrintR64(lua_State* L) {
    LoadDataItem(L, "PrintR64", 64, 64);
    return PrintReal(Real64Value());
}

// LoadReal80 accepts only 80-bit, 10-byte items.
int LuaPrintR80(lua_State* L) { return PrintReal(LoadReal80(L, "PrintR80")); }
