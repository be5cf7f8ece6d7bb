/*
 * A table with one row per OutputFormat gives each format's name, help text, line writer,
 * whole-document writer and summary writer. FormatRow indexes it by enum value, and FindFormat
 * looks rows up by name. Rows without a name (Terminal, Fields) cannot be asked for by name and
 * are left out of the name list and help.
 */
#include "output_formats.h"

#include <string.h>

#include "html_writer.h"
#include "field_records.h"
#include "listing_writer.h"
#include "tree_writer.h"

namespace {

// Each row sets either a line writer for ListingWriter or a whole-listing writer, the other being
// null.
constexpr OutputFormatRow Rows[] = {
    {OutputFormat::Ansi, "ansi", "the listing in colour for a terminal", &ListingWriter::TerminalLine, nullptr,
     WriteTextSummary},
    {OutputFormat::Text, "text", "the listing's bytes as they are", &ListingWriter::TextLine, nullptr,
     WriteTextSummary},
    {OutputFormat::Json, "json", "one JSON object per line, then a summary", &ListingWriter::JsonLine, nullptr,
     WriteJsonSummary},
    {OutputFormat::Tree, "tree", "one JSON document of nested fields", &ListingWriter::TreeLine, nullptr,
     WriteTreeSummary},
    {OutputFormat::Html, "html", "one self-contained page to browse", nullptr, WriteHtmlListing, WriteTextSummary},
    {OutputFormat::Terminal, nullptr, nullptr, &ListingWriter::TerminalLine, nullptr, WriteTextSummary},
    {OutputFormat::Fields, nullptr, nullptr, &ListingWriter::FieldLine, nullptr, WriteNoSummary},
};

// Checked at compile time: row i holds format i, and there are as many rows as formats up to
// Fields. This keeps FormatRow's plain indexing in range.
constexpr bool EveryFormatInItsPlace() {
    for (size_t i = 0; i < sizeof Rows / sizeof Rows[0]; ++i)
        if (Rows[i].format != (OutputFormat)i) return false;
    return sizeof Rows / sizeof Rows[0] == (size_t)OutputFormat::Fields + 1;
}
static_assert(EveryFormatInItsPlace(), "one row per format, in the order of OutputFormat");

}  // namespace

const OutputFormatRow& FormatRow(OutputFormat format) { return Rows[(size_t)format]; }

// Nameless rows are skipped, so "terminal" or "fields" answer null.
const OutputFormatRow* FindFormat(const char* name) {
    for (const OutputFormatRow& row : Rows)
        if (row.name && !strcmp(row.name, name)) return &row;
    return nullptr;
}

std::string FormatNames(const char* separator) {
    std::string names;
    for (const OutputFormatRow& row : Rows) {
        if (!row.name) continue;
        if (!names.empty()) names += separator;
        names += row.name;
    }
    return names;
}

std::string FormatHelp(const char* indent) {
    std::string help;
    for (const OutputFormatRow& row : Rows) {
        if (!row.name) continue;
        char line[160];
        // Names are padded to six columns, so each help text starts in the same column.
        snprintf(line, sizeof line, "%s%-6s %s\n", indent, row.name, row.help);
        help += line;
    }
    return help;
}
