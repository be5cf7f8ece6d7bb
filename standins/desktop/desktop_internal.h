// What the desktop stand-in's parts share among themselves: the windows,
// the message loop and the terminal screen.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "desktop.h"

struct ThreadQueue;
struct TerminalSurface;

struct DesktopWindow {
    DLGPROC procedure;
    HWND parent;
    ThreadQueue* queue;
    std::atomic<bool> ended{false};
    INT_PTR result = 0;
    std::atomic<bool> alive{true};  // set false under the registry's lock, read without it
    std::atomic<bool> invalid{false};  // to be painted
    LONG_PTR user = 0;                 // GWLP_USERDATA
    // Its place on the terminal screen, while the screen is open; only its
    // owner's thread changes it, under the screen's lock.
    TerminalSurface* surface = nullptr;
};

// --- messages.cpp ---------------------------------------------------------
// The running dialogs, bottom to top.
std::vector<HWND> StackedDialogs();
// Posts the message to every running dialog.
void PostToEveryDialog(UINT message, WPARAM wparam, LPARAM lparam);
// Asks the window's owner for WM_PAINT.
void AskForPaint(HWND window);
// A key or mouse message as the user makes it, with the modifier keys
// (KEY_*) down and the pointer at a cell of the screen; a key that types a
// character carries it, for WM_CHAR. It goes to the innermost running
// dialog of the moment it is taken from the queue, a mouse message with the
// pointer in that window's client cells.
void PostUserInput(UINT message, WPARAM wparam, uint32_t character, POINT pointer, unsigned modifiers);
// What the user typed and no dialog took.
void ForgetUserInput();
// Moves the pointer (GetCursorPos), in screen cells.
void SetPointer(int x, int y);

// --- terminal_screen.cpp --------------------------------------------------
// Held around every use of the terminal library, which is not thread-safe.
extern std::recursive_mutex ScreenLock;
// A dialog box opening or closing while the screen is open. Owner's thread.
void AttachSurface(HWND window);
void DetachSurface(HWND window);
// Stacks the windows' panels in this order, bottom to top.
void RestackSurfaces(const std::vector<HWND>& bottomToTop);
// Brings the screen up to date with what the windows drew.
void UpdateScreen();
// The terminal has a new size: the screen takes it and every window hears.
void ResizeScreen();
// Gives the terminal back and stops the process, as Ctrl-Z does in a shell;
// takes it again when the process goes on.
void SuspendScreen();
// Where on the screen a window's client area starts; false without one.
bool WindowOrigin(HWND window, int& x, int& y);

// --- terminal_message_box.cpp ----------------------------------------------
int TerminalMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// --- terminal_input.cpp ---------------------------------------------------
// The thread that reads the keys and the mouse, from opening to closing.
void StartInput();
void StopInput();
// Called from a signal handler: the screen's size changed.
void NoteResize();
