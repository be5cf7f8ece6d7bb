#include "template_name.h"

#include <string.h>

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
