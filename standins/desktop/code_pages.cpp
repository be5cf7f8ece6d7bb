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

int MultiByteToWideChar(UINT codePage, DWORD, const char* text, int length, WCHAR* wide, int wideLength) {
    if (!text || length == 0 || length < -1 || wideLength < 0) return 0;
    size_t remaining = length == -1 ? strlen(text) + 1 : (size_t)length;
    Converter converter("UTF-16LE", IconvName(codePage));
    if (!converter.ok()) return 0;
    std::vector<WCHAR> result;
    char* in = const_cast<char*>(text);
    while (remaining > 0) {
        char units[64];
        char* out = units;
        size_t room = sizeof units;
        size_t done = iconv(converter.cd, &in, &remaining, &out, &room);
        for (char* p = units; p < out; p += 2) result.push_back((WCHAR)((unsigned char)p[0] | (unsigned char)p[1] << 8));
        if (done == (size_t)-1 && errno != E2BIG) {
            // An invalid or cut-off sequence: one replacement character per byte.
            result.push_back(0xFFFD);
            ++in;
            --remaining;
            iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return Deliver(result, wide, wideLength);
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
    char fallback = defaultChar ? *defaultChar : '?';
    std::vector<char> result;
    for (size_t i = 0; i < count; ++i) {
        // One character at a time, a surrogate pair together.
        unsigned char units[4] = {(unsigned char)wide[i], (unsigned char)(wide[i] >> 8), 0, 0};
        size_t unitBytes = 2;
        bool high = wide[i] >= 0xD800 && wide[i] < 0xDC00;
        bool low = wide[i] >= 0xDC00 && wide[i] < 0xE000;
        if (high && i + 1 < count && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
            units[2] = (unsigned char)wide[i + 1];
            units[3] = (unsigned char)(wide[i + 1] >> 8);
            unitBytes = 4;
            ++i;
        }
        char bytes[16];
        char* in = reinterpret_cast<char*>(units);
        char* out = bytes;
        size_t inLeft = unitBytes, outLeft = sizeof bytes;
        bool converted = !(high && unitBytes == 2) && !low &&
                         iconv(converter.cd, &in, &inLeft, &out, &outLeft) != (size_t)-1;
        iconv(converter.cd, nullptr, nullptr, &out, &outLeft);
        if (converted) {
            result.insert(result.end(), bytes, out);
        } else {
            iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);
            result.push_back(fallback);
            if (usedDefault) *usedDefault = TRUE;
        }
    }
    return Deliver(result, text, length);
}
