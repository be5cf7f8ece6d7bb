/*
 * Provides the terminal's dialog controls: a one-line edit field, a list cursor, Enter/Esc
 * handling, wrapped text and button hit tests. The edit field stores code points and converts them
 * through UTF-16 to and from the ANSI code page. SetText, Key, Character, Click and Draw all share
 * the field's text, caret, selection flag and scroll offset. Draw moves the scroll offset so the
 * caret stays visible, and Click reads that offset, so a click is mapped against the text as it
 * was last drawn. In a list position, Select clamps the index and then calls Show, which moves the
 * top row.
 */
#include "dialog_controls.h"

#include <string.h>

#include <algorithm>

namespace {

// UTF-16 for the code page conversions, pairs for the characters beyond.
std::vector<WCHAR> Utf16(const std::vector<uint32_t>& text) {
    // Code points from 0x10000 up become surrogate pairs. For 0x1F600, subtracting 0x10000 leaves
    // 0xF600; the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
    // Smaller values pass through as a single unit.
    std::vector<WCHAR> wide;
    for (uint32_t c : text) {
        if (c >= 0x10000) {
            wide.push_back((WCHAR)(0xD800 + ((c - 0x10000) >> 10)));
            wide.push_back((WCHAR)(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            wide.push_back((WCHAR)c);
        }
    }
    return wide;
}

}  // namespace

void EditField::SetText(const char* ansi) {
    text_.clear();
    int length = (int)strlen(ansi);
    // An n-byte string gives at most n UTF-16 units, so length + 1 units is room enough. An empty
    // string skips the call, and a failed conversion returns 0 units, which leaves the text empty.
    std::vector<WCHAR> wide((size_t)length + 1);
    int units = length ? MultiByteToWideChar(CP_ACP, 0, ansi, length, wide.data(), length + 1) : 0;
    for (int i = 0; i < units; ++i) {
        uint32_t c = wide[(size_t)i];
        // Joins a high surrogate with the unit after it, undoing what Utf16 does: 0xD83D followed
        // by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate in the last
        // position is kept on its own.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) c = 0x10000 + ((c - 0xD800) << 10) + (wide[(size_t)++i] - 0xDC00u);
        text_.push_back(c);
    }
    // The caret goes to the end, and any non-empty text starts selected, so the first character
    // typed, Backspace or Delete replaces all of it.
    caret_ = text_.size();
    selected_ = !text_.empty();
    scroll_ = 0;
}

std::string EditField::Text() const {
    std::vector<WCHAR> wide = Utf16(text_);
    if (wide.empty()) return std::string();
    // The first call only measures the result and the second one fills it. A result of 0 means the
    // conversion failed, and the function then returns an empty string.
    int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string ansi((size_t)std::max(length, 0), '\0');
    if (length > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), &ansi[0], length, nullptr, nullptr);
    return ansi;
}

// Only what the code page holds, and no more bytes than the limit.
bool EditField::Fits(const std::vector<uint32_t>& text) const {
    std::vector<WCHAR> wide = Utf16(text);
    if (wide.empty()) return true;
    BOOL lacking = FALSE;
    // The last argument is set when some character has no form in the code page and a default was
    // put in its place. The text fits only if it converts, nothing was substituted and the byte
    // count is at most limit_. With a limit of 3 bytes, a character needing two bytes next to two
    // single-byte ones is rejected.
    int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, &lacking);
    return length > 0 && !lacking && (size_t)length <= limit_;
}

void EditField::DropSelection() {
    // The selection always covers the whole text, so dropping it empties the field.
    if (!selected_) return;
    text_.clear();
    caret_ = 0;
    selected_ = false;
}

bool EditField::Key(WPARAM key, bool& changed) {
    changed = false;
    switch (key) {
    // With text selected, Left jumps to the start and Right to the end, and the selection is then
    // cleared below. Without a selection, each key moves one character and stops at either end.
    case VK_LEFT: caret_ = selected_ ? 0 : caret_ > 0 ? caret_ - 1 : 0; break;
    case VK_RIGHT: caret_ = selected_ ? text_.size() : std::min(caret_ + 1, text_.size()); break;
    case VK_HOME: caret_ = 0; break;
    case VK_END: caret_ = text_.size(); break;
    case VK_DELETE:
        if (selected_) {
            DropSelection();
            changed = true;
        } else if (caret_ < text_.size()) {
            text_.erase(text_.begin() + (ptrdiff_t)caret_);
            changed = true;
        }
        break;
    // Keys the field does not handle return at once, so the selection survives them.
    default: return false;
    }
    // Every key the field handles ends the selection, including keys that only move the caret.
    selected_ = false;
    return true;
}

bool EditField::Character(uint32_t character, bool& changed) {
    changed = false;
    // Character 8 is Backspace. When the caret is at 0 and nothing is selected, the key is still
    // taken (true), but changed stays false.
    if (character == 8) {
        if (selected_) {
            DropSelection();
        } else if (caret_ > 0) {
            text_.erase(text_.begin() + (ptrdiff_t)--caret_);
        } else {
            return true;
        }
        changed = true;
        return true;
    }
    // Control characters and DEL are refused so the dialog can handle them itself.
    if (character < 0x20 || character == 0x7F) return false;
    // Builds the candidate text: a selection is replaced as a whole, otherwise the character goes
    // in at the caret. When the result fails Fits, the character is swallowed (the call returns
    // true) and the text and caret stay as they were.
    std::vector<uint32_t> typed = selected_ ? std::vector<uint32_t>() : text_;
    size_t at = selected_ ? 0 : caret_;
    typed.insert(typed.begin() + (ptrdiff_t)at, character);
    if (!Fits(typed)) return true;
    text_ = typed;
    caret_ = at + 1;
    selected_ = false;
    changed = true;
    return true;
}

