// The viewer's core, one for both viewer stand-ins: the request switch, the
// styles table, indentation, how appended text becomes lines, and folds.
// What it does to the listing and the window goes through a ViewerBackend:
// the listing document on Linux (standins/glyphon/), a real Scintilla
// control on Windows (standins/win32/). Sharing it is what makes the same
// template give the same listing on both systems.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fold_rules.h"
#include "viewer_interface.h"

// Spaces per indentation level and the deepest indentation level; the
// deepest fold nesting is MaxFoldDepth() of fold_rules.h.
enum {
    GLYPHON_INDENT_WIDTH = 2,
    GLYPHON_MAX_INDENT = 100,
};

// The bits of StyleRecord::mask: which attributes a record sets.
enum : uint32_t {
    STYLE_SETS_FONT = 0x001,
    STYLE_SETS_SIZE = 0x002,
    STYLE_SETS_BOLD = 0x004,
    STYLE_SETS_ITALIC = 0x008,
    STYLE_SETS_FORE = 0x080,
    STYLE_SETS_BACK = 0x100,
};

struct StyleAttributes {
    const char* font;
    uint32_t size;
    bool bold;
    bool italic;
    uint32_t fore;  // 0x00BBGGRR
    uint32_t back;
};

// What the core asks of a system. The listing calls come under Lock() when
// another thread may reach the listing too.
class ViewerBackend {
public:
    virtual void Lock() {}
    virtual void Unlock() {}

    // False while there is nothing to append to: appended text is dropped.
    virtual bool HasListing() = 0;
    virtual intptr_t Length() = 0;
    virtual char CharAt(intptr_t position) = 0;
    virtual intptr_t LineCount() = 0;
    virtual intptr_t LineFromPosition(intptr_t position) = 0;
    virtual intptr_t LineStart(intptr_t line) = 0;
    virtual intptr_t Caret() = 0;
    // Adds text at the end, every byte in one style; the caret goes to the end.
    virtual void Append(const char* text, size_t length, uint8_t style) = 0;
    virtual void SetFoldLevel(intptr_t line, int32_t level) = 0;
    // The attributes of `style` named by `mask` (STYLE_SETS_*) changed to
    // those in `attributes`. Nothing to do where the core's table is all
    // the viewer draws from.
    virtual void StyleChanged(uint8_t style, const StyleAttributes& attributes, uint32_t mask) {
        (void)style, (void)attributes, (void)mask;
    }
    // A line has just ended and the next one has begun at its fold level.
    // Called under the lock, before the window hears of the new line. A
    // backend may let go of the oldest lines here: it answers how many, and
    // the lines after them count from 0 again.
    virtual intptr_t LineEnded() { return 0; }

    virtual HWND Window() = 0;  // nullptr while no viewer window is open
    virtual HWND Control() = 0;
    virtual UINT_PTR ControlId() = 0;
    virtual SciDirectFunction DirectFunction() = 0;
    virtual void* DirectPointer() = 0;
    // Runs the viewer window over `procedure` until it ends; its end code,
    // or -1 when it cannot open. The core has reset its own state already.
    virtual int32_t RunWindow(DLGPROC procedure) = 0;
    virtual void HideFolds(bool hide) = 0;

protected:
    ~ViewerBackend() = default;
};

class ViewerCore {
public:
    explicit ViewerCore(ViewerBackend& backend);

    // One request of the viewer's protocol.
    int32_t Serve(ViewRequest* request);

    const StyleAttributes& Style(uint8_t style) const { return styles_[style]; }
    // The next fold request (start or end) answers `code` and does nothing else.
    void FailNextFold(int32_t code);
    void SetVersion(int32_t major, int32_t minor);
    // The first append that would make the listing longer than `bytes`
    // throws std::bad_alloc (0: no limit); the limit is used up by it.
    void SetListingLimit(size_t bytes);

private:
    struct Guard;

    void Reset();
    void ApplyStyle(const StyleRecord& record);
    void Grow(const char* text, size_t length, uint8_t style);
    bool EndsWithLineEnd();
    void BeginLine(bool indent);
    void AppendText(const char* text, size_t length, uint8_t style);
    void NotifyNewLine();
    int32_t ForcedFoldResult();
    void ApplyFoldChange(const FoldLevelChange& change);
    int32_t StartFold();
    int32_t EndFold();

    ViewerBackend& backend_;
    uint8_t style_ = 0;
    int indent_ = 0;
    OpenFolds openFolds_;
    StyleAttributes styles_[256];
    int32_t versionMajor_ = 1;
    int32_t versionMinor_ = 2;
    int32_t failNextFold_ = 0;
    size_t listingLimit_ = 0;  // bytes the listing may hold; 0 for no limit
};
