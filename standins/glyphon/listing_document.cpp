#include "listing_document.h"

#include <algorithm>
#include <cstring>

#include "case_folding.h"

namespace {

bool IsHeader(int32_t level) { return (level & SC_FOLDLEVELHEADERFLAG) != 0; }
bool IsWhitespace(int32_t level) { return (level & SC_FOLDLEVELWHITEFLAG) != 0; }
int32_t LevelNumber(int32_t level) { return level & SC_FOLDLEVELNUMBERMASK; }

// Where a match can start: at one of the few bytes that match the needle's
// first byte, found with memchr, which a listing of hundreds of megabytes
// needs for a search to come back at once. Bytes with many case forms fall
// back to looking at every position.
class FirstByteScan {
public:
    FirstByteScan(const char* text, intptr_t length, bool forward, unsigned char first, const unsigned char* fold)
        : text_(text), length_(length), forward_(forward) {
        for (int b = 0; b < 256 && count_ <= kMax; ++b)
            if (fold ? fold[b] == fold[first] : b == first) {
                if (count_ < kMax) bytes_[count_] = static_cast<unsigned char>(b);
                ++count_;
            }
        if (count_ > kMax)
            count_ = 0;
        for (intptr_t& next : next_)
            next = forward ? -1 : kNone;
    }

    // The first candidate at or after `pos` (forward), at or before it
    // (backward); past the text's end, or -1, when there is none.
    intptr_t From(intptr_t pos) {
        if (count_ == 0)
            return pos;
        intptr_t best = forward_ ? kNone : -1;
        for (int i = 0; i < count_; ++i) {
            intptr_t& next = next_[i];
            if (forward_) {
                if (next != kNone && next < pos) {
                    const void* at = pos < length_ ? memchr(text_ + pos, bytes_[i], static_cast<size_t>(length_ - pos)) : nullptr;
                    next = at ? static_cast<const char*>(at) - text_ : kNone;
                }
                best = std::min(best, next);
            } else {
                if (next != -1 && next > pos) {
                    const void* at = pos >= 0 ? memrchr(text_, bytes_[i], static_cast<size_t>(pos + 1)) : nullptr;
                    next = at ? static_cast<const char*>(at) - text_ : -1;
                }
                best = std::max(best, next);
            }
        }
        return best;
    }

private:
    static constexpr int kMax = 4;
    static constexpr intptr_t kNone = INTPTR_MAX;
    const char* text_;
    intptr_t length_;
    bool forward_;
    unsigned char bytes_[kMax] = {};
    int count_ = 0;
    intptr_t next_[kMax];
};

char BraceOpposite(char ch) {
    switch (ch) {
    case '(': return ')';
    case ')': return '(';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    case '<': return '>';
    case '>': return '<';
    default: return 0;
    }
}

}  // namespace

ListingDocument::ListingDocument()
    : starts_{0},
      states_{0},
      // Scintilla's defaults: line numbers, a 16-pixel symbol margin, then
      // empty symbol margins.
      margins_{{kMarginNumber, 0, false},
               {kMarginSymbol, 16, false},
               {kMarginSymbol, 0, false},
               {kMarginSymbol, 0, false},
               {kMarginSymbol, 0, false}} {
    levels_.push_back(SC_FOLDLEVELBASE);
    flags_.push_back(0);
}

// Room for `more` elements, growing geometrically as insert would.
template <typename Container>
static void Reserve(Container& v, size_t more) {
    size_t needed = v.size() + more;
    if (needed > v.capacity()) v.reserve(needed > 2 * v.capacity() ? needed : 2 * v.capacity());
}

template <typename T>
static void Reserve(MappedVector<T>& v, size_t more) {
    v.reserve_more(more);
}

void ListingDocument::Append(const char* text, size_t length, uint8_t style) {
    if (text == nullptr || length == 0)
        return;
    // Most appends are a piece of a line: only the text and its styles grow.
    size_t lineEnd = 0;
    while (lineEnd < length && text[lineEnd] != '\r' && text[lineEnd] != '\n') lineEnd++;
    if (lineEnd == length) {
        Reserve(text_, length);
        Reserve(styles_, length);
        text_.append(text, length);
        styles_.append(length, static_cast<char>(style));
        return;
    }
    const intptr_t position = Length();
    const intptr_t linesBefore = LineCount();
    char previous = position > 0 ? text_.back() : 0;
    // Every allocation comes first, so that running out of memory leaves the
    // document as it was.
    size_t newLines = 0;
    for (size_t i = 0; i < length; i++)
        if (text[i] == '\r' || (text[i] == '\n' && (i ? text[i - 1] : previous) != '\r')) newLines++;
    Reserve(text_, length);
    Reserve(styles_, length);
    Reserve(starts_, newLines);
    Reserve(states_, newLines);
    Reserve(levels_, newLines);
    Reserve(flags_, newLines);
    text_.append(text, length);
    styles_.append(length, static_cast<char>(style));
    for (size_t i = 0; i < length; i++) {
        const char ch = text[i];
        const intptr_t after = position + static_cast<intptr_t>(i) + 1;
        if (ch == '\n') {
            // After a CR the line already started at this LF; the pair is one
            // line end, so the line now starts after the LF.
            if (previous == '\r')
                starts_.back() = after;
            else
                starts_.push_back(after);
        } else if (ch == '\r') {
            starts_.push_back(after);
        }
        previous = ch;
    }
    const intptr_t added = LineCount() - linesBefore;
    if (added == 0)
        return;
    states_.insert(states_.end(), static_cast<size_t>(added), 0);
    levels_.append(static_cast<size_t>(added), SC_FOLDLEVELBASE);
    // Scintilla's view inserts the new lines' fold display state at the line
    // after the insertion point, or at its line when that is a line start: an
    // empty last line thus hands its hidden/contracted state to the new last
    // line.
    // The insertion point is on the old last line, or on the line before it
    // when a leading LF joined a trailing CR.
    intptr_t line = linesBefore - 1;
    if (LineStart(line) > position)
        line--;
    if (position > LineStart(line))
        line++;
    flags_.insert(static_cast<size_t>(line), static_cast<size_t>(added), 0);
    if (static_cast<intptr_t>(starts_.size()) > kOpenLines + kFreezeBatch)
        FreezeOldLines();
}

