// The keys and the mouse of the terminal screen, read on a thread of their
// own and posted to the innermost running dialog as Windows posts them: a
// key as WM_KEYDOWN with its virtual key (and WM_CHAR when it types a
// character), the modifiers down for GetKeyState while it is handled.
//
// Which bytes a key sends is the terminal description's business: ncurses
// reads it, including the descriptions' names for keys with modifiers
// (kLFT5 is Ctrl+Left), and decodes the mouse.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "desktop_internal.h"
#include "desktop_terminal.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

struct KeyMeaning {
    int code;  // ncurses's
    int key;   // virtual key
    unsigned modifiers;
};

struct Input {
    std::thread reader;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    WINDOW* keys = nullptr;  // read from, never shown
    std::vector<KeyMeaning> meanings;
    struct sigaction previousResize;
    // The last left press, for telling double clicks.
    DWORD pressTick = 0;
    int pressX = -1, pressY = -1;
};
Input In;

// The private code given to the menu key where the terminal description
// names none.
const int MenuKeyCode = KEY_MAX + 1;

// The modifiers a terminal description's key name suffix stands for, as
// xterm numbers them: 2 Shift, 3 Alt, 5 Ctrl, and their sums.
unsigned SuffixModifiers(int suffix) {
    int bits = suffix - 1;
    return ((bits & 1) ? +KEY_SHIFT : 0u) | ((bits & 2) ? +KEY_ALT : 0u) | ((bits & 4) ? +KEY_CTRL : 0u);
}

void LearnKeys() {
    static const KeyMeaning plain[] = {
        {KEY_UP, VK_UP, 0},           {KEY_DOWN, VK_DOWN, 0},         {KEY_LEFT, VK_LEFT, 0},
        {KEY_RIGHT, VK_RIGHT, 0},     {KEY_HOME, VK_HOME, 0},         {KEY_END, VK_END, 0},
        {KEY_PPAGE, VK_PRIOR, 0},     {KEY_NPAGE, VK_NEXT, 0},        {KEY_IC, VK_INSERT, 0},
        {KEY_DC, VK_DELETE, 0},       {KEY_BACKSPACE, VK_BACK, 0},    {KEY_ENTER, VK_RETURN, 0},
        {KEY_BTAB, VK_TAB, KEY_SHIFT}, {KEY_SR, VK_UP, KEY_SHIFT},    {KEY_SF, VK_DOWN, KEY_SHIFT},
        {KEY_SLEFT, VK_LEFT, KEY_SHIFT}, {KEY_SRIGHT, VK_RIGHT, KEY_SHIFT}, {KEY_SHOME, VK_HOME, KEY_SHIFT},
        {KEY_SEND, VK_END, KEY_SHIFT}, {KEY_SPREVIOUS, VK_PRIOR, KEY_SHIFT}, {KEY_SNEXT, VK_NEXT, KEY_SHIFT},
        {KEY_SDC, VK_DELETE, KEY_SHIFT}, {KEY_SIC, VK_INSERT, KEY_SHIFT}, {MenuKeyCode, VK_APPS, 0},
    };
    In.meanings.assign(plain, plain + sizeof plain / sizeof plain[0]);
    // F13 to F24 are the shifted F1 to F12, then Ctrl, Ctrl+Shift, Alt,
    // Alt+Shift, as the descriptions of xterm-like terminals number them.
    static const unsigned groups[] = {0, KEY_SHIFT, KEY_CTRL, KEY_CTRL | KEY_SHIFT, KEY_ALT, KEY_ALT | KEY_SHIFT};
    for (int n = 0; n < 72; ++n) In.meanings.push_back({KEY_F(n + 1), VK_F1 + n % 12, groups[n / 12]});
    static const struct {
        const char* name;
        int key;
    } named[] = {{"kUP", VK_UP},     {"kDN", VK_DOWN}, {"kLFT", VK_LEFT}, {"kRIT", VK_RIGHT}, {"kHOM", VK_HOME},
                 {"kEND", VK_END}, {"kPRV", VK_PRIOR}, {"kNXT", VK_NEXT}, {"kDC", VK_DELETE}, {"kIC", VK_INSERT}};
    for (const auto& base : named) {
        for (int suffix = 2; suffix <= 8; ++suffix) {
            char name[16];
            snprintf(name, sizeof name, "%s%d", base.name, suffix);
            const char* sequence = tigetstr(name);
            if (!sequence || sequence == (char*)-1) continue;
            int code = key_defined(sequence);
            if (code > 0) In.meanings.push_back({code, base.key, SuffixModifiers(suffix)});
        }
    }
    // The menu key sends this on xterm and most others, which their
    // descriptions leave out.
    if (key_defined("\033[29~") == 0) define_key("\033[29~", MenuKeyCode);
}

