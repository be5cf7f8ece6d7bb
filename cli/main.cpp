// fieldscope: runs a template over a file and prints the listing.
#include <ctype.h>
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop.h"
#include "desktop_terminal.h"
#include "glyphon.h"
#include "hex_editor.h"
#include "install_layout.h"
#include "listing_writer.h"
#include "pager.h"
#include "quillon.h"
#include "standard_output.h"
#include "template_detection.h"
#include "template_folders.h"
#include "terminal_colours.h"
#include "terminal_text.h"
#include "terminal_viewer.h"
#include "user_dialogs.h"
#include "version_text.h"

namespace {

enum ExitCode { EXIT_RAN = 0, EXIT_TEMPLATE_FAILED = 1, EXIT_INVOCATION_FAILED = 2 };

const char Usage[] =
    "Usage: fieldscope [options] FILE\n"
    "Runs a template over FILE and shows the listing it produces: in a full-screen\n"
    "viewer on a terminal, else printed.\n"
    "\n"
    "  -t, --template PATH|NAME  the template: a path, or a name in the templates folder\n"
    "                            (with or without extension); default: the one whose\n"
    "                            signature matches FILE, else the remembered one\n"
    "      --templates DIR       the only templates folder (default: your own,\n"
    "                            $XDG_DATA_HOME/fieldscope/templates, then the installed one)\n"
    "  -o, --offset N            start at this file offset (decimal or 0x-hex)\n"
    "  -D NAME=VALUE             a parameter for the template: Params.NAME is VALUE\n"
    "      --format FORMAT       ansi, text, json or html (default: ansi on a terminal or\n"
    "                            with --color=always, else text)\n"
    "      --color[=WHEN]        colour the ansi output: auto (on a terminal, unless\n"
    "                            NO_COLOR is set), always or never\n"
    "      --no-pager            never page a long listing through $PAGER\n"
    "      --no-viewer           print the listing on a terminal too, not browse it\n"
    "      --timeout SECONDS     abort the template after this long\n"
    "      --list                list the templates with their descriptions and signatures\n"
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
    "aborted; 2 the invocation failed or the output could not be written.\n";

struct Options {
    std::string file;
    std::string templatesFolder;
    uint64_t offset = 0;
    bool offsetGiven = false;
    OutputFormat format = OutputFormat::Text;
    bool formatGiven = false;
    ColourChoice colour = ColourChoice::Auto;
    bool pager = true;
    bool viewer = true;  // on a terminal, unless output is asked for
    double timeout = 0;
    UINT ansiCodePage = 1252;
    DialogAnswers answers;
    bool detectOnly = false;
    std::vector<std::pair<std::string, std::string>> parameters;  // -D, in order
};

[[noreturn]] void UsageError(const std::string& problem) {
    fprintf(stderr, "fieldscope: %s\nTry 'fieldscope --help'.\n", problem.c_str());
    exit(EXIT_INVOCATION_FAILED);
}

// NAME=VALUE with NAME a Lua identifier, so that Params.NAME reaches it.
bool ParseParameter(const char* text, std::pair<std::string, std::string>& parameter) {
    const char* equals = strchr(text, '=');
    if (!equals || equals == text || isdigit((unsigned char)text[0])) return false;
    for (const char* c = text; c < equals; ++c)
        if (!isalnum((unsigned char)*c) && *c != '_') return false;
    parameter = {std::string(text, equals), std::string(equals + 1)};
    return true;
}

bool ParseNumber(const char* text, uint64_t& value) {
    if (!*text || *text == '-') return false;
    errno = 0;
    char* end;
    value = strtoull(text, &end, 0);
    return errno == 0 && *end == '\0';
}

Options ParseOptions(int argc, char** argv) {
    enum { TEMPLATES = 256, FORMAT, TIMEOUT, LIST, GOTO, FIND, YES, NO, CHOICE, CODEPAGE, COLOR, NO_PAGER, VERSION,
           DETECT, NO_VIEWER };
    static const option longOptions[] = {
        {"template", required_argument, nullptr, 't'},
        {"templates", required_argument, nullptr, TEMPLATES},
        {"offset", required_argument, nullptr, 'o'},
        {"format", required_argument, nullptr, FORMAT},
        {"timeout", required_argument, nullptr, TIMEOUT},
        {"list", no_argument, nullptr, LIST},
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
        {nullptr, 0, nullptr, 0}};
    Options options;
    options.answers.interactive = isatty(STDIN_FILENO);
    opterr = 0;
    int option;
    uint64_t number;
    while ((option = getopt_long(argc, argv, ":t:o:D:h", longOptions, nullptr)) != -1) {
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
            options.offsetGiven = true;
            break;
        case FORMAT:
            if (!strcmp(optarg, "ansi")) options.format = OutputFormat::Ansi;
            else if (!strcmp(optarg, "text")) options.format = OutputFormat::Text;
            else if (!strcmp(optarg, "json")) options.format = OutputFormat::Json;
            else if (!strcmp(optarg, "html")) options.format = OutputFormat::Html;
            else UsageError(std::string("unknown format: ") + optarg);
            options.formatGiven = true;
            break;
        case COLOR:
            if (!optarg) options.colour = ColourChoice::Always;
            else if (!ParseColourChoice(optarg, options.colour)) UsageError(std::string("bad colour choice: ") + optarg);
            break;
        case NO_PAGER: options.pager = false; break;
        case NO_VIEWER: options.viewer = false; break;
        case VERSION: exit(PrintVersion(stdout));
        case TIMEOUT: {
            char* end;
            options.timeout = strtod(optarg, &end);
            if (*end || !(options.timeout > 0)) UsageError(std::string("bad timeout: ") + optarg);
            break;
        }
        case LIST: options.answers.listOnly = true; break;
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
            if (!ParseNumber(optarg, number) || number > INT_MAX) UsageError(std::string("bad choice: ") + optarg);
            options.answers.choice = (int)number;
            break;
        case CODEPAGE:
            if (!ParseNumber(optarg, number) || number > 65535) UsageError(std::string("bad code page: ") + optarg);
            options.ansiCodePage = (UINT)number;
            break;
        case 'h':
            fputs(Usage, stdout);
            exit(FinishStandardOutput(EXIT_RAN));
        case ':': UsageError(std::string("option needs a value: ") + argv[optind - 1]);
        default: UsageError(std::string("unknown option: ") + argv[optind - 1]);
        }
    }
    if (optind < argc) options.file = argv[optind++];
    if (optind < argc) UsageError(std::string("unexpected argument: ") + argv[optind]);
    if (options.file.empty() && !options.answers.listOnly) UsageError("no file given");
    if (options.detectOnly && !options.answers.templateName.empty()) UsageError("--detect picks the template: drop -t");
    options.viewer = TerminalViewerWanted({options.formatGiven, !options.viewer,
                                           options.answers.gotoLine > 0 || !options.answers.findText.empty(),
                                           options.answers.listOnly || options.detectOnly});
    // The viewer's own dialogs ask the user; nothing is asked on the side.
    if (options.viewer) options.answers.interactive = false;
    // --color decides colour (--format ansi asks for it, NO_COLOR permitting),
    // and the format when none is given.
    bool colours = ColoursWanted(options.colour, options.formatGiven && options.format == OutputFormat::Ansi);
    if (!options.formatGiven)
        options.format = colours ? OutputFormat::Ansi : isatty(STDOUT_FILENO) ? OutputFormat::Terminal : OutputFormat::Text;
    else if (options.format == OutputFormat::Ansi && !colours)
        options.format = OutputFormat::Terminal;
    return options;
}

