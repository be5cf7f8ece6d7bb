// The remembered template, kept in the user's configuration folder:
// $XDG_CONFIG_HOME/fieldscope/Fieldscope.ini, section Options, key Selected.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "template_choice.h"

// Uses XDG_CONFIG_HOME when it is set and not empty, else HOME/.config. An empty result means
// there is nowhere to read or write, and both functions then do nothing.
static std::string SettingsFolder() {
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config && *config) return std::string(config) + "/fieldscope";
    const char* home = getenv("HOME");
    return home && *home ? std::string(home) + "/.config/fieldscope" : std::string();
}

void LoadBrowserSettings() {
    SelectedTemplatePath[0] = '\0';
    std::string folder = SettingsFolder();
    if (folder.empty()) return;
    FILE* file = fopen((folder + "/Fieldscope.ini").c_str(), "r");
    if (!file) return;
    char line[1024];
    bool inOptions = false;
    while (fgets(line, sizeof line, file)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '[') {
            // A header is compared whole, ignoring case; any other section ends Options until the
            // next [Options].
            inOptions = strcasecmp(line, "[Options]") == 0;
        } else if (inOptions && strncasecmp(line, "Selected=", 9) == 0) {
            // A value too long for SelectedTemplatePath is skipped, not cut.
            if (strlen(line + 9) < sizeof SelectedTemplatePath) strcpy(SelectedTemplatePath, line + 9);
        }
    }
    fclose(file);
    // Only an existing file is kept; a folder or a missing path clears the choice.
    if (!SelectedTemplatePath[0] || PathIsDirectoryA(SelectedTemplatePath) || !PathFileExistsA(SelectedTemplatePath))
        SelectedTemplatePath[0] = '\0';
}

void SaveBrowserSettings() {
    std::string folder = SettingsFolder();
    if (!SelectedTemplatePath[0] || folder.empty()) return;
    // Creates the parent first, then the folder. A mkdir that fails because the folder exists is
    // ignored, and fopen decides whether saving goes ahead.
    mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    FILE* file = fopen((folder + "/Fieldscope.ini").c_str(), "w");
    if (!file) return;
    fprintf(file, "[Options]\nSelected=%s\n", SelectedTemplatePath);
    fclose(file);
}
