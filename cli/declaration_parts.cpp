#include "declaration_parts.h"

#include <string.h>

#include "listing_styles.h"

namespace {

const uint64_t LargestExact = 1ull << 53;  // whole numbers a double holds exactly

bool Blank(char c) { return c == ' ' || c == '\t'; }

TextSpan Span(const char* text, size_t start, size_t end) {
    while (start < end && Blank(text[start])) ++start;
    while (end > start && Blank(text[end - 1])) --end;
    return {start, end - start, true};
}

bool StartsWith(const char* text, size_t at, size_t end, const char* prefix) {
    size_t n = strlen(prefix);
    return end - at >= n && !memcmp(text + at, prefix, n);
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// Digits in `base` to a value below 2^64; false for anything else.
bool ReadDigits(const char* text, size_t start, size_t end, unsigned base, uint64_t& value) {
    if (start == end) return false;
    value = 0;
    for (size_t i = start; i < end; ++i) {
        unsigned digit = (unsigned)DigitValue(text[i]);
        if (digit >= base || value > (~0ull - digit) / base) return false;
        value = value * base + digit;
    }
    return true;
}

// JSON's number syntax, which the real printers' "%.14g" text meets
// unless it is an infinity or not a number.
bool JsonNumberSyntax(const char* t, size_t i, size_t end) {
    if (i < end && t[i] == '-') ++i;
    if (i == end || DigitValue(t[i]) > 9) return false;
    if (t[i++] != '0')
        while (i < end && DigitValue(t[i]) <= 9) ++i;
    if (i < end && t[i] == '.') {
        size_t digits = ++i;
        while (i < end && DigitValue(t[i]) <= 9) ++i;
        if (i == digits) return false;
    }
    if (i < end && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < end && (t[i] == '+' || t[i] == '-')) ++i;
        size_t digits = i;
        while (i < end && DigitValue(t[i]) <= 9) ++i;
        if (i == digits) return false;
    }
    return i == end;
}

// The character form ('AB'): the bytes, most significant first, with the
// escapes the library writes undone.
bool ReadCharacters(const char* t, size_t i, size_t end, uint64_t& value) {
    static const char simple[] = "a\ab\bt\tn\nv\vf\fr\r\"\"''";
    value = 0;
    int count = 0;
    while (i < end) {
        unsigned char byte = (unsigned char)t[i++];
        if (byte == '\\' && i < end) {
            const char* found = strchr(simple, t[i]);
            uint64_t code;
            if (found && (found - simple) % 2 == 0) {
                byte = (unsigned char)found[1];
                ++i;
            } else if (t[i] == 'x' && end - i >= 3 && ReadDigits(t, i + 1, i + 3, 16, code)) {
                byte = (unsigned char)code;
                i += 3;
            }
        }
        if (++count > 8) return false;
        value = value << 8 | byte;
    }
    return count > 0;
}

void ReadInteger(LineParts& parts, bool negative, uint64_t magnitude) {
    if (magnitude > LargestExact) return;
    parts.number = LineParts::Number::Integer;
    parts.integer = negative ? -(int64_t)magnitude : (int64_t)magnitude;
}

// A value is a number when it is one number form in the number style, or
// one character form, perhaps followed by the second form the number modes
// add as an inline comment: 65, 0x41, 'A', 65 /* 0x41 */, 1.5.
void ReadNumber(LineParts& parts, const char* t, const uint8_t* styles) {
    size_t start = parts.value.start, end = start + parts.value.length, primary = start;
    if (start == end) return;
    bool characters = false;
    if (styles[start] == STYLE_NUMBER) {
        while (primary < end && styles[primary] == STYLE_NUMBER) ++primary;
    } else if (t[start] == '\'' && styles[start] == STYLE_PUNCTUATION) {
        primary = start + 1;
        while (primary < end && styles[primary] == STYLE_STRING) ++primary;
        if (primary == end || t[primary] != '\'' || styles[primary] != STYLE_PUNCTUATION) return;
        ++primary;
        characters = true;
    } else {
        return;
    }
    // Only the inline comment of the second form may follow.
    size_t rest = primary;
    while (rest < end && Blank(t[rest])) ++rest;
    if (rest < end) {
        if (!StartsWith(t, rest, end, "/*") || !StartsWith(t, end - 2, end, "*/") || end - rest < 4) return;
        for (size_t i = rest; i < end; ++i)
            if (styles[i] != STYLE_COMMENT) return;
    }
    uint64_t magnitude;
    if (characters) {
        if (ReadCharacters(t, start + 1, primary - 1, magnitude)) ReadInteger(parts, false, magnitude);
        return;
    }
    static const struct { const char* prefix; unsigned base; } prefixed[] = {{"0x", 16}, {"0o", 8}, {"0b", 2}};
    for (const auto& form : prefixed)
        if (StartsWith(t, start, primary, form.prefix)) {
            if (ReadDigits(t, start + 2, primary, form.base, magnitude)) ReadInteger(parts, false, magnitude);
            return;
        }
    if (!JsonNumberSyntax(t, start, primary)) return;
    bool negative = t[start] == '-';
    if (ReadDigits(t, start + negative, primary, 10, magnitude)) {
        ReadInteger(parts, negative, magnitude);
    } else if (memchr(t + start, '.', primary - start) || memchr(t + start, 'e', primary - start) ||
               memchr(t + start, 'E', primary - start)) {
        parts.number = LineParts::Number::Real;
        parts.real = {start, primary - start, true};
    }
}

// The text from the first to the last byte in `style`, without a
// comment's leading "//".
std::string StyledText(const char* t, const uint8_t* styles, size_t length, uint8_t style) {
    size_t first = 0;
    while (first < length && styles[first] != style) ++first;
    if (first == length) return "";
    size_t last = length;
    while (styles[last - 1] != style) --last;
    TextSpan span = Span(t, first, last);
    if (StartsWith(t, span.start, span.start + span.length, "//")) span = Span(t, span.start + 2, span.start + span.length);
    return std::string(t + span.start, span.length);
}

bool Commentary(uint8_t style) { return style == STYLE_COMMENT || style == STYLE_WARNING; }

}  // namespace