void OnResizeSignal(int) {
    int saved = errno;
    NoteResize();
    errno = saved;
}

// The pointer stays where the mouse last was.
POINT Pointer;

void Post(UINT message, WPARAM wparam, unsigned modifiers, uint32_t character = 0) {
    PostUserInput(message, wparam, character, Pointer, modifiers);
}

// A character typed: its key and the character, as TranslateMessage makes
// them. Control characters are Ctrl with a letter, except for the keys
// that send them.
void DeliverCharacter(uint32_t c, unsigned modifiers) {
    int key = 0;
    switch (c) {
    case 3:
        // Ctrl-C cancels what is running, as Esc or the close box would.
        Post(WM_COMMAND, IDCANCEL, 0);
        return;
    case 26:
        // Ctrl-Z suspends, as a shell's job control has it.
        SuspendScreen();
        return;
    case 8:
    case 127: key = VK_BACK, c = 8; break;
    case 9: key = VK_TAB; break;
    case 10:
    case 13: key = VK_RETURN, c = 13; break;
    case 27: key = VK_ESCAPE; break;
    case 29: key = VK_OEM_6, modifiers |= KEY_CTRL; break;
    case ' ': key = VK_SPACE; break;
    default:
        if (c >= 1 && c <= 26) {
            key = 'A' + (int)c - 1;
            modifiers |= KEY_CTRL;
        } else if (c >= 'a' && c <= 'z') {
            key = (int)c - 'a' + 'A';
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            key = (int)c;
            if (c >= 'A' && c <= 'Z') modifiers |= KEY_SHIFT;
        }
    }
    // With Alt a letter is a mnemonic, not typed.
    uint32_t typed = modifiers & KEY_ALT ? 0 : c;
    if (key)
        Post(WM_KEYDOWN, (WPARAM)key, modifiers, typed);
    else if (typed)
        Post(WM_CHAR, typed, modifiers);
}

void DeliverKey(int code, unsigned modifiers) {
    for (const KeyMeaning& meaning : In.meanings) {
        if (meaning.code != code) continue;
        uint32_t typed = meaning.key == VK_RETURN ? 13 : meaning.key == VK_BACK ? 8 : 0;
        Post(WM_KEYDOWN, (WPARAM)meaning.key, modifiers | meaning.modifiers, typed);
        return;
    }
}