void ShowMessage(const HostMessage& message) {
    fprintf(stderr, "%s: %s\n", message.caption.c_str(), message.text.c_str());
}

// Ctrl-C and the time limit stop the template as Esc does in its progress
// box, pressed again until the run is over: the template may not have
// reached its progress box yet. A second Ctrl-C ends the program.
std::mutex StopLock;
std::condition_variable StopWake;
std::atomic<int> Interrupts{0};

// The handler only writes a byte to a pipe, whichever thread the signal
// lands on (the process may have threads that were not ours to mask, such
// as a sanitizer's); a thread of ours reads it.
int InterruptPipe[2] = {-1, -1};

void OnInterrupt(int) {
    int saved = errno;
    char byte = 0;
    if (write(InterruptPipe[1], &byte, 1) < 0) _exit(130);
    errno = saved;
}

void WatchForCtrlC() {
    if (pipe(InterruptPipe) != 0) return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    std::thread([] {
        for (;;) {
            char byte;
            if (read(InterruptPipe[0], &byte, 1) != 1) continue;
            if (++Interrupts > 1) {
                RestoreTerminalNow();
                _exit(130);
            }
            std::lock_guard<std::mutex> guard(StopLock);
            StopWake.notify_all();
        }
    }).detach();
}

class Stopper {
public:
    explicit Stopper(double timeout) {
        limit_ = timeout > 0 ? std::chrono::steady_clock::now() +
                                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(timeout))
                             : std::chrono::steady_clock::time_point::max();
        thread_ = std::thread([this, limit = limit_] {
            std::unique_lock<std::mutex> guard(StopLock);
            auto stopping = [&] { return done_ || Interrupts > 0 || std::chrono::steady_clock::now() >= limit; };
            while (!stopping()) {
                if (limit == std::chrono::steady_clock::time_point::max())
                    StopWake.wait(guard);
                else
                    StopWake.wait_until(guard, limit);
            }
            if (!done_) fired_ = true;
            while (!done_) {
                CancelActiveDialog();
                StopWake.wait_for(guard, std::chrono::milliseconds(50));
            }
        });
    }
    // The limit passed, or Ctrl-C came, before the invocation was over; asked
    // as it ends. The clock decides too: a quick run can end before this
    // thread has even looked.
    bool Fired() const { return fired_ || std::chrono::steady_clock::now() >= limit_; }
    ~Stopper() {
        {
            std::lock_guard<std::mutex> guard(StopLock);
            done_ = true;
        }
        StopWake.notify_all();
        thread_.join();
    }

