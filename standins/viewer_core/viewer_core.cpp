// What folding and indentation mean in the viewer:
//
// Folds. StartFolding opens a fold at the caret's line: that line becomes
// the fold's header, at the depth of the folds already open, and every line
// that begins while the fold is open lies one level deeper. EndFolding
// closes the innermost open fold. The fold's last line is the caret's line,
// or the line before it when the caret stands at the start of a fresh empty
// line (the usual CrLf before EndFolding); that fresh line goes back to the
// outer depth. Open folds nest up to MaxFoldDepth() (3071) deep. The errors:
//   GLYPHON_ERR_FOLDINGOVERFLOW    StartFolding with MaxFoldDepth()
//                                  folds already open;
//   GLYPHON_ERR_FOLDINGUNDERFLOW   EndFolding with no fold open;
//   GLYPHON_ERR_BADFOLDINGSEQUENCE EndFolding with the caret above the fold's
//                                  header (UnCrLf removed the header's line);
//   GLYPHON_ERR_SINGLELINEFOLDING  EndFolding on the header's own line: the
//                                  fold would hold no line but its header,
//                                  so the header becomes a plain line again;
//   GLYPHON_ERR_DUPLICATEFOLDING   EndFolding of a fold that was started on
//                                  the same line as the fold around it.
// Ending a fold with an error still closes it. A second StartFolding on one
// line is accepted at first (it has no line of its own to mark) and
// reported when that fold ends.
//
// Indentation. The level (0 to GLYPHON_MAX_INDENT, set by VIEW_SET_INDENT
// and moved by VIEW_INDENT_MORE / VIEW_INDENT_LESS, which stop at the
// limits) is applied when the first text lands on a new line, the first line
// of the listing included: GLYPHON_INDENT_WIDTH spaces per level, in the
// plain style, go in front of the text. A line that only ends stays empty.
// The spaces are part of the document, so the caret's advance, and with it
// the module's type column, counts them.
// Changing the level affects the lines that begin afterwards.
#include "viewer_core.h"

#include <string.h>

#include <new>

static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