void ListingDocument::FreezeOldLines() {
    const intptr_t block = FrozenLines::kBlockLines;
    size_t lines = 0;
    while (static_cast<intptr_t>(starts_.size() - lines) > kOpenLines + block) {
        const intptr_t* starts = &starts_[lines];
        if (!FrozenLines::Fits(starts[block] - starts[0]))
            break;
        frozen_.Freeze(starts, &states_[lines], &styles_[static_cast<size_t>(starts[0] - starts_[0])]);
        lines += static_cast<size_t>(block);
    }
    styles_.erase(0, static_cast<size_t>(starts_[lines] - starts_[0]));
    starts_.erase(starts_.begin(), starts_.begin() + static_cast<ptrdiff_t>(lines));
    states_.erase(states_.begin(), states_.begin() + static_cast<ptrdiff_t>(lines));
}

void ListingDocument::ThawFrom(intptr_t line) {
    if (line >= FirstOpenLine())
        return;
    std::vector<intptr_t> starts;
    std::vector<int32_t> states;
    std::string styles;
    frozen_.ThawFrom(line, starts, states, styles);
    starts_.insert(starts_.begin(), starts.begin(), starts.end());
    states_.insert(states_.begin(), states.begin(), states.end());
    styles_.insert(0, styles);
}

void ListingDocument::DeleteRange(intptr_t position, intptr_t length) {
    const intptr_t total = Length();
    if (position < 0 || length <= 0 || position > total || length > total - position)
        return;
    columnCache_ = ColumnCache();
    // Everything goes only when no line has been dropped before.
    if (position == 0 && length == total && droppedLines_ == 0) {
        DeleteAll();
        return;
    }
    // The lines it changes, and the one before, which a joined line end
    // involves, must be open.
    ThawFrom(LineFromPosition(position) - 1);
    const intptr_t linesBefore = LineCount();
    // The per-line data and the line starts look at the bytes around the
    // deletion, so they go before the text does.
    RemoveLineData(position, length);
    RemoveLineStarts(position, length);
    text_.erase(static_cast<size_t>(position), static_cast<size_t>(position + length));
    styles_.erase(static_cast<size_t>(position - starts_[0]), static_cast<size_t>(length));
    RemoveDisplayState(position, linesBefore - LineCount());
    MoveSelectionForDeletion(position, length);
}

void ListingDocument::DeleteAll() {
    // Scintilla reinitialises per-line data when everything goes, while
    // the view keeps the old last line's display state.
    const uint8_t lastFlags = flags_.back();
    ThawFrom(0);
    text_.clear();
    styles_.clear();
    starts_.assign(1, 0);
    states_.assign(1, 0);
    levels_.assign(1, SC_FOLDLEVELBASE);
    flags_.assign(1, lastFlags);
    caret_ = anchor_ = 0;
}

// Per-line data goes line by line in the order Scintilla's cell buffer
// removes lines: the line after the deleted line end each time, and last
// the line after a CR that the deletion joins to a following LF.
void ListingDocument::RemoveLineData(intptr_t position, intptr_t length) {
    const intptr_t linePosition = LineFromPosition(position);
    intptr_t lineRemove = linePosition + 1;
    const char chBefore = CharAt(position - 1);
    bool ignoreNL = false;
    if (chBefore == '\r' && CharAt(position) == '\n') {
        lineRemove++;
        ignoreNL = true;
    }
    intptr_t removed = 0;
    for (intptr_t i = 0; i < length; i++) {
        const char ch = text_[static_cast<size_t>(position + i)];
        if (ch == '\r') {
            if (CharAt(position + i + 1) != '\n')
                removed++;
        } else if (ch == '\n') {
            if (ignoreNL)
                ignoreNL = false;
            else
                removed++;
        }
    }
    const char chAfter = CharAt(position + length);
    const bool joinsCrLf = chBefore == '\r' && chAfter == '\n';

    intptr_t lines = LineCount();
    auto removeLineData = [&](intptr_t index, intptr_t count) {
        for (intptr_t j = 0; j < count; j++) {
            // Scintilla merges a removed header flag into the line before,
            // except that removing the last line clears it there.
            const uint16_t header = levels_[static_cast<size_t>(index + j)] & SC_FOLDLEVELHEADERFLAG;
            lines--;
            uint16_t& before = levels_[static_cast<size_t>(index - 1)];
            if (index == lines)
                before &= static_cast<uint16_t>(~SC_FOLDLEVELHEADERFLAG);
            else
                before |= header;
        }
        const intptr_t open = index - FirstOpenLine();
        states_.erase(states_.begin() + open, states_.begin() + open + count);
        levels_.erase(static_cast<size_t>(index), static_cast<size_t>(index + count));
    };
    if (removed > 0)
        removeLineData(lineRemove, removed);
    if (joinsCrLf)
        removeLineData(lineRemove - 1, 1);
}

