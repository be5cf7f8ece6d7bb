// Room for one more width in Scintilla's text measuring under Wine.
#pragma once

#include <windows.h>

// Points `module`'s import of GetTextExtentExPointA at a wrapper. Under a
// double-byte ANSI code page (932, 936, 949, 950) Wine's function reads the
// text in the font's character set but steps through its widths by the
// code page's lead bytes: with a single-byte font it writes past the
// caller's array of one width per byte, and can count more bytes as fitting
// than the text has. Scintilla sizes its arrays to the text exactly.
void GiveTextMeasuringRoom(HMODULE module);
