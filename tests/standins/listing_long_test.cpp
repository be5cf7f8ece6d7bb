// A listing long enough that its older lines are kept compressed answers
// every question about them as a short one does, and still changes where a
// template or a streamed writer changes it.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "listing_document.h"

namespace {

// What each line holds, kept beside the document to compare with.
struct Line {
    std::string text;  // line end included
    std::vector<uint8_t> styles;
    int32_t state;
};

constexpr int kLines = 120000;  // several batches of compressed blocks

// Lines of varied length and end (LF, CR LF, a lone CR), in several styled
// pieces each, with states that mostly grow and sometimes jump back.
std::vector<Line> MakeLines() {
    std::vector<Line> lines;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    int32_t state = 0;
    for (int i = 0; i < kLines; ++i) {
        Line line;
        int pieces = 1 + (int)next(4);
        for (int p = 0; p < pieces; ++p) {
            // Never empty: a line after a lone CR must not begin with LF.
            size_t length = (p == 0) + next(i % 97 == 0 ? 300 : 12);
            uint8_t style = (uint8_t)next(10);
            for (size_t k = 0; k < length; ++k) {
                line.text += (char)('a' + (i + p + k) % 26);
                line.styles.push_back(style);
            }
        }
        const char* end = i % 3 == 0 ? "\r\n" : i % 50 == 0 ? "\r" : "\n";
        line.text += end;
        line.styles.insert(line.styles.end(), strlen(end), 9);
        state = i % 1000 == 999 ? state - 500 : state + (int32_t)next(9);
        line.state = state;
        lines.push_back(line);
    }
    return lines;
}

// Appends the lines as the viewer does: piece by piece, the state set once
// the line has begun.
void Fill(ListingDocument& doc, const std::vector<Line>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        doc.SetLineState(doc.LineCount() - 1, line.state);
        size_t k = 0;
        while (k < line.text.size()) {
            size_t j = k;
            while (j < line.text.size() && line.styles[j] == line.styles[k]) ++j;
            doc.Append(line.text.data() + k, j - k, line.styles[k]);
            k = j;
        }
    }
}

// Every line from `first` of the document against lines[from...].
void ExpectLines(const ListingDocument& doc, const std::vector<Line>& lines, size_t from) {
    ASSERT_EQ((size_t)doc.LineCount(), lines.size() - from + 1);  // and the empty last line
    intptr_t position = 0;
    for (size_t i = from; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const intptr_t l = (intptr_t)(i - from);
        ASSERT_EQ(doc.LineStart(l), position) << "line " << i;
        ASSERT_EQ(doc.LineState(l), line.state) << "line " << i;
        ASSERT_EQ(doc.LineFromPosition(position), l) << "line " << i;
        ASSERT_EQ(doc.LineFromPosition(position + (intptr_t)line.text.size() - 1), l) << "line " << i;
        const uint8_t* styles = doc.LineStyles(l);
        ASSERT_EQ(std::vector<uint8_t>(styles, styles + line.styles.size()), line.styles) << "line " << i;
        ASSERT_EQ(doc.Text().substr((size_t)position, line.text.size()), line.text) << "line " << i;
        position += (intptr_t)line.text.size();
    }
    EXPECT_EQ(doc.Length(), position);
}

class LongListing : public testing::Test {
protected:
    static void SetUpTestSuite() { lines_ = new std::vector<Line>(MakeLines()); }
    static void TearDownTestSuite() { delete lines_; }
    void SetUp() override { Fill(doc, *lines_); }
    const std::vector<Line>& lines() const { return *lines_; }

    ListingDocument doc;
    static std::vector<Line>* lines_;
};

std::vector<Line>* LongListing::lines_;

TEST_F(LongListing, AnswersAsItWasAppended) {
    ExpectLines(doc, lines(), 0);
    // Positions, styles and finding reach the oldest lines too.
    const Line& old = lines()[7];
    const intptr_t start = doc.LineStart(7);
    EXPECT_EQ(doc.StyleAt(start), old.styles[0]);
    SciTextToFind find{{0, (long)doc.Length()}, nullptr, {0, 0}};
    std::string needle = old.text.substr(0, old.text.size() - 1);
    find.lpstrText = needle.c_str();
    ASSERT_GE(doc.Send(SCI_FINDTEXT, SCFIND_MATCHCASE, reinterpret_cast<intptr_t>(&find)), 0);
    EXPECT_LE(doc.LineFromPosition(find.chrgText.cpMin), 7);
}

TEST_F(LongListing, ChangesReachTheOldestLines) {
    // A state set on an old line, a line end deleted there: the document
    // changes as a short one would, and what follows stays right.
    std::vector<Line> expected = lines();
    EXPECT_EQ(doc.SetLineState(5, 77), expected[5].state);
    expected[5].state = 77;
    ExpectLines(doc, expected, 0);

    const Line& first = expected[10];
    const size_t endLength = first.text.size() - first.text.find_first_of("\r\n");
    doc.DeleteRange(doc.LineStart(11) - (intptr_t)endLength, (intptr_t)endLength);
    expected[10].text = first.text.substr(0, first.text.size() - endLength) + expected[11].text;
    expected[10].styles.resize(first.styles.size() - endLength);
    expected[10].styles.insert(expected[10].styles.end(), expected[11].styles.begin(), expected[11].styles.end());
    expected.erase(expected.begin() + 11);
    ExpectLines(doc, expected, 0);

    // Appending on keeps compressing behind the end.
    Fill(doc, {expected.back()});
    expected.push_back(expected.back());
    ExpectLines(doc, expected, 0);
}

TEST_F(LongListing, DroppingTheFirstLinesKeepsTheRest) {
    // Into the middle of a compressed block, then past the compressed lines.
    for (size_t dropTo : {2500, 70000, 100000}) {
        SCOPED_TRACE(dropTo);
        doc.DropLines((intptr_t)dropTo - doc.DroppedLines());
        EXPECT_EQ(doc.DroppedLines(), (intptr_t)dropTo);
        ExpectLines(doc, lines(), dropTo);
    }
}

}  // namespace
