#include "scripted_user.h"

#include <stdlib.h>
#include <string.h>

#include <commctrl.h>

#include "Scintilla.h"
#include "json_lines.h"
#include "quillon.h"
#include "user_input.h"
#include "viewer_commands.h"
#include "viewer_interface.h"

namespace {

// The module's dialogs, known by their captions or by a control only they hold.
const char* const BROWSER_CAPTION = "Select Template";
const char* const FIND_CAPTION = "Find";
enum {
    TEMPLATE_TREE = 1000, TEMPLATE_LIST = 1001, ABORT_BUTTON = 1002, LINE_COUNT = 1003, FIND_TEXT = 1004,
    FIND_WHOLE_WORD = 1005, FIND_MATCH_CASE = 1006, CHOICE_LIST = 1006, CHOICE_PROMPT = 1007,
    MESSAGE_TEXT = 0xFFFF, MESSAGE_ICON = 0x0440,
};

struct Dialog {
    std::string kind, caption, text, answer;
    std::vector<std::string> items;
    int preselect = -1;
};
struct Check {
    std::string name;
    bool ok;
    std::string detail;
};

UserOptions Opt;
DWORD MainThread;
unsigned TimeoutS;
HANDLE Thread;
volatile LONG Over;
HANDLE ViewerReady;
HWND Viewer, Control;
void (*RunOver)(HWND control);
std::vector<Dialog> Dialogs;
std::vector<Check> Checks;
std::vector<std::pair<std::string, std::string>> Observations;
int ShotCount;

// What the rig compares with what it laid out (the browser's contents).
void Observe(const std::string& name, const std::string& value) { Observations.push_back({name, value}); }

void Expect(const std::string& name, bool ok, const std::string& detail = "") {
    Checks.push_back({name, ok, detail});
    fprintf(stderr, "hexeditor: %s %s%s%s\n", ok ? "ok  " : "FAIL", name.c_str(), detail.empty() ? "" : ": ",
            detail.c_str());
}

void Shot(const std::string& name) {
    if (Opt.shots.empty()) return;
    Sleep(300);  // let the windows paint
    char file[32];
    snprintf(file, sizeof file, "%02d-", ++ShotCount);
    std::string base = name;
    for (char& c : base)
        if (c == ' ') c = '-';
    if (!SaveScreen(Opt.shots + "\\" + file + base + ".bmp")) Expect("screenshot " + name, false);
}

std::string NextAnswer(bool question) {
    if (!Opt.answers.empty()) {
        std::string answer = Opt.answers.front();
        Opt.answers.erase(Opt.answers.begin());
        return answer;
    }
    if (question) return Opt.yesNo ? "yes" : "no";
    return Opt.choice >= 0 ? std::to_string(Opt.choice) : "cancel";
}

HWND ProgressBox() { return FindOwnWindowWithChild(LINE_COUNT); }

// Message boxes show their kind by their icon, as the user sees it.
const char* MessageKind(HWND box) {
    if (GetDlgItem(box, IDYES)) return "question";
    HICON icon = (HICON)SendDlgItemMessageA(box, MESSAGE_ICON, STM_GETICON, 0, 0);
    if (icon && icon == LoadIconA(nullptr, IDI_WARNING)) return "warning";
    if (icon && icon == LoadIconA(nullptr, IDI_ERROR)) return "error";
    return "message";
}

// Checks the owner against the progress box open at the time: a template's
// dialogs are owned by it.
void CheckOwner(HWND dialog, const std::string& what) {
    HWND progress = ProgressBox();
    if (!progress) return;
    HWND owner = GetWindow(dialog, GW_OWNER);
    Expect(what + " is owned by the progress box", owner == progress);
}

void AnswerMessageBox(HWND box) {
    Dialog d;
    d.kind = MessageKind(box);
    d.caption = WindowText(box);
    d.text = ChildText(box, MESSAGE_TEXT);
    CheckOwner(box, d.kind + " box \"" + d.text + "\"");
    Shot(d.kind);
    bool question = d.kind == "question";
    d.answer = question ? NextAnswer(true) : "ok";
    PostMessageA(box, WM_COMMAND, question ? (d.answer == "yes" ? IDYES : IDNO) : IDOK, 0);
    Expect(d.kind + " box closes", WaitGone(box, 5000));
    Dialogs.push_back(d);
}

void AnswerChoice(HWND dialog) {
    Dialog d;
    d.kind = "choice";
    d.caption = WindowText(dialog);
    d.text = ChildText(dialog, CHOICE_PROMPT);
    HWND list = GetDlgItem(dialog, CHOICE_LIST);
    int count = (int)SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
        std::string item((size_t)SendMessageA(list, LB_GETTEXTLEN, (WPARAM)i, 0), '\0');
        SendMessageA(list, LB_GETTEXT, (WPARAM)i, (LPARAM)&item[0]);
        d.items.push_back(item);
    }
    d.preselect = (int)SendMessageA(list, LB_GETCURSEL, 0, 0);
    CheckOwner(dialog, "choice \"" + d.text + "\"");
    Shot("choice");
    d.answer = NextAnswer(false);
    int chosen = d.answer == "cancel" ? -1 : atoi(d.answer.c_str());
    if (chosen < 0 || chosen >= count) {
        d.answer = "cancel";
        PressKey(FocusOf(dialog), VK_ESCAPE);
    } else {
        SendMessageA(list, LB_SETCURSEL, (WPARAM)chosen, 0);
        PressKey(FocusOf(dialog), VK_RETURN);
    }
    Expect("choice closes", WaitGone(dialog, 5000));
    Dialogs.push_back(d);
}

