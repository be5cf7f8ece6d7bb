/*
 * Draws the listing on a terminal screen and handles the keys, characters, clicks and wheel that
 * the module passes on. Message dispatches each event. A paint runs Measure, ShowCaret, PaintLine
 * for each row, then PaintBytes and PaintStatus. Every access to the document goes through Held,
 * which keeps the viewer's lock for one scope. Decode fills per-character arrays that PaintLine,
 * CaretColumn and PositionAtColumn share, and each call overwrites them. Key and Click rely on
 * layout_, rows_ and the caret cell from the last paint, and Grew only raises a flag that the
 * repaint timer turns into at most one redraw per tick.
 */
#include "terminal_view.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "scintilla.h"
#include "style_looks.h"
#include "viewer_commands.h"
#include "viewer_interface.h"

namespace {

// Message handles WM_TIMER only for this id and returns false for any other, so the module's own
// timers reach it.
enum : UINT_PTR { REPAINT_TIMER = 0x5649 };
enum {
    REPAINT_MS = 100,     // how often a growing listing is drawn again
    BYTE_ROWS = 6,        // rows of the bytes pane
    BYTES_PER_ROW = 16,
    // Below 20 screen rows the pane stays closed even when toggled on; when open it takes
    // BYTE_ROWS + 1 = 7 rows: a rule and six rows of bytes.
    ROOM_FOR_BYTES = 20,  // screen rows below which the pane stays closed
    WHEEL_LINES = 3,
    // Eight hex digits and a space, matching the two writes in PaintLine.
    ADDRESS_CELLS = 9,    // "%08X "
    FOLD_CELLS = 2,
    // Its look draws the address bar, the fold marks and the offsets of the bytes pane.
    MARGIN_STYLE = 33,
};

// Shown on the status line in place of the position while helpShown_ is set; any key that goes
// through Key clears it again, except F1, which toggles it.
const char Help[] =
    " Arrows PgUp PgDn Home End move   Enter go to offset   Ctrl+F / find   F3 n next   Shift+F3 N previous   "
    "Alt+Left/Right fold   Ctrl+Alt+Left/Right all folds   Menu, Shift+F10 menu   x bytes   q quit";

// Terminal default colours and no attributes: used to blank rows and for bytes outside the marked
// range.
const TerminalLook Plain = {TERMINAL_DEFAULT, TERMINAL_DEFAULT, 0};

}  // namespace

// Holds the listing from construction to destruction, so the lock spans exactly one scope. It
// cannot be copied, so Release runs once for each Hold.
struct TerminalView::Held {
    explicit Held(ViewedListing& listing) : listing(listing), doc(listing.Hold()) {}
    ~Held() { listing.Release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ViewedListing& listing;
    ListingDocument& doc;
};

TerminalView::TerminalView(ViewedListing& listing, const GlyphonFile& file, HWND control)
    : listing_(listing), file_(file), control_(control) {}

// running_ set here keeps ShowCaret from scrolling to the caret while the listing grows.
void TerminalView::Open(HWND window) {
    running_ = true;
    MoveWindow(window, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), TRUE);
    SetTimer(window, REPAINT_TIMER, REPAINT_MS, nullptr);
}

// With running_ cleared, the next paint follows caret moves and the status line shows the caret's
// position; the window is invalidated so that paint happens.
void TerminalView::RunEnded(HWND window) {
    running_ = false;
    InvalidateRect(window, nullptr, FALSE);
}

