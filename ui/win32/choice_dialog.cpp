// The user choice: a prompt over a list box of the table's accepted values,
// run on the script thread and owned by the progress box.
#include "choice_dialog.h"
#include "module_resources.h"
#include "resource_ids.h"
#include "system_layer.h"
#include "window_helpers.h"

// Fills the list with the values that are strings or numbers, in the order
// lua_next visits them; the table stays at stack position 2 while the
// dialog runs. Other values take no position.
static void FillChoiceList(lua_State* L, HWND list) {
    lua_pushnil(L);
    while (lua_next(L, 2)) {
        if (lua_isstring(L, -1)) SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)lua_tolstring(L, -1, NULL));
        lua_pop(L, 1);
    }
}

static INT_PTR CALLBACK ChoiceDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        CenterOnParent(dialog);
        SetDlgItemTextA(dialog, IDC_CHOICE_PROMPT, ChoicePrompt);
        HWND list = GetDlgItem(dialog, IDC_CHOICE_LIST);
        AddThinBorder(list);
        FillChoiceList(reinterpret_cast<lua_State*>(lparam), list);
        SendMessageA(list, LB_SETCURSEL, 0, 0);
        LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
        if (count != LB_ERR && ChoicePreselect >= 0 && ChoicePreselect < count)
            SendMessageA(list, LB_SETCURSEL, (WPARAM)ChoicePreselect, 0);
        return TRUE;  // the dialog manager focuses the list
    }
    case WM_COMMAND:
        if (wparam == IDOK || (LOWORD(wparam) == IDC_CHOICE_LIST && HIWORD(wparam) == LBN_DBLCLK)) {
            // LB_ERR (-1) when nothing is selected.
            EndDialog(dialog, SendDlgItemMessageA(dialog, IDC_CHOICE_LIST, LB_GETCURSEL, 0, 0));
            return TRUE;
        }
        if (wparam == IDCANCEL) {
            EndDialog(dialog, -1);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

int RunChoiceDialog(lua_State* L) {
    INT_PTR chosen = DialogBoxParamA(ModuleInstance, MAKEINTRESOURCEA(IDD_CHOICE), ProgressWindow, ChoiceDialogProc,
                                     (LPARAM)L);
    return chosen < 0 ? -1 : (int)chosen;
}
