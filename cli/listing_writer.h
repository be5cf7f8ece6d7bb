// The listing as people and programs read it.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "hex_editor.h"
#include "listing_document.h"

enum class OutputFormat { Text, Ansi, Json };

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

void WriteListing(FILE* out, const ListingDocument& listing, OutputFormat format);
void WriteSummary(FILE* out, const RunSummary& summary, OutputFormat format);
