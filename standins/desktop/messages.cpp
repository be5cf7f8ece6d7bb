// Windows, message queues, dialogs and timers.
//
// A message sent from another thread is handled as if by the window's owner:
// never at the same time as anything else the owner runs. Each thread holds
// its queue's `owner` lock whenever it runs (its window procedures, its own
// code in between) and lets go of it only while it sleeps in its message
// loop with nothing to do. A sender that finds the lock free takes it and
// runs the window procedure itself, so the owner stays asleep and neither
// thread waits for the other to be scheduled: a template printing millions
// of lines sends a notification per line. A sender that finds the owner busy
// queues the message and waits for the owner's answer. What the module
// relies on — one window procedure at a time per owner, the sender blocked
// until the answer — holds either way; what a borrowed handler must not do
// is run a modal loop of its own (the module's new-line handler only tags a
// line).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "desktop_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SentMessage {
    LRESULT result = 0;
    bool done = false;
    ThreadQueue* sender = nullptr;
};

struct QueuedMessage {
    HWND window;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    unsigned modifiers;
    SentMessage* sent;  // null for posted messages
    POINT pointer;      // where the mouse was, for input
};

struct Timer {
    HWND window;
    UINT_PTR id;
    std::chrono::milliseconds period;
    Clock::time_point due;
};

}  // namespace

// Every thread that owns a window or sends a message has one.
struct ThreadQueue {
    std::mutex owner;  // held by the thread except while it sleeps idle, or by a sender
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> reclaiming{false};  // the owner woke and wants its lock back
    std::deque<QueuedMessage> sent;
    std::deque<QueuedMessage> posted;
    std::vector<Timer> timers;
    std::vector<HWND> windows;  // its dialogs, to be painted when invalid
};

