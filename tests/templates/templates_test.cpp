// The bundled templates against the bundled samples, run as a user runs
// them: the command with the repository's templates folder. Each listing
// must end cleanly and show the key fields with the right values on the
// lines tagged with those fields' offsets; cut-short files must end with a
// note, not a Lua error or a hang.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fieldscope_run.h"

namespace {

// Root of the source tree; the templates, templates/Include and samples folders below it are used
// as they stand.
const std::string Source = FIELDSCOPE_SOURCE_DIR;

// One parsed line of a text listing: the hex offset it is tagged with and its folded text.
struct Line {
    uint32_t offset;
    std::string text;  // runs of spaces folded to one, leading spaces dropped
};

// Collapses spaces so that expectations need not match the listing's column padding: "  DWORD
// Width  16 " becomes "DWORD Width 16". A space is skipped when out is empty (leading) or already
// ends in a space (a run). The one trailing space that can remain is popped at the end. Only ' '
// is folded, not tabs.
std::string Fold(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Reads the whole file in binary mode so sample bytes, zeros included, arrive unchanged.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The command's raw result, together with its output split into lines.
struct Listing {
    CommandResult command;
    std::vector<Line> lines;

    // The last line that has text.
    const Line& Last() const {
        // Walks back from the end past blank lines, so a trailing empty line does not hide the
        // closing note. If every line is blank it falls back to the first; with no lines at all,
        // at() throws std::out_of_range.
        for (size_t i = lines.size(); i-- > 0;)
            if (!lines[i].text.empty()) return lines[i];
        return lines.at(0);
    }
    // True when some line tagged with exactly this offset starts with start. It is a prefix match,
    // so long byte dumps need only their first bytes. Several lines may share one offset, as the
    // two GIF bit fields at 0x0A do.
    bool Has(uint32_t offset, const std::string& start) const {
        for (const Line& l : lines)
            if (l.offset == offset && l.text.compare(0, start.size(), start) == 0) return true;
        return false;
    }
};

// Text output: eight hex digits, two spaces, the fold mark ("+" on a header)
// and a space, the text.
Listing RunBundled(const std::string& name, const std::string& file) {
    // Runs the real command with the repository's templates folder in text format; the 20 timeout
    // stops a looping template from hanging the test.
    Listing listing;
    listing.command = RunCommand({"--templates", Source + "/templates", "-t", name, "--format", "text",
                                  "--timeout", "20", file});
    std::istringstream in(listing.command.out);
    std::string raw;
    while (std::getline(in, raw)) {
        Line line;
        // The first eight characters are the hex offset. strtoul turns lines without one into
        // offset 0 rather than failing.
        line.offset = (uint32_t)strtoul(raw.substr(0, 8).c_str(), nullptr, 16);
        // Column 10 holds the fold mark, and Fold drops the space a plain line has there. Header
        // lines therefore keep "+ " and other lines begin with the type. Lines of ten characters
        // or fewer get empty text.
        line.text = raw.size() > 10 ? Fold(raw.substr(10)) : "";
        listing.lines.push_back(line);
    }
    return listing;
}

struct Expect {
    uint32_t offset;
    const char* text;
};

// One template run on one sample, with the lines that must appear in its listing.
struct SampleCase {
    const char* templateName;
    const char* sample;
    std::vector<Expect> expects;
};

TEST(BundledTemplates, ShowKeyFieldsOfTheSamplesAtTheirOffsets) {
    const SampleCase cases[] = {
        {"png", "sample.png",
         {{0x08, "+ chunk IHDR // #0, 13 bytes of data"},
          {0x10, "DWORD Width 16 // pixels"},
          {0x14, "DWORD Height 8 // pixels"},
          {0x19, "BYTE ColourType 2 // truecolour (RGB)"},
          {0x1D, "DWORD Crc 0x7f14e8c0 // OK"},
          {0x4E, "CHAR Keyword[] \"Comment\""},
          {0x15A, "DWORD Crc 0xae426082 // OK"}}},
        {"bmp", "sample.bmp",
         {{0x02, "DWORD bfSize 150 // file size"},
          {0x12, "LONG biWidth 8 // pixels"},
          {0x16, "LONG biHeight 4 // bottom-up rows"},
          {0x3A, "RGBQUAD Colour[1] 10 EF 28 00 // #28EF10"},
          {0x8E, "BYTE Row[3] 09 0A 0B 0C 0D 0E 0F 00 // y = 0"}}},
        {"gif", "sample.gif",
         {{0x0A, "bits:1 GlobalColourTableFlag 1"},
          {0x0A, "bits:3 GlobalColourTableSize 1 // 4 colours"},
          {0x2E, "+ BYTE CommentData // 1 sub-blocks, 17 bytes of data"},
          {0x44, "bits:3 DisposalMethod 1 // do not dispose"},
          {0x71, "bits:1 LocalColourTableFlag 1"},
          {0x75, "RGB Colour[1] 80 80 80 // #808080"},
          {0x8B, "BYTE Trailer 0x3b"}}},
        {"wav", "sample.wav",
         {{0x08, "FOURCC fccType \"WAVE\""},
          {0x14, "WORD wFormatTag 1 // WAVE_FORMAT_PCM"},
          {0x18, "DWORD nSamplesPerSec 8000 // Hz"},
          {0x38, "CHAR Text[11] \"Sawtooth A\\x00\" // title"},
          {0x43, "BYTE Pad 0"},
          {0x60, "DWORD ckSize 800"}}},
        {"zip", "sample.zip",
         {{0x1E, "CHAR FileName[10] \"readme.txt\""},
          {0x71, "WORD LastModTime 0xbf7d // 23:59:58"},
          {0x73, "WORD LastModDate 0x579f // 2023-12-31"},
          {0x85, "CHAR FileName[14] \"docs/notes.txt\""},
          {0x98, "time_t ModifyTime 1704067198 // 2023-12-31 23:59:58 UTC"},
          {0x9C, "BYTE FileData[13] CB CB 2F 49"},
          {0x13E, "DWORD LocalHeaderOffset 0x00000067"},
          {0x16F, "CHAR Comment[23] \"made by make-samples.py\""}}},
        {"elf", "sample-x86_64.elf",
         {{0x04, "BYTE ei_class 2 // ELFCLASS64"},
          {0x12, "Elf64_Half e_machine 62 // EM_X86_64"},
          {0x18, "Elf64_Addr e_entry 0x0000000000400078 // entry point"},
          {0x44, "Elf64_Word p_flags 0x00000005 // PF_R | PF_X"},
          {0x98, "+ Elf64_Shdr SectionHeaders[3] // sections"},
          {0xD8, "+ Elf64_Shdr Section[1] // .text"},
          {0x118, "+ Elf64_Shdr Section[2] // .shstrtab"},
          {0x78, "BYTE Section[1] B8 3C 00 00 00 BF 2A 00 00 00 0F 05 // .text"}}},
        {"elf", "sample-ppc32.o",
         {{0x05, "BYTE ei_data 2 // ELFDATA2MSB, big-endian"},
          {0x12, "Elf32_Half e_machine 20 // EM_PPC"},
          {0x20, "Elf32_Off e_shoff 0x00000060"},
          {0x88, "+ Elf32_Shdr Section[1] // .text"},
          {0x90, "Elf32_Word sh_flags 0x00000006 // SHF_ALLOC | SHF_EXECINSTR"},
          {0xB0, "+ Elf32_Shdr Section[2] // .data"}}},
        {"pe", "sample-x86.exe",
         {{0x3C, "LONG e_lfanew 0x00000080"},
          {0x84, "WORD Machine 0x014c // IMAGE_FILE_MACHINE_I386"},
          {0x88, "DWORD TimeDateStamp 0x65f1a2b3 // 2024-03-13 12:57:23 UTC"},
          {0xB4, "DWORD ImageBase 0x00400000"},
          {0x100, "IMAGE_DATA_DIRECTORY IMPORT 0x00002000 // size 0x28"},
          {0x178, "+ IMAGE_SECTION_HEADER Section[0] // .text"},
          {0x1A0, "+ IMAGE_SECTION_HEADER Section[1] // .idata"},
          {0x400, "+ IMAGE_IMPORT_DESCRIPTOR ImportDirectory"},
          {0x40C, "DWORD Name 0x00002046 // \"KERNEL32.dll\""},
          {0x428, "DWORD Thunk[0] 0x00002038 // hint/name at 0x00002038: ExitProcess"}}},
        {"pe", "sample-x64.exe",
         {{0x84, "WORD Machine 0x8664 // IMAGE_FILE_MACHINE_AMD64"},
          {0x98, "WORD Magic 0x020b // PE32+"},
          {0xB0, "ULONGLONG ImageBase 0x0000000140000000"},
          {0x188, "+ IMAGE_SECTION_HEADER Section[0] // .text"},
          {0x428, "ULONGLONG Thunk[0] 0x0000000000002048 // hint/name at 0x00002048: ExitProcess"}}},
        {"jpeg", "sample.jpg",
         {{0x00, "WORD SOI 0xffd8"},
          {0x06, "CHAR Identifier[5] \"JFIF\\x00\""},
          {0x6E, "+ segment SOF0 // 11 bytes, baseline DCT"},
          {0x73, "WORD Height 8 // lines"},
          {0x79, "bits:4 HorizontalSampling 1"},
          {0x95, "bits:4 Class 1 // AC"},
          {0xB1, "BYTE EntropyCodedData[1] 3F"},
          {0xB2, "WORD EOI 0xffd9"}}},
        {"demo", "demo.bin",
         {{0x00, "DWORD DecHex 1162105670 /* 0x45445346 */"},
          {0x00, "DWORD Str \"FSDE\""},
          {0x00, "WORD Motorola 0x4653 /* 18003 */"},
          {0x00, "bits:4 LowNibble 0x06 // Bit0First: the bottom bit first"},
          {0x00, "+ float Reals"},
          {0x0A, "DWORD Intel32 0xdeadbeef /* 3735928559 */"},
          {0x10, "DWORD Motorola32 0xdeadbeef /* 3735928559 */"},
          {0x18, "double Double 3.1415926535898"},
          {0x20, "time_t Created 1718454896 // 2024-06-15 12:34:56 UTC"},
          {0x3D, "WCHAR Wide[] \"Unicode text\""}}},
    };
    for (const SampleCase& c : cases) {
        // Attaches the template and sample to every failure raised in this iteration.
        SCOPED_TRACE(std::string(c.templateName) + " on " + c.sample);
        Listing listing = RunBundled(c.templateName, Source + "/samples/" + c.sample);
        // A nonzero status ends the whole test here, because ASSERT returns from the test body,
        // not just from this case.
        ASSERT_EQ(listing.command.status, 0) << listing.command.err << listing.command.out;
        // ".lua:" would appear in a Lua error's source position, so its absence means no template
        // raised an uncaught error.
        EXPECT_EQ(listing.command.out.find(".lua:"), std::string::npos) << listing.command.out;
        // Intact samples must never reach the cut-short note.
        EXPECT_EQ(listing.command.out.find("// unexpected end"), std::string::npos) << listing.command.out;
        for (const Expect& e : c.expects)
            EXPECT_TRUE(listing.Has(e.offset, e.text)) << std::hex << e.offset << ": " << e.text << "\n"
                                                        << listing.command.out;
    }
}

// A sample cut to keep bytes, and the note the template must end with. A note's offset plus its
// distance adds up to keep: 0x10 + 14 = 30 for the PNG, 0xA9 + 31 = 200 for the ZIP, 0x18 + 6 = 30
// for the demo.
struct CutCase {
    const char* templateName;
    const char* sample;
    size_t keep;          // bytes of the sample left
    uint32_t offset;      // where the closing note is tagged
    const char* note;
};

TEST(BundledTemplates, CutShortFilesEndWithANote) {
    const CutCase cases[] = {
        {"png", "sample.png", 5, 0x00, "// PNG signature needs 8 bytes, but the file ends 5 bytes further on"},
        {"png", "sample.png", 30, 0x10, "// chunk data and CRC need 17 bytes; the file ends 14 bytes further on"},
        {"bmp", "sample.bmp", 60, 0x36, "// colour table needs 64 bytes, but the file ends 6 bytes further on"},
        {"bmp", "sample.bmp", 130, 0x7E, "// pixel row 1 needs 8 bytes"},
        {"gif", "sample.gif", 50, 0x2E, "// sub-block needs 17 bytes, but the file ends 3 bytes further on"},
        {"gif", "sample.gif", 100, 0x64, "// unexpected end of data at offset 0x00000064: HiewRead(): read 0 byte(s) instead of 2"},
        {"wav", "sample.wav", 10, 0x00, "// RIFF header needs 12 bytes"},
        {"zip", "sample.zip", 200, 0xA9, "// central directory header needs 46 bytes, but the file ends 31 bytes further on"},
        {"zip", "sample.zip", 20, 0x00, "// local file header needs 30 bytes"},
        {"elf", "sample-x86_64.elf", 70, 0x40, "// section header table is damaged or lies past the end of the file"},
        {"elf", "sample-ppc32.o", 40, 0x10, "// ELF header needs 36 bytes, but the file ends 24 bytes further on"},
        {"pe", "sample-x86.exe", 300, 0x98, "// optional header needs 224 bytes"},
        {"pe", "sample-x64.exe", 1040, 0x400,
         "// imports: import descriptor needs 20 bytes, but the file ends 16 bytes further on"},
        {"jpeg", "sample.jpg", 120, 0x72, "// SOF0 segment needs 9 bytes, but the file ends 6 bytes further on"},
        {"jpeg", "sample.jpg", 178, 0xB2, "// no EOI marker: the image is cut short"},
        {"demo", "demo.bin", 0, 0x00, "// nothing to show: the file ends here"},
        {"demo", "demo.bin", 30, 0x18,
         "// unexpected end of data at offset 0x00000018: HiewRead(): read 6 byte(s) instead of 8"},
    };
    TempFolder folder;
    for (const CutCase& c : cases) {
        SCOPED_TRACE(std::string(c.templateName) + " on " + c.sample + " cut to " + std::to_string(c.keep));
        std::string bytes = ReadFile(Source + "/samples/" + c.sample);
        // The cut must really shorten the sample; otherwise the case would test an intact file.
        ASSERT_GT(bytes.size(), c.keep);
        // Each case overwrites the same cut.bin in the one temp folder.
        std::string cut = folder.Write("cut.bin", bytes.substr(0, c.keep));
        Listing listing = RunBundled(c.templateName, cut);
        ASSERT_EQ(listing.command.status, 0) << listing.command.err << listing.command.out;
        EXPECT_EQ(listing.command.out.find(".lua:"), std::string::npos) << listing.command.out;
        // The closing note must be the last non-blank line and carry the offset where the
        // structure that ran short begins.
        EXPECT_EQ(listing.Last().offset, c.offset) << listing.command.out;
        // Only a prefix is compared, so notes such as "// pixel row 1 needs 8 bytes" match
        // whatever detail follows.
        EXPECT_EQ(listing.Last().text.compare(0, strlen(c.note), c.note), 0) << listing.command.out;
    }
}

// Files that are not of the template's kind at all: a clear stop, not a
// long listing of nonsense or an error.
TEST(BundledTemplates, ForeignFilesAreRefused) {
    const struct {
        const char* templateName;
        const char* note;
    } cases[] = {
        {"png", "// not a PNG signature"},
        {"gif", "// not a GIF file"},
        {"wav", "// not a RIFF file"},
        {"elf", "// not an ELF file: the magic is not 7F 45 4C 46"},
        {"pe", "// no PE header"},
        {"jpeg", "// not a JPEG file: no SOI marker"},
    };
    TempFolder folder;
    // An MZ header whose e_lfanew points at text: DOS programs look like this.
    std::string mz = "MZ" + std::string(58, '\0') + std::string("\x40\0\0\0", 4) + "This is not a PE file at all.";
    std::string file = folder.Write("foreign.bin", mz);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templateName);
        Listing listing = RunBundled(c.templateName, file);
        ASSERT_EQ(listing.command.status, 0) << listing.command.err << listing.command.out;
        // Here the last line must equal the note exactly, not just start with it.
        EXPECT_EQ(listing.Last().text, c.note) << listing.command.out;
    }
    // A ZIP template on something else lists it as one unknown run.
    Listing zip = RunBundled("zip", file);
    EXPECT_EQ(zip.command.status, 0);
    // The ZIP template must show both the note and one 93-byte run, each tagged 0.
    EXPECT_TRUE(zip.Has(0, "// no end of central directory record")) << zip.command.out;
    EXPECT_TRUE(zip.Has(0, "BYTE Unknown[93] 4D 5A 00 00")) << zip.command.out;
}

