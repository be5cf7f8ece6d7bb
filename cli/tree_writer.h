// The listing as one JSON document of nested fields per file, written while
// the listing grows: a line's node goes out as soon as the line is final,
// a fold's children follow inside its node, and the folds still open are
// closed when the listing or the run ends.
//
//   {"file": ..., "template": ..., "root": [node, ...], "exit": ..., "messages": [...], ...}
//   node: {"line", "offset", "path", "type", "name", "index", "value", "number", "comment",
//          "text", "warning", "error", "children": [node, ...]} with the keys that apply
#pragma once

#include <stdio.h>

#include <string>

#include "listing_document.h"

struct RunSummary;

// One line's node added to `out`; the document's opening comes first.
void AppendTreeLine(std::string& out, const ListingDocument& listing, intptr_t line);
// The listing has ended: the folds still open and the root are closed.
void AppendTreeEnd(std::string& out);
// The document's last members; a run that listed nothing still writes a
// whole document, with an empty root.
void WriteTreeSummary(FILE* out, const RunSummary& summary);

