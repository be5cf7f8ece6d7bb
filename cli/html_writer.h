// The listing as one self-contained HTML page: the lines are JSON data in the
// page and a script shows only the rows in view, so that a listing of a
// million lines stays quick. Folds open and close with the mouse and the
// keyboard, a find box searches the listing, and a click on a line shows
// (and copies) the absolute file offset it came from. Nothing of the page
// is fetched from elsewhere.
//
// The writer works a line at a time: Begin, one Line per listing line, End.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "listing_document.h"
#include "listing_writer.h"

class HtmlListingWriter {
public:
    HtmlListingWriter(FILE* out, const ListingContext& context);
    void Begin();
    // One listing line: its state, its Scintilla fold level, whether its fold
    // is open, its bytes (in the ANSI code page) and one style per byte.
    void Line(int32_t state, int32_t level, bool expanded, const char* text, size_t length, const uint8_t* styles);
    // The margins and the styles' final colours are known only at the end.
    void End(bool addressBar, bool foldsHidden);

private:
    FILE* out_;
    ListingContext context_;
    bool first_ = true;
};

void WriteHtmlListing(FILE* out, const ListingDocument& listing, const ListingContext& context);

// Text as JSON string contents safe inside an HTML script element: '<', '>'
// and '&' as \u escapes, so that no "</script>" or "<!--" can appear. The
// input is UTF-16; the output UTF-8.
std::string JsonForHtml(const std::u16string& text);
// Text for HTML element content and attribute values.
std::string HtmlEscape(const std::string& text);