bool TerminalView::Message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT:
        Paint(window);
        return true;
    case WM_SIZE:
        MoveWindow(window, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), TRUE);
        return true;
    case WM_TIMER:
        if (wparam != REPAINT_TIMER) return false;
        // exchange clears the flag, so any number of Grew calls between two ticks cause one
        // redraw.
        if (grew_.exchange(false, std::memory_order_relaxed)) InvalidateRect(window, nullptr, FALSE);
        return true;
    case WM_KEYDOWN:
        return Key(window, wparam);
    case WM_CHAR:
        return Character(window, wparam);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        return Click(window, lparam);
    case WM_RBUTTONUP:
        OpenMenu(window, true);
        return true;
    case WM_MOUSEWHEEL: {
        Held held(listing_);
        // Only the top line moves; the caret stays where it is. Paint later clamps top_ into the
        // listing.
        Scroll(held.doc, GET_WHEEL_DELTA_WPARAM(wparam) > 0 ? -WHEEL_LINES : WHEEL_LINES);
        return true;
    }
    default:
        return false;
    }
}

// --- Moving about -----------------------------------------------------------

intptr_t TerminalView::LineAfter(const ListingDocument& doc, intptr_t line, intptr_t count) const {
    // Walks one visible line at a time. A negative answer from VisibleLine ends the walk at the
    // last line reached, so the result is the farthest line available; a count of 0 returns the
    // line unchanged.
    const int step = count > 0 ? 1 : -1;
    for (intptr_t i = 0; i != count; i += step) {
        intptr_t next = doc.VisibleLine(line + step, step);
        if (next < 0) break;
        line = next;
    }
    return line;
}

// A negative line means there is no line to go to and is ignored. The caret goes wantedColumn_
// bytes into the line, capped at the line's end, so passing a short line does not lose the column.
void TerminalView::MoveCaretToLine(ListingDocument& doc, intptr_t line) {
    if (line < 0) return;
    intptr_t start = doc.LineStart(line);
    doc.SetCaret(std::min(start + wantedColumn_, doc.LineEndWithoutEol(line)));
}

void TerminalView::Scroll(ListingDocument& doc, intptr_t lines) { top_ = LineAfter(doc, top_, lines); }

bool TerminalView::Key(HWND window, WPARAM key) {
    // Help is cleared before the switch; F1 uses the saved state to toggle it. Returning false
    // leaves the key to the module.
    const bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0, alt = GetKeyState(VK_MENU) < 0;
    bool wasHelp = helpShown_;
    helpShown_ = false;
    switch (key) {
    case VK_ESCAPE:
        // The viewer's own key for leaving, as the menu says.
        EndDialog(window, 0);
        return true;
    case VK_F1: helpShown_ = !wasHelp; return true;
    case VK_APPS: OpenMenu(window, false); return true;
    case VK_F10:
        if (shift && !ctrl && !alt) OpenMenu(window, false);
        return true;
    default: break;
    }
    // The keys below need the document, so the lock is held until the function returns.
    Held held(listing_);
    ListingDocument& doc = held.doc;
    const intptr_t caret = doc.Caret(), caretLine = doc.LineFromPosition(caret);
    // One line less than the rows shown, so a line of the old page stays in view; taken from the
    // last paint and never below 1.
    const intptr_t page = std::max(layout_.listRows - 1, 1);
    switch (key) {
    case VK_UP: MoveCaretToLine(doc, doc.VisibleLine(caretLine - 1, -1)); break;
    case VK_DOWN: MoveCaretToLine(doc, doc.VisibleLine(caretLine + 1, 1)); break;
    case VK_PRIOR:
    case VK_NEXT: {
        // The page moves and the caret with it, on the same row.
        intptr_t step = key == VK_NEXT ? page : -page;
        MoveCaretToLine(doc, LineAfter(doc, caretLine, step));
        Scroll(doc, step);
        // Recording the new caret here keeps ShowCaret from recentring after a page move the view
        // made itself. If the caret ends above top_, the page is pulled up to it.
        shownCaret_ = doc.Caret();
        if (doc.LineFromPosition(doc.Caret()) < top_) top_ = doc.LineFromPosition(doc.Caret());
        break;
    }
    case VK_HOME:
        wantedColumn_ = 0;
        MoveCaretToLine(doc, 0);
        break;
    case VK_END:
        wantedColumn_ = 0;
        // The last visible line, at its start.
        MoveCaretToLine(doc, doc.VisibleLine(doc.LineCount() - 1, -1));
        break;
    case VK_LEFT:
    case VK_SUBTRACT:
    case VK_RIGHT:
    case VK_ADD: {
        bool expand = key == VK_RIGHT || key == VK_ADD;
        if (alt && !ctrl) {
            // The viewer's own fold keys, as the menu names them.
            if (expand)
                doc.ExpandFoldAtCaret();
            else
                doc.ContractFoldAtCaret();
        } else if (!alt && !ctrl && (key == VK_LEFT || key == VK_RIGHT)) {
            intptr_t start = doc.LineStart(caretLine), end = doc.LineEndWithoutEol(caretLine);
            // One byte left or right, clamped to the line: at the line's end Right stays put. The
            // byte count from the line's start becomes the column wanted on later up and down
            // moves.
            intptr_t moved = std::clamp<intptr_t>(caret + (expand ? 1 : -1), start, end);
            doc.SetCaret(moved);
            wantedColumn_ = moved - start;
        }
        break;
    }
    default: return false;
    }
    return true;
}

