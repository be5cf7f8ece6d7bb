/*
 * Recognises Include folders by name, ignoring case. Reads a template's description from its first
 * line when that line starts with # or --, skipping leading spaces and dropping the line ending.
 */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "template_choice.h"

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
    // The text is cut to fit size bytes with its terminator, which needs a size of at least 1.
    if (length >= size) length = size - 1;
    memcpy(description, text, length);
    description[length] = '\0';
    return true;
}
