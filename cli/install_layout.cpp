/*
 * Finds where the program's module and template folders are. The copy next to the executable is
 * preferred; otherwise the path is built relative to the program folder from the build-set install
 * layout. User templates go under the XDG data home, or else under HOME.
 */
#include "install_layout.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop.h"

// Set by the build from the install layout; these defaults match it.
#ifndef FIELDSCOPE_LIB_FROM_BIN
#define FIELDSCOPE_LIB_FROM_BIN "../lib/fieldscope"
#endif
#ifndef FIELDSCOPE_DATA_FROM_BIN
#define FIELDSCOPE_DATA_FROM_BIN "../share/fieldscope"
#endif

namespace {
const char ModuleName[] = "Fieldscope.so";
}

// stat follows symbolic links, so a link to a directory counts. An empty path is always false.
bool IsDirectory(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ProgramFolder() {
    char path[PATH_MAX];
    DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
    // A length that fills the whole buffer means the path was cut short, so the current directory
    // is used instead.
    if (length == 0 || length >= sizeof path) return ".";
    char* slash = strrchr(path, '/');
    if (slash) *slash = '\0';
    return path;
}

std::string ModulePath() {
    std::string program = ProgramFolder();
    std::string beside = program + "/" + ModuleName;
    if (IsFile(beside)) return beside;
    // The macro is a string literal, so it joins the two around it into one literal.
    return program + "/" FIELDSCOPE_LIB_FROM_BIN "/" + ModuleName;
}

std::string InstalledTemplatesFolder() {
    std::string program = ProgramFolder();
    std::string beside = program + "/LuaScripts/Fieldscope";
    if (IsDirectory(beside)) return beside;
    return program + "/" FIELDSCOPE_DATA_FROM_BIN "/templates";
}

std::string UserTemplatesFolder() {
    const char* data = getenv("XDG_DATA_HOME");
    // The XDG rules ignore a relative path here.
    if (data && data[0] == '/') return std::string(data) + "/fieldscope/templates";
    const char* home = getenv("HOME");
    // With HOME unset or empty, there is no user folder, and the empty string is returned.
    if (!home || !*home) return "";
    return std::string(home) + "/.local/share/fieldscope/templates";
}
