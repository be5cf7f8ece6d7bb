// The viewer stand-in on Linux: the viewer core (standins/viewer_core/) over
// a ListingDocument, with the viewer window run on the desktop stand-in.
#include "glyphon.h"

#include "listing_stream.h"
#include "terminal_view.h"
#include "viewer_core.h"

#include "desktop_terminal.h"
#include "script_host_interface.h"
#include "viewer_commands.h"

#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

namespace {

// The control is not a window of its own here; its handle only has to be
// distinct, as notifications are told apart by it.
char ControlTag;
HWND ControlHandle() { return reinterpret_cast<HWND>(&ControlTag); }

intptr_t DirectFunction(void*, unsigned message, uintptr_t wparam, intptr_t lparam);
INT_PTR CALLBACK ViewerDialog(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Where the caret stands in the whole listing and on which line, as of the
// last time the lock was let go: the two questions the module asks most,
// several times a line, are answered from here without taking the lock. A
// sequence count keeps the pair whole (odd while it changes); a reader that
// meets an odd or changed count asks under the lock instead. While the
// user's handler works on the document directly the count stays odd.
class CaretSnapshot {
public:
    // The pair is stored with release and read with acquire: a reader that
    // sees either new value also sees the count changed, and asks again.
    void Publish(intptr_t position, intptr_t line) {
        uint32_t sequence = sequence_.load(std::memory_order_relaxed) | 1;
        sequence_.store(sequence, std::memory_order_relaxed);
        position_.store(position, std::memory_order_release);
        line_.store(line, std::memory_order_release);
        sequence_.store(sequence + 1, std::memory_order_release);
    }
    void Withdraw() { sequence_.store(sequence_.load(std::memory_order_relaxed) | 1, std::memory_order_release); }
    bool Read(intptr_t& position, intptr_t& line) const {
        uint32_t sequence = sequence_.load(std::memory_order_acquire);
        if (sequence & 1) return false;
        position = position_.load(std::memory_order_acquire);
        line = line_.load(std::memory_order_acquire);
        return sequence_.load(std::memory_order_relaxed) == sequence;
    }

private:
    std::atomic<uint32_t> sequence_{1};
    std::atomic<intptr_t> position_{0};
    std::atomic<intptr_t> line_{0};
};

// Address space set aside while a listing grows and given back when memory
// first runs out, so that what follows the failure (the template's error,
// which the module appends) still finds room.
class MemoryReserve {
public:
    void Take() {
        if (!block_) block_ = mmap(nullptr, Size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (block_ == MAP_FAILED) block_ = nullptr;
    }
    void Release() {
        if (block_) munmap(block_, Size);
        block_ = nullptr;
    }

private:
    static constexpr size_t Size = 4 << 20;
    void* block_ = nullptr;
};

MemoryReserve Reserve;

struct Viewer final : ViewerBackend, ViewedListing {
    std::mutex lock;  // the document is reached from the script thread and the window's
    ListingDocument listing;
    CaretSnapshot caret;
    HWND window = nullptr;
    DLGPROC moduleProc = nullptr;
    ViewKeyHook keyHook = nullptr;
    bool foldsHidden = false;
    GlyphonUserHandler user = nullptr;
    // The window drawn on the terminal screen, while it is open and the host
    // has said what to show beside the listing.
    std::unique_ptr<TerminalView> terminal;
    bool onTerminal = false;
    GlyphonFile file = {};
    // Scintilla's status: SC_STATUS_BADALLOC once a request ran out of memory.
    std::atomic<int> status{0};

    void Lock() override { lock.lock(); }
    void Unlock() override {
        PublishCaret();
        lock.unlock();
    }
    bool userAtWork = false;  // under the lock: the user's handler has the document
    // The caller holds the lock. Counted from the start of the whole
    // listing, as the requests answer.
    void PublishCaret() {
        if (userAtWork) return caret.Withdraw();
        intptr_t held = listing.Caret();
        caret.Publish(held + listing.DroppedBytes(), listing.LineFromPosition(held) + listing.DroppedLines());
    }

    bool HasListing() override { return true; }
    intptr_t Length() override { return listing.Length(); }
    char CharAt(intptr_t position) override { return listing.CharAt(position); }
    intptr_t LineCount() override { return listing.LineCount(); }
    intptr_t LineFromPosition(intptr_t position) override { return listing.LineFromPosition(position); }
    intptr_t LineStart(intptr_t line) override { return listing.LineStart(line); }
    intptr_t Caret() override { return listing.Caret(); }
    void Append(const char* text, size_t length, uint8_t style) override {
        listing.Append(text, length, style);
        listing.SetCaret(listing.Length());
        if (terminal) terminal->Grew();
    }
    void SetFoldLevel(intptr_t line, int32_t level) override { listing.SetFoldLevel(line, level); }

    // A streamed listing writes out and lets go of the lines no template
    // call can change any more; only while a run fills the window's listing.
    intptr_t LineEnded() override { return window ? ListingLineEnded(listing) : 0; }

    HWND Window() override { return window; }
    HWND Control() override { return ControlHandle(); }
    UINT_PTR ControlId() override { return 0; }
    SciDirectFunction DirectFunction() override { return ::DirectFunction; }
    void* DirectPointer() override { return this; }
    int32_t RunWindow(DLGPROC procedure) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            listing = ListingDocument();
            PublishCaret();
        }
        moduleProc = procedure;
        keyHook = nullptr;
        foldsHidden = false;
        status = 0;
        Reserve.Take();
        terminal.reset(onTerminal && TerminalIsOpen() ? new TerminalView(*this, file, ControlHandle()) : nullptr);
        INT_PTR code = DialogBoxParamA(nullptr, nullptr, nullptr, ViewerDialog, 0);
        window = nullptr;
        return (int32_t)code;
    }
    void HideFolds(bool hide) override { foldsHidden = hide; }

    ListingDocument& Hold() override {
        lock.lock();
        return listing;
    }
    void Release() override { Unlock(); }
    const StyleAttributes& Style(uint8_t style) override;
    bool FoldsHidden() override { return foldsHidden; }
};

Viewer View;
ViewerCore Core(View);

const StyleAttributes& Viewer::Style(uint8_t style) { return Core.Style(style); }

// The document under the lock; what changed the caret is published as the
// lock is let go.
struct Held {
    Held() { View.lock.lock(); }
    ~Held() { View.Unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// The user's handler works on the document directly, on the window's
// thread and without the lock: the snapshot is withdrawn until it is done.
void RunUserHandler(HWND window) {
    {
        Held held;
        View.userAtWork = true;
    }
    View.user(window, View.listing);
    Held held;
    View.userAtWork = false;
}

intptr_t Direct(unsigned message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
    case SCI_GETSTATUS: return View.status;
    case SCI_SETSTATUS: View.status = (int)wparam; return 0;
    case VIEWM_SET_KEY_HOOK:
        View.keyHook = reinterpret_cast<ViewKeyHook>(lparam);
        return 0;
    case SCI_GETCURRENTPOS:
    case SCI_LINEFROMPOSITION: {
        intptr_t position, line;
        if (View.caret.Read(position, line)) {
            if (message == SCI_GETCURRENTPOS) return position;
            if ((intptr_t)wparam == position) return line;
        }
        Held held;
        return View.listing.Send(message, wparam, lparam);
    }
    case VIEWM_EXPAND_FOLD: {
        Held held;
        View.listing.ExpandFoldAtCaret();
        return 0;
    }
    case VIEWM_CONTRACT_FOLD: {
        Held held;
        View.listing.ContractFoldAtCaret();
        return 0;
    }
    case VIEWM_MATCH_BRACE: {
        Held held;
        View.listing.MatchBraceAtCaret();
        return 0;
    }
    default: {
        Held held;
        return View.listing.Send(message, wparam, lparam);
    }
    }
}

void OutOfMemory() {
    Reserve.Release();
    View.status = SC_STATUS_BADALLOC;
}

// Out of memory, a request fails as in Scintilla: it answers 0 and the
// status tells why. No exception leaves the viewer.
intptr_t DirectFunction(void*, unsigned message, uintptr_t wparam, intptr_t lparam) {
    try {
        return Direct(message, wparam, lparam);
    } catch (const std::bad_alloc&) {
        OutOfMemory();
        return 0;
    }
}

// Key input passes the module's hook first; what it leaves is the viewer's:
// on the terminal every key the control has, else Esc, which closes the
// window.
INT_PTR HandleKey(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (View.keyHook) View.keyHook(nullptr, &message, &wparam, lparam);
    if (View.terminal) {
        View.terminal->Message(window, message, wparam, lparam);
        InvalidateRect(window, nullptr, FALSE);
    } else if (message == WM_KEYDOWN && wparam == VK_ESCAPE) {
        EndDialog(window, 0);
    }
    return 1;
}

INT_PTR CALLBACK ViewerDialog(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    TerminalView* terminal = View.terminal.get();
    switch (message) {
    case WM_INITDIALOG: {
        View.window = window;
        if (terminal) terminal->Open(window);
        INT_PTR result = View.moduleProc(window, message, wparam, lparam);
        // On the terminal the user acts; else the host's handler does.
        if (terminal) return result;
        if (View.user)
            RunUserHandler(window);
        else
            PostKeyMessage(window, WM_KEYDOWN, VK_ESCAPE, 0);
        return result;
    }
    case WM_KEYDOWN:
    case WM_CHAR:
        return HandleKey(window, message, wparam, lparam);
    case WM_SCRIPT_DONE: {
        INT_PTR result = View.moduleProc(window, message, wparam, lparam);
        if (terminal)
            terminal->RunEnded(window);
        else if (View.user)
            RunUserHandler(window);
        return result;
    }
    case WM_COMMAND: {
        INT_PTR result = View.moduleProc(window, message, wparam, lparam);
        if (!terminal) return result;
        // Ctrl-C on the terminal leaves the viewer, as Esc does.
        if (!result && wparam == IDCANCEL) EndDialog(window, 0);
        InvalidateRect(window, nullptr, FALSE);
        return result;
    }
    case WM_PAINT:
    case WM_SIZE:
    case WM_TIMER:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONUP:
    case WM_MOUSEWHEEL:
        if (terminal && terminal->Message(window, message, wparam, lparam)) {
            if (message != WM_PAINT && message != WM_TIMER) InvalidateRect(window, nullptr, FALSE);
            return 1;
        }
        return View.moduleProc(window, message, wparam, lparam);
    default:
        return View.moduleProc(window, message, wparam, lparam);
    }
}

}  // namespace

// The requests that make the listing grow answer -1 when memory ran out.
int32_t ViewService(ViewRequest* request) {
    try {
        return Core.Serve(request);
    } catch (const std::bad_alloc&) {
        OutOfMemory();
        return -1;
    }
}

const ListingDocument& GlyphonListing() { return View.listing; }
const StyleAttributes& GlyphonStyle(uint8_t style) { return Core.Style(style); }
bool GlyphonFoldsHidden() { return View.foldsHidden; }
void GlyphonSetUserHandler(GlyphonUserHandler handler) { View.user = handler; }
void GlyphonShowOnTerminal(const GlyphonFile* file) {
    View.onTerminal = file != nullptr;
    if (file) View.file = *file;
}

void GlyphonAddLine(const char* text, uint8_t style) {
    Held held;
    ListingDocument& listing = View.listing;
    if (listing.LineStart(listing.LineCount() - 1) != listing.Length()) listing.Append("\n", 1, 0);
    const intptr_t line = listing.LineCount() - 1;
    const int32_t state = line > 0 ? listing.LineState(line - 1) : 0;
    listing.Append(text, strlen(text), style);
    listing.Append("\n", 1, style);
    listing.SetLineState(line, state);
    listing.SetLineState(line + 1, state);
}
void GlyphonFailNextFold(int32_t code) { Core.FailNextFold(code); }
void GlyphonSetVersion(int32_t major, int32_t minor) { Core.SetVersion(major, minor); }
void GlyphonSetListingLimit(size_t bytes) { Core.SetListingLimit(bytes); }
