// The dialogs a template opens: message boxes and the choice list, answered
// as the command line says, each recorded with its owner.
#include <stdlib.h>

#include <vector>

#include "dialog_checks.h"
#include "json_lines.h"
#include "user_actions.h"
#include "user_input.h"
#include "user_report.h"
#include "user_steps.h"

namespace {

struct Dialog {
    std::string kind, caption, text, answer;
    std::vector<std::string> items;
    int preselect = -1;
};

std::vector<Dialog> Dialogs;
std::string Owners;

// A template's dialogs are owned by the progress box while it is open.
void RecordOwner(HWND dialog) {
    HWND owner = GetWindow(dialog, GW_OWNER);
    HWND progress = ProgressBox();
    Owners += std::string(Owners.empty() ? "" : ", ") +
              (!owner ? "none" : owner == progress ? "progress box" : "another window");
    Observe("owners", Owners);
}

// Message boxes show their kind by their icon, as the user sees it.
const char* MessageKind(HWND box) {
    if (GetDlgItem(box, IDYES)) return "question";
    HICON icon = (HICON)SendDlgItemMessageA(box, MESSAGE_ICON, STM_GETICON, 0, 0);
    if (icon && icon == LoadIconA(nullptr, IDI_WARNING)) return "warning";
    if (icon && icon == LoadIconA(nullptr, IDI_ERROR)) return "error";
    return "message";
}

void ClickButton(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    RECT r;
    GetClientRect(button, &r);
    Click(button, r.right / 2, r.bottom / 2);
}

// Posted, a box is answered with its command; real, Enter takes a warning
// or a message, a click an error box's OK, "y" a question's Yes, a click
// its No.
void Answer(HWND box, const Dialog& d) {
    int command = d.answer == "yes" ? IDYES : d.answer == "no" ? IDNO : IDOK;
    if (!RealInput()) {
        PostMessageA(box, WM_COMMAND, (WPARAM)command, 0);
    } else if (command == IDYES) {
        Char(FocusOf(box), 'y');
    } else if (command == IDNO || d.kind == "error") {
        ClickButton(box, command);
    } else {
        Key(FocusOf(box), VK_RETURN);
    }
}

RECT ItemBounds(HWND list, int item) {
    RECT bounds = {};
    SendMessageA(list, LB_GETITEMRECT, (WPARAM)item, (LPARAM)&bounds);
    return bounds;
}

// "N" picks entry N (posted: selected, then Enter; real: clicked, then
// Enter), "dbl:N" double-clicks it, "close" clicks the close box, anything
// else is Esc.
void Choose(HWND dialog, HWND list, const std::string& answer, int count) {
    if (answer == "close") return ClickCloseBox(dialog);
    bool twice = answer.compare(0, 4, "dbl:") == 0;
    int chosen = answer == "cancel" ? -1 : atoi(answer.c_str() + (twice ? 4 : 0));
    if (chosen < 0 || chosen >= count) return Key(FocusOf(dialog), VK_ESCAPE);
    RECT item = ItemBounds(list, chosen);
    // The double click ends the dialog before the button's last release.
    if (twice) return DoubleClick(list, item.left + 10, (item.top + item.bottom) / 2, false);
    if (RealInput())
        Click(list, item.left + 10, (item.top + item.bottom) / 2);
    else
        SendMessageA(list, LB_SETCURSEL, (WPARAM)chosen, 0);
    Key(FocusOf(dialog), VK_RETURN);
}

}  // namespace

void AnswerMessageBox(HWND box) {
    WatchThreadOf(box);
    Dialog d;
    d.kind = MessageKind(box);
    d.caption = WindowText(box);
    d.text = ChildText(box, MESSAGE_TEXT);
    RecordOwner(box);
    ExpectTextsFit(box, d.kind + " box");
    Shot(d.kind);
    d.answer = d.kind == "question" ? NextAnswer(true) : "ok";
    Answer(box, d);
    Expect(d.kind + " box closes", WaitGone(box, 5000));
    Dialogs.push_back(d);
}

void AnswerChoice(HWND dialog) {
    WatchThreadOf(dialog);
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
    RecordOwner(dialog);
    ExpectTextsFit(dialog, "choice");
    Shot("choice");
    d.answer = NextAnswer(false);
    bool named = d.answer == "close" || d.answer.compare(0, 4, "dbl:") == 0;
    int chosen = atoi(d.answer.c_str());
    if (!named && (d.answer == "cancel" || chosen < 0 || chosen >= count)) d.answer = "cancel";
    Choose(dialog, list, d.answer, count);
    Expect("choice closes", WaitGone(dialog, 5000));
    Dialogs.push_back(d);
}

void WriteDialogs(FILE* out) {
    for (size_t i = 0; i < Dialogs.size(); ++i) {
        const Dialog& d = Dialogs[i];
        if (i) fputs(", ", out);
        WriteJsonDialog(out, d.kind, d.caption, d.text, d.answer, d.items, d.preselect);
    }
}