// Line starts: those up to the deletion stay, those past it shift, and the
// byte before the deletion may end a line depending on what follows.
void ListingDocument::RemoveLineStarts(intptr_t position, intptr_t length) {
    const char chBefore = CharAt(position - 1);
    const char chAfter = CharAt(position + length);
    const bool junctionEndsLine =
        position > 0 && (chBefore == '\n' || (chBefore == '\r' && chAfter != '\n'));
    auto first = std::lower_bound(starts_.begin() + 1, starts_.end(), position);
    auto last = std::lower_bound(first, starts_.end(), position + length + 1);
    auto shifted = starts_.erase(first, last);
    if (junctionEndsLine)
        shifted = starts_.insert(shifted, position) + 1;
    for (; shifted != starts_.end(); ++shifted)
        *shifted -= length;
}

// The view drops display state from the line after the deletion point, or
// from its line when the deletion starts at a line start.
void ListingDocument::RemoveDisplayState(intptr_t position, intptr_t linesRemoved) {
    if (linesRemoved <= 0)
        return;
    intptr_t line = LineFromPosition(position);
    if (position > LineStart(line))
        line++;
    flags_.erase(static_cast<size_t>(line), static_cast<size_t>(line + linesRemoved));
}

void ListingDocument::MoveSelectionForDeletion(intptr_t position, intptr_t length) {
    auto moveForDeletion = [&](intptr_t& p) {
        if (p > position)
            p = p > position + length ? p - length : position;
    };
    moveForDeletion(caret_);
    moveForDeletion(anchor_);
}

intptr_t ListingDocument::LineStart(intptr_t line) const {
    if (line <= 0)
        return 0;
    if (line >= LineCount())
        return Length();
    if (line >= FirstOpenLine())
        return starts_[static_cast<size_t>(line - FirstOpenLine())];
    return frozen_.LineStart(line);
}

intptr_t ListingDocument::LineEndWithoutEol(intptr_t line) const {
    if (line >= LineCount())
        return Length();
    if (line < 0)
        line = 0;
    const intptr_t start = LineStart(line);
    intptr_t end = LineStart(line + 1);
    if (end > start && text_[static_cast<size_t>(end - 1)] == '\n')
        end--;
    if (end > start && text_[static_cast<size_t>(end - 1)] == '\r')
        end--;
    return end;
}

intptr_t ListingDocument::LineFromPosition(intptr_t position) const {
    // The caret normally sits on the last line while text is appended.
    if (position >= starts_.back())
        return LineCount() - 1;
    if (position <= 0)
        return 0;
    if (position < starts_[0])
        return frozen_.LineFromPosition(position);
    return FirstOpenLine() +
           static_cast<intptr_t>(std::upper_bound(starts_.begin(), starts_.end(), position) - starts_.begin()) - 1;
}

char ListingDocument::CharAt(intptr_t position) const {
    if (position < 0 || position >= Length())
        return 0;
    return text_[static_cast<size_t>(position)];
}

uint8_t ListingDocument::StyleAt(intptr_t position) const {
    if (position < 0 || position >= Length())
        return 0;
    const intptr_t line = LineFromPosition(position);
    return LineStyles(line)[position - LineStart(line)];
}

const uint8_t* ListingDocument::LineStyles(intptr_t line) const {
    line = std::clamp<intptr_t>(line, 0, LineCount() - 1);
    if (line < FirstOpenLine())
        return frozen_.LineStyles(line);
    return reinterpret_cast<const uint8_t*>(styles_.data()) + (starts_[static_cast<size_t>(line - FirstOpenLine())] - starts_[0]);
}

bool ListingDocument::EndsWithLineEnd() const {
    return !text_.empty() && (text_.back() == '\r' || text_.back() == '\n');
}

intptr_t ListingDocument::Column(intptr_t position) const {
    const intptr_t end = std::min(position, Length());
    const intptr_t start = LineStart(LineFromPosition(position));
    // Aligned output asks for the caret's column after every piece of a line
    // that keeps growing: counting on from the last answer on the same line
    // keeps a long line linear. Appending never changes text already there;
    // a deletion forgets the answer.
    intptr_t i = start, column = 0;
    if (columnCache_.lineStart == start && columnCache_.position <= end) {
        i = columnCache_.position;
        column = columnCache_.column;
    }
    // Runs without a tab count one column a byte; a line end stops the count.
    const char* p = text_.data() + std::max<intptr_t>(i, 0);
    const char* stop = text_.data() + std::max<intptr_t>(end, 0);
    while (p < stop) {
        const char* tab = static_cast<const char*>(memchr(p, '\t', static_cast<size_t>(stop - p)));
        const char* runEnd = tab ? tab : stop;
        const char* cr = static_cast<const char*>(memchr(p, '\r', static_cast<size_t>(runEnd - p)));
        const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>((cr ? cr : runEnd) - p)));
        if (lf || cr)
            return column + ((lf ? lf : cr) - p);
        column += runEnd - p;
        p = runEnd;
        if (tab) {
            column = (column / kTabWidth + 1) * kTabWidth;
            p++;
        }
    }
    if (end >= start) columnCache_ = {start, end, column};
    return column;
}

