/*
 * Encodes the field records a run sends to a diff and decodes them back. Each record is key, path,
 * line, offset, type, value and comment. Each text is an 8-byte length followed by its bytes, and
 * each number is 8 raw bytes in host order. AppendFieldRecord must see a run's lines in order,
 * because one process-wide FieldPaths builds the keys across calls.
 */
#include "field_records.h"

#include <string.h>

#include "declaration_parts.h"
#include "field_paths.h"
#include "scintilla.h"

namespace {

FieldPaths Paths(true);
std::string Segment;

void PutNumber(std::string& out, uint64_t value) { out.append((const char*)&value, sizeof value); }

void PutText(std::string& out, const char* text, size_t length) {
    PutNumber(out, length);
    out.append(text, length);
}

void PutSpan(std::string& out, const char* text, const TextSpan& span) {
    PutText(out, span.present ? text + span.start : "", span.present ? span.length : 0);
}

bool TakeNumber(const std::string& data, size_t& at, uint64_t& value) {
    if (data.size() - at < sizeof value) return false;
    memcpy(&value, data.data() + at, sizeof value);
    at += sizeof value;
    return true;
}

bool TakeText(const std::string& data, size_t& at, std::string& text) {
    uint64_t length;
    if (!TakeNumber(data, at, length) || data.size() - at < length) return false;
    text.assign(data, at, length);
    at += length;
    return true;
}

}  // namespace

void AppendFieldRecord(std::string& out, const ListingDocument& listing, intptr_t line) {
    const intptr_t start = listing.LineStart(line);
    const char* text = listing.Text().data() + start;
    const int32_t fold = listing.FoldLevel(line);
    // The fold level minus its base, so top-level lines are at level 0.
    const int level = (fold & SC_FOLDLEVELNUMBERMASK) - SC_FOLDLEVELBASE;
    LineParts parts = SplitListingLine(text, listing.LineStyles(line), (size_t)(listing.LineEndWithoutEol(line) - start));
    Paths.Enter(level);
    if (parts.name.present) {
        Segment.assign(text + parts.name.start, parts.name.length);
        if (parts.index.present) Segment.append("[").append(text + parts.index.start, parts.index.length).append("]");
        Paths.Name(Segment);
        PutText(out, Paths.Key().data(), Paths.Key().size());
        PutText(out, Paths.Path().data(), Paths.Path().size());
        // Adding the dropped lines makes this the line's 1-based number in the whole listing.
        PutNumber(out, (uint64_t)(listing.DroppedLines() + line + 1));
        // The line state is stored sign-extended and cut back to 32 bits when read.
        PutNumber(out, (uint64_t)(int64_t)listing.LineState(line));
        PutSpan(out, text, parts.type);
        PutSpan(out, text, parts.value);
        PutSpan(out, text, parts.comment);
    }
    // Open comes after Name, so the header's own segment is part of the path its children extend.
    if (fold & SC_FOLDLEVELHEADERFLAG) Paths.Open(level);
}

void WriteNoSummary(FILE*, const RunSummary&) {}

bool ReadFieldRecord(const std::string& data, size_t& at, FieldRecord& record) {
    // Working on a copy means a partial record leaves `at` unchanged, although `record` may
    // already be partly filled.
    size_t p = at;
    uint64_t line, offset;
    if (!TakeText(data, p, record.key) || !TakeText(data, p, record.path) || !TakeNumber(data, p, line) ||
        !TakeNumber(data, p, offset) || !TakeText(data, p, record.type) || !TakeText(data, p, record.value) ||
        !TakeText(data, p, record.comment))
        return false;
    record.line = (int64_t)line;
    record.offset = (int32_t)(int64_t)offset;
    at = p;
    return true;
}