bool TerminalView::Character(HWND window, WPARAM character) {
    switch (character) {
    // Terminal habits, given to the module as the keys they stand for.
    case '/': PostKeyMessage(window, WM_CHAR, 6, KEY_CTRL); return true;
    case 'n': PostKeyMessage(window, WM_KEYDOWN, VK_F3, 0); return true;
    case 'N': PostKeyMessage(window, WM_KEYDOWN, VK_F3, KEY_SHIFT); return true;
    case 'q': PostMessageA(window, WM_COMMAND, IDM_EXIT, 0); return true;
    case 'x': hexShown_ = !hexShown_; return true;
    case '?': helpShown_ = !helpShown_; return true;
    case 29: {  // Ctrl+]
        Held held(listing_);
        held.doc.MatchBraceAtCaret();
        return true;
    }
    default: return false;
    }
}

bool TerminalView::Click(HWND window, LPARAM where) {
    const int x = GET_X_LPARAM(where), y = GET_Y_LPARAM(where);
    // rows_ from the last paint maps screen rows to lines; rows past the end hold -1, and those
    // clicks are left to the module.
    if (y < 0 || y >= (int)rows_.size() || rows_[(size_t)y] < 0) return false;
    const intptr_t line = rows_[(size_t)y];
    if (x < layout_.address) {
        // A click on the address bar is the module's, as Scintilla reports
        // one on a sensitive margin; it counts in the whole listing.
        ViewNotification notification = {};
        notification.header.hwndFrom = control_;
        notification.header.code = SCN_MARGINCLICK;
        notification.margin = VIEW_ADDRESS_BAR;
        {
            Held held(listing_);
            // DroppedBytes is added so the position counts from the start of the whole listing,
            // including lines already written out and dropped. The lock ends before SendMessageA,
            // so the module's handler can take it.
            notification.position = held.doc.LineStart(line) + held.doc.DroppedBytes();
        }
        SendMessageA(window, WM_NOTIFY, 0, (LPARAM)&notification);
        return true;
    }
    Held held(listing_);
    ListingDocument& doc = held.doc;
    if (x < layout_.address + layout_.fold) {
        // Only a fold header toggles; a click elsewhere in the column is still taken.
        if (doc.FoldLevel(line) & SC_FOLDLEVELHEADERFLAG) doc.ToggleFold(line);
        return true;
    }
    // The screen column becomes a text column by removing the margins and adding the horizontal
    // scroll. Example: address 9, fold 2, left_ 0, x 15 gives text column 4.
    doc.SetCaret(PositionAtColumn(doc, line, x - layout_.address - layout_.fold + left_));
    wantedColumn_ = doc.Caret() - doc.LineStart(line);
    return true;
}

void TerminalView::OpenMenu(HWND window, bool atPointer) {
    // From the keyboard the menu opens at the caret: the module opens it
    // where the pointer is.
    if (!atPointer) SetCursorPos(std::max(caretX_, 0), std::max(caretY_, 0));
    POINT pointer;
    GetCursorPos(&pointer);
    SendMessageA(window, WM_CONTEXTMENU, (WPARAM)window, atPointer ? MAKELPARAM(pointer.x, pointer.y) : -1);
}

