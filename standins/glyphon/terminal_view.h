// The viewer window drawn on the terminal screen: the listing with its
// address bar and fold column, a pane with the file's bytes around the
// current line, and a status line. What Scintilla does in the Windows
// viewer is done here: the caret, scrolling, the fold margin, the keys and
// clicks that are the control's own. Everything the module decides (its key
// hook, its commands, the context menu, find, go to offset) stays the
// module's: the view only hands it the messages, as the control would.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "desktop_terminal.h"
#include "display_text.h"
#include "listing_document.h"
#include "viewer_core.h"

// What the host shows beside the listing: the file the template reads, for
// the bytes pane and the absolute offsets, and the template's name.
struct GlyphonFile {
    uint32_t base;  // where the template started
    uint64_t size;
    // Up to `count` bytes at `offset`; how many were read. Any thread.
    size_t (*read)(void* context, uint64_t offset, uint8_t* buffer, size_t count);
    // The running template's name, or NULL.
    const char* (*templateName)(void* context);
    void* context;
};

// The listing as the view reaches it: under the viewer's lock.
class ViewedListing {
public:
    virtual ListingDocument& Hold() = 0;
    virtual void Release() = 0;
    virtual const StyleAttributes& Style(uint8_t style) = 0;
    virtual bool FoldsHidden() = 0;

protected:
    ~ViewedListing() = default;
};

class TerminalView {
public:
    // `control` is the handle the module knows the control by.
    TerminalView(ViewedListing& listing, const GlyphonFile& file, HWND control);

    // The window opens: it takes the whole screen. The template runs next.
    void Open(HWND window);
    // The template's run is over.
    void RunEnded(HWND window);
    // The viewer's own part of a message that the module has had; true
    // when it was the view's.
    bool Message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    // The listing grew; drawn at the next tick. Any thread.
    void Grew() { grew_.store(true, std::memory_order_relaxed); }

private:
    struct Layout {
        int width, height;
        int listRows, hexTop, hexRows;
        int address, fold;  // margin widths
        int textWidth;
    };
    struct Held;

    Layout Measure(HWND window, const ListingDocument& doc) const;
    void Paint(HWND window);
    void PaintLine(HWND window, const Layout& layout, const ListingDocument& doc, int row, intptr_t line,
                   intptr_t caretLine);
    void PaintBytes(HWND window, const Layout& layout, const ListingDocument& doc, intptr_t caretLine);
    void PaintStatus(HWND window, const Layout& layout, const ListingDocument& doc, intptr_t caretLine);
    void ShowCaret(const Layout& layout, const ListingDocument& doc);

    bool Key(HWND window, WPARAM key);
    bool Character(HWND window, WPARAM character);
    bool Click(HWND window, LPARAM where);
    void MoveCaretToLine(ListingDocument& doc, intptr_t line);
    void Scroll(ListingDocument& doc, intptr_t lines);
    void OpenMenu(HWND window, bool atPointer);

    intptr_t LineAfter(const ListingDocument& doc, intptr_t line, intptr_t count) const;
    intptr_t CaretColumn(const ListingDocument& doc, intptr_t line, intptr_t position);
    intptr_t PositionAtColumn(const ListingDocument& doc, intptr_t line, intptr_t column);
    void Decode(const ListingDocument& doc, intptr_t line);

    ViewedListing& listing_;
    GlyphonFile file_;
    HWND control_;
    std::atomic<bool> grew_{false};
    bool running_ = false;
    bool hexShown_ = true;
    bool helpShown_ = false;
    intptr_t top_ = 0;    // the first line shown
    intptr_t left_ = 0;   // the first text column shown
    intptr_t shownCaret_ = -1;  // the caret as last drawn: a move is followed
    intptr_t wantedColumn_ = 0;
    Layout layout_ = {};
    std::vector<intptr_t> rows_;  // the line on each row, -1 below the end
    int caretX_ = -1, caretY_ = -1;  // the caret's cell as last drawn

    // One line decoded for the screen: per character its code point, the
    // byte it starts at (from the line's start) and its column.
    DisplayText display_;
    std::vector<uint32_t> points_;
    std::vector<uint8_t> sizes_;
    std::vector<intptr_t> offsets_, columns_;
    std::vector<uint8_t> styles_;
};
