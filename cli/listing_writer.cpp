/*
 * Writes a listing to a FILE in the line-by-line formats, gathering output in a buffer flushed at
 * about 1 MiB. The constructor takes the line writer from the format's row. ChooseLayout fixes the
 * address bar, fold column and ANSI colours once, from the first lines. WriteLines writes streamed
 * lines and flushes so a reader sees them at once. Finish chooses the layout if nothing did,
 * writes the lines, closes a tree document and flushes. NameListedFile sets file-scope state that
 * puts the file's name in every JSON line and the JSON summary. The summary writers print the exit
 * status, messages, dialogs and go-to offset.
 */
#include "listing_writer.h"

#include <inttypes.h>
#include <string.h>

#include "json_lines.h"
#include "listing_styles.h"
#include "field_records.h"
#include "terminal_colours.h"
#include "tree_writer.h"

namespace {

// The name of the listed file, and the opening of a JSON object that names it.
std::string FileName, FileMember = "{";
// When set, JsonLine and WriteJsonSummary open each object with FileMember instead of a bare
// brace.
bool FileInJsonLines;

// Written out in pieces of about this size.
const size_t FlushSize = 1 << 20;

// Encodes one code point as one to four UTF-8 bytes. 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC.
void PutUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += (char)code;
    } else if (code < 0x800) {
        const char bytes[2] = {(char)(0xC0 | (code >> 6)), (char)(0x80 | (code & 0x3F))};
        out.append(bytes, 2);
    } else if (code < 0x10000) {
        const char bytes[3] = {(char)(0xE0 | (code >> 12)), (char)(0x80 | ((code >> 6) & 0x3F)),
                               (char)(0x80 | (code & 0x3F))};
        out.append(bytes, 3);
    } else {
        const char bytes[4] = {(char)(0xF0 | (code >> 18)), (char)(0x80 | ((code >> 12) & 0x3F)),
                               (char)(0x80 | ((code >> 6) & 0x3F)), (char)(0x80 | (code & 0x3F))};
        out.append(bytes, 4);
    }
}

// The address bar's "%08X  ".
void PutAddress(std::string& out, uint32_t state) {
    static const char hex[] = "0123456789ABCDEF";
    char field[10];
    // Digits are filled from the right, lowest nibble first, so 0x1A2B becomes "00001A2B". The two
    // trailing spaces make ten bytes, appended without a terminator.
    for (int i = 7; i >= 0; --i, state >>= 4) field[i] = hex[state & 15];
    field[8] = field[9] = ' ';
    out.append(field, sizeof field);
}

}  // namespace

void NameListedFile(const std::string& name, bool inJsonLines) {
    FileName = name;
    FileInJsonLines = inJsonLines;
    // The trailing ", " lets this replace a JSON line's opening brace, giving {"file": ...,
    // "line": ...}.
    FileMember = "{\"file\": " + JsonString(name) + ", ";
}

const std::string& ListedFileName() { return FileName; }

ListingWriter::ListingWriter(FILE* out, OutputFormat format, intptr_t layoutLines)
    : out_(out), format_(format), line_(FormatRow(format).line), layoutLines_(layoutLines > 0 ? layoutLines : 1) {
    // Leaves room for a line that carries the buffer past FlushSize before the buffer must grow.
    buffer_.reserve(FlushSize + 4096);
}

void ListingWriter::ChooseLayout(const ListingDocument& listing, intptr_t lines) {
    // Marks the layout as fixed, so Finish does not choose it again from other lines.
    chosen_ = true;
    addressBar_ = listing.MarginWidth(VIEW_ADDRESS_BAR) > 0;
    bool headers = false;
    // The scan stops at the first fold header, at `lines`, or at the end of the listing, whichever
    // comes first.
    for (intptr_t line = 0; line < lines && line < listing.LineCount() && !headers; ++line)
        headers = (listing.FoldLevel(line) & SC_FOLDLEVELHEADERFLAG) != 0;
    // The fold column appears only when a scanned line is a header and the viewer's folds are not
    // hidden.
    foldColumn_ = headers && !GlyphonFoldsHidden();
    // The 256 escape sequences are built once here, so each style run is only a lookup.
    if (format_ == OutputFormat::Ansi)
        for (int style = 0; style < 256; ++style)
            colours_[style] = AnsiStyleSequence((uint8_t)style, GlyphonStyle((uint8_t)style));
}

// Lines that go while the template runs are out at once, for a reader
// that follows the listing as it grows.
void ListingWriter::WriteLines(const ListingDocument& listing, intptr_t count) {
    // The member pointer sends each line to the format's writer. `count` is capped at the
    // listing's line count.
    for (intptr_t line = 0; line < count && line < listing.LineCount(); ++line) (this->*line_)(listing, line);
    Flush();
    // Also pushes stdio's own buffer, so the streamed lines reach the reader now.
    fflush(out_);
}

void ListingWriter::Finish(const ListingDocument& listing) {
    // When the listing never grew past the window, the layout comes from the finished listing's
    // first layoutLines_ lines.
    if (!chosen_) ChooseLayout(listing, layoutLines_);
    for (intptr_t line = 0; line < listing.LineCount(); ++line) (this->*line_)(listing, line);
    // The tree format is one document, which needs its closing after the last line.
    if (format_ == OutputFormat::Tree) AppendTreeEnd(buffer_);
    Flush();
}