// --- One line, as cells ----------------------------------------------------

void TerminalView::Decode(const ListingDocument& doc, intptr_t line) {
    // The line is split into runs of equal style, and each run is decoded alone, so every code
    // point has one style. offsets_ is the running sum of the bytes each point took.
    const intptr_t start = doc.LineStart(line), length = doc.LineEndWithoutEol(line) - start;
    const char* text = doc.Text().data() + start;
    const uint8_t* styles = doc.LineStyles(line);
    points_.clear();
    sizes_.clear();
    offsets_.clear();
    columns_.clear();
    styles_.clear();
    for (intptr_t i = 0; i < length;) {
        intptr_t j = i;
        while (j < length && styles[j] == styles[i]) ++j;
        size_t first = points_.size();
        display_.Decode(text + i, (size_t)(j - i), points_, &sizes_);
        intptr_t offset = i;
        for (size_t k = first; k < points_.size(); ++k) {
            offsets_.push_back(offset);
            offset += sizes_[k];
            styles_.push_back(styles[i]);
        }
        i = j;
    }
    intptr_t column = 0;
    for (uint32_t point : points_) {
        columns_.push_back(column);
        // A tab fills up to the next multiple of kTabWidth. A negative character width counts as
        // zero cells.
        column += point == '\t' ? ListingDocument::kTabWidth - column % ListingDocument::kTabWidth
                                : std::max(TerminalCharWidth(point), 0);
    }
    // Closing entries hold the line's byte length and total width, so offsets_ and columns_ have
    // one entry more than points_.
    offsets_.push_back(length);
    columns_.push_back(column);
}

intptr_t TerminalView::CaretColumn(const ListingDocument& doc, intptr_t line, intptr_t position) {
    Decode(doc, line);
    const intptr_t offset = position - doc.LineStart(line);
    size_t k = 0;
    while (k + 1 < offsets_.size() && offsets_[k] < offset) ++k;
    return columns_[k];
}

intptr_t TerminalView::PositionAtColumn(const ListingDocument& doc, intptr_t line, intptr_t column) {
    Decode(doc, line);
    size_t k = 0;
    while (k + 1 < columns_.size() && columns_[k + 1] <= column) ++k;
    return doc.LineStart(line) + offsets_[k];
}

// --- Drawing ------------------------------------------------------------------

TerminalView::Layout TerminalView::Measure(HWND window, const ListingDocument& doc) const {
    // The client size is taken as cells; 1 by 1 stands if GetClientRect fails. Example: height 30
    // with the pane gives hexRows 7, listRows 22 and hexTop 22, and the last row is the status
    // line.
    RECT client = {0, 0, 1, 1};
    GetClientRect(window, &client);
    Layout layout;
    layout.width = (int)client.right;
    layout.height = (int)client.bottom;
    layout.hexRows = hexShown_ && layout.height >= ROOM_FOR_BYTES ? BYTE_ROWS + 1 : 0;
    layout.listRows = std::max(layout.height - 1 - layout.hexRows, 1);
    layout.hexTop = layout.listRows;
    // The address bar appears only when the document gives that margin a width, and the fold
    // column only when there are headers and folds are not hidden.
    layout.address = doc.MarginWidth(VIEW_ADDRESS_BAR) > 0 ? ADDRESS_CELLS : 0;
    layout.fold = doc.HasFoldHeaders() && !listing_.FoldsHidden() ? FOLD_CELLS : 0;
    layout.textWidth = std::max(layout.width - layout.address - layout.fold, 1);
    return layout;
}

