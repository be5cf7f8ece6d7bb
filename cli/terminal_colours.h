// Colours on a terminal, as terminal users expect them: --color=auto colours
// only a terminal, NO_COLOR turns colour off, and the listing keeps the
// terminal's own background and themed palette.
#pragma once

#include <stdint.h>

#include <string>

#include "glyphon.h"

enum class ColourChoice { Auto, Always, Never };

// "auto", "always" or "never"; false for anything else.
bool ParseColourChoice(const char* text, ColourChoice& choice);

// Whether standard output gets colours: always and never as they say. Auto:
// never when NO_COLOR is set and not empty; else when the ansi format was
// asked for, or standard output is a terminal and TERM is not "dumb".
bool ColoursWanted(ColourChoice choice, bool ansiAskedFor);

// The SGR sequence that starts a run in this listing style, which has the
// attributes `now`. The built-in colours were made for a white page; on a
// terminal a style keeps the terminal's background, and its foreground
// becomes the nearest of the terminal's own (themed) colours: black, white
// and greys become the default foreground, a hue becomes one of red, green,
// yellow, blue, magenta or cyan, the bright form when the colour is bright;
// but dark blue becomes magenta (see NearestTerminalColour). The margin's
// built-in colours (address bar, fold column) are shown faint. A style
// whose background a template changed with SetStyleColors is shown in the
// template's exact colours, foreground and background, since the template
// chose them as a pair.
std::string AnsiStyleSequence(uint8_t style, const StyleAttributes& now);

// The foreground SGR code (39, 30-37 or 90-97) for a 0x00BBGGRR colour.
int NearestTerminalColour(uint32_t colour);