int32_t ListingDocument::LineState(intptr_t line) const {
    if (line < 0 || line >= LineCount())
        return 0;
    if (line < FirstOpenLine())
        return frozen_.LineState(line);
    return states_[static_cast<size_t>(line - FirstOpenLine())];
}

int32_t ListingDocument::SetLineState(intptr_t line, int32_t state) {
    if (line < 0 || line >= LineCount())
        return state;
    ThawFrom(line);
    int32_t& held = states_[static_cast<size_t>(line - FirstOpenLine())];
    const int32_t previous = held;
    held = state;
    return previous;
}

int32_t ListingDocument::FoldLevel(intptr_t line) const {
    if (line < 0 || line >= LineCount())
        return SC_FOLDLEVELBASE;
    return levels_[static_cast<size_t>(line)];
}

int32_t ListingDocument::SetFoldLevel(intptr_t line, int32_t level) {
    // As in Scintilla without automatic folding, a level change does not by
    // itself show or hide lines.
    if (line < 0 || line >= LineCount())
        return level;
    const int32_t previous = levels_[static_cast<size_t>(line)];
    levels_[static_cast<size_t>(line)] = static_cast<uint16_t>(level);
    if (IsHeader(level))
        hasHeaders_ = true;
    return previous;
}

intptr_t ListingDocument::FoldParent(intptr_t line) const {
    const int32_t level = LevelNumber(FoldLevel(line));
    for (intptr_t look = std::min(line - 1, LineCount() - 1); look >= 0; look--) {
        const int32_t tried = levels_[static_cast<size_t>(look)];
        if (IsHeader(tried) && LevelNumber(tried) < level)
            return look;
    }
    return -1;
}

intptr_t ListingDocument::LastChildOf(intptr_t line, int32_t levelStart) const {
    const intptr_t lines = LineCount();
    intptr_t last = line;
    while (last < lines - 1) {
        const int32_t next = FoldLevel(last + 1);
        if (!IsWhitespace(next) && LevelNumber(next) <= levelStart)
            break;
        last++;
    }
    // Whitespace swallowed at the end belongs to the enclosing fold.
    if (last > line && levelStart > LevelNumber(FoldLevel(last + 1)) &&
        IsWhitespace(FoldLevel(last)))
        last--;
    return last;
}

intptr_t ListingDocument::LastChild(intptr_t line) const {
    return LastChildOf(line, LevelNumber(FoldLevel(line)));
}

bool ListingDocument::FoldExpanded(intptr_t line) const {
    // Scintilla answers lines outside with the nearest line's flag.
    line = std::clamp<intptr_t>(line, 0, LineCount() - 1);
    return (flags_[static_cast<size_t>(line)] & kContracted) == 0;
}

bool ListingDocument::LineVisible(intptr_t line) const {
    if (line >= LineCount())
        return true;
    if (line < 0)
        line = 0;
    return (flags_[static_cast<size_t>(line)] & kHidden) == 0;
}

intptr_t ListingDocument::VisibleLine(intptr_t line, int direction) const {
    const intptr_t lines = LineCount();
    if (line < 0 || line >= lines)
        return -1;
    // The lines a contracted fold hides are passed by their flags alone.
    const uint8_t* flags = flags_.data();
    while (line >= 0 && line < lines && (flags[line] & kHidden))
        line += direction;
    return line < lines ? line : -1;
}


void ListingDocument::SetVisibleRange(intptr_t first, intptr_t last, bool visible) {
    if (first > last || first < 0 || last >= LineCount())
        return;
    for (intptr_t line = first; line <= last; line++) {
        uint8_t& flags = flags_[static_cast<size_t>(line)];
        flags = visible ? static_cast<uint8_t>(flags & ~kHidden) : static_cast<uint8_t>(flags | kHidden);
    }
}

void ListingDocument::SetExpanded(intptr_t line, bool expanded) {
    if (line < 0 || line >= LineCount())
        return;
    uint8_t& flags = flags_[static_cast<size_t>(line)];
    flags = expanded ? static_cast<uint8_t>(flags & ~kContracted) : static_cast<uint8_t>(flags | kContracted);
}

// Shows the fold's lines, leaving the contents of contracted inner folds
// hidden. Returns the fold's last line.
intptr_t ListingDocument::ExpandLine(intptr_t line) {
    const intptr_t last = LastChild(line);
    line++;
    intptr_t runStart = line;
    while (line <= last) {
        if (IsHeader(FoldLevel(line))) {
            SetVisibleRange(runStart, line, true);
            line = FoldExpanded(line) ? ExpandLine(line) : LastChild(line);
            runStart = line + 1;
        }
        line++;
    }
    if (runStart <= last)
        SetVisibleRange(runStart, last, true);
    return last;
}

void ListingDocument::ExpandHeader(intptr_t header) {
    if (!LineVisible(header)) {
        EnsureVisible(header);
        GoToLine(header);
    }
    SetExpanded(header, true);
    ExpandLine(header);
}

void ListingDocument::ContractHeader(intptr_t header) {
    // A header without lines in its fold stays expanded, as in Scintilla.
    const intptr_t last = LastChild(header);
    if (last > header) {
        SetExpanded(header, false);
        SetVisibleRange(header + 1, last, false);
    }
}