// A caret that moved (a search, a fold command, a key) is brought into
// view, a third of the way down when it was out of it; the caret of a
// growing listing is left alone, so that its first screen stays.
void TerminalView::ShowCaret(const Layout& layout, const ListingDocument& doc) {
    const intptr_t caret = doc.Caret();
    if (caret == shownCaret_) return;
    shownCaret_ = caret;
    if (running_) return;
    const intptr_t line = doc.LineFromPosition(caret);
    // A caret on a hidden line is shown at the visible line above it. The walk counts rows from
    // top_ until it reaches that line or fills the screen.
    intptr_t shown = doc.VisibleLine(line, -1);
    if (shown < 0) shown = line;
    intptr_t row = 0, look = top_;
    while (look >= 0 && look != shown && row < layout.listRows) {
        look = doc.VisibleLine(look + 1, 1);
        ++row;
    }
    if (shown < top_ || look != shown || row >= layout.listRows)
        top_ = LineAfter(doc, shown, -(intptr_t)(layout.listRows / 3));
    const intptr_t column = CaretColumn(doc, line, caret);
    if (column < left_ || column >= left_ + layout.textWidth)
        left_ = column < layout.textWidth ? 0 : column - layout.textWidth / 2;
}

void TerminalView::Paint(HWND window) {
    Held held(listing_);
    const ListingDocument& doc = held.doc;
    layout_ = Measure(window, doc);
    ShowCaret(layout_, doc);
    // top_ is clamped into the listing and moved to a visible line at or above; if there is none,
    // the first visible line is used, or 0.
    top_ = doc.VisibleLine(std::clamp<intptr_t>(top_, 0, doc.LineCount() - 1), -1);
    if (top_ < 0) top_ = std::max<intptr_t>(doc.VisibleLine(0, 1), 0);
    // The screen stays full: the last page ends with the last line.
    intptr_t below = 0;
    for (intptr_t line = top_; below < layout_.listRows && line >= 0; line = doc.VisibleLine(line + 1, 1)) ++below;
    // Example: 20 rows with 5 lines left from top_ moves top_ back 15 visible lines.
    if (below < layout_.listRows) top_ = LineAfter(doc, top_, below - layout_.listRows);
    const intptr_t caretLine = doc.LineFromPosition(doc.Caret());
    // Reset on each paint; PaintLine sets it only when the caret's cell is on screen.
    caretX_ = caretY_ = -1;
    rows_.assign((size_t)layout_.listRows, -1);
    intptr_t line = top_;
    for (int row = 0; row < layout_.listRows; ++row) {
        // Each row is blanked first, so a shorter line leaves nothing of the previous one.
        TerminalFill(window, 0, row, layout_.width, &Plain);
        if (line < 0) continue;
        rows_[(size_t)row] = line;
        PaintLine(window, layout_, doc, row, line, caretLine);
        line = doc.VisibleLine(line + 1, 1);
    }
    if (layout_.hexRows) PaintBytes(window, layout_, doc, caretLine);
    PaintStatus(window, layout_, doc, caretLine);
    TerminalCursor(window, caretX_, caretY_);
}

