// Code page conversion through UTF-16, as the Windows calls do with flags 0.
// iconv does the tables; windows_code_pages.cpp holds where Windows differs.
// Reading: a byte without a character becomes what Windows' table says (the
// control character of the same number, or a private-use one), a broken
// double-byte character the code page's default character, invalid UTF-8
// U+FFFD per byte (Windows takes some cut-off sequences as one). Writing: a character the code page lacks gets Windows'
// best fit where windows_code_pages.cpp has it for that code page (unless
// WC_NO_BEST_FIT_CHARS), else the default character '?'; one outside the Basic Multilingual Plane is two
// UTF-16 units, each of which gets its own '?' (UTF-8 writes it whole, and a
// lone surrogate as U+FFFD).
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "desktop.h"
#include "windows_code_pages.h"

static std::atomic<UINT> AnsiCodePage{1252};

void SetAnsiCodePage(UINT codePage) { AnsiCodePage = codePage; }
UINT GetACP(void) { return AnsiCodePage; }

namespace {

enum : UINT { CP_OEMCP = 1, CP_MACCP = 2, CP_THREAD_ACP = 3, CP_US_ASCII = 20127, CP_UTF8 = 65001 };
enum : WCHAR { REPLACEMENT_CHARACTER = 0xFFFD, KATAKANA_MIDDLE_DOT = 0x30FB };

// The OEM and Macintosh code pages that Windows pairs with an ANSI code page.
struct Companions {
    UINT ansi, oem, mac;
};
const Companions CompanionPages[] = {
    {874, 874, 10021},  {932, 932, 10001},  {936, 936, 10008},  {949, 949, 10003},   {950, 950, 10002},
    {1250, 852, 10029}, {1251, 866, 10007}, {1252, 437, 10000}, {1253, 737, 10006},  {1254, 857, 10081},
    {1255, 862, 10005}, {1256, 720, 10004}, {1257, 775, 10029}, {1258, 1258, 10000},
};

// The code page a number stands for; 0 when there is none.
UINT Resolve(UINT codePage) {
    UINT ansi = GetACP();
    switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP: return ansi;
    case CP_OEMCP:
    case CP_MACCP:
        for (const Companions& pages : CompanionPages)
            if (pages.ansi == ansi) return codePage == CP_OEMCP ? pages.oem : pages.mac;
        return 0;
    default: return codePage;
    }
}

// The iconv name of a code page that both Windows and iconv know, or empty.
std::string IconvName(UINT codePage) {
    char name[32];
    switch (codePage) {
    case 437: case 737: case 775: case 850: case 852: case 857: case 862: case 866: case 874:
    case 932: case 936: case 949: case 950:
        snprintf(name, sizeof name, "CP%u", codePage);
        return name;
    case 10000: return "MACINTOSH";
    case 10007: return "MAC-CYRILLIC";
    case 10029: return "MAC-CENTRALEUROPE";
    case CP_US_ASCII: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case CP_UTF8: return "UTF-8";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    default: break;
    }
    if (codePage >= 1250 && codePage <= 1258) {
        snprintf(name, sizeof name, "CP%u", codePage);
        return name;
    }
    if (codePage >= 28591 && codePage <= 28599) {
        snprintf(name, sizeof name, "ISO-8859-%u", codePage - 28590);
        return name;
    }
    return std::string();
}

bool IsDoubleByte(UINT codePage) { return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950; }

// A lead byte of a double-byte code page: with any byte but 0 after it, it
// makes one character.
bool IsLeadByte(UINT codePage, unsigned char byte) {
    if (codePage == 932) return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    return IsDoubleByte(codePage) && byte >= 0x81 && byte <= 0xFE;
}

// Windows' own character for a single byte, where it differs from iconv's.
const WindowsByte* FindByte(UINT codePage, unsigned char byte) {
    const WindowsByte* end = WindowsBytes + WindowsByteCount;
    const WindowsByte* found = std::lower_bound(WindowsBytes, end, WindowsByte{(uint16_t)codePage, byte, 0},
                                                [](const WindowsByte& a, const WindowsByte& b) {
                                                    return a.codePage != b.codePage ? a.codePage < b.codePage
                                                                                    : a.byte < b.byte;
                                                });
    return found != end && found->codePage == codePage && found->byte == byte ? found : nullptr;
}

// A single-byte code page whose bytes Windows reads otherwise than iconv
// where iconv has a character too: those bytes are read byte by byte.
bool HasOwnBytes(UINT codePage) {
    const WindowsByte* end = WindowsBytes + WindowsByteCount;
    const WindowsByte* first = std::lower_bound(WindowsBytes, end, codePage,
                                                [](const WindowsByte& a, UINT page) { return a.codePage < page; });
    return first != end && first->codePage == codePage && !IsDoubleByte(codePage);
}

const WindowsCharacters* CharactersOf(UINT codePage) {
    for (size_t i = 0; i < WindowsCharacterTableCount; ++i)
        if (WindowsCharacterTables[i].codePage == codePage) return &WindowsCharacterTables[i];
    return nullptr;
}

const WindowsCharacter* Lookup(const WindowsCharacter* entries, size_t count, WCHAR character) {
    const WindowsCharacter* end = entries + count;
    const WindowsCharacter* found = std::lower_bound(
        entries, end, character, [](const WindowsCharacter& a, WCHAR c) { return a.character < c; });
    return found != end && found->character == character ? found : nullptr;
}

