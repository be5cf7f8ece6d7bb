// The listing as people and programs read it.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "hex_editor.h"
#include "listing_document.h"

// Ansi is coloured terminal text; Terminal the same text without colours
// (the code page converted, control characters as dots) for a terminal with
// colour turned off.
enum class OutputFormat { Text, Ansi, Terminal, Json, Html };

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

void WriteListing(FILE* out, const ListingDocument& listing, OutputFormat format,
                  const ListingContext& context = ListingContext());
void WriteSummary(FILE* out, const RunSummary& summary, OutputFormat format);
