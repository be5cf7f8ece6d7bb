// The terminal screen: ncurses, one panel per dialog box, stacked in the
// order the dialogs open, and the drawing the windows do on WM_PAINT.
//
// ncurses is not thread-safe: every call into it holds ScreenLock. The
// dialogs of a template run on the script's thread, the viewer on the
// host's, the input on its own.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <panel.h>

#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop_internal.h"
#include "desktop_terminal.h"

std::recursive_mutex ScreenLock;

struct TerminalSurface {
    WINDOW* window;
    PANEL* panel;
    RECT rect;  // on the screen
    bool placed = false;
    int cursorX = -1, cursorY = -1;
};

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

struct Screen {
    bool open = false;
    SCREEN* screen = nullptr;
    bool colours = false;
    bool direct = false;  // colours are 24-bit values
    FILE* in = nullptr;   // the terminal, apart from the program's own streams
    FILE* out = nullptr;
    termios saved;
    // What puts the terminal back, written as it is from a signal handler.
    char leave[512];
    size_t leaveLength = 0;
    struct sigaction previous[8];
};
Screen Terminal;

const int FatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void OnFatalSignal(int signal) {
    RestoreTerminalNow();
    // The default action follows (SA_RESETHAND): the process ends as it
    // would have.
    raise(signal);
}

void AddLeave(const char* capability) {
    const char* text = tigetstr(capability);
    if (!text || text == (char*)-1) return;
    size_t length = strlen(text);
    if (Terminal.leaveLength + length >= sizeof Terminal.leave) return;
    memcpy(Terminal.leave + Terminal.leaveLength, text, length);
    Terminal.leaveLength += length;
}

// The sequences that undo the screen's modes, from the terminal's own
// description: the mouse, the keypad, attributes, colours, the cursor and
// the alternate screen.
void PrepareLeave() {
    Terminal.leaveLength = 0;
    const char* mouse = tigetstr("XM");
    if (mouse && mouse != (char*)-1) {
        const char* off = tiparm(mouse, 0);
        if (off && strlen(off) < 64) {
            memcpy(Terminal.leave, off, strlen(off));
            Terminal.leaveLength = strlen(off);
        }
    } else if (tigetstr("kmous") && tigetstr("kmous") != (char*)-1) {
        // ncurses's own choice for terminals that describe no mouse mode.
        static const char off[] = "\033[?1000l";
        memcpy(Terminal.leave, off, sizeof off - 1);
        Terminal.leaveLength = sizeof off - 1;
    }
    for (const char* capability : {"rmkx", "sgr0", "op", "cnorm", "rmcup"}) AddLeave(capability);
}

// Only those that would end the process as they are: a signal the program
// handles itself ends its run as it chooses, and the screen closes on the
// way out.
void CatchFatalSignals() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnFatalSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof FatalSignals / sizeof FatalSignals[0]; ++i) {
        sigaction(FatalSignals[i], nullptr, &Terminal.previous[i]);
        if (Terminal.previous[i].sa_handler == SIG_DFL) sigaction(FatalSignals[i], &action, nullptr);
    }
}

void ReleaseFatalSignals() {
    for (size_t i = 0; i < sizeof FatalSignals / sizeof FatalSignals[0]; ++i)
        sigaction(FatalSignals[i], &Terminal.previous[i], nullptr);
}

// Wide characters need a locale that reads them; the C locale reads only
// ASCII, so it gives way to C.UTF-8, what terminals speak nowadays.
void UseCharacterLocale() {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && (!strcmp(codeset, "ANSI_X3.4-1968") || !strcmp(codeset, "ASCII")))
        setlocale(LC_CTYPE, "C.UTF-8");
}

void ExitRestore() {
    if (Terminal.open) RestoreTerminalNow();
}

TerminalSurface* SurfaceOf(HWND window) {
    return window && window->alive ? window->surface : nullptr;
}

