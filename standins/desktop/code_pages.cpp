// Code page conversion through UTF-16, with iconv doing the tables. As the
// Windows calls do with flags 0: bytes that are invalid in the source code
// page become U+FFFD, and characters the target code page lacks become '?'.
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "desktop.h"

static std::atomic<UINT> AnsiCodePage{1252};

void SetAnsiCodePage(UINT codePage) { AnsiCodePage = codePage; }
UINT GetACP(void) { return AnsiCodePage; }

static std::string IconvName(UINT codePage);

BOOL IsValidCodePage(UINT codePage) { return codePage != CP_ACP && !IconvName(codePage).empty(); }

// The iconv name of a Windows code page, or empty when it is not served.
static std::string IconvName(UINT codePage) {
    if (codePage == CP_ACP) codePage = GetACP();
    char name[32];
    switch (codePage) {
    case 437: case 850: case 852: case 866: case 874: case 932: case 936: case 949: case 950:
        snprintf(name, sizeof name, "CP%u", codePage);
        return name;
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 65001: return "UTF-8";
    default: break;
    }
    if (codePage >= 1250 && codePage <= 1258) {
        snprintf(name, sizeof name, "CP%u", codePage);
        return name;
    }
    if (codePage >= 28591 && codePage <= 28605 && codePage != 28602) {
        snprintf(name, sizeof name, "ISO-8859-%u", codePage - 28590);
        return name;
    }
    return std::string();
}

namespace {

struct Converter {
    iconv_t cd;
    explicit Converter(const std::string& to, const std::string& from)
        : cd(to.empty() || from.empty() ? (iconv_t)-1 : iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (ok()) iconv_close(cd);
    }
    bool ok() const { return cd != (iconv_t)-1; }
};

// Hands the result to the caller's buffer as the Windows calls do: the size
// alone when the buffer has length 0, failure when it is too small.
template <typename T>
int Deliver(const std::vector<T>& result, T* out, int outLength) {
    if (result.empty() || result.size() > 0x7FFFFFFF) return 0;
    if (outLength == 0) return (int)result.size();
    if ((size_t)outLength < result.size()) return 0;
    memcpy(out, result.data(), result.size() * sizeof(T));
    return (int)result.size();
}

}  // namespace

// Runs the whole input through iconv. Where iconv stops at input it cannot
// take (invalid, cut off, or without a counterpart in the target),
// `Unconverted(in, left)` appends the replacement to `result` and returns the
// number of input bytes it stands for.
template <typename Unit, typename Replace>
static bool Convert(iconv_t cd, const char* text, size_t bytes, std::vector<Unit>& result, Replace Unconverted) {
    char* in = const_cast<char*>(text);
    size_t left = bytes;
    char chunk[4096];
    for (;;) {
        char* out = chunk;
        size_t room = sizeof chunk;
        // With no input left, this flushes what a stateful converter holds back.
        bool flushing = left == 0;
        size_t done = flushing ? iconv(cd, nullptr, nullptr, &out, &room) : iconv(cd, &in, &left, &out, &room);
        int error = done == (size_t)-1 ? errno : 0;
        size_t produced = (size_t)(out - chunk) / sizeof(Unit);
        if (produced > 0) {
            size_t start = result.size();
            result.resize(start + produced);
            memcpy(result.data() + start, chunk, produced * sizeof(Unit));
        }
        if (error == E2BIG) continue;
        if (error == EILSEQ || error == EINVAL) {
            size_t skip = Unconverted(in, left);
            in += skip;
            left -= skip;
            continue;
        }
        if (error != 0) return false;
        if (flushing && out == chunk) return true;
    }
}

int MultiByteToWideChar(UINT codePage, DWORD, const char* text, int length, WCHAR* wide, int wideLength) {
    if (!text || length == 0 || length < -1 || wideLength < 0) return 0;
    size_t bytes = length == -1 ? strlen(text) + 1 : (size_t)length;
    Converter converter("UTF-16LE", IconvName(codePage));
    if (!converter.ok()) return 0;
    std::vector<WCHAR> result;
    // An invalid or cut-off sequence: one replacement character per byte.
    bool ok = Convert(converter.cd, text, bytes, result, [&](const char*, size_t) {
        result.push_back(0xFFFD);
        iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);
        return (size_t)1;
    });
    return ok ? Deliver(result, wide, wideLength) : 0;
}

int WideCharToMultiByte(UINT codePage, DWORD, const WCHAR* wide, int wideLength, char* text, int length,
                        const char* defaultChar, BOOL* usedDefault) {
    if (usedDefault) *usedDefault = FALSE;
    if (!wide || wideLength == 0 || wideLength < -1 || length < 0) return 0;
    size_t count = 0;
    if (wideLength == -1) {
        while (wide[count]) ++count;
        ++count;
    } else {
        count = (size_t)wideLength;
    }
    Converter converter(IconvName(codePage), "UTF-16LE");
    if (!converter.ok()) return 0;
    // UTF-16 in the machine's order as iconv's UTF-16LE.
    std::vector<unsigned char> units(count * 2);
    for (size_t i = 0; i < count; ++i) {
        units[2 * i] = (unsigned char)wide[i];
        units[2 * i + 1] = (unsigned char)(wide[i] >> 8);
    }
    char fallback = defaultChar ? *defaultChar : '?';
    std::vector<char> result;
    // A character the code page lacks, or a lone surrogate: the default
    // character for the whole character (both halves of a pair).
    bool ok = Convert(converter.cd, reinterpret_cast<const char*>(units.data()), units.size(), result,
                      [&](const char* in, size_t left) {
                          result.push_back(fallback);
                          if (usedDefault) *usedDefault = TRUE;
                          iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);
                          if (left < 2) return left;
                          unsigned unit = (unsigned char)in[0] | (unsigned char)in[1] << 8;
                          bool pair = unit >= 0xD800 && unit < 0xDC00 && left >= 4 &&
                                      ((unsigned char)in[3] & 0xFC) == 0xDC;
                          return (size_t)(pair ? 4 : 2);
                      });
    return ok ? Deliver(result, text, length) : 0;
}
