/*
 * Exercises ListingDocument, which holds the listing bytes, a style for each byte and a state and
 * fold level for each line, both through its own methods and through Send with Scintilla message
 * numbers. The tests add text with Append, which leaves the caret where it is, and remove it with
 * DeleteRange, SCI_DELETEBACK and SCI_DELLINELEFT. After each change the line starts must match
 * NaiveStarts, a count made straight from the bytes in which CR, LF and CRLF each end one line.
 * Other groups check columns, search, word bounds, the selection, margins, braces, fold visibility
 * and DropLines, after which the messages still answer in whole-listing positions and line
 * numbers.
 */
#include "listing_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Doc = ListingDocument;

// Every appended byte takes the same style, 0 unless one is given.
void Add(Doc& doc, const std::string& text, uint8_t style = 0) {
    doc.Append(text.data(), text.size(), style);
}

std::vector<intptr_t> Starts(const Doc& doc) {
    std::vector<intptr_t> starts;
    for (intptr_t line = 0; line < doc.LineCount(); line++)
        starts.push_back(doc.LineStart(line));
    return starts;
}

// Lines as Scintilla counts them, straight from the bytes.
std::vector<intptr_t> NaiveStarts(const std::string& text) {
    std::vector<intptr_t> starts{0};
    for (size_t i = 0; i < text.size(); i++) {
        // A CR ends a line only when no LF follows it, including a CR as the last byte: "a\r"
        // gives {0, 2} and "a\r\nb" gives {0, 3}.
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            starts.push_back(static_cast<intptr_t>(i) + 1);
    }
    return starts;
}

std::string TextRange(Doc& doc, long start, long end) {
    // The buffer is filled with 'x' and has one byte beyond the text, so any byte the message does
    // not write stays visible and the terminator has room. An end of -1 asks for the rest of the
    // text.
    std::vector<char> buffer(static_cast<size_t>(doc.Length()) + 1, 'x');
    SciTextRange range{{start, end}, buffer.data()};
    const intptr_t length = doc.Send(SCI_GETTEXTRANGE, 0, reinterpret_cast<intptr_t>(&range));
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string SelText(Doc& doc) {
    std::vector<char> buffer(static_cast<size_t>(doc.Length()) + 1, 'x');
    const intptr_t length = doc.Send(SCI_GETSELTEXT, 0, reinterpret_cast<intptr_t>(buffer.data()));
    // A null buffer asks only for the length, which must match; the terminator must then sit at
    // buffer[length].
    EXPECT_EQ(length, doc.Send(SCI_GETSELTEXT, 0, 0));
    EXPECT_EQ(buffer[static_cast<size_t>(length)], '\0');
    return std::string(buffer.data(), static_cast<size_t>(length));
}

// Pieces are appended one at a time, so a CR at the end of one piece and an LF at the start of the
// next must join into a single line end. "a\r", "\nb" gives {0, 3}, not {0, 2, 3}, while "a\r",
// "\r\n" keeps the first CR as its own end: {0, 2, 4}. An empty document has one line starting at
// 0.
TEST(ListingDocumentLines, LineEndsFromAppendedPieces) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<intptr_t> starts;
        bool endsWithLineEnd;
    };
    const Case cases[] = {
        {{}, {0}, false},
        {{"abc"}, {0}, false},
        {{"a\n"}, {0, 2}, true},
        {{"a\rb"}, {0, 2}, false},
        {{"a\r\nb"}, {0, 3}, false},
        {{"a\r", "\nb"}, {0, 3}, false},    // CR then LF: one line end
        {{"a\r", "\n"}, {0, 3}, true},
        {{"a\r", "\r\n"}, {0, 2, 4}, true},
        {{"\n\r\r\n\n"}, {0, 1, 2, 4, 5}, true},
        {{"a", "\r", "b"}, {0, 2}, false},
    };
    for (const Case& c : cases) {
        Doc doc;
        std::string all;
        for (const std::string& piece : c.pieces) {
            Add(doc, piece);
            all += piece;
        }
        SCOPED_TRACE(all);
        EXPECT_EQ(doc.Text(), all);
        EXPECT_EQ(Starts(doc), c.starts);
        EXPECT_EQ(doc.Send(SCI_GETLINECOUNT, 0, 0), static_cast<intptr_t>(c.starts.size()));
        EXPECT_EQ(doc.EndsWithLineEnd(), c.endsWithLineEnd);
    }
}

TEST(ListingDocumentLines, LineEndWithoutEolAndStyles) {
    Doc doc;
    Add(doc, "ab\r\n", 3);
    Add(doc, "c\r", 4);
    Add(doc, "\nd", 5);
    EXPECT_EQ(doc.LineEndWithoutEol(0), 2);
    EXPECT_EQ(doc.LineEndWithoutEol(1), 5);
    EXPECT_EQ(doc.LineEndWithoutEol(2), 8);
    EXPECT_EQ(doc.StyleAt(3), 3);
    EXPECT_EQ(doc.StyleAt(5), 4);
    EXPECT_EQ(doc.StyleAt(6), 5);
    EXPECT_EQ(doc.StyleAt(8), 0);
}

