/*
 * Storage for the paths and the flag declared in module_paths.h.
 */
#include "module_paths.h"

char TemplatesFolder[MODULE_PATH_SIZE];
char SelectedTemplatePath[MODULE_PATH_SIZE];
bool TemplatesFolderTooLong;