void ListingDocument::ToggleFold(intptr_t line) {
    if (line < 0)
        return;
    // Scintilla toggles the enclosing fold when the line is not a header.
    if (!IsHeader(FoldLevel(line))) {
        line = FoldParent(line);
        if (line < 0)
            return;
    }
    if (FoldExpanded(line))
        ContractHeader(line);
    else
        ExpandHeader(line);
}

void ListingDocument::EnsureVisible(intptr_t line) {
    if (LineVisible(line))
        return;
    intptr_t look = line;
    int32_t lookLevel = FoldLevel(look);
    while (look > 0 && IsWhitespace(lookLevel))
        lookLevel = FoldLevel(--look);
    intptr_t parent = FoldParent(look);
    if (parent < 0)
        parent = FoldParent(line);
    if (parent >= 0) {
        if (parent != line)
            EnsureVisible(parent);
        if (!FoldExpanded(parent)) {
            SetExpanded(parent, true);
            ExpandLine(parent);
        }
    }
}

intptr_t ListingDocument::ExpandFoldAtCaret() {
    intptr_t header = LineFromPosition(caret_);
    if (!IsHeader(FoldLevel(header)))
        header = FoldParent(header);
    if (header < 0)
        return -1;
    ExpandHeader(header);
    return header;
}

intptr_t ListingDocument::ContractFoldAtCaret() {
    const intptr_t caretLine = LineFromPosition(caret_);
    intptr_t header = caretLine;
    if (!IsHeader(FoldLevel(header)))
        header = FoldParent(header);
    if (header < 0)
        return -1;
    ContractHeader(header);
    if (caretLine > header && !LineVisible(caretLine))
        GoToLine(header);
    return header;
}

intptr_t ListingDocument::BraceMatch(intptr_t position) const {
    const char brace = CharAt(position);
    const char seek = BraceOpposite(brace);
    if (seek == 0)
        return -1;
    const uint8_t style = StyleAt(position);
    const int direction = (brace == '(' || brace == '[' || brace == '{' || brace == '<') ? 1 : -1;
    // The styles are looked up a line at a time.
    intptr_t line = LineFromPosition(position);
    intptr_t lineStart = LineStart(line), lineEnd = LineStart(line + 1);
    const uint8_t* styles = LineStyles(line);
    int depth = 1;
    for (intptr_t p = position + direction; p >= 0 && p < Length(); p += direction) {
        if (p < lineStart || p >= lineEnd) {
            line += direction;
            lineStart = LineStart(line);
            lineEnd = LineStart(line + 1);
            styles = LineStyles(line);
        }
        if (styles[p - lineStart] == style) {
            const char ch = text_[static_cast<size_t>(p)];
            if (ch == brace)
                depth++;
            if (ch == seek)
                depth--;
            if (depth == 0)
                return p;
        }
    }
    return -1;
}

intptr_t ListingDocument::MatchBraceAtCaret() {
    // The brace before the caret wins. The caret keeps its side: inside the
    // pair stays inside, outside stays outside, so repeating jumps back.
    intptr_t brace = -1;
    bool braceBeforeCaret = true;
    if (caret_ > 0 && BraceOpposite(CharAt(caret_ - 1)) != 0) {
        brace = caret_ - 1;
    } else if (caret_ < Length() && BraceOpposite(CharAt(caret_)) != 0) {
        brace = caret_;
        braceBeforeCaret = false;
    }
    if (brace < 0)
        return -1;
    const intptr_t match = BraceMatch(brace);
    if (match < 0)
        return -1;
    const bool forward = match > brace;
    const bool inside = forward ? braceBeforeCaret : !braceBeforeCaret;
    const intptr_t target = (inside == forward) ? match : match + 1;
    EnsureVisible(LineFromPosition(target));
    SetCaret(target);
    return target;
}

intptr_t ListingDocument::Clamp(intptr_t position) const {
    return std::clamp<intptr_t>(position, 0, Length());
}

void ListingDocument::SetCaret(intptr_t position) {
    caret_ = anchor_ = Clamp(position);
}

void ListingDocument::SetSelection(intptr_t anchor, intptr_t caret) {
    anchor_ = Clamp(anchor);
    caret_ = Clamp(caret);
}

void ListingDocument::GoToLine(intptr_t line) {
    SetCaret(LineStart(std::clamp<intptr_t>(line, 0, LineCount())));
}

// Caret moves that land in a hidden line go on to the next visible line in
// the direction of the move, as Scintilla's do.
intptr_t ListingDocument::MovePositionSoVisible(intptr_t position, int direction) const {
    position = Clamp(position);
    const intptr_t line = LineFromPosition(position);
    if (LineVisible(line))
        return position;
    if (direction > 0) {
        for (intptr_t look = line + 1; look < LineCount(); look++) {
            if (LineVisible(look))
                return LineStart(look);
        }
        return LineStart(LineCount() - 1);
    }
    for (intptr_t look = line - 1; look >= 0; look--) {
        if (LineVisible(look))
            return LineEndWithoutEol(look);
    }
    return 0;
}

int ListingDocument::MarginType(int margin) const {
    return margin >= 0 && margin < kMarginCount ? margins_[margin].type : 0;
}

int ListingDocument::MarginWidth(int margin) const {
    return margin >= 0 && margin < kMarginCount ? margins_[margin].width : 0;
}

