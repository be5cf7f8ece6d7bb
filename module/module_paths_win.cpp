#include <string.h>

#include "module_paths.h"
#include "platform.h"

// The folder of the host program (the process's main module, not this DLL)
// followed by LuaScripts\Fieldscope. A program path that leaves no room for
// that in the buffer gives an empty folder, which the invocation reports as
// missing, rather than a cut one that could name some other folder.
void FormTemplatesFolder(char* folder, size_t size) {
    static const char subfolder[] = "\\LuaScripts\\Fieldscope";
    DWORD length = GetModuleFileNameA(NULL, folder, (DWORD)size);
    // A full buffer means the path was cut (and, on old systems, left
    // unterminated).
    if (length == 0 || length >= size) {
        folder[0] = '\0';
        return;
    }
    char* separator = strrchr(folder, '\\');
    if (!separator) {
        folder[0] = '\0';
        return;
    }
    size_t kept = (size_t)(separator - folder);
    if (kept + sizeof subfolder > size) {
        folder[0] = '\0';
        return;
    }
    memcpy(folder + kept, subfolder, sizeof subfolder);
}
