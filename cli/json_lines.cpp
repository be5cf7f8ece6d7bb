/*
 * Turns listing lines and dialog records into JSON text written straight to a FILE. JsonString
 * quotes a byte string and builds every other string these writers emit, WriteJsonLine writes one
 * listing line with its styles packed into runs, and WriteJsonDialog writes one dialog object.
 */
#include "json_lines.h"

#include <inttypes.h>

#include "scintilla.h"

std::string JsonString(const std::string& bytes) {
    std::string json = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += (char)c;
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            json += escaped;
        } else if (c < 0x80) {
            json += (char)c;
        } else {
            json += (char)(0xC0 | (c >> 6));
            json += (char)(0x80 | (c & 0x3F));
        }
    }
    return json + "\"";
}

void WriteJsonLine(FILE* out, intptr_t number, int32_t state, int32_t level, const std::string& text,
                   const uint8_t* styles) {
    // The level keeps only the number bits less the base, so a base-level line reports 0. The
    // header flag becomes a separate boolean.
    fprintf(out, "{\"line\": %" PRIdPTR ", \"offset\": %" PRId32 ", \"level\": %d, \"header\": %s, \"text\": %s, \"styles\": [",
            number, state, (level & SC_FOLDLEVELNUMBERMASK) - SC_FOLDLEVELBASE,
            (level & SC_FOLDLEVELHEADERFLAG) ? "true" : "false", JsonString(text).c_str());
    // Runs of one style that together cover the text.
    const char* separator = "";
    // Each run is [start, length, style]. Styles 5,5,7 give [0, 2, 5], [2, 1, 7], and an empty
    // text gives an empty array.
    for (size_t i = 0; i < text.size();) {
        size_t j = i;
        while (j < text.size() && styles[j] == styles[i]) ++j;
        fprintf(out, "%s[%zu, %zu, %u]", separator, i, j - i, styles[i]);
        separator = ", ";
        i = j;
    }
    fputs("]}\n", out);
}

void WriteJsonDialog(FILE* out, const std::string& kind, const std::string& caption, const std::string& text,
                     const std::string& answer, const std::vector<std::string>& items, int preselect) {
    fprintf(out, "{\"kind\": %s, \"caption\": %s, \"text\": %s, \"answer\": %s", JsonString(kind).c_str(),
            JsonString(caption).c_str(), JsonString(text).c_str(), JsonString(answer).c_str());
    // Only a choice carries its items and preselected index.
    if (kind == "choice") {
        fputs(", \"items\": [", out);
        for (size_t i = 0; i < items.size(); ++i) fprintf(out, "%s%s", i ? ", " : "", JsonString(items[i]).c_str());
        fprintf(out, "], \"preselect\": %d", preselect);
    }
    fputc('}', out);
}
