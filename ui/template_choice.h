// The user's choice of template, remembered across invocations and in the
// settings file.
#pragma once

#include "module_paths.h"
#include "platform.h"
#include "template_files.h"

extern char SelectedTemplatePath[MODULE_PATH_SIZE];

// Returns SelectedTemplatePath when a template was chosen and still exists,
// else NULL (cancelled).
const char* ShowTemplateBrowser(HWND parent);

void LoadBrowserSettings();
void SaveBrowserSettings();
