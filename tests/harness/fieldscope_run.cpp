/*
 * Drives template tests. RunTemplate keeps one HexEditor host and one TempFolder in file-level
 * pointers and builds them on first use, with the templates and config environment variables
 * pointed into the folder. Each run then writes the template and fixture, installs canned dialog
 * answers, invokes the module and copies back the listing, messages, dialogs and goto request.
 * Unless keepModule is set, both are dropped afterwards. RunCommand instead runs the program as a
 * child process, capturing its status and output through files.
 */
#include "fieldscope_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "desktop.h"
#include "glyphon.h"
#include "quillon.h"
#include "user_dialogs.h"

const char* const ModulePath = FIELDSCOPE_MODULE_PATH;
const char* const ProgramPath = FIELDSCOPE_PROGRAM_PATH;

TempFolder::TempFolder() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to be a writable array
    // rather than a literal.
    char pattern[] = "/tmp/fieldscope-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) abort();
    path_ = made;
}

TempFolder::~TempFolder() {
    std::string command = "rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::string TempFolder::Write(const std::string& name, const std::string& content) const {
    std::string path = path_ + "/" + name;
    // The search starts past the folder's own path, so only the subfolders named in name are made,
    // each prefix in turn: "templates/lib/a.lua" makes templates, then templates/lib. mkdir
    // failing on an existing folder does no harm.
    for (size_t slash = path.find('/', path_.size() + 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) abort();
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
    return path;
}

std::string RunResult::Text() const {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i].text;
    return text;
}

std::string RunResult::Styled(size_t line) const {
    const ListingLine& l = lines.at(line);
    std::string out;
    for (size_t i = 0; i < l.text.size(); ++i) {
        // A tag goes before the first byte and before each change of style: text "ab c" with
        // styles 5,5,6,6 gives "[5]ab[6] c".
        if (i == 0 || l.styles[i] != l.styles[i - 1]) out += "[" + std::to_string(l.styles[i]) + "]";
        out += l.text[i];
    }
    return out;
}

const ListingLine& RunResult::LastLine() const {
    // Counting down with i-- > 0 stops the unsigned index at 0 without wrapping. When every line
    // is empty the first one is returned, and at throws if there are no lines.
    for (size_t i = lines.size(); i-- > 0;)
        if (!lines[i].text.empty()) return lines[i];
    return lines.at(0);
}

namespace {

std::unique_ptr<HexEditor> KeptHost;
std::unique_ptr<TempFolder> KeptFolder;
std::vector<ListingLine> ReadListing() {
    const ListingDocument& listing = GlyphonListing();
    std::vector<ListingLine> lines;
    for (intptr_t line = 0; line < listing.LineCount(); ++line) {
        intptr_t start = listing.LineStart(line), end = listing.LineEndWithoutEol(line);
        ListingLine l;
        l.text = std::string(listing.Text().substr((size_t)start, (size_t)(end - start)));
        const uint8_t* styles = listing.LineStyles(line);
        l.styles.assign(styles, styles + (end - start));
        l.offset = listing.LineState(line);
        int32_t level = listing.FoldLevel(line);
        // Scintilla fold levels hold the depth above SC_FOLDLEVELBASE in the number bits and keep
        // the header flag apart, so subtracting the base makes the top level 0.
        l.level = (level & SC_FOLDLEVELNUMBERMASK) - SC_FOLDLEVELBASE;
        l.header = (level & SC_FOLDLEVELHEADERFLAG) != 0;
        lines.push_back(l);
    }
    return lines;
}

}  // namespace

RunResult RunTemplate(const std::string& source, const std::string& file, const RunOptions& options) {
    if (!KeptHost) {
        KeptFolder.reset(new TempFolder);
        std::string templates = KeptFolder->Path() + "/templates";
        mkdir(templates.c_str(), 0700);
        // Both variables are set before the host and module exist, so the module finds the test's
        // templates and config in the temporary folder.
        setenv("FIELDSCOPE_TEMPLATES", templates.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (KeptFolder->Path() + "/config").c_str(), 1);
        KeptHost.reset(new HexEditor);
        std::string error;
        if (!KeptHost->LoadModule(ModulePath, error)) {
            ADD_FAILURE() << error;
            return RunResult();
        }
        KeptHost->CallHemLoad();
        KeptHost->SetPlugin("Quillon", reinterpret_cast<void*>(ScriptService));
        KeptHost->SetPlugin("Glyphon", reinterpret_cast<void*>(ViewService));
    }
    HexEditor& host = *KeptHost;
    const TempFolder& folder = *KeptFolder;
    // The template is always named test.lua, and its path is handed to the dialog answers
    // installed below.
    std::string templatePath = folder.Write("templates/test.lua", source);
    for (const auto& extra : options.files) folder.Write("templates/" + extra.first, extra.second);
    std::string error;
    if (!host.OpenFile(folder.Write("fixture.bin", file), error)) ADD_FAILURE() << error;
    host.SetCurrentOffset(options.offset);

    DialogAnswers answers;
    answers.templatePath = templatePath;
    answers.yesNo = options.yesNo;
    answers.choice = options.choice;
    answers.gotoLine = options.gotoLine;
    answers.findText = options.findText;
    answers.findWholeWord = options.findWholeWord;
    answers.findMatchCase = options.findMatchCase;
    // The answers are installed before Invoke, so any dialog the module opens during the run is
    // answered from them.
    InstallUserDialogs(answers);

    RunResult run;
    run.result = host.Invoke();
    run.ranToEnd = ScriptHostStatus(ScriptService) == 0;
    run.lines = ReadListing();
    run.messages = host.Messages();
    run.dialogs = RecordedDialogs();
    run.go = host.Goto();
    // Each run starts with a freshly loaded module unless asked otherwise.
    if (!options.keepModule) {
        KeptHost.reset();
        KeptFolder.reset();
    }
    return run;
}

std::string ReadWholeFile(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        fclose(f);
    }
    return text;
}

CommandResult RunCommand(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env) {
    TempFolder folder;
    std::string outPath = folder.Path() + "/out", errPath = folder.Path() + "/err";
    pid_t child = fork();
    if (child == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // This is set before the caller's env entries, so env can override the config folder.
        setenv("XDG_CONFIG_HOME", (folder.Path() + "/config").c_str(), 1);
        for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ProgramPath));
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ProgramPath, argv.data());
        // Reached only if execv fails. _exit stops the child from carrying on as a copy of the
        // caller and running the TempFolder destructor, which would remove the parent's files.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A signal death maps to 128 plus its number, as shells report it: SIGKILL gives 137.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadWholeFile(outPath),
            ReadWholeFile(errPath)};
}
