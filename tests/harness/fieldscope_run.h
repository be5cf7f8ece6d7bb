// Runs a template against a small byte fixture through the real stack and
// hands back the listing: text, styles, offsets and fold levels per line.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "hex_editor.h"
#include "listing_writer.h"

struct ListingLine {
    std::string text;             // without its line end
    std::vector<uint8_t> styles;  // one per byte of text
    int32_t offset;               // the line state
    int32_t level;                // fold depth, 0 at the top
    bool header;
};

struct RunOptions {
    uint32_t offset = 0;                          // the host's current position
    std::map<std::string, std::string> files;     // more files in the templates folder
    long gotoLine = 0;                            // go to offset on this line (from 1)
    std::string findText;                         // Find this, then go to offset on its line
    bool findWholeWord = false;
    bool findMatchCase = false;
    int yesNo = 0;
    int choice = -2;
    bool keepModule = false;                      // keep module state for the next run
};

struct RunResult {
    int32_t result = 0;                           // InvocationEntry's
    bool ranToEnd = false;                        // the script host's status after the run
    std::vector<ListingLine> lines;
    std::vector<HostMessage> messages;
    std::vector<DialogRecord> dialogs;
    GotoRequest go;

    // The whole listing, lines joined by "\n".
    std::string Text() const;
    // One line as style-tagged runs: "[5]DWORD [6]Size" puts "DWORD " in
    // style 5 and "Size" in style 6.
    std::string Styled(size_t line) const;
    // The last line that is not empty.
    const ListingLine& LastLine() const;
};

// A folder of its own for one test's files.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

RunResult RunTemplate(const std::string& source, const std::string& file, const RunOptions& options = {});

// The command itself, run as a process: its exit status and output.
struct CommandResult {
    int status;
    std::string out;
    std::string err;
};
CommandResult RunCommand(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env = {});

// A file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

extern const char* const ModulePath;
extern const char* const ProgramPath;
