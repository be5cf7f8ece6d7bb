// The viewer stand-in. What folding and indentation mean here:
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
#include "glyphon.h"

#include "fold_rules.h"
#include "listing_stream.h"

#include "script_host_interface.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct Viewer {
    std::mutex lock;  // the document is reached from the script thread and the window's
    ListingDocument listing;
    HWND window = nullptr;
    DLGPROC moduleProc = nullptr;
    ViewKeyHook keyHook = nullptr;
    uint8_t style = 0;
    int indent = 0;
    OpenFolds openFolds;
    bool foldsHidden = false;
    StyleAttributes styles[256];
    GlyphonUserHandler user = nullptr;
    int32_t versionMajor = 1;
    int32_t versionMinor = 2;
    int32_t failNextFold = 0;
    // Scintilla's status: SC_STATUS_BADALLOC once a request ran out of memory.
    std::atomic<int> status{0};
    size_t listingLimit = 0;  // bytes the listing may hold; 0 for no limit
};

Viewer View;

// The control is not a window of its own here; its handle only has to be
// distinct, as notifications are told apart by it.
char ControlTag;
HWND ControlHandle() { return reinterpret_cast<HWND>(&ControlTag); }

void ResetStyles() {
    for (StyleAttributes& s : View.styles) s = {"Courier", 10, false, false, 0x000000, 0xFFFFFF};
}

void ApplyStyle(const StyleRecord& record) {
    if (record.style > 255) return;
    StyleAttributes& s = View.styles[record.style];
    if (record.mask & 0x001) s.font = record.font;
    if (record.mask & 0x002) s.size = record.size;
    if (record.mask & 0x004) s.bold = record.bold != 0;
    if (record.mask & 0x008) s.italic = record.italic != 0;
    if (record.mask & 0x080) s.fore = record.fore;
    if (record.mask & 0x100) s.back = record.back;
}

intptr_t CaretLine() { return View.listing.LineFromPosition(View.listing.Caret()); }

// A line end has just landed, so a new line begins: the window hears of it
// at once (it tags the first line itself when it starts), while the read
// cursor still stands where the template ended the previous line.
void NotifyNewLine() {
    ViewNotification notification = {};
    notification.header.hwndFrom = ControlHandle();
    notification.header.code = VIEWN_NEWLINE;
    SendMessageA(View.window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notification));
}

// Text is about to land on an empty line: the indentation goes in, unless
// the text only ends the line.
// The listing grows; past the limit a test set, the growth fails once as
// if the heap were spent (the big allocation fails, small ones after it
// still succeed). The caller holds the lock.
void Grow(const char* text, size_t length, uint8_t style) {
    if (View.listingLimit && (size_t)View.listing.Length() + length > View.listingLimit) {
        View.listingLimit = 0;
        throw std::bad_alloc();
    }
    View.listing.Append(text, length, style);
}

void BeginLine(bool indent) {
    if (indent && View.indent > 0) {
        char spaces[GLYPHON_MAX_INDENT * GLYPHON_INDENT_WIDTH];
        size_t count = (size_t)View.indent * GLYPHON_INDENT_WIDTH;
        memset(spaces, ' ', count);
        std::lock_guard<std::mutex> guard(View.lock);
        Grow(spaces, count, 0);
        View.listing.SetCaret(View.listing.Length());
    }
}

