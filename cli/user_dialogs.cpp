#include "user_dialogs.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>

#include "desktop.h"
#include "glyphon.h"
#include "quillon.h"
#include "viewer_commands.h"

namespace {

DialogAnswers Answers;
std::mutex Lock;  // boxes come from the script thread
std::vector<DialogRecord> Records;
std::string Problem;
std::string ChosenPath;
bool Chosen;
bool LeftToUser;  // the template browser asks in the terminal viewer
long GotoMissed = -1;
bool FindMissed;

void Record(const char* kind, const char* caption, const std::string& text, const std::string& answer,
            const std::vector<std::string>& items = {}, int preselect = -1) {
    std::lock_guard<std::mutex> guard(Lock);
    Records.push_back({kind, caption ? caption : "", text, answer, items, preselect});
}

// Reads one line from the terminal; false at end of input.
bool AskLine(const char* prompt, std::string& line) {
    FILE* tty = fopen("/dev/tty", "r+");
    if (!tty) return false;
    fputs(prompt, tty);
    fflush(tty);
    char buffer[256];
    bool ok = fgets(buffer, sizeof buffer, tty) != nullptr;
    fclose(tty);
    if (!ok) return false;
    buffer[strcspn(buffer, "\r\n")] = '\0';
    line = buffer;
    return true;
}

// Template text on the terminal: control characters other than line breaks
// and tabs are shown as dots so that a template cannot steer the terminal.
std::string Shown(const char* text) {
    std::string shown = text ? text : "";
    for (char& c : shown)
        if (((unsigned char)c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) c = '.';
    return shown;
}

const char* BoxKind(UINT type) {
    switch (type & 0xF0) {
    case MB_ICONWARNING: return "warning";
    case MB_ICONERROR: return "error";
    default: return "message";
    }
}

// Warnings and errors are written to stderr with their captions and count
// as acknowledged; questions take the answer given on the command line, else
// ask on the terminal, else answer No.
int OnMessageBox(const char* text, const char* caption, UINT type) {
    bool question = (type & 0xF) == MB_YESNO;
    // In the terminal viewer the box shows there, unless the command line
    // answered the question.
    if (Answers.viewer && !(question && Answers.yesNo != 0)) return 0;
    if (!question) {
        fprintf(stderr, "%s: %s\n", Shown(caption).c_str(), Shown(text).c_str());
        Record(BoxKind(type), caption, text, "ok");
        return IDOK;
    }
    bool yes = Answers.yesNo > 0;
    if (Answers.yesNo == 0 && Answers.interactive) {
        std::string line;
        fprintf(stderr, "%s: %s\n", Shown(caption).c_str(), Shown(text).c_str());
        yes = AskLine("[y/N] ", line) && (line == "y" || line == "Y" || strcasecmp(line.c_str(), "yes") == 0);
    }
    Record("question", caption, text, yes ? "yes" : "no");
    return yes ? IDYES : IDNO;
}

// An entry number typed on the terminal: Enter takes the preselected entry,
// anything but a listed number cancels.
int AskChoice(const char* caption, const char* prompt, const char* const* items, int count, int preselect) {
    fprintf(stderr, "%s\n%s\n", Shown(caption).c_str(), Shown(prompt).c_str());
    for (int i = 0; i < count; ++i)
        fprintf(stderr, "%c%3d  %s\n", i == preselect ? '*' : ' ', i, Shown(items[i]).c_str());
    std::string line;
    if (!AskLine("Entry number (Enter takes the one marked *, anything else cancels): ", line)) return -1;
    if (line.empty()) return preselect;
    char* end;
    long chosen = strtol(line.c_str(), &end, 10);
    return *end == '\0' && chosen >= 0 && chosen < count ? (int)chosen : -1;
}

// The choice given on the command line answers every list; one that is not
// in the list cancels it.
int OnListChoice(const char* caption, const char* prompt, const char* const* items, int count, int preselect) {
    int chosen = Answers.choice;
    if (chosen == -2 && Answers.viewer) return LIST_CHOICE_BY_USER;
    if (chosen == -2) chosen = Answers.interactive ? AskChoice(caption, prompt, items, count, preselect) : -1;
    if (chosen < 0 || chosen >= count) chosen = -1;
    Record("choice", caption, prompt, chosen < 0 ? "cancel" : std::to_string(chosen),
           std::vector<std::string>(items, items + count), preselect);
    return chosen;
}

const char* Choose(const std::string& path) {
    ChosenPath = path;
    Chosen = true;
    Record("template", "Select Template", "", path);
    return ChosenPath.c_str();
}

// The template was chosen before the run (-t, or the file's signature);
// else the user picks one on the terminal from every folder's templates,
// Enter taking the remembered one: in the viewer's template browser, or
// from a list.
const char* OnTemplateChoice(const TemplateRow* rows, int count, const char* remembered) {
    if (!Answers.templatePath.empty()) return Choose(Answers.templatePath);
    if (Answers.viewer) {
        LeftToUser = true;
        return TemplateChoiceByUser;
    }
    std::vector<DialogAnswers::Offer> offered = Answers.offered;
    if (offered.empty())
        for (int i = 0; i < count; ++i) offered.push_back({rows[i].name, "", Shown(rows[i].description), rows[i].path});
    if (!Answers.interactive || offered.empty()) {
        Problem = offered.empty() ? "no templates in the templates folders" : "no template chosen: name one with -t";
        return nullptr;
    }
    int preselect = -1;
    fprintf(stderr, "Select Template\n");
    for (size_t i = 0; i < offered.size(); ++i) {
        bool marked = remembered && offered[i].path == remembered;
        if (marked) preselect = (int)i;
        fprintf(stderr, "%c%3zu  %-24s %-9s  %s\n", marked ? '*' : ' ', i + 1, Shown(offered[i].name.c_str()).c_str(),
                offered[i].origin.c_str(), Shown(offered[i].description.c_str()).c_str());
    }
    std::string line;
    if (AskLine(preselect >= 0 ? "Template number (Enter takes the one marked *): " : "Template number: ", line)) {
        char* end;
        long n = strtol(line.c_str(), &end, 10);
        if (line.empty() && preselect >= 0) return Choose(offered[(size_t)preselect].path);
        if (*end == '\0' && n >= 1 && (size_t)n <= offered.size()) return Choose(offered[(size_t)n - 1].path);
    }
    Problem = "no template chosen";
    return nullptr;
}

int OnFindDialog(char* text, int size, BOOL* wholeWord, BOOL* matchCase) {
    std::string prefilled = text;
    snprintf(text, (size_t)size, "%s", Answers.findText.c_str());
    *wholeWord = Answers.findWholeWord;
    *matchCase = Answers.findMatchCase;
    Record("find", "Find", prefilled, text);
    return text[0] ? IDOK : IDCANCEL;
}

HWND ActedOn;

// Once the template's run is over the user goes to a line's offset, if asked
// to, and leaves the viewer.
void ActInViewer(HWND window, ListingDocument& listing) {
    if (window == ActedOn || ScriptHostStatus(ScriptService) == SCRIPT_BUSY) return;
    ActedOn = window;
    bool jump = false;
    if (Answers.gotoLine > listing.LineCount()) {
        // The viewer would stop on its last line; the user meant another.
        GotoMissed = (long)listing.LineCount();
    } else if (Answers.gotoLine > 0) {
        listing.Send(ListingDocument::kSciGotoLine, (uintptr_t)(Answers.gotoLine - 1), 0);
        jump = true;
    }
    if (!Answers.findText.empty() && GotoMissed < 0) {
        // Find from the context menu; the dialog is answered below. A match
        // selects it; without one the caret and selection stay put, and
        // going to the caret's line would report a line that holds nothing.
        intptr_t anchor = listing.Anchor(), caret = listing.Caret();
        SendMessageA(window, WM_COMMAND, IDM_FIND, 0);
        jump = listing.Anchor() != anchor || listing.Caret() != caret;
        FindMissed = !jump;
    }
    // Enter is handled at once, so its command comes before the Esc below.
    if (jump) SendMessageA(window, WM_CHAR, '\r', 0);
    PostKeyMessage(window, WM_KEYDOWN, VK_ESCAPE, 0);
}

}  // namespace

void InstallUserDialogs(const DialogAnswers& answers) {
    Answers = answers;
    Records.clear();
    Problem.clear();
    Chosen = false;
    LeftToUser = false;
    GotoMissed = -1;
    FindMissed = false;
    SetMessageBoxHandler(OnMessageBox);
    SetListChoiceHandler(OnListChoice);
    SetTemplateChoiceHandler(OnTemplateChoice);
    SetFindDialogHandler(OnFindDialog);
    GlyphonSetUserHandler(ActInViewer);
}

const std::vector<DialogRecord>& RecordedDialogs() { return Records; }
// A choice left to the browser shows in whether a template ran.
const std::string& TemplateChoiceProblem() {
    static const std::string none = "no template chosen";
    return LeftToUser && !*QuillonScriptPath() ? none : Problem;
}
bool TemplateWasChosen() { return Chosen || (LeftToUser && *QuillonScriptPath()); }
const std::string& ChosenTemplate() { return ChosenPath; }
long GotoLineMissedListing() { return GotoMissed; }
bool FindFoundNothing() { return FindMissed; }
