// The command line: what a run is asked to do, read from the arguments.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "desktop.h"
#include "output_formats.h"
#include "terminal_colours.h"
#include "user_dialogs.h"

enum ExitCode { EXIT_RAN = 0, EXIT_TEMPLATE_FAILED = 1, EXIT_INVOCATION_FAILED = 2 };

struct Options {
    std::string file;      // the one file a run reads
    std::string fileName;  // what the output calls it: the path, or for standard input "-" or --label
    std::vector<std::string> files;  // every FILE given, in order ("-": standard input)
    std::string label;     // --label: the name of standard input
    std::string standardInput;  // the path standard input was copied to, once it was
    unsigned jobs = 1;     // -j: files run at once
    bool diff = false;     // --diff A B
    std::string templatesFolder;
    uint64_t offset = 0;
    OutputFormat format = OutputFormat::Text;
    bool formatGiven = false;
    ColourChoice colour = ColourChoice::Auto;
    bool pager = true;
    bool viewer = true;  // browse the listing in the viewer, on a terminal
    double timeout = 0;  // seconds; 0 for no limit
    UINT ansiCodePage = 1252;
    DialogAnswers answers;
    bool detectOnly = false;
    bool verbose = false;
    std::vector<std::pair<std::string, std::string>> parameters;  // -D, in order
};

// Reads the arguments; a usage error ends the process with status 2, --help
// and --version end it after their output.
Options ParseOptions(int argc, char** argv);

// Reports bad usage on standard error and ends the process with status 2.
[[noreturn]] void UsageError(const std::string& problem);

// What the output calls `file`: its path, or for standard input's copy "-"
// or the --label.
std::string ShownName(const Options& options, const std::string& file);

// A decimal or 0x number without a sign; false for anything else.
bool ParseNumber(const char* text, uint64_t& value);
