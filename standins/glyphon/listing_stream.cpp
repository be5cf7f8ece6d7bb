#include "listing_stream.h"

namespace {

ListingSink* Sink;
intptr_t Window;
bool Drop;

}  // namespace

void SetListingSink(ListingSink* sink, intptr_t window, bool drop) {
    Sink = sink;
    Window = window > 0 ? window : 1;
    Drop = drop;
}

// What a template can still change once a line has ended: UnCrLf deletes
// the caret's line and the line end before it, so each call reaches one
// line further back; EndFolding changes only the caret's line and, for a
// fold of its header alone, the header, which is then the caret's line or
// the one before it. The rest of a finished line (text, styles, offset,
// fold level) was settled when it ended. So the last Window finished lines
// stay, and older ones go, a batch at a time so that dropping costs little
// per line.
intptr_t ListingLineEnded(ListingDocument& listing) {
    if (!Sink)
        return 0;
    if (!listing.LayoutChosen()) {
        if (listing.DroppedLines() + listing.LineCount() <= Window)
            return 0;
        listing.SetLayoutChosen();
        Sink->ChooseLayout(listing, Window);
    }
    const intptr_t finished = listing.LineCount() - 1;
    if (!Drop || finished < 2 * Window)
        return 0;
    const intptr_t count = finished - Window;
    Sink->WriteLines(listing, count);
    listing.DropLines(count);
    return count;
}
