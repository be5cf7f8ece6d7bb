#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "module_paths.h"
#include "platform.h"
#include "system_layer.h"

// FIELDSCOPE_TEMPLATES names the templates folder directly; otherwise it lies
// beside the host program, as on Windows. A relative folder is made absolute
// here, so that every path formed from it (the remembered template among
// them) still names the same file from another working folder.
void FormTemplatesFolder(char* folder, size_t size) {
    folder[0] = '\0';
    TemplatesFolderTooLong = false;
    std::string formed;
    const char* chosen = getenv("FIELDSCOPE_TEMPLATES");
    if (chosen && *chosen) {
        formed = chosen;
        if (formed[0] != '/') {
            char here[PATH_MAX];
            if (!getcwd(here, sizeof here)) return;
            formed = std::string(here) + (here[1] ? "/" : "") + formed;
        }
    } else {
        char program[PATH_MAX];
        DWORD length = GetModuleFileNameA(NULL, program, sizeof program);
        if (length == 0 || length >= sizeof program) return;
        char* slash = strrchr(program, '/');
        if (slash) *slash = '\0';
        formed = std::string(program) + "/LuaScripts/Fieldscope";
    }
    // Trailing slashes would double the separator in every path formed.
    while (formed.size() > 1 && formed.back() == '/') formed.pop_back();
    if (formed.size() > TEMPLATES_FOLDER_MAX || formed.size() >= size) {
        TemplatesFolderTooLong = true;
        return;
    }
    memcpy(folder, formed.c_str(), formed.size() + 1);
}
