#include "primitives.h"

#include <string.h>

#include "viewer_calls.h"

int32_t AppendStyled(uint32_t style, const char* text, uint32_t length) {
    if (length == 0) length = (uint32_t)strlen(text);
    return ViewAppendStyled(text, length, style);
}
