// A long listing on a terminal goes through the user's pager, as git does:
// $FIELDSCOPE_PAGER, else $PAGER, else "less -R" (with LESS=FRX when LESS is
// unset). An empty pager or "cat" means none. Never when standard output is
// not a terminal.
#pragma once

#include <stddef.h>

class ListingDocument;

// The number of terminal rows the listing takes, its lines wrapped at
// `columns` (with room for the address bar and fold column), plus `extra`.
size_t ListingRows(const ListingDocument& listing, size_t columns, size_t extra);

// Starts the pager when standard output is a terminal and `rows` do not fit
// on its screen; standard output then feeds the pager, and the program
// waits for the pager when it exits. Returns whether a pager runs.
bool PageLongOutput(const ListingDocument& listing, size_t extraRows);

// The pager command the user asked for, empty when none.
const char* PagerCommand();