struct Converter {
    iconv_t cd;
    explicit Converter(const std::string& to, const std::string& from)
        : cd(to.empty() || from.empty() ? (iconv_t)-1 : iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (ok()) iconv_close(cd);
    }
    bool ok() const { return cd != (iconv_t)-1; }
    void Reset() { iconv(cd, nullptr, nullptr, nullptr, nullptr); }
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

// Runs the whole input through iconv. Where iconv stops at input it cannot
// take (invalid, cut off, or without a counterpart in the target),
// `Unconverted(in, left)` appends the replacement to `result` and returns the
// number of input bytes it stands for.
template <typename Unit, typename Replace>
bool Convert(iconv_t cd, const char* text, size_t bytes, std::vector<Unit>& result, Replace Unconverted) {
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

}  // namespace

// As on Windows, the numbers that stand for another code page (0 to 3) are
// none themselves.
BOOL IsValidCodePage(UINT codePage) { return !IconvName(codePage).empty(); }

int MultiByteToWideChar(UINT codePage, DWORD, const char* text, int length, WCHAR* wide, int wideLength) {
    if (!text || length == 0 || length < -1 || wideLength < 0) return 0;
    size_t bytes = length == -1 ? strlen(text) + 1 : (size_t)length;
    UINT page = Resolve(codePage);
    std::vector<WCHAR> result;
    if (page == CP_US_ASCII) {
        // Windows keeps the low seven bits of every byte.
        for (size_t i = 0; i < bytes; ++i) result.push_back((WCHAR)((unsigned char)text[i] & 0x7F));
        return Deliver(result, wide, wideLength);
    }
    Converter converter("UTF-16LE", IconvName(page));
    if (!converter.ok()) return 0;
    auto unconverted = [&](const char* in, size_t left) -> size_t {
        converter.Reset();
        unsigned char byte = (unsigned char)in[0];
        if (page == CP_UTF8) {
            result.push_back(REPLACEMENT_CHARACTER);
            return 1;
        }
        if (IsLeadByte(page, byte)) {
            result.push_back(page == 932 ? (WCHAR)KATAKANA_MIDDLE_DOT : (WCHAR)0x3F);
            return left >= 2 && in[1] != 0 ? 2 : 1;
        }
        // Windows' table, else the control character of the same number.
        const WindowsByte* own = FindByte(page, byte);
        result.push_back(own ? own->character : (WCHAR)byte);
        return 1;
    };
    if (!HasOwnBytes(page)) {
        bool ok = Convert(converter.cd, text, bytes, result, unconverted);
        return ok ? Deliver(result, wide, wideLength) : 0;
    }
    // Runs between the bytes Windows reads otherwise go to iconv whole.
    size_t start = 0;
    for (size_t i = 0; i <= bytes; ++i) {
        const WindowsByte* own = i < bytes ? FindByte(page, (unsigned char)text[i]) : nullptr;
        if (!own && i < bytes) continue;
        if (!Convert(converter.cd, text + start, i - start, result, unconverted)) return 0;
        if (own) result.push_back(own->character);
        start = i + 1;
    }
    return Deliver(result, wide, wideLength);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideLength, char* text, int length,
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
    UINT page = Resolve(codePage);
    Converter converter(IconvName(page), "UTF-16LE");
    if (!converter.ok()) return 0;
    const WindowsCharacters* table = CharactersOf(page);
    char fallback = defaultChar ? *defaultChar : '?';
    std::vector<char> result;
    auto write = [&](const WindowsCharacter& own) {
        if (own.bytes == '?') {
            result.push_back(fallback);
            if (usedDefault) *usedDefault = TRUE;
            return;
        }
        if (own.bytes > 0xFF) result.push_back((char)(own.bytes >> 8));
        result.push_back((char)own.bytes);
    };
    // A unit iconv cannot write: a character the code page lacks, or either
    // half of a surrogate pair on its own.
    auto unconverted = [&](const char* in, size_t left) -> size_t {
        converter.Reset();
        if (left < 2) return left;
        WCHAR unit = (WCHAR)((unsigned char)in[0] | (unsigned char)in[1] << 8);
        bool bestFit = table && !(flags & WC_NO_BEST_FIT_CHARS);
        const WindowsCharacter* fit = bestFit ? Lookup(table->bestFit, table->bestFitCount, unit) : nullptr;
        if (fit)
            write(*fit);
        else if (page == CP_UTF8)
            result.insert(result.end(), {'\xEF', '\xBF', '\xBD'});
        else
            write({unit, '?'});
        return 2;
    };
    // UTF-16 in the machine's order as iconv's UTF-16LE.
    std::vector<unsigned char> units(count * 2);
    for (size_t i = 0; i < count; ++i) {
        units[2 * i] = (unsigned char)wide[i];
        units[2 * i + 1] = (unsigned char)(wide[i] >> 8);
    }
    const char* bytes = reinterpret_cast<const char*>(units.data());
    if (!table || !table->ownCount) {
        bool ok = Convert(converter.cd, bytes, units.size(), result, unconverted);
        return ok ? Deliver(result, text, length) : 0;
    }
    // Runs between the characters Windows writes otherwise go to iconv whole.
    size_t start = 0;
    for (size_t i = 0; i <= count; ++i) {
        const WindowsCharacter* own = i < count ? Lookup(table->own, table->ownCount, wide[i]) : nullptr;
        if (!own && i < count) continue;
        if (!Convert(converter.cd, bytes + 2 * start, 2 * (i - start), result, unconverted)) return 0;
        if (own) write(*own);
        start = i + 1;
    }
    return Deliver(result, text, length);
}
