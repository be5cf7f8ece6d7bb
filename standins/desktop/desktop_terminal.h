// The terminal screen: what the desktop stand-in offers on a terminal in
// place of a display, as user32 and GDI offer windows and drawing. While it
// is open, each dialog box is a rectangle of the screen (MoveWindow places
// it) stacked over those opened before; its procedure draws it on WM_PAINT
// with the calls below, in its client's cells. Keys and the mouse go to the
// innermost running dialog (desktop.h: WM_KEYDOWN, WM_CHAR, the mouse
// messages), and a change of the screen's size sends every window WM_SIZE.
//
// The terminal is put back as it was when the screen closes, when the
// process exits or dies of a signal, whatever thread is drawing then.
#pragma once

#include "desktop.h"

// --- The screen -----------------------------------------------------------

// Options of OpenTerminal. Without colours the screen draws with
// attributes only (bold, faint, reverse, underline), as NO_COLOR asks.
enum : unsigned { TERMINAL_COLOURS = 1 };

// Takes over the terminal on standard input and output: the whole screen,
// raw keys and the mouse. FALSE when they are not a terminal or it cannot
// be driven. Ctrl-C then reaches the innermost dialog as IDCANCEL.
DESKTOP_API BOOL OpenTerminal(unsigned options);
// Gives the terminal back as it was; the screen's contents are gone.
DESKTOP_API void CloseTerminal(void);
DESKTOP_API BOOL TerminalIsOpen(void);
// Puts the terminal back at once, from anywhere, a signal handler too.
DESKTOP_API void RestoreTerminalNow(void);

// --- Looks ----------------------------------------------------------------

// A colour of a look: the terminal's own, one of its 16 palette colours
// (which the user's theme sets), or an exact 0x00BBGGRR colour, shown as
// the nearest the terminal has (true colour, else its 256, else its 16).
enum : int32_t { TERMINAL_DEFAULT = -1, TERMINAL_EXACT = 0x1000000 };
#define TERMINAL_PALETTE(index) ((int32_t)(index))
#define TERMINAL_RGB(colour) ((int32_t)(TERMINAL_EXACT | ((colour) & 0xFFFFFF)))

enum : unsigned {
    LOOK_BOLD = 1,
    LOOK_FAINT = 2,
    LOOK_REVERSE = 4,
    LOOK_UNDERLINE = 8,
};

typedef struct {
    int32_t fore;
    int32_t back;
    unsigned attributes;
} TerminalLook;

// The looks of the dialogs' parts, as GetSysColor gives a theme's.
typedef enum {
    TERMINAL_LOOK_DIALOG,     // a dialog's face and text
    TERMINAL_LOOK_FRAME,      // its border and caption
    TERMINAL_LOOK_SELECTED,   // the chosen entry of a list or menu
    TERMINAL_LOOK_GRAYED,     // what cannot be chosen now
    TERMINAL_LOOK_FIELD,      // a field to type in
    TERMINAL_LOOK_STATUS,     // a status line
} TerminalLookRole;
DESKTOP_API TerminalLook TerminalSystemLook(TerminalLookRole role);

// Sizes the window and centres it over its parent (GetParent), or over the
// screen when it has none; it never reaches past the screen.
DESKTOP_API void TerminalPlaceWindow(HWND window, int width, int height);

// --- Drawing, in a window's client cells ----------------------------------
// Nothing is drawn outside the window: text stops at its right edge.

// Text in the ANSI code page (control characters as dots). Returns the
// column after it.
DESKTOP_API int TerminalTextA(HWND window, int x, int y, const char* text, int length, const TerminalLook* look);
// Characters given as code points, each as wide as the terminal shows it.
DESKTOP_API int TerminalTextW(HWND window, int x, int y, const uint32_t* text, int count, const TerminalLook* look);
// Text with a mnemonic: "&Find" shows "Find" with the F underlined; "&&"
// is an ampersand. A tab starts the part drawn flush right, ending at
// `right` (a menu's keys).
DESKTOP_API int TerminalLabel(HWND window, int x, int y, const char* text, int right, const TerminalLook* look);
// The mnemonic letter of a label, lower case, or 0.
DESKTOP_API char TerminalMnemonic(const char* text);
DESKTOP_API void TerminalFill(HWND window, int x, int y, int width, const TerminalLook* look);
// The whole window cleared, its border drawn and the caption in it.
DESKTOP_API void TerminalFrame(HWND window, const char* caption);
// A push button "[ Text ]" and a check box "[x] Text", in the look of their
// state. Return the column after them.
enum : unsigned { CONTROL_FOCUSED = 1, CONTROL_DISABLED = 2, CONTROL_CHECKED = 4 };
DESKTOP_API int TerminalButton(HWND window, int x, int y, const char* text, unsigned state);
DESKTOP_API int TerminalCheckBox(HWND window, int x, int y, const char* text, unsigned state);
// Where the first line of `text` ends when lines are `width` cells wide:
// at its line end, else after the last space that fits, else at the last
// character that fits (at least one). Returns the bytes of the line (its
// end not counted) and sets *next to where the following line starts.
DESKTOP_API int TerminalLineBreak(const char* text, int length, int width, int* next);
// How many cells the text takes.
DESKTOP_API int TerminalTextWidthA(const char* text, int length);
DESKTOP_API int TerminalCharWidth(uint32_t character);
// Where the terminal's cursor shows while the window is the innermost
// dialog: a cell of the window, or hidden (x < 0).
DESKTOP_API void TerminalCursor(HWND window, int x, int y);