bool ListingDocument::MarginSensitive(int margin) const {
    return margin >= 0 && margin < kMarginCount && margins_[margin].sensitive;
}

ListingDocument::CharClass ListingDocument::ClassOf(unsigned char ch) {
    if (ch == '\r' || ch == '\n')
        return CharClass::newLine;
    if (ch < 0x20 || ch == 0x7F || ch == ' ')
        return CharClass::space;
    if (ch >= 0x80 || ch == '_' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') ||
        (ch >= 'A' && ch <= 'Z'))
        return CharClass::word;
    return CharClass::punctuation;
}

bool ListingDocument::IsCrLf(intptr_t position) const {
    return position >= 0 && position < Length() - 1 && text_[static_cast<size_t>(position)] == '\r' &&
           text_[static_cast<size_t>(position + 1)] == '\n';
}

// Scintilla reads bytes outside the document as NUL, a space character, so a
// search starting outside first runs over that "space".
intptr_t ListingDocument::WordStartPosition(intptr_t position, bool onlyWordCharacters) const {
    const intptr_t length = Length();
    CharClass start = CharClass::word;
    if (!onlyWordCharacters && position > 0)
        start = ClassOf(static_cast<unsigned char>(CharAt(position - 1)));
    if (position > length) {
        if (start != CharClass::space)
            return length;
        position = length;
    }
    while (position > 0 && ClassOf(static_cast<unsigned char>(CharAt(position - 1))) == start)
        position--;
    if (position <= 0)
        return 0;
    if (position >= length)
        return length;
    return IsCrLf(position - 1) ? position - 1 : position;
}

intptr_t ListingDocument::WordEndPosition(intptr_t position, bool onlyWordCharacters) const {
    const intptr_t length = Length();
    CharClass start = CharClass::word;
    if (!onlyWordCharacters && position < length)
        start = ClassOf(static_cast<unsigned char>(CharAt(position)));
    if (position < 0) {
        if (start != CharClass::space)
            return 0;
        position = 0;
    }
    while (position < length && ClassOf(static_cast<unsigned char>(CharAt(position))) == start)
        position++;
    if (position <= 0)
        return 0;
    if (position >= length)
        return length;
    return IsCrLf(position - 1) ? position + 1 : position;
}

// A word edge: the class changes and the side inside is a word or
// punctuation, so "." is a whole word in "a.b" as it is for Scintilla.
bool ListingDocument::IsWordStartAt(intptr_t position) const {
    if (position < 0 || position >= Length())
        return false;
    const CharClass at = ClassOf(static_cast<unsigned char>(CharAt(position)));
    const CharClass before =
        position > 0 ? ClassOf(static_cast<unsigned char>(CharAt(position - 1))) : CharClass::space;
    return at != before && (at == CharClass::word || at == CharClass::punctuation);
}

bool ListingDocument::IsWordEndAt(intptr_t position) const {
    if (position <= 0 || position > Length())
        return false;
    const CharClass after =
        position < Length() ? ClassOf(static_cast<unsigned char>(CharAt(position))) : CharClass::space;
    const CharClass before = ClassOf(static_cast<unsigned char>(CharAt(position - 1)));
    return before != after && (before == CharClass::word || before == CharClass::punctuation);
}

intptr_t ListingDocument::Find(intptr_t minPos, intptr_t maxPos, const char* what, int flags,
                               intptr_t* matchLength) const {
    const intptr_t needle = static_cast<intptr_t>(std::strlen(what));
    *matchLength = needle;
    if (needle == 0)
        return minPos;  // Scintilla reports an empty pattern at cpMin, unclamped.
    const bool forward = minPos <= maxPos;
    const bool matchCase = (flags & SCFIND_MATCHCASE) != 0;
    const bool wholeWord = (flags & SCFIND_WHOLEWORD) != 0;
    const intptr_t startPos = Clamp(minPos);
    const intptr_t endPos = Clamp(maxPos);
    // The match lies inside the range: forward it starts at or after cpMin
    // and ends by cpMax; backward it starts at or after cpMax and ends by
    // cpMin, the nearest to cpMin found first.
    const intptr_t limit = std::max(startPos, endPos);
    const intptr_t endSearch = forward ? endPos - needle + 1 : endPos;
    const unsigned char* fold = matchCase ? nullptr : CaseFoldTable();
    FirstByteScan scan(text_.data(), Length(), forward, static_cast<unsigned char>(what[0]), fold);
    intptr_t pos = forward ? startPos : std::max<intptr_t>(startPos - 1, 0);
    while (forward ? pos < endSearch : pos >= endSearch) {
        pos = scan.From(pos);
        if (forward ? pos >= endSearch : pos < endSearch)
            break;
        bool found = pos + needle <= limit;
        for (intptr_t i = 0; found && i < needle; i++) {
            const unsigned char have = static_cast<unsigned char>(text_[static_cast<size_t>(pos + i)]);
            const unsigned char want = static_cast<unsigned char>(what[i]);
            found = matchCase ? have == want : fold[have] == fold[want];
        }
        if (found && (!wholeWord || (IsWordStartAt(pos) && IsWordEndAt(pos + needle))))
            return pos;
        pos += forward ? 1 : -1;
    }
    return -1;
}