LineParts SplitListingLine(const char* t, const uint8_t* styles, size_t length) {
    LineParts parts;
    parts.warning = StyledText(t, styles, length, STYLE_WARNING);
    parts.error = StyledText(t, styles, length, STYLE_ERROR);
    // The viewer's indentation of a folded line comes before the type.
    size_t p = 0;
    while (p < length && Blank(t[p]) && styles[p] != STYLE_TYPE) ++p;
    if (p == length || styles[p] != STYLE_TYPE) return parts;
    parts.declaration = true;

    size_t typeEnd = p;
    while (typeEnd < length && styles[typeEnd] == STYLE_TYPE) ++typeEnd;
    parts.type = Span(t, p, typeEnd);
    parts.type.present = parts.type.length > 0;

    // The name as PrintName writes it: the name, then "[", the index in the
    // number style and "]" in the punctuation style, then the column's fill.
    p = typeEnd;
    size_t nameEnd = p;
    while (nameEnd < length && styles[nameEnd] == STYLE_NAME) ++nameEnd;
    parts.name = Span(t, p, nameEnd);
    bool glued = nameEnd == p || !Blank(t[nameEnd - 1]);
    if (glued && nameEnd < length && t[nameEnd] == '[' && styles[nameEnd] == STYLE_PUNCTUATION) {
        size_t close = nameEnd + 1;
        while (close < length && styles[close] == STYLE_NUMBER) ++close;
        if (close < length && t[close] == ']' && styles[close] == STYLE_PUNCTUATION) {
            parts.index = {nameEnd + 1, close - nameEnd - 1, true};
            nameEnd = close + 1;
            while (nameEnd < length && styles[nameEnd] == STYLE_NAME && Blank(t[nameEnd])) ++nameEnd;
        }
    }
    parts.name.present = parts.name.length > 0 || parts.index.present;
    p = nameEnd;
    // "name = value" and "name: value": the separator is not the value's.
    while (p < length && Blank(t[p])) ++p;
    if (p < length && (t[p] == '=' || t[p] == ':') && styles[p] == STYLE_PUNCTUATION) ++p;

    // The comment begins at the first "//" in a comment style; the inline
    // comments of the number modes (/* 0x41 */) stay in the value.
    size_t comment = p;
    while (comment < length) {
        if (Commentary(styles[comment]) && StartsWith(t, comment, length, "//")) break;
        if (Commentary(styles[comment]) && StartsWith(t, comment, length, "/*")) {
            const char* close = comment + 2 < length ? (const char*)memmem(t + comment + 2, length - comment - 2, "*/", 2)
                                                     : nullptr;
            comment = close ? (size_t)(close - t) + 2 : length;
            continue;
        }
        ++comment;
    }
    parts.value = Span(t, p, comment);
    parts.value.present = parts.value.length > 0;
    if (comment < length) parts.comment = Span(t, comment + 2, length);
    ReadNumber(parts, t, styles);
    return parts;
}

bool IndexIsNumber(const char* text, const TextSpan& index) {
    if (index.length == 0 || index.length > 15 || (text[index.start] == '0' && index.length > 1)) return false;
    for (size_t i = index.start; i < index.start + index.length; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}
