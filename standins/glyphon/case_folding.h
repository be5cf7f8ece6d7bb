// Case-insensitive search folds case as the viewer's control does for a
// single-byte document: through the ANSI code page. A byte folds to another
// when its character's lower-case form is one byte of the same code page, so
// under 1252 "É" finds "é" and under 1251 "Ж" finds "ж".
#pragma once

// A table of 256 folded bytes for the current ANSI code page (GetACP); built
// once per code page.
const unsigned char* CaseFoldTable();

// The simple lower-case form of a UTF-16 character in the scripts the
// single-byte code pages hold (Latin, Greek, Cyrillic); other characters
// stay as they are.
unsigned short LowerCaseCharacter(unsigned short c);
