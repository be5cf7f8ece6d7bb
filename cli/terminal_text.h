// Text typed on the terminal, in the locale's encoding, as the listing holds
// text: in the ANSI code page.
#pragma once

#include <string>

// Converts `text` to the ANSI code page (GetACP). False, with `problem`
// saying why, when it is not valid in the locale's encoding or has a
// character the code page lacks. Under the C locale, non-ASCII text is taken
// as UTF-8, what terminals send nowadays.
bool TerminalTextToAnsi(const std::string& text, std::string& ansi, std::string& problem);
