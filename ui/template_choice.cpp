/*
 * Walks a templates folder depth first and reports each entry to a TemplateWalk. ListFolder calls
 * VisitEntry with a FolderWalk that holds the folder's path, the walk and the handle its entries
 * are reported under. Each subfolder gets its own FolderWalk on the stack and is listed inside the
 * call for its parent's entry.
 */
#include "template_choice.h"

#include <stdio.h>
#include <string.h>

#include "system_layer.h"

namespace {

struct FolderWalk {
    const char* path;
    TemplateWalk* walk;
    void* node;
};

// Joins folder and name with one separator; false when it does not fit.
bool JoinPath(char* out, size_t size, const char* folder, const char* name) {
    size_t length = strlen(folder);
    const char* separator = length && folder[length - 1] == PATH_SEPARATOR[0] ? "" : PATH_SEPARATOR;
    int formed = snprintf(out, size, "%s%s%s", folder, separator, name);
    // snprintf returns the full length it wanted, so a result equal to size or more means the path
    // was cut.
    return formed >= 0 && (size_t)formed < size;
}

void VisitEntry(void* context, const char* name, bool isFolder) {
    const FolderWalk& in = *static_cast<const FolderWalk*>(context);
    if (!strcmp(name, ".") || !strcmp(name, "..")) return;
    // Reported before the Include and length checks, so a folder holding only such entries still
    // counts as not empty.
    in.walk->SawEntry(in.node);
    if (isFolder && IsIncludeFolder(name)) return;
    char path[MODULE_PATH_SIZE];
    if (!JoinPath(path, sizeof path, in.path, name)) return;
    if (isFolder) {
        void* node = in.walk->EnterFolder(in.node, name);
        FolderWalk below = {path, in.walk, node};
        if (node) ListFolder(path, VisitEntry, &below);
        return;
    }
    char listName[MODULE_PATH_SIZE];
    TemplateListName(name, listName, sizeof listName);
    char description[256];
    bool described = ReadDescriptionLine(path, description, sizeof description);
    in.walk->AddTemplate(in.node, {name, path, listName, described ? description : NULL});
}

}  // namespace

void WalkTemplateFolder(const char* folder, TemplateWalk& walk, void* root) {
    FolderWalk top = {folder, &walk, root};
    ListFolder(folder, VisitEntry, &top);
}
