// The listing document behind the stand-in viewer's direct function: styled
// text split into lines, per-line state and fold data, a stream selection and
// the margins. Send() answers the Scintilla messages the module uses with
// Scintilla's meaning, treating the text as single-byte characters (code
// page 0), tab width 8 and a fixed 8-pixel cell per byte.
//
// A listing that is written out while it grows lets go of its first lines
// (DropLines): the document then holds only the rest. Every member function
// counts lines and positions from the first held line; Send() alone counts
// them from the start of the whole listing, so that to the module nothing
// has gone. Requests that reach into the dropped lines meet the first held
// line.
//
// A listing held whole keeps its text as it is, in one piece, and the
// starts, states and styles of all but its last lines compressed
// (FrozenLines), so that it takes little more memory than its text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "frozen_lines.h"
#include "mapped_vector.h"
#include "scintilla.h"

class ListingDocument {
public:
    // Messages the viewer also answers that scintilla.h does not list.
    enum : unsigned {
        kSciGetLength = 2006,
        kSciGetAnchor = 2009,
        kSciGotoLine = 2024,
        kSciSetFoldLevel = 2222,
        kSciGetFoldParent = 2225,
        kSciGetMarginTypeN = 2241,
        kSciGetMarginSensitiveN = 2247,
    };
    enum : int { kMarginSymbol = 0, kMarginNumber = 1 };
    static constexpr int kMarginCount = 5;
    static constexpr int kTabWidth = 8;
    static constexpr int kCellWidth = 8;

    ListingDocument();

    // Adds text at the end, every byte in one style. The selection stays put.
    void Append(const char* text, size_t length, uint8_t style);
    // Deletes [position, position + length) as Scintilla does, merging lines
    // and moving the selection. Out-of-range requests are ignored.
    void DeleteRange(intptr_t position, intptr_t length);

    intptr_t Length() const { return static_cast<intptr_t>(text_.size()); }
    intptr_t LineCount() const { return FirstOpenLine() + static_cast<intptr_t>(starts_.size()); }
    // Start of a line; Length() for lines past the end, 0 for negative lines.
    intptr_t LineStart(intptr_t line) const;
    // End of a line's text, before its CR, LF or CRLF.
    intptr_t LineEndWithoutEol(intptr_t line) const;
    // Clamped into the document: negative positions give line 0.
    intptr_t LineFromPosition(intptr_t position) const;
    std::string_view Text() const { return std::string_view(text_.data(), text_.size()); }
    // The styles of a line's bytes, one per byte from its start to its end,
    // line end included. Valid until the document is next used.
    const uint8_t* LineStyles(intptr_t line) const;
    // 0 outside the document.
    char CharAt(intptr_t position) const;
    uint8_t StyleAt(intptr_t position) const;
    bool EndsWithLineEnd() const;
    // Display column: one per byte, tabs to the next multiple of kTabWidth.
    intptr_t Column(intptr_t position) const;

    int32_t LineState(intptr_t line) const;
    // Returns the previous state, or `state` itself for a line outside.
    int32_t SetLineState(intptr_t line, int32_t state);
    int32_t FoldLevel(intptr_t line) const;
    // Returns the previous level, or `level` itself for a line outside.
    int32_t SetFoldLevel(intptr_t line, int32_t level);
    // Whether any line has ever been a fold header.
    bool HasFoldHeaders() const { return hasHeaders_; }
    // The nearest visible line at or after `line` (direction 1), or at or
    // before it (-1); -1 when there is none or `line` lies outside.
    intptr_t VisibleLine(intptr_t line, int direction) const;
    // Nearest header before the line with a lower level number, or -1.
    intptr_t FoldParent(intptr_t line) const;
    // Last line belonging to the fold of `line` (the line itself if none).
    intptr_t LastChild(intptr_t line) const;
    bool FoldExpanded(intptr_t line) const;
    bool LineVisible(intptr_t line) const;
    void ToggleFold(intptr_t line);
    void EnsureVisible(intptr_t line);
    // Act on the caret's line when it is a header, else on its fold parent.
    // Return the header acted on, or -1 when there is none.
    intptr_t ExpandFoldAtCaret();
    intptr_t ContractFoldAtCaret();
    // Moves the caret to the brace matching the one before (or else at) the
    // caret. Returns the new caret position, or -1 when nothing matched.
    intptr_t MatchBraceAtCaret();

    intptr_t Caret() const { return caret_; }
    intptr_t Anchor() const { return anchor_; }
    // Caret and anchor together, clamped into the document.
    void SetCaret(intptr_t position);
    void SetSelection(intptr_t anchor, intptr_t caret);
    intptr_t SelectionStart() const { return caret_ < anchor_ ? caret_ : anchor_; }
    intptr_t SelectionEnd() const { return caret_ < anchor_ ? anchor_ : caret_; }

