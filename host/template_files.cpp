#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "template_files.h"

#ifdef _WIN32
#define strcasecmp _stricmp
#endif

bool IsIncludeFolder(const char* name) { return strcasecmp(name, "Include") == 0; }

bool ReadDescriptionLine(const char* path, char* description, size_t size) {
    FILE* file = fopen(path, "rt");
    if (!file) return false;
    char line[256];
    bool found = fgets(line, sizeof line, file) != NULL;
    fclose(file);
    if (!found) return false;
    const char* text;
    if (line[0] == '#')
        text = line + 1;
    else if (line[0] == '-' && line[1] == '-')
        text = line + 2;
    else
        return false;
    while (*text == ' ') ++text;
    size_t length = strlen(text);
    if (length && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
        --length;
#ifndef _WIN32
        // Text mode reads CR LF as LF on Windows; do the same here.
        if (text[length] == '\n' && length && text[length - 1] == '\r') --length;
#endif
    }
    if (length >= size) length = size - 1;
    memcpy(description, text, length);
    description[length] = '\0';
    return true;
}

void TemplateListName(const char* fileName, char* name, size_t size) {
    if (size == 0) return;
    // In a double-byte code page neither "." nor " " is ever the second byte
    // of a character, so a byte scan finds what a character scan finds.
    const char* extension = NULL;
    for (const char* p = fileName; *p; ++p) {
        if (*p == ' ')
            extension = NULL;
        else if (*p == '.')
            extension = p;
    }
    size_t length = extension ? (size_t)(extension - fileName) : strlen(fileName);
    if (length >= size) length = size - 1;
    memcpy(name, fileName, length);
    name[length] = '\0';
}