private:
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::chrono::steady_clock::time_point limit_;
    std::thread thread_;
};

// The listing goes out while the template runs, unless something needs it
// whole: find and go to look through it once the run is over, the HTML page
// carries it as one piece, and the pager is chosen by its length.
// FIELDSCOPE_HOLD_LISTING=1 holds it anyway.
bool ListingStreams(const Options& options) {
    if (options.format == OutputFormat::Html || options.answers.gotoLine > 0 || !options.answers.findText.empty())
        return false;
    if (options.pager && isatty(STDOUT_FILENO)) return false;
    const char* hold = getenv("FIELDSCOPE_HOLD_LISTING");
    return !hold || !*hold || !strcmp(hold, "0");
}

// The lines the layout of a listing is chosen from; FIELDSCOPE_LISTING_WINDOW
// changes it, and with it how many finished lines a streamed listing keeps,
// so that tests can make short listings stream.
intptr_t LayoutLines() {
    const char* window = getenv("FIELDSCOPE_LISTING_WINDOW");
    uint64_t lines;
    if (window && ParseNumber(window, lines) && lines > 0 && lines <= INT_MAX) return (intptr_t)lines;
    return LISTING_LAYOUT_LINES;
}

int Finish(const Options& options, HexEditor& host, int exitCode, ListingWriter* listing) {
    ListingContext context;
    context.base = (uint32_t)options.offset;
    context.title = options.file;
    // A page is written to be saved and browsed, not read on a terminal.
    if (listing && options.format != OutputFormat::Html && options.pager)
        PageLongOutput(GlyphonListing(), host.Goto().requested || options.format == OutputFormat::Json ? 1 : 0);
    if (listing && options.format == OutputFormat::Html) WriteListing(stdout, GlyphonListing(), options.format, context);
    else if (listing) listing->Finish(GlyphonListing());
    RunSummary summary{exitCode, host.Messages(), RecordedDialogs(), host.Goto()};
    WriteSummary(stdout, summary, options.format);
    fflush(stdout);
    return exitCode;
}