void AppendText(const char* text, size_t length, uint8_t style) {
    size_t i = 0;
    while (i < length) {
        bool emptyLine;
        {
            std::lock_guard<std::mutex> guard(View.lock);
            ListingDocument& listing = View.listing;
            size_t end = listing.Length();
            // A line feed right after a carriage return completes that line end.
            if (end && listing.Text()[end - 1] == '\r' && text[i] == '\n') {
                Grow(text + i, 1, style);
                listing.SetCaret(listing.Length());
                ++i;
                continue;
            }
            emptyLine = listing.EndsWithLineEnd() || listing.Length() == 0;
        }
        if (emptyLine) BeginLine(text[i] != '\r' && text[i] != '\n');
        size_t j = i;
        while (j < length && text[j] != '\r' && text[j] != '\n') ++j;
        if (j < length) j += (text[j] == '\r' && j + 1 < length && text[j + 1] == '\n') ? 2 : 1;
        bool lineEnded;
        {
            std::lock_guard<std::mutex> guard(View.lock);
            ListingDocument& listing = View.listing;
            Grow(text + i, j - i, style);
            listing.SetCaret(listing.Length());
            // New lines start at the current fold depth.
            lineEnded = listing.EndsWithLineEnd();
            if (lineEnded)
                listing.SetFoldLevel(listing.LineCount() - 1, NewLineFoldLevel(View.openFolds));
            if (lineEnded && View.window) ListingLineEnded(listing, View.openFolds);
        }
        if (lineEnded) NotifyNewLine();
        i = j;
    }
}

// A result forced by GlyphonFailNextFold, used once.
int32_t ForcedFoldResult() {
    int32_t code = View.failNextFold;
    View.failNextFold = 0;
    return code;
}

void ApplyFoldChange(const FoldLevelChange& change) {
    for (intptr_t line = change.line; line >= 0 && line <= change.lastLine; ++line)
        View.listing.SetFoldLevel(line, change.level);
}

int32_t StartFold() {
    std::lock_guard<std::mutex> guard(View.lock);
    if (int32_t forced = ForcedFoldResult()) return forced;
    FoldLevelChange change;
    int32_t result = StartFoldAt(View.openFolds, CaretLine(), change);
    ApplyFoldChange(change);
    return result;
}

int32_t EndFold() {
    std::lock_guard<std::mutex> guard(View.lock);
    if (int32_t forced = ForcedFoldResult()) return forced;
    ListingDocument& listing = View.listing;
    intptr_t caretLine = CaretLine();
    bool freshLine = listing.Caret() == listing.LineStart(caretLine) && listing.EndsWithLineEnd();
    FoldLevelChange change;
    int32_t result = EndFoldAt(View.openFolds, caretLine, freshLine, change);
    ApplyFoldChange(change);
    return result;
}

intptr_t Direct(unsigned message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
    case SCI_GETSTATUS: return View.status;
    case SCI_SETSTATUS: View.status = (int)wparam; return 0;
    case VIEWM_SET_KEY_HOOK:
        View.keyHook = reinterpret_cast<ViewKeyHook>(lparam);
        return 0;
    case VIEWM_EXPAND_FOLD: {
        std::lock_guard<std::mutex> guard(View.lock);
        View.listing.ExpandFoldAtCaret();
        return 0;
    }
    case VIEWM_CONTRACT_FOLD: {
        std::lock_guard<std::mutex> guard(View.lock);
        View.listing.ContractFoldAtCaret();
        return 0;
    }
    case VIEWM_MATCH_BRACE: {
        std::lock_guard<std::mutex> guard(View.lock);
        View.listing.MatchBraceAtCaret();
        return 0;
    }
    default: {
        std::lock_guard<std::mutex> guard(View.lock);
        return View.listing.Send(message, wparam, lparam);
    }
    }
}

// Out of memory, a request fails as in Scintilla: it answers 0 and the
// status tells why. No exception leaves the viewer.
intptr_t DirectFunction(void*, unsigned message, uintptr_t wparam, intptr_t lparam) {
    try {
        return Direct(message, wparam, lparam);
    } catch (const std::bad_alloc&) {
        View.status = SC_STATUS_BADALLOC;
        return 0;
    }
}

// Key input passes the module's hook first; Esc is the viewer's own key and
// closes the window.
INT_PTR HandleKey(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (View.keyHook) View.keyHook(nullptr, &message, &wparam, lparam);
    if (message == WM_KEYDOWN && wparam == VK_ESCAPE) EndDialog(window, 0);
    return 1;
}

