// A listing written out while the template still adds to it: which lines
// can no longer change, and the moment a writer chooses what depends on the
// whole listing (margins, colours). The viewer reports each line end; the
// command's writer is the sink.
#pragma once

#include <stdint.h>

#include "listing_document.h"

class ListingSink {
public:
    virtual ~ListingSink() = default;
    // The listing has just grown past `lines` lines for the first time: the
    // layout is chosen from the first `lines` lines and the viewer's state now.
    virtual void ChooseLayout(const ListingDocument& listing, intptr_t lines) = 0;
    // The first `count` held lines are final; they are dropped right after.
    virtual void WriteLines(const ListingDocument& listing, intptr_t count) = 0;
};

// The sink of the viewer's next runs (nullptr: none). It chooses its layout
// once the listing grows past `window` lines. With `drop`, finished lines
// are then written to it and dropped as the listing grows, while the last
// finished lines stay for UnCrLf to take back: at least `window` of them,
// and as many more as hold `keepBytes` bytes of text.
void SetListingSink(ListingSink* sink, intptr_t window, intptr_t keepBytes, bool drop);

// The viewer's part, under its lock: a line has just ended in `listing`.
// Answers how many of the oldest held lines were written out and dropped;
// the viewer moves what it counts in lines (the open folds' headers) along.
intptr_t ListingLineEnded(ListingDocument& listing);
