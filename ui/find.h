// Searching the finished listing.
#pragma once

#include "platform.h"

void FindCommand();
void FindAgain(bool forward);

// The platform's find dialog; true when the user asked to search for a
// non-empty text.
bool RunFindDialog(HWND owner);

struct FindState {
    char text[2048];
    bool wholeWord;
    bool matchCase;
    bool repeatable;
};

extern FindState Find;
