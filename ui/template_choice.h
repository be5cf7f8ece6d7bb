// The user's choice of template: the templates the browser offers, and the
// one chosen, remembered across invocations and in the settings file.
#pragma once

#include "module_paths.h"
#include "platform.h"
#include "template_files.h"

struct TemplateFile {
    const char* fileName;
    const char* path;         // the folder's path, a separator, fileName
    const char* listName;     // as the list shows it (TemplateListName)
    const char* description;  // NULL when the file has none
};

// What a browser does with what the walk finds. `folder` is what
// EnterFolder returned for the folder an entry lies in (`root` for the
// templates folder itself).
class TemplateWalk {
public:
    // Any entry of the folder, also one that is left out: the folder is not
    // empty.
    virtual void SawEntry(void* folder) { (void)folder; }
    // A folder below, walked at once; what its entries are reported under,
    // or NULL to leave it out.
    virtual void* EnterFolder(void* parent, const char* name) = 0;
    virtual void AddTemplate(void* folder, const TemplateFile& file) = 0;

protected:
    ~TemplateWalk() = default;
};

// Every file below `folder` is a template, except inside Include folders.
// Entries are taken in the order the system lists them; those whose path
// would not fit MODULE_PATH_SIZE are left out, as they could never be chosen.
void WalkTemplateFolder(const char* folder, TemplateWalk& walk, void* root);