TEST(ListingDocumentLines, LineFromPositionAtEndAndInMiddle) {
    Doc doc;
    Add(doc, "ab\ncd\r\nef");
    const std::pair<intptr_t, intptr_t> cases[] = {
        {-5, 0}, {0, 0}, {2, 0}, {3, 1}, {5, 1}, {6, 1}, {7, 2}, {9, 2}, {100, 2},
    };
    for (const auto& [position, line] : cases) {
        EXPECT_EQ(doc.Send(SCI_LINEFROMPOSITION, static_cast<uintptr_t>(position), 0), line)
            << position;
    }

    // Random pieces, appended one by one, against a count from the bytes.
    std::mt19937 random(7);
    const char alphabet[] = {'x', 'y', '\r', '\n', '\t'};
    Doc big;
    std::string all;
    for (int piece = 0; piece < 400; piece++) {
        // Pieces of 0 to 5 bytes drawn from an alphabet with CR and LF split CRLF pairs across
        // appends at random.
        std::string text(random() % 6, ' ');
        for (char& ch : text)
            ch = alphabet[random() % sizeof(alphabet)];
        Add(big, text);
        all += text;
    }
    const std::vector<intptr_t> starts = NaiveStarts(all);
    ASSERT_EQ(Starts(big), starts);
    size_t line = 0;
    // The walk includes Length(), the position after the last byte, which must answer the last
    // line.
    for (intptr_t position = 0; position <= big.Length(); position++) {
        while (line + 1 < starts.size() && starts[line + 1] <= position)
            line++;
        ASSERT_EQ(big.LineFromPosition(position), static_cast<intptr_t>(line)) << position;
    }
}

TEST(ListingDocumentLines, ColumnCountsTabsToMultiplesOfEight) {
    Doc doc;
    Add(doc, "a\tb\t\tc\r\n1234567\tx\r\n");
    const std::pair<intptr_t, intptr_t> cases[] = {
        {0, 0}, {1, 1}, {2, 8}, {3, 9}, {4, 16}, {5, 24}, {6, 25},
        {7, 25},   // between CR and LF: still the line end's column
        {8, 0}, {15, 7}, {16, 8}, {17, 9},
        {-3, 0}, {100, 0},
    };
    for (const auto& [position, column] : cases)
        EXPECT_EQ(doc.Send(SCI_GETCOLUMN, static_cast<uintptr_t>(position), 0), column) << position;
}

