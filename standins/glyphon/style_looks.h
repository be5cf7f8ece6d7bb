// How the listing's styles show on a terminal, for the viewer drawn there
// and for the coloured text the command writes. The built-in colours were
// made for a white page; on a terminal a style keeps the terminal's
// background, and its foreground becomes the nearest of the terminal's own
// (themed) colours: black, white and greys become the default foreground, a
// hue becomes one of red, green, yellow, blue, magenta or cyan, the bright
// form when the colour is bright; but dark blue becomes magenta (see
// NearestTerminalColour). The margin's built-in colours (address bar, fold
// column) are shown faint. A style whose background a template changed with
// SetStyleColors is shown in the template's exact colours, foreground and
// background, since the template chose them as a pair.
#pragma once

#include <stdint.h>

#include "desktop_terminal.h"
#include "viewer_core.h"

TerminalLook StyleLook(uint8_t style, const StyleAttributes& now);

// The foreground SGR code (39, 30-37 or 90-97) for a 0x00BBGGRR colour.
int NearestTerminalColour(uint32_t colour);