int Run(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);
    WatchForCtrlC();
    int ended = SetUpTemplatesFolder(options.templatesFolder, options.answers);
    if (ended >= 0) return ended;
    SetAnsiCodePage(options.ansiCodePage);
    std::string findTyped = options.answers.findText, problem;
    if (!TerminalTextToAnsi(findTyped, options.answers.findText, problem)) UsageError("--find: " + problem);

    HexEditor host;
    // The viewer's screen would hide them: they come once it is gone.
    if (!options.viewer) host.OnMessage(ShowMessage);
    std::string error;
    if (options.answers.listOnly && options.file.empty()) {
        host.OpenNothing();
    } else if (!host.OpenFile(options.file, error)) {
        fprintf(stderr, "fieldscope: %s\n", error.c_str());
        return EXIT_INVOCATION_FAILED;
    }
    if (options.offset > host.FileSize()) UsageError("offset beyond the end of the file");
    host.SetCurrentOffset((uint32_t)options.offset);

    if (!host.LoadModule(ModulePath(), error)) {
        fprintf(stderr, "fieldscope: cannot load the module: %s\n", error.c_str());
        return EXIT_INVOCATION_FAILED;
    }
    if (host.CallHemLoad() != 0) {
        fprintf(stderr, "fieldscope: the module refused this host\n");
        return EXIT_INVOCATION_FAILED;
    }
    host.SetPlugin("Quillon", reinterpret_cast<void*>(ScriptService));
    for (const auto& parameter : options.parameters) QuillonSetParameter(parameter.first.c_str(), parameter.second.c_str());
    host.SetPlugin("Glyphon", reinterpret_cast<void*>(ViewService));
    if (options.viewer && !StartTerminalViewer(host, (uint32_t)options.offset, ColoursWanted(options.colour, false))) {
        options.viewer = false;
        options.answers.interactive = isatty(STDIN_FILENO);
        host.OnMessage(ShowMessage);
    }
    options.answers.viewer = options.viewer;
    InstallUserDialogs(options.answers);
    // Without -t the file's signature picks the template.
    if (options.answers.templateName.empty() && !options.answers.listOnly)
        EnableTemplateDetection(options.file, options.offset, options.detectOnly);

    int32_t result;
    bool stopped;
    // The writer hears from the viewer as the listing grows: when to choose
    // its layout and, when the listing streams, which lines to write.
    const intptr_t layoutLines = LayoutLines();
    ListingWriter writer(stdout, options.format, layoutLines);
    // The viewer holds the listing to browse it.
    if (options.format != OutputFormat::Html && !options.viewer)
        SetListingSink(&writer, layoutLines, ListingStreams(options));
    {
        Stopper stopper(options.timeout);
        result = host.Invoke();
        SetListingSink(nullptr, 0, false);
        if (options.viewer) {
            EndTerminalViewer();
            for (const HostMessage& message : host.Messages()) ShowMessage(message);
        }
        // A template that ends in the moment between two stop requests
        // still did not end in time: the run never counts as complete.
        stopped = stopper.Fired();
    }
    if (options.answers.listOnly) return host.Messages().empty() ? EXIT_RAN : EXIT_INVOCATION_FAILED;
    if (options.detectOnly) {
        if (!host.Messages().empty()) return EXIT_INVOCATION_FAILED;
        return DetectionFound() ? EXIT_RAN : EXIT_TEMPLATE_FAILED;
    }
    if (result != 0 || !host.Messages().empty() || !TemplateWasChosen()) {
        if (result != 0) fprintf(stderr, "fieldscope: the module refused the invocation (%d)\n", result);
        if (!TemplateChoiceProblem().empty()) fprintf(stderr, "fieldscope: %s\n", TemplateChoiceProblem().c_str());
        return Finish(options, host, EXIT_INVOCATION_FAILED, nullptr);
    }
    if (GotoLineMissedListing() >= 0)
        UsageError("--goto " + std::to_string(options.answers.gotoLine) + ": the listing has " +
                   std::to_string(GotoLineMissedListing()) + " lines");
    if (FindFoundNothing()) fprintf(stderr, "fieldscope: --find: not in the listing: %s\n", findTyped.c_str());
    bool ranToEnd = ScriptHostStatus(ScriptService) == 0;
    if (ranToEnd && stopped) {
        fprintf(stderr, "fieldscope: the template ended as it was being stopped\n");
        ranToEnd = false;
    }
    // What the viewer showed is not printed again: only where it went.
    return Finish(options, host, ranToEnd ? EXIT_RAN : EXIT_TEMPLATE_FAILED, options.viewer ? nullptr : &writer);
}

}  // namespace

int main(int argc, char** argv) {
    CheckStandardOutput();
    // Run's host unloads the module, saving its settings, before a closed
    // pipe ends the process.
    return FinishStandardOutput(Run(argc, argv));
}
