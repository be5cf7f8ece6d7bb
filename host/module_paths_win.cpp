#include <string.h>

#include "module_paths.h"
#include "platform.h"
#include "system_layer.h"

// The folder of the host program (the process's main module, not this DLL)
// followed by LuaScripts\Fieldscope. A folder too long for the paths formed
// from it is left empty and marked, and the invocation refuses it, rather
// than a cut one that could name some other folder.
void FormTemplatesFolder(char* folder, size_t size) {
    static const char subfolder[] = "\\LuaScripts\\Fieldscope";
    folder[0] = '\0';
    TemplatesFolderTooLong = false;
    char program[1024];
    DWORD length = GetModuleFileNameA(NULL, program, (DWORD)sizeof program);
    if (length == 0) return;
    // A full buffer means the path was cut (and, on old systems, left
    // unterminated): it is longer than any folder the module takes.
    if (length >= sizeof program) {
        TemplatesFolderTooLong = true;
        return;
    }
    char* separator = strrchr(program, '\\');
    if (!separator) return;
    size_t kept = (size_t)(separator - program);
    size_t total = kept + sizeof subfolder - 1;
    if (total > TEMPLATES_FOLDER_MAX || total >= size) {
        TemplatesFolderTooLong = true;
        return;
    }
    memcpy(folder, program, kept);
    memcpy(folder + kept, subfolder, sizeof subfolder);
}