// ---- the template browser

HTREEITEM NextItem(HWND tree, HTREEITEM item, UINT relation) {
    return (HTREEITEM)SendMessageA(tree, TVM_GETNEXTITEM, relation, (LPARAM)item);
}

std::string ItemText(HWND tree, HTREEITEM item) {
    char text[260] = "";
    TVITEMA query = {};
    query.mask = TVIF_HANDLE | TVIF_TEXT;
    query.hItem = item;
    query.pszText = text;
    query.cchTextMax = sizeof text;
    SendMessageA(tree, TVM_GETITEMA, 0, (LPARAM)&query);
    return text;
}

// The tree as lines indented by depth: "Sub/", "  b" ...
void DumpTree(HWND tree, HTREEITEM first, int depth, std::string& out) {
    for (HTREEITEM item = first; item; item = NextItem(tree, item, TVGN_NEXT)) {
        HTREEITEM child = NextItem(tree, item, TVGN_CHILD);
        out += std::string((size_t)depth * 2, ' ') + ItemText(tree, item) + "\n";
        if (child) DumpTree(tree, child, depth + 1, out);
    }
}

std::string RowText(HWND list, int row, int column) {
    char text[260] = "";
    LVITEMA query = {};
    query.iSubItem = column;
    query.pszText = text;
    query.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, (WPARAM)row, (LPARAM)&query);
    return text;
}

