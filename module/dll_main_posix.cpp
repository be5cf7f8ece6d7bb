// Loading and unloading the shared object stand for DLL attach and detach.
#include "module_paths.h"
#include "template_choice.h"

char TemplatesFolder[MODULE_PATH_SIZE];

__attribute__((constructor)) static void ModuleAttach() {
    FormTemplatesFolder(TemplatesFolder, sizeof TemplatesFolder);
    LoadBrowserSettings();
}

__attribute__((destructor)) static void ModuleDetach() { SaveBrowserSettings(); }