void DeliverMouse(const MEVENT& event) {
    Pointer = {event.x, event.y};
    unsigned modifiers = ((event.bstate & BUTTON_SHIFT) ? +KEY_SHIFT : 0u) |
                         ((event.bstate & BUTTON_CTRL) ? +KEY_CTRL : 0u) | ((event.bstate & BUTTON_ALT) ? +KEY_ALT : 0u);
    if (event.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) {
        DWORD now = GetTickCount();
        bool twice = event.x == In.pressX && event.y == In.pressY && now - In.pressTick < GetDoubleClickTime();
        Post(twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, 0, modifiers);
        // A third click starts again.
        In.pressTick = twice ? 0 : now;
        In.pressX = event.x;
        In.pressY = event.y;
    }
    if (event.bstate & (BUTTON1_RELEASED | BUTTON1_CLICKED)) Post(WM_LBUTTONUP, 0, modifiers);
    if (event.bstate & (BUTTON3_PRESSED | BUTTON3_CLICKED)) Post(WM_RBUTTONDOWN, 0, modifiers);
    if (event.bstate & (BUTTON3_RELEASED | BUTTON3_CLICKED)) Post(WM_RBUTTONUP, 0, modifiers);
    if (event.bstate & BUTTON4_PRESSED) Post(WM_MOUSEWHEEL, (WPARAM)WHEEL_DELTA << 16, modifiers);
    if (event.bstate & BUTTON5_PRESSED) Post(WM_MOUSEWHEEL, (WPARAM)(uint16_t)-WHEEL_DELTA << 16, modifiers);
}

struct Event {
    int result;  // OK: a character; KEY_CODE_YES: a key
    wint_t value;
    MEVENT mouse;
    bool alt;
};

// Everything the terminal has sent so far. Esc followed at once by a
// character is that character with Alt.
std::vector<Event> ReadEvents() {
    Guard guard(ScreenLock);
    std::vector<Event> events;
    for (;;) {
        Event event = {};
        event.result = wget_wch(In.keys, &event.value);
        if (event.result == ERR) break;
        if (event.result == KEY_CODE_YES && event.value == KEY_MOUSE && getmouse(&event.mouse) != OK) continue;
        // Keys with Alt have sequences of their own; only a character after
        // Esc is one typed with Alt.
        if (!events.empty() && events.back().result == OK && events.back().value == 27 && !events.back().alt &&
            event.result == OK) {
            event.alt = true;
            events.back() = event;
            continue;
        }
        events.push_back(event);
    }
    return events;
}

void Deliver(const Event& event) {
    if (event.result == KEY_CODE_YES && event.value == KEY_RESIZE) {
        ResizeScreen();
        return;
    }
    unsigned modifiers = event.alt ? +KEY_ALT : 0u;
    if (event.result == KEY_CODE_YES && event.value == KEY_MOUSE)
        DeliverMouse(event.mouse);
    else if (event.result == KEY_CODE_YES)
        DeliverKey((int)event.value, modifiers);
    else
        DeliverCharacter((uint32_t)event.value, modifiers);
}

void ReadInput() {
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {In.wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) {
            char notes[64];
            ssize_t n = read(In.wake[0], notes, sizeof notes);
            if (In.stopping) return;
            if (n > 0 && memchr(notes, 'r', (size_t)n)) ResizeScreen();
        }
        if (fds[0].revents & POLLIN) {
            for (const Event& event : ReadEvents()) Deliver(event);
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // The terminal has gone; its hangup signal ends the rest.
            return;
        }
    }
}

}  // namespace

void NoteResize() {
    if (In.wake[1] >= 0) {
        ssize_t written = write(In.wake[1], "r", 1);
        (void)written;
    }
}

// Called with the screen open and its lock held.
void StartInput() {
    if (pipe2(In.wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    In.stopping = false;
    // A pad: reading from a window would first refresh it over the dialogs.
    In.keys = newpad(1, 1);
    keypad(In.keys, TRUE);
    nodelay(In.keys, TRUE);
    LearnKeys();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnResizeSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, &In.previousResize);
    In.reader = std::thread(ReadInput);
}

void StopInput() {
    if (!In.reader.joinable()) return;
    In.stopping = true;
    ssize_t written = write(In.wake[1], "q", 1);
    (void)written;
    In.reader.join();
    sigaction(SIGWINCH, &In.previousResize, nullptr);
    Guard guard(ScreenLock);
    delwin(In.keys);
    In.keys = nullptr;
    close(In.wake[0]);
    close(In.wake[1]);
    In.wake[0] = In.wake[1] = -1;
}
