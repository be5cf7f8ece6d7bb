/*
 * Walks every child window of a dialog and measures the text each static or button draws, in the
 * font the control was given, against its client rectangle. Misfit does the measuring for one
 * control and returns a description of the overflow, or an empty string. Collect is the
 * EnumChildWindows callback that adds each description to the vector passed through its LPARAM.
 * ExpectTextsFit then reports them all in one expectation, and ExpectPlacedOnOwner separately
 * compares the dialog's client origin with its owner's.
 */
#include "dialog_checks.h"

#include <string.h>

#include <vector>

#include "user_input.h"
#include "user_report.h"

namespace {

// The text as drawn: "&&" is "&", a single "&" marks the mnemonic.
std::string Drawn(const std::string& text, bool prefixes) {
    // "Save && E&xit" becomes "Save & Exit"; a lone '&' at the very end stays as it is.
    if (!prefixes) return text;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// Why the control's text does not fit, or empty.
std::string Misfit(HWND control) {
    char name[32] = "";
    GetClassNameA(control, name, sizeof name);
    LONG style = GetWindowLongA(control, GWL_STYLE);
    // Class names are compared without case, and any other class has no text to check.
    bool isStatic = _stricmp(name, "Static") == 0, isButton = _stricmp(name, "Button") == 0;
    if (!isStatic && !isButton) return "";
    LONG kind = style & (isStatic ? SS_TYPEMASK : BS_TYPEMASK);
    // Only text: not frames, icons, group boxes.
    if (isStatic && kind != SS_LEFT && kind != SS_CENTER && kind != SS_RIGHT && kind != SS_LEFTNOWORDWRAP &&
        kind != SS_SIMPLE)
        return "";
    if (isButton && kind == BS_GROUPBOX) return "";
    // Buttons always treat '&' as a prefix, and statics do unless they have SS_NOPREFIX.
    std::string text = Drawn(WindowText(control), !(isStatic && (style & SS_NOPREFIX)));
    if (text.empty()) return "";
    RECT client;
    GetClientRect(control, &client);
    // The client rectangle starts at 0, so `right` is its width.
    int room = client.right;
    // A checkbox or radio label loses the box's width plus 4 px: with a 13 px box, a 100 px
    // control leaves 83 px.
    if (isButton && (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON ||
                     kind == BS_AUTORADIOBUTTON || kind == BS_3STATE || kind == BS_AUTO3STATE))
        room -= GetSystemMetrics(SM_CXMENUCHECK) + 4;  // the box and the gap after it
    else if (isButton)
        room -= 2 * GetSystemMetrics(SM_CXEDGE);

    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(control, WM_GETFONT, 0, 0));
    SIZE size = {};
    GetTextExtentPoint32A(dc, text.data(), (int)text.size(), &size);
    std::string problem;
    // SS_LEFTNOWORDWRAP and SS_SIMPLE draw a single line, so only these three kinds may wrap.
    bool wraps = isStatic && (kind == SS_LEFT || kind == SS_CENTER || kind == SS_RIGHT);
    if (size.cx > room && wraps) {
        RECT needed = {0, 0, room, 0};
        // DT_CALCRECT keeps the width at `room` and grows `bottom` to the wrapped height; `right`
        // exceeds `room` when a single word is wider than the room.
        DrawTextA(dc, text.data(), (int)text.size(), &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        if (needed.bottom > client.bottom || needed.right > room)
            problem = std::to_string(needed.right) + " x " + std::to_string(needed.bottom) + " px wrapped";
    } else if (size.cx > room || size.cy > client.bottom) {
        problem = std::to_string(size.cx) + " x " + std::to_string(size.cy) + " px";
    }
    // The control's previous font goes back into the DC before the DC is released.
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    if (problem.empty()) return "";
    return "\"" + text + "\" needs " + problem + " in " + std::to_string(room) + " x " + std::to_string(client.bottom);
}

BOOL CALLBACK Collect(HWND control, LPARAM misfits) {
    std::string problem = Misfit(control);
    if (!problem.empty()) reinterpret_cast<std::vector<std::string>*>(misfits)->push_back(problem);
    // TRUE keeps the enumeration going through every child.
    return TRUE;
}

}  // namespace

void ExpectTextsFit(HWND dialog, const std::string& name) {
    std::vector<std::string> misfits;
    EnumChildWindows(dialog, Collect, reinterpret_cast<LPARAM>(&misfits));
    std::string detail;
    // All the misfits are joined with "; " into one detail string.
    for (const std::string& m : misfits) detail += (detail.empty() ? "" : "; ") + m;
    Expect(name + ": every text fits its control", misfits.empty(), detail);
}

void ExpectPlacedOnOwner(HWND dialog, const std::string& name) {
    HWND owner = GetWindow(dialog, GW_OWNER);
    POINT own = {0, 0}, expected = {0, 0};
    ClientToScreen(dialog, &own);
    if (owner) ClientToScreen(owner, &expected);
    // Without an owner `expected` stays at 0,0, and the check fails on `owner` alone.
    Expect(name + " opens at its owner's client area", owner && own.x == expected.x && own.y == expected.y,
           "at " + std::to_string(own.x) + "," + std::to_string(own.y) + ", owner's client area at " +
               std::to_string(expected.x) + "," + std::to_string(expected.y));
}
