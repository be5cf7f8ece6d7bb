// The name the template list shows for a file, the same on both systems.
#pragma once

#include <stddef.h>

// The file name without its extension, as Windows removes one: the
// extension starts at the last "." and must not hold a space. So ".hidden"
// shows as an empty name, "my.file v2" keeps its name, "a.b.lua" shows as
// "a.b". Cut to fit `size` bytes.
void TemplateListName(const char* fileName, char* name, size_t size);
