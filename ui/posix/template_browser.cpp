// The template browser. The templates are listed as the Windows browser
// lists them and offered to the host, which answers or leaves the choice to
// the user: then, on the terminal screen, the browser shows the folder tree
// over the sorted list with descriptions, the remembered template chosen in
// both. Enter or a double click takes the template chosen in the tree; Esc
// cancels.
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop_terminal.h"
#include "dialog_controls.h"
#include "host_gate.h"
#include "system_layer.h"
#include "template_choice.h"
#include "template_tree.h"

// Keeps the limit quoted in the too-long-path error below, 259 characters, in step with the buffer
// size of 260 minus one byte for the terminator.
static_assert(MODULE_PATH_SIZE == 260, "the message for a long template path names the limit");

namespace {

struct Template {
    std::string name;  // as the list shows it
    std::string description;
    std::string path;
};

// The templates in one list; folders only lead to them.
struct TemplateList : TemplateWalk {
    std::vector<Template> found;
    void* EnterFolder(void*, const char*) override { return this; }
    void AddTemplate(void*, const TemplateFile& file) override {
        found.push_back({file.listName, file.description ? file.description : "", file.path});
    }
};

const char Caption[] = "Select Template";
enum { NAME_COLUMN_MAX = 24 };

// The browser's state: the tree, a list position for its visible rows and one for the flat list,
// the chosen node index and which pane has the focus. Both heights start at 1 so the list
// positions have a nonzero row count before Layout sets the real heights.
struct Browser {
    TemplateTree tree;
    ListPosition treeRows, listRows;
    int chosen = -1;  // the tree's selected node
    bool listFocused = false;
    int treeHeight = 1, listHeight = 1;
};

// The tree's selection is the browser's; the list follows it: a file's row
// is selected with it, a folder clears the list's selection.
void Choose(Browser& browser, int node) {
    // A negative index is ignored, so moving to a parent given as negative does nothing.
    if (node < 0) return;
    browser.chosen = node;
    // Revealing the node can change which rows the tree shows, so the row count is refreshed
    // before the node's row is selected.
    browser.tree.Reveal(node);
    browser.treeRows.count = (int)browser.tree.Rows().size();
    browser.treeRows.Select(browser.tree.RowOf(node), browser.treeHeight);
    int row = browser.tree.ListRowOf(node);
    // A node with no list row, such as a folder, clears the list's selection.
    if (row >= 0)
        browser.listRows.Select(row, browser.listHeight);
    else
        browser.listRows.selected = -1;
}

// As large as the tree and the list need, within the screen; the tree
// takes at most half.
void Layout(HWND dialog, Browser& browser) {
    // The width needed is the widest list line (name and description) or indented tree name, at
    // least 40, plus 10 for margins, and at least 50. The tree's height comes from the number of
    // all its nodes, capped at half the inside height. On an 80×25 screen with 12 nodes and 30
    // templates: inside is 20, the tree gets 10 rows, the list 10, and the window 23.
    int nodes, widest = 40;
    for (int node : browser.tree.List()) {
        const TemplateNode& n = browser.tree.Node(node);
        widest = std::max(widest, TerminalTextWidthA(n.listName.c_str(), -1) + TerminalTextWidthA(n.description.c_str(), -1));
        widest = std::max(widest, 2 * n.depth + TerminalTextWidthA(n.name.c_str(), -1));
    }
    nodes = browser.tree.NodeCount();
    int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    int width = std::clamp(widest + 10, 50, std::max(screenWidth - 2, 10));
    int inside = std::max(screenHeight - 5, 2);
    browser.treeHeight = std::clamp(nodes, 1, std::max(inside / 2, 1));
    browser.listHeight = std::clamp((int)browser.tree.List().size(), 1, std::max(inside - browser.treeHeight, 1));
    TerminalPlaceWindow(dialog, width, browser.treeHeight + browser.listHeight + 3);
    // After a resize, each pane scrolls again so its selection stays visible.
    browser.treeRows.Show(browser.treeHeight);
    browser.listRows.Show(browser.listHeight);
}

void PaintTree(HWND dialog, const Browser& browser, int width) {
    TerminalLook face = TerminalSystemLook(TERMINAL_LOOK_DIALOG);
    TerminalLook marked = TerminalSystemLook(TERMINAL_LOOK_SELECTED);
    // The selection shows in the pane without the focus too, underlined.
    TerminalLook kept = face;
    kept.attributes |= LOOK_UNDERLINE;
    const std::vector<int>& rows = browser.tree.Rows();
    for (int row = 0; row < browser.treeHeight; ++row) {
        int index = browser.treeRows.top + row;
        if (index >= (int)rows.size()) break;
        const TemplateNode& node = browser.tree.Node(rows[(size_t)index]);
        bool selected = rows[(size_t)index] == browser.chosen;
        // The pane with the focus shows its selection highlighted; the other pane shows it only
        // underlined.
        const TerminalLook* look = selected ? (browser.listFocused ? &kept : &marked) : &face;
        int x = 2 + 2 * node.depth;
        // Only a folder that has entries gets an open or closed mark; everything else gets a blank
        // cell.
        uint32_t mark = node.folder && node.hasEntries ? (node.expanded ? 0x25BE : 0x25B8) : ' ';  // ▾ ▸
        TerminalTextW(dialog, x, 1 + row, &mark, 1, &face);
        // The highlight under the name is clipped so it does not pass the inner width.
        TerminalFill(dialog, x + 2, 1 + row, std::min(TerminalTextWidthA(node.name.c_str(), -1), width - x), look);
        TerminalTextA(dialog, x + 2, 1 + row, node.name.c_str(), -1, look);
    }
}

void PaintList(HWND dialog, const Browser& browser, int width) {
    TerminalLook face = TerminalSystemLook(TERMINAL_LOOK_DIALOG);
    TerminalLook frame = TerminalSystemLook(TERMINAL_LOOK_FRAME);
    TerminalLook marked = TerminalSystemLook(TERMINAL_LOOK_SELECTED);
    TerminalLook kept = face;
    kept.attributes |= LOOK_UNDERLINE;
    const std::vector<int>& list = browser.tree.List();
    // The name column is as wide as the longest list name, but never less than 8 cells or more
    // than NAME_COLUMN_MAX.
    int nameWidth = 8;
    for (int node : list) nameWidth = std::max(nameWidth, TerminalTextWidthA(browser.tree.Node(node).listName.c_str(), -1));
    nameWidth = std::min(nameWidth, (int)NAME_COLUMN_MAX);
    int header = 1 + browser.treeHeight;
    // The rule runs width + 2 cells from column 0, so its end pieces land on the left and right
    // border cells.
    std::vector<uint32_t> rule((size_t)width + 2, 0x2500);
    rule.front() = 0x251C;  // joined to the border: ├──┤
    rule.back() = 0x2524;
    TerminalTextW(dialog, 0, header, rule.data(), (int)rule.size(), &frame);
    TerminalTextA(dialog, 2, header, " Template ", -1, &frame);
    TerminalTextA(dialog, nameWidth + 4, header, " Description ", -1, &frame);
    for (int row = 0; row < browser.listHeight; ++row) {
        int index = browser.listRows.top + row;
        if (index >= (int)list.size()) break;
        const TemplateNode& node = browser.tree.Node(list[(size_t)index]);
        bool selected = index == browser.listRows.selected;
        // The opposite of the tree: a highlight when the list has the focus, an underline when it
        // does not.
        const TerminalLook* look = selected ? (browser.listFocused ? &marked : &kept) : &face;
        int y = header + 1 + row;
        TerminalFill(dialog, 2, y, width - 2, look);
        TerminalTextA(dialog, 3, y, node.listName.c_str(), -1, look);
        // A filled gap of two cells separates the name column from the description.
        TerminalFill(dialog, 3 + nameWidth, y, 2, look);
        TerminalTextA(dialog, 5 + nameWidth, y, node.description.c_str(), -1, look);
    }
}

void Paint(HWND dialog, const Browser& browser) {
    TerminalFrame(dialog, Caption);
    RECT client;
    GetClientRect(dialog, &client);
    // The inner width leaves out the two border cells.
    int width = (int)client.right - 2;
    PaintTree(dialog, browser, width);
    PaintList(dialog, browser, width);
    TerminalCursor(dialog, -1, 0);
}

// Left and Right open and close folders, or go to the parent or the first
// child; Space toggles.
bool TreeKey(Browser& browser, WPARAM key) {
    if (browser.chosen < 0) return false;
    const TemplateNode& node = browser.tree.Node(browser.chosen);
    switch (key) {
    case VK_RIGHT:
        // Right opens a closed folder that has entries, or moves to the first child of an open
        // node. Left closes an open folder, or else moves to the parent.
        if (node.folder && !node.expanded && node.hasEntries)
            browser.tree.Expand(browser.chosen, true);
        else if (node.expanded && !node.children.empty())
            Choose(browser, node.children[0]);
        break;
    case VK_LEFT:
        if (node.folder && node.expanded)
            browser.tree.Expand(browser.chosen, false);
        else
            Choose(browser, node.parent);
        break;
    case VK_SPACE: browser.tree.Expand(browser.chosen, !node.expanded); break;
    default: return false;
    }
    // An expanded or collapsed folder changes the number of visible rows.
    browser.treeRows.count = (int)browser.tree.Rows().size();
    return true;
}

void Key(HWND dialog, Browser& browser, WPARAM key) {
    if (key == VK_TAB) {
        browser.listFocused = !browser.listFocused;
        return;
    }
    if (DialogKey(dialog, key)) return;
    if (browser.listFocused) {
        // With no selected row in the list, starting just above the top row makes Down select the
        // first visible row: a top of 4 becomes 3, and Down moves it to 4.
        if (browser.listRows.selected < 0) browser.listRows.selected = browser.listRows.top - 1;
        // Only a key that leaves a valid row selected moves the tree's choice.
        if (browser.listRows.Key(key, browser.listHeight) && browser.listRows.selected >= 0)
            Choose(browser, browser.tree.List()[(size_t)browser.listRows.selected]);
    } else if (!TreeKey(browser, key) && browser.treeRows.Key(key, browser.treeHeight)) {
        Choose(browser, browser.tree.Rows()[(size_t)browser.treeRows.selected]);
    }
}

void Click(HWND dialog, Browser& browser, LPARAM where, bool twice) {
    int x = GET_X_LPARAM(where), y = GET_Y_LPARAM(where);
    // Tree rows start at y 1, the header rule sits at 1 + treeHeight, and list rows begin one row
    // below that.
    int treeRow = y - 1, listRow = y - 2 - browser.treeHeight;
    if (treeRow >= 0 && treeRow < browser.treeHeight) {
        browser.listFocused = false;
        int index = browser.treeRows.top + treeRow;
        if (index >= (int)browser.tree.Rows().size()) return;
        int node = browser.tree.Rows()[(size_t)index];
        const TemplateNode& n = browser.tree.Node(node);
        Choose(browser, node);
        // A click on a folder's mark opens or closes it.
        if (n.folder && x >= 2 + 2 * n.depth && x < 4 + 2 * n.depth) {
            browser.tree.Expand(node, !n.expanded);
            browser.treeRows.count = (int)browser.tree.Rows().size();
        }
    } else if (listRow >= 0 && listRow < browser.listHeight) {
        browser.listFocused = true;
        int index = browser.listRows.top + listRow;
        if (index < (int)browser.tree.List().size()) Choose(browser, browser.tree.List()[(size_t)index]);
    } else {
        return;
    }
    // A double click takes what the tree has chosen, wherever it lands.
    if (twice) PostMessageA(dialog, WM_COMMAND, IDOK, 0);
}

INT_PTR CALLBACK BrowserProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    Browser* browser = (Browser*)GetWindowLongPtrA(dialog, GWLP_USERDATA);
    switch (message) {
    case WM_INITDIALOG: {
        browser = (Browser*)lparam;
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lparam);
        std::vector<std::string> folders;
        // Extra folders are collected until BrowsedTemplateFolder returns null.
        for (int i = 0; const char* folder = BrowsedTemplateFolder(i); ++i) folders.push_back(folder);
        browser->tree.Scan(TemplatesFolder, folders);
        browser->listRows.count = (int)browser->tree.List().size();
        Layout(dialog, *browser);
        // The remembered template is chosen if the tree has it, else the first list entry. With no
        // templates at all, only tree row 0 is selected and chosen stays -1, so OK does nothing.
        int remembered = browser->tree.FindPath(SelectedTemplatePath);
        if (remembered < 0 && !browser->tree.List().empty()) remembered = browser->tree.List()[0];
        if (remembered >= 0)
            Choose(*browser, remembered);
        else
            browser->treeRows.Select(0, browser->treeHeight);
        // Choose may have revealed folders, so the tree's row count is taken again.
        browser->treeRows.count = (int)browser->tree.Rows().size();
        return TRUE;
    }
    case WM_SIZE:
        Layout(dialog, *browser);
        return TRUE;
    case WM_PAINT:
        Paint(dialog, *browser);
        return TRUE;
    case WM_COMMAND:
        // Cancel ends the dialog with 0; BrowseOnTerminal treats any result other than 1 as no
        // choice.
        if (wparam == IDCANCEL) EndDialog(dialog, 0);
        // Only a template is taken; with a folder chosen the browser stays.
        if (wparam == IDOK && browser->chosen >= 0 && !browser->tree.Node(browser->chosen).folder) EndDialog(dialog, 1);
        return TRUE;
    case WM_KEYDOWN:
        Key(dialog, *browser, wparam);
        InvalidateRect(dialog, NULL, FALSE);
        return TRUE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        Click(dialog, *browser, lparam, message == WM_LBUTTONDBLCLK);
        InvalidateRect(dialog, NULL, FALSE);
        return TRUE;
    case WM_MOUSEWHEEL: {
        POINT pointer;
        RECT rect;
        GetCursorPos(&pointer);
        GetWindowRect(dialog, &rect);
        // Rows below the header rule (row 1 + treeHeight from the window's top) belong to the
        // list; rows above it belong to the tree.
        bool inList = pointer.y - rect.top > 1 + browser->treeHeight;
        if (inList)
            browser->listRows.Wheel(GET_WHEEL_DELTA_WPARAM(wparam), browser->listHeight);
        else
            browser->treeRows.Wheel(GET_WHEEL_DELTA_WPARAM(wparam), browser->treeHeight);
        InvalidateRect(dialog, NULL, FALSE);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// The path chosen on the terminal, or NULL when the user cancelled.
std::string BrowseOnTerminal(HWND parent) {
    Browser browser;
    // A result of 1 comes only from OK with a file chosen, so the node read next is never a
    // folder.
    if (DialogBoxParamA(NULL, MAKEINTRESOURCEA(101), parent, BrowserProc, (LPARAM)&browser) != 1) return std::string();
    return browser.tree.Node(browser.chosen).path;
}

}  // namespace

const char* ShowTemplateBrowser(HWND parent) {
    TemplateList list;
    // The host is offered the flat list from the template walk, not the tree the terminal browser
    // builds for itself.
    WalkTemplateFolder(TemplatesFolder, list, nullptr);
    std::vector<Template>& templates = list.found;
    // The list sorts by name, ignoring case.
    std::stable_sort(templates.begin(), templates.end(), [](const Template& a, const Template& b) {
        // The sort is stable, so names equal without regard to case keep the walk's order.
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    std::vector<TemplateRow> rows;
    // The rows hold c_str pointers into the templates, which stay valid because the vector is not
    // changed after this point.
    for (const Template& t : templates) rows.push_back({t.name.c_str(), t.description.c_str(), t.path.c_str()});
    const char* chosen = ChooseTemplate(rows.data(), (int)rows.size(), SelectedTemplatePath);
    std::string browsed;
    // TemplateChoiceByUser means the user is to choose. Without a terminal there is no browser, so
    // the result is NULL.
    if (chosen == TemplateChoiceByUser) {
        browsed = TerminalIsOpen() ? BrowseOnTerminal(parent) : std::string();
        // The string browsed lives until the end of the function, and the pointer taken from it is
        // copied into the buffer before the function returns.
        chosen = browsed.empty() ? NULL : browsed.c_str();
    }
    if (!chosen) return NULL;
    // The host may name any file; the module keeps template paths in buffers
    // of MODULE_PATH_SIZE.
    if (strlen(chosen) >= sizeof SelectedTemplatePath) {
        // A length equal to the buffer size leaves no room for the terminator, so at most 259
        // characters are accepted.
        ReportError("Template path is too long (the limit is 259 characters)");
        return NULL;
    }
    strcpy(SelectedTemplatePath, chosen);
    // The chosen path is stored even when the file does not exist, but the caller then gets NULL.
    return PathFileExistsA(SelectedTemplatePath) ? SelectedTemplatePath : NULL;
}
