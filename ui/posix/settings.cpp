// The remembered template, kept in the user's configuration folder:
// $XDG_CONFIG_HOME/fieldscope/Fieldscope.ini, section Options, key Selected.
// Several runs may share the file at once: it is replaced whole by rename,
// so a reader sees the old file or the new one, never a part; and the keys
// and sections the module does not own are written back as they were.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "system_layer.h"
#include "template_choice.h"

namespace {

const char SettingsName[] = "Fieldscope.ini";

std::string SettingsFolder() {
    const char* config = getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is to be ignored, as the base directory
    // rules say.
    if (config && config[0] == '/') return std::string(config) + "/fieldscope";
    const char* home = getenv("HOME");
    return home && *home ? std::string(home) + "/.config/fieldscope" : std::string();
}

bool ReadWhole(const std::string& path, std::string& text) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    fclose(file);
    return true;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// "[Name]" gives Name; anything else is no section header.
bool SectionName(const std::string& line, std::string& name) {
    std::string t = Trimmed(line);
    if (t.size() < 2 || t[0] != '[' || t.back() != ']') return false;
    name = Trimmed(t.substr(1, t.size() - 2));
    return true;
}

bool IsSelectedKey(const std::string& line, std::string* value) {
    size_t equals = line.find('=');
    if (equals == std::string::npos || strcasecmp(Trimmed(line.substr(0, equals)).c_str(), "Selected") != 0)
        return false;
    if (value) *value = Trimmed(line.substr(equals + 1));
    return true;
}

// The first Selected value in the Options section, as the Windows profile
// functions take it; empty when there is none.
std::string SelectedValue(const std::vector<std::string>& lines) {
    bool inOptions = false;
    std::string name, value;
    for (const std::string& line : lines) {
        if (SectionName(line, name))
            inOptions = strcasecmp(name.c_str(), "Options") == 0;
        else if (inOptions && IsSelectedKey(line, &value))
            return value;
    }
    return std::string();
}

// The file's lines with Selected set in Options: the first such key is
// replaced, else one is added at the end of the section, else the section is
// added at the end.
std::vector<std::string> WithSelected(std::vector<std::string> lines, const std::string& path) {
    std::string entry = "Selected=" + path;
    std::string name;
    long sectionEnd = -1;  // after the last non-empty line of Options
    bool inOptions = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (SectionName(lines[i], name)) {
            inOptions = strcasecmp(name.c_str(), "Options") == 0;
            if (inOptions && sectionEnd < 0) sectionEnd = (long)i + 1;
            continue;
        }
        if (!inOptions) continue;
        if (IsSelectedKey(lines[i], nullptr)) {
            lines[i] = entry;
            return lines;
        }
        if (!Trimmed(lines[i]).empty()) sectionEnd = (long)i + 1;
    }
    if (sectionEnd >= 0) {
        lines.insert(lines.begin() + sectionEnd, entry);
    } else {
        lines.push_back("[Options]");
        lines.push_back(entry);
    }
    return lines;
}

// Writes beside the settings file and renames over it; false when any step
// fails, leaving the old file in place.
bool ReplaceFile(const std::string& folder, const std::string& text) {
    std::string path = folder + "/" + SettingsName;
    std::string temporary = folder + "/." + SettingsName + ".XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0) return false;
    struct stat old;
    if (stat(path.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        if (ok) done += (size_t)n;
    }
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        int failure = errno;
        unlink(temporary.c_str());
        errno = failure;
    }
    return ok;
}

}  // namespace

void LoadBrowserSettings() {
    SelectedTemplatePath[0] = '\0';
    std::string folder = SettingsFolder(), text;
    if (folder.empty() || !ReadWhole(folder + "/" + SettingsName, text)) return;
    std::string selected = SelectedValue(SplitLines(text));
    // Only an absolute path names the same file from every working folder;
    // a damaged value names a missing file or a folder, and is dropped.
    if (selected.empty() || selected[0] != '/' || selected.size() >= sizeof SelectedTemplatePath) return;
    if (PathIsDirectoryA(selected.c_str()) || !PathFileExistsA(selected.c_str())) return;
    memcpy(SelectedTemplatePath, selected.c_str(), selected.size() + 1);
}

void SaveBrowserSettings() {
    std::string folder = SettingsFolder();
    if (!SelectedTemplatePath[0] || SelectedTemplatePath[0] != '/' || folder.empty()) return;
    std::string text;
    ReadWhole(folder + "/" + SettingsName, text);
    std::vector<std::string> lines = SplitLines(text);
    // An unchanged choice leaves the file alone.
    if (SelectedValue(lines) == SelectedTemplatePath) return;
    mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    std::string written;
    for (const std::string& line : WithSelected(lines, SelectedTemplatePath)) written += line + "\n";
    // The run itself went well; only the next one will not preselect it.
    if (!ReplaceFile(folder, written))
        fprintf(stderr, "fieldscope: cannot remember the template in %s/%s: %s\n", folder.c_str(), SettingsName,
                strerror(errno));
}