    // 0 / false for margins outside 0..4.
    int MarginType(int margin) const;
    int MarginWidth(int margin) const;
    bool MarginSensitive(int margin) const;

    intptr_t WordStartPosition(intptr_t position, bool onlyWordCharacters) const;
    intptr_t WordEndPosition(intptr_t position, bool onlyWordCharacters) const;
    // Scintilla's FindText: forward when minPos <= maxPos, else backward.
    // Returns the match start or -1; *matchLength receives the match length.
    intptr_t Find(intptr_t minPos, intptr_t maxPos, const char* what, int flags,
                  intptr_t* matchLength) const;

    intptr_t Send(unsigned message, uintptr_t wparam, intptr_t lparam);

    // Lets go of the first `count` lines, which must all have ended.
    void DropLines(intptr_t count);
    // How many lines, and bytes, went before the first held line.
    intptr_t DroppedLines() const { return droppedLines_; }
    intptr_t DroppedBytes() const { return droppedBytes_; }
    // Whether a request would have changed text before the first held
    // line: the listing then differs from one held whole.
    bool ReachedPastDropped() const { return reachedPastDropped_; }
    // Set once the writer of a listing that streams has chosen its layout.
    bool LayoutChosen() const { return layoutChosen_; }
    void SetLayoutChosen() { layoutChosen_ = true; }

private:
    enum : uint8_t { kHidden = 1, kContracted = 2 };
    enum class CharClass : uint8_t { space, newLine, word, punctuation };

    struct Margin {
        int type;
        int width;
        bool sensitive;
    };

    static CharClass ClassOf(unsigned char ch);
    bool IsWordStartAt(intptr_t position) const;
    bool IsWordEndAt(intptr_t position) const;
    bool IsCrLf(intptr_t position) const;

    void SetVisibleRange(intptr_t first, intptr_t last, bool visible);
    void SetExpanded(intptr_t line, bool expanded);
    intptr_t LastChildOf(intptr_t line, int32_t levelStart) const;
    intptr_t ExpandLine(intptr_t line);
    void ExpandHeader(intptr_t header);
    void ContractHeader(intptr_t header);
    intptr_t MovePositionSoVisible(intptr_t position, int direction) const;
    intptr_t BraceMatch(intptr_t position) const;
    void GoToLine(intptr_t line);
    intptr_t Clamp(intptr_t position) const;
    // Send()'s requests, counted from the first held line or position.
    intptr_t SendHeld(unsigned message, uintptr_t wparam, intptr_t lparam);

    // The steps of DeleteRange, in the order it takes them.
    void DeleteAll();
    void RemoveLineData(intptr_t position, intptr_t length);
    void RemoveLineStarts(intptr_t position, intptr_t length);
    void RemoveDisplayState(intptr_t position, intptr_t linesRemoved);
    void MoveSelectionForDeletion(intptr_t position, intptr_t length);

    // The lines from the first one not frozen: they are still changing.
    intptr_t FirstOpenLine() const { return frozen_.Count(); }
    // Compresses all but the last kOpenLines lines, a batch at a time.
    void FreezeOldLines();
    // Makes `line` and every line after it open again.
    void ThawFrom(intptr_t line);

    // Lines stay open for as long as a template can change them: a
    // streamed listing writes them out before they would be frozen.
    static constexpr intptr_t kOpenLines = 32768;
    static constexpr intptr_t kFreezeBatch = 16 * FrozenLines::kBlockLines;

    // Appending a piece of a line, the commonest thing a listing does, is a
    // plain copy for the text and its styles.
    MappedVector<char> text_;
    // One entry per line, indexed by line number.
    MappedVector<uint16_t> levels_;
    MappedVector<uint8_t> flags_;
    FrozenLines frozen_;
    // The open lines' starts and states, from FirstOpenLine(), and the
    // styles of their text, one byte per byte.
    std::vector<intptr_t> starts_;
    std::vector<int32_t> states_;
    std::string styles_;
    intptr_t caret_ = 0;
    intptr_t anchor_ = 0;
    Margin margins_[kMarginCount];
    intptr_t droppedLines_ = 0;
    intptr_t droppedBytes_ = 0;
    bool layoutChosen_ = false;
    bool hasHeaders_ = false;
    bool reachedPastDropped_ = false;

    // Column's last answer: the line's start, the position and its column.
    struct ColumnCache {
        intptr_t lineStart = -1;
        intptr_t position = 0;
        intptr_t column = 0;
    };
    mutable ColumnCache columnCache_;
};
