#include "case_folding.h"

#include <mutex>

#include "desktop.h"

unsigned short LowerCaseCharacter(unsigned short c) {
    auto even = [c](unsigned first, unsigned last) { return c >= first && c <= last && c % 2 == 0; };
    auto odd = [c](unsigned first, unsigned last) { return c >= first && c <= last && c % 2 == 1; };
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    // Latin Extended-A pairs an upper-case letter with the next one. U+0130
    // (I with dot) folds to two characters and is left alone.
    if (even(0x100, 0x12F) || even(0x132, 0x137) || odd(0x139, 0x148) || even(0x14A, 0x177) || odd(0x179, 0x17E))
        return c + 1;
    if (c == 0x178) return 0xFF;
    if (even(0x218, 0x21B)) return c + 1;
    // Greek, the final sigma folding to sigma as case folding has it.
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 0x20;
    if (c == 0x3C2) return 0x3C3;
    // Cyrillic.
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (even(0x460, 0x481) || even(0x48A, 0x4BF) || odd(0x4C1, 0x4CE) || even(0x4D0, 0x52F)) return c + 1;
    if (c == 0x4C0) return 0x4CF;
    return c;
}

namespace {

void BuildTable(unsigned char* table) {
    for (unsigned b = 0; b < 0x80; b++) table[b] = (unsigned char)(b >= 'A' && b <= 'Z' ? b + 0x20 : b);
    // Each byte alone, so that a lead byte of a double-byte code page
    // converts to nothing and keeps its value.
    for (unsigned b = 0x80; b < 0x100; b++) {
        table[b] = (unsigned char)b;
        char byte = (char)b;
        WCHAR wide[4];
        if (MultiByteToWideChar(CP_ACP, 0, &byte, 1, wide, 4) != 1) continue;
        WCHAR lower = LowerCaseCharacter(wide[0]);
        if (lower == wide[0]) continue;
        char back[8];
        BOOL usedDefault = FALSE;
        if (WideCharToMultiByte(CP_ACP, 0, &lower, 1, back, sizeof back, nullptr, &usedDefault) != 1 || usedDefault)
            continue;
        table[b] = (unsigned char)back[0];
    }
}

}  // namespace

const unsigned char* CaseFoldTable() {
    static std::mutex lock;
    static unsigned char table[256];
    static UINT builtFor;
    static bool built;
    std::lock_guard<std::mutex> guard(lock);
    UINT codePage = GetACP();
    if (!built || builtFor != codePage) {
        BuildTable(table);
        builtFor = codePage;
        built = true;
    }
    return table;
}