void TerminalView::PaintLine(HWND window, const Layout& layout, const ListingDocument& doc, int row, intptr_t line,
                             intptr_t caretLine) {
    TerminalLook margin = StyleLook(MARGIN_STYLE, listing_.Style(MARGIN_STYLE));
    int x = 0;
    if (layout.address) {
        char address[16];
        // The line state is printed as the line's offset; it is shown reversed on the caret line.
        snprintf(address, sizeof address, "%08" PRIX32, (uint32_t)doc.LineState(line));
        TerminalLook look = margin;
        if (line == caretLine) look.attributes |= LOOK_REVERSE;
        x = TerminalTextA(window, x, row, address, 8, &look);
        x = TerminalTextA(window, x, row, " ", 1, &margin);
    }
    if (layout.fold) {
        uint32_t mark[2] = {' ', ' '};
        // A down-pointing triangle for an expanded header, a right-pointing one for a collapsed
        // header.
        if (doc.FoldLevel(line) & SC_FOLDLEVELHEADERFLAG) mark[0] = doc.FoldExpanded(line) ? 0x25BE : 0x25B8;  // ▾ ▸
        x = TerminalTextW(window, x, row, mark, 2, &margin);
    }
    Decode(doc, line);
    const intptr_t lineStart = doc.LineStart(line);
    // Relative to this line, so either bound may be negative or past the end; the comparison below
    // still marks only the selected bytes.
    const intptr_t selectionStart = doc.SelectionStart() - lineStart, selectionEnd = doc.SelectionEnd() - lineStart;
    // Characters of one look are drawn together.
    std::vector<uint32_t> run;
    TerminalLook runLook = Plain;
    int runX = x, runEnd = x;
    auto flush = [&]() {
        if (!run.empty()) TerminalTextW(window, runX, row, run.data(), (int)run.size(), &runLook);
        run.clear();
    };
    // The closing entry is left out. Characters scrolled off to the left are skipped whole,
    // including a wide character only partly off screen.
    for (size_t k = 0; k + 1 < columns_.size(); ++k) {
        intptr_t column = columns_[k] - left_;
        if (column < 0) continue;
        if (column >= layout.textWidth) break;
        uint8_t style = styles_[k];
        TerminalLook look = StyleLook(style, listing_.Style(style));
        if (offsets_[k] >= selectionStart && offsets_[k] < selectionEnd) look.attributes |= LOOK_REVERSE;
        int cellX = x + (int)column;
        // A run breaks on a change of look or a gap in cells, such as one left by a skipped
        // character.
        if (run.empty() || memcmp(&look, &runLook, sizeof look) != 0 || cellX != runEnd) {
            flush();
            runLook = look;
            runX = cellX;
        }
        int cells = (int)(columns_[k + 1] - columns_[k]);
        // A tab is drawn as one space for each cell it covers.
        if (points_[k] == '\t')
            run.insert(run.end(), (size_t)cells, ' ');
        else
            run.push_back(points_[k]);
        runEnd = cellX + cells;
    }
    flush();
    if (line == caretLine) {
        // CaretColumn decodes the same line again, so this comes after the arrays have been used
        // for drawing.
        intptr_t column = CaretColumn(doc, line, doc.Caret()) - left_;
        if (column >= 0 && column < layout.textWidth) {
            caretX_ = x + (int)column;
            caretY_ = row;
        }
    }
}

