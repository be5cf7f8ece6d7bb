/*
 * Builds JSON text by hand. AppendDecimal writes integers and AppendJsonString writes byte
 * strings. AppendJsonLine combines them into one object per listing line, with its styles packed
 * into runs. WriteJsonLine and WriteJsonDialog send the result to a FILE. Bytes from 0x80 up are
 * written as the code point of the same number, in two-byte UTF-8.
 */
#include "json_lines.h"

#include "scintilla.h"

namespace {

// Bytes that stand for themselves inside a JSON string.
bool Plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

}  // namespace

void AppendDecimal(std::string& out, long long value) {
    // 24 bytes hold the 20 digits of the largest magnitude plus a sign.
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    // Negating in unsigned arithmetic avoids signed overflow, so LLONG_MIN gives 2^63.
    unsigned long long magnitude = value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
    do {
        *--p = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) *--p = '-';
    out.append(p, (size_t)(end - p));
}

void AppendJsonString(std::string& out, const char* text, size_t length) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < length) {
        size_t run = i;
        while (run < length && Plain((unsigned char)text[run])) ++run;
        out.append(text + i, run - i);
        if (run == length) break;
        unsigned char c = (unsigned char)text[run];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(escaped, sizeof escaped);
        } else {
            // Byte 0xE9 becomes 0xC3 0xA9, the UTF-8 form of U+00E9.
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        }
        i = run + 1;
    }
    out += '"';
}

std::string JsonString(const std::string& bytes) {
    std::string json;
    AppendJsonString(json, bytes.data(), bytes.size());
    return json;
}

void AppendJsonLine(std::string& out, intptr_t number, int32_t state, int32_t level, const char* text,
                    size_t length, const uint8_t* styles) {
    out.append("{\"line\": ");
    AppendDecimal(out, number);
    out.append(", \"offset\": ");
    AppendDecimal(out, state);
    out.append(", \"level\": ");
    // Subtracting the base makes the outermost fold level 0.
    AppendDecimal(out, (level & SC_FOLDLEVELNUMBERMASK) - SC_FOLDLEVELBASE);
    out.append((level & SC_FOLDLEVELHEADERFLAG) ? ", \"header\": true, \"text\": " : ", \"header\": false, \"text\": ");
    AppendJsonString(out, text, length);
    out.append(", \"styles\": [");
    // Runs of one style that together cover the text.
    for (size_t i = 0; i < length;) {
        size_t j = i;
        while (j < length && styles[j] == styles[i]) ++j;
        if (i) out.append(", ");
        out += '[';
        // Each run is written as start, length, style: styles 1,1,2 give [0, 2, 1], [2, 1, 2].
        // Empty text gives an empty array.
        AppendDecimal(out, (long long)i);
        out.append(", ");
        AppendDecimal(out, (long long)(j - i));
        out.append(", ");
        AppendDecimal(out, styles[i]);
        out += ']';
        i = j;
    }
    out.append("]}\n");
}

void WriteJsonLine(FILE* out, intptr_t number, int32_t state, int32_t level, const std::string& text,
                   const uint8_t* styles) {
    std::string line;
    AppendJsonLine(line, number, state, level, text.data(), text.size(), styles);
    fwrite(line.data(), 1, line.size(), out);
}

void WriteJsonDialog(FILE* out, const std::string& kind, const std::string& caption, const std::string& text,
                     const std::string& answer, const std::vector<std::string>& items, int preselect) {
    fprintf(out, "{\"kind\": %s, \"caption\": %s, \"text\": %s, \"answer\": %s", JsonString(kind).c_str(),
            JsonString(caption).c_str(), JsonString(text).c_str(), JsonString(answer).c_str());
    // Only a choice carries items and a preselect field.
    if (kind == "choice") {
        fputs(", \"items\": [", out);
        for (size_t i = 0; i < items.size(); ++i) fprintf(out, "%s%s", i ? ", " : "", JsonString(items[i]).c_str());
        fprintf(out, "], \"preselect\": %d", preselect);
    }
    fputc('}', out);
}
