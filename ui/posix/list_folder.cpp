// A folder's entries on Linux. Links count as what they point to, as the
// templates folder in the build tree is one; an entry that cannot be looked
// at (a dangling link) is left out, and so is anything but a folder or a
// regular file: reading a FIFO would wait for a writer, a device might
// never end. A link to the folder itself or one of its parents is left out
// too, so that a walk through it ends.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "system_layer.h"

static bool LeadsBack(const char* resolvedFolder, const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return true;
    size_t length = strlen(resolved);
    return strncmp(resolvedFolder, resolved, length) == 0 &&
           (resolvedFolder[length] == '\0' || resolvedFolder[length] == '/' || length == 1);
}

bool ListFolder(const char* folder, FolderEntryFunction found, void* context) {
    DIR* directory = opendir(folder);
    if (!directory) return false;
    char resolvedFolder[PATH_MAX];
    if (!realpath(folder, resolvedFolder)) resolvedFolder[0] = '\0';
    while (const dirent* entry = readdir(directory)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        std::string path = std::string(folder) + "/" + entry->d_name;
        struct stat info;
        if (stat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            struct stat link;
            if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && LeadsBack(resolvedFolder, path)) continue;
            found(context, entry->d_name, true);
        } else if (S_ISREG(info.st_mode)) {
            found(context, entry->d_name, false);
        }
    }
    closedir(directory);
    return true;
}