TEST(ListingDocumentEditing, DeleteBack) {
    struct Case {
        const char* text;
        intptr_t anchor;
        intptr_t caret;
        const char* after;
        intptr_t caretAfter;
        intptr_t lines;
    };
    // With no selection one character goes, except a CRLF behind the caret, which goes whole; with
    // a selection (anchor 1, caret 4) bytes 1 to 4 go and the caret lands at their start. At
    // position 0 nothing changes. The anchor always follows the caret.
    const Case cases[] = {
        {"ab\r\n", 4, 4, "ab", 2, 1},        // CRLF goes as one
        {"ab\n", 3, 3, "ab", 2, 1},
        {"ab\r", 3, 3, "ab", 2, 1},
        {"ab\r\ncd", 3, 3, "ab\ncd", 2, 2},  // caret inside the pair: only the CR
        {"ab\r\ncd", 5, 5, "ab\r\nd", 4, 2},
        {"abcdef", 1, 4, "aef", 1, 1},       // a selection goes whole
        {"ab\ncd\nef", 7, 1, "af", 1, 1},
        {"ab", 0, 0, "ab", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Doc doc;
        Add(doc, c.text);
        doc.Send(SCI_SETSEL, static_cast<uintptr_t>(c.anchor), c.caret);
        doc.Send(SCI_DELETEBACK, 0, 0);
        EXPECT_EQ(doc.Text(), c.after);
        EXPECT_EQ(doc.Caret(), c.caretAfter);
        EXPECT_EQ(doc.Anchor(), c.caretAfter);
        EXPECT_EQ(doc.LineCount(), c.lines);
        // Line starts must be rebuilt after the deletion, not just shifted.
        EXPECT_EQ(Starts(doc), NaiveStarts(c.after));
    }
}

// The same two requests as UnCrLf: DELLINELEFT clears the partial line but keeps it and its state
// 9, then DELETEBACK removes the CRLF and the line with it. The earlier lines' states, fold levels
// and styles must come back untouched.
TEST(ListingDocumentEditing, DelLineLeftThenDeleteBackUndoesAnAppendedLine) {
    Doc doc;
    Add(doc, "head\r\n", 1);
    Add(doc, "body", 2);
    doc.SetLineState(0, 5);
    doc.SetLineState(1, 6);
    doc.SetFoldLevel(0, SC_FOLDLEVELBASE | SC_FOLDLEVELHEADERFLAG);
    doc.SetFoldLevel(1, SC_FOLDLEVELBASE + 1);
    const std::string before(doc.Text());

    Add(doc, "\r\npartial", 3);
    EXPECT_EQ(doc.Caret(), 0);  // appending leaves the caret alone
    doc.SetLineState(2, 9);
    // The caret must be moved explicitly: Append left it at 0, and both deletions work at the
    // caret.
    doc.Send(SCI_GOTOPOS, static_cast<uintptr_t>(doc.Length()), 0);

    doc.Send(SCI_DELLINELEFT, 0, 0);
    EXPECT_EQ(doc.Text(), before + "\r\n");
    EXPECT_EQ(doc.LineCount(), 3);
    EXPECT_EQ(doc.LineState(2), 9);
    doc.Send(SCI_DELETEBACK, 0, 0);

    EXPECT_EQ(doc.Text(), before);
    EXPECT_EQ(doc.LineCount(), 2);
    EXPECT_EQ(doc.Caret(), doc.Length());
    EXPECT_EQ(doc.LineState(0), 5);
    EXPECT_EQ(doc.LineState(1), 6);
    EXPECT_EQ(doc.LineState(2), 0);
    EXPECT_EQ(doc.FoldLevel(0), SC_FOLDLEVELBASE | SC_FOLDLEVELHEADERFLAG);
    EXPECT_EQ(doc.FoldLevel(1), SC_FOLDLEVELBASE + 1);
    // "head\r\n" fills bytes 0 to 5, so 6 and 9 lie in "body" and keep style 2.
    EXPECT_EQ(doc.StyleAt(6), 2);
    EXPECT_EQ(doc.StyleAt(9), 2);
    EXPECT_FALSE(doc.EndsWithLineEnd());
}

TEST(ListingDocumentEditing, MergedLinesKeepTheFirstLinesData) {
    const int32_t base = SC_FOLDLEVELBASE;
    const int32_t header = SC_FOLDLEVELHEADERFLAG;
    struct Case {
        intptr_t position;
        intptr_t length;
        const char* after;
        std::vector<int32_t> states;
        std::vector<int32_t> levels;
    };
    // Lines: "a" "b" "c" "d", states 1..4; line 2 is a header.
    const Case cases[] = {
        // A removed header's flag moves to the line the text merges into.
        {1, 3, "ac\nd", {1, 4}, {base | header, base + 3}},
        {3, 1, "a\nbc\nd", {1, 2, 4}, {base, (base + 1) | header, base + 3}},
        // Removing the last line clears the header flag of the line before.
        {5, 1, "a\nb\ncd", {1, 2, 3}, {base, base + 1, base}},
        {0, 7, "", {0}, {base}},  // everything gone: fresh line data
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        Doc doc;
        Add(doc, "a\nb\nc\nd");
        for (intptr_t line = 0; line < 4; line++)
            doc.SetLineState(line, static_cast<int32_t>(line + 1));
        doc.SetFoldLevel(1, base + 1);
        doc.SetFoldLevel(2, base | header);
        doc.SetFoldLevel(3, base + 3);
        doc.DeleteRange(c.position, c.length);
        EXPECT_EQ(doc.Text(), c.after);
        ASSERT_EQ(doc.LineCount(), static_cast<intptr_t>(c.states.size()));
        for (intptr_t line = 0; line < doc.LineCount(); line++) {
            EXPECT_EQ(doc.LineState(line), c.states[static_cast<size_t>(line)]) << line;
            EXPECT_EQ(doc.FoldLevel(line), c.levels[static_cast<size_t>(line)]) << line;
        }
    }
}

TEST(ListingDocumentEditing, DeletionsAroundCrLf) {
    struct Case {
        const char* text;
        intptr_t position;
        intptr_t length;
        const char* after;
        std::vector<int32_t> states;
    };
    // When a deletion merges lines, the earlier line's state stays and the later line's is
    // dropped. When it turns "\r" plus "\n" into a CRLF, two line ends become one.
    const Case cases[] = {
        {"a\rb\nc", 2, 1, "a\r\nc", {1, 3}},    // CR and LF meet: one line end
        {"a\r\nb\nc", 2, 2, "a\r\nc", {1, 3}},  // starting between CR and LF
        {"a\r\nb", 2, 1, "a\rb", {1, 2}},         // the CR alone still ends the line
        {"a\r\nb", 1, 1, "a\nb", {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        Doc doc;
        Add(doc, c.text);
        for (intptr_t line = 0; line < doc.LineCount(); line++)
            doc.SetLineState(line, static_cast<int32_t>(line + 1));
        doc.DeleteRange(c.position, c.length);
        EXPECT_EQ(doc.Text(), c.after);
        EXPECT_EQ(Starts(doc), NaiveStarts(c.after));
        ASSERT_EQ(doc.LineCount(), static_cast<intptr_t>(c.states.size()));
        for (intptr_t line = 0; line < doc.LineCount(); line++)
            EXPECT_EQ(doc.LineState(line), c.states[static_cast<size_t>(line)]) << line;
    }
}

TEST(ListingDocumentMessages, LineStateAndFoldLevel) {
    Doc doc;
    Add(doc, "a\nb");
    // Setting a state returns the previous one: 0 the first time, then 42.
    EXPECT_EQ(doc.Send(SCI_SETLINESTATE, 1, 42), 0);
    EXPECT_EQ(doc.Send(SCI_SETLINESTATE, 1, 43), 42);
    EXPECT_EQ(doc.Send(SCI_GETLINESTATE, 1, 0), 43);
    // Outside the document: nothing stored, the argument comes back.
    EXPECT_EQ(doc.Send(SCI_SETLINESTATE, 2, 7), 7);
    EXPECT_EQ(doc.Send(SCI_GETLINESTATE, 2, 0), 0);
    // A line of -1 also reads as 0.
    EXPECT_EQ(doc.Send(SCI_GETLINESTATE, static_cast<uintptr_t>(-1), 0), 0);

    // A line whose fold level was never set reads SC_FOLDLEVELBASE; setting one returns the
    // previous level.
    EXPECT_EQ(doc.Send(SCI_GETFOLDLEVEL, 0, 0), SC_FOLDLEVELBASE);
    EXPECT_EQ(doc.Send(Doc::kSciSetFoldLevel, 0, SC_FOLDLEVELBASE | SC_FOLDLEVELHEADERFLAG),
              SC_FOLDLEVELBASE);
    EXPECT_EQ(doc.Send(SCI_GETFOLDLEVEL, 0, 0), SC_FOLDLEVELBASE | SC_FOLDLEVELHEADERFLAG);
    EXPECT_EQ(doc.Send(Doc::kSciSetFoldLevel, 9, 0x401), 0x401);
    EXPECT_EQ(doc.Send(SCI_GETFOLDLEVEL, 9, 0), SC_FOLDLEVELBASE);
}

TEST(ListingDocumentMessages, FindText) {
    Doc doc;
    Add(doc, "Alpha beta alphabet ALPHA_x alpha.");
    struct Case {
        const char* what;
        int flags;
        long cpMin;
        long cpMax;
        long found;
    };
    const int word = SCFIND_WHOLEWORD;
    const int match = SCFIND_MATCHCASE;
    // Words start at Alpha 0, beta 6, alphabet 11, ALPHA_x 20, alpha 28 and '.' 33; the length is
    // 34. Case is ignored unless MATCHCASE is set, so a forward search from 0 finds "Alpha" and
    // MATCHCASE finds 11. For WHOLEWORD an underscore is a word character, which rules out
    // "ALPHA_x". When cpMin is above cpMax the search runs backward and a match must end at or
    // before cpMin: from 33, "alpha" at 28 ends at 33 and counts, but from 32 it does not, so 20
    // is found.
    const Case cases[] = {
        {"alpha", 0, 0, 34, 0},
        {"alpha", 0, 1, 34, 11},
        {"alpha", match, 0, 34, 11},
        {"alpha", word, 1, 34, 28},        // "alphabet" and "ALPHA_x" are not whole words
        {"ALPHA", match | word, 0, 34, -1},
        {".", word, 0, 34, 33},            // punctuation is a word of its own
        {"alpha", 0, 0, 4, -1},            // the match must end inside the range
        {"alpha", 0, 34, 0, 28},           // backward: the last match first
        {"alpha", 0, 33, 0, 28},
        {"alpha", 0, 32, 0, 20},
        {"alpha", 0, 27, 12, 20},
        {"alpha", 0, 19, 12, -1},          // backward matches start at cpMax or later
        {"alpha", match, 34, 0, 28},
        {"gamma", 0, 0, 34, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.cpMin) + ".." + std::to_string(c.cpMax));
        // chrgText starts at -7 so that an untouched range can be told apart.
        SciTextToFind find{{c.cpMin, c.cpMax}, c.what, {-7, -7}};
        EXPECT_EQ(doc.Send(SCI_FINDTEXT, static_cast<uintptr_t>(c.flags), reinterpret_cast<intptr_t>(&find)),
                  c.found);
        if (c.found >= 0) {
            EXPECT_EQ(find.chrgText.cpMin, c.found);
            EXPECT_EQ(find.chrgText.cpMax, c.found + static_cast<long>(std::strlen(c.what)));
        } else {
            EXPECT_EQ(find.chrgText.cpMin, -7);  // untouched when nothing is found
        }
    }
}

TEST(ListingDocumentMessages, WordStartAndEnd) {
    Doc doc;
    Add(doc, "foo_bar  +=baz\r\nq");
    struct Case {
        intptr_t position;
        bool onlyWord;
        intptr_t start;
        intptr_t end;
    };
    // Text "foo_bar  +=baz\r\nq": foo_bar runs 0 to 7, spaces 7 to 9, "+=" 9 to 11, baz 11 to 14,
    // then CR 14, LF 15 and q 16. With onlyWord only word characters are passed, so 7 goes back to
    // 0 but no further forward, and 10 (between '+' and '=') stays put. Without it the end follows
    // the class of the next character, so 14 runs over the whole CRLF to 16. Position 40 is
    // clamped to 17.
    const Case cases[] = {
        {4, true, 0, 7},
        {7, true, 0, 7},
        {7, false, 0, 9},     // the character after sets the class forwards
        {9, false, 7, 11},
        {10, true, 10, 10},
        {14, true, 11, 14},
        {15, true, 14, 16},   // never stops between CR and LF
        {14, false, 11, 16},
        {0, true, 0, 7},
        {17, true, 16, 17},
        {40, true, 17, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + (c.onlyWord ? " only" : " any"));
        EXPECT_EQ(doc.Send(SCI_WORDSTARTPOSITION, static_cast<uintptr_t>(c.position), c.onlyWord), c.start);
        EXPECT_EQ(doc.Send(SCI_WORDENDPOSITION, static_cast<uintptr_t>(c.position), c.onlyWord), c.end);
    }
}

TEST(ListingDocumentMessages, SelectionAndTextRange) {
    Doc doc;
    Add(doc, "hello world");
    // SCI_SETSEL takes the anchor first and the caret second.
    doc.Send(SCI_SETSEL, 6, 11);
    EXPECT_EQ(SelText(doc), "world");
    // Anchor 8 and caret 3 select 3 to 8, so the selection bounds are sorted whatever the
    // direction.
    doc.Send(SCI_SETSEL, 8, 3);  // anchor after caret
    EXPECT_EQ(doc.Send(SCI_GETCURRENTPOS, 0, 0), 3);
    EXPECT_EQ(doc.Send(SCI_GETSELECTIONSTART, 0, 0), 3);
    EXPECT_EQ(doc.Send(SCI_GETSELECTIONEND, 0, 0), 8);
    EXPECT_EQ(SelText(doc), "lo wo");
    doc.Send(SCI_SETSEL, static_cast<uintptr_t>(-1), 3);  // negative anchor: no selection
    EXPECT_EQ(doc.Anchor(), 3);
    EXPECT_EQ(SelText(doc), "");
    doc.Send(SCI_SETSEL, 2, -1);  // negative caret: the end
    EXPECT_EQ(doc.Caret(), 11);
    EXPECT_EQ(SelText(doc), "llo world");
    // Both ends are clamped to the length, 11.
    doc.Send(SCI_SETSEL, 100, 200);
    EXPECT_EQ(doc.Caret(), 11);
    EXPECT_EQ(doc.Anchor(), 11);

    EXPECT_EQ(TextRange(doc, 0, 5), "hello");
    // An end of -1 means the end of the text.
    EXPECT_EQ(TextRange(doc, 6, -1), "world");
    EXPECT_EQ(TextRange(doc, 3, 3), "");
    // Past the end nothing is copied, yet the length and terminator follow
    // the request as in Scintilla.
    std::vector<char> buffer(64, 'x');
    SciTextRange range{{5, 50}, buffer.data()};
    EXPECT_EQ(doc.Send(SCI_GETTEXTRANGE, 0, reinterpret_cast<intptr_t>(&range)), 45);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(buffer[45], '\0');
}

TEST(ListingDocumentMessages, CaretMoves) {
    Doc doc;
    // Lines start at 0, 5 and 9; the length is 14. HOME goes to the start of the caret's line, so
    // from 7 it goes to 5.
    Add(doc, "one\r\ntwo\nthree");
    doc.Send(SCI_GOTOPOS, 7, 0);
    doc.Send(SCI_HOME, 0, 0);
    EXPECT_EQ(doc.Caret(), 5);
    EXPECT_EQ(doc.Anchor(), 5);
    doc.Send(SCI_SETSEL, 12, 2);
    doc.Send(SCI_HOME, 0, 0);  // from the caret's line, dropping the selection
    EXPECT_EQ(doc.Caret(), 0);
    EXPECT_EQ(doc.Anchor(), 0);
    doc.Send(SCI_GOTOPOS, 99, 0);
    EXPECT_EQ(doc.Caret(), 14);
    doc.Send(SCI_DOCUMENTSTART, 0, 0);
    EXPECT_EQ(doc.Caret(), 0);
    doc.Send(Doc::kSciGotoLine, 2, 0);
    EXPECT_EQ(doc.Caret(), 9);
    // A line past the last puts the caret at the end of the text (14), not at the last line's
    // start (9).
    doc.Send(Doc::kSciGotoLine, 40, 0);
    EXPECT_EQ(doc.Caret(), 14);
    // Each character of "abc" counts as 8 pixels.
    EXPECT_EQ(doc.Send(SCI_TEXTWIDTH, 0, reinterpret_cast<intptr_t>("abc")), 24);
}

TEST(ListingDocumentMessages, Margins) {
    Doc doc;
    // Margin 0 shows line numbers and margin 1 defaults to 16 pixels; margin 4 starts at width 0
    // until it is set.
    EXPECT_EQ(doc.MarginType(0), Doc::kMarginNumber);
    EXPECT_EQ(doc.Send(SCI_GETMARGINWIDTHN, 1, 0), 16);
    EXPECT_EQ(doc.Send(SCI_GETMARGINWIDTHN, 4, 0), 0);
    doc.Send(SCI_SETMARGINTYPEN, 4, SC_MARGIN_TEXT);
    doc.Send(SCI_SETMARGINWIDTHN, 4, 40);
    doc.Send(SCI_SETMARGINSENSITIVEN, 4, 1);
    EXPECT_EQ(doc.Send(Doc::kSciGetMarginTypeN, 4, 0), SC_MARGIN_TEXT);
    EXPECT_EQ(doc.Send(SCI_GETMARGINWIDTHN, 4, 0), 40);
    EXPECT_EQ(doc.Send(Doc::kSciGetMarginSensitiveN, 4, 0), 1);
    EXPECT_FALSE(doc.MarginSensitive(3));
    doc.Send(SCI_SETMARGINWIDTHN, 5, 40);  // there are five margins, 0..4
    // Index 5 is out of range: setting it is ignored and reading it gives 0.
    EXPECT_EQ(doc.Send(SCI_GETMARGINWIDTHN, 5, 0), 0);
}

TEST(ListingDocumentMessages, BraceMatchKeepsTheCaretsSide) {
    Doc doc;
    Add(doc, "f(a[b]c)");
    // Text "f(a[b]c)", with '(' at 1 and ')' at 7. A caret outside a brace moves to just outside
    // its partner, e.g. 8 to 1, and one inside moves to just inside, e.g. 2 to 7. At 0 no brace
    // touches the caret, so the answer is -1 and the caret stays.
    const std::pair<intptr_t, intptr_t> cases[] = {
        {8, 1}, {1, 8},   // outside the pair
        {2, 7}, {7, 2},   // inside the pair
        {4, 5}, {0, -1},
    };
    for (const auto& [caret, target] : cases) {
        doc.SetCaret(caret);
        EXPECT_EQ(doc.MatchBraceAtCaret(), target) << caret;
        EXPECT_EQ(doc.Caret(), target < 0 ? caret : target) << caret;
    }

    Doc styled;  // a brace in another style does not count
    // In "(x)y)" the ')' at 2 has style 1, so the '(' at 0 pairs with the ')' at 4 and the caret
    // goes just inside it.
    Add(styled, "(x", 0);
    Add(styled, ")", 1);
    Add(styled, "y)", 0);
    styled.SetCaret(1);
    EXPECT_EQ(styled.MatchBraceAtCaret(), 4);
}

class ListingDocumentFolds : public ::testing::Test {
protected:
    void SetUp() override {
        // 0 header { 1, 2 header { 3, 4 }, 5 }, 6
        Add(doc, "l0\nl1\nl2\nl3\nl4\nl5\nl6");
        const int32_t levels[] = {
            SC_FOLDLEVELBASE | SC_FOLDLEVELHEADERFLAG, SC_FOLDLEVELBASE + 1,
            (SC_FOLDLEVELBASE + 1) | SC_FOLDLEVELHEADERFLAG, SC_FOLDLEVELBASE + 2,
            SC_FOLDLEVELBASE + 2, SC_FOLDLEVELBASE + 1, SC_FOLDLEVELBASE,
        };
        for (intptr_t line = 0; line < 7; line++)
            doc.Send(Doc::kSciSetFoldLevel, static_cast<uintptr_t>(line), levels[line]);
    }

    std::string Visible() const {
        std::string shown;
        for (intptr_t line = 0; line < doc.LineCount(); line++)
            shown += doc.LineVisible(line) ? 'v' : '-';
        return shown;
    }

    void Toggle(intptr_t line) { doc.Send(SCI_TOGGLEFOLD, static_cast<uintptr_t>(line), 0); }

    Doc doc;
};

TEST_F(ListingDocumentFolds, ToggleHidesAndShowsKeepingInnerFoldsContracted) {
    EXPECT_EQ(doc.Send(Doc::kSciGetFoldParent, 4, 0), 2);
    EXPECT_EQ(doc.Send(Doc::kSciGetFoldParent, 6, 0), -1);
    Toggle(2);
    EXPECT_EQ(Visible(), "vvv--vv");
    EXPECT_EQ(doc.Send(SCI_GETFOLDEXPANDED, 2, 0), 0);
    Toggle(0);
    EXPECT_EQ(Visible(), "v-----v");
    // Expanding 0 again shows 1, 2 and 5, but 3 and 4 stay hidden because header 2 is still
    // contracted.
    Toggle(0);
    EXPECT_EQ(Visible(), "vvv--vv");
    EXPECT_EQ(doc.Send(SCI_GETFOLDEXPANDED, 0, 0), 1);
    Toggle(2);
    EXPECT_EQ(Visible(), "vvvvvvv");
    Toggle(5);  // not a header: its fold parent toggles
    EXPECT_EQ(Visible(), "v-----v");
    EXPECT_FALSE(doc.FoldExpanded(0));
}

TEST_F(ListingDocumentFolds, HeaderWithoutChildrenStaysExpanded) {
    // No deeper line follows header 6, so toggling has nothing to hide and the line stays
    // expanded.
    doc.Send(Doc::kSciSetFoldLevel, 6, SC_FOLDLEVELBASE | SC_FOLDLEVELHEADERFLAG);
    Toggle(6);
    EXPECT_TRUE(doc.FoldExpanded(6));
    EXPECT_EQ(Visible(), "vvvvvvv");
}

TEST_F(ListingDocumentFolds, EnsureVisibleExpandsEveryHidingHeader) {
    Toggle(2);
    Toggle(0);
    doc.Send(SCI_ENSUREVISIBLE, 4, 0);
    EXPECT_EQ(Visible(), "vvvvvvv");
    EXPECT_TRUE(doc.FoldExpanded(0));
    EXPECT_TRUE(doc.FoldExpanded(2));

    Toggle(2);
    Toggle(0);
    doc.Send(SCI_ENSUREVISIBLE, 1, 0);  // the inner fold stays contracted
    EXPECT_EQ(Visible(), "vvv--vv");
}

TEST_F(ListingDocumentFolds, CaretFoldCommands) {
    doc.Send(Doc::kSciGotoLine, 4, 0);
    Toggle(2);  // Scintilla's toggle leaves the caret where it was
    EXPECT_EQ(doc.Caret(), 12);
    Toggle(2);

    EXPECT_EQ(doc.ContractFoldAtCaret(), 2);
    EXPECT_EQ(Visible(), "vvv--vv");
    EXPECT_EQ(doc.Caret(), 6);  // moved out of the hidden line
    EXPECT_EQ(doc.ContractFoldAtCaret(), 2);  // the caret's line is the header
    EXPECT_EQ(doc.ExpandFoldAtCaret(), 2);
    EXPECT_EQ(Visible(), "vvvvvvv");

    doc.Send(Doc::kSciGotoLine, 1, 0);
    EXPECT_EQ(doc.ContractFoldAtCaret(), 0);
    EXPECT_EQ(doc.Caret(), 0);
    doc.Send(Doc::kSciGotoLine, 6, 0);
    EXPECT_EQ(doc.ExpandFoldAtCaret(), -1);
    EXPECT_EQ(Visible(), "v-----v");
}

TEST_F(ListingDocumentFolds, HomeOnAHiddenLineMovesToAVisibleOne) {
    doc.Send(SCI_GOTOPOS, 13, 0);  // inside line 4
    Toggle(2);
    doc.Send(SCI_HOME, 0, 0);
    EXPECT_EQ(doc.Caret(), 8);  // the end of line 2, the visible line before
}

TEST(ListingDocumentEditing, AppendingAfterAHiddenEmptyLastLine) {
    Doc folded;
    Add(folded, "h\nc\n");
    folded.SetFoldLevel(0, SC_FOLDLEVELBASE | SC_FOLDLEVELHEADERFLAG);
    folded.SetFoldLevel(1, SC_FOLDLEVELBASE + 1);
    folded.SetFoldLevel(2, SC_FOLDLEVELBASE + 1);
    folded.ToggleFold(0);
    // Scintilla's view gives the new line a fresh, visible entry at the old
    // last line's place; that line's hidden state moves to the new last line.
    Add(folded, "x\n");
    std::string shown;
    for (intptr_t line = 0; line < folded.LineCount(); line++)
        shown += folded.LineVisible(line) ? 'v' : '-';
    EXPECT_EQ(shown, "v-v-");
    EXPECT_EQ(folded.FoldLevel(2), SC_FOLDLEVELBASE + 1);
    EXPECT_EQ(folded.FoldLevel(3), SC_FOLDLEVELBASE);

    Doc open;  // no line end at the end: the new lines come after, shown
    Add(open, "h\nc");
    open.SetFoldLevel(0, SC_FOLDLEVELBASE | SC_FOLDLEVELHEADERFLAG);
    open.SetFoldLevel(1, SC_FOLDLEVELBASE + 1);
    open.ToggleFold(0);
    Add(open, "\nx");
    EXPECT_FALSE(open.LineVisible(1));
    EXPECT_TRUE(open.LineVisible(2));
}

// A document that has dropped its first lines answers the module as the
// whole one does, for everything at or after the first held line.
TEST(ListingDocumentDropping, TheModuleSeesNoDifference) {
    auto fill = [](Doc& doc) {
        Add(doc, "zero\r\none\ntwo\r\n", 1);
        Add(doc, "three alpha (x)\nfour\r\nfive ALPHA\tt\nsix", 2);
        for (intptr_t line = 0; line < doc.LineCount(); line++) {
            doc.Send(SCI_SETLINESTATE, static_cast<uintptr_t>(line), 100 + line);
            doc.Send(Doc::kSciSetFoldLevel, static_cast<uintptr_t>(line), SC_FOLDLEVELBASE + (line >= 4));
        }
        doc.Send(Doc::kSciSetFoldLevel, 3, SC_FOLDLEVELBASE | SC_FOLDLEVELHEADERFLAG);
        doc.SetCaret(doc.Length());
    };
    Doc whole, dropped;
    fill(whole);
    fill(dropped);
    // The first three lines, 15 bytes, are dropped; firstHeld is 15.
    dropped.DropLines(3);
    const intptr_t firstHeld = whole.LineStart(3);
    ASSERT_EQ(dropped.DroppedLines(), 3);
    ASSERT_EQ(dropped.DroppedBytes(), firstHeld);
    ASSERT_EQ(dropped.Text(), whole.Text().substr(static_cast<size_t>(firstHeld)));

    // Sends the same message to both documents and requires equal answers; setters are included,
    // so both documents receive the same change.
    auto same = [&](unsigned message, intptr_t w, intptr_t l) {
        SCOPED_TRACE(testing::Message() << "message " << message << " (" << w << ", " << l << ")");
        EXPECT_EQ(dropped.Send(message, static_cast<uintptr_t>(w), l), whole.Send(message, static_cast<uintptr_t>(w), l));
    };
    const intptr_t length = whole.Length();
    for (unsigned message : {unsigned(SCI_GETCURRENTPOS), unsigned(Doc::kSciGetAnchor), unsigned(Doc::kSciGetLength),
                             unsigned(SCI_GETTEXTLENGTH), unsigned(SCI_GETLINECOUNT)})
        same(message, 0, 0);
    // Positions go up to one past the end, and lines to one past the last, so out-of-range answers
    // must agree too.
    for (intptr_t position = firstHeld; position <= length + 1; position++) {
        same(SCI_LINEFROMPOSITION, position, 0);
        same(SCI_GETCOLUMN, position, 0);
        same(SCI_WORDSTARTPOSITION, position, 1);
        same(SCI_WORDENDPOSITION, position, 0);
    }
    for (intptr_t line = 3; line <= whole.LineCount(); line++) {
        same(SCI_GETLINESTATE, line, 0);
        same(SCI_GETFOLDLEVEL, line, 0);
        same(Doc::kSciGetFoldParent, line, 0);
        same(SCI_GETFOLDEXPANDED, line, 0);
        same(SCI_SETLINESTATE, line, 7);
    }

    // Searching, forward and back, reports whole-listing positions.
    for (auto range : {std::pair<long, long>{0, length}, {length, 0}, {firstHeld + 1, length}}) {
        SciTextToFind inWhole{{range.first, range.second}, "alpha", {0, 0}};
        SciTextToFind inDropped = inWhole;
        EXPECT_EQ(dropped.Send(SCI_FINDTEXT, 0, reinterpret_cast<intptr_t>(&inDropped)),
                  whole.Send(SCI_FINDTEXT, 0, reinterpret_cast<intptr_t>(&inWhole)));
        EXPECT_EQ(inDropped.chrgText.cpMin, inWhole.chrgText.cpMin);
        EXPECT_EQ(inDropped.chrgText.cpMax, inWhole.chrgText.cpMax);
    }
    EXPECT_EQ(TextRange(dropped, firstHeld + 2, -1), TextRange(whole, firstHeld + 2, -1));

    // The caret, a selection and UnCrLf's two requests, twice.
    for (Doc* doc : {&whole, &dropped}) {
        // Positions 16 to 19 select "hre" from "three" in both documents.
        doc->Send(SCI_SETSEL, static_cast<uintptr_t>(firstHeld + 1), firstHeld + 4);
        EXPECT_EQ(SelText(*doc), "hre");
        doc->Send(SCI_GOTOPOS, static_cast<uintptr_t>(length), 0);
        // Two rounds of UnCrLf's requests remove "six" and then "five ALPHA\tt" with their line
        // ends.
        for (int i = 0; i < 2; i++) {
            doc->Send(SCI_DELLINELEFT, 0, 0);
            doc->Send(SCI_DELETEBACK, 0, 0);
        }
    }
    same(SCI_GETCURRENTPOS, 0, 0);
    same(SCI_GETLINECOUNT, 0, 0);
    EXPECT_EQ(dropped.Text(), whole.Text().substr(static_cast<size_t>(firstHeld)));
    for (intptr_t line = 3; line < whole.LineCount(); line++)
        same(SCI_GETFOLDLEVEL, line, 0);
}

TEST(ListingDocumentDropping, TheLastLineAndTheStartStay) {
    Doc doc;
    // "a\nb\nc": dropping all three is refused, and dropping none does nothing.
    Add(doc, "a\nb\nc");
    doc.DropLines(3);  // the last line is still growing
    doc.DropLines(0);
    EXPECT_EQ(doc.DroppedLines(), 0);
    doc.DropLines(2);
    EXPECT_EQ(doc.Text(), "c");
    EXPECT_EQ(doc.LineCount(), 1);
    // Only "c" is held (one local line), but the message counts every line, 3.
    EXPECT_EQ(doc.Send(SCI_GETLINECOUNT, 0, 0), 3);
    // Deleting everything held leaves the dropped lines' count alone, and
    // UnCrLf stops at the first held line: its line end is already out.
    doc.SetCaret(doc.Length());
    doc.Send(SCI_DELLINELEFT, 0, 0);
    doc.Send(SCI_DELETEBACK, 0, 0);
    EXPECT_EQ(doc.Text(), "");
    EXPECT_EQ(doc.Send(SCI_GETLINECOUNT, 0, 0), 3);
    // The caret is reported in whole-listing terms: the 4 dropped bytes plus 0 held ones.
    EXPECT_EQ(doc.Send(SCI_GETCURRENTPOS, 0, 0), 4);
    Add(doc, "d\n");
    EXPECT_EQ(doc.Send(SCI_LINEFROMPOSITION, 6, 0), 3);
}

}  // namespace
