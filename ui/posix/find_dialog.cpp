// The find dialog. On the terminal screen it is drawn as the Windows dialog
// lays it out: the field, the two options and the two buttons; otherwise
// the host answers for the user. Either way Cancel keeps the text and the
// flags too.
#include <string.h>

#include "desktop_terminal.h"
#include "dialog_controls.h"
#include "find.h"
#include "system_layer.h"

namespace {

// Tab moves focus in this order; FOCUS_COUNT is used to wrap past the end.
enum Focus { FIELD, WHOLE_WORD, MATCH_CASE, FIND_BUTTON, CANCEL_BUTTON, FOCUS_COUNT };
// Dialog size and the field and button columns, all in terminal cells.
enum { WIDTH = 62, HEIGHT = 8, FIELD_X = 14, BUTTONS_X = 46 };

// The same strings are used for drawing and for click hit tests, so the buttons are found where
// they were drawn.
const char WholeWordText[] = "Match &whole word only";
const char MatchCaseText[] = "Match &case";
const char FindText[] = "&Find";
const char CancelText[] = "Cancel";

struct FindForm {
    // The limit is the buffer size minus the terminator. Because Fits counts ANSI bytes, the
    // field's Text always fits in Find.text.
    EditField field{sizeof Find.text - 1};
    // Each opening starts from the current find options.
    bool wholeWord = Find.wholeWord;
    bool matchCase = Find.matchCase;
    int focus = FIELD;
};

// The Find button stays greyed while the field is empty.
bool CanFind(const FindForm& form) { return !form.field.Empty(); }

void Paint(HWND dialog, FindForm& form) {
    TerminalFrame(dialog, "Find");
    TerminalLook face = TerminalSystemLook(TERMINAL_LOOK_DIALOG);
    RECT client;
    GetClientRect(dialog, &client);
    // The field stretches from its column to two cells short of the client's right edge.
    int fieldWidth = (int)client.right - FIELD_X - 2;
    TerminalLabel(dialog, 2, 2, "Fi&nd what:", 0, &face);
    TerminalCheckBox(dialog, 2, 4, WholeWordText,
                     (form.wholeWord ? +CONTROL_CHECKED : 0u) | (form.focus == WHOLE_WORD ? +CONTROL_FOCUSED : 0u));
    TerminalCheckBox(dialog, 2, 5, MatchCaseText,
                     (form.matchCase ? +CONTROL_CHECKED : 0u) | (form.focus == MATCH_CASE ? +CONTROL_FOCUSED : 0u));
    TerminalButton(dialog, BUTTONS_X, 4, FindText,
                   !CanFind(form) ? +CONTROL_DISABLED : form.focus == FIND_BUTTON ? +CONTROL_FOCUSED : 0u);
    TerminalButton(dialog, BUTTONS_X, 5, CancelText, form.focus == CANCEL_BUTTON ? +CONTROL_FOCUSED : 0u);
    // The cursor is hidden first, and the field's Draw, which comes last, shows it again only when
    // the field has the focus.
    TerminalCursor(dialog, -1, 0);
    form.field.Draw(dialog, FIELD_X, 2, fieldWidth, form.focus == FIELD);
}

// The dialog's contents go to the find state whichever button closes it.
void Close(HWND dialog, FindForm& form, int result) {
    std::string text = form.field.Text();
    // The field's limit already keeps the text shorter than the buffer; the explicit terminator
    // covers the case where strncpy fills the whole buffer.
    strncpy(Find.text, text.c_str(), sizeof Find.text - 1);
    Find.text[sizeof Find.text - 1] = '\0';
    Find.wholeWord = form.wholeWord;
    Find.matchCase = form.matchCase;
    EndDialog(dialog, result);
}

// Space or a click on the focused control.
void Press(HWND dialog, FindForm& form) {
    switch (form.focus) {
    case WHOLE_WORD: form.wholeWord = !form.wholeWord; break;
    case MATCH_CASE: form.matchCase = !form.matchCase; break;
    case FIND_BUTTON: SendMessageA(dialog, WM_COMMAND, IDOK, 0); break;
    case CANCEL_BUTTON: SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0); break;
    default: break;
    }
}

bool Mnemonic(HWND dialog, FindForm& form, char letter) {
    switch (letter) {
    // The n mnemonic only moves the focus to the field. The other letters move the focus and then
    // press, which toggles a box or sends IDOK.
    case 'n': form.focus = FIELD; return true;
    case 'w': form.focus = WHOLE_WORD; break;
    case 'c': form.focus = MATCH_CASE; break;
    // This presses Find even when the field is empty; WM_COMMAND then ignores that IDOK.
    case 'f': form.focus = FIND_BUTTON; break;
    default: return false;
    }
    Press(dialog, form);
    return true;
}