namespace {

std::mutex Registry;                                  // guards the two lists below
std::vector<std::unique_ptr<DesktopWindow>> Windows;  // kept for the process's life
// The running dialogs as they are stacked, the innermost (the one on top,
// which the user's input goes to) last.
std::vector<HWND> RunningDialogs;
// The innermost running dialog, readable without the registry's lock.
std::atomic<HWND> Focus{nullptr};

bool OwnedBy(HWND window, HWND owner) {
    for (HWND above = window->parent; above; above = above->parent)
        if (above == owner) return true;
    return false;
}

// A new dialog goes right above its owner and the dialogs that belong to
// it, as Windows keeps owned windows above their owner; one without a
// running owner goes on top. So a template's dialog that opened before the
// progress box stays above the box. The caller holds the registry's lock.
void Stack(HWND dialog) {
    auto owner = std::find(RunningDialogs.begin(), RunningDialogs.end(), dialog->parent);
    auto place = RunningDialogs.end();
    if (owner != RunningDialogs.end()) {
        place = owner + 1;
        while (place != RunningDialogs.end() && OwnedBy(*place, dialog->parent)) ++place;
    }
    RunningDialogs.insert(place, dialog);
    Focus = RunningDialogs.back();
}

// The user's keys and clicks, in the order they came, for whichever dialog
// is innermost when they are taken: what is typed ahead reaches the dialog
// that has opened by then, as on Windows.
struct UserInput {
    UINT message;
    WPARAM wparam;
    uint32_t character;  // typed with the key, or 0
    POINT pointer;       // on the screen
    unsigned modifiers;
};
std::mutex InputLock;
std::deque<UserInput> Input;

// The queue's lock is released when its thread ends, so that a queue left
// behind by a finished thread never blocks a sender.
struct OwnedQueue {
    std::unique_ptr<ThreadQueue> queue;
    ~OwnedQueue() {
        if (queue) queue->owner.unlock();
    }
};

thread_local OwnedQueue OwnQueue;
thread_local ThreadQueue* Borrowed;  // the queue whose owner lock a sender holds
thread_local unsigned KeyModifiers;
std::atomic<LONG> PointerX, PointerY;

ThreadQueue* CurrentQueue() {
    if (!OwnQueue.queue) {
        OwnQueue.queue.reset(new ThreadQueue);
        OwnQueue.queue->owner.lock();
    }
    return OwnQueue.queue.get();
}

// Windows are never freed, so a handle can be looked at without the
// registry's lock; a message for a dead window is still never queued
// (Enqueue checks again under the lock).
bool IsAlive(HWND window) { return window && window->alive.load(std::memory_order_acquire); }

LRESULT Dispatch(const QueuedMessage& m) {
    if (!IsAlive(m.window)) return 0;
    unsigned saved = KeyModifiers;
    KeyModifiers = m.modifiers;
    if (m.pointer.x >= 0) SetPointer(m.pointer.x, m.pointer.y);
    LRESULT result = m.window->procedure(m.window, m.message, m.wparam, m.lparam);
    KeyModifiers = saved;
    return result;
}

// Wakes the queue's thread; the caller holds its lock.
void Notify(ThreadQueue* queue) {
    queue->wake.notify_all();
}

bool TakeInput(UserInput& input) {
    std::lock_guard<std::mutex> guard(InputLock);
    if (Input.empty()) return false;
    input = Input.front();
    Input.pop_front();
    return true;
}

bool MouseMessage(UINT message) { return message >= WM_LBUTTONDOWN && message <= WM_MOUSEWHEEL; }

// The mouse's place in the window's client area, from its place on the
// screen. A key's character follows as WM_CHAR, as TranslateMessage makes
// it, unless the key ended the dialog: Enter that closes a dialog is not
// typed into the window below.
void DispatchInput(HWND window, const UserInput& input) {
    LPARAM lparam = 0;
    int x = 0, y = 0;
    if (MouseMessage(input.message) && WindowOrigin(window, x, y))
        lparam = MAKELPARAM(input.pointer.x - x, input.pointer.y - y);
    Dispatch({window, input.message, input.wparam, lparam, input.modifiers, nullptr, input.pointer});
    if (input.character && IsAlive(window) && !window->ended)
        Dispatch({window, WM_CHAR, input.character, 0, input.modifiers, nullptr, input.pointer});
}

// Input is waiting: the thread of the innermost dialog is to take it.
void WakeFocus() {
    HWND focus = Focus.load();
    if (!focus) return;
    std::lock_guard<std::mutex> guard(focus->queue->lock);
    Notify(focus->queue);
}

void Reply(const QueuedMessage& m, LRESULT result) {
    ThreadQueue* sender = m.sent->sender;
    std::lock_guard<std::mutex> guard(sender->lock);
    m.sent->result = result;
    m.sent->done = true;
    Notify(sender);
}

// Handles what is waiting on this thread: sent messages first, then one
// posted message, then due timers. Blocks until something was handled or
// `stop` holds. Returns false when it stopped without handling anything.
template <typename Stop>
bool PumpOnce(ThreadQueue* queue, Stop stop) {
    std::unique_lock<std::mutex> guard(queue->lock);
    for (;;) {
        if (!queue->sent.empty()) {
            QueuedMessage m = queue->sent.front();
            queue->sent.pop_front();
            guard.unlock();
            Reply(m, Dispatch(m));
            return true;
        }
        if (stop()) return false;
        if (!queue->posted.empty()) {
            QueuedMessage m = queue->posted.front();
            queue->posted.pop_front();
            guard.unlock();
            Dispatch(m);
            return true;
        }
        UserInput input;
        HWND focus = Focus.load();
        if (focus && focus->queue == queue && TakeInput(input)) {
            guard.unlock();
            DispatchInput(focus, input);
            return true;
        }
        // Painting waits until the queue is empty, so that a burst of
        // changes is drawn once.
        for (HWND window : queue->windows) {
            if (window->invalid.exchange(false)) {
                guard.unlock();
                Dispatch({window, WM_PAINT, 0, 0, 0, nullptr, {-1, -1}});
                UpdateScreen();
                return true;
            }
        }
        Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (Timer& timer : queue->timers) {
            if (timer.due <= now) {
                timer.due = now + timer.period;
                QueuedMessage m = {timer.window, WM_TIMER, timer.id, 0, 0, nullptr, {-1, -1}};
                guard.unlock();
                Dispatch(m);
                return true;
            }
            next = std::min(next, timer.due);
        }
        // Idle: senders may run this thread's windows while it sleeps. The
        // owner lock is taken back without holding the queue's lock, as a
        // sender holding the owner lock may queue messages meanwhile.
        queue->owner.unlock();
        if (next == Clock::time_point::max())
            queue->wake.wait(guard);
        else
            queue->wake.wait_until(guard, next);
        guard.unlock();
        queue->reclaiming = true;
        queue->owner.lock();
        queue->reclaiming = false;
        guard.lock();
    }
}

// False when the window is gone; a message is never queued for a dead window.
bool Enqueue(HWND window, const QueuedMessage& m) {
    std::lock_guard<std::mutex> registry(Registry);
    if (!window || !window->alive) return false;
    ThreadQueue* queue = window->queue;
    std::lock_guard<std::mutex> guard(queue->lock);
    (m.sent ? queue->sent : queue->posted).push_back(m);
    Notify(queue);
    return true;
}

// Senders still waiting on a window that has ended get 0 as the answer.
void ReleaseSenders(ThreadQueue* queue, HWND window) {
    std::vector<QueuedMessage> orphans;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        for (auto it = queue->sent.begin(); it != queue->sent.end();) {
            if (it->window == window) {
                orphans.push_back(*it);
                it = queue->sent.erase(it);
            } else {
                ++it;
            }
        }
        queue->posted.erase(std::remove_if(queue->posted.begin(), queue->posted.end(),
                                           [&](const QueuedMessage& m) { return m.window == window; }),
                            queue->posted.end());
        queue->timers.erase(std::remove_if(queue->timers.begin(), queue->timers.end(),
                                           [&](const Timer& t) { return t.window == window; }),
                            queue->timers.end());
    }
    for (const QueuedMessage& m : orphans) Reply(m, 0);
}

