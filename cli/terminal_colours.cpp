/*
 * Turns the --color choice and the environment into a yes or no for colour, and builds the SGR
 * escape that starts a run in a listing style from what StyleLook gives.
 */
#include "terminal_colours.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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
    // NO_COLOR is checked before the ansi request, so it turns even that off; the ansi request in
    // turn overrides TERM=dumb and a non-terminal output.
    if (noColour && *noColour) return false;
    if (ansiAskedFor) return true;
    if (term && !strcmp(term, "dumb")) return false;
    return isatty(STDOUT_FILENO);
}

std::string AnsiStyleSequence(uint8_t style, const StyleAttributes& now) {
    TerminalLook look = StyleLook(style, now);
    char sequence[64];
    const char* bold = (look.attributes & LOOK_BOLD) ? "1;" : "";
    // Colours hold red in the low byte: 0x0080FF gives red 255, green 128, blue 0.
    auto rgb = [](int32_t colour, int& red, int& green, int& blue) {
        red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
    };
    // With a background set, both colours are written as 24-bit RGB. The leading 0 resets
    // attributes left over from the previous run.
    if (look.back != TERMINAL_DEFAULT) {
        int fr, fg, fb, br, bg, bb;
        rgb(look.fore, fr, fg, fb);
        rgb(look.back, br, bg, bb);
        snprintf(sequence, sizeof sequence, "\033[0;%s38;2;%d;%d;%d;48;2;%d;%d;%dm", bold, fr, fg, fb, br, bg, bb);
    } else if (look.attributes & LOOK_FAINT) {
        snprintf(sequence, sizeof sequence, "\033[0;%s2m", bold);
    } else {
        // A palette index below 8 maps to 30–37 and one from 8 maps to 90 onward: 3 gives 33 and 9
        // gives 91. The terminal's default foreground gives 39.
        int code = look.fore == TERMINAL_DEFAULT ? 39 : look.fore < 8 ? 30 + look.fore : 90 + look.fore - 8;
        snprintf(sequence, sizeof sequence, "\033[0;%s%dm", bold, code);
    }
    return sequence;
}