INT_PTR CALLBACK ViewerDialog(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        View.window = window;
        INT_PTR result = View.moduleProc(window, message, wparam, lparam);
        if (View.user)
            View.user(window, View.listing);
        else
            PostKeyMessage(window, WM_KEYDOWN, VK_ESCAPE, 0);
        return result;
    }
    case WM_KEYDOWN:
    case WM_CHAR:
        return HandleKey(window, message, wparam, lparam);
    case WM_SCRIPT_DONE: {
        INT_PTR result = View.moduleProc(window, message, wparam, lparam);
        if (View.user) View.user(window, View.listing);
        return result;
    }
    default:
        return View.moduleProc(window, message, wparam, lparam);
    }
}

int32_t RunViewer(DLGPROC procedure) {
    if (View.window || !procedure) return -1;
    {
        std::lock_guard<std::mutex> guard(View.lock);
        View.listing = ListingDocument();
    }
    View.moduleProc = procedure;
    View.keyHook = nullptr;
    View.style = 0;
    View.indent = 0;
    View.openFolds.clear();
    View.foldsHidden = false;
    View.status = 0;
    ResetStyles();
    INT_PTR code = DialogBoxParamA(nullptr, nullptr, nullptr, ViewerDialog, 0);
    View.window = nullptr;
    return (int32_t)code;
}



// The requests that make the listing grow answer -1 when memory ran out.
int32_t Serve(ViewRequest* request) {
    switch (request->op) {
    case VIEW_RUN: return RunViewer(request->windowProc);
    case VIEW_END: return View.window && EndDialog(View.window, request->endCode) ? 0 : -1;
    case VIEW_GET_INFO:
        request->info.owner = nullptr;
        request->info.viewer = View.window;
        request->info.control = ControlHandle();
        request->info.directFunction = DirectFunction;
        request->info.directPointer = &View;
        return 0;
    case VIEW_SET_STYLE: View.style = (uint8_t)request->style; return 0;
    case VIEW_SET_INDENT:
        View.indent = request->indent > GLYPHON_MAX_INDENT ? GLYPHON_MAX_INDENT : (int)request->indent;
        return 0;
    case VIEW_INDENT_MORE: if (View.indent < GLYPHON_MAX_INDENT) ++View.indent; return 0;
    case VIEW_INDENT_LESS: if (View.indent > 0) --View.indent; return 0;
    case VIEW_APPEND: AppendText(request->text, strlen(request->text), View.style); return 0;
    case VIEW_APPEND_STYLED:
        AppendText(request->styled.text, request->styled.length, (uint8_t)request->styled.style);
        return 0;
    case VIEW_SET_STYLE_ATTRS: ApplyStyle(request->styleAttrs); return 0;
    case VIEW_DEFINE_STYLES:
        for (uint32_t i = 0; i < request->styles->count; ++i) ApplyStyle(request->styles->first[i]);
        return 0;
    case VIEW_VERSION_MAJOR: return View.versionMajor;
    case VIEW_VERSION_MINOR: return View.versionMinor;
    case VIEW_FOLD_START: return StartFold();
    case VIEW_FOLD_END: return EndFold();
    case VIEW_HIDE_FOLDS: View.foldsHidden = request->hideFolds != 0; return 0;
    default: return -1;
    }
}

}  // namespace

int32_t ViewService(ViewRequest* request) {
    try {
        return Serve(request);
    } catch (const std::bad_alloc&) {
        View.status = SC_STATUS_BADALLOC;
        return -1;
    }
}

const ListingDocument& GlyphonListing() { return View.listing; }
const StyleAttributes& GlyphonStyle(uint8_t style) { return View.styles[style]; }
bool GlyphonFoldsHidden() { return View.foldsHidden; }
void GlyphonSetUserHandler(GlyphonUserHandler handler) { View.user = handler; }
void GlyphonFailNextFold(int32_t code) {
    std::lock_guard<std::mutex> guard(View.lock);
    View.failNextFold = code;
}
void GlyphonSetVersion(int32_t major, int32_t minor) {
    View.versionMajor = major;
    View.versionMinor = minor;
}
void GlyphonSetListingLimit(size_t bytes) {
    std::lock_guard<std::mutex> guard(View.lock);
    View.listingLimit = bytes;
}
