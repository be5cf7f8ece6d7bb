// Find over tests/windows/scenarios/find.lua, whose lines the expected
// places name ("line:selected text"): by posted messages with the dialog's
// controls set directly, and by real keys as a user types.
#include <string.h>

#include "Scintilla.h"
#include "dialog_checks.h"
#include "user_actions.h"
#include "user_input.h"
#include "user_report.h"
#include "user_steps.h"

namespace {

enum { FIELD_LIMIT = 2047 };

HWND FindDialog() { return WaitFor([] { return FindOwnWindow("Find"); }, 5000); }

// Opens the dialog by a key: Ctrl+F, or F3 and Shift+F3 when there is
// nothing to repeat.
HWND OpenFind(UINT key = 'F', int modifiers = MOD_CTRL_KEY) {
    if (key == 'F')
        Char(Control(), 6);
    else
        Key(Control(), key, modifiers);
    HWND dialog = FindDialog();
    if (dialog) WatchThreadOf(dialog);
    return dialog;
}

void SetCheck(HWND dialog, int id, bool on) {
    if ((IsDlgButtonChecked(dialog, id) == BST_CHECKED) != on) SendDlgItemMessageA(dialog, id, BM_CLICK, 0, 0);
}

// Searches from the dialog: the text and options set in its controls, then Find.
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
    WaitUntilHandled(Control());
}

// Types into the open dialog and presses a key there (Enter: Find, Esc: Cancel).
void TypeAndPress(HWND dialog, const std::string& text, UINT key) {
    if (!text.empty()) Type(FocusOf(dialog), text);
    Key(FocusOf(dialog), key);
    Expect("find dialog closes", WaitGone(dialog, 3000));
    WaitUntilHandled(Control());
}

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

bool FindEnabled(HWND dialog) { return IsWindowEnabled(GetDlgItem(dialog, IDOK)) != 0; }

void PutOnClipboard(const std::string& text) {
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    SetClipboardData(CF_TEXT, memory);
    CloseClipboard();
}

intptr_t LineStart(intptr_t line) { return Sci(SCI_POSITIONFROMLINE, (uintptr_t)line); }

}  // namespace

void DriveFind() {
    // The word at the caret fills the field.
    Sci(SCI_GOTOPOS, (uintptr_t)LineStart(1) + 2);
    HWND dialog = OpenFind();
    Expect("find dialog opens", dialog != nullptr);
    if (!dialog) return;
    Expect("find field holds the word at the caret", ChildText(dialog, FIND_TEXT) == "Gamma",
           ChildText(dialog, FIND_TEXT));
    Key(FocusOf(dialog), VK_ESCAPE);
    Expect("Esc closes the find dialog", WaitGone(dialog, 3000));
    ExpectSelection("Esc leaves the caret", "2:");

    CaretToLine(0);
    FindFromDialog("gamma", false, false);
    ExpectSelection("find ignores case by default", "2:Gamma");
    Key(Control(), VK_F3);
    ExpectSelection("F3 finds the next", "3:gamma");
    Key(Control(), VK_F3);
    ExpectSelection("F3 again", "4:gamma");
    // Backwards from the caret, which a forward find leaves after the match:
    // the first Shift+F3 meets that match again, the second goes past it.
    Key(Control(), VK_F3, MOD_SHIFT_KEY);
    Key(Control(), VK_F3, MOD_SHIFT_KEY);
    ExpectSelection("Shift+F3 finds backwards", "3:gamma");
    // F3 with Ctrl or Alt held is the viewer's, not a search.
    Key(Control(), VK_F3, MOD_CTRL_KEY);
    ExpectSelection("Ctrl+F3 does not search", "3:gamma");

    CaretToLine(0);
    FindFromDialog("gamma", true, false);
    ExpectSelection("match case skips Gamma", "3:gamma");
    CaretToLine(0);
    FindFromDialog("gamma", true, true);
    ExpectSelection("whole word skips gammaray", "4:gamma");
    FindFromDialog("nowhere", false, false);
    ExpectSelection("a failed search leaves the selection", "4:gamma");
}

