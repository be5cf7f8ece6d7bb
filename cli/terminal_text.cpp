/*
 * Converts text typed on the terminal to the ANSI code page. ASCII passes unchanged; other text is
 * decoded from the locale's encoding to UTF-16 with iconv, then encoded with WideCharToMultiByte,
 * failing rather than substituting any character the code page lacks.
 */
#include "terminal_text.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>

#include <vector>

#include "desktop.h"

namespace {

std::string LocaleEncoding() {
    // The current LC_CTYPE is saved so the environment's locale can be adopted just long enough to
    // read its codeset.
    const char* current = setlocale(LC_CTYPE, nullptr);
    std::string saved = current ? current : "C";
    std::string encoding = setlocale(LC_CTYPE, "") ? nl_langinfo(CODESET) : "";
    setlocale(LC_CTYPE, saved.c_str());
    // The C and POSIX locales report ASCII under one of these names; non-ASCII text there is taken
    // as UTF-8.
    if (encoding.empty() || encoding == "ANSI_X3.4-1968" || encoding == "ASCII") return "UTF-8";
    return encoding;
}

// UTF-16 in the machine's order; false for input the encoding does not allow.
bool ToUtf16(const std::string& text, const std::string& encoding, std::vector<WCHAR>& wide) {
    iconv_t cd = iconv_open("UTF-16LE", encoding.c_str());
    if (cd == (iconv_t)-1) return false;
    // Allows four output bytes for each input byte, plus four more.
    std::vector<char> units(text.size() * 4 + 4);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* out = units.data();
    size_t outLeft = units.size();
    // The second call, with no input, writes out any pending shift state.
    bool ok = iconv(cd, &in, &inLeft, &out, &outLeft) != (size_t)-1 && iconv(cd, nullptr, nullptr, &out, &outLeft) != (size_t)-1;
    iconv_close(cd);
    if (!ok) return false;
    size_t bytes = units.size() - outLeft;
    for (size_t i = 0; i + 1 < bytes; i += 2)
        wide.push_back((WCHAR)((unsigned char)units[i] | (unsigned char)units[i + 1] << 8));
    return true;
}

}  // namespace

bool TerminalTextToAnsi(const std::string& text, std::string& ansi, std::string& problem) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    // ASCII reads the same in every code page the listing may be in.
    if (ascii) {
        ansi = text;
        return true;
    }
    std::string encoding = LocaleEncoding();
    std::vector<WCHAR> wide;
    // The length is passed as an int below, so it must fit one.
    if (!ToUtf16(text, encoding, wide) || wide.empty() || wide.size() > 0x7FFFFFFF) {
        problem = "not valid " + encoding + " text: " + text;
        return false;
    }
    BOOL lacking = FALSE;
    // A closest match (A for Ā) would find other text than was asked for.
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(), nullptr, 0, nullptr,
                                     &lacking);
    std::string converted((size_t)(length > 0 ? length : 0), '\0');
    if (length <= 0 ||
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(), &converted[0], length,
                            nullptr, &lacking) != length ||
        lacking) {
        problem = "code page " + std::to_string(GetACP()) + " cannot hold " + text;
        return false;
    }
    ansi = converted;
    return true;
}
