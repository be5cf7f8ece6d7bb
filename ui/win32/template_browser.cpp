// The template browser: the templates folder as a tree of folders and files,
// and as a sorted list of the templates with their descriptions. Selecting
// in either control selects the same template in the other.
#include <stdio.h>
#include <string.h>

#include "module_resources.h"
// After windows.h, which the module_resources header brings in.
#include <commctrl.h>
#include "resource_ids.h"
#include "system_layer.h"
#include "template_choice.h"
#include "window_helpers.h"

static HWND TreeControl;
static HWND ListControl;
// Notifications are acted on only while set; cleared while one control's
// selection is mirrored into the other, so that it does not echo back.
static bool browserReady;
// A list row was selected while the dialog was being filled.
static bool selectionPlaced;

enum { TEMPLATE_COLUMN_WIDTH = 100, TREE_TEXT_SIZE = 512 };

static HTREEITEM InsertTreeItem(const char* text, HTREEITEM parent) {
    TVINSERTSTRUCTA insert;
    memset(&insert, 0, sizeof insert);
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    insert.item.pszText = const_cast<char*>(text);
    insert.item.lParam = -1;
    HTREEITEM item = (HTREEITEM)SendMessageA(TreeControl, TVM_INSERTITEMA, 0, (LPARAM)&insert);
    if (item) {
        // The sort callback receives parameters, not handles: each item's
        // parameter is its own handle.
        TVITEMA update;
        memset(&update, 0, sizeof update);
        update.mask = TVIF_HANDLE | TVIF_PARAM;
        update.hItem = item;
        update.lParam = (LPARAM)item;
        SendMessageA(TreeControl, TVM_SETITEMA, 0, (LPARAM)&update);
    }
    return item;
}

// Gives a folder its expand button, whether or not anything is shown in it.
static void MarkHasChildren(HTREEITEM item) {
    if (item == TVI_ROOT) return;
    TVITEMA update;
    memset(&update, 0, sizeof update);
    update.mask = TVIF_HANDLE | TVIF_CHILDREN;
    update.hItem = item;
    update.cChildren = 1;
    SendMessageA(TreeControl, TVM_SETITEMA, 0, (LPARAM)&update);
}

static int FindRowOfTreeItem(HTREEITEM item) {
    LVFINDINFOA find;
    memset(&find, 0, sizeof find);
    find.flags = LVFI_PARAM;
    find.lParam = (LPARAM)item;
    return (int)SendMessageA(ListControl, LVM_FINDITEMA, (WPARAM)-1, (LPARAM)&find);
}

static void SetRowState(int index, UINT state) {
    LVITEMA change;
    memset(&change, 0, sizeof change);
    change.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    change.state = state;
    SendMessageA(ListControl, LVM_SETITEMSTATE, (WPARAM)index, (LPARAM)&change);
}

static void SelectTemplateRow(int index) {
    SetRowState(index, LVIS_SELECTED | LVIS_FOCUSED);
    SendMessageA(ListControl, LVM_ENSUREVISIBLE, (WPARAM)index, FALSE);
}

static void SelectTreeItem(HTREEITEM item) { SendMessageA(TreeControl, TVM_SELECTITEM, TVGN_CARET, (LPARAM)item); }

static void AddTemplateRow(const char* name, HTREEITEM item, const char* description, bool remembered) {
    LVITEMA row;
    memset(&row, 0, sizeof row);
    row.mask = LVIF_TEXT | LVIF_PARAM;
    // After the last row; the sorting list puts it in its place.
    row.iItem = (int)SendMessageA(ListControl, LVM_GETITEMCOUNT, 0, 0);
    row.pszText = const_cast<char*>(name);
    row.lParam = (LPARAM)item;
    int index = (int)SendMessageA(ListControl, LVM_INSERTITEMA, 0, (LPARAM)&row);
    if (index < 0) return;
    if (description) {
        LVITEMA text;
        memset(&text, 0, sizeof text);
        text.iSubItem = 1;
        text.pszText = const_cast<char*>(description);
        SendMessageA(ListControl, LVM_SETITEMTEXTA, (WPARAM)index, (LPARAM)&text);
    }
    if (remembered) {
        SelectTemplateRow(index);
        SelectTreeItem(item);
        selectionPlaced = true;
    }
}

