// The listing's built-in styles and the style table handed to every viewer
// window; the command reads the table to tell the colours a template set.
#pragma once

#include <stdint.h>

#include "viewer_interface.h"

enum : uint32_t {
    STYLE_PLAIN = 0,
    STYLE_OUTPUT = 1,
    STYLE_ERROR = 2,
    STYLE_COMMENT = 3,
    STYLE_NUMBER = 4,
    STYLE_TYPE = 5,
    STYLE_NAME = 6,
    STYLE_STRING = 7,
    STYLE_PUNCTUATION = 8,
    STYLE_WARNING = 9,
    STYLE_LINENUMBER = 33,
};

extern const StyleTable ListingStyles;
