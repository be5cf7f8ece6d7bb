// The caret's column as a template's aligned output asks for it: after each
// piece of a growing line, between deletions (UnCrLf, Backspace) and at
// arbitrary positions. Each answer is checked against a fresh document that
// holds the same text and has never been asked before.
#include "listing_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace {

intptr_t FreshColumn(const ListingDocument& doc, intptr_t position) {
    ListingDocument fresh;
    fresh.Append(doc.Text().data(), doc.Text().size(), 0);
    return fresh.Column(position);
}

TEST(ListingDocumentColumn, AnswersStayRightAsTheTextGrowsAndShrinks) {
    const char* const pieces[] = {"DWORD ", "\t", "x", "// comment", "\r\n", "\r", "\n", "\t\t", "  "};
    std::mt19937 random(42);
    ListingDocument doc;
    for (int step = 0; step < 3000; ++step) {
        unsigned what = random() % 10;
        if (what < 6) {
            const char* piece = pieces[random() % (sizeof pieces / sizeof *pieces)];
            doc.Append(piece, strlen(piece), 0);
        } else if (what < 8 && doc.Length() > 0) {
            intptr_t length = 1 + (intptr_t)(random() % 12);
            intptr_t position = doc.Length() - length;
            if (position < 0) position = 0;
            if (random() % 2) position = (intptr_t)(random() % (uint32_t)doc.Length());
            doc.DeleteRange(position, std::min(length, doc.Length() - position));
        }
        // Mostly the caret at the end, as the module asks; sometimes a
        // position further back on the line or before it.
        intptr_t position = doc.Length();
        if (random() % 4 == 0) position -= (intptr_t)(random() % 40);
        ASSERT_EQ(doc.Column(position), FreshColumn(doc, position))
            << "step " << step << ", position " << position << ", text " << testing::PrintToString(std::string(doc.Text()));
    }
}

// A long line asked after every piece: the answers count on correctly from
// one to the next, tabs included.
TEST(ListingDocumentColumn, FollowsALongLine) {
    ListingDocument doc;
    doc.Append("head\r\n", 6, 0);
    intptr_t expected = 0;
    for (int i = 0; i < 5000; ++i) {
        if (i % 3 == 0) {
            doc.Append("\t", 1, 0);
            expected = (expected / 8 + 1) * 8;
        } else {
            doc.Append("abc", 3, 0);
            expected += 3;
        }
        ASSERT_EQ(doc.Column(doc.Length()), expected) << i;
    }
}

}  // namespace