// Folders become tree items; a template becomes a tree item and a list row
// that refers to it (without one the file cannot be chosen).
struct TemplateTree : TemplateWalk {
    void SawEntry(void* folder) override { MarkHasChildren((HTREEITEM)folder); }
    void* EnterFolder(void* parent, const char* name) override { return InsertTreeItem(name, (HTREEITEM)parent); }
    void AddTemplate(void* folder, const TemplateFile& file) override {
        bool remembered =
            !selectionPlaced && SelectedTemplatePath[0] && _stricmp(SelectedTemplatePath, file.path) == 0;
        HTREEITEM item = InsertTreeItem(file.fileName, (HTREEITEM)folder);
        if (item) AddTemplateRow(file.listName, item, file.description, remembered);
    }
};

static bool GetTreeItemText(HTREEITEM item, char* text, int size) {
    TVITEMA query;
    memset(&query, 0, sizeof query);
    query.mask = TVIF_HANDLE | TVIF_TEXT;
    query.hItem = item;
    query.pszText = text;
    query.cchTextMax = size;
    text[0] = '\0';
    return SendMessageA(TreeControl, TVM_GETITEMA, 0, (LPARAM)&query) != FALSE;
}

// Folders first, then files, each group by name ignoring case.
static int CALLBACK CompareTreeItems(LPARAM a, LPARAM b, LPARAM) {
    bool aFolder = FindRowOfTreeItem((HTREEITEM)a) < 0;
    bool bFolder = FindRowOfTreeItem((HTREEITEM)b) < 0;
    if (aFolder != bFolder) return aFolder ? -1 : 1;
    char aText[TREE_TEXT_SIZE], bText[TREE_TEXT_SIZE];
    if (!GetTreeItemText((HTREEITEM)a, aText, sizeof aText) || !GetTreeItemText((HTREEITEM)b, bText, sizeof bText))
        return 0;
    return _stricmp(aText, bText);
}

static int ChildrenCount(HTREEITEM item) {
    TVITEMA query;
    memset(&query, 0, sizeof query);
    query.mask = TVIF_HANDLE | TVIF_CHILDREN;
    query.hItem = item;
    if (!SendMessageA(TreeControl, TVM_GETITEMA, 0, (LPARAM)&query)) return 0;
    return query.cChildren;
}

static HTREEITEM NextTreeItem(HTREEITEM item, UINT relation) {
    return (HTREEITEM)SendMessageA(TreeControl, TVM_GETNEXTITEM, relation, (LPARAM)item);
}

static void SortTreeRecursively(HTREEITEM item) {
    TVSORTCB sort;
    sort.hParent = item ? item : TVI_ROOT;
    sort.lpfnCompare = CompareTreeItems;
    sort.lParam = 0;
    SendMessageA(TreeControl, TVM_SORTCHILDRENCB, 0, (LPARAM)&sort);
    HTREEITEM child = item ? NextTreeItem(item, TVGN_CHILD) : NextTreeItem(NULL, TVGN_ROOT);
    for (; child; child = NextTreeItem(child, TVGN_NEXT))
        if (ChildrenCount(child) != 0) SortTreeRecursively(child);
}

// The tree's selected file as templates folder, folders and file name joined
// by backslashes; false for a folder, for no selection, or when it does not
// fit SelectedTemplatePath (which then keeps its value).
static bool BuildSelectedPath() {
    HTREEITEM item = NextTreeItem(NULL, TVGN_CARET);
    if (!item || FindRowOfTreeItem(item) < 0) return false;
    char tail[MAX_PATH] = "";
    do {
        char text[MAX_PATH], joined[MAX_PATH];
        if (!GetTreeItemText(item, text, sizeof text)) return false;
        int formed = snprintf(joined, sizeof joined, "\\%s%s", text, tail);
        if (formed < 0 || (size_t)formed >= sizeof joined) return false;
        memcpy(tail, joined, (size_t)formed + 1);
        item = NextTreeItem(item, TVGN_PARENT);
    } while (item);
    char path[MAX_PATH];
    int formed = snprintf(path, sizeof path, "%s%s", TemplatesFolder, tail);
    if (formed < 0 || (size_t)formed >= sizeof path || (size_t)formed >= sizeof SelectedTemplatePath) return false;
    memcpy(SelectedTemplatePath, path, (size_t)formed + 1);
    return true;
}

static void AddListColumn(int index, const char* title, int width) {
    LVCOLUMNA column;
    memset(&column, 0, sizeof column);
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = width;
    column.pszText = const_cast<char*>(title);
    SendMessageA(ListControl, LVM_INSERTCOLUMNA, (WPARAM)index, (LPARAM)&column);
}

