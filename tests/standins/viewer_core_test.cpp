// The viewer core over a backend of the test's own: what it asks of the
// listing, under which lock, and when it says that a line has ended.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "listing_document.h"
#include "scintilla.h"
#include "viewer_core.h"

namespace {

// A listing document with no window, recording what the core does to it.
struct RecordingBackend final : ViewerBackend {
    ListingDocument listing;
    bool hasListing = true;
    int lockDepth = 0;
    int unlockedListingCalls = 0;  // listing calls made without the lock
    std::vector<intptr_t> endedLines;  // counted over the whole listing
    intptr_t dropAtNextLineEnd = 0;

    void Lock() override { ++lockDepth; }
    void Unlock() override { --lockDepth; }
    void Touch() {
        if (lockDepth != 1) ++unlockedListingCalls;
    }

    bool HasListing() override { return hasListing; }
    intptr_t Length() override { return Touch(), listing.Length(); }
    char CharAt(intptr_t position) override { return Touch(), listing.CharAt(position); }
    intptr_t LineCount() override { return Touch(), listing.LineCount(); }
    intptr_t LineFromPosition(intptr_t position) override { return Touch(), listing.LineFromPosition(position); }
    intptr_t LineStart(intptr_t line) override { return Touch(), listing.LineStart(line); }
    intptr_t Caret() override { return Touch(), listing.Caret(); }
    void Append(const char* text, size_t length, uint8_t style) override {
        Touch();
        listing.Append(text, length, style);
        listing.SetCaret(listing.Length());
    }
    void SetFoldLevel(intptr_t line, int32_t level) override {
        Touch();
        listing.SetFoldLevel(line, level);
    }
    intptr_t LineEnded() override {
        Touch();
        endedLines.push_back(listing.DroppedLines() + listing.LineCount() - 2);
        intptr_t drop = dropAtNextLineEnd;
        dropAtNextLineEnd = 0;
        if (drop) listing.DropLines(drop);
        return drop;
    }

    HWND Window() override { return nullptr; }
    HWND Control() override { return nullptr; }
    UINT_PTR ControlId() override { return 0; }
    SciDirectFunction DirectFunction() override { return nullptr; }
    void* DirectPointer() override { return nullptr; }
    int32_t RunWindow(DLGPROC) override { return -1; }
    void HideFolds(bool) override {}
};

// Every test ends with the lock released, having reached the listing only
// under it: the Linux viewer's window thread reads the listing meanwhile.
class ViewerCoreTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(backend.lockDepth, 0);
        EXPECT_EQ(backend.unlockedListingCalls, 0);
    }

    int32_t Request(uint32_t op, const char* text = nullptr) {
        ViewRequest request = {};
        request.size = sizeof request;
        request.op = op;
        if (text) request.text = text;
        return core.Serve(&request);
    }
    int32_t Append(const char* text) { return Request(VIEW_APPEND, text); }
    std::string Text() const { return std::string(backend.listing.Text()); }

    RecordingBackend backend;
    ViewerCore core{backend};
};

TEST_F(ViewerCoreTest, ReportsEachEndedLineOnceUnderTheLock) {
    // A CR LF split over two appends ends one line, not two; empty lines end too.
    for (const char* text : {"a\r", "\nb\n", "\r\n", "c\rd", "\r\n"}) EXPECT_EQ(Append(text), 0) << text;
    EXPECT_EQ(Text(), "a\r\nb\n\r\nc\rd\r\n");
    EXPECT_EQ(backend.endedLines, (std::vector<intptr_t>{0, 1, 2, 3, 4}));
}

TEST_F(ViewerCoreTest, FoldsAndIndentationFollowTheCaret) {
    Append("head");
    EXPECT_EQ(Request(VIEW_FOLD_START), 0);
    EXPECT_EQ(Request(VIEW_INDENT_MORE), 0);
    Append("\r\nbody\r\n");
    EXPECT_EQ(Request(VIEW_FOLD_END), 0);
    EXPECT_EQ(Text(), "head\r\n" + std::string(GLYPHON_INDENT_WIDTH, ' ') + "body\r\n");
    EXPECT_EQ(backend.listing.FoldLevel(0), SC_FOLDLEVELBASE | SC_FOLDLEVELHEADERFLAG);
    EXPECT_EQ(backend.listing.FoldLevel(1), SC_FOLDLEVELBASE + 1);
    EXPECT_EQ(backend.listing.FoldLevel(2), SC_FOLDLEVELBASE);
}

TEST_F(ViewerCoreTest, OpenFoldsMoveWithTheLinesABackendLetsGo) {
    Append("gone\r\nhead");
    EXPECT_EQ(Request(VIEW_FOLD_START), 0);
    backend.dropAtNextLineEnd = 1;  // "gone" goes once "head" has ended
    Append("\r\nbody\r\n");
    EXPECT_EQ(Request(VIEW_FOLD_END), 0);
    EXPECT_EQ(Text(), "head\r\nbody\r\n");
    EXPECT_EQ(backend.listing.FoldLevel(0), SC_FOLDLEVELBASE | SC_FOLDLEVELHEADERFLAG);
    EXPECT_EQ(backend.listing.FoldLevel(1), SC_FOLDLEVELBASE + 1);
    EXPECT_EQ(backend.listing.FoldLevel(2), SC_FOLDLEVELBASE);
}

TEST_F(ViewerCoreTest, AFailedAppendLeavesTheListing) {
    Append("kept\n");
    core.SetListingLimit(8);
    EXPECT_THROW(Append("too long\n"), std::bad_alloc);
    EXPECT_EQ(Text(), "kept\n");
    // The limit is used up by the failure.
    EXPECT_EQ(Append("then more\n"), 0);
    EXPECT_EQ(Text(), "kept\nthen more\n");
}

TEST_F(ViewerCoreTest, WithoutAListingTextIsDropped) {
    backend.hasListing = false;
    EXPECT_EQ(Append("lost\n"), 0);
    EXPECT_EQ(backend.listing.Length(), 0);
    EXPECT_TRUE(backend.endedLines.empty());
}

}  // namespace
