// Where the module finds its templates.
#pragma once

#include <stddef.h>

#ifdef _WIN32
#define PATH_SEPARATOR "\\"
#else
#define PATH_SEPARATOR "/"
#endif

enum { MODULE_PATH_SIZE = 260 };

// The host program's folder followed by LuaScripts and Fieldscope; empty
// when that does not fit the buffer.
extern char TemplatesFolder[MODULE_PATH_SIZE];

void FormTemplatesFolder(char* folder, size_t size);
