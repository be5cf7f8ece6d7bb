// The template's print output and its Lua errors, as styled listing text.
#include <string.h>

#include "listing_styles.h"
#include "script_runtime.h"
#include "viewer_calls.h"

int32_t OnScriptPrint(const char* text) {
    ViewSetStyle(STYLE_OUTPUT);
    return ViewAppend(text);
}

// The length of the location ("chunk:line") in front of the first ": ", or
// -1 when the message has none.
static ptrdiff_t LocationLength(const char* message) {
    const char* separator = strstr(message, ": ");
    if (!separator) return -1;
    for (ptrdiff_t i = separator - message; i-- > 0;) {
        if (message[i] == ':') return separator - message;
        if (message[i] < '0' || message[i] > '9') return -1;
    }
    return -1;
}

int32_t OnScriptError(const char* message) {
    ViewSetStyle(STYLE_ERROR);
    ViewSetIndent(0);
    ViewAppend("\r\r");
    ptrdiff_t location = LocationLength(message);
    if (location >= 0) {
        ViewAppendStyled(message, (uint32_t)location, STYLE_ERROR);
        ViewAppend("\r");
        message += location + 2;
    }
    return ViewAppend(message);
}
