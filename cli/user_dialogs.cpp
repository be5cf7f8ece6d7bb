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
#include "template_detection.h"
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

bool SameName(const char* a, const std::string& b) { return strcasecmp(a, b.c_str()) == 0; }

const char* Choose(const std::string& path) {
    ChosenPath = path;
    Chosen = true;
    Record("template", "Select Template", "", path);
    return ChosenPath.c_str();
}

const char* OnTemplateChoice(const TemplateRow* rows, int count, const char* remembered) {
    if (Answers.listOnly) {
        for (int i = 0; i < count; ++i)
            printf("%-24s %s\n%s", rows[i].name, rows[i].description, DescribeSignatures(rows[i].path).c_str());
        return nullptr;
    }
    if (DetectionReportOnly()) {
        ReportDetection(stdout, rows, count, remembered);
        return nullptr;
    }
    const std::string& wanted = Answers.templateName;
    if (!wanted.empty()) {
        char resolved[PATH_MAX];
        if (wanted.find('/') != std::string::npos && realpath(wanted.c_str(), resolved)) return Choose(resolved);
        for (int i = 0; i < count; ++i) {
            const char* slash = strrchr(rows[i].path, '/');
            if (SameName(rows[i].name, wanted) || SameName(slash ? slash + 1 : rows[i].path, wanted))
                return Choose(rows[i].path);
        }
        if (realpath(wanted.c_str(), resolved)) return Choose(resolved);
        Problem = "no such template: " + wanted;
        return nullptr;
    }
    if (const char* detected = DetectTemplateAmong(rows, count)) return Choose(detected);
    // The browser offers them all, the remembered one chosen.
    if (Answers.viewer) {
        LeftToUser = true;
        return TemplateChoiceByUser;
    }
    if (remembered && *remembered) return Choose(remembered);
    if (Answers.interactive && count > 0) {
        fprintf(stderr, "Select Template\n");
        for (int i = 0; i < count; ++i) fprintf(stderr, "%3d  %-24s %s\n", i + 1, rows[i].name, rows[i].description);
        std::string line;
        if (AskLine("Template number: ", line)) {
            int n = atoi(line.c_str());
            if (n >= 1 && n <= count) return Choose(rows[n - 1].path);
        }
        Problem = "no template chosen";
        return nullptr;
    }
    Problem = count ? "no template chosen: name one with -t" : "no templates in the templates folder";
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
long GotoLineMissedListing() { return GotoMissed; }
bool FindFoundNothing() { return FindMissed; }
