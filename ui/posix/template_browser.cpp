// The template browser on the desktop stand-in: the templates are listed as
// the Windows browser lists them, and the host answers for the user.
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_gate.h"
#include "system_layer.h"
#include "template_choice.h"

static_assert(MODULE_PATH_SIZE == 260, "the message for a long template path names the limit");

namespace {

struct Template {
    std::string name;  // as the list shows it
    std::string description;
    std::string path;
};

// The templates in one list; folders only lead to them.
struct TemplateList : TemplateWalk {
    std::vector<Template> found;
    void* EnterFolder(void*, const char*) override { return this; }
    void AddTemplate(void*, const TemplateFile& file) override {
        found.push_back({file.listName, file.description ? file.description : "", file.path});
    }
};

}  // namespace

const char* ShowTemplateBrowser(HWND) {
    TemplateList list;
    WalkTemplateFolder(TemplatesFolder, list, nullptr);
    std::vector<Template>& templates = list.found;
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
