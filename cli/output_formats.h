// The command's output formats, one row each: the name --format takes, the
// line of the usage text, how the listing is written and how the run's
// summary follows it. The option parser, the usage text and the completion
// take the names from here, so a format is either in the table or unknown.
#pragma once

#include <stdio.h>

#include <string>

class ListingDocument;
class ListingWriter;
struct ListingContext;
struct RunSummary;

// In the order of their rows, which is the order the usage text lists them.
// Fields is the command's own: the records it compares two listings by.
enum class OutputFormat { Ansi, Text, Json, Tree, Html, Terminal, Fields };

struct OutputFormatRow {
    OutputFormat format;
    // What --format takes; NULL for a form the command picks itself (the
    // terminal text when colour is off, the fields of --diff).
    const char* name;
    const char* help;  // the usage text's words for it
    // A format that writes line by line, and may stream, names its line
    // writer; one that needs the whole listing first names its whole writer.
    void (ListingWriter::*line)(const ListingDocument& listing, intptr_t line);
    void (*whole)(FILE* out, const ListingDocument& listing, const ListingContext& context);
    void (*summary)(FILE* out, const RunSummary& summary);
};

const OutputFormatRow& FormatRow(OutputFormat format);
// The row --format NAME picks; NULL for an unknown name.
const OutputFormatRow* FindFormat(const char* name);
// The names --format takes, joined by `separator`.
std::string FormatNames(const char* separator);
// The usage text's lines for the formats, each indented by `indent`.
std::string FormatHelp(const char* indent);
