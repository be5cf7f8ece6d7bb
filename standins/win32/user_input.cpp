#include "user_input.h"

#include <stdio.h>
#include <string.h>

#include <set>

namespace {

struct Search {
    const char* caption;
    int childId;
    bool messageBox;
    const char* className;
    HWND found;
};

// A standard message box: a dialog with the text control 0xFFFF.
bool IsMessageBox(HWND window) {
    char name[16];
    return GetClassNameA(window, name, sizeof name) && strcmp(name, "#32770") == 0 && GetDlgItem(window, 0xFFFF);
}

BOOL CALLBACK Visit(HWND window, LPARAM parameter) {
    Search* search = reinterpret_cast<Search*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
    char name[64] = "";
    GetClassNameA(window, name, sizeof name);
    bool match = search->caption     ? WindowText(window) == search->caption
                 : search->messageBox ? IsMessageBox(window)
                 : search->className  ? strcmp(name, search->className) == 0
                                      : GetDlgItem(window, search->childId) != nullptr;
    if (!match) return TRUE;
    search->found = window;
    return FALSE;
}

HWND Find(Search search) {
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Holds or releases modifier keys in the key state of the target's thread,
// which is where the module's key hook asks for them (GetKeyState).
void SetModifiers(HWND target, int modifiers) {
    DWORD thread = GetWindowThreadProcessId(target, nullptr);
    DWORD self = GetCurrentThreadId();
    AttachThreadInput(self, thread, TRUE);
    BYTE keys[256];
    GetKeyboardState(keys);
    auto set = [&](int vk, bool down) { keys[vk] = down ? 0x80 : 0; };
    set(VK_SHIFT, modifiers & MOD_SHIFT_KEY);
    set(VK_LSHIFT, modifiers & MOD_SHIFT_KEY);
    set(VK_CONTROL, modifiers & MOD_CTRL_KEY);
    set(VK_LCONTROL, modifiers & MOD_CTRL_KEY);
    set(VK_MENU, modifiers & MOD_ALT_KEY);
    set(VK_LMENU, modifiers & MOD_ALT_KEY);
    SetKeyboardState(keys);
    AttachThreadInput(self, thread, FALSE);
}

// A posted marker message, seen by a hook when the window's thread takes it
// from its queue: everything posted before it has been handled by then,
// whichever modal loop (dialog, menu) took it. A sent message would not do:
// sent messages overtake posted ones. The hook also counts the keys and
// mouse buttons that the watched threads take from their queues.
UINT MarkerMessage;
volatile LONG MarkersSeen;
LONG MarkersPosted;
volatile LONG KeysSeen, ButtonsSeen;

bool IsModifier(WPARAM key) {
    return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || (key >= VK_LSHIFT && key <= VK_RMENU);
}

LRESULT CALLBACK WatchQueue(int code, WPARAM removal, LPARAM message) {
    const MSG* msg = reinterpret_cast<const MSG*>(message);
    if (code == HC_ACTION && removal == PM_REMOVE) {
        switch (msg->message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            // A key's first press, not its repeats.
            if (!IsModifier(msg->wParam) && !(msg->lParam & (1 << 30))) InterlockedIncrement(&KeysSeen);
            break;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_NCLBUTTONUP:
        case WM_NCRBUTTONUP: InterlockedIncrement(&ButtonsSeen); break;
        default:
            if (msg->message == MarkerMessage) InterlockedExchange(&MarkersSeen, (LONG)msg->wParam);
        }
    }
    return CallNextHookEx(nullptr, code, removal, message);
}

// The threads whose queues the hook watches; the marker message's number.
struct Watched {
    CRITICAL_SECTION lock;
    std::set<DWORD> threads;
    Watched() {
        InitializeCriticalSection(&lock);
        MarkerMessage = RegisterWindowMessageA("Fieldscope rig marker");
    }
};

Watched& Watch() {
    static Watched watched;
    return watched;
}

}  // namespace

// Two rounds: a key's WM_CHAR, or a menu's WM_COMMAND, is posted while the
// first marker waits in the queue behind it.
void WaitUntilHandled(HWND window) {
    Watch();  // the marker's number
    for (int round = 0; round < 2; ++round) {
        LONG ticket = InterlockedIncrement(&MarkersPosted);
        if (!PostMessageA(window, MarkerMessage, (WPARAM)ticket, 0)) return;
        DWORD start = GetTickCount();
        while (MarkersSeen < ticket && IsWindow(window) && GetTickCount() - start < 5000) Sleep(5);
    }
}

void WatchThread(DWORD thread) {
    Watched& watch = Watch();
    EnterCriticalSection(&watch.lock);
    if (watch.threads.insert(thread).second) SetWindowsHookExA(WH_GETMESSAGE, WatchQueue, nullptr, thread);
    LeaveCriticalSection(&watch.lock);
}

void WatchThreadOf(HWND window) { WatchThread(GetWindowThreadProcessId(window, nullptr)); }

LONG KeysTaken() { return KeysSeen; }
LONG ButtonsTaken() { return ButtonsSeen; }

HWND FindOwnWindow(const char* caption) { return Find({caption, 0, false, nullptr, nullptr}); }
HWND FindOwnWindowWithChild(int childId) { return Find({nullptr, childId, false, nullptr, nullptr}); }
HWND FindMessageBox() { return Find({nullptr, 0, true, nullptr, nullptr}); }
HWND FindOpenMenu() { return Find({nullptr, 0, false, "#32768", nullptr}); }

bool WaitGone(HWND window, DWORD ms) {
    DWORD start = GetTickCount();
    while (IsWindow(window) && IsWindowVisible(window)) {
        if (GetTickCount() - start > ms) return false;
        Sleep(20);
    }
    return true;
}

std::string WindowText(HWND window) {
    char text[1024];
    int length = GetWindowTextA(window, text, sizeof text);
    return std::string(text, length > 0 ? (size_t)length : 0);
}

std::string ChildText(HWND window, int id) {
    HWND child = GetDlgItem(window, id);
    return child ? WindowText(child) : std::string();
}

void PostKey(HWND target, UINT key, int modifiers) {
    LPARAM scan = (LPARAM)MapVirtualKeyA(key, MAPVK_VK_TO_VSC) << 16;
    if (modifiers) SetModifiers(target, modifiers);
    PostMessageA(target, WM_KEYDOWN, key, scan | 1);
    PostMessageA(target, WM_KEYUP, key, scan | 1 | 0xC0000000);
    WaitUntilHandled(target);
    if (modifiers) SetModifiers(target, MOD_NONE);
}

void PostChar(HWND target, char character) {
    PostMessageA(target, WM_CHAR, (BYTE)character, 1);
    WaitUntilHandled(target);
}

void PostClick(HWND window, int x, int y) {
    LPARAM at = MAKELPARAM(x, y);
    PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(window, WM_LBUTTONUP, 0, at);
    WaitUntilHandled(window);
}

// As Windows gives it: the second press is a WM_LBUTTONDBLCLK only to
// windows whose class asks for double clicks.
void PostDoubleClick(HWND window, int x, int y) {
    LPARAM at = MAKELPARAM(x, y);
    bool classic = (GetClassLongPtrA(window, GCL_STYLE) & CS_DBLCLKS) != 0;
    PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(window, WM_LBUTTONUP, 0, at);
    PostMessageA(window, classic ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(window, WM_LBUTTONUP, 0, at);
    WaitUntilHandled(window);
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    return GetGUIThreadInfo(thread, &info) && info.hwndFocus ? info.hwndFocus : window;
}

bool SaveScreen(const std::string& path) {
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
        GdiFlush();
        DWORD rowBytes = ((DWORD)width * 3 + 3) & ~3u;
        DWORD imageBytes = rowBytes * (DWORD)height;
        BITMAPFILEHEADER file = {};
        file.bfType = 0x4D42;
        file.bfOffBits = sizeof file + sizeof info.bmiHeader;
        file.bfSize = file.bfOffBits + imageBytes;
        FILE* out = fopen(path.c_str(), "wb");
        if (out) {
            ok = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
                 fwrite(bits, imageBytes, 1, out) == 1;
            ok = fclose(out) == 0 && ok;
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}
