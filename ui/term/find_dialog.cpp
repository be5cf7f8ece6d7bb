// On the terminal the listing is printed whole and searched with the
// terminal's own tools, so the find dialog never opens.
#include "find.h"

bool RunFindDialog(HWND) { return false; }