void Click(HWND dialog, FindForm& form, LPARAM where) {
    int x = GET_X_LPARAM(where), y = GET_Y_LPARAM(where);
    // Any click on row 2 to the right of the label goes to the field, passing the column measured
    // from the field's start.
    if (y == 2 && x >= FIELD_X) {
        form.focus = FIELD;
        form.field.Click(x - FIELD_X);
    } else if (OnButton(where, BUTTONS_X, 4, FindText)) {
        form.focus = FIND_BUTTON;
        if (CanFind(form)) Press(dialog, form);
    } else if (OnButton(where, BUTTONS_X, 5, CancelText)) {
        form.focus = CANCEL_BUTTON;
        Press(dialog, form);
    } else if ((y == 4 || y == 5) && x >= 2 && x < BUTTONS_X) {
        form.focus = y == 4 ? WHOLE_WORD : MATCH_CASE;
        Press(dialog, form);
    }
}

INT_PTR CALLBACK FindDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    FindForm* form = (FindForm*)GetWindowLongPtrA(dialog, GWLP_USERDATA);
    switch (message) {
    case WM_INITDIALOG:
        // SetText leaves the earlier search text selected, so typing replaces it.
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lparam);
        ((FindForm*)lparam)->field.SetText(Find.text);
        TerminalPlaceWindow(dialog, WIDTH, HEIGHT);
        return TRUE;
    case WM_SIZE:
        TerminalPlaceWindow(dialog, WIDTH, HEIGHT);
        return TRUE;
    case WM_PAINT:
        Paint(dialog, *form);
        return TRUE;
    case WM_COMMAND:
        // An IDOK from Enter, the button or the mnemonic is ignored while the field is empty, the
        // same as the greyed button.
        if (wparam == IDOK && !CanFind(*form)) return TRUE;
        if (wparam == IDOK || wparam == IDCANCEL) Close(dialog, *form, (int)wparam);
        return TRUE;
    case WM_KEYDOWN: {
        bool changed = false;
        if (GetKeyState(VK_MENU) < 0) {
            // Virtual-key codes for letters match uppercase ASCII and are lowered here. Any other
            // key passes 0, which Mnemonic refuses.
            Mnemonic(dialog, *form, wparam >= 'A' && wparam <= 'Z' ? (char)(wparam - 'A' + 'a') : 0);
        } else if (wparam == VK_TAB) {
            // Adding FOCUS_COUNT - 1 steps backward modulo the count, so from FIELD (0), Shift+Tab
            // reaches CANCEL_BUTTON (4).
            int step = GetKeyState(VK_SHIFT) < 0 ? FOCUS_COUNT - 1 : 1;
            form->focus = (form->focus + step) % FOCUS_COUNT;
            // A greyed Find is skipped; one extra step is always enough because the controls on
            // both sides of it can take the focus.
            if (form->focus == FIND_BUTTON && !CanFind(*form)) form->focus = (form->focus + step) % FOCUS_COUNT;
        } else if (!DialogKey(dialog, wparam) && form->focus == FIELD) {
            form->field.Key(wparam, changed);
        }
        InvalidateRect(dialog, nullptr, FALSE);
        return TRUE;
    }
    case WM_CHAR: {
        bool changed = false;
        // When the focus is off the field, Space presses the focused control and letters work as
        // mnemonics without Alt. OR-ing with 0x20 lowers ASCII letters, and the non-letters it
        // maps are refused by Mnemonic.
        if (form->focus == FIELD)
            form->field.Character((uint32_t)wparam, changed);
        else if (wparam == ' ')
            Press(dialog, *form);
        else if (wparam < 0x80 && wparam >= 'A')
            Mnemonic(dialog, *form, (char)(wparam | 0x20));
        InvalidateRect(dialog, nullptr, FALSE);
        return TRUE;
    }
    case WM_LBUTTONDOWN:
        Click(dialog, *form, lparam);
        InvalidateRect(dialog, nullptr, FALSE);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

bool RunFindDialog(HWND owner) {
    if (TerminalIsOpen()) {
        FindForm form;
        INT_PTR result = DialogBoxParamA(NULL, MAKEINTRESOURCEA(103), owner, FindDialogProc, (LPARAM)&form);
        // The dialog has already stored the text and options. This reports success only for OK
        // with a non-empty search text.
        return result == IDOK && Find.text[0] != '\0';
    }
    // The host interface works with BOOL, so the options travel through local copies. The text is
    // terminated after the call whatever the host wrote.
    BOOL wholeWord = Find.wholeWord, matchCase = Find.matchCase;
    int result = AskFindText(owner, Find.text, sizeof Find.text, &wholeWord, &matchCase);
    Find.text[sizeof Find.text - 1] = '\0';
    Find.wholeWord = wholeWord != FALSE;
    Find.matchCase = matchCase != FALSE;
    return result == IDOK && Find.text[0] != '\0';
}