std::string DumpList(HWND list) {
    std::string out;
    int rows = (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
    for (int row = 0; row < rows; ++row) out += RowText(list, row, 0) + " | " + RowText(list, row, 1) + "\n";
    return out;
}

int SelectedRow(HWND list) { return (int)SendMessageA(list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED); }

HWND BrowserWithSelection() {
    HWND browser = FindOwnWindow(BROWSER_CAPTION);
    HWND list = browser ? GetDlgItem(browser, TEMPLATE_LIST) : nullptr;
    return list && SelectedRow(list) >= 0 ? browser : nullptr;
}

// What the browser shows is checked by the rig against the folder it laid
// out; here it is recorded, then the scenario's way of choosing is taken.
void DriveBrowser(HWND browser) {
    HWND tree = GetDlgItem(browser, TEMPLATE_TREE);
    HWND list = GetDlgItem(browser, TEMPLATE_LIST);
    std::string treeText;
    DumpTree(tree, NextItem(tree, nullptr, TVGN_ROOT), 0, treeText);
    Observe("tree", treeText);
    Observe("list", DumpList(list));
    int selected = SelectedRow(list);
    Observe("preselected", RowText(list, selected, 0));
    HTREEITEM caret = NextItem(tree, nullptr, TVGN_CARET);
    Expect("tree follows the list", caret && ItemText(tree, caret) .find(RowText(list, selected, 0)) == 0,
           caret ? ItemText(tree, caret) : "no tree selection");
    Shot("template-browser");
    if (Opt.scenario == "browser-cancel") {
        PressKey(FocusOf(browser), VK_ESCAPE);
    } else if (Opt.scenario == "browser-keys") {
        PressKey(list, VK_DOWN);
        Expect("Down moves the selection", SelectedRow(list) == selected + 1,
               "row " + std::to_string(SelectedRow(list)));
        PressKey(FocusOf(browser), VK_RETURN);
    } else if (Opt.scenario == "browser-dblclick") {
        int rows = (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), row = -1;
        for (int i = 0; i < rows; ++i)
            if (RowText(list, i, 0) == Opt.pick) row = i;
        Expect("row to double-click exists", row >= 0, Opt.pick);
        RECT bounds = {};
        bounds.left = LVIR_LABEL;
        SendMessageA(list, LVM_GETITEMRECT, (WPARAM)row, (LPARAM)&bounds);
        DoubleClick(list, bounds.left + 5, (bounds.top + bounds.bottom) / 2);
    } else {
        PressKey(FocusOf(browser), VK_RETURN);
    }
    Expect("browser closes", WaitGone(browser, 5000));
}

// ---- the progress box

void DriveProgressBox() {
    HWND box = WaitFor(ProgressBox, 20000);
    Expect("progress box shows", box != nullptr);
    if (!box) return;
    HWND owner = GetWindow(box, GW_OWNER);
    Expect("progress box is owned by the viewer", owner && WindowText(owner) == "Glyphon");
    int first = atoi(ChildText(box, LINE_COUNT).c_str());
    Sleep(800);
    int second = atoi(ChildText(box, LINE_COUNT).c_str());
    Expect("line count moves", second > first, std::to_string(first) + " -> " + std::to_string(second));
    Shot("progress-box");
    if (Opt.scenario == "abort-click") {
        HWND button = GetDlgItem(box, ABORT_BUTTON);
        RECT r;
        GetClientRect(button, &r);
        Click(button, r.right / 2, r.bottom / 2);
    } else {
        PressKey(FocusOf(box), VK_ESCAPE);
    }
    Expect("progress box closes on abort", WaitGone(box, 3000));
}

// ---- the viewer

intptr_t Sci(UINT message, uintptr_t wparam = 0, intptr_t lparam = 0) {
    return SendMessageA(Control, message, wparam, lparam);
}

void CaretToLine(intptr_t line) { Sci(SCI_GOTOLINE, (uintptr_t)line); }

bool Expanded(intptr_t line) { return Sci(SCI_GETFOLDEXPANDED, (uintptr_t)line) != 0; }

bool IsHeader(intptr_t line) { return (Sci(SCI_GETFOLDLEVEL, (uintptr_t)line) & SC_FOLDLEVELHEADERFLAG) != 0; }

intptr_t FirstHeader() {
    intptr_t lines = Sci(SCI_GETLINECOUNT);
    for (intptr_t line = 0; line < lines; ++line)
        if (IsHeader(line)) return line;
    return -1;
}

bool AllFolds(bool expanded) {
    intptr_t lines = Sci(SCI_GETLINECOUNT);
    for (intptr_t line = 0; line < lines; ++line)
        if (IsHeader(line) && Expanded(line) != expanded) return false;
    return true;
}

HWND OpenMenu() {
    PostMessageA(Viewer, WM_CONTEXTMENU, (WPARAM)Control, MAKELPARAM(100, 100));
    return WaitFor(FindOpenMenu, 5000);
}

bool Greyed(HMENU menu, UINT command) { return (GetMenuState(menu, command, MF_BYCOMMAND) & MF_GRAYED) != 0; }

void CloseMenus() {
    for (int i = 0; i < 3 && FindOpenMenu(); ++i) PressKey(Viewer, VK_ESCAPE);
}

// Checks made on a window that has gone would pass on its zero answers.
bool ViewerOpen(const std::string& step) {
    if (IsWindow(Control)) return true;
    Expect("the viewer is still open for: " + step, false);
    return false;
}

// The menu's state at the caret: which entries are greyed, as "name=on/off".
std::string MenuState(const std::string& where) {
    HWND menuWindow = OpenMenu();
    if (!menuWindow) {
        Expect("context menu opens (" + where + ")", false);
        return "";
    }
    HMENU top = (HMENU)SendMessageA(menuWindow, 0x01E1 /* MN_GETHMENU */, 0, 0);
    std::string state = std::string("goto=") + (Greyed(top, IDM_GOTO_OFFSET) ? "off" : "on") +
                        " find=" + (Greyed(top, IDM_FIND) ? "off" : "on");
    TypeChar(Viewer, 'e');  // the Expand submenu
    HMENU expand = GetSubMenu(top, 0);
    state += std::string(" expand-current=") + (Greyed(expand, IDM_EXPAND_CURRENT) ? "off" : "on") +
             " expand-all=" + (Greyed(expand, IDM_EXPAND_ALL) ? "off" : "on");
    Shot("context-menu-" + where);
    PressKey(Viewer, VK_ESCAPE);
    TypeChar(Viewer, 'c');  // the Contract submenu
    HMENU contract = GetSubMenu(top, 1);
    state += std::string(" contract-current=") + (Greyed(contract, IDM_CONTRACT_CURRENT) ? "off" : "on") +
             " contract-all=" + (Greyed(contract, IDM_CONTRACT_ALL) ? "off" : "on");
    CloseMenus();
    Expect("menu closes", !FindOpenMenu());
    return state;
}

// Runs a command through the menu: a submenu's letter (or none) and the entry's.
void MenuCommand(char submenu, char entry) {
    HWND menuWindow = OpenMenu();
    if (!menuWindow) {
        Expect("context menu opens", false);
        return;
    }
    if (submenu) TypeChar(Viewer, submenu);
    TypeChar(Viewer, entry);
    Expect(std::string("menu closes after its command ") + entry, !FindOpenMenu());
}

void ExpectMenu(const std::string& where, const std::string& expected) {
    if (!ViewerOpen("menu " + where)) return;
    std::string state = MenuState(where);
    Expect("menu " + where, state == expected, state);
}

void DriveViewerMenu() {
    intptr_t header = FirstHeader();
    Expect("listing has a fold", header >= 0);
    if (header < 0) return;
    CaretToLine(header + 1);
    bool plainLine = !IsHeader(header + 1);
    if (plainLine)
        ExpectMenu("on a plain line",
                   "goto=on find=on expand-current=off expand-all=on contract-current=off contract-all=on");
    CaretToLine(header);
    ExpectMenu("on an open header",
               "goto=on find=on expand-current=off expand-all=on contract-current=on contract-all=on");

    MenuCommand('c', 'c');
    if (!ViewerOpen("Contract > Current Fold")) return;
    Expect("Contract > Current Fold closes the fold", !Expanded(header));
    Expect("its lines are hidden", Sci(SCI_GETLINEVISIBLE, (uintptr_t)header + 1) == 0);
    ExpectMenu("on a closed header",
               "goto=on find=on expand-current=on expand-all=on contract-current=off contract-all=on");
    MenuCommand('e', 'c');
    if (!ViewerOpen("Expand > Current Fold")) return;
    Expect("Expand > Current Fold opens it again", Expanded(header) &&
                                                       Sci(SCI_GETLINEVISIBLE, (uintptr_t)header + 1) != 0);
    MenuCommand('c', 'a');
    if (!ViewerOpen("Contract > All Folds")) return;
    Expect("Contract > All Folds closes every fold", AllFolds(false));
    MenuCommand('e', 'a');
    if (!ViewerOpen("Expand > All Folds")) return;
    Expect("Expand > All Folds opens every fold", AllFolds(true));

    PressKey(Control, VK_LEFT, MOD_CTRL_KEY | MOD_ALT_KEY);
    if (!ViewerOpen("Ctrl+Alt+Left")) return;
    Expect("Ctrl+Alt+Left closes every fold", AllFolds(false));
    Shot("folds-contracted");
    PressKey(Control, VK_RIGHT, MOD_CTRL_KEY | MOD_ALT_KEY);
    if (!ViewerOpen("Ctrl+Alt+Right")) return;
    Expect("Ctrl+Alt+Right opens every fold", AllFolds(true));
}

// ---- find

std::string Selection() {
    intptr_t start = Sci(SCI_GETSELECTIONSTART), end = Sci(SCI_GETSELECTIONEND);
    std::string text((size_t)(end - start + 1), '\0');
    Sci(SCI_GETSELTEXT, 0, (intptr_t)&text[0]);
    text.resize((size_t)(end - start));
    return std::to_string(Sci(SCI_LINEFROMPOSITION, (uintptr_t)start) + 1) + ":" + text;
}

HWND OpenFind() {
    TypeChar(Control, 6);  // Ctrl+F
    return WaitFor([] { return FindOwnWindow(FIND_CAPTION); }, 5000);
}

void SetCheck(HWND dialog, int id, bool on) {
    if ((IsDlgButtonChecked(dialog, id) == BST_CHECKED) != on) SendDlgItemMessageA(dialog, id, BM_CLICK, 0, 0);
}

// Searches from the dialog: the text and options typed in, then Find.
void FindFromDialog(const char* text, bool matchCase, bool wholeWord) {
    HWND dialog = OpenFind();
    Expect(std::string("find dialog opens for \"") + text + "\"", dialog != nullptr);
    if (!dialog) return;
    SetDlgItemTextA(dialog, FIND_TEXT, text);
    SetCheck(dialog, FIND_MATCH_CASE, matchCase);
    SetCheck(dialog, FIND_WHOLE_WORD, wholeWord);
    SendDlgItemMessageA(dialog, IDOK, BM_CLICK, 0, 0);
    Expect("find dialog closes", WaitGone(dialog, 3000));
    // The search runs once the dialog has returned.
    WaitUntilHandled(Control);
}

void ExpectSelection(const std::string& what, const std::string& expected) {
    if (!ViewerOpen(what)) return;
    std::string got = Selection();
    Expect(what, got == expected, got);
}

// The find scenario's listing is tests/windows/scenarios/find.lua; the
// expected places are its lines.
void DriveFind() {
    // The word at the caret fills the field.
    CaretToLine(1);
    Sci(SCI_GOTOPOS, (uintptr_t)Sci(SCI_POSITIONFROMLINE, 1) + 2);
    HWND dialog = OpenFind();
    Expect("find dialog opens", dialog != nullptr);
    if (!dialog) return;
    Expect("find field holds the word at the caret", ChildText(dialog, FIND_TEXT) == "Gamma",
           ChildText(dialog, FIND_TEXT));
    Shot("find-dialog");
    PressKey(FocusOf(dialog), VK_ESCAPE);
    Expect("Esc closes the find dialog", WaitGone(dialog, 3000));
    ExpectSelection("Esc leaves the caret", "2:");

    CaretToLine(0);
    FindFromDialog("gamma", false, false);
    ExpectSelection("find ignores case by default", "2:Gamma");
    PressKey(Control, VK_F3);
    ExpectSelection("F3 finds the next", "3:gamma");
    PressKey(Control, VK_F3);
    ExpectSelection("F3 again", "4:gamma");
    // Backwards from the caret, which a forward find leaves after the match:
    // the first Shift+F3 meets that match again, the second goes past it.
    PressKey(Control, VK_F3, MOD_SHIFT_KEY);
    PressKey(Control, VK_F3, MOD_SHIFT_KEY);
    ExpectSelection("Shift+F3 finds backwards", "3:gamma");

    CaretToLine(0);
    FindFromDialog("gamma", true, false);
    ExpectSelection("match case skips Gamma", "3:gamma");
    CaretToLine(0);
    FindFromDialog("gamma", true, true);
    ExpectSelection("whole word skips gammaray", "4:gamma");
    FindFromDialog("nowhere", false, false);
    ExpectSelection("a failed search leaves the selection", "4:gamma");
}

// ---- go to offset

std::pair<int, int> AddressBarPoint(intptr_t line) {
    intptr_t position = Sci(SCI_POSITIONFROMLINE, (uintptr_t)line);
    int x = 0;
    for (int margin = 0; margin < VIEW_ADDRESS_BAR; ++margin) x += (int)Sci(SCI_GETMARGINWIDTHN, (uintptr_t)margin);
    x += (int)Sci(SCI_GETMARGINWIDTHN, VIEW_ADDRESS_BAR) / 2;
    int y = (int)Sci(SCI_POINTYFROMPOSITION, 0, position) + (int)Sci(SCI_TEXTHEIGHT, (uintptr_t)line) / 2;
    return {x, y};
}

void GoTo(long line) {
    CaretToLine(line - 1);
    if (Opt.scenario == "goto-menu") {
        MenuCommand(0, 'g');
    } else if (Opt.scenario == "goto-dblclick") {
        CaretToLine(0);
        std::pair<int, int> at = AddressBarPoint(line - 1);
        DoubleClick(Control, at.first, at.second);
    } else {
        PressKey(Control, VK_RETURN);
    }
}

// After an abort the viewer is up before the script thread has ended and
// written its last line: the listing is taken once the run is over.
void WaitForRunEnd() {
    DWORD start = GetTickCount();
    while (ScriptHostStatus(ScriptService) == SCRIPT_BUSY && GetTickCount() - start < 10000) Sleep(20);
    RunOver(Control);
}

void DriveViewer() {
    WaitForRunEnd();
    if (Opt.pauseMs) Sleep(Opt.pauseMs);
    HWND viewer = Viewer;
    if (Opt.scenario == "viewer") DriveViewerMenu();
    if (Opt.scenario == "menu-plain")
        ExpectMenu("without folds or address bar",
                   "goto=off find=on expand-current=off expand-all=off contract-current=off contract-all=off");
    if (Opt.scenario == "find") DriveFind();
    if (Opt.gotoLine > 0) GoTo(Opt.gotoLine);
    if (Opt.gotoLine > 0 && WaitGone(viewer, 2000)) return;
    // Esc leaves, also when Enter did nothing (no address bar).
    Shot("viewer");
    PressKey(Control, VK_ESCAPE);
}

DWORD WINAPI UserThread(void*) {
    DWORD started = GetTickCount();
    bool browserDone = false, progressDone = false;
    while (!Over) {
        HWND window;
        if (!browserDone && (window = BrowserWithSelection())) {
            Sleep(50);
            DriveBrowser(window);
            browserDone = true;
        } else if ((window = FindMessageBox())) {
            AnswerMessageBox(window);
        } else if ((window = FindOwnWindowWithChild(CHOICE_PROMPT))) {
            AnswerChoice(window);
        } else if (!progressDone && (Opt.scenario == "abort-esc" || Opt.scenario == "abort-click") &&
                   ProgressBox()) {
            DriveProgressBox();
            progressDone = true;
        } else if (WaitForSingleObject(ViewerReady, 0) == WAIT_OBJECT_0) {
            DriveViewer();
        }
        if (GetTickCount() - started > TimeoutS * 1000u) {
            fprintf(stderr, "hexeditor: TIMEOUT after %u s\n", TimeoutS);
            fflush(stdout);
            ExitProcess(3);
        }
        Sleep(20);
    }
    return 0;
}

}  // namespace