// Runs the message on this thread while the owner sleeps; false when the
// owner is busy.
bool DispatchForIdleOwner(const QueuedMessage& m, LRESULT& result) {
    ThreadQueue* target = m.window->queue;
    // An owner on its way back gets its lock first: the message waits in
    // its queue instead, so a sender in a tight loop cannot starve it.
    if (target->reclaiming) return false;
    std::unique_lock<std::mutex> owner(target->owner, std::try_to_lock);
    if (!owner.owns_lock()) return false;
    ThreadQueue* saved = Borrowed;
    Borrowed = target;
    struct Restore {
        ThreadQueue* saved;
        ~Restore() { Borrowed = saved; }
    } restore{saved};
    result = Dispatch(m);
    return true;
}

}  // namespace

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!IsAlive(window)) return 0;
    ThreadQueue* own = CurrentQueue();
    QueuedMessage m = {window, message, wparam, lparam, KeyModifiers, nullptr, {-1, -1}};
    if (window->queue == own || window->queue == Borrowed) return Dispatch(m);
    LRESULT result;
    if (DispatchForIdleOwner(m, result)) return result;
    SentMessage sent;
    sent.sender = own;
    m.sent = &sent;
    if (!Enqueue(window, m)) return 0;
    // Messages sent to this thread meanwhile are handled while it waits.
    while (PumpOnce(own, [&] { return sent.done; })) {
    }
    return sent.result;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return Enqueue(window, {window, message, wparam, lparam, 0, nullptr, {-1, -1}});
}

BOOL PostKeyMessage(HWND window, UINT message, WPARAM wparam, unsigned modifiers) {
    return Enqueue(window, {window, message, wparam, (LPARAM)0, modifiers, nullptr, {-1, -1}});
}

void ForgetUserInput() {
    std::lock_guard<std::mutex> guard(InputLock);
    Input.clear();
}

void PostUserInput(UINT message, WPARAM wparam, uint32_t character, POINT pointer, unsigned modifiers) {
    {
        std::lock_guard<std::mutex> guard(InputLock);
        Input.push_back({message, wparam, character, pointer, modifiers});
    }
    WakeFocus();
}

void PostToEveryDialog(UINT message, WPARAM wparam, LPARAM lparam) {
    std::vector<HWND> dialogs;
    {
        std::lock_guard<std::mutex> guard(Registry);
        dialogs = RunningDialogs;
    }
    for (HWND dialog : dialogs) PostMessageA(dialog, message, wparam, lparam);
}

