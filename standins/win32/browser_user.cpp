// The template browser: what it shows is recorded for the rig to check
// against the folder it laid out, then the scenario's way of choosing.
#include <string.h>

#include <windows.h>

#include <commctrl.h>

#include "user_actions.h"
#include "user_report.h"
#include "user_steps.h"

namespace {

// Passing a null item with TVGN_ROOT or TVGN_CARET asks for the root or the caret item; the result
// is null when no item bears that relation.
HTREEITEM NextItem(HWND tree, HTREEITEM item, UINT relation) {
    return (HTREEITEM)SendMessageA(tree, TVM_GETNEXTITEM, relation, (LPARAM)item);
}

std::string ItemText(HWND tree, HTREEITEM item) {
    // The buffer starts empty, so a failed query yields "" rather than garbage; longer texts are
    // cut to 259 characters.
    char text[260] = "";
    TVITEMA query = {};
    query.mask = TVIF_HANDLE | TVIF_TEXT;
    query.hItem = item;
    query.pszText = text;
    query.cchTextMax = sizeof text;
    SendMessageA(tree, TVM_GETITEMA, 0, (LPARAM)&query);
    return text;
}

// The tree as lines indented by depth: "Sub", "  Deeper" ...
void DumpTree(HWND tree, HTREEITEM first, int depth, std::string& out) {
    // Depth first: each item is written before its children, and its siblings follow through
    // TVGN_NEXT; an item at depth 2 gets four spaces.
    for (HTREEITEM item = first; item; item = NextItem(tree, item, TVGN_NEXT)) {
        HTREEITEM child = NextItem(tree, item, TVGN_CHILD);
        out += std::string((size_t)depth * 2, ' ') + ItemText(tree, item) + "\n";
        if (child) DumpTree(tree, child, depth + 1, out);
    }
}

// Only the siblings from `first` are searched, not their children, and the first item whose text
// matches exactly wins.
HTREEITEM FindItem(HWND tree, HTREEITEM first, const std::string& text) {
    for (HTREEITEM item = first; item; item = NextItem(tree, item, TVGN_NEXT))
        if (ItemText(tree, item) == text) return item;
    return nullptr;
}

std::string CaretItem(HWND tree) {
    HTREEITEM caret = NextItem(tree, nullptr, TVGN_CARET);
    return caret ? ItemText(tree, caret) : "";
}

// Column 0 is the item's own label, and higher columns are its subitems.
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
    // Each row comes out as "label | second column".
    for (int row = 0; row < rows; ++row) out += RowText(list, row, 0) + " | " + RowText(list, row, 1) + "\n";
    return out;
}

// Starting from -1 searches from the first row, so the answer is the first selected row, or -1
// when none is selected.
int SelectedRow(HWND list) { return (int)SendMessageA(list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED); }

void DoubleClickRow(HWND list, const std::string& name) {
    // The loop keeps the last row with the name; with no match the row stays -1 and the
    // expectation below records that.
    int rows = (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), row = -1;
    for (int i = 0; i < rows; ++i)
        if (RowText(list, i, 0) == name) row = i;
    Expect("row to double-click exists", row >= 0, name);
    RECT bounds = {};
    // LVM_GETITEMRECT reads which rectangle to return from `left`, and LVIR_LABEL asks for the
    // label's bounds.
    bounds.left = LVIR_LABEL;
    SendMessageA(list, LVM_GETITEMRECT, (WPARAM)row, (LPARAM)&bounds);
    // The double click ends the browser before the button's last release.
    DoubleClick(list, bounds.left + 5, (bounds.top + bounds.bottom) / 2, false);
}

// A folder chosen in the tree leaves the list without a selection, and
// Enter then keeps the browser open; its close box cancels.
void ChooseFolderThenClose(HWND browser, HWND tree, HWND list) {
    // Only the top level of the tree is searched, so "Sub" must be a root-level folder.
    HTREEITEM folder = FindItem(tree, NextItem(tree, nullptr, TVGN_ROOT), "Sub");
    Expect("the tree has the folder Sub", folder != nullptr);
    if (!folder) return;
    // The rectangle comes back where the item goes in.
    RECT bounds = {};
    // TVM_GETITEMRECT takes the item handle in the RECT's first bytes; TRUE asks for the text's
    // rectangle only.
    memcpy(&bounds, &folder, sizeof folder);
    SendMessageA(tree, TVM_GETITEMRECT, TRUE, (LPARAM)&bounds);
    Click(tree, (bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2);
    Expect("a folder selected in the tree clears the list's selection",
           CaretItem(tree) == "Sub" && SelectedRow(list) < 0,
           CaretItem(tree) + ", row " + std::to_string(SelectedRow(list)));
    Key(FocusOf(browser), VK_RETURN);
    // This gives the browser time to act on Enter before its visibility is checked.
    Sleep(200);
    Expect("Enter on a folder keeps the browser open", IsWindowVisible(browser) != 0);
    Shot("template-browser-folder");
    ClickCloseBox(browser);
}

}  // namespace

HWND BrowserWithSelection() {
    // Null while the browser is not found or its list has no selected row.
    HWND browser = FindOwnWindow("Select Template");
    HWND list = browser ? GetDlgItem(browser, TEMPLATE_LIST) : nullptr;
    return list && SelectedRow(list) >= 0 ? browser : nullptr;
}

void DriveBrowser(HWND browser) {
    WatchThreadOf(browser);
    HWND tree = GetDlgItem(browser, TEMPLATE_TREE);
    HWND list = GetDlgItem(browser, TEMPLATE_LIST);
    std::string treeText;
    DumpTree(tree, NextItem(tree, nullptr, TVGN_ROOT), 0, treeText);
    Observe("tree", treeText);
    Observe("list", DumpList(list));
    int selected = SelectedRow(list);
    // The row the browser opened with selected; its label should lead the tree's caret text, as
    // the next check tests.
    Observe("preselected", RowText(list, selected, 0));
    // find(...) == 0 means the caret item's text begins with the row's label.
    Expect("tree follows the list", CaretItem(tree).find(RowText(list, selected, 0)) == 0, CaretItem(tree));
    // Any scenario whose name starts with "browser" gets this screenshot.
    if (Options().scenario.compare(0, 7, "browser") == 0) Shot("template-browser");
    if (IsScenario("browser-cancel")) {
        Key(FocusOf(browser), VK_ESCAPE);
    } else if (IsScenario("browser-keys")) {
        // To the list, wherever the focus is: the list's own notification
        // takes the tree along.
        PostKey(list, VK_DOWN);
        // The selection must have moved exactly one row down from the preselected one.
        Expect("Down moves the selection", SelectedRow(list) == selected + 1,
               "row " + std::to_string(SelectedRow(list)));
        Expect("the tree follows", CaretItem(tree).find(RowText(list, selected + 1, 0)) == 0, CaretItem(tree));
        PostKey(FocusOf(browser), VK_RETURN);
    } else if (IsScenario("browser-dblclick")) {
        DoubleClickRow(list, Options().pick);
    } else if (IsScenario("browser-folder")) {
        ChooseFolderThenClose(browser, tree, list);
    } else {
        Key(FocusOf(browser), VK_RETURN);
    }
    // Every branch ends with the browser having to be gone within 5000 ms.
    Expect("browser closes", WaitGone(browser, 5000));
}
