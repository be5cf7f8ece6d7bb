// Winsock before windows.h, which the header brings.
#include <winsock2.h>

#include "real_input.h"

#include <stdio.h>

#include "user_input.h"

namespace {

SOCKET Driver = INVALID_SOCKET;

// One request, one line back: "ok", or what went wrong.
bool Ask(const std::string& request) {
    if (Driver == INVALID_SOCKET) return false;
    std::string line = request + "\n";
    if (send(Driver, line.data(), (int)line.size(), 0) != (int)line.size()) return false;
    std::string answer;
    char c;
    while (recv(Driver, &c, 1, 0) == 1 && c != '\n') answer += c;
    if (answer != "ok") fprintf(stderr, "hexeditor: real input \"%s\": %s\n", request.c_str(), answer.c_str());
    return answer == "ok";
}

// Waits until the watched threads have taken `count` more of what `taken`
// counts, then until `target`'s thread has handled what that caused.
bool Taken(LONG (*taken)(), LONG before, LONG count, HWND target, bool wait) {
    if (!wait) return true;
    DWORD start = GetTickCount();
    while (taken() - before < count) {
        if (GetTickCount() - start > 5000) return false;
        Sleep(5);
    }
    if (IsWindow(target)) WaitUntilHandled(target);
    return true;
}

// The keys of a request that count as presses: all but Shift, Ctrl and Alt.
LONG Presses(const std::string& keys) {
    LONG count = 0;
    size_t start = 0;
    while (start < keys.size()) {
        size_t end = keys.find_first_of(" +", start);
        if (end == std::string::npos) end = keys.size();
        std::string name = keys.substr(start, end - start);
        if (!name.empty() && name != "ctrl" && name != "alt" && name != "shift") ++count;
        start = end + 1;
    }
    return count;
}

}  // namespace

bool ConnectRealInput(unsigned port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    Driver = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((u_short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (Driver != INVALID_SOCKET && connect(Driver, (sockaddr*)&address, sizeof address) == 0) return true;
    closesocket(Driver);
    Driver = INVALID_SOCKET;
    return false;
}

bool RealKeys(HWND target, const std::string& keys, bool wait) {
    LONG before = KeysTaken();
    return Ask("key " + keys) && Taken(KeysTaken, before, Presses(keys), target, wait);
}

bool RealType(HWND target, const std::string& text) {
    LONG before = KeysTaken();
    return Ask("type " + text) && Taken(KeysTaken, before, (LONG)text.size(), target, true);
}

bool RealClick(HWND window, int x, int y, int button, int clicks, bool client, bool wait) {
    POINT at = {x, y};
    if (client) {
        ClientToScreen(window, &at);
    } else {
        RECT frame;
        GetWindowRect(window, &frame);
        at.x += frame.left;
        at.y += frame.top;
    }
    char request[64];
    snprintf(request, sizeof request, "click %ld %ld %d %d", at.x, at.y, button, clicks);
    LONG before = ButtonsTaken();
    return Ask(request) && Taken(ButtonsTaken, before, clicks, window, wait);
}
