// The primitives through which every piece of module output reaches the viewer.
#pragma once

#include <stdint.h>

#include "lua_api.h"

// A length of 0 means up to the terminating zero.
int32_t AppendStyled(uint32_t style, const char* text, uint32_t length);

// The text in the number style.
int32_t AppendNumberText(const char* text);

// " /* ", the text, " */", all in the comment style.
void AppendInlineComment(const char* text);

// 1 to 255 spaces in the current style; any other count appends nothing.
void AppendSpaces(int32_t count);

// Pushes the escaped form of the bytes: C escapes for the usual control
// characters and quotes, "\xNN" for what the current locale calls
// unprintable, and at most 512 bytes followed by "..." when cut.
void PushEscaped(lua_State* L, const char* bytes, uint32_t length);

// Appends the string (or number) at the top of the stack in `style`; it stays
// on the stack.
void PrintTopString(lua_State* L, int32_t style);

// The escaped bytes between two `quote` marks; the stack is left as it was.
void PrintQuoted(lua_State* L, const char* bytes, uint32_t length, const char* quote);

// PrintQuoted of the string at the top of the stack; it stays on the stack.
void PrintTopQuoted(lua_State* L, const char* quote);