// The 16 colours as xterm shows them by default, for choosing the nearest.
const uint32_t Palette16[16] = {0x000000, 0x0000CD, 0x00CD00, 0x00CDCD, 0xEE0000, 0xCD00CD, 0xCDCD00, 0xE5E5E5,
                                0x7F7F7F, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF5C5C, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

unsigned Red(uint32_t bgr) { return bgr & 0xFF; }
unsigned Green(uint32_t bgr) { return (bgr >> 8) & 0xFF; }
unsigned Blue(uint32_t bgr) { return (bgr >> 16) & 0xFF; }

unsigned Distance(uint32_t a, uint32_t b) {
    int r = (int)Red(a) - (int)Red(b), g = (int)Green(a) - (int)Green(b), l = (int)Blue(a) - (int)Blue(b);
    return (unsigned)(r * r + g * g + l * l);
}

// The nearest of xterm's 256: the 6x6x6 cube and the grey ramp.
int Nearest256(uint32_t bgr) {
    auto level = [](unsigned v) { return v < 48 ? 0 : v < 115 ? 1 : (int)((v - 35) / 40); };
    static const unsigned steps[6] = {0, 95, 135, 175, 215, 255};
    int r = level(Red(bgr)), g = level(Green(bgr)), b = level(Blue(bgr));
    uint32_t cube = steps[r] | steps[g] << 8 | steps[b] << 16;
    unsigned average = (Red(bgr) + Green(bgr) + Blue(bgr)) / 3;
    int grey = average > 238 ? 23 : average < 8 ? 0 : (int)(average - 8) / 10;
    unsigned greyLevel = 8 + 10 * (unsigned)grey;
    uint32_t greyColour = greyLevel | greyLevel << 8 | greyLevel << 16;
    return Distance(bgr, greyColour) < Distance(bgr, cube) ? 232 + grey : 16 + 36 * r + 6 * g + b;
}

int Nearest16(uint32_t bgr) {
    int best = 0;
    for (int i = 1; i < 16; ++i)
        if (Distance(bgr, Palette16[i]) < Distance(bgr, Palette16[best])) best = i;
    return best;
}

// A look's colour as the terminal numbers it; `bold` is set where a bright
// palette colour can only be had by bold.
int ColourNumber(int32_t colour, bool& bold) {
    if (colour < 0) return -1;
    if (colour >= TERMINAL_EXACT) {
        uint32_t bgr = (uint32_t)colour & 0xFFFFFF;
        if (Terminal.direct) return (int)(Red(bgr) << 16 | Green(bgr) << 8 | Blue(bgr));
        if (COLORS >= 256) return Nearest256(bgr);
        colour = Nearest16(bgr);
    }
    if (colour >= 8 && (COLORS < 16 || Terminal.direct)) {
        bold = true;
        return colour - 8;
    }
    return colour;
}

struct Attributes {
    attr_t attributes;
    int pair;
};

Attributes AttributesOf(const TerminalLook& look) {
    Attributes a = {A_NORMAL, 0};
    if (look.attributes & LOOK_BOLD) a.attributes |= A_BOLD;
    if (look.attributes & LOOK_FAINT) a.attributes |= A_DIM;
    if (look.attributes & LOOK_REVERSE) a.attributes |= A_REVERSE;
    if (look.attributes & LOOK_UNDERLINE) a.attributes |= A_UNDERLINE;
    if (Terminal.colours && (look.fore != TERMINAL_DEFAULT || look.back != TERMINAL_DEFAULT)) {
        bool bold = false, ignored = false;
        int fore = ColourNumber(look.fore, bold), back = ColourNumber(look.back, ignored);
        if (bold) a.attributes |= A_BOLD;
        int pair = alloc_pair(fore, back);
        a.pair = pair > 0 ? pair : 0;
    }
    return a;
}

void SetLook(WINDOW* window, const TerminalLook* look) {
    Attributes a = AttributesOf(look ? *look : TerminalSystemLook(TERMINAL_LOOK_DIALOG));
    wattr_set(window, a.attributes, 0, &a.pair);
}

// One cell's character in the window's current look.
void PutCharacter(WINDOW* window, int x, int y, wchar_t character) {
    wchar_t text[2] = {character, L'\0'};
    cchar_t cell;
    attr_t attributes;
    int pair;
    wattr_get(window, &attributes, nullptr, &pair);
    setcchar(&cell, text, attributes, 0, &pair);
    mvwadd_wch(window, y, x, &cell);
}

bool Printable(uint32_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0); }

