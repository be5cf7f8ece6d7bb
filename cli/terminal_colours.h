// Colours on a terminal, as terminal users expect them: --color=auto colours
// only a terminal, NO_COLOR turns colour off, and the listing keeps the
// terminal's own background and themed palette.
#pragma once

#include <stdint.h>

#include <string>

#include "glyphon.h"
#include "style_looks.h"

enum class ColourChoice { Auto, Always, Never };

// "auto", "always" or "never"; false for anything else.
bool ParseColourChoice(const char* text, ColourChoice& choice);

// Whether standard output gets colours: always and never as they say. Auto:
// never when NO_COLOR is set and not empty; else when the ansi format was
// asked for, or standard output is a terminal and TERM is not "dumb".
bool ColoursWanted(ColourChoice choice, bool ansiAskedFor);

// The SGR sequence that starts a run in this listing style, which has the
// attributes `now`, shown as StyleLook (style_looks.h) says.
std::string AnsiStyleSequence(uint8_t style, const StyleAttributes& now);
