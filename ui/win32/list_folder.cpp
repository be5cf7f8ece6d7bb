// A folder's entries on Windows.
#include <stdio.h>
#include <string.h>

#include "system_layer.h"

// Calls found with the context, each entry's name and whether it is a folder; false when the
// search pattern overflows MAX_PATH or the search cannot start.
bool ListFolder(const char* folder, FolderEntryFunction found, void* context) {
    char pattern[MAX_PATH];
    size_t length = strlen(folder);
    // A trailing backslash gets none added: "C:\" gives "C:\*.*".
    const char* separator = length && folder[length - 1] == '\\' ? "" : "\\";
    int formed = snprintf(pattern, sizeof pattern, "%s%s*.*", folder, separator);
    if (formed < 0 || (size_t)formed >= sizeof pattern) return false;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        found(context, entry.cFileName, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return true;
}
