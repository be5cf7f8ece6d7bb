/*
 * Builds the ordered list of templates folders, walks them for template files, resolves the
 * template -t names and prints the --list output. TemplateFoldersInOrder picks the folders.
 * FindTemplates runs one Walk over them, and each entry's `folder` is an index into that same
 * vector, so ListTemplates must be given the vector FindTemplates walked. Entries come out folder
 * by folder, so a search from the front finds the earlier folder's template first.
 * RememberedTemplate reads the settings file on its own.
 */
#include "template_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

#include "install_layout.h"
#include "template_files.h"

namespace {

// A description longer than this is cut at a word, as a list line.
const size_t DescriptionLimit = 300;

// Gives an absolute path with links resolved, or an empty string when realpath fails, for example
// because the path does not exist. Resolved paths let two names for one folder compare equal.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Text from a template file as the terminal is to show it: control
// characters become dots, so that a file name or description cannot steer
// the terminal.
std::string Shown(std::string text) {
    // Only bytes 0x00–0x1F and 0x7F are replaced, so bytes from 0x80 up pass and multibyte UTF-8
    // stays whole.
    for (char& c : text)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '.';
    return text;
}

// The description line as the browser takes it (after "#" or "--" and the
// spaces that follow), whole, or cut at a word with "...". Only a regular
// file is opened: the walk has checked, and a FIFO would wait for a writer.
std::string Description(const std::string& path) {
    // With O_NONBLOCK, a read-only open of a FIFO returns at once instead of waiting for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "";
    // A single read of up to DescriptionLimit + 63 bytes leaves room for the marker, its spaces
    // and a description at the full limit.
    char buffer[DescriptionLimit + 64];
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) return "";
    std::string line(buffer, (size_t)n);
    // The line is whole when its newline fell inside what was read, or the file was shorter than
    // the buffer. Otherwise the line ran on past the buffer and gets " ..." even when it is under
    // the limit.
    bool whole = line.find('\n') != std::string::npos || (size_t)n < sizeof buffer - 1;
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start;
    if (line.compare(0, 1, "#") == 0)
        start = 1;
    else if (line.compare(0, 2, "--") == 0)
        start = 2;
    else
        return "";
    while (start < line.size() && line[start] == ' ') ++start;
    line = line.substr(start);
    // rfind looks for a space at position 300 or earlier. For a 350-character text with its last
    // such space at 290, the result is the first 290 characters plus " ...". With no space there,
    // or only at position 0, it is cut at 300.
    if (line.size() > DescriptionLimit || !whole) {
        size_t cut = line.rfind(' ', DescriptionLimit);
        line = line.substr(0, cut == std::string::npos || cut == 0 ? DescriptionLimit : cut) + " ...";
    }
    return Shown(line);
}

// Walks depth first. `visited` holds the device and inode of every folder entered during one
// FindTemplates call, across all top folders, so a folder reached again through a link or a later
// top folder is walked only the first time.
struct Walk {
    const std::vector<TemplateFolder>& folders;
    std::vector<TemplateEntry>& found;
    std::set<std::pair<dev_t, ino_t>> visited;

    void Folder(const std::string& folder, size_t index) {
        struct stat self;
        // stat follows links, so the identity recorded is that of the folder the link points to.
        if (stat(folder.c_str(), &self) != 0 || !visited.insert({self.st_dev, self.st_ino}).second) return;
        DIR* directory = opendir(folder.c_str());
        if (!directory) return;
        std::vector<std::string> names;
        while (const dirent* entry = readdir(directory))
            if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
        closedir(directory);
        // Names are sorted bytewise so the walk does not depend on readdir's order; FindTemplates
        // then re-sorts each folder's entries by listed name.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            std::string path = folder + "/" + name;
            struct stat info;
            // A link counts as what it points to; one that points nowhere,
            // a FIFO, a device or a socket is no template.
            if (stat(path.c_str(), &info) != 0) continue;
            if (S_ISDIR(info.st_mode)) {
                // Folders that IsIncludeFolder accepts are skipped. Subfolders keep the top
                // folder's index, so their templates share its origin.
                if (!IsIncludeFolder(name.c_str())) Folder(path, index);
            } else if (S_ISREG(info.st_mode)) {
                TemplateEntry entry;
                char listName[PATH_MAX];
                TemplateListName(name.c_str(), listName, sizeof listName);
                entry.name = Shown(listName);
                entry.description = Description(path);
                entry.path = path;
                entry.folder = index;
                entry.signatures = ReadTemplateSignatures(path.c_str());
                found.push_back(std::move(entry));
            }
        }
    }
};

// Matches, ignoring case, either the listed name or the file name after the last '/'.
bool NameIs(const TemplateEntry& entry, const std::string& wanted) {
    const char* slash = strrchr(entry.path.c_str(), '/');
    return !strcasecmp(entry.name.c_str(), wanted.c_str()) || !strcasecmp(slash ? slash + 1 : "", wanted.c_str());
}

}  // namespace

