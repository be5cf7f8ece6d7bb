// The desktop stand-in: the part of the Windows API that the module and the
// other stand-ins use, provided on Linux by one shared library so that every
// component of the process sees the same windows, queues and settings.
//
// Windows are message targets owned by the thread that created them. A message
// sent from another thread is handled while the sender waits and never beside
// other work of the owner: by the sender itself while the owner sleeps idle in
// its message loop, else by the owner (messages.cpp). Posted messages are queued. Dialogs run a modal loop on their
// owner thread until EndDialog. User interaction (message boxes, list choices,
// the template choice) is answered by handlers that the host installs, or,
// while the terminal screen is open (desktop_terminal.h), by the user on it:
// then every dialog is a rectangle of the screen that its procedure draws on
// WM_PAINT, the keys and the mouse reach the innermost running dialog, and
// menus and message boxes are drawn by the desktop as user32 draws them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define DESKTOP_API extern "C" __attribute__((visibility("default")))
#else
#define DESKTOP_API extern "C"
#endif

#define WINAPI
#define CALLBACK

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef char16_t WCHAR;
typedef const char* LPCSTR;
typedef struct DesktopWindow* HWND;
typedef struct DesktopModule* HMODULE;
typedef struct DesktopMenu* HMENU;
typedef HMODULE HINSTANCE;
typedef void (*FARPROC)(void);
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

enum : UINT {
    WM_DESTROY = 0x0002,
    WM_SIZE = 0x0005,
    WM_PAINT = 0x000F,
    WM_NOTIFY = 0x004E,
    WM_CONTEXTMENU = 0x007B,
    WM_KEYDOWN = 0x0100,
    WM_CHAR = 0x0102,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_TIMER = 0x0113,
    WM_INITMENUPOPUP = 0x0117,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_MOUSEWHEEL = 0x020A,
    WM_USER = 0x0400,
};

// The mouse messages carry the pointer's cell in the window's client area;
// WM_MOUSEWHEEL a delta of WHEEL_DELTA per notch (positive away from the
// user) in the high word of wparam.
enum : int { WHEEL_DELTA = 120 };
#define MAKELPARAM(low, high) ((LPARAM)(((uint32_t)(uint16_t)(low)) | ((uint32_t)(uint16_t)(high) << 16)))
#define LOWORD(value) ((WORD)((uintptr_t)(value) & 0xFFFF))
#define HIWORD(value) ((WORD)(((uintptr_t)(value) >> 16) & 0xFFFF))
#define GET_X_LPARAM(lparam) ((int)(short)LOWORD(lparam))
#define GET_Y_LPARAM(lparam) ((int)(short)HIWORD(lparam))
#define GET_WHEEL_DELTA_WPARAM(wparam) ((short)HIWORD(wparam))

enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

enum : UINT {
    MB_YESNO = 0x00000004,
    MB_ICONERROR = 0x00000010,
    MB_ICONQUESTION = 0x00000020,
    MB_ICONWARNING = 0x00000030,
    MB_TASKMODAL = 0x00002000,
};

enum : int {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_APPS = 0x5D,
    VK_ADD = 0x6B,
    VK_SUBTRACT = 0x6D,
    VK_F1 = 0x70,
    VK_F3 = 0x72,
    VK_F10 = 0x79,
    VK_F12 = 0x7B,
    VK_OEM_6 = 0xDD,  // ]
};

enum : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXDOUBLECLK = 36, SM_CYDOUBLECLK = 37 };

// Menus.
enum : UINT {
    MF_STRING = 0x0000,
    MF_ENABLED = 0x0000,
    MF_BYCOMMAND = 0x0000,
    MF_GRAYED = 0x0001,
    MF_DISABLED = 0x0002,
    MF_POPUP = 0x0010,
    MF_SEPARATOR = 0x0800,
};
enum : UINT { TPM_RIGHTBUTTON = 0x0002 };

enum : UINT { CP_ACP = 0 };
enum : DWORD { WC_NO_BEST_FIT_CHARS = 0x400 };

enum : DWORD {
    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2,
    GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4,
};

typedef struct {
    LONG x;
    LONG y;
} POINT;

typedef struct {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT;

typedef struct {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR;

typedef struct {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME;

#define MAKEINTRESOURCEA(id) ((LPCSTR)(uintptr_t)(WORD)(id))

// Windows and messages.
DESKTOP_API LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
DESKTOP_API BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Creates a window on the calling thread, sends it WM_INITDIALOG with `param`
// and runs its modal loop until EndDialog; then sends WM_DESTROY. The
// instance and template are accepted for the Windows signature and ignored.
DESKTOP_API INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR dialogTemplate, HWND owner,
                                    DLGPROC procedure, LPARAM param);
DESKTOP_API BOOL EndDialog(HWND dialog, INT_PTR result);
DESKTOP_API HWND GetParent(HWND window);
// A value of the window's own, for its procedure (GWLP_USERDATA only).
enum : int { GWLP_USERDATA = -21 };
DESKTOP_API LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
DESKTOP_API LONG_PTR GetWindowLongPtrA(HWND window, int index);
DESKTOP_API UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, void* unused);
DESKTOP_API BOOL KillTimer(HWND window, UINT_PTR id);
DESKTOP_API short GetKeyState(int virtualKey);
// The pointer's cell on the terminal screen, where the mouse last was.
DESKTOP_API BOOL GetCursorPos(POINT* point);
DESKTOP_API BOOL SetCursorPos(int x, int y);
DESKTOP_API UINT GetDoubleClickTime(void);
DESKTOP_API int GetSystemMetrics(int index);
DESKTOP_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Windows on the terminal screen, in character cells. Without the screen
// open a window has no place: these fail and nothing is painted.
DESKTOP_API BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
DESKTOP_API BOOL GetWindowRect(HWND window, RECT* rect);
DESKTOP_API BOOL GetClientRect(HWND window, RECT* rect);
// The whole window is painted again (the rectangle is not looked at): its
// procedure gets WM_PAINT once its thread has nothing else to do.
DESKTOP_API BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);

