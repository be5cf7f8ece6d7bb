/*
 * Parses the command line into Options with getopt_long, checking each value as it is read and
 * ending the process through UsageError on the first bad one. After the loop, cross-checks between
 * options run in a fixed order. The viewer, the colour and the format are then settled from what
 * was given and from whether the standard streams are terminals. --help and --version print and
 * exit from inside the loop, so arguments after them are never checked.
 */
#include "command_options.h"

#include <ctype.h>
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "standard_output.h"
#include "terminal_viewer.h"
#include "version_text.h"

namespace {

// The formats' lines come from their table.
const char Usage[] =
    "Usage: fieldscope [options] FILE...\n"
    "       fieldscope --diff [options] A B\n"
    "Runs a template over each FILE (- for standard input) and shows the listing it\n"
    "produces: one file on a terminal in a full-screen viewer, else printed; with\n"
    "--diff, compares the fields of two files.\n"
    "\n"
    "  -t, --template PATH|NAME  the template: a path, or a name in the templates folders\n"
    "                            (with or without extension); default: the one whose\n"
    "                            signature matches FILE, else a choice on the terminal\n"
    "      --templates DIR       the only templates folder (default: your own,\n"
    "                            $XDG_DATA_HOME/fieldscope/templates, then the installed one)\n"
    "  -o, --offset N            start at this file offset (decimal or 0x-hex)\n"
    "  -D NAME=VALUE             a parameter for the template: Params.NAME is VALUE\n"
    "      --format FORMAT       the output (default: ansi on a terminal or with\n"
    "                            --color=always, else text):\n"
    "%s"
    "      --color[=WHEN]        colour the ansi output: auto (on a terminal, unless\n"
    "                            NO_COLOR is set), always or never\n"
    "      --no-pager            never page a long listing through $PAGER\n"
    "      --no-viewer           print the listing on a terminal too, rather than browse it\n"
    "      --timeout SECONDS     abort the template after this long (inf: never)\n"
    "  -j, --jobs N              run up to N files at once (default 1)\n"
    "      --label NAME          what the output calls standard input (default -)\n"
    "      --diff                the changed, added and removed fields of A and B by\n"
    "                            path (text or json); exit 0 same, 1 different\n"
    "      --list                list the templates with their descriptions and signatures\n"
    "      --verbose             with --list: each template's path and parameters too\n"
    "      --detect              print the template FILE's signature picks, and why\n"
    "      --goto LINE           end with go to offset on this listing line (from 1)\n"
    "      --find TEXT           end with go to offset on the first line holding TEXT\n"
    "      --yes, --no           answer the template's yes/no questions\n"
    "      --choice N            answer the template's list choices with entry N (from 0)\n"
    "      --ansi-codepage N     the ANSI code page of the listing's text (default 1252)\n"
    "  -h, --help                show this help\n"
    "      --version             show the version\n"
    "\n"
    "Exit status: 0 the template ran to its end; 1 it ended with an error or was\n"
    "aborted; 2 the invocation failed or the output could not be written. Over\n"
    "several files, the worst of theirs.\n";

// NAME=VALUE with NAME a Lua identifier, so that Params.NAME reaches it.
bool ParseParameter(const char* text, std::pair<std::string, std::string>& parameter) {
    const char* equals = strchr(text, '=');
    // The name is everything before the first '=', so the value may hold more: "x=a=b" gives name
    // "x", value "a=b". An empty name, or one starting with a digit, is refused.
    if (!equals || equals == text || isdigit((unsigned char)text[0])) return false;
    for (const char* c = text; c < equals; ++c)
        if (!isalnum((unsigned char)*c) && *c != '_') return false;
    parameter = {std::string(text, equals), std::string(equals + 1)};
    return true;
}

// Seconds, or "inf" for none; 0 stands for none. Beyond a hundred years
// the limit is none too, so that no clock arithmetic can overflow.
bool ParseTimeout(const char* text, double& seconds) {
    char* end;
    errno = 0;
    double value = strtod(text, &end);
    // Zero, negatives, NaN and trailing text are refused. strtod reads "inf" and overflowing text
    // such as 1e999 as infinity, which passes here.
    if (end == text || *end || isnan(value) || !(value > 0)) return false;
    // The limit is 100 × 365.25 × 86400 = 3,155,760,000 seconds; infinity and anything at or above
    // it become 0, no limit.
    seconds = value >= 100 * 365.25 * 86400 ? 0 : value;
    return true;
}

// The code pages the listing's text can be in, as ranges: "437, 850, ...".
std::string ValidCodePages() {
    std::string list;
    for (UINT page = 1; page <= 65535; ++page) {
        if (!IsValidCodePage(page)) continue;
        UINT last = page;
        while (last < 65535 && IsValidCodePage(last + 1)) ++last;
        // Example: valid 437 alone and 850 to 852 give "437, 850-852".
        list += (list.empty() ? "" : ", ") + std::to_string(page) + (last > page ? "-" + std::to_string(last) : "");
        // Skips the whole run; the loop's increment then moves past its last page.
        page = last;
    }
    return list;
}

}  // namespace

