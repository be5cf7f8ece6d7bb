/*
 * Carries out each user action as real X input through real_input.h or as messages posted through
 * user_input.h, chosen by the flag UseRealInput sets. On the real path, virtual keys become
 * xdotool names and any input the windows did not take fails a check. The close box is found by
 * hit-testing the caption, and its point is passed to RealClick in window coordinates.
 */
#include "user_actions.h"

#include <ctype.h>

#include "real_input.h"
#include "user_report.h"

namespace {

bool Real;

// xdotool's name of a virtual key, with its modifiers.
std::string KeyName(UINT key, int modifiers) {
    std::string name;
    switch (key) {
    case VK_RETURN: name = "Return"; break;
    case VK_ESCAPE: name = "Escape"; break;
    case VK_TAB: name = "Tab"; break;
    case VK_BACK: name = "BackSpace"; break;
    case VK_SPACE: name = "space"; break;
    case VK_LEFT: name = "Left"; break;
    case VK_RIGHT: name = "Right"; break;
    case VK_UP: name = "Up"; break;
    case VK_DOWN: name = "Down"; break;
    case VK_HOME: name = "Home"; break;
    case VK_END: name = "End"; break;
    case VK_F3: name = "F3"; break;
    case VK_ADD: name = "KP_Add"; break;
    case VK_SUBTRACT: name = "KP_Subtract"; break;
    case VK_OEM_6: name = "bracketright"; break;
    default:
        // Keys not listed and not a letter or digit leave the name empty, so only modifier
        // prefixes remain.
        if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) name = std::string(1, (char)tolower((int)key));
    }
    // Prefixes go on in reverse, so Shift and Ctrl with F3 give "ctrl+shift+F3".
    if (modifiers & MOD_SHIFT_KEY) name = "shift+" + name;
    if (modifiers & MOD_ALT_KEY) name = "alt+" + name;
    if (modifiers & MOD_CTRL_KEY) name = "ctrl+" + name;
    return name;
}

void Taken(bool ok, const std::string& what) {
    if (!ok) Expect("the windows take the real input: " + what, false);
}

// A point of the caption's close box, in window coordinates; (-1, -1) when
// the window has none.
POINT CloseBoxPoint(HWND window) {
    RECT frame;
    GetWindowRect(window, &frame);
    // Scans the top 40 pixels in 2-pixel steps over the right half of the frame, right to left,
    // asking the window in screen coordinates; the point returned is relative to the frame,
    // matching RealClick with client false.
    for (int y = 0; y < 40 && frame.top + y < frame.bottom; y += 2)
        for (int x = frame.right - frame.left - 1; x > (frame.right - frame.left) / 2; x -= 2)
            if (SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(frame.left + x, frame.top + y)) == HTCLOSE)
                return {x - 2, y + 2};  // inside the box, off its edge
    return {-1, -1};
}

}  // namespace

void UseRealInput(bool real) { Real = real; }
bool RealInput() { return Real; }

void Key(HWND target, UINT key, int modifiers, bool wait) {
    if (!Real) return PostKey(target, key, modifiers);
    std::string name = KeyName(key, modifiers);
    Taken(RealKeys(target, name, wait), name);
}

void Char(HWND target, char character) {
    if (!Real) return PostChar(target, character);
    // Only 6 and 13 get key names; any other character is sent as its own lowercased letter.
    std::string name = character == 6    ? "ctrl+f"
                       : character == 13 ? "Return"
                                         : std::string(1, (char)tolower((unsigned char)character));
    Taken(RealKeys(target, name), name);
}

void Type(HWND target, const std::string& text) {
    if (Real) return Taken(RealType(target, text), "typing " + text);
    for (char c : text) PostChar(target, c);
}

void Click(HWND window, int x, int y) {
    if (!Real) return PostClick(window, x, y);
    Taken(RealClick(window, x, y, 1, 1), "a click");
}

void RightClick(HWND window, int x, int y) {
    if (Real) return Taken(RealClick(window, x, y, 3, 1), "a right click");
    // Posted, the click is the message that its release sends up to the
    // top-level window.
    POINT at = {x, y};
    ClientToScreen(window, &at);
    HWND top = GetAncestor(window, GA_ROOT);
    PostMessageA(top, WM_CONTEXTMENU, (WPARAM)window, MAKELPARAM(at.x, at.y));
    WaitUntilHandled(top);
}

void DoubleClick(HWND window, int x, int y, bool wait) {
    if (!Real) return PostDoubleClick(window, x, y);
    Taken(RealClick(window, x, y, 1, 2, true, wait), "a double click");
}

void ClickCloseBox(HWND window) {
    if (!Real) {
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        WaitUntilHandled(window);
        return;
    }
    POINT box = CloseBoxPoint(window);
    // With no close box found, the check fails and no click is sent.
    Expect("the window has a close box", box.x >= 0);
    if (box.x >= 0) Taken(RealClick(window, box.x, box.y, 1, 1, false), "a click on the close box");
}
