// What makes a file in the templates folder a template, and how the template
// list names and describes it: the same rules for the module's browser and
// for the command's own list.
#pragma once

#include <stddef.h>

// Folders of this name hold shared code, not templates, at any depth.
bool IsIncludeFolder(const char* name);

// The description of a template: its first line after "#" or "--" and the
// spaces that follow; false when the file has none.
bool ReadDescriptionLine(const char* path, char* description, size_t size);

// The file name without its extension, as Windows removes one: the
// extension starts at the last "." and must not hold a space. So ".hidden"
// shows as an empty name, "my.file v2" keeps its name, "a.b.lua" shows as
// "a.b". Cut to fit `size` bytes.
void TemplateListName(const char* fileName, char* name, size_t size);