intptr_t ListingDocument::SendHeld(unsigned message, uintptr_t wparam, intptr_t lparam) {
    const intptr_t w = static_cast<intptr_t>(wparam);
    switch (message) {
    case SCI_GETCURRENTPOS:
        return caret_;
    case kSciGetAnchor:
        return anchor_;
    case kSciGetLength:
    case SCI_GETTEXTLENGTH:
        return Length();
    case SCI_GOTOPOS:
        SetCaret(w);
        return 0;
    case kSciGotoLine:
        GoToLine(w);
        return 0;
    case SCI_SETLINESTATE:
        return SetLineState(w, static_cast<int32_t>(lparam));
    case SCI_GETLINESTATE:
        return LineState(w);
    case SCI_GETCOLUMN:
        return Column(w);
    case SCI_GETSELECTIONSTART:
        return SelectionStart();
    case SCI_GETSELECTIONEND:
        return SelectionEnd();
    case SCI_FINDTEXT: {
        auto* find = reinterpret_cast<SciTextToFind*>(lparam);
        if (find == nullptr || find->lpstrText == nullptr)
            return -1;
        intptr_t found = 0;
        const intptr_t position =
            Find(find->chrg.cpMin, find->chrg.cpMax, find->lpstrText, static_cast<int>(wparam), &found);
        if (position != -1) {
            find->chrgText.cpMin = static_cast<long>(position);
            find->chrgText.cpMax = static_cast<long>(position + found);
        }
        return position;
    }
    case SCI_GETLINECOUNT:
        return LineCount();
    case SCI_SETSEL: {
        // A negative caret means the end; a negative anchor, no selection.
        const intptr_t caret = lparam < 0 ? Length() : lparam;
        SetSelection(w < 0 ? caret : w, caret);
        return 0;
    }
    case SCI_GETSELTEXT: {
        // Returns the length without the terminating NUL.
        const intptr_t start = SelectionStart();
        const intptr_t length = SelectionEnd() - start;
        if (char* buffer = reinterpret_cast<char*>(lparam)) {
            if (length > 0)
                std::memcpy(buffer, text_.data() + start, static_cast<size_t>(length));
            buffer[length] = '\0';
        }
        return length;
    }
    case SCI_GETTEXTRANGE: {
        auto* range = reinterpret_cast<SciTextRange*>(lparam);
        if (range == nullptr)
            return 0;
        const intptr_t start = range->chrg.cpMin;
        const intptr_t end = range->chrg.cpMax == -1 ? Length() : range->chrg.cpMax;
        const intptr_t length = end - start;
        // Like Scintilla, an invalid range copies nothing yet still returns
        // end - start and terminates the buffer there when that is not negative.
        if (range->lpstrText != nullptr && length >= 0) {
            if (length > 0 && start >= 0 && end <= Length())
                std::memcpy(range->lpstrText, text_.data() + start, static_cast<size_t>(length));
            range->lpstrText[length] = '\0';
        }
        return length;
    }
    case SCI_LINEFROMPOSITION:
        return w < 0 ? 0 : LineFromPosition(w);
    case kSciSetFoldLevel:
        return SetFoldLevel(w, static_cast<int32_t>(lparam));
    case SCI_GETFOLDLEVEL:
        return FoldLevel(w);
    case kSciGetFoldParent:
        return FoldParent(w);
    case SCI_GETFOLDEXPANDED:
        return FoldExpanded(w) ? 1 : 0;
    case SCI_TOGGLEFOLD:
        ToggleFold(w);
        return 0;
    case SCI_ENSUREVISIBLE:
        EnsureVisible(w);
        return 0;
    case SCI_SETMARGINTYPEN:
        if (wparam < kMarginCount)
            margins_[wparam].type = static_cast<int>(lparam);
        return 0;
    case kSciGetMarginTypeN:
        return MarginType(wparam < kMarginCount ? static_cast<int>(wparam) : -1);
    case SCI_SETMARGINWIDTHN:
        if (wparam < kMarginCount)
            margins_[wparam].width = static_cast<int>(lparam);
        return 0;
    case SCI_GETMARGINWIDTHN:
        return MarginWidth(wparam < kMarginCount ? static_cast<int>(wparam) : -1);
    case SCI_SETMARGINSENSITIVEN:
        if (wparam < kMarginCount)
            margins_[wparam].sensitive = lparam != 0;
        return 0;
    case kSciGetMarginSensitiveN:
        return MarginSensitive(wparam < kMarginCount ? static_cast<int>(wparam) : -1) ? 1 : 0;
    case SCI_WORDSTARTPOSITION:
        return WordStartPosition(w, lparam != 0);
    case SCI_WORDENDPOSITION:
        return WordEndPosition(w, lparam != 0);
    case SCI_TEXTWIDTH: {
        const char* text = reinterpret_cast<const char*>(lparam);
        return text == nullptr ? 0 : static_cast<intptr_t>(std::strlen(text)) * kCellWidth;
    }
    case SCI_HOME: {
        const intptr_t home = LineStart(LineFromPosition(caret_));
        SetCaret(MovePositionSoVisible(home, home < caret_ ? -1 : 1));
        return 0;
    }
    case SCI_DOCUMENTSTART:
        SetCaret(0);
        return 0;
    case SCI_DELETEBACK:
        if (caret_ != anchor_) {
            const intptr_t start = SelectionStart();
            DeleteRange(start, SelectionEnd() - start);
            SetCaret(start);
        } else if (caret_ > 0) {
            // A CRLF before the caret goes as one character.
            if (IsCrLf(caret_ - 2))
                DeleteRange(caret_ - 2, 2);
            else
                DeleteRange(caret_ - 1, 1);
        } else if (droppedBytes_ > 0) {
            // What it would delete has been written out already.
            reachedPastDropped_ = true;
        }
        return 0;
    case SCI_DELLINELEFT: {
        const intptr_t start = LineStart(LineFromPosition(caret_));
        DeleteRange(start, caret_ - start);
        return 0;
    }
    default:
        return 0;
    }
}

