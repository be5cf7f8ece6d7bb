// The user's choice of template, remembered across invocations and in the
// settings file.
#pragma once

#include "module_paths.h"
#include "platform.h"
#include "template_files.h"

extern char SelectedTemplatePath[MODULE_PATH_SIZE];