// Popup menus, drawn on the terminal screen. TrackPopupMenu sends the owner
// WM_INITMENUPOPUP for the menu and for each submenu as it opens, and posts
// it WM_COMMAND with the chosen item; it returns once the menu has closed,
// FALSE when nothing was chosen or no screen is open.
DESKTOP_API HMENU CreatePopupMenu(void);
DESKTOP_API BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text);
// Returns the item's previous state (MF_GRAYED or MF_ENABLED), -1 when no
// item has the command; submenus are searched too.
DESKTOP_API int EnableMenuItem(HMENU menu, UINT command, UINT flags);
DESKTOP_API HMENU GetSubMenu(HMENU menu, int position);
DESKTOP_API BOOL DestroyMenu(HMENU menu);
DESKTOP_API BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                                const RECT* unused);

// Time.
DESKTOP_API DWORD GetTickCount(void);
DESKTOP_API void Sleep(DWORD milliseconds);
DESKTOP_API BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
DESKTOP_API BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* fields);

// Code pages.
DESKTOP_API UINT GetACP(void);
// Whether the code page is one the conversions below serve.
DESKTOP_API BOOL IsValidCodePage(UINT codePage);
DESKTOP_API int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int length,
                                    WCHAR* wide, int wideLength);
DESKTOP_API int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide,
                                    int wideLength, char* text, int length,
                                    const char* defaultChar, BOOL* usedDefault);

// Paths.
DESKTOP_API BOOL PathFileExistsA(LPCSTR path);
DESKTOP_API BOOL PathIsDirectoryA(LPCSTR path);

// Modules.
DESKTOP_API BOOL GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module);
DESKTOP_API FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Only the program's own path (module NULL) is known. As on Windows, a path
// that does not fit is cut to size - 1 characters and size is returned.
DESKTOP_API DWORD GetModuleFileNameA(HMODULE module, char* path, DWORD size);

// --- Stand-in services without a Windows counterpart --------------------

// Key input as a user would type it: the modifier keys are down (for
// GetKeyState) while the message is handled. WM_CHAR carries a character's
// Unicode code point, as a Unicode window's does.
enum : unsigned { KEY_CTRL = 1, KEY_SHIFT = 2, KEY_ALT = 4 };
DESKTOP_API BOOL PostKeyMessage(HWND window, UINT message, WPARAM wparam, unsigned modifiers);

// Posts IDCANCEL to the innermost dialog that is running, as Esc would.
// Safe to call from any thread; returns FALSE when no dialog runs.
DESKTOP_API BOOL CancelActiveDialog(void);

// The host answers the user's side of the dialogs. A message box handler
// that answers 0 leaves the box to the user: it is shown on the terminal
// screen while that is open.
typedef int (*MessageBoxHandler)(LPCSTR text, LPCSTR caption, UINT type);
DESKTOP_API void SetMessageBoxHandler(MessageBoxHandler handler);

// A list choice: returns the chosen index, -1 for cancel, or
// LIST_CHOICE_BY_USER to leave it to the user on the terminal screen.
enum : int { LIST_CHOICE_BY_USER = -2 };
typedef int (*ListChoiceHandler)(LPCSTR caption, LPCSTR prompt, const char* const* items,
                                 int count, int preselect);
DESKTOP_API void SetListChoiceHandler(ListChoiceHandler handler);
DESKTOP_API int ChooseFromList(HWND owner, LPCSTR caption, LPCSTR prompt,
                               const char* const* items, int count, int preselect);

// The find dialog: `text` holds the pre-filled text on entry and the text to
// find on return, the flags likewise. Returns IDOK (Find) or IDCANCEL.
typedef int (*FindDialogHandler)(char* text, int size, BOOL* wholeWord, BOOL* matchCase);
DESKTOP_API void SetFindDialogHandler(FindDialogHandler handler);
DESKTOP_API int AskFindText(HWND owner, char* text, int size, BOOL* wholeWord, BOOL* matchCase);

// The template choice: rows as the browser lists them, and the remembered
// path (may be empty). Returns the chosen path, NULL for cancel, or
// TemplateChoiceByUser to leave the choice to the user in the template
// browser on the terminal screen; the text stays valid until the next call.
typedef struct {
    const char* name;
    const char* description;
    const char* path;
} TemplateRow;
typedef const char* (*TemplateChoiceHandler)(const TemplateRow* rows, int count,
                                             LPCSTR remembered);
DESKTOP_API void SetTemplateChoiceHandler(TemplateChoiceHandler handler);
DESKTOP_API const char* ChooseTemplate(const TemplateRow* rows, int count, LPCSTR remembered);
extern "C" __attribute__((visibility("default"))) const char TemplateChoiceByUser[];

// The templates folders the template browser shows, in this order, each as
// a folder at the top of its tree, when the host has more than the one the
// module sees (the user's own templates and the installed ones); the
// module's own is shown first if it is not among them. The list is copied;
// NULL or 0 forgets it. BrowsedTemplateFolder answers NULL past the last;
// its text stays valid until the list is set again.
DESKTOP_API void SetBrowsedTemplateFolders(const char* const* folders, int count);
DESKTOP_API const char* BrowsedTemplateFolder(int index);

// The code page that GetACP reports (default 1252).
DESKTOP_API void SetAnsiCodePage(UINT codePage);
