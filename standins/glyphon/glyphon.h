// The viewer stand-in: runs the viewer window on the desktop stand-in and
// keeps the listing in a ListingDocument behind the direct function.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "listing_document.h"
#include "scintilla.h"
#include "terminal_view.h"
#include "viewer_core.h"
#include "viewer_interface.h"

extern "C" int32_t ViewService(ViewRequest* request);

// The listing of the current or last viewer window.
const ListingDocument& GlyphonListing();
const StyleAttributes& GlyphonStyle(uint8_t style);
bool GlyphonFoldsHidden();

// The user's part: called on the window's thread once the window has
// initialised and again each time a template run ends, so that the user can
// act once the listing is complete; input goes to the window from here, e.g.
// with PostKeyMessage. Without a handler the user presses Esc at once.
typedef void (*GlyphonUserHandler)(HWND window, ListingDocument& listing);
void GlyphonSetUserHandler(GlyphonUserHandler handler);

// The viewer windows to come are drawn on the terminal screen, while that is
// open (desktop_terminal.h), with `file` beside the listing; the user's
// keys and clicks reach them there, and the user handler is not called.
// NULL: not drawn.
void GlyphonShowOnTerminal(const GlyphonFile* file);

// After a run: adds `text` as a line of its own in `style` at the end of the
// listing, which ends with an empty line as a finished listing does; the
// line carries the offset of the line before it.
void GlyphonAddLine(const char* text, uint8_t style);

// The next fold request (start or end) answers `code` and does nothing else:
// lets tests see how the module reports results the stand-in never gives.
void GlyphonFailNextFold(int32_t code);

// The first request that would make the listing longer than `bytes` fails
// as if the memory had run out (0: no limit): the request answers -1 (0
// through the direct function) and SCI_GETSTATUS answers SC_STATUS_BADALLOC.
// The limit is used up by that failure. For tests of what the module makes
// of it.
void GlyphonSetListingLimit(size_t bytes);

// The version the viewer reports (default 1.2).
void GlyphonSetVersion(int32_t major, int32_t minor);

