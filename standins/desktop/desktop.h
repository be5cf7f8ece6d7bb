// The desktop stand-in: the part of the Windows API that the module and the
// other stand-ins use, provided on Linux by one shared library so that every
// component of the process sees the same windows, queues and settings.
//
// Windows are message targets owned by the thread that created them. A message
// sent from another thread is handled while the sender waits and never beside
// other work of the owner: by the sender itself while the owner sleeps idle in
// its message loop, else by the owner (messages.cpp). Posted messages are queued. Dialogs run a modal loop on their
// owner thread until EndDialog. User interaction (message boxes, list choices,
// the template choice) is answered by handlers that the host installs.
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
typedef uintptr_t UINT_PTR;
typedef char16_t WCHAR;
typedef const char* LPCSTR;
typedef struct DesktopWindow* HWND;
typedef struct DesktopModule* HMODULE;
typedef HMODULE HINSTANCE;
typedef void (*FARPROC)(void);
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

enum : UINT {
    WM_DESTROY = 0x0002,
    WM_NOTIFY = 0x004E,
    WM_CONTEXTMENU = 0x007B,
    WM_KEYDOWN = 0x0100,
    WM_CHAR = 0x0102,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_TIMER = 0x0113,
    WM_INITMENUPOPUP = 0x0117,
    WM_USER = 0x0400,
};

enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

enum : UINT {
    MB_YESNO = 0x00000004,
    MB_ICONERROR = 0x00000010,
    MB_ICONQUESTION = 0x00000020,
    MB_ICONWARNING = 0x00000030,
    MB_TASKMODAL = 0x00002000,
};

enum : int {
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_ESCAPE = 0x1B,
    VK_LEFT = 0x25,
    VK_RIGHT = 0x27,
    VK_F3 = 0x72,
};

enum : int { SM_CXDOUBLECLK = 36, SM_CYDOUBLECLK = 37 };

enum : UINT { CP_ACP = 0 };

enum : DWORD {
    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2,
    GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4,
};

typedef struct {
    LONG x;
    LONG y;
} POINT;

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
DESKTOP_API UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, void* unused);
DESKTOP_API BOOL KillTimer(HWND window, UINT_PTR id);
DESKTOP_API short GetKeyState(int virtualKey);
DESKTOP_API BOOL GetCursorPos(POINT* point);
DESKTOP_API UINT GetDoubleClickTime(void);
DESKTOP_API int GetSystemMetrics(int index);
DESKTOP_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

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
// GetKeyState) while the message is handled.
enum : unsigned { KEY_CTRL = 1, KEY_SHIFT = 2, KEY_ALT = 4 };
DESKTOP_API BOOL PostKeyMessage(HWND window, UINT message, WPARAM wparam, unsigned modifiers);

// Posts IDCANCEL to the innermost dialog that is running, as Esc would.
// Safe to call from any thread; returns FALSE when no dialog runs.
DESKTOP_API BOOL CancelActiveDialog(void);

// The host answers the user's side of the dialogs.
typedef int (*MessageBoxHandler)(LPCSTR text, LPCSTR caption, UINT type);
DESKTOP_API void SetMessageBoxHandler(MessageBoxHandler handler);

// A list choice: returns the chosen index, or -1 for cancel.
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
// path (may be empty). Returns the chosen path, or NULL for cancel; the text
// stays valid until the next call.
typedef struct {
    const char* name;
    const char* description;
    const char* path;
} TemplateRow;
typedef const char* (*TemplateChoiceHandler)(const TemplateRow* rows, int count,
                                             LPCSTR remembered);
DESKTOP_API void SetTemplateChoiceHandler(TemplateChoiceHandler handler);
DESKTOP_API const char* ChooseTemplate(const TemplateRow* rows, int count, LPCSTR remembered);

// The code page that GetACP reports (default 1252).
DESKTOP_API void SetAnsiCodePage(UINT codePage);
