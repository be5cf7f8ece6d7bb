#include "style_looks.h"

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

TerminalLook StyleLook(uint8_t style, const StyleAttributes& now) {
    const StyleRecord* builtIn = BuiltIn(style);
    uint32_t builtInFore = builtIn ? builtIn->fore : 0x000000;
    uint32_t builtInBack = builtIn ? builtIn->back : 0xFFFFFF;
    unsigned bold = now.bold ? +LOOK_BOLD : 0u;
    if (now.back != builtInBack) return {TERMINAL_RGB(now.fore), TERMINAL_RGB(now.back), bold};
    if (style == MARGIN_STYLE && now.fore == builtInFore) return {TERMINAL_DEFAULT, TERMINAL_DEFAULT, bold | LOOK_FAINT};
    int code = NearestTerminalColour(now.fore);
    int32_t fore = code == DEFAULT_FOREGROUND ? TERMINAL_DEFAULT : TERMINAL_PALETTE(code >= 90 ? code - 90 + 8 : code - 30);
    return {fore, TERMINAL_DEFAULT, bold};
}
