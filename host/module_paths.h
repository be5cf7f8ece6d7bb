// Where the module finds its templates.
#pragma once

#include <stddef.h>

#ifdef _WIN32
#define PATH_SEPARATOR "\\"
#else
#define PATH_SEPARATOR "/"
#endif

enum { MODULE_PATH_SIZE = 260 };

// What the module appends to the templates folder for Lua's package.path,
// the longest text it forms from the folder alone.
#define INCLUDE_PATTERN PATH_SEPARATOR "Include" PATH_SEPARATOR "?.lua"

// The longest templates folder for which package.path still fits a path
// buffer. A longer one is refused: a cut package.path could name another
// folder, and Lua's default one would load modules from the current folder.
enum { TEMPLATES_FOLDER_MAX = MODULE_PATH_SIZE - 1 - (sizeof INCLUDE_PATTERN - 1) };

// The host program's folder followed by LuaScripts and Fieldscope; empty
// when it cannot be formed or is too long.
extern char TemplatesFolder[MODULE_PATH_SIZE];
// The remembered or chosen template's full path; empty when none.
extern char SelectedTemplatePath[MODULE_PATH_SIZE];
// Set when the folder was left empty for being longer than
// TEMPLATES_FOLDER_MAX.
extern bool TemplatesFolderTooLong;