TEST(BundledTemplates, EveryTemplateIsListedWithItsDescription) {
    CommandResult r = RunCommand({"--templates", Source + "/templates", "--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(in, line)) {
        // Lines starting with four spaces are signature lines under a template and carry no name.
        if (line.compare(0, 4, "    ") == 0) continue;  // a signature line
        // The name is the text before the first space; with no space, find gives npos and the
        // whole line is the name.
        std::string name = line.substr(0, line.find(' '));
        names.push_back(name);
        // After folding, the line must be more than ten characters longer than the name, meaning a
        // description follows it.
        EXPECT_GT(Fold(line).size(), name.size() + 10) << "no description: " << line;
    }
    // Every file at the top of the folder, in the browser's order; the
    // helpers in Include are not templates.
    std::vector<std::string> files;
    // Only regular files count, so the Include folder is skipped; stem drops the extension to give
    // the name as listed.
    for (const auto& entry : std::filesystem::directory_iterator(Source + "/templates"))
        if (entry.is_regular_file()) files.push_back(entry.path().stem().string());
    // strcasecmp sorts without regard to case, matching the order the list is expected to use.
    std::sort(files.begin(), files.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    // A floor on the count catches an emptied folder, where the equality below would pass on two
    // empty lists.
    EXPECT_GE(files.size(), 41u);
    // Same names in the same order: every template file appears in the list, and nothing else
    // does.
    EXPECT_EQ(names, files);
}

// The same cut-short PNG through the harness, where styles and folds show:
// the note is a warning, and the open chunk's fold is closed after it.
TEST(BundledTemplates, NoteIsAWarningAndClosesTheOpenFolds) {
    RunOptions options;
    // The harness gets no templates folder, so each Include module is handed over as a file under
    // the Include/ path.
    for (const auto& module : std::filesystem::directory_iterator(Source + "/templates/Include"))
        options.files["Include/" + module.path().filename().string()] = ReadFile(module.path().string());
    std::string png = ReadFile(Source + "/samples/sample.png");
    // The PNG is cut to 0x60 = 96 bytes, inside the chunk that starts at 0x4E: 0x4E + 18 = 0x60,
    // hence "ends 18 bytes further on".
    RunResult run = RunTemplate(ReadFile(Source + "/templates/png.lua"), png.substr(0, 0x60), options);
    ASSERT_TRUE(run.ranToEnd) << run.Text();
    const ListingLine& note = run.LastLine();
    // Harness text is not folded, so the two leading spaces are the indent of fold level 1.
    EXPECT_EQ(note.text, "  // chunk data and CRC need 35 bytes; the file ends 18 bytes further on") << run.Text();
    // The note's last style run must be 9, which this test takes as the warning style; the failure
    // message shows the styles of the line before the last.
    EXPECT_EQ(note.styles.back(), 9) << run.Styled(run.lines.size() - 2);
    EXPECT_EQ(note.level, 1);
    EXPECT_EQ(note.offset, 0x4E);
    // The line after the note is back at level 0, so the chunk's fold has been closed.
    EXPECT_EQ(run.lines.back().level, 0) << "the fold of the cut chunk stays open";
    // The chunk header folds what follows it.
    size_t header = 0;
    while (header < run.lines.size() && run.lines[header].text.find("chunk") != 0) ++header;
    ASSERT_LT(header + 1, run.lines.size());
    EXPECT_TRUE(run.lines[header].header);
    // The first chunk header is tagged 8, right after the 8 bytes the PNG signature needs.
    EXPECT_EQ(run.lines[header].offset, 8);
    // The line after the header sits one level deeper, inside the fold it opens.
    EXPECT_EQ(run.lines[header + 1].level, 1);
}

}  // namespace