void ListingWriter::Flush() {
    // The buffer is cleared after writing, so a later Flush writes nothing again.
    if (!buffer_.empty()) fwrite(buffer_.data(), 1, buffer_.size(), out_);
    buffer_.clear();
}

// Listing text on a UTF-8 terminal, as the terminal viewer shows it.
void ListingWriter::TerminalText(const char* text, size_t count) {
    // points_ and display_ are reused across calls. Each style run is decoded on its own into code
    // points before it is encoded as UTF-8.
    points_.clear();
    display_.Decode(text, count, points_);
    for (uint32_t code : points_) PutUtf8(buffer_, code);
}

// The address bar and the fold column, as the layout chose them.
void ListingWriter::Margins(int32_t state, int32_t level, bool coloured) {
    if (addressBar_) {
        if (coloured) buffer_ += colours_[STYLE_LINENUMBER];
        PutAddress(buffer_, (uint32_t)state);
    }
    if (foldColumn_) {
        if (coloured) buffer_ += colours_[STYLE_LINENUMBER];
        // Non-header lines get two spaces, so text starts in the same column either way.
        buffer_.append((level & SC_FOLDLEVELHEADERFLAG) ? "+ " : "  ", 2);
    }
}

void ListingWriter::TextLine(const ListingDocument& listing, intptr_t line) {
    const intptr_t start = listing.LineStart(line);
    // Plain text is never coloured, even when the address bar or fold column is shown.
    Margins(listing.LineState(line), listing.FoldLevel(line), false);
    // The line's own end is left out and '\n' written instead, so every line ends in one newline.
    buffer_.append(listing.Text().data() + start, (size_t)(listing.LineEndWithoutEol(line) - start));
    buffer_ += '\n';
    if (buffer_.size() >= FlushSize) Flush();
}

void ListingWriter::TerminalLine(const ListingDocument& listing, intptr_t line) {
    const intptr_t start = listing.LineStart(line);
    const size_t length = (size_t)(listing.LineEndWithoutEol(line) - start);
    const char* text = listing.Text().data() + start;
    const bool ansi = format_ == OutputFormat::Ansi;
    Margins(listing.LineState(line), listing.FoldLevel(line), ansi);
    const uint8_t* styles = length ? listing.LineStyles(line) : nullptr;
    // Each run of one style gets its colour sequence once. Styles 3,3,3,8 give two sequences, not
    // four.
    for (size_t i = 0; i < length;) {
        size_t j = i;
        while (j < length && styles[j] == styles[i]) ++j;
        if (ansi) buffer_ += colours_[styles[i]];
        TerminalText(text + i, j - i);
        i = j;
    }
    // Resets attributes at the line's end, so a colour never runs into the next line's margins.
    if (ansi) buffer_.append("\033[0m");
    buffer_ += '\n';
    if (buffer_.size() >= FlushSize) Flush();
}

void ListingWriter::JsonLine(const ListingDocument& listing, intptr_t line) {
    const intptr_t start = listing.LineStart(line);
    const size_t length = (size_t)(listing.LineEndWithoutEol(line) - start);
    const uint8_t* styles = length ? listing.LineStyles(line) : nullptr;
    const size_t at = buffer_.size();
    AppendJsonLine(buffer_, listing.DroppedLines() + line + 1, listing.LineState(line), listing.FoldLevel(line),
                   listing.Text().data() + start, length, styles);
    // Replaces the line's opening brace with the brace and the file member.
    if (FileInJsonLines) buffer_.replace(at, 1, FileMember);
    if (buffer_.size() >= FlushSize) Flush();
}

void ListingWriter::TreeLine(const ListingDocument& listing, intptr_t line) {
    AppendTreeLine(buffer_, listing, line);
    if (buffer_.size() >= FlushSize) Flush();
}

void ListingWriter::FieldLine(const ListingDocument& listing, intptr_t line) {
    AppendFieldRecord(buffer_, listing, line);
    if (buffer_.size() >= FlushSize) Flush();
}

void WriteListing(FILE* out, const ListingDocument& listing, OutputFormat format, const ListingContext& context) {
    const OutputFormatRow& row = FormatRow(format);
    // Formats that need the whole listing, such as the HTML page, bypass the line writer.
    if (row.whole) {
        row.whole(out, listing, context);
        return;
    }
    // With the default window, Finish chooses the layout from the first LISTING_LAYOUT_LINES
    // lines.
    ListingWriter writer(out, format);
    writer.Finish(listing);
}

void WriteSummary(FILE* out, const RunSummary& summary, OutputFormat format) { FormatRow(format).summary(out, summary); }

void WriteSummaryMembers(FILE* out, const RunSummary& summary) {
    fprintf(out, "\"exit\": %d, \"messages\": [", summary.exitCode);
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
    // A run without a go-to request writes null, so the member is always present.
    if (summary.go.requested)
        fprintf(out, "], \"goto\": %" PRIu32, summary.go.offset);
    else
        fputs("], \"goto\": null", out);
}

void WriteJsonSummary(FILE* out, const RunSummary& summary) {
    fputs(FileInJsonLines ? FileMember.c_str() : "{", out);
    WriteSummaryMembers(out, summary);
    fputs("}\n", out);
}

void WriteTextSummary(FILE* out, const RunSummary& summary) {
    // Only the go-to request is printed: offset 0x1A2B gives "goto 0x00001A2B". Without a request,
    // nothing is printed.
    if (summary.go.requested) fprintf(out, "goto 0x%08" PRIX32 "\n", summary.go.offset);
}
