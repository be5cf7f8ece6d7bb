#include "listing_stream.h"

namespace {

ListingSink* Sink;
intptr_t Window;
intptr_t KeepBytes;
bool Drop;

// The most of the oldest finished lines that can go: the rest keeps at
// least Window lines and KeepBytes bytes. Line starts only grow, so the
// answer is searched for.
intptr_t LinesThatCanGo(const ListingDocument& listing, intptr_t finished) {
    const intptr_t end = listing.LineStart(finished);
    intptr_t low = 0, high = finished - Window;
    while (low < high) {
        intptr_t middle = low + (high - low + 1) / 2;
        if (end - listing.LineStart(middle) >= KeepBytes)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

}  // namespace

void SetListingSink(ListingSink* sink, intptr_t window, intptr_t keepBytes, bool drop) {
    Sink = sink;
    Window = window > 0 ? window : 1;
    KeepBytes = keepBytes > 0 ? keepBytes : 0;
    Drop = drop;
}

// What a template can still change once a line has ended: UnCrLf deletes
// the caret's line and the line end before it, so each call reaches one
// line further back; EndFolding changes only the caret's line and, for a
// fold of its header alone, the header, which is then the caret's line or
// the one before it. The rest of a finished line (text, styles, offset,
// fold level) was settled when it ended. So the last finished lines stay,
// by count and by size, and older ones go, a batch at a time so that
// dropping costs little per line: once the finished lines are half as many
// and half as large again as what stays.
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
    if (!Drop || finished < 2 * Window || listing.LineStart(finished) < KeepBytes + KeepBytes / 2)
        return 0;
    const intptr_t count = LinesThatCanGo(listing, finished);
    if (count <= 0)
        return 0;
    Sink->WriteLines(listing, count);
    listing.DropLines(count);
    return count;
}