void StartUser(const UserOptions& options, DWORD mainThread, unsigned timeoutS, void (*runOver)(HWND control)) {
    WatchInputOf(mainThread);
    Opt = options;
    RunOver = runOver;
    MainThread = mainThread;
    TimeoutS = timeoutS;
    ViewerReady = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Thread = CreateThread(nullptr, 0, UserThread, nullptr, 0, nullptr);
}

void UserViewerReady(HWND viewer, HWND control) {
    Viewer = viewer;
    Control = control;
    SetEvent(ViewerReady);
}

void StopUser() {
    InterlockedExchange(&Over, 1);
    WaitForSingleObject(Thread, INFINITE);
}

void WriteDialogs(FILE* out) {
    for (size_t i = 0; i < Dialogs.size(); ++i) {
        const Dialog& d = Dialogs[i];
        if (i) fputs(", ", out);
        WriteJsonDialog(out, d.kind, d.caption, d.text, d.answer, d.items, d.preselect);
    }
}

void WriteObservations(FILE* out) {
    const char* separator = "";
    for (const auto& o : Observations) {
        fprintf(out, "%s%s: %s", separator, JsonString(o.first).c_str(), JsonString(o.second).c_str());
        separator = ", ";
    }
}

void WriteChecks(FILE* out) {
    const char* separator = "";
    for (const Check& c : Checks) {
        fprintf(out, "%s{\"name\": %s, \"ok\": %s, \"detail\": %s}", separator, JsonString(c.name).c_str(),
                c.ok ? "true" : "false", JsonString(c.detail).c_str());
        separator = ", ";
    }
}
