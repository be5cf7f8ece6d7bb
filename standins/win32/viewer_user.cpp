// The viewer once the run is over: the context menu greyed and enabled per
// state, the fold commands by menu, keys and the fold margin, matching
// brace, go to offset three ways, and Exit.
#include "Scintilla.h"
#include "user_actions.h"
#include "user_input.h"
#include "user_report.h"
#include "user_steps.h"
#include "viewer_commands.h"
#include "viewer_interface.h"

namespace {

// FOLD_MARGIN is a margin index for MarginPoint; MENU_GET_HANDLE is sent to a popup menu's window
// to get its HMENU.
enum { FOLD_MARGIN = 2, MENU_GET_HANDLE = 0x01E1 };  // MN_GETHMENU

bool Expanded(intptr_t line) { return Sci(SCI_GETFOLDEXPANDED, (uintptr_t)line) != 0; }

bool IsHeader(intptr_t line) { return (Sci(SCI_GETFOLDLEVEL, (uintptr_t)line) & SC_FOLDLEVELHEADERFLAG) != 0; }

// Gives the first fold header from the top, or -1 when the listing has none; both drives stop
// early on -1.
intptr_t FirstHeader() {
    intptr_t lines = Sci(SCI_GETLINECOUNT);
    for (intptr_t line = 0; line < lines; ++line)
        if (IsHeader(line)) return line;
    return -1;
}

// True when each header's expanded state equals `expanded`; a listing with no headers passes
// either way.
bool AllFolds(bool expanded) {
    intptr_t lines = Sci(SCI_GETLINECOUNT);
    for (intptr_t line = 0; line < lines; ++line)
        if (IsHeader(line) && Expanded(line) != expanded) return false;
    return true;
}

intptr_t Caret() { return Sci(SCI_GETCURRENTPOS); }

// The point of a position in the control's client area, at mid-line.
POINT PointOf(intptr_t position) {
    intptr_t line = Sci(SCI_LINEFROMPOSITION, (uintptr_t)position);
    // Scintilla gives the top of the line as y, so half the line's height is added to land the
    // point inside the line rather than on its edge.
    return {(LONG)Sci(SCI_POINTXFROMPOSITION, 0, position),
            (LONG)(Sci(SCI_POINTYFROMPOSITION, 0, position) + Sci(SCI_TEXTHEIGHT, (uintptr_t)line) / 2)};
}

// The middle of a margin beside a line.
POINT MarginPoint(intptr_t line, int margin) {
    int x = 0;
    // Margins lie left to right from 0, so x is the widths of the margins before this one plus
    // half its own; widths 40, 0 and 16 give 48 for margin 2.
    for (int m = 0; m < margin; ++m) x += (int)Sci(SCI_GETMARGINWIDTHN, (uintptr_t)m);
    x += (int)Sci(SCI_GETMARGINWIDTHN, (uintptr_t)margin) / 2;
    return {x, PointOf(Sci(SCI_POSITIONFROMLINE, (uintptr_t)line)).y};
}

// Opens the context menu on a position: real, by a right click there, which
// puts the caret there unless it lies in the selection, and the menu at the
// pointer; posted, by the message that click sends the viewer, with the
// caret placed first.
HWND OpenMenu(intptr_t position) {
    POINT at = PointOf(position);
    // Only posted input places the caret here: a posted right click doesn't move it as a real one
    // does.
    if (!RealInput()) Sci(SCI_GOTOPOS, (uintptr_t)position);
    RightClick(Control(), at.x, at.y);
    // Waits up to five seconds; null when no popup menu shows, which the callers record as a
    // failed check.
    HWND menu = WaitFor(FindOpenMenu, 5000);
    // The menu follows the pointer only for real input, so its position is checked only then.
    if (menu && RealInput()) {
        POINT pointer;
        RECT shown;
        GetCursorPos(&pointer);
        GetWindowRect(menu, &shown);
        Expect("the context menu opens at the pointer", shown.left == pointer.x && shown.top == pointer.y,
               std::to_string(shown.left) + "," + std::to_string(shown.top) + " for " + std::to_string(pointer.x) +
                   "," + std::to_string(pointer.y));
    }
    return menu;
}

// GetMenuState reports MF_GRAYED among its flags; with MF_BYCOMMAND the entry is also found inside
// submenus.
bool Greyed(HMENU menu, UINT command) { return (GetMenuState(menu, command, MF_BYCOMMAND) & MF_GRAYED) != 0; }

void CloseMenus() {
    // At most three Escapes, one per open menu level: an open submenu takes one and the top menu
    // another.
    for (int i = 0; i < 3 && FindOpenMenu(); ++i) Key(Viewer(), VK_ESCAPE);
}

// The menu's state on a line's start: which entries are greyed, as "name=on/off".
std::string MenuState(const std::string& where, intptr_t line) {
    HWND menuWindow = OpenMenu(Sci(SCI_POSITIONFROMLINE, (uintptr_t)line));
    if (!menuWindow) {
        Expect("context menu opens (" + where + ")", false);
        return "";
    }
    // The grey states are read from the menu window's HMENU, not from what is painted.
    HMENU top = (HMENU)SendMessageA(menuWindow, MENU_GET_HANDLE, 0, 0);
    std::string state = std::string("goto=") + (Greyed(top, IDM_GOTO_OFFSET) ? "off" : "on") +
                        " find=" + (Greyed(top, IDM_FIND) ? "off" : "on");
    Char(Viewer(), 'e');  // the Expand submenu
    // Positions 0 and 1 of the top menu are taken as the Expand and Contract submenus that 'e' and
    // 'c' open.
    HMENU expand = GetSubMenu(top, 0);
    state += std::string(" expand-current=") + (Greyed(expand, IDM_EXPAND_CURRENT) ? "off" : "on") +
             " expand-all=" + (Greyed(expand, IDM_EXPAND_ALL) ? "off" : "on");
    Shot("context-menu-" + where);
    // This Escape closes only the Expand submenu, leaving the top menu open for 'c'.
    Key(Viewer(), VK_ESCAPE);
    Char(Viewer(), 'c');  // the Contract submenu
    HMENU contract = GetSubMenu(top, 1);
    state += std::string(" contract-current=") + (Greyed(contract, IDM_CONTRACT_CURRENT) ? "off" : "on") +
             " contract-all=" + (Greyed(contract, IDM_CONTRACT_ALL) ? "off" : "on");
    CloseMenus();
    Expect("menu closes", !FindOpenMenu());
    return state;
}

void ExpectMenu(const std::string& where, intptr_t line, const std::string& expected) {
    // Nothing is checked once the viewer has gone, since MenuState would read zero answers from a
    // window that no longer exists.
    if (!ViewerOpen("menu " + where)) return;
    std::string state = MenuState(where, line);
    Expect("menu " + where, state == expected, state);
}

// Runs a command through the menu opened at a position: a submenu's letter
// (or none) and the entry's.
void MenuCommand(intptr_t position, char submenu, char entry) {
    if (!OpenMenu(position)) {
        Expect("context menu opens", false);
        return;
    }
    // A zero submenu letter runs a top-level entry, as the brace, Go To and Exit commands do.
    if (submenu) Char(Viewer(), submenu);
    Char(Viewer(), entry);
    // A menu still open after its command fails this check.
    Expect(std::string("menu closes after its command ") + entry, !FindOpenMenu());
}

intptr_t LineStart(intptr_t line) { return Sci(SCI_POSITIONFROMLINE, (uintptr_t)line); }

// The listing of tests/windows/scenarios/folds.lua, by posted messages.
void DriveViewerMenu() {
    intptr_t header = FirstHeader();
    Expect("listing has a fold", header >= 0);
    // Every later step works on this header and the line after it, so a listing without a fold
    // ends the drive here.
    if (header < 0) return;
    // The line after the header is checked as a plain line only when it doesn't start a nested
    // fold itself.
    if (!IsHeader(header + 1))
        ExpectMenu("on a plain line", header + 1,
                   "goto=on find=on expand-current=off expand-all=on contract-current=off contract-all=on");
    // On an expanded header only Contract > Current Fold is live, while the All entries are on
    // wherever the menu opens.
    ExpectMenu("on an open header", header,
               "goto=on find=on expand-current=off expand-all=on contract-current=on contract-all=on");

    MenuCommand(LineStart(header), 'c', 'c');
    // A command may end the viewer; each step stops the drive there, so no later check runs on a
    // window that has gone.
    if (!ViewerOpen("Contract > Current Fold")) return;
    Expect("Contract > Current Fold closes the fold", !Expanded(header));
    // Line header+1 lies inside the fold, so it is hidden once the fold closes.
    Expect("its lines are hidden", Sci(SCI_GETLINEVISIBLE, (uintptr_t)header + 1) == 0);
    ExpectMenu("on a closed header", header,
               "goto=on find=on expand-current=on expand-all=on contract-current=off contract-all=on");
    MenuCommand(LineStart(header), 'e', 'c');
    if (!ViewerOpen("Expand > Current Fold")) return;
    Expect("Expand > Current Fold opens it again",
           Expanded(header) && Sci(SCI_GETLINEVISIBLE, (uintptr_t)header + 1) != 0);
    MenuCommand(LineStart(header), 'c', 'a');
    if (!ViewerOpen("Contract > All Folds")) return;
    Expect("Contract > All Folds closes every fold", AllFolds(false));
    MenuCommand(LineStart(header), 'e', 'a');
    if (!ViewerOpen("Expand > All Folds")) return;
    Expect("Expand > All Folds opens every fold", AllFolds(true));

    Key(Control(), VK_LEFT, MOD_CTRL_KEY | MOD_ALT_KEY);
    if (!ViewerOpen("Ctrl+Alt+Left")) return;
    Expect("Ctrl+Alt+Left closes every fold", AllFolds(false));
    Shot("folds-contracted");
    Key(Control(), VK_RIGHT, MOD_CTRL_KEY | MOD_ALT_KEY);
    if (!ViewerOpen("Ctrl+Alt+Right")) return;
    Expect("Ctrl+Alt+Right opens every fold", AllFolds(true));
}

// The same listing by real keys and clicks: the viewer's own fold keys, the
// module's, the fold margin, matching brace and Exit. False once the viewer
// has ended.
bool DriveViewerKeys() {
    intptr_t header = FirstHeader();
    Expect("listing has a fold", header >= 0);
    // True: the viewer hasn't ended, so the caller may go on with the listing.
    if (header < 0) return true;
    // Unlike the posted drive, this one doesn't first test whether the line after the header is
    // itself a header.
    ExpectMenu("on a plain line", header + 1,
               "goto=on find=on expand-current=off expand-all=on contract-current=off contract-all=on");
    ExpectMenu("on an open header", header,
               "goto=on find=on expand-current=off expand-all=on contract-current=on contract-all=on");
    MenuCommand(LineStart(header), 'c', 'c');
    // ViewerOpen comes first in each check, so a viewer that has gone fails instead of passing on
    // Expanded's zero answers.
    Expect("Contract > Current Fold closes the fold", ViewerOpen("contract") && !Expanded(header));
    MenuCommand(LineStart(header), 'e', 'c');
    Expect("Expand > Current Fold opens it", ViewerOpen("expand") && Expanded(header));
    Key(Control(), VK_LEFT, MOD_ALT_KEY);
    Expect("Alt+Left closes the fold at the caret", ViewerOpen("Alt+Left") && !Expanded(header));
    Key(Control(), VK_RIGHT, MOD_ALT_KEY);
    Expect("Alt+Right opens it", ViewerOpen("Alt+Right") && Expanded(header));
    // VK_SUBTRACT and VK_ADD are the numeric keypad's minus and plus keys.
    Key(Control(), VK_SUBTRACT, MOD_ALT_KEY);
    Expect("Alt+Gray- closes it", ViewerOpen("Alt+Gray-") && !Expanded(header));
    Key(Control(), VK_ADD, MOD_ALT_KEY);
    Expect("Alt+Gray+ opens it", ViewerOpen("Alt+Gray+") && Expanded(header));
    Key(Control(), VK_LEFT, MOD_CTRL_KEY | MOD_ALT_KEY);
    Expect("Ctrl+Alt+Left closes every fold", ViewerOpen("Ctrl+Alt+Left") && AllFolds(false));
    Shot("folds-contracted");
    // Every header is a line of its own now, the last one too.
    intptr_t last = header;
    // After Ctrl+Alt+Left every fold is closed, so clicking the last header's margin must open
    // only that one while the first header stays closed.
    for (intptr_t line = header + 1, count = Sci(SCI_GETLINECOUNT); line < count; ++line)
        if (IsHeader(line)) last = line;
    POINT fold = MarginPoint(last, FOLD_MARGIN);
    Click(Control(), fold.x, fold.y);
    Expect("a click on the fold margin opens that fold", ViewerOpen("fold margin") && Expanded(last) &&
                                                             !Expanded(header));
    Key(Control(), VK_RIGHT, MOD_CTRL_KEY | MOD_ALT_KEY);
    Expect("Ctrl+Alt+Right opens every fold", ViewerOpen("Ctrl+Alt+Right") && AllFolds(true));

    // "struct Record[1]": a click puts the caret after "[", Ctrl+] goes to
    // the "]" (the caret stays inside), the menu's entry comes back.
    std::string text((size_t)Sci(SCI_LINELENGTH, (uintptr_t)header) + 1, '\0');
    Sci(SCI_GETLINE, (uintptr_t)header, (intptr_t)&text[0]);
    // Both are document positions, line start plus index in the line: for "struct Record[1]" at a
    // line start of 100, open is 113 and close is 115, so the click should leave the caret at 114.
    intptr_t open = LineStart(header) + (intptr_t)text.find('['), close = LineStart(header) + (intptr_t)text.find(']');
    POINT inside = PointOf(open + 1);
    Click(Control(), inside.x, inside.y);
    Expect("a click puts the caret after [", Caret() == open + 1, std::to_string(Caret()));
    Key(Control(), VK_OEM_6, MOD_CTRL_KEY);
    // In the example the caret lands on 115, the position just before the "]".
    Expect("Ctrl+] goes to the matching brace", Caret() == close, std::to_string(Caret()));
    MenuCommand(Caret(), 0, 'b');
    // Going back from 115 lands on 114, after the "[", not on the "[" itself.
    Expect("Go To Matching Brace comes back", Caret() == open + 1, std::to_string(Caret()));

    // The handle is kept so that WaitGone watches this window after Exit has closed it.
    HWND viewer = Viewer();
    MenuCommand(Caret(), 0, 'x');
    Expect("Exit ends the viewer", WaitGone(viewer, 5000));
    // Always false once Exit has run, whether or not the viewer was seen to go.
    return false;
}

void GoTo(long line) {
    // The option counts lines from 1 and Scintilla from 0, hence line - 1; the scenario picks
    // which of three ways runs Go To Offset on that line.
    intptr_t start = LineStart(line - 1);
    if (IsScenario("goto-menu")) {
        MenuCommand(start, 0, 'g');
    } else if (IsScenario("goto-dblclick")) {
        CaretToLine(0);
        // The double click goes to the address bar margin beside the target line, with the caret
        // first moved to the first line.
        POINT at = MarginPoint(line - 1, VIEW_ADDRESS_BAR);
        DoubleClick(Control(), at.x, at.y, false);
    } else {
        CaretToLine(line - 1);
        // Otherwise Enter is pressed with the caret on the target line.
        Key(Control(), VK_RETURN, MOD_NONE, false);
    }
}

}  // namespace

