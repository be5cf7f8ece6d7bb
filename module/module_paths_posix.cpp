#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "module_paths.h"

// FIELDSCOPE_TEMPLATES names the templates folder directly; otherwise it lies
// beside the host program, as on Windows.
void FormTemplatesFolder(char* folder, size_t size) {
    folder[0] = '\0';
    const char* chosen = getenv("FIELDSCOPE_TEMPLATES");
    if (chosen && *chosen) {
        if (strlen(chosen) < size) strcpy(folder, chosen);
        return;
    }
    char program[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) return;
    program[length] = '\0';
    char* slash = strrchr(program, '/');
    if (slash) *slash = '\0';
    int formed = snprintf(folder, size, "%s/LuaScripts/Fieldscope", program);
    if (formed < 0 || (size_t)formed >= size) folder[0] = '\0';
}