[[noreturn]] void UsageError(const std::string& problem) {
    fprintf(stderr, "fieldscope: %s\nTry 'fieldscope --help'.\n", problem.c_str());
    exit(EXIT_INVOCATION_FAILED);
}

std::string ShownName(const Options& options, const std::string& file) {
    // An empty file is returned as is, so an unset standardInput (also empty) never matches and
    // renames it.
    if (file != options.standardInput || file.empty()) return file;
    return options.label.empty() ? "-" : options.label;
}

bool ParseNumber(const char* text, uint64_t& value) {
    // strtoull would skip leading space and negate a leading '-', so both are refused here first.
    if (!*text || *text == '-' || isspace((unsigned char)*text)) return false;
    errno = 0;
    char* end;
    // Base 0 reads 0x as hex and a leading 0 as octal: "0x10" and "020" are both 16. Overflow sets
    // ERANGE and is refused.
    value = strtoull(text, &end, 0);
    return errno == 0 && *end == '\0';
}

Options ParseOptions(int argc, char** argv) {
    // The long-only codes start at 256 so none can equal a short option's character.
    enum { TEMPLATES = 256, FORMAT, TIMEOUT, LIST, VERBOSE, GOTO, FIND, YES, NO, CHOICE, CODEPAGE, COLOR, NO_PAGER,
           VERSION, DETECT, LABEL, DIFF, NO_VIEWER };
    static const option longOptions[] = {
        {"template", required_argument, nullptr, 't'},
        {"templates", required_argument, nullptr, TEMPLATES},
        {"offset", required_argument, nullptr, 'o'},
        {"format", required_argument, nullptr, FORMAT},
        {"timeout", required_argument, nullptr, TIMEOUT},
        {"list", no_argument, nullptr, LIST},
        {"verbose", no_argument, nullptr, VERBOSE},
        {"detect", no_argument, nullptr, DETECT},
        {"goto", required_argument, nullptr, GOTO},
        {"find", required_argument, nullptr, FIND},
        {"yes", no_argument, nullptr, YES},
        {"no", no_argument, nullptr, NO},
        {"choice", required_argument, nullptr, CHOICE},
        {"ansi-codepage", required_argument, nullptr, CODEPAGE},
        {"help", no_argument, nullptr, 'h'},
        {"color", optional_argument, nullptr, COLOR},
        {"colour", optional_argument, nullptr, COLOR},
        {"no-pager", no_argument, nullptr, NO_PAGER},
        {"no-viewer", no_argument, nullptr, NO_VIEWER},
        {"version", no_argument, nullptr, VERSION},
        {"jobs", required_argument, nullptr, 'j'},
        {"label", required_argument, nullptr, LABEL},
        {"diff", no_argument, nullptr, DIFF},
        {nullptr, 0, nullptr, 0}};
    Options options;
    // Questions are asked on the terminal only when standard input is one; otherwise the given
    // answers are used.
    options.answers.interactive = isatty(STDIN_FILENO);
    // With opterr off and the option string starting with ':', getopt prints nothing and returns
    // ':' for a missing value and '?' for an unknown option.
    opterr = 0;
    int option;
    uint64_t number;
    while ((option = getopt_long(argc, argv, ":t:o:D:j:h", longOptions, nullptr)) != -1) {
        switch (option) {
        case 't': options.answers.templateName = optarg; break;
        case 'D': {
            std::pair<std::string, std::string> parameter;
            if (!ParseParameter(optarg, parameter)) UsageError(std::string("bad parameter (NAME=VALUE): ") + optarg);
            options.parameters.push_back(parameter);
            break;
        }
        case TEMPLATES: options.templatesFolder = optarg; break;
        case 'o':
            if (!ParseNumber(optarg, options.offset)) UsageError(std::string("bad offset: ") + optarg);
            break;
        case FORMAT:
            if (const OutputFormatRow* row = FindFormat(optarg))
                options.format = row->format;
            else
                UsageError(std::string("unknown format: ") + optarg + " (" + FormatNames(", ") + ")");
            // Only reached with a known format, since UsageError exits.
            options.formatGiven = true;
            break;
        case COLOR:
            // A bare --color means always; a value needs the --color=WHEN form.
            if (!optarg) options.colour = ColourChoice::Always;
            else if (!ParseColourChoice(optarg, options.colour)) UsageError(std::string("bad colour choice: ") + optarg);
            break;
        case NO_PAGER: options.pager = false; break;
        case NO_VIEWER: options.viewer = false; break;
        // Prints the version and exits, without checking the remaining arguments.
        case VERSION: exit(FinishStandardOutput(PrintVersion(stdout)));
        case TIMEOUT:
            if (!ParseTimeout(optarg, options.timeout)) UsageError(std::string("bad timeout: ") + optarg);
            break;
        case 'j':
            // Job counts run from 1 to 1024.
            if (!ParseNumber(optarg, number) || number < 1 || number > 1024) UsageError(std::string("bad job count: ") + optarg);
            options.jobs = (unsigned)number;
            break;
        case LABEL: options.label = optarg; break;
        case DIFF: options.diff = true; break;
        case LIST: options.answers.listOnly = true; break;
        case VERBOSE: options.verbose = true; break;
        case DETECT: options.detectOnly = true; break;
        case GOTO:
            if (!ParseNumber(optarg, number) || number < 1 || number > LONG_MAX)
                UsageError(std::string("bad line: ") + optarg);
            options.answers.gotoLine = (long)number;
            break;
        case FIND:
            if (!*optarg) UsageError("empty text to find");
            options.answers.findText = optarg;
            break;
        case YES: options.answers.yesNo = 1; break;
        case NO: options.answers.yesNo = -1; break;
        case CHOICE:
            // Entries run from 0 to INT_MAX.
            if (!ParseNumber(optarg, number) || number > INT_MAX) UsageError(std::string("bad choice: ") + optarg);
            options.answers.choice = (int)number;
            break;
        case CODEPAGE:
            // The number must fit a UINT code page and be one the system knows; the error lists
            // the known ones.
            if (!ParseNumber(optarg, number) || number > 65535 || !IsValidCodePage((UINT)number))
                UsageError(std::string("unknown code page: ") + optarg + " (known: " + ValidCodePages() + ")");
            options.ansiCodePage = (UINT)number;
            break;
        case 'h':
            // The formats' help lines fill the usage's %s, indented to its description column.
            printf(Usage, FormatHelp("                              ").c_str());
            exit(FinishStandardOutput(EXIT_RAN));
        case ':': UsageError(std::string("option needs a value: ") + argv[optind - 1]);
        default: UsageError(std::string("unknown option: ") + argv[optind - 1]);
        }
    }
    // What getopt_long leaves after the options are the files, in order.
    options.files.assign(argv + optind, argv + argc);
    if (options.files.empty() && !options.answers.listOnly) UsageError("no file given");
    // --list takes no files; without it, at least one is needed.
    if (options.answers.listOnly && !options.files.empty()) UsageError("unexpected argument: " + options.files[0]);
    if (std::count(options.files.begin(), options.files.end(), "-") > 1) UsageError("standard input (-) given twice");
    // --label renames standard input, so it needs "-" among the files.
    if (!options.label.empty() && std::count(options.files.begin(), options.files.end(), "-") == 0)
        UsageError("--label names standard input: give - as a file");
    if (options.diff && options.files.size() != 2) UsageError("--diff compares two files");
    if (options.diff && (options.detectOnly || options.answers.gotoLine || !options.answers.findText.empty()))
        UsageError("--diff goes without --detect, --goto and --find");
    // --goto and --find need a single file: with several, there is no one listing for them.
    if (options.files.size() > 1 && (options.answers.gotoLine || !options.answers.findText.empty()))
        UsageError("--goto and --find take one file");
    // With several files, file stays empty; each run gets its own.
    if (options.files.size() == 1) options.file = options.files[0];
    if (options.detectOnly && !options.answers.templateName.empty()) UsageError("--detect picks the template: drop -t");
    if (options.verbose && !options.answers.listOnly) UsageError("--verbose goes with --list");
    // Passes whether a format was given, whether --no-viewer was, whether a go-to target was asked
    // for, and whether the run is anything other than one named file.
    options.viewer = TerminalViewerWanted({options.formatGiven, !options.viewer,
                                           options.answers.gotoLine > 0 || !options.answers.findText.empty(),
                                           options.answers.listOnly || options.detectOnly || options.diff ||
                                               options.files.size() != 1 || options.files[0] == "-"});
    // --color decides colour (--format ansi asks for it, NO_COLOR permitting),
    // and the format when none is given.
    bool colours = ColoursWanted(options.colour, options.formatGiven && options.format == OutputFormat::Ansi);
    // Without --format: colours give ansi, a terminal gives the terminal format, a pipe or file
    // gives text. An explicit ansi without colours falls back to the terminal format.
    if (!options.formatGiven)
        options.format = colours ? OutputFormat::Ansi : isatty(STDOUT_FILENO) ? OutputFormat::Terminal : OutputFormat::Text;
    else if (options.format == OutputFormat::Ansi && !colours)
        options.format = OutputFormat::Terminal;
    // --diff defaults to text whatever the terminal, and accepts only text or json.
    if (options.diff && !options.formatGiven) options.format = OutputFormat::Text;
    if (options.diff && options.format != OutputFormat::Text && options.format != OutputFormat::Json)
        UsageError("--diff writes text or json");
    return options;
}
