#include "template_folders.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include "install_layout.h"
#include "template_files.h"

namespace {

void Scan(const std::string& folder, const char* origin, std::vector<TemplateEntry>& found) {
    DIR* directory = opendir(folder.c_str());
    if (!directory) return;
    while (const dirent* entry = readdir(directory)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        std::string path = folder + "/" + entry->d_name;
        if (IsDirectory(path)) {
            if (!IsIncludeFolder(entry->d_name)) Scan(path, origin, found);
            continue;
        }
        TemplateEntry row;
        row.name = entry->d_name;
        size_t dot = row.name.rfind('.');
        if (dot != std::string::npos && dot > 0) row.name.erase(dot);
        char description[256];
        if (ReadDescriptionLine(path.c_str(), description, sizeof description)) row.description = description;
        row.path = path;
        row.origin = origin;
        found.push_back(row);
    }
    closedir(directory);
}

void SortByName(std::vector<TemplateEntry>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const TemplateEntry& a, const TemplateEntry& b) {
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
}

// -t matches a template's name or its file name, ignoring case, as the
// command's template choice does.
bool Holds(const std::string& folder, const std::string& wanted) {
    for (const TemplateEntry& row : ScanTemplates(folder, "")) {
        const char* slash = strrchr(row.path.c_str(), '/');
        if (!strcasecmp(row.name.c_str(), wanted.c_str()) || !strcasecmp(slash ? slash + 1 : "", wanted.c_str()))
            return true;
    }
    return false;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool Inside(const std::string& folder, const std::string& path) {
    std::string real = RealPath(folder);
    return !real.empty() && path.compare(0, real.size() + 1, real + "/") == 0;
}

}  // namespace

TemplateFolders LocateTemplateFolders(const std::string& optionFolder) {
    TemplateFolders folders;
    const char* environment = getenv("FIELDSCOPE_TEMPLATES");
    if (!optionFolder.empty())
        folders.only = optionFolder;
    else if (environment && *environment)
        folders.only = environment;
    folders.user = UserTemplatesFolder();
    folders.installed = InstalledTemplatesFolder();
    return folders;
}

std::vector<TemplateEntry> ScanTemplates(const std::string& folder, const char* origin) {
    std::vector<TemplateEntry> rows;
    Scan(folder, origin, rows);
    SortByName(rows);
    return rows;
}

std::string FolderForRun(const TemplateFolders& folders, const std::string& wanted, const std::string& remembered) {
    if (!folders.only.empty()) return folders.only;
    bool isPath = wanted.find('/') != std::string::npos;
    if (!wanted.empty() && !isPath) {
        if (IsDirectory(folders.user) && Holds(folders.user, wanted)) return folders.user;
        if (Holds(folders.installed, wanted)) return folders.installed;
    }
    // A path (or a file in the working folder): the folder it lies in.
    std::string path = RealPath(wanted.empty() ? remembered : wanted);
    if (!path.empty() && Inside(folders.user, path)) return folders.user;
    return folders.installed;
}

std::string RememberedTemplate() {
    std::string folder;
    const char* config = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    if (config && *config)
        folder = std::string(config) + "/fieldscope";
    else if (home && *home)
        folder = std::string(home) + "/.config/fieldscope";
    else
        return "";
    FILE* file = fopen((folder + "/Fieldscope.ini").c_str(), "r");
    if (!file) return "";
    std::string remembered;
    char line[1024];
    bool inOptions = false;
    while (fgets(line, sizeof line, file)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '[')
            inOptions = strcasecmp(line, "[Options]") == 0;
        else if (inOptions && strncasecmp(line, "Selected=", 9) == 0)
            remembered = line + 9;
    }
    fclose(file);
    return remembered;
}

std::string AskForTemplate(const TemplateFolders& folders, std::string& problem) {
    if (!folders.only.empty() || !IsDirectory(folders.user)) return "";
    std::vector<TemplateEntry> rows = ScanTemplates(folders.user, "user");
    if (rows.empty()) return "";
    for (const TemplateEntry& row : ScanTemplates(folders.installed, "installed")) rows.push_back(row);
    SortByName(rows);
    FILE* tty = fopen("/dev/tty", "r+");
    if (!tty) return "";
    fputs("Select Template\n", tty);
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string description = rows[i].description;
        for (char& c : description)
            if ((unsigned char)c < 0x20 || c == 0x7F) c = '.';
        fprintf(tty, "%3zu  %-24s %-9s  %s\n", i + 1, rows[i].name.c_str(), rows[i].origin, description.c_str());
    }
    fputs("Template number: ", tty);
    fflush(tty);
    char line[64];
    bool answered = fgets(line, sizeof line, tty) != nullptr;
    fclose(tty);
    char* end;
    long chosen = answered ? strtol(line, &end, 10) : 0;
    if (!answered || chosen < 1 || (size_t)chosen > rows.size() || (*end != '\n' && *end != '\0')) {
        problem = "no template chosen";
        return "";
    }
    return rows[(size_t)chosen - 1].path;
}

void ListTemplates(FILE* out, const TemplateFolders& folders) {
    std::vector<TemplateEntry> rows;
    if (IsDirectory(folders.user)) Scan(folders.user, "user", rows);
    Scan(folders.installed, "installed", rows);
    // The user's come first among equal names, as -t finds them first.
    SortByName(rows);
    for (const TemplateEntry& row : rows)
        fprintf(out, "%-24s %-9s  %s\n", row.name.c_str(), row.origin, row.description.c_str());
}

int SetUpTemplatesFolder(const std::string& optionFolder, DialogAnswers& answers) {
    TemplateFolders folders = LocateTemplateFolders(optionFolder);
    if (answers.listOnly && folders.only.empty() && (IsDirectory(folders.user) || IsDirectory(folders.installed))) {
        ListTemplates(stdout, folders);
        return 0;
    }
    std::string remembered = RememberedTemplate();
    if (answers.templateName.empty() && !IsFile(remembered) && answers.interactive && !answers.listOnly) {
        std::string problem;
        answers.templateName = AskForTemplate(folders, problem);
        if (!problem.empty()) {
            fprintf(stderr, "fieldscope: %s\n", problem.c_str());
            return 2;
        }
    }
    setenv("FIELDSCOPE_TEMPLATES", FolderForRun(folders, answers.templateName, remembered).c_str(), 1);
    return -1;
}