void EditField::Click(int column) {
    selected_ = false;
    size_t index = scroll_;
    // Starting at the first visible character, whole characters are added while their cells end at
    // or before the clicked column. A 2-cell character clicked at column 1 (0 + 2 > 1) therefore
    // leaves the caret in front of it.
    int cells = 0;
    while (index < text_.size() && cells + TerminalCharWidth(text_[index]) <= column)
        cells += TerminalCharWidth(text_[index++]);
    caret_ = index;
}

void EditField::Draw(HWND window, int x, int y, int width, bool focused) {
    // The caret stays in view: the text scrolls under it.
    if (caret_ < scroll_) scroll_ = caret_;
    // cellsFrom adds up the cell widths between two indices. The scroll offset moves forward until
    // the text from scroll_ to the caret fills fewer than width cells, which leaves one cell for
    // the caret itself. For example, with width 10, caret 12 over narrow characters and scroll_ 0,
    // scrolling stops at 3 with 9 cells.
    auto cellsFrom = [&](size_t from, size_t to) {
        int cells = 0;
        for (size_t i = from; i < to; ++i) cells += TerminalCharWidth(text_[i]);
        return cells;
    };
    while (scroll_ < caret_ && cellsFrom(scroll_, caret_) >= width) ++scroll_;
    TerminalLook field = TerminalSystemLook(TERMINAL_LOOK_FIELD);
    TerminalLook look = field;
    if (selected_ && focused) look = TerminalSystemLook(TERMINAL_LOOK_SELECTED);
    TerminalFill(window, x, y, width, &field);
    size_t shown = scroll_;
    // Only whole characters that fit inside width are drawn, so a wide character at the edge is
    // left out rather than cut in half.
    int cells = 0;
    while (shown < text_.size() && cells + TerminalCharWidth(text_[shown]) <= width) cells += TerminalCharWidth(text_[shown++]);
    TerminalTextW(window, x, y, text_.data() + scroll_, (int)(shown - scroll_), &look);
    if (focused) TerminalCursor(window, x + cellsFrom(scroll_, caret_), y);
}

bool ListPosition::Key(WPARAM key, int rows) {
    // With an empty list, the navigation keys are still reported as taken, so they go nowhere
    // else, but nothing moves.
    if (count <= 0) return key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT || key == VK_HOME || key == VK_END;
    // A page is one row less than the view, so one row stays visible across the jump, and a page
    // is never less than 1.
    int page = std::max(rows - 1, 1);
    switch (key) {
    // With nothing selected (-1), Up and Down both land on 0, because Select clamps the index into
    // 0..count-1.
    case VK_UP: Select(selected > 0 ? selected - 1 : 0, rows); return true;
    case VK_DOWN: Select(selected + 1, rows); return true;
    case VK_PRIOR: Select(selected - page, rows); return true;
    case VK_NEXT: Select(selected + page, rows); return true;
    case VK_HOME: Select(0, rows); return true;
    case VK_END: Select(count - 1, rows); return true;
    default: return false;
    }
}

void ListPosition::Wheel(int delta, int rows) {
    // Each wheel event scrolls three rows whatever its size. The top is clamped so that the last
    // screen is full, and the selection does not change.
    top = std::clamp(top + (delta > 0 ? -3 : 3), 0, std::max(count - rows, 0));
}

void ListPosition::Select(int index, int rows) {
    if (count <= 0) return;
    selected = std::clamp(index, 0, count - 1);
    Show(rows);
}

void ListPosition::Show(int rows) {
    if (selected < 0) return;
    if (selected < top) top = selected;
    // For example, with 5 rows, selected 9 and top 0, the top becomes 5, so the selection shows as
    // the bottom row.
    if (selected >= top + rows) top = selected - rows + 1;
}

bool DialogKey(HWND dialog, WPARAM key) {
    // The comma operator sends the command first and then yields true.
    if (key == VK_RETURN) return SendMessageA(dialog, WM_COMMAND, IDOK, 0), true;
    if (key == VK_ESCAPE) return SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0), true;
    return false;
}

int DrawWrapped(HWND window, int x, int y, int width, int rows, const char* text, const TerminalLook* look) {
    int length = (int)strlen(text), row = 0;
    // At least one row is drawn, even for empty text. Each pass draws `taken` bytes and moves
    // ahead by `next`, which the line-break function reports separately.
    for (int at = 0; row < rows && (at < length || row == 0);) {
        int next;
        int taken = TerminalLineBreak(text + at, length - at, width, &next);
        TerminalTextA(window, x, y + row++, text + at, taken, look);
        at += next;
    }
    return row;
}

bool OnButton(LPARAM where, int x, int y, const char* text) {
    std::string shown;
    // Hides the mnemonic markers: a single & is dropped and && becomes &, so "&Find" is measured
    // as "Find".
    for (const char* p = text; *p; ++p)
        if (*p != '&' || p[1] == '&') shown += *p == '&' ? *++p : *p;
    // The hit box is the visible label's width plus four cells for the brackets and spaces, and it
    // covers row y only.
    int column = GET_X_LPARAM(where);
    // "[ Text ]"
    return GET_Y_LPARAM(where) == y && column >= x && column < x + TerminalTextWidthA(shown.c_str(), -1) + 4;
}