// ANSI code page text as code points, control characters as dots.
std::vector<uint32_t> CodePoints(const char* text, int length) {
    std::vector<uint32_t> points;
    if (length <= 0) return points;
    std::vector<WCHAR> wide((size_t)length);
    int units = MultiByteToWideChar(CP_ACP, 0, text, length, wide.data(), length);
    for (int i = 0; i < units; ++i) {
        uint32_t c = wide[(size_t)i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && wide[(size_t)i + 1] >= 0xDC00 && wide[(size_t)i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[(size_t)++i] - 0xDC00u);
        points.push_back(Printable(c) ? c : '.');
    }
    return points;
}

}  // namespace

BOOL OpenTerminal(unsigned options) {
    Guard guard(ScreenLock);
    if (Terminal.open) return TRUE;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return FALSE;
    if (tcgetattr(STDIN_FILENO, &Terminal.saved) != 0) return FALSE;
    UseCharacterLocale();
    // Esc alone must not wait long for the rest of a key's sequence.
    set_escdelay(25);
    // Streams of its own: the program's may write elsewhere or through a
    // buffer of theirs.
    fflush(stdout);
    int in = dup(STDIN_FILENO), out = dup(STDOUT_FILENO);
    Terminal.in = in >= 0 ? fdopen(in, "r") : nullptr;
    Terminal.out = out >= 0 ? fdopen(out, "w") : nullptr;
    Terminal.screen = Terminal.in && Terminal.out ? newterm(nullptr, Terminal.out, Terminal.in) : nullptr;
    if (!Terminal.screen) {
        if (Terminal.in) fclose(Terminal.in);
        else if (in >= 0) close(in);
        if (Terminal.out) fclose(Terminal.out);
        else if (out >= 0) close(out);
        Terminal.in = Terminal.out = nullptr;
        return FALSE;
    }
    raw();
    noecho();
    nonl();
    curs_set(0);
    // Ctrl-Z is a key here: SuspendScreen stops the process itself.
    signal(SIGTSTP, SIG_DFL);
    Terminal.colours = (options & TERMINAL_COLOURS) && has_colors();
    if (Terminal.colours) {
        start_color();
        use_default_colors();
        Terminal.direct = COLORS >= 0x1000000 || tigetflag("RGB") > 0;
    }
    // Every press and release, so that double clicks are ours to tell; a
    // press and release that arrive together come as a click.
    mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED | BUTTON3_PRESSED | BUTTON3_RELEASED |
                  BUTTON3_CLICKED | BUTTON4_PRESSED | BUTTON5_PRESSED,
              nullptr);
    mouseinterval(0);
    PrepareLeave();
    CatchFatalSignals();
    static bool atExit = false;
    if (!atExit) atexit(ExitRestore);
    atExit = true;
    Terminal.open = true;
    wnoutrefresh(stdscr);
    doupdate();
    StartInput();
    return TRUE;
}

void CloseTerminal(void) {
    {
        Guard guard(ScreenLock);
        if (!Terminal.open) return;
    }
    StopInput();
    ForgetUserInput();
    Guard guard(ScreenLock);
    endwin();
    delscreen(Terminal.screen);
    Terminal.screen = nullptr;
    fclose(Terminal.in);
    fclose(Terminal.out);
    Terminal.in = Terminal.out = nullptr;
    ReleaseFatalSignals();
    tcsetattr(STDIN_FILENO, TCSANOW, &Terminal.saved);
    Terminal.open = false;
}

BOOL TerminalIsOpen(void) { return Terminal.open; }

void RestoreTerminalNow(void) {
    // write and tcsetattr are safe in a signal handler; the screen's own
    // state is left alone.
    if (Terminal.leaveLength) {
        ssize_t written = write(STDOUT_FILENO, Terminal.leave, Terminal.leaveLength);
        (void)written;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &Terminal.saved);
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN: return Terminal.open ? COLS : 0;
    case SM_CYSCREEN: return Terminal.open ? LINES : 0;
    // A double click stays on its cell.
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 2;
    default: return 0;
    }
}