static INT_PTR InitBrowser(HWND dialog) {
    browserReady = false;
    selectionPlaced = false;
    TreeControl = GetDlgItem(dialog, IDC_TEMPLATE_TREE);
    ListControl = GetDlgItem(dialog, IDC_TEMPLATE_LIST);
    AddThinBorder(TreeControl);
    AddThinBorder(ListControl);
    const DWORD extended = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_FLATSB | LVS_EX_INFOTIP;
    SendMessageA(ListControl, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
    RECT client;
    GetClientRect(ListControl, &client);
    AddListColumn(0, "Template", TEMPLATE_COLUMN_WIDTH);
    AddListColumn(1, "Description", client.right - TEMPLATE_COLUMN_WIDTH);
    CenterOnParent(dialog);
    TemplateTree tree;
    WalkTemplateFolder(TemplatesFolder, tree, TVI_ROOT);
    if (SendMessageA(TreeControl, TVM_GETCOUNT, 0, 0) > 0) SortTreeRecursively(NULL);
    browserReady = true;
    if (!selectionPlaced && SendMessageA(ListControl, LVM_GETITEMCOUNT, 0, 0) > 0) {
        // Reaches the tree through the list's notification.
        SelectTemplateRow(0);
        selectionPlaced = true;
    }
    return TRUE;
}

static INT_PTR OnListNotify(const NMHDR* header) {
    if (header->code != LVN_ITEMCHANGED) return FALSE;
    const NMLISTVIEW* change = reinterpret_cast<const NMLISTVIEW*>(header);
    if (!(change->uChanged & LVIF_STATE) || !(change->uNewState & LVIS_SELECTED)) return FALSE;
    int row = (int)SendMessageA(ListControl, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    if (row < 0) return TRUE;
    LVITEMA query;
    memset(&query, 0, sizeof query);
    query.mask = LVIF_PARAM;
    query.iItem = row;
    if (!SendMessageA(ListControl, LVM_GETITEMA, 0, (LPARAM)&query)) return TRUE;
    browserReady = false;
    SelectTreeItem((HTREEITEM)query.lParam);
    browserReady = true;
    return TRUE;
}

static INT_PTR OnTreeNotify(const NMHDR* header) {
    // A tree in an ANSI dialog sends the ANSI form; the wide one carries the
    // same item handle and is taken too.
    if (header->code != TVN_SELCHANGEDA && header->code != TVN_SELCHANGEDW) return FALSE;
    HTREEITEM item = NextTreeItem(NULL, TVGN_CARET);
    if (!item) return TRUE;
    int row = FindRowOfTreeItem(item);
    browserReady = false;
    if (row >= 0)
        SelectTemplateRow(row);
    else
        SetRowState(-1, 0);  // a folder: no template selected
    browserReady = true;
    return TRUE;
}

static INT_PTR OnNotify(HWND dialog, const NMHDR* header) {
    if (!browserReady) return FALSE;
    if (header->hwndFrom != TreeControl && header->hwndFrom != ListControl) return FALSE;
    if (header->code == NM_DBLCLK) {
        // Accepts the tree's selection, wherever the double click lands.
        if (BuildSelectedPath()) EndDialog(dialog, 1);
        return TRUE;
    }
    return header->hwndFrom == ListControl ? OnListNotify(header) : OnTreeNotify(header);
}

static INT_PTR CALLBACK TemplateBrowserProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        return InitBrowser(dialog);
    case WM_NOTIFY:
        return OnNotify(dialog, reinterpret_cast<const NMHDR*>(lparam));
    case WM_COMMAND:
        if (wparam == IDOK) {
            // A folder or nothing selected keeps the dialog open.
            if (!BuildSelectedPath()) return FALSE;
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (wparam == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    case WM_SYSCOMMAND:
        if ((wparam & 0xFFFF) != SC_CLOSE) return FALSE;
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

const char* ShowTemplateBrowser(HWND parent) {
    INT_PTR result = DialogBoxParamA(ModuleInstance, MAKEINTRESOURCEA(IDD_SELECT_TEMPLATE), parent,
                                     TemplateBrowserProc, 0);
    if (result != 1 || !PathFileExistsA(SelectedTemplatePath)) return NULL;
    return SelectedTemplatePath;
}
