// The user's choice of template, remembered across invocations and in the
// settings file.
#pragma once

#include "module_paths.h"
#include "platform.h"

extern char SelectedTemplatePath[MODULE_PATH_SIZE];

// Returns SelectedTemplatePath when a template was chosen and still exists,
// else NULL (cancelled).
const char* ShowTemplateBrowser(HWND parent);

void LoadBrowserSettings();
void SaveBrowserSettings();

// The description of a template: its first line after "#" or "--" and the
// spaces that follow; false when the file has none.
bool ReadDescriptionLine(const char* path, char* description, size_t size);

// Folders of this name hold shared code, not templates, at any depth.
bool IsIncludeFolder(const char* name);
