// What the module sets up when it is loaded and keeps until it is unloaded;
// each system's layer calls these from its own load and unload hooks.
#include "module_paths.h"
#include "system_layer.h"

void ModuleAttached() {
    FormTemplatesFolder(TemplatesFolder, sizeof TemplatesFolder);
    LoadBrowserSettings();
}

void ModuleDetaching() { SaveBrowserSettings(); }
