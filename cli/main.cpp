// fieldscope: runs a template over a file and prints the listing.
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "command_options.h"
#include "desktop.h"
#include "each_file.h"
#include "field_diff.h"
#include "glyphon.h"
#include "hex_editor.h"
#include "install_layout.h"
#include "listing_styles.h"
#include "listing_writer.h"
#include "nameless_files.h"
#include "output_formats.h"
#include "pager.h"
#include "quillon.h"
#include "run_stop.h"
#include "standard_output.h"
#include "template_detection.h"
#include "template_folders.h"
#include "terminal_text.h"
#include "terminal_viewer.h"
#include "user_dialogs.h"

namespace {

void ShowMessage(const HostMessage& message) {
    fprintf(stderr, "%s: %s\n", message.caption.c_str(), message.text.c_str());
}

// The listing goes out while the template runs, unless something needs it
// whole: find and go to look through it once the run is over, the HTML page
// carries it as one piece, and the pager is chosen by its length.
// FIELDSCOPE_HOLD_LISTING=1 holds it anyway.
bool ListingStreams(const Options& options) {
    if (FormatRow(options.format).whole || options.answers.gotoLine > 0 || !options.answers.findText.empty())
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

// How much finished text a streamed listing keeps besides those lines, for
// UnCrLf to take back: LISTING_KEPT_BYTES, or FIELDSCOPE_LISTING_KEEP bytes;
// none when a test set only the window.
intptr_t KeptBytes() {
    const char* keep = getenv("FIELDSCOPE_LISTING_KEEP");
    uint64_t bytes;
    if (keep && ParseNumber(keep, bytes) && bytes <= INTPTR_MAX / 2) return (intptr_t)bytes;
    return getenv("FIELDSCOPE_LISTING_WINDOW") ? 0 : (intptr_t)LISTING_KEPT_BYTES;
}

int Finish(const Options& options, HexEditor& host, int exitCode, ListingWriter* listing) {
    ListingContext context;
    context.base = (uint32_t)options.offset;
    context.title = options.fileName;
    const OutputFormatRow& row = FormatRow(options.format);
    // A page is written to be saved and browsed, not read on a terminal.
    if (listing && !row.whole && options.pager)
        PageLongOutput(GlyphonListing(), host.Goto().requested || options.format == OutputFormat::Json ? 1 : 0);
    if (listing && row.whole) row.whole(stdout, GlyphonListing(), context);
    else if (listing) listing->Finish(GlyphonListing());
    RunSummary summary{exitCode, host.Messages(), RecordedDialogs(), host.Goto()};
    WriteSummary(stdout, summary, options.format);
    fflush(stdout);
    return exitCode;
}

// The errors runs end with, on standard error as well as in the listing:
// the template's at once, as "name: message"; the start-up chunk's once the
// module has said that it could not load it.
std::mutex ErrorsLock;
std::string TemplatePath;
std::vector<std::string> StartupErrors;

void OnRunError(const char* path, const char* message) {
    std::lock_guard<std::mutex> guard(ErrorsLock);
    const char* slash = strrchr(path, '/');
    std::string name = slash ? slash + 1 : path;
    if (path == TemplatePath) {
        size_t dot = name.rfind('.');
        fprintf(stderr, "%s: %s\n", name.substr(0, dot == 0 ? std::string::npos : dot).c_str(), message);
    } else {
        StartupErrors.push_back(std::string("fieldscope: ") + message);
    }
}

// The template the run is to use: the one -t names, else the one the file's
// signature picks; empty when the user is to choose (on a terminal). Any
// other way ends the run with status 2.
std::string ChooseTemplate(const Options& options, const std::vector<TemplateEntry>& entries) {
    std::string problem;
    if (!options.answers.templateName.empty()) {
        std::string path = ResolveTemplate(entries, options.answers.templateName, problem);
        if (path.empty()) {
            fprintf(stderr, "fieldscope: %s\n", problem.c_str());
            exit(FinishStandardOutput(EXIT_INVOCATION_FAILED));
        }
        return path;
    }
    Detection detection = DetectTemplate(entries, ReadDetectionBytes(options.file, options.offset, entries),
                                         options.fileName);
    if (detection.chosen >= 0) return entries[(size_t)detection.chosen].path;
    // The remembered template never runs unasked on a file it does not
    // match: a wrong parse would pass for success.
    if (!options.answers.interactive && !options.viewer) {
        fprintf(stderr, "fieldscope: no template matches %s; choose one with -t (fieldscope --list)\n",
                options.fileName.c_str());
        exit(FinishStandardOutput(EXIT_INVOCATION_FAILED));
    }
    return "";
}

// One file's run, alone in its process.
int RunFile(Options& options) {
    WatchForStopSignals();
    SetAnsiCodePage(options.ansiCodePage);
    std::string findTyped = options.answers.findText, problem;
    if (!TerminalTextToAnsi(findTyped, options.answers.findText, problem)) UsageError("--find: " + problem);

    std::vector<TemplateFolder> folders = TemplateFoldersInOrder(options.templatesFolder, problem);
    if (!problem.empty()) {
        fprintf(stderr, "fieldscope: %s\n", problem.c_str());
        return EXIT_INVOCATION_FAILED;
    }
    std::vector<TemplateEntry> entries = FindTemplates(folders);
    if (options.answers.listOnly) {
        ListTemplates(stdout, folders, entries, options.verbose);
        return EXIT_RAN;
    }

    NameListedFile(options.fileName, options.files.size() > 1);
    HexEditor host;
    // The viewer's screen would hide them: they come once it is gone.
    if (!options.viewer) host.OnMessage(ShowMessage);
    std::string error;
    if (!host.OpenFile(options.file, error)) {
        fprintf(stderr, "fieldscope: %s\n", error.c_str());
        return EXIT_INVOCATION_FAILED;
    }
    if (options.offset > host.FileSize()) UsageError("offset beyond the end of the file");
    host.SetCurrentOffset((uint32_t)options.offset);
    if (options.detectOnly)
        return ReportDetection(stdout, folders, entries, options.file, options.fileName, options.offset)
                   ? EXIT_RAN
                   : EXIT_TEMPLATE_FAILED;

    TemplatePath = ChooseTemplate(options, entries);
    options.answers.templatePath = TemplatePath;
    for (const TemplateEntry& entry : entries)
        options.answers.offered.push_back({entry.name, folders[entry.folder].origin, entry.description, entry.path});
    // The module sees the folder that holds the template, or for a choice
    // the remembered template's; require finds the Include of every folder.
    setenv("FIELDSCOPE_TEMPLATES", FolderOf(folders, TemplatePath.empty() ? RememberedTemplate() : TemplatePath).c_str(),
           1);
    QuillonSetPackagePath(IncludePath(folders).c_str());
    for (const auto& parameter : options.parameters) QuillonSetParameter(parameter.first.c_str(), parameter.second.c_str());
    QuillonObserveErrors(OnRunError);

    if (!host.LoadModule(ModulePath(), error)) {
        fprintf(stderr, "fieldscope: cannot load the module: %s\n", error.c_str());
        return EXIT_INVOCATION_FAILED;
    }
    if (host.CallHemLoad() != 0) {
        fprintf(stderr, "fieldscope: the module refused this host\n");
        return EXIT_INVOCATION_FAILED;
    }
    host.SetPlugin("Quillon", reinterpret_cast<void*>(ScriptService));
    host.SetPlugin("Glyphon", reinterpret_cast<void*>(ViewService));
    if (options.viewer && !StartTerminalViewer(host, (uint32_t)options.offset, ColoursWanted(options.colour, false))) {
        options.viewer = false;
        host.OnMessage(ShowMessage);
    }
    if (options.viewer && TemplatePath.empty()) BrowseEveryFolder(folders);
    options.answers.viewer = options.viewer;
    InstallUserDialogs(options.answers);

    int32_t result;
    // The writer hears from the viewer as the listing grows: when to choose
    // its layout and, when the listing streams, which lines to write.
    const intptr_t layoutLines = LayoutLines();
    ListingWriter writer(stdout, options.format, layoutLines);
    // The viewer holds the listing to browse it.
    if (!FormatRow(options.format).whole && !options.viewer)
        SetListingSink(&writer, layoutLines, KeptBytes(), ListingStreams(options));
    {
        Stopper stopper(options.timeout);
        // A run that ends after the limit ends as aborted, however close
        // its end came to the stop.
        if (stopper.Limit() != std::chrono::steady_clock::time_point::max())
            QuillonSetDeadline(stopper.Limit().time_since_epoch().count());
        result = host.Invoke();
        SetListingSink(nullptr, 0, 0, false);
        if (options.viewer) {
            EndTerminalViewer();
            for (const HostMessage& message : host.Messages()) ShowMessage(message);
        }
    }
    for (const std::string& startupError : StartupErrors) fprintf(stderr, "%s\n", startupError.c_str());
    if (result != 0 || !host.Messages().empty() || !TemplateWasChosen()) {
        if (result != 0) fprintf(stderr, "fieldscope: the module refused the invocation (%d)\n", result);
        if (!TemplateChoiceProblem().empty()) fprintf(stderr, "fieldscope: %s\n", TemplateChoiceProblem().c_str());
        return Finish(options, host, EXIT_INVOCATION_FAILED, nullptr);
    }
    if (GotoLineMissedListing() >= 0)
        UsageError("--goto " + std::to_string(options.answers.gotoLine) + ": the listing has " +
                   std::to_string(GotoLineMissedListing()) + " lines");
    if (FindFoundNothing()) fprintf(stderr, "fieldscope: --find: not in the listing: %s\n", findTyped.c_str());
    int status = ScriptHostStatus(ScriptService) == 0 ? EXIT_RAN : EXIT_TEMPLATE_FAILED;
    if (GlyphonListing().ReachedPastDropped()) {
        // Rare enough that no real template meets it, but never silent.
        const char* warning = "UnCrLf reached back past the lines kept of a listing written as it grew: the "
                              "listing differs from one held whole (FIELDSCOPE_HOLD_LISTING=1 holds it)";
        GlyphonAddLine(warning, STYLE_WARNING);
        fprintf(stderr, "fieldscope: %s\n", warning);
        status = EXIT_TEMPLATE_FAILED;
    }
    // SIGTERM and SIGHUP end the run as an abort does, with their own status.
    if (EndingSignal()) status = 128 + EndingSignal();
    // What the viewer showed is not printed again: only where it went.
    return Finish(options, host, status, options.viewer ? nullptr : &writer);
}

int Run(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);
    // Standard input is read before anything else, and before the stop
    // signals are watched: Ctrl-C while it is read ends the command at once.
    for (std::string& file : options.files)
        if (file == "-") {
            std::string problem;
            file = options.standardInput = CopyStandardInput(problem);
            if (file.empty()) {
                fprintf(stderr, "fieldscope: %s\n", problem.c_str());
                return EXIT_INVOCATION_FAILED;
            }
        }
    if (options.diff) return CompareFiles(options, RunFile);
    if (options.files.size() > 1) return RunEachFile(options, RunFile);
    if (!options.files.empty()) options.file = options.files[0];
    options.fileName = ShownName(options, options.file);
    return RunFile(options);
}

}  // namespace

int main(int argc, char** argv) {
    CheckStandardOutput();
    // Run's host unloads the module, saving its settings, before a closed
    // pipe ends the process.
    return FinishStandardOutput(Run(argc, argv));
}
