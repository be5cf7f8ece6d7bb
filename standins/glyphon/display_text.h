// Listing text as a terminal shows it: the ANSI code page's characters as
// code points, control characters as dots so that a template cannot steer
// the terminal. A run is decoded whole, so that the characters of
// multi-byte code pages (932, 65001...) keep their bytes together.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "desktop.h"

class DisplayText {
public:
    // Takes the ANSI code page as it is now.
    DisplayText();

    // Appends the characters of `count` bytes; with `sizes`, how many bytes
    // each character took.
    void Decode(const char* text, size_t count, std::vector<uint32_t>& points, std::vector<uint8_t>* sizes = nullptr);

private:
    // The code page reads ASCII as ASCII, with no byte in it that shifts or
    // combines (as UTF-7, ISO-2022 or EBCDIC do).
    bool asciiAsIs_ = false;
    std::vector<WCHAR> wide_;
};
