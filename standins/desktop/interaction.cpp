// The user's side of message boxes and choices, answered by the host.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "desktop_internal.h"
#include "desktop_terminal.h"

static std::atomic<MessageBoxHandler> BoxHandler;
static std::atomic<ListChoiceHandler> ListHandler;
static std::atomic<TemplateChoiceHandler> TemplateHandler;
static std::atomic<FindDialogHandler> FindHandler;

void SetMessageBoxHandler(MessageBoxHandler handler) { BoxHandler = handler; }
void SetListChoiceHandler(ListChoiceHandler handler) { ListHandler = handler; }
void SetTemplateChoiceHandler(TemplateChoiceHandler handler) { TemplateHandler = handler; }
void SetFindDialogHandler(FindDialogHandler handler) { FindHandler = handler; }

// What the host leaves to the user is asked on the terminal screen; without
// a host to ask or a screen, a box is acknowledged and a question answered
// No.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    MessageBoxHandler handler = BoxHandler;
    if (int answer = handler ? handler(text, caption, type) : 0) return answer;
    if (TerminalIsOpen()) return TerminalMessageBox(owner, text, caption, type);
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

extern "C" const char TemplateChoiceByUser[] = "";

static std::mutex FoldersLock;
static std::vector<std::string> BrowsedFolders;

void SetBrowsedTemplateFolders(const char* const* folders, int count) {
    std::lock_guard<std::mutex> guard(FoldersLock);
    BrowsedFolders.clear();
    for (int i = 0; folders && i < count; ++i)
        if (folders[i]) BrowsedFolders.push_back(folders[i]);
}

const char* BrowsedTemplateFolder(int index) {
    std::lock_guard<std::mutex> guard(FoldersLock);
    return index >= 0 && index < (int)BrowsedFolders.size() ? BrowsedFolders[(size_t)index].c_str() : nullptr;
}