// A fresh module: nothing searched yet in its life.
void DriveFindKeys() {
    // F3 with nothing to repeat opens the dialog, over the painted listing,
    // at the viewer's client area, with the word at the caret.
    HWND dialog = OpenFind(VK_F3, MOD_NONE);
    Expect("F3 before any search opens the find dialog", dialog != nullptr);
    if (!dialog) return;
    Expect("find field holds the word at the caret", ChildText(dialog, FIND_TEXT) == "alpha",
           ChildText(dialog, FIND_TEXT));
    ExpectPlacedOnOwner(dialog, "find dialog");
    ExpectTextsFit(dialog, "find dialog");
    Shot("find-dialog");
    TypeAndPress(dialog, "", VK_ESCAPE);
    ExpectSelection("Esc searches nothing", "1:");

    // Shift+F3 with nothing to repeat: the dialog, then a search backwards.
    CaretToLine(3);
    dialog = OpenFind(VK_F3, MOD_SHIFT_KEY);
    Expect("Shift+F3 before any search opens the find dialog", dialog != nullptr);
    if (!dialog) return;
    TypeAndPress(dialog, "gamma", VK_RETURN);
    ExpectSelection("then searches backwards", "3:gamma");
    Expect("with the caret at the match's start", Sci(SCI_GETCURRENTPOS) == Sci(SCI_GETSELECTIONSTART));
    Key(Control(), VK_F3);
    ExpectSelection("F3 after a backward search meets the same match", "3:gamma");

    // The options by their mnemonics.
    CaretToLine(0);
    dialog = OpenFind();
    if (!dialog) return;
    Type(FocusOf(dialog), "gamma");
    Key(FocusOf(dialog), 'C', MOD_ALT_KEY);
    Key(FocusOf(dialog), 'W', MOD_ALT_KEY);
    Expect("Alt+C and Alt+W tick both boxes", Checked(dialog, FIND_MATCH_CASE) && Checked(dialog, FIND_WHOLE_WORD));
    Shot("find-options");
    TypeAndPress(dialog, "", VK_RETURN);
    ExpectSelection("match case and whole word skip Gamma and gammaray", "4:gamma");
    CaretToLine(0);
    dialog = OpenFind();
    if (!dialog) return;
    Type(FocusOf(dialog), "gamma");
    Key(FocusOf(dialog), 'C', MOD_ALT_KEY);
    TypeAndPress(dialog, "", VK_RETURN);
    ExpectSelection("whole word alone finds Gamma", "2:Gamma");

    // Cancel keeps what was typed for F3.
    dialog = OpenFind();
    if (!dialog) return;
    TypeAndPress(dialog, "rays", VK_ESCAPE);
    ExpectSelection("Cancel searches nothing", "2:Gamma");
    Key(Control(), VK_F3);
    ExpectSelection("F3 then searches for the text Cancel kept", "2:rays");

    // Between two spaces the field starts empty and Find is greyed.
    Sci(SCI_GOTOPOS, (uintptr_t)LineStart(4) + 4);
    dialog = OpenFind();
    if (!dialog) return;
    Expect("the field starts empty between two spaces", ChildText(dialog, FIND_TEXT).empty(),
           ChildText(dialog, FIND_TEXT));
    Expect("Find is greyed for an empty field", !FindEnabled(dialog));
    Type(FocusOf(dialog), "x");
    Expect("a character enables it", FindEnabled(dialog));
    Key(FocusOf(dialog), VK_BACK);
    Expect("and deleting it greys it again", !FindEnabled(dialog));
    Shot("find-empty");
    // The field takes 2047 characters, however many are pasted.
    PutOnClipboard(std::string(3000, 'a'));
    Key(FocusOf(dialog), 'V', MOD_CTRL_KEY);
    Expect("the field takes 2047 characters", GetWindowTextLengthA(GetDlgItem(dialog, FIND_TEXT)) == FIELD_LIMIT,
           std::to_string(GetWindowTextLengthA(GetDlgItem(dialog, FIND_TEXT))));
    TypeAndPress(dialog, "", VK_ESCAPE);

    // A match inside a closed fold opens it.
    Key(Control(), VK_LEFT, MOD_CTRL_KEY | MOD_ALT_KEY);
    dialog = OpenFind();
    if (!dialog) return;
    TypeAndPress(dialog, "needle", VK_RETURN);
    intptr_t line = Sci(SCI_LINEFROMPOSITION, (uintptr_t)Sci(SCI_GETCURRENTPOS));
    ExpectSelection("find goes into a closed fold", std::to_string(line + 1) + ":needle");
    Expect("and opens it", Sci(SCI_GETLINEVISIBLE, (uintptr_t)line) != 0 && line > 0);
}
