// The listing as people and programs read it.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "display_text.h"
#include "glyphon.h"
#include "hex_editor.h"
#include "listing_document.h"
#include "listing_stream.h"
#include "output_formats.h"

// What a writer needs beyond the listing.
struct ListingContext {
    uint32_t base = 0;      // the file offset the template started at
    std::string title;      // the file's name, for the HTML page
};

struct DialogRecord {
    std::string kind;  // "warning", "error", "message", "question", "choice", "template"
    std::string caption;
    std::string text;
    std::string answer;
    std::vector<std::string> items;  // a choice's list, as shown
    int preselect = -1;              // a choice's marked entry
};

struct RunSummary {
    int exitCode;
    std::vector<HostMessage> messages;
    std::vector<DialogRecord> dialogs;
    GotoRequest go;
};

// The lines a listing's layout is chosen from: the first this many, or the
// whole listing when it is shorter.
enum { LISTING_LAYOUT_LINES = 10000 };
// What a listing written as it grows keeps of its finished text besides,
// for UnCrLf to take back: more than any real template reaches.
enum : intptr_t { LISTING_KEPT_BYTES = 16 << 20 };

// Writes the text, ansi, terminal and JSON forms a line at a time, through a
// buffer of its own. The layout (address bar, fold column, colours) depends
// on the whole listing, which a listing written as it grows cannot wait
// for: it is chosen from the listing's first `layoutLines` lines and the
// viewer's state when the listing grows past them, or from the finished
// listing when it never does. Held or streamed, the same rule applies, so
// both give the same bytes.
class ListingWriter : public ListingSink {
public:
    ListingWriter(FILE* out, OutputFormat format, intptr_t layoutLines = LISTING_LAYOUT_LINES);
    ListingWriter(const ListingWriter&) = delete;
    ListingWriter& operator=(const ListingWriter&) = delete;

    void ChooseLayout(const ListingDocument& listing, intptr_t lines) override;
    void WriteLines(const ListingDocument& listing, intptr_t count) override;
    // Writes the lines the listing still holds and flushes.
    void Finish(const ListingDocument& listing);

    // The line writers of the formats that write line by line (their rows
    // in output_formats.cpp name them). Ansi is coloured terminal text;
    // Terminal the same text without colours (the code page converted,
    // control characters as dots) for a terminal with colour turned off.
    void TextLine(const ListingDocument& listing, intptr_t line);
    void TerminalLine(const ListingDocument& listing, intptr_t line);
    void JsonLine(const ListingDocument& listing, intptr_t line);
    void TreeLine(const ListingDocument& listing, intptr_t line);
    void FieldLine(const ListingDocument& listing, intptr_t line);

private:
    void Margins(int32_t state, int32_t level, bool coloured);
    void TerminalText(const char* text, size_t count);
    void Flush();

    FILE* out_;
    OutputFormat format_;
    void (ListingWriter::*line_)(const ListingDocument& listing, intptr_t line);
    intptr_t layoutLines_;
    bool chosen_ = false;
    bool addressBar_ = false;
    bool foldColumn_ = false;
    std::string colours_[256];  // each style's SGR sequence, for ansi
    std::string buffer_;
    DisplayText display_;
    std::vector<uint32_t> points_;
};

// The whole listing in any format, then the run's summary as the format has it.
void WriteListing(FILE* out, const ListingDocument& listing, OutputFormat format,
                  const ListingContext& context = ListingContext());
void WriteSummary(FILE* out, const RunSummary& summary, OutputFormat format);
// The summaries: the go to offset as a line of text, or the JSON object.
void WriteTextSummary(FILE* out, const RunSummary& summary);
void WriteJsonSummary(FILE* out, const RunSummary& summary);
// The JSON summary's members without the braces, for documents that end with them.
void WriteSummaryMembers(FILE* out, const RunSummary& summary);

// The name the listed file goes by (its path, "-" for standard input, or
// --label) in the tree document; with `inJsonLines` every JSON line and the
// JSON summary carry it too, as in a run over several files.
void NameListedFile(const std::string& name, bool inJsonLines);
const std::string& ListedFileName();