intptr_t Sci(UINT message, uintptr_t wparam, intptr_t lparam) {
    // Each request is a SendMessage, so it runs on the viewer's thread and returns its answer; a
    // control that has gone answers 0.
    return SendMessageA(Control(), message, wparam, lparam);
}

bool ViewerOpen(const std::string& step) {
    if (IsWindow(Control())) return true;
    Expect("the viewer is still open for: " + step, false);
    return false;
}

void CaretToLine(intptr_t line) { Sci(SCI_GOTOLINE, (uintptr_t)line); }

std::string Selection() {
    intptr_t start = Sci(SCI_GETSELECTIONSTART), end = Sci(SCI_GETSELECTIONEND);
    // SCI_GETSELTEXT also writes a closing zero, so the buffer gets one spare byte that is cut off
    // afterwards; "Record" selected on the third line gives "3:Record".
    std::string text((size_t)(end - start + 1), '\0');
    Sci(SCI_GETSELTEXT, 0, (intptr_t)&text[0]);
    text.resize((size_t)(end - start));
    return std::to_string(Sci(SCI_LINEFROMPOSITION, (uintptr_t)start) + 1) + ":" + text;
}

void ExpectSelection(const std::string& what, const std::string& expected) {
    if (!ViewerOpen(what)) return;
    std::string got = Selection();
    Expect(what, got == expected, got);
}

bool DriveListing() {
    // Taken before any Go To, so that WaitGone can watch this window if the command closes it.
    HWND viewer = Viewer();
    if (IsScenario("viewer")) DriveViewerMenu();
    // viewer-keys returns at once, because its Exit ends the viewer; "viewer" falls through and
    // may still be followed by a Go To.
    if (IsScenario("viewer-keys")) return DriveViewerKeys();
    if (IsScenario("menu-plain"))
        ExpectMenu("without folds or address bar", 0,
                   "goto=off find=on expand-current=off expand-all=off contract-current=off contract-all=off");
    if (IsScenario("find")) DriveFind();
    if (IsScenario("find-keys")) DriveFindKeys();
    if (Options().gotoLine > 0) {
        GoTo(Options().gotoLine);
        // A Go To that closes the viewer within two seconds ends the drive with false; one that
        // leaves the viewer open goes on to return true.
        if (WaitGone(viewer, 2000)) return false;
    }
    return true;
}
