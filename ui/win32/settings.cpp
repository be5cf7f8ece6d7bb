// The remembered template, kept beside the module: Fieldscope.hem keeps it in
// Fieldscope.ini, section Options, key Selected.
#include "module_resources.h"
#include "system_layer.h"
#include "template_choice.h"

// The module's own path with ".ini" in place of its extension; false when
// the path does not fit the buffer.
static bool SettingsFilePath(char* path, DWORD size) {
    DWORD length = GetModuleFileNameA(ModuleInstance, path, size);
    if (length == 0 || length >= size) return false;
    return PathRenameExtensionA(path, ".ini") != FALSE;
}

void LoadBrowserSettings() {
    SelectedTemplatePath[0] = '\0';
    char path[MAX_PATH];
    if (!SettingsFilePath(path, sizeof path)) return;
    GetPrivateProfileStringA("Options", "Selected", "", SelectedTemplatePath, sizeof SelectedTemplatePath, path);
    // A template that has gone, or a folder, is forgotten.
    if (!SelectedTemplatePath[0] || !PathFileExistsA(SelectedTemplatePath) || PathIsDirectoryA(SelectedTemplatePath))
        SelectedTemplatePath[0] = '\0';
}

void SaveBrowserSettings() {
    if (!SelectedTemplatePath[0]) return;
    char path[MAX_PATH];
    if (!SettingsFilePath(path, sizeof path)) return;
    WritePrivateProfileStringA("Options", "Selected", SelectedTemplatePath, path);
}