std::vector<TemplateFolder> TemplateFoldersInOrder(const std::string& only, std::string& problem) {
    std::vector<TemplateFolder> folders;
    std::string given = only;
    const char* environment = getenv("FIELDSCOPE_TEMPLATES");
    const char* source = "--templates";
    // --templates wins. An empty FIELDSCOPE_TEMPLATES counts as unset.
    if (given.empty() && environment && *environment) {
        given = environment;
        source = "FIELDSCOPE_TEMPLATES";
    }
    // A named folder is the only folder, with an empty origin. The default folders are not added
    // even when the named one fails; then the result is empty and `problem` is set.
    if (!given.empty()) {
        struct stat info;
        if (stat(given.c_str(), &info) != 0)
            problem = std::string(source) + " " + given + ": " + strerror(errno);
        else if (!S_ISDIR(info.st_mode))
            problem = std::string(source) + " " + given + ": not a folder";
        else
            folders.push_back({RealPath(given), ""});
        return folders;
    }
    // Either default folder may be missing, in which case RealPath gives an empty string. The
    // installed folder is left out when it resolves to the same path as the user's.
    std::string user = RealPath(UserTemplatesFolder()), installed = RealPath(InstalledTemplatesFolder());
    if (IsDirectory(user)) folders.push_back({user, "user"});
    if (IsDirectory(installed) && installed != user) folders.push_back({installed, "installed"});
    return folders;
}

std::vector<TemplateEntry> FindTemplates(const std::vector<TemplateFolder>& folders) {
    std::vector<TemplateEntry> found;
    // One Walk serves every folder, so `visited` spans them all.
    Walk walk{folders, found, {}};
    for (size_t i = 0; i < folders.size(); ++i) {
        size_t first = found.size();
        walk.Folder(folders[i].path, i);
        // Only the entries just added for this folder are sorted, by listed name ignoring case.
        // The stable sort keeps the walk's bytewise order among names that compare equal.
        std::stable_sort(found.begin() + (long)first, found.end(), [](const TemplateEntry& a, const TemplateEntry& b) {
            return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
        });
    }
    return found;
}

std::string ResolveTemplate(const std::vector<TemplateEntry>& entries, const std::string& wanted, std::string& problem) {
    // A name without '/' is looked up among the entries first, taking the first match in folder
    // order. Only after that is it tried as a file in the working folder.
    if (wanted.find('/') == std::string::npos) {
        for (const TemplateEntry& entry : entries)
            if (NameIs(entry, wanted)) return entry.path;
        // A file in the working folder, named without a path.
        if (access(wanted.c_str(), F_OK) != 0) {
            problem = "no such template: " + wanted;
            return "";
        }
    }
    struct stat info;
    // A path, or a working-folder file, must exist and be a regular file; stat follows links.
    if (stat(wanted.c_str(), &info) != 0) {
        problem = wanted + ": " + strerror(errno);
        return "";
    }
    if (!S_ISREG(info.st_mode)) {
        problem = wanted + ": not a regular file";
        return "";
    }
    return RealPath(wanted);
}

std::string FolderOf(const std::vector<TemplateFolder>& folders, const std::string& templatePath) {
    for (const TemplateFolder& folder : folders)
        if (templatePath.compare(0, folder.path.size() + 1, folder.path + "/") == 0) return folder.path;
    return folders.empty() ? std::string() : folders.back().path;
}

std::string IncludePath(const std::vector<TemplateFolder>& folders) {
    std::string path;
    // Two folders "/u" and "/i" give "/u/Include/?.lua;/i/Include/?.lua".
    for (const TemplateFolder& folder : folders) path += (path.empty() ? "" : ";") + folder.path + "/Include/?.lua";
    return path;
}

void ListTemplates(FILE* out, const std::vector<TemplateFolder>& folders, const std::vector<TemplateEntry>& entries,
                   bool verbose) {
    std::vector<const TemplateEntry*> rows;
    for (const TemplateEntry& entry : entries) rows.push_back(&entry);
    // By name; among equal names the earlier folder's first, as -t finds it.
    std::stable_sort(rows.begin(), rows.end(), [](const TemplateEntry* a, const TemplateEntry* b) {
        return strcasecmp(a->name.c_str(), b->name.c_str()) < 0;
    });
    for (const TemplateEntry* row : rows) {
        // An empty origin marks the single named folder, whose listing leaves out the origin
        // column.
        const char* origin = folders[row->folder].origin;
        if (*origin)
            fprintf(out, "%-24s %-9s  %s\n", row->name.c_str(), origin, row->description.c_str());
        else
            fprintf(out, "%-24s %s\n", row->name.c_str(), row->description.c_str());
        if (verbose) fprintf(out, "    path: %s\n", Shown(row->path).c_str());
        fputs(DescribeSignatures(row->signatures, verbose).c_str(), out);
    }
}

std::string RememberedTemplate() {
    std::string folder;
    const char* config = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    // XDG_CONFIG_HOME counts only when it is absolute; otherwise HOME/.config is used.
    if (config && config[0] == '/')
        folder = std::string(config) + "/fieldscope";
    else if (home && *home)
        folder = std::string(home) + "/.config/fieldscope";
    else
        return "";
    FILE* file = fopen((folder + "/Fieldscope.ini").c_str(), "r");
    if (!file) return "";
    std::string remembered;
    char line[1024];
    bool inOptions = false;
    // Only the first Selected= inside an [Options] section is kept. Section headers and the key
    // match ignoring case, and the value is not trimmed.
    while (fgets(line, sizeof line, file)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '[')
            inOptions = strcasecmp(line, "[Options]") == 0;
        else if (inOptions && strncasecmp(line, "Selected=", 9) == 0 && remembered.empty())
            remembered = line + 9;
    }
    fclose(file);
    return remembered;
}
