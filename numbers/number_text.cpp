#include "number_text.h"

#include <string.h>

char* FormatUnsigned(char* out, uint64_t value) {
    char reversed[20];
    int count = 0;
    do {
        reversed[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *out++ = reversed[--count];
    *out = '\0';
    return out;
}

char* FormatSigned(char* out, int64_t value) {
    if (value >= 0) return FormatUnsigned(out, (uint64_t)value);
    *out++ = '-';
    return FormatUnsigned(out, 0 - (uint64_t)value);
}

char* FormatHex(char* out, uint64_t value, int digits) {
    static const char hex[] = "0123456789abcdef";
    *out++ = '0';
    *out++ = 'x';
    for (int i = digits - 1; i >= 0; i--) *out++ = hex[value >> (4 * i) & 15];
    *out = '\0';
    return out;
}

// The exact decimal expansion of a finite double needs at most 767
// significant digits (2^53 * 5^1074); limbs hold 9 digits each.
enum { LIMB_BASE = 1000000000, MAX_LIMBS = 90, MAX_DIGITS = MAX_LIMBS * 9 };

// limbs *= factor, factor below 2^32; limbs least significant first.
static int MultiplyLimbs(uint32_t* limbs, int count, uint32_t factor) {
    uint64_t carry = 0;
    for (int i = 0; i < count; i++) {
        uint64_t product = (uint64_t)limbs[i] * factor + carry;
        limbs[i] = (uint32_t)(product % LIMB_BASE);
        carry = product / LIMB_BASE;
    }
    while (carry != 0) {
        limbs[count++] = (uint32_t)(carry % LIMB_BASE);
        carry /= LIMB_BASE;
    }
    return count;
}

static char* AppendExponent(char* out, int exponent) {
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    if (exponent < 0) exponent = -exponent;
    if (exponent < 10) *out++ = '0';
    return FormatUnsigned(out, (uint64_t)exponent);
}

// The exact decimal digits of mantissa * 2^binary, without leading zeros;
// returns how many, and sets `exponent` to the power of ten of the first.
static int ExactDigits(uint64_t mantissa, int binary, char* digits, int* exponent) {
    // The exact digits: mantissa * 2^binary, or mantissa * 5^-binary with the
    // decimal point -binary digits from the right.
    uint32_t limbs[MAX_LIMBS];
    int count = 0;
    for (uint64_t rest = mantissa; rest != 0; rest /= LIMB_BASE) limbs[count++] = (uint32_t)(rest % LIMB_BASE);
    int shift = 0;
    if (binary >= 0) {
        for (int left = binary; left > 0; left -= 29) count = MultiplyLimbs(limbs, count, 1u << (left < 29 ? left : 29));
    } else {
        static const uint32_t powersOf5[14] = {1,       5,        25,        125,        625,
                                               3125,    15625,    78125,     390625,     1953125,
                                               9765625, 48828125, 244140625, 1220703125};
        for (int left = -binary; left > 0; left -= 13) count = MultiplyLimbs(limbs, count, powersOf5[left < 13 ? left : 13]);
        shift = -binary;
    }
    digits[0] = '0';  // count is never 0 here; this only tells the compiler so
    int length = 0;
    for (int i = count - 1; i >= 0; i--) {
        char group[10];
        uint32_t limb = limbs[i];
        for (int j = 8; j >= 0; j--) {
            group[j] = (char)('0' + limb % 10);
            limb /= 10;
        }
        int skip = 0;
        if (length == 0)
            while (skip < 8 && group[skip] == '0') skip++;
        memcpy(digits + length, group + skip, (size_t)(9 - skip));
        length += 9 - skip;
    }
    // value = 0.digits * 10^(length - shift); its leading digit's power of ten:
    *exponent = length - shift - 1;
    return length;
}

// Rounds the digits to `precision` significant ones, ties to even, and drops
// trailing zeros; a carry out of the first digit moves the exponent.
static int RoundDigits(char* digits, int length, int precision, int* exponent) {
    if (length > precision) {
        bool up = digits[precision] > '5';
        if (digits[precision] == '5') {
            bool beyond = false;
            for (int i = precision + 1; i < length && !beyond; i++) beyond = digits[i] != '0';
            up = beyond || (digits[precision - 1] - '0') % 2 == 1;
        }
        length = precision;
        if (up) {
            int i = precision - 1;
            while (i >= 0 && digits[i] == '9') digits[i--] = '0';
            if (i >= 0) {
                digits[i]++;
            } else {
                digits[0] = '1';
                (*exponent)++;
            }
        }
    }
    while (length > 1 && digits[length - 1] == '0') length--;
    return length;
}

// The rounded digits in "%g" form: exponent form outside 1e-4 .. 1e+precision.
static char* WriteDigits(char* out, const char* digits, int length, int exponent, int precision) {
    if (exponent < -4 || exponent >= precision) {
        *out++ = digits[0];
        if (length > 1) {
            *out++ = '.';
            memcpy(out, digits + 1, (size_t)(length - 1));
            out += length - 1;
        }
        return AppendExponent(out, exponent);
    }
    if (exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        for (int i = -1; i > exponent; i--) *out++ = '0';
        memcpy(out, digits, (size_t)length);
        out += length;
    } else {
        for (int i = 0; i <= exponent; i++) *out++ = i < length ? digits[i] : '0';
        if (length > exponent + 1) {
            *out++ = '.';
            memcpy(out, digits + exponent + 1, (size_t)(length - exponent - 1));
            out += length - exponent - 1;
        }
    }
    *out = '\0';
    return out;
}

char* FormatReal(char* out, double value) {
    enum { PRECISION = 14 };
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    if (bits >> 63) *out++ = '-';
    int biased = (int)(bits >> 52 & 0x7FF);
    uint64_t fraction = bits & (((uint64_t)1 << 52) - 1);
    if (biased == 0x7FF) {
        strcpy(out, fraction == 0 ? "inf" : "nan");
        return out + 3;
    }
    if (biased == 0 && fraction == 0) {
        strcpy(out, "0");
        return out + 1;
    }
    // |value| = mantissa * 2^binary
    uint64_t mantissa = biased == 0 ? fraction : fraction | (uint64_t)1 << 52;
    int binary = (biased == 0 ? 1 : biased) - 1075;
    // Halving the mantissa and doubling the power leaves the value and so its
    // digits as they are, but each power of two less spares a multiplication
    // by five: 1.5 is 3 * 2^-1, not 6755399441055744 * 2^-52, and a single
    // widened to a double has at least 29 such bits.
    while (binary < 0 && (mantissa & 1) == 0) {
        mantissa >>= 1;
        binary++;
    }
    char digits[MAX_DIGITS + 1];
    int exponent;
    int length = ExactDigits(mantissa, binary, digits, &exponent);
    length = RoundDigits(digits, length, PRECISION, &exponent);
    return WriteDigits(out, digits, length, exponent, PRECISION);
}
