// The find dialog: the text to search for and the two options, kept in the
// module-wide find state whichever button closes it.
#include "find.h"
#include "module_resources.h"
#include "resource_ids.h"
#include "system_layer.h"

static void EnableFindButton(HWND dialog) {
    EnableWindow(GetDlgItem(dialog, IDOK), GetWindowTextLengthA(GetDlgItem(dialog, IDC_FIND_TEXT)) != 0);
}

static INT_PTR CALLBACK FindDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        if (Find.wholeWord) CheckDlgButton(dialog, IDC_FIND_WHOLE_WORD, BST_CHECKED);
        if (Find.matchCase) CheckDlgButton(dialog, IDC_FIND_MATCH_CASE, BST_CHECKED);
        SetDlgItemTextA(dialog, IDC_FIND_TEXT, Find.text);
        SendDlgItemMessageA(dialog, IDC_FIND_TEXT, EM_LIMITTEXT, sizeof Find.text - 1, 0);
        // Setting the text normally reports EN_CHANGE already; not every
        // edit control does so for an empty text.
        EnableFindButton(dialog);
        return TRUE;  // the dialog manager focuses the field
    case WM_COMMAND:
        if (LOWORD(wparam) == IDC_FIND_TEXT && HIWORD(wparam) == EN_CHANGE) {
            EnableFindButton(dialog);
            return TRUE;
        }
        if (wparam == IDOK || wparam == IDCANCEL) {
            // Cancel keeps what was typed too; only the search is skipped.
            Find.wholeWord = IsDlgButtonChecked(dialog, IDC_FIND_WHOLE_WORD) == BST_CHECKED;
            Find.matchCase = IsDlgButtonChecked(dialog, IDC_FIND_MATCH_CASE) == BST_CHECKED;
            GetDlgItemTextA(dialog, IDC_FIND_TEXT, Find.text, sizeof Find.text);
            EndDialog(dialog, (INT_PTR)wparam);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

bool RunFindDialog(HWND owner) {
    INT_PTR result = DialogBoxParamA(ModuleInstance, MAKEINTRESOURCEA(IDD_FIND), owner, FindDialogProc, 0);
    return result == IDOK && Find.text[0] != '\0';
}