void TerminalView::PaintBytes(HWND window, const Layout& layout, const ListingDocument& doc, intptr_t caretLine) {
    // The bytes the current line stands for: from its offset up to the next
    // line's; a fold's header stands for the whole fold, up to the line
    // after it.
    const uint32_t start = file_.base + (uint32_t)doc.LineState(caretLine);
    intptr_t next = caretLine + 1;
    if (doc.FoldLevel(caretLine) & SC_FOLDLEVELHEADERFLAG) next = doc.LastChild(caretLine) + 1;
    uint32_t end = start;
    // The last line has no next offset, so its range is empty; an end below the start is also made
    // empty.
    if (next < doc.LineCount()) end = file_.base + (uint32_t)doc.LineState(next);
    if (end < start) end = start;
    const int rows = layout.hexRows - 1;
    uint64_t first = (start & ~(uint64_t)(BYTES_PER_ROW - 1));
    // A row before for context, unless the range needs all the rows.
    if (first >= BYTES_PER_ROW && end - first <= (uint64_t)(rows - 1) * BYTES_PER_ROW) first -= BYTES_PER_ROW;
    std::vector<uint8_t> bytes((size_t)rows * BYTES_PER_ROW);
    // Nothing is read without a reader or past the file's size. Rows and bytes beyond what was
    // read stay blank.
    size_t read = file_.read && first < file_.size ? file_.read(file_.context, first, bytes.data(), bytes.size()) : 0;

    TerminalLook rule = TerminalSystemLook(TERMINAL_LOOK_FRAME);
    // A horizontal rule across the width, with the title drawn over it from the third cell.
    std::vector<uint32_t> line((size_t)layout.width, 0x2500);
    TerminalTextW(window, 0, layout.hexTop, line.data(), (int)line.size(), &rule);
    char title[96];
    // The title names the last byte of the range; an empty range shows only the offset.
    if (end > start)
        snprintf(title, sizeof title, " bytes 0x%08" PRIX32 " to 0x%08" PRIX32 " ", start, end - 1);
    else
        snprintf(title, sizeof title, " offset 0x%08" PRIX32 " ", start);
    TerminalTextA(window, 2, layout.hexTop, title, -1, &rule);

    TerminalLook margin = StyleLook(MARGIN_STYLE, listing_.Style(MARGIN_STYLE));
    TerminalLook marked = Plain;
    marked.attributes |= LOOK_REVERSE;
    for (int row = 0; row < rows; ++row) {
        int y = layout.hexTop + 1 + row;
        TerminalFill(window, 0, y, layout.width, &Plain);
        uint64_t at = first + (uint64_t)row * BYTES_PER_ROW;
        if (at >= first + read) continue;
        char text[24];
        snprintf(text, sizeof text, "%08" PRIX64 "  ", at);
        int x = TerminalTextA(window, 0, y, text, -1, &margin);
        // After the offset come 16 groups of three cells with one extra cell after the eighth,
        // then the characters column.
        int ascii = x + BYTES_PER_ROW * 3 + 2;
        for (int i = 0; i < BYTES_PER_ROW && at + (uint64_t)i < first + read; ++i) {
            uint64_t offset = at + (uint64_t)i;
            uint8_t byte = bytes[(size_t)(offset - first)];
            const TerminalLook* look = offset >= start && offset < end ? &marked : &Plain;
            // The gap to the next byte of the range is marked too.
            bool joined = offset + 1 < end && offset >= start && i + 1 < BYTES_PER_ROW;
            snprintf(text, sizeof text, "%02X%s", byte, joined ? (i == 7 ? "  " : " ") : "");
            TerminalTextA(window, x + i * 3 + (i >= 8), y, text, -1, look);
            // Bytes outside printable ASCII show as '.'.
            char shown = byte >= 0x20 && byte < 0x7F ? (char)byte : '.';
            TerminalTextA(window, ascii + i, y, &shown, 1, look);
        }
    }
}

void TerminalView::PaintStatus(HWND window, const Layout& layout, const ListingDocument& doc, intptr_t caretLine) {
    TerminalLook look = TerminalSystemLook(TERMINAL_LOOK_STATUS);
    const int y = layout.height - 1;
    TerminalFill(window, 0, y, layout.width, &look);
    if (helpShown_) {
        TerminalTextA(window, 0, y, Help, -1, &look);
        return;
    }
    const char* name = file_.templateName ? file_.templateName(file_.context) : nullptr;
    const char* slash = name ? strrchr(name, '/') : nullptr;
    // The name is cut after its last '/'; with no name, nothing is shown.
    const char* shownName = slash ? slash + 1 : name ? name : "";
    char left[160];
    // While the template runs the caret follows the growing end: only the
    // template and the count show.
    if (running_)
        snprintf(left, sizeof left, " %s", shownName);
    else
        snprintf(left, sizeof left, " Line %" PRIdPTR " of %" PRIdPTR "   0x%08" PRIX32 "   %s",
                 caretLine + doc.DroppedLines() + 1, doc.LineCount() + doc.DroppedLines(),
                 file_.base + (uint32_t)doc.LineState(caretLine), shownName);
    TerminalTextA(window, 0, y, left, -1, &look);
    char right[64];
    if (running_)
        snprintf(right, sizeof right, "running: %" PRIdPTR " lines ", doc.LineCount() + doc.DroppedLines());
    else
        snprintf(right, sizeof right, "F1 help ");
    int width = (int)strlen(right);
    // Right-aligned. On a narrow screen it is drawn over the end of the left text.
    TerminalTextA(window, std::max(layout.width - width, 0), y, right, width, &look);
}