TerminalLook TerminalSystemLook(TerminalLookRole role) {
    switch (role) {
    case TERMINAL_LOOK_FRAME: return {TERMINAL_DEFAULT, TERMINAL_DEFAULT, LOOK_BOLD};
    case TERMINAL_LOOK_SELECTED: return {TERMINAL_DEFAULT, TERMINAL_DEFAULT, LOOK_REVERSE};
    case TERMINAL_LOOK_GRAYED: return {TERMINAL_DEFAULT, TERMINAL_DEFAULT, LOOK_FAINT};
    case TERMINAL_LOOK_FIELD: return {TERMINAL_DEFAULT, TERMINAL_DEFAULT, LOOK_UNDERLINE};
    case TERMINAL_LOOK_STATUS: return {TERMINAL_DEFAULT, TERMINAL_DEFAULT, LOOK_REVERSE};
    default: return {TERMINAL_DEFAULT, TERMINAL_DEFAULT, 0};
    }
}

// --- Windows on the screen ------------------------------------------------

void AttachSurface(HWND window) {
    Guard guard(ScreenLock);
    if (!Terminal.open) return;
    auto* surface = new TerminalSurface;
    surface->window = newwin(1, 1, 0, 0);
    surface->panel = new_panel(surface->window);
    surface->rect = {0, 0, 1, 1};
    set_panel_userptr(surface->panel, surface);
    // Shown once placed.
    hide_panel(surface->panel);
    window->surface = surface;
}

void RestackSurfaces(const std::vector<HWND>& bottomToTop) {
    Guard guard(ScreenLock);
    for (HWND window : bottomToTop)
        if (TerminalSurface* surface = SurfaceOf(window)) top_panel(surface->panel);
    // One not placed yet stays hidden: top_panel shows it.
    for (HWND window : bottomToTop)
        if (TerminalSurface* surface = SurfaceOf(window); surface && !surface->placed) hide_panel(surface->panel);
}

void DetachSurface(HWND window) {
    Guard guard(ScreenLock);
    TerminalSurface* surface = window->surface;
    if (!surface) return;
    window->surface = nullptr;
    del_panel(surface->panel);
    delwin(surface->window);
    delete surface;
    if (Terminal.open) UpdateScreen();
}

void UpdateScreen() {
    Guard guard(ScreenLock);
    if (!Terminal.open) return;
    // The cursor shows where the dialog on top wants it.
    PANEL* top = panel_below(nullptr);
    const TerminalSurface* surface = top ? (const TerminalSurface*)panel_userptr(top) : nullptr;
    bool cursor = surface && surface->cursorX >= 0;
    if (cursor) wmove(surface->window, surface->cursorY, surface->cursorX);
    update_panels();
    curs_set(cursor ? 1 : 0);
    doupdate();
}

void ResizeScreen() {
    {
        Guard guard(ScreenLock);
        if (!Terminal.open) return;
        struct winsize size;
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
            resizeterm(size.ws_row, size.ws_col);
        // Everything is drawn again from nothing.
        clearok(curscr, TRUE);
    }
    PostToEveryDialog(WM_SIZE, 0, MAKELPARAM(COLS, LINES));
}

void SuspendScreen() {
    {
        Guard guard(ScreenLock);
        if (!Terminal.open) return;
        def_prog_mode();
        endwin();
    }
    // The whole process stops here, until the shell's fg.
    kill(0, SIGTSTP);
    {
        Guard guard(ScreenLock);
        reset_prog_mode();
        clearok(curscr, TRUE);
    }
    // Drawn again, at the size the terminal may have now.
    ResizeScreen();
}

bool WindowOrigin(HWND window, int& x, int& y) {
    Guard guard(ScreenLock);
    TerminalSurface* surface = SurfaceOf(window);
    if (!surface || !surface->placed) return false;
    x = surface->rect.left;
    y = surface->rect.top;
    return true;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    Guard guard(ScreenLock);
    TerminalSurface* surface = SurfaceOf(window);
    if (!surface) return FALSE;
    // A window never reaches past the screen.
    width = std::max(1, std::min(width, COLS));
    height = std::max(1, std::min(height, LINES));
    x = std::max(0, std::min(x, COLS - width));
    y = std::max(0, std::min(y, LINES - height));
    wresize(surface->window, height, width);
    move_panel(surface->panel, y, x);
    surface->rect = {x, y, x + width, y + height};
    if (!surface->placed) {
        // Showing a panel puts it on top; it goes back to its place.
        surface->placed = true;
        show_panel(surface->panel);
        RestackSurfaces(StackedDialogs());
    }
    AskForPaint(window);
    return TRUE;
}