void AskForPaint(HWND window) {
    if (!IsAlive(window) || window->invalid.exchange(true)) return;
    std::lock_guard<std::mutex> guard(window->queue->lock);
    Notify(window->queue);
}

INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR, HWND owner, DLGPROC procedure, LPARAM param) {
    ThreadQueue* queue = CurrentQueue();
    HWND dialog;
    {
        std::lock_guard<std::mutex> guard(Registry);
        Windows.emplace_back(new DesktopWindow);
        dialog = Windows.back().get();
        dialog->procedure = procedure;
        dialog->parent = owner;
        dialog->queue = queue;
        Stack(dialog);
    }
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->windows.push_back(dialog);
    }
    AttachSurface(dialog);
    RestackSurfaces(StackedDialogs());
    procedure(dialog, WM_INITDIALOG, 0, param);
    while (!dialog->ended && PumpOnce(queue, [&] { return dialog->ended.load(); })) {
    }
    // Senders still waiting are answered before the window is told it goes,
    // so that its last work may wait for them.
    {
        std::lock_guard<std::mutex> guard(Registry);
        dialog->alive = false;
        RunningDialogs.erase(std::find(RunningDialogs.begin(), RunningDialogs.end(), dialog));
        Focus = RunningDialogs.empty() ? nullptr : RunningDialogs.back();
    }
    WakeFocus();
    ReleaseSenders(queue, dialog);
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->windows.erase(std::find(queue->windows.begin(), queue->windows.end(), dialog));
    }
    DetachSurface(dialog);
    procedure(dialog, WM_DESTROY, 0, 0);
    return dialog->result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    if (!IsAlive(dialog)) return FALSE;
    dialog->result = result;
    dialog->ended = true;
    std::lock_guard<std::mutex> guard(dialog->queue->lock);
    Notify(dialog->queue);
    return TRUE;
}

BOOL CancelActiveDialog(void) {
    HWND dialog;
    {
        std::lock_guard<std::mutex> guard(Registry);
        if (RunningDialogs.empty()) return FALSE;
        dialog = RunningDialogs.back();
    }
    return PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
}

HWND GetParent(HWND window) { return IsAlive(window) ? window->parent : nullptr; }

std::vector<HWND> StackedDialogs() {
    std::lock_guard<std::mutex> guard(Registry);
    return RunningDialogs;
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    if (!IsAlive(window) || index != GWLP_USERDATA) return 0;
    LONG_PTR previous = window->user;
    window->user = value;
    return previous;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
    return IsAlive(window) && index == GWLP_USERDATA ? window->user : 0;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, void*) {
    if (!IsAlive(window)) return 0;
    ThreadQueue* queue = window->queue;
    std::lock_guard<std::mutex> guard(queue->lock);
    auto period = std::chrono::milliseconds(milliseconds);
    for (Timer& timer : queue->timers) {
        if (timer.window == window && timer.id == id) {
            timer.period = period;
            timer.due = Clock::now() + period;
            return id;
        }
    }
    queue->timers.push_back({window, id, period, Clock::now() + period});
    Notify(queue);
    return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    if (!IsAlive(window)) return FALSE;
    ThreadQueue* queue = window->queue;
    std::lock_guard<std::mutex> guard(queue->lock);
    auto end = std::remove_if(queue->timers.begin(), queue->timers.end(),
                              [&](const Timer& t) { return t.window == window && t.id == id; });
    BOOL found = end != queue->timers.end();
    queue->timers.erase(end, queue->timers.end());
    return found;
}

short GetKeyState(int virtualKey) {
    unsigned flag = 0;
    if (virtualKey == VK_CONTROL) flag = KEY_CTRL;
    if (virtualKey == VK_SHIFT) flag = KEY_SHIFT;
    if (virtualKey == VK_MENU) flag = KEY_ALT;
    return (KeyModifiers & flag) ? (short)0x8000 : 0;
}

BOOL GetCursorPos(POINT* point) {
    point->x = PointerX;
    point->y = PointerY;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    SetPointer(x, y);
    return TRUE;
}

void SetPointer(int x, int y) {
    PointerX = x;
    PointerY = y;
}

UINT GetDoubleClickTime(void) { return 500; }

// Screen sizes and double-click distances in cells.
