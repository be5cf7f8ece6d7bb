// A folder's entries on Linux. Links count as what they point to, as the
// templates folder in the build tree is one; an entry that cannot be looked
// at (a dangling link) is left out.
#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "system_layer.h"

bool ListFolder(const char* folder, FolderEntryFunction found, void* context) {
    DIR* directory = opendir(folder);
    if (!directory) return false;
    while (const dirent* entry = readdir(directory)) {
        std::string path = std::string(folder) + "/" + entry->d_name;
        struct stat info;
        if (stat(path.c_str(), &info) != 0) continue;
        found(context, entry->d_name, S_ISDIR(info.st_mode));
    }
    closedir(directory);
    return true;
}