void TerminalPlaceWindow(HWND window, int width, int height) {
    Guard guard(ScreenLock);
    RECT over = {0, 0, COLS, LINES};
    if (HWND parent = GetParent(window)) GetWindowRect(parent, &over);
    MoveWindow(window, (over.left + over.right - width) / 2, (over.top + over.bottom - height) / 2, width, height,
               TRUE);
}

BOOL GetWindowRect(HWND window, RECT* rect) {
    Guard guard(ScreenLock);
    TerminalSurface* surface = SurfaceOf(window);
    if (!surface) return FALSE;
    *rect = surface->rect;
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
    Guard guard(ScreenLock);
    TerminalSurface* surface = SurfaceOf(window);
    if (!surface) return FALSE;
    *rect = {0, 0, surface->rect.right - surface->rect.left, surface->rect.bottom - surface->rect.top};
    return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
    if (!SurfaceOf(window)) return FALSE;
    AskForPaint(window);
    return TRUE;
}

// --- Drawing ----------------------------------------------------------------

int TerminalCharWidth(uint32_t character) {
    int width = wcwidth((wchar_t)character);
    return width < 0 ? 1 : width;
}

int TerminalTextW(HWND window, int x, int y, const uint32_t* text, int count, const TerminalLook* look) {
    Guard guard(ScreenLock);
    TerminalSurface* surface = SurfaceOf(window);
    if (!surface) return x;
    WINDOW* w = surface->window;
    int width = getmaxx(w);
    if (y < 0 || y >= getmaxy(w)) return x;
    SetLook(w, look);
    for (int i = 0; i < count && x < width; ++i) {
        uint32_t c = text[i];
        int cells = wcwidth((wchar_t)c);
        if (cells == 0) continue;  // a combining mark: the cell before holds it
        if (cells < 0) c = '.', cells = 1;
        if (x + cells > width) {
            // A wide character that does not fit shows as a space.
            if (x >= 0) PutCharacter(w, x, y, L' ');
            return width;
        }
        if (x >= 0) PutCharacter(w, x, y, (wchar_t)c);
        x += cells;
    }
    return x;
}

int TerminalTextA(HWND window, int x, int y, const char* text, int length, const TerminalLook* look) {
    if (length < 0) length = (int)strlen(text);
    std::vector<uint32_t> points = CodePoints(text, length);
    return TerminalTextW(window, x, y, points.data(), (int)points.size(), look);
}

int TerminalTextWidthA(const char* text, int length) {
    if (length < 0) length = (int)strlen(text);
    int width = 0;
    for (uint32_t c : CodePoints(text, length)) width += std::max(0, TerminalCharWidth(c));
    return width;
}

int TerminalLineBreak(const char* text, int length, int width, int* next) {
    if (length < 0) length = (int)strlen(text);
    int end = 0;
    while (end < length && text[end] != '\n') ++end;
    int lineEnd = end;
    if (end > 0 && text[end - 1] == '\r') --lineEnd;
    if (TerminalTextWidthA(text, lineEnd) <= width) {
        *next = end < length ? end + 1 : end;
        return lineEnd;
    }
    // The most that fits, then back to a space in it.
    int fits = 1;
    while (fits < lineEnd && TerminalTextWidthA(text, fits + 1) <= width) ++fits;
    int space = fits;
    while (space > 0 && text[space] != ' ') --space;
    if (space > 0) {
        *next = space + 1;
        return space;
    }
    *next = fits;
    return fits;
}

char TerminalMnemonic(const char* text) {
    for (const char* p = text; *p && *p != '\t'; ++p) {
        if (*p != '&') continue;
        if (p[1] == '&') {
            ++p;
            continue;
        }
        return p[1] >= 'A' && p[1] <= 'Z' ? (char)(p[1] - 'A' + 'a') : p[1];
    }
    return 0;
}

