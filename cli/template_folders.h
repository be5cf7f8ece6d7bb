// Which templates folder a run uses. A folder named with --templates or
// FIELDSCOPE_TEMPLATES is the only one; otherwise the user's own folder comes
// before the installed one. The module itself always sees one folder: the
// one holding the chosen template, so that its Include/ serves it.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "user_dialogs.h"

struct TemplateEntry {
    std::string name;  // file name without its last extension
    std::string description;
    std::string path;
    const char* origin;  // "user" or "installed"
};

struct TemplateFolders {
    std::string only;  // --templates or FIELDSCOPE_TEMPLATES; the others unused
    std::string user;
    std::string installed;
};

// `optionFolder` is what --templates gave, empty if nothing.
TemplateFolders LocateTemplateFolders(const std::string& optionFolder);

// The templates below a folder as the template browser finds them (every
// file, except inside Include folders), sorted by name ignoring case.
std::vector<TemplateEntry> ScanTemplates(const std::string& folder, const char* origin);

// The folder the module is to see when the user named `wanted` with -t (a
// name or a path; empty when none was named) and `remembered` is the
// template remembered from the last run (empty when none).
std::string FolderForRun(const TemplateFolders& folders, const std::string& wanted, const std::string& remembered);

// The remembered template from the settings file, empty when none.
std::string RememberedTemplate();

// When nothing names a template and the user has templates of their own,
// the choice on the terminal lists both folders (the module's own choice
// would list only the folder it sees). Returns the chosen template's path;
// empty when there is nothing to ask (the module asks), and sets `problem`
// when the user chose none.
std::string AskForTemplate(const TemplateFolders& folders, std::string& problem);

// --list over the user's and the installed templates, each marked by origin.
void ListTemplates(FILE* out, const TemplateFolders& folders);

// Before the module loads: picks the folder it is to see and hands it over
// in FIELDSCOPE_TEMPLATES; lists the templates of both folders for --list;
// asks for a template over both folders when nothing names one. Returns the
// exit status when the run ends here, else -1.
int SetUpTemplatesFolder(const std::string& optionFolder, DialogAnswers& answers);