struct ViewerCore::Guard {
    explicit Guard(ViewerBackend& backend) : backend(backend) { backend.Lock(); }
    ~Guard() { backend.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ViewerBackend& backend;
};

ViewerCore::ViewerCore(ViewerBackend& backend) : backend_(backend) { Reset(); }

// A new window starts plain: no indentation, no open fold, default styles.
void ViewerCore::Reset() {
    style_ = 0;
    indent_ = 0;
    openFolds_.clear();
    for (StyleAttributes& s : styles_) s = {"Courier", 10, false, false, 0x000000, 0xFFFFFF};
}

void ViewerCore::FailNextFold(int32_t code) {
    Guard guard(backend_);
    failNextFold_ = code;
}

void ViewerCore::SetVersion(int32_t major, int32_t minor) {
    versionMajor_ = major;
    versionMinor_ = minor;
}

void ViewerCore::SetListingLimit(size_t bytes) {
    Guard guard(backend_);
    listingLimit_ = bytes;
}

void ViewerCore::ApplyStyle(const StyleRecord& record) {
    if (record.style > 255) return;
    StyleAttributes& s = styles_[record.style];
    if (record.mask & STYLE_SETS_FONT) s.font = record.font;
    if (record.mask & STYLE_SETS_SIZE) s.size = record.size;
    if (record.mask & STYLE_SETS_BOLD) s.bold = record.bold != 0;
    if (record.mask & STYLE_SETS_ITALIC) s.italic = record.italic != 0;
    if (record.mask & STYLE_SETS_FORE) s.fore = record.fore;
    if (record.mask & STYLE_SETS_BACK) s.back = record.back;
    backend_.StyleChanged((uint8_t)record.style, s, record.mask);
}

// The listing grows; past the limit a test set, the growth fails once as
// if the heap were spent (the big allocation fails, small ones after it
// still succeed). The caller holds the lock.
void ViewerCore::Grow(const char* text, size_t length, uint8_t style) {
    if (listingLimit_ && (size_t)backend_.Length() + length > listingLimit_) {
        listingLimit_ = 0;
        throw std::bad_alloc();
    }
    backend_.Append(text, length, style);
}

bool ViewerCore::EndsWithLineEnd() {
    intptr_t length = backend_.Length();
    if (length == 0) return false;
    return IsLineEnd(backend_.CharAt(length - 1));
}

// Text is about to land on an empty line: the indentation goes in, unless
// the text only ends the line. The caller holds the lock.
void ViewerCore::BeginLine(bool indent) {
    if (indent && indent_ > 0) {
        char spaces[GLYPHON_MAX_INDENT * GLYPHON_INDENT_WIDTH];
        size_t count = (size_t)indent_ * GLYPHON_INDENT_WIDTH;
        memset(spaces, ' ', count);
        Grow(spaces, count, 0);
    }
}

// A line end has just landed, so a new line begins: the window hears of it
// at once (it tags the first line itself when it starts), while the read
// cursor still stands where the template ended the previous line. The lock
// is not held: the window's thread may answer by reading the listing.
void ViewerCore::NotifyNewLine() {
    ViewNotification notification = {};
    notification.header.hwndFrom = backend_.Control();
    notification.header.idFrom = backend_.ControlId();
    notification.header.code = VIEWN_NEWLINE;
    SendMessageA(backend_.Window(), WM_NOTIFY, notification.header.idFrom, reinterpret_cast<LPARAM>(&notification));
}

// Each piece up to and including a line end goes in under one hold of the
// lock; the window hears of the new line after the lock is let go.
void ViewerCore::AppendText(const char* text, size_t length, uint8_t style) {
    if (!backend_.HasListing()) return;
    size_t i = 0;
    while (i < length) {
        size_t j = i;
        bool lineEnded = false;
        {
            Guard guard(backend_);
            intptr_t end = backend_.Length();
            char last = end ? backend_.CharAt(end - 1) : 0;
            // A line feed right after a carriage return completes that line end.
            if (last == '\r' && text[i] == '\n') {
                Grow(text + i, 1, style);
                i += 1;
                continue;
            }
            if (end == 0 || IsLineEnd(last)) BeginLine(!IsLineEnd(text[i]));
            while (j < length && !IsLineEnd(text[j])) ++j;
            if (j < length) j += (text[j] == '\r' && j + 1 < length && text[j + 1] == '\n') ? 2 : 1;
            Grow(text + i, j - i, style);
            // New lines start at the current fold depth.
            if (IsLineEnd(text[j - 1])) {
                backend_.SetFoldLevel(backend_.LineCount() - 1, NewLineFoldLevel(openFolds_));
                lineEnded = true;
                // The open folds' headers count along with the lines kept.
                if (intptr_t dropped = backend_.LineEnded())
                    for (intptr_t& header : openFolds_) header -= dropped;
            }
        }
        if (lineEnded) NotifyNewLine();
        i = j;
    }
}

// A result forced by FailNextFold, used once. The caller holds the lock.
int32_t ViewerCore::ForcedFoldResult() {
    int32_t code = failNextFold_;
    failNextFold_ = 0;
    return code;
}

void ViewerCore::ApplyFoldChange(const FoldLevelChange& change) {
    for (intptr_t line = change.line; line >= 0 && line <= change.lastLine; ++line)
        backend_.SetFoldLevel(line, change.level);
}

int32_t ViewerCore::StartFold() {
    Guard guard(backend_);
    if (int32_t forced = ForcedFoldResult()) return forced;
    FoldLevelChange change;
    int32_t result = StartFoldAt(openFolds_, backend_.LineFromPosition(backend_.Caret()), change);
    ApplyFoldChange(change);
    return result;
}

int32_t ViewerCore::EndFold() {
    Guard guard(backend_);
    if (int32_t forced = ForcedFoldResult()) return forced;
    intptr_t caret = backend_.Caret();
    intptr_t caretLine = backend_.LineFromPosition(caret);
    bool freshLine = caret == backend_.LineStart(caretLine) && EndsWithLineEnd();
    FoldLevelChange change;
    int32_t result = EndFoldAt(openFolds_, caretLine, freshLine, change);
    ApplyFoldChange(change);
    return result;
}

// The requests that make the listing grow throw std::bad_alloc when memory
// runs out; the system's side decides what the module hears of it.
int32_t ViewerCore::Serve(ViewRequest* request) {
    switch (request->op) {
    case VIEW_RUN:
        if (backend_.Window() || !request->windowProc) return -1;
        Reset();
        return backend_.RunWindow(request->windowProc);
    case VIEW_END: return backend_.Window() && EndDialog(backend_.Window(), request->endCode) ? 0 : -1;
    case VIEW_GET_INFO:
        request->info.owner = nullptr;
        request->info.viewer = backend_.Window();
        request->info.control = backend_.Control();
        request->info.directFunction = backend_.DirectFunction();
        request->info.directPointer = backend_.DirectPointer();
        return 0;
    case VIEW_SET_STYLE: style_ = (uint8_t)request->style; return 0;
    case VIEW_SET_INDENT:
        indent_ = request->indent > GLYPHON_MAX_INDENT ? GLYPHON_MAX_INDENT : (int)request->indent;
        return 0;
    case VIEW_INDENT_MORE: if (indent_ < GLYPHON_MAX_INDENT) ++indent_; return 0;
    case VIEW_INDENT_LESS: if (indent_ > 0) --indent_; return 0;
    case VIEW_APPEND: AppendText(request->text, strlen(request->text), style_); return 0;
    case VIEW_APPEND_STYLED:
        AppendText(request->styled.text, request->styled.length, (uint8_t)request->styled.style);
        return 0;
    case VIEW_SET_STYLE_ATTRS: ApplyStyle(request->styleAttrs); return 0;
    case VIEW_DEFINE_STYLES:
        for (uint32_t i = 0; i < request->styles->count; ++i) ApplyStyle(request->styles->first[i]);
        return 0;
    case VIEW_VERSION_MAJOR: return versionMajor_;
    case VIEW_VERSION_MINOR: return versionMinor_;
    case VIEW_FOLD_START: return StartFold();
    case VIEW_FOLD_END: return EndFold();
    case VIEW_HIDE_FOLDS: backend_.HideFolds(request->hideFolds != 0); return 0;
    default: return -1;
    }
}