int TerminalLabel(HWND window, int x, int y, const char* text, int right, const TerminalLook* look) {
    TerminalLook underlined = look ? *look : TerminalSystemLook(TERMINAL_LOOK_DIALOG);
    TerminalLook plain = underlined;
    underlined.attributes |= LOOK_UNDERLINE;
    const char* p = text;
    for (; *p && *p != '\t'; ++p) {
        bool mnemonic = false;
        if (*p == '&') {
            ++p;
            if (!*p) break;
            mnemonic = *p != '&';
        }
        x = TerminalTextA(window, x, y, p, 1, mnemonic ? &underlined : &plain);
    }
    if (*p == '\t') {
        const char* keys = p + 1;
        int start = right - TerminalTextWidthA(keys, -1);
        if (start > x) x = TerminalTextA(window, start, y, keys, -1, &plain);
    }
    return x;
}

void TerminalFill(HWND window, int x, int y, int width, const TerminalLook* look) {
    Guard guard(ScreenLock);
    TerminalSurface* surface = SurfaceOf(window);
    if (!surface || y < 0 || y >= getmaxy(surface->window)) return;
    SetLook(surface->window, look);
    int end = std::min(x + width, getmaxx(surface->window));
    for (int column = std::max(x, 0); column < end; ++column) PutCharacter(surface->window, column, y, L' ');
}

void TerminalFrame(HWND window, const char* caption) {
    Guard guard(ScreenLock);
    TerminalSurface* surface = SurfaceOf(window);
    if (!surface) return;
    WINDOW* w = surface->window;
    TerminalLook face = TerminalSystemLook(TERMINAL_LOOK_DIALOG);
    Attributes a = AttributesOf(face);
    cchar_t blank;
    setcchar(&blank, L" ", a.attributes, 0, &a.pair);
    wbkgrndset(w, &blank);
    werase(w);
    TerminalLook frame = TerminalSystemLook(TERMINAL_LOOK_FRAME);
    SetLook(w, &frame);
    wborder_set(w, WACS_VLINE, WACS_VLINE, WACS_HLINE, WACS_HLINE, WACS_ULCORNER, WACS_URCORNER, WACS_LLCORNER,
                WACS_LRCORNER);
    if (caption && *caption) {
        int width = TerminalTextWidthA(caption, -1) + 2;
        int x = std::max(1, (getmaxx(w) - width) / 2);
        x = TerminalTextA(window, x, 0, " ", 1, &frame);
        x = TerminalTextA(window, x, 0, caption, -1, &frame);
        TerminalTextA(window, x, 0, " ", 1, &frame);
    }
}

int TerminalButton(HWND window, int x, int y, const char* text, unsigned state) {
    TerminalLook look = TerminalSystemLook(state & CONTROL_DISABLED ? TERMINAL_LOOK_GRAYED
                                           : state & CONTROL_FOCUSED ? TERMINAL_LOOK_SELECTED
                                                                     : TERMINAL_LOOK_DIALOG);
    x = TerminalTextA(window, x, y, "[ ", 2, &look);
    x = TerminalLabel(window, x, y, text, 0, &look);
    return TerminalTextA(window, x, y, " ]", 2, &look);
}

int TerminalCheckBox(HWND window, int x, int y, const char* text, unsigned state) {
    TerminalLook box = TerminalSystemLook(state & CONTROL_FOCUSED ? TERMINAL_LOOK_SELECTED : TERMINAL_LOOK_DIALOG);
    TerminalLook label = TerminalSystemLook(TERMINAL_LOOK_DIALOG);
    x = TerminalTextA(window, x, y, state & CONTROL_CHECKED ? "[x]" : "[ ]", 3, &box);
    x = TerminalTextA(window, x, y, " ", 1, &label);
    return TerminalLabel(window, x, y, text, 0, &label);
}

void TerminalCursor(HWND window, int x, int y) {
    Guard guard(ScreenLock);
    TerminalSurface* surface = SurfaceOf(window);
    if (!surface) return;
    surface->cursorX = x < 0 ? -1 : std::min(x, getmaxx(surface->window) - 1);
    surface->cursorY = y;
}
