// A listing line taken apart for programs: a declaration's type, name,
// index, value and comment, found by the styles the library gave them, and
// the value as a number when it is one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct TextSpan {
    size_t start = 0;
    size_t length = 0;
    bool present = false;
};

struct LineParts {
    // A declaration starts (after the viewer's indentation) with a type run;
    // any other line is kept as text.
    bool declaration = false;
    TextSpan type, name, index, value, comment;
    // The text in the warning and error styles, without a comment's "//".
    std::string warning, error;
    enum class Number { None, Integer, Real } number = Number::None;
    int64_t integer = 0;  // a whole number within +-2^53, exact as a double
    TextSpan real;        // a real's text, already in JSON's number syntax
};

// `styles` holds one style per byte of `text`.
LineParts SplitListingLine(const char* text, const uint8_t* styles, size_t length);

// An index that is a plain decimal number, as JSON writes it unquoted.
bool IndexIsNumber(const char* text, const TextSpan& index);
