// The template browser on the desktop stand-in: the templates are listed as
// the Windows browser lists them, and the host answers for the user.
#include <dirent.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_gate.h"
#include "system_layer.h"
#include "template_choice.h"
#include "template_files.h"

char SelectedTemplatePath[MODULE_PATH_SIZE];
static_assert(MODULE_PATH_SIZE == 260, "the message for a long template path names the limit");

namespace {

struct Template {
    std::string name;  // as the list shows it
    std::string description;
    std::string path;
};

void ScanTemplateFolder(const std::string& folder, std::vector<Template>& found) {
    DIR* directory = opendir(folder.c_str());
    if (!directory) return;
    while (const dirent* entry = readdir(directory)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        std::string path = folder + "/" + entry->d_name;
        if (path.size() >= MODULE_PATH_SIZE) continue;  // could never be chosen
        struct stat info;
        if (stat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            if (!IsIncludeFolder(entry->d_name)) ScanTemplateFolder(path, found);
            continue;
        }
        Template row;
        char name[MODULE_PATH_SIZE];
        TemplateListName(entry->d_name, name, sizeof name);
        row.name = name;
        char description[256];
        if (ReadDescriptionLine(path.c_str(), description, sizeof description)) row.description = description;
        row.path = path;
        found.push_back(row);
    }
    closedir(directory);
}

}  // namespace

const char* ShowTemplateBrowser(HWND) {
    std::vector<Template> templates;
    ScanTemplateFolder(TemplatesFolder, templates);
    // The list sorts by name, ignoring case.
    std::stable_sort(templates.begin(), templates.end(), [](const Template& a, const Template& b) {
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    std::vector<TemplateRow> rows;
    for (const Template& t : templates) rows.push_back({t.name.c_str(), t.description.c_str(), t.path.c_str()});
    const char* chosen = ChooseTemplate(rows.data(), (int)rows.size(), SelectedTemplatePath);
    if (!chosen) return NULL;
    // The host may name any file; the module keeps template paths in buffers
    // of MODULE_PATH_SIZE.
    if (strlen(chosen) >= sizeof SelectedTemplatePath) {
        ReportError("Template path is too long (the limit is 259 characters)");
        return NULL;
    }
    strcpy(SelectedTemplatePath, chosen);
    return PathFileExistsA(SelectedTemplatePath) ? SelectedTemplatePath : NULL;
}
