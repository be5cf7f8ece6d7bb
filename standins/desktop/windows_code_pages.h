// Where Windows converts text differently from iconv: the facts that
// scripts/wine-code-pages takes from Windows' own tables.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct WindowsByte {
    uint16_t codePage;
    uint8_t byte;
    uint16_t character;
};

// What Windows writes for a character: one byte, or a lead byte (high) and
// a trail byte.
struct WindowsCharacter {
    uint16_t character;
    uint16_t bytes;
};

// Both sorted by character.
struct WindowsCharacters {
    uint16_t codePage;
    const WindowsCharacter* bestFit;  // for what iconv cannot write
    size_t bestFitCount;
    const WindowsCharacter* own;  // for what iconv writes otherwise
    size_t ownCount;
};

// Sorted by code page, then byte.
extern const WindowsByte WindowsBytes[];
extern const size_t WindowsByteCount;
extern const WindowsCharacters WindowsCharacterTables[];
extern const size_t WindowsCharacterTableCount;
