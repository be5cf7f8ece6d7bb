// The user's side of message boxes and choices, answered by the host.
#include <atomic>

#include "desktop.h"

static std::atomic<MessageBoxHandler> BoxHandler;
static std::atomic<ListChoiceHandler> ListHandler;
static std::atomic<TemplateChoiceHandler> TemplateHandler;
static std::atomic<FindDialogHandler> FindHandler;

void SetMessageBoxHandler(MessageBoxHandler handler) { BoxHandler = handler; }
void SetListChoiceHandler(ListChoiceHandler handler) { ListHandler = handler; }
void SetTemplateChoiceHandler(TemplateChoiceHandler handler) { TemplateHandler = handler; }
void SetFindDialogHandler(FindDialogHandler handler) { FindHandler = handler; }

// Without a host to ask, a box is acknowledged and a question answered No.
int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    MessageBoxHandler handler = BoxHandler;
    if (handler) return handler(text, caption, type);
    return (type & 0xF) == MB_YESNO ? IDNO : IDOK;
}

int ChooseFromList(HWND, LPCSTR caption, LPCSTR prompt, const char* const* items, int count,
                   int preselect) {
    ListChoiceHandler handler = ListHandler;
    return handler ? handler(caption, prompt, items, count, preselect) : -1;
}

const char* ChooseTemplate(const TemplateRow* rows, int count, LPCSTR remembered) {
    TemplateChoiceHandler handler = TemplateHandler;
    return handler ? handler(rows, count, remembered) : nullptr;
}

// Without a host to ask, the dialog is cancelled.
int AskFindText(HWND, char* text, int size, BOOL* wholeWord, BOOL* matchCase) {
    FindDialogHandler handler = FindHandler;
    return handler ? handler(text, size, wholeWord, matchCase) : IDCANCEL;
}
