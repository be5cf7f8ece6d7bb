// Searching the finished listing.
#pragma once

#include "platform.h"

void FindCommand();
void FindAgain(bool forward);

// The last search; the find dialog and FindAgain share it.
struct FindState {
    char text[2048];
    bool wholeWord;
    bool matchCase;
    bool repeatable;
};

extern FindState Find;