void ListingDocument::DropLines(intptr_t count) {
    // The last line goes on growing, so it never goes.
    if (count <= 0 || count >= LineCount())
        return;
    const intptr_t bytes = LineStart(count);
    const intptr_t frozen = std::min(count, FirstOpenLine());
    const intptr_t open = count - frozen;
    styles_.erase(0, static_cast<size_t>(starts_[static_cast<size_t>(open)] - starts_[0]));
    frozen_.DropFront(frozen, bytes);
    starts_.erase(starts_.begin(), starts_.begin() + open);
    for (intptr_t& start : starts_)
        start -= bytes;
    states_.erase(states_.begin(), states_.begin() + open);
    text_.erase(0, static_cast<size_t>(bytes));
    levels_.erase(0, static_cast<size_t>(count));
    flags_.erase(0, static_cast<size_t>(count));
    caret_ = std::max<intptr_t>(caret_ - bytes, 0);
    anchor_ = std::max<intptr_t>(anchor_ - bytes, 0);
    droppedLines_ += count;
    droppedBytes_ += bytes;
    columnCache_ = ColumnCache();  // its positions counted from the old start
}

// The module's requests count lines and positions from the start of the
// whole listing; the held part starts droppedLines_ lines and droppedBytes_
// bytes in.
intptr_t ListingDocument::Send(unsigned message, uintptr_t wparam, intptr_t lparam) {
    if (droppedLines_ == 0)
        return SendHeld(message, wparam, lparam);
    const intptr_t w = static_cast<intptr_t>(wparam);
    const intptr_t lines = droppedLines_;
    const intptr_t bytes = droppedBytes_;
    auto held = [](intptr_t value) { return static_cast<uintptr_t>(value); };
    switch (message) {
    case SCI_GETCURRENTPOS:
    case kSciGetAnchor:
    case kSciGetLength:
    case SCI_GETTEXTLENGTH:
    case SCI_GETSELECTIONSTART:
    case SCI_GETSELECTIONEND:
        return SendHeld(message, wparam, lparam) + bytes;
    case SCI_GOTOPOS:
    case SCI_GETCOLUMN:
        return SendHeld(message, held(w - bytes), lparam);
    case SCI_WORDSTARTPOSITION:
    case SCI_WORDENDPOSITION:
        return SendHeld(message, held(w - bytes), lparam) + bytes;
    case SCI_LINEFROMPOSITION:
        return w < 0 ? 0 : SendHeld(message, held(std::max<intptr_t>(w - bytes, 0)), lparam) + lines;
    case SCI_GETLINECOUNT:
        return SendHeld(message, wparam, lparam) + lines;
    case kSciGotoLine:
    case SCI_SETLINESTATE:
    case SCI_GETLINESTATE:
    case kSciSetFoldLevel:
    case SCI_GETFOLDLEVEL:
    case SCI_GETFOLDEXPANDED:
    case SCI_TOGGLEFOLD:
    case SCI_ENSUREVISIBLE:
        return SendHeld(message, held(w - lines), lparam);
    case kSciGetFoldParent: {
        const intptr_t parent = SendHeld(message, held(w - lines), lparam);
        return parent < 0 ? parent : parent + lines;
    }
    case SCI_SETSEL:
        // Negative values keep their meaning: no selection, the end.
        return SendHeld(message, w < 0 ? wparam : held(std::max<intptr_t>(w - bytes, 0)),
                        lparam < 0 ? lparam : std::max<intptr_t>(lparam - bytes, 0));
    case SCI_FINDTEXT: {
        auto* find = reinterpret_cast<SciTextToFind*>(lparam);
        if (find == nullptr || find->lpstrText == nullptr)
            return -1;
        SciTextToFind inHeld = *find;
        inHeld.chrg.cpMin = static_cast<long>(find->chrg.cpMin - bytes);
        inHeld.chrg.cpMax = static_cast<long>(find->chrg.cpMax - bytes);
        const intptr_t position = SendHeld(message, wparam, reinterpret_cast<intptr_t>(&inHeld));
        if (position == -1)
            return -1;
        find->chrgText.cpMin = static_cast<long>(inHeld.chrgText.cpMin + bytes);
        find->chrgText.cpMax = static_cast<long>(inHeld.chrgText.cpMax + bytes);
        return position + bytes;
    }
    case SCI_GETTEXTRANGE: {
        auto* range = reinterpret_cast<SciTextRange*>(lparam);
        if (range == nullptr)
            return 0;
        SciTextRange inHeld = *range;
        inHeld.chrg.cpMin = static_cast<long>(range->chrg.cpMin - bytes);
        if (range->chrg.cpMax != -1)
            inHeld.chrg.cpMax = static_cast<long>(range->chrg.cpMax - bytes);
        return SendHeld(message, wparam, reinterpret_cast<intptr_t>(&inHeld));
    }
    default:
        return SendHeld(message, wparam, lparam);
    }
}
