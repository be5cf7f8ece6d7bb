#include "terminal_colours.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "glyphon.h"
#include "listing_styles.h"

namespace {

enum { MARGIN_STYLE = 33, DEFAULT_FOREGROUND = 39 };

// The colours the module gives every viewer window; a style still in them
// has not been changed by the template. Styles outside the table start as
// the viewer's own default, black on white.
const StyleRecord* BuiltIn(uint8_t style) {
    for (uint32_t i = 0; i < ListingStyles.count; ++i)
        if (ListingStyles.first[i].style == style) return &ListingStyles.first[i];
    return nullptr;
}

}  // namespace

bool ParseColourChoice(const char* text, ColourChoice& choice) {
    if (!strcmp(text, "auto"))
        choice = ColourChoice::Auto;
    else if (!strcmp(text, "always"))
        choice = ColourChoice::Always;
    else if (!strcmp(text, "never"))
        choice = ColourChoice::Never;
    else
        return false;
    return true;
}

bool ColoursWanted(ColourChoice choice, bool ansiAskedFor) {
    if (choice != ColourChoice::Auto) return choice == ColourChoice::Always;
    const char* noColour = getenv("NO_COLOR");
    const char* term = getenv("TERM");
    if (noColour && *noColour) return false;
    if (ansiAskedFor) return true;
    if (term && !strcmp(term, "dumb")) return false;
    return isatty(STDOUT_FILENO);
}

int NearestTerminalColour(uint32_t colour) {
    unsigned red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
    unsigned high = red > green ? (red > blue ? red : blue) : (green > blue ? green : blue);
    unsigned low = red < green ? (red < blue ? red : blue) : (green < blue ? green : blue);
    // Without a hue the colour is the terminal's own foreground: black on a
    // dark terminal or white on a light one would vanish.
    if (high - low < 48) return DEFAULT_FOREGROUND;
    unsigned strong = high * 3 / 5;
    int hue = (red >= strong ? 1 : 0) | (green >= strong ? 2 : 0) | (blue >= strong ? 4 : 0);
    if (hue == 7) return DEFAULT_FOREGROUND;
    // Dark blue is hard to read on a dark background in many palettes
    // (xterm's, the Linux console's): blue is always the bright one, and dark
    // blue, which the built-in styles give numbers and strings, becomes
    // magenta so that it stays apart from the bright blue of types.
    if (hue == 4) return high >= 192 ? 94 : 35;
    return (high >= 192 ? 90 : 30) + hue;
}

std::string AnsiStyleSequence(uint8_t style, const StyleAttributes& now) {
    const StyleRecord* builtIn = BuiltIn(style);
    uint32_t builtInFore = builtIn ? builtIn->fore : 0x000000;
    uint32_t builtInBack = builtIn ? builtIn->back : 0xFFFFFF;
    char sequence[64];
    const char* bold = now.bold ? "1;" : "";
    if (now.back != builtInBack) {
        snprintf(sequence, sizeof sequence, "\033[0;%s38;2;%u;%u;%u;48;2;%u;%u;%um", bold, now.fore & 0xFF,
                 (now.fore >> 8) & 0xFF, (now.fore >> 16) & 0xFF, now.back & 0xFF, (now.back >> 8) & 0xFF,
                 (now.back >> 16) & 0xFF);
    } else if (style == MARGIN_STYLE && now.fore == builtInFore) {
        snprintf(sequence, sizeof sequence, "\033[0;%s2m", bold);
    } else {
        snprintf(sequence, sizeof sequence, "\033[0;%s%dm", bold, NearestTerminalColour(now.fore));
    }
    return sequence;
}
