// Number text that reads the same on every build and in every locale: the
// C library's printf flavours differ between systems (64-bit conversions,
// exponent digits, infinities) and follow the locale's decimal separator.
#pragma once

#include <stdint.h>

// Room for the longest text of any of these functions.
enum { NUMBER_TEXT_SIZE = 32 };

// Decimal: a minus sign when negative, no padding. Returns the text's end.
char* FormatSigned(char* out, int64_t value);
char* FormatUnsigned(char* out, uint64_t value);

// "0x" and exactly `digits` lower-case hexadecimal digits.
char* FormatHex(char* out, uint64_t value, int digits);

// As "%.14g" in the C locale, correctly rounded (ties to even): at most 14
// significant digits, trailing zeros dropped, exponent form with a sign and
// at least two digits ("1e+15", "1.5e-07") when the decimal exponent is below
// -4 or above 13; "inf", "-inf", "nan", "-nan"; "-0" for negative zero.
char* FormatReal(char* out, double value);
