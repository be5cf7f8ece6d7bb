#include "listing_writer.h"

#include <inttypes.h>

#include "glyphon.h"
#include "html_writer.h"
#include "json_lines.h"
#include "terminal_colours.h"

namespace {


struct StyleRun {
    intptr_t start;
    intptr_t length;
    uint8_t style;
};

std::vector<StyleRun> StyleRuns(const ListingDocument& listing, intptr_t start, intptr_t end) {
    std::vector<StyleRun> runs;
    for (intptr_t p = start; p < end; ++p) {
        uint8_t style = listing.StyleAt(p);
        if (runs.empty() || runs.back().style != style)
            runs.push_back({p - start, 1, style});
        else
            ++runs.back().length;
    }
    return runs;
}

bool HasFoldHeaders(const ListingDocument& listing) {
    for (intptr_t line = 0; line < listing.LineCount(); ++line)
        if (listing.FoldLevel(line) & SC_FOLDLEVELHEADERFLAG) return true;
    return false;
}

void SetColours(FILE* out, uint8_t style) { fputs(AnsiStyleSequence(style).c_str(), out); }

void PutUtf8(FILE* out, unsigned code) {
    if (code < 0x80)
        fputc((int)code, out);
    else if (code < 0x800)
        fprintf(out, "%c%c", 0xC0 | (code >> 6), 0x80 | (code & 0x3F));
    else if (code < 0x10000)
        fprintf(out, "%c%c%c", 0xE0 | (code >> 12), 0x80 | ((code >> 6) & 0x3F), 0x80 | (code & 0x3F));
    else
        fprintf(out, "%c%c%c%c", 0xF0 | (code >> 18), 0x80 | ((code >> 12) & 0x3F), 0x80 | ((code >> 6) & 0x3F),
                0x80 | (code & 0x3F));
}

// Listing text on a UTF-8 terminal: text in the ANSI code page, control
// characters shown as dots so they cannot steer the terminal. A run is
// converted whole, so that the characters of multi-byte code pages (932,
// 65001...) keep their bytes together.
void PutTerminalText(FILE* out, const char* text, size_t count) {
    if (count == 0) return;
    std::vector<WCHAR> wide(count);
    int units = count > 0x7FFFFFFF ? 0 : MultiByteToWideChar(CP_ACP, 0, text, (int)count, wide.data(), (int)count);
    if (units == 0) {
        // A code page the system cannot serve: ASCII as it is.
        units = (int)count;
        for (size_t k = 0; k < count; ++k) wide[k] = (unsigned char)text[k] < 0x80 ? (unsigned char)text[k] : 0xFFFD;
    }
    for (int k = 0; k < units; ++k) {
        unsigned code = wide[(size_t)k];
        if (code >= 0xD800 && code < 0xDC00 && k + 1 < units && wide[(size_t)k + 1] >= 0xDC00 &&
            wide[(size_t)k + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (wide[(size_t)++k] - 0xDC00u);
        bool control = (code < 0x20 && code != '\t') || code == 0x7F || (code >= 0x80 && code < 0xA0);
        PutUtf8(out, control ? '.' : code);
    }
}

}  // namespace

void WriteListing(FILE* out, const ListingDocument& listing, OutputFormat format, const ListingContext& context) {
    if (format == OutputFormat::Html) {
        WriteHtmlListing(out, listing, context);
        return;
    }
    bool addressBar = listing.MarginWidth(VIEW_ADDRESS_BAR) > 0;
    bool foldColumn = HasFoldHeaders(listing) && !GlyphonFoldsHidden();
    std::string_view text = listing.Text();
    for (intptr_t line = 0; line < listing.LineCount(); ++line) {
        intptr_t start = listing.LineStart(line);
        intptr_t end = listing.LineEndWithoutEol(line);
        int32_t state = listing.LineState(line);
        int32_t level = listing.FoldLevel(line);
        bool header = (level & SC_FOLDLEVELHEADERFLAG) != 0;
        if (format == OutputFormat::Json) {
            std::string lineText(text.substr((size_t)start, (size_t)(end - start)));
            std::vector<uint8_t> styles;
            for (intptr_t p = start; p < end; ++p) styles.push_back(listing.StyleAt(p));
            WriteJsonLine(out, line + 1, state, level, lineText, styles.data());
            continue;
        }
        bool ansi = format == OutputFormat::Ansi;
        bool terminal = ansi || format == OutputFormat::Terminal;
        if (addressBar) {
            if (ansi) SetColours(out, 33);
            fprintf(out, "%08" PRIX32 "  ", (uint32_t)state);
        }
        if (foldColumn) {
            if (ansi) SetColours(out, 33);
            fputs(header ? "+ " : "  ", out);
        }
        if (terminal) {
            for (const StyleRun& run : StyleRuns(listing, start, end)) {
                if (ansi) SetColours(out, run.style);
                PutTerminalText(out, text.data() + start + run.start, (size_t)run.length);
            }
            if (ansi) fputs("\033[0m", out);
        } else {
            fwrite(text.data() + start, 1, (size_t)(end - start), out);
        }
        fputc('\n', out);
    }
}

void WriteSummary(FILE* out, const RunSummary& summary, OutputFormat format) {
    if (format == OutputFormat::Json) {
        fprintf(out, "{\"exit\": %d, \"messages\": [", summary.exitCode);
        const char* separator = "";
        for (const HostMessage& m : summary.messages) {
            fprintf(out, "%s{\"caption\": %s, \"text\": %s}", separator, JsonString(m.caption).c_str(),
                    JsonString(m.text).c_str());
            separator = ", ";
        }
        fputs("], \"dialogs\": [", out);
        separator = "";
        for (const DialogRecord& d : summary.dialogs) {
            fputs(separator, out);
            WriteJsonDialog(out, d.kind, d.caption, d.text, d.answer, d.items, d.preselect);
            separator = ", ";
        }
        if (summary.go.requested)
            fprintf(out, "], \"goto\": %" PRIu32 "}\n", summary.go.offset);
        else
            fputs("], \"goto\": null}\n", out);
        return;
    }
    if (summary.go.requested) fprintf(out, "goto 0x%08" PRIX32 "\n", summary.go.offset);
}
