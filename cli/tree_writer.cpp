/*
 * Streams the listing as one nested JSON document. The file-level Document keeps the open-list
 * state between calls. Begin writes the opening once; each AppendTreeLine call turns one final
 * line into a node, closing folds the line has left and opening a children list for a header.
 * AppendTreeEnd, called directly or by WriteTreeSummary, closes everything once, so lines must not
 * be appended after it.
 */
#include "tree_writer.h"

#include "declaration_parts.h"
#include "field_paths.h"
#include "json_lines.h"
#include "listing_writer.h"
#include "scintilla.h"
#include "user_dialogs.h"

namespace {

// A run writes one document.
struct TreeDocument {
    bool begun = false, ended = false;
    // Decides whether the next node needs a ", " before it.
    bool first = true;  // no node yet in the innermost open list
    FieldPaths paths;
    std::string segment;
} Document;

void Member(std::string& out, const char* key, const char* text, const TextSpan& span) {
    if (!span.present) return;
    out += key;
    AppendJsonString(out, text + span.start, span.length);
}

void Begin(std::string& out) {
    if (Document.begun) return;
    Document.begun = true;
    out += "{\"file\": ";
    AppendJsonString(out, ListedFileName().data(), ListedFileName().size());
    out += ", \"template\": ";
    std::string name = ChosenTemplate();
    if (name.empty()) {
        out += "null";
    } else {
        // rfind gives npos when there is no '/', and npos + 1 wraps to 0, keeping the whole name.
        // "/t/ZIP.lua" becomes "ZIP"; a dot at position 0, as in ".zip", is kept.
        name = name.substr(name.rfind('/') + 1);
        size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0) name.resize(dot);
        AppendJsonString(out, name.data(), name.size());
    }
    out += ", \"root\": [";
}

}  // namespace

void AppendTreeLine(std::string& out, const ListingDocument& listing, intptr_t line) {
    Begin(out);
    const intptr_t start = listing.LineStart(line);
    const size_t length = (size_t)(listing.LineEndWithoutEol(line) - start);
    const char* text = listing.Text().data() + start;
    const uint8_t* styles = listing.LineStyles(line);
    const int32_t fold = listing.FoldLevel(line);
    // Fold levels carry a base offset and flags; masking and subtracting the base gives the depth,
    // 0 at the top.
    const int level = (fold & SC_FOLDLEVELNUMBERMASK) - SC_FOLDLEVELBASE;
    const bool header = (fold & SC_FOLDLEVELHEADERFLAG) != 0;

    // Each list that Enter reports closed ends a header's node, so the next node follows it and
    // needs a comma.
    for (size_t closed = Document.paths.Enter(level); closed; --closed) {
        out += "]}";
        Document.first = false;
    }
    if (!Document.first) out += ", ";
    // After a header, the next node is the first in its new children list.
    Document.first = header;

    LineParts parts = SplitListingLine(text, styles, length);
    out += "{\"line\": ";
    // Line numbers start at 1 and count the lines the listing dropped.
    AppendDecimal(out, listing.DroppedLines() + line + 1);
    out += ", \"offset\": ";
    AppendDecimal(out, listing.LineState(line));
    if (parts.name.present) {
        // The path segment is the name, with its index in brackets when there is one, such as
        // "items[3]".
        Document.segment.assign(text + parts.name.start, parts.name.length);
        if (parts.index.present) {
            Document.segment += '[';
            Document.segment.append(text + parts.index.start, parts.index.length);
            Document.segment += ']';
        }
        Document.paths.Name(Document.segment);
        out += ", \"path\": ";
        AppendJsonString(out, Document.paths.Path().data(), Document.paths.Path().size());
    }
    if (parts.declaration) {
        Member(out, ", \"type\": ", text, parts.type);
        Member(out, ", \"name\": ", text, parts.name);
        // A numeric index is written as a bare JSON number; any other index is written as a
        // string.
        if (parts.index.present && IndexIsNumber(text, parts.index)) {
            out += ", \"index\": ";
            out.append(text + parts.index.start, parts.index.length);
        } else {
            Member(out, ", \"index\": ", text, parts.index);
        }
        Member(out, ", \"value\": ", text, parts.value);
        if (parts.number == LineParts::Number::Integer) {
            out += ", \"number\": ";
            AppendDecimal(out, parts.integer);
        } else if (parts.number == LineParts::Number::Real) {
            out += ", \"number\": ";
            out.append(text + parts.real.start, parts.real.length);
        }
        Member(out, ", \"comment\": ", text, parts.comment);
    } else {
        out += ", \"text\": ";
        AppendJsonString(out, text, length);
    }
    if (!parts.warning.empty()) {
        out += ", \"warning\": ";
        AppendJsonString(out, parts.warning.data(), parts.warning.size());
    }
    if (!parts.error.empty()) {
        out += ", \"error\": ";
        AppendJsonString(out, parts.error.data(), parts.error.size());
    }
    if (header) {
        out += ", \"children\": [";
        // The header's node stays open for its children until a later line leaves the fold or the
        // listing ends.
        Document.paths.Open(level);
    } else {
        out += '}';
    }
}

void AppendTreeEnd(std::string& out) {
    Begin(out);
    // Begin comes first, so a run that listed no lines still gets the opening and an empty root.
    if (Document.ended) return;
    Document.ended = true;
    for (size_t closed = Document.paths.CloseAll(); closed; --closed) out += "]}";
    out += ']';
}

void WriteTreeSummary(FILE* out, const RunSummary& summary) {
    std::string end;
    // Closes the root, then adds the summary members and the closing brace of the whole document.
    AppendTreeEnd(end);
    fwrite(end.data(), 1, end.size(), out);
    fputs(", ", out);
    WriteSummaryMembers(out, summary);
    fputs("}\n", out);
}
