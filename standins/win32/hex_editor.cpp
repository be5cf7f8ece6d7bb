// hexeditor.exe: plays the hex editor under Wine. Loads Fieldscope.hem from
// its own folder, answers the module's service requests from a file, and
// runs unattended: the template is the remembered one (written into the
// module's settings file before the module loads), and a user thread
// (scripted_user.cpp) presses Enter in the template browser, answers the
// template's dialogs, and once the run is over goes to a line's offset or
// leaves with Esc; a scenario drives the module's windows further and checks
// what they show. The listing is printed as JSON lines in the format of
// `fieldscope --format json`.
//
// usage: hexeditor [options] FILE
//   --template NAME        template path below LuaScripts\Fieldscope, made the
//                          remembered one (else the module's settings stay)
//   --offset N             the current offset in the file
//   -D NAME=VALUE          a parameter for the template: Params.NAME is VALUE
//   --goto LINE            press Enter on this listing line (from 1)
//   --pause MS             keep the finished listing on screen this long, after
//                          printing READY (for screenshots)
//   --timeout S            give up after this long (default 60)
//   --interface-version N  the host interface version handed to Hem_Load (30)
//   --record-size N        the invocation record's size (140)
//   --without NAME         the plug-in NAME cannot be found
//   --old NAME             the plug-in NAME reports an old version
//   --bare-quillon         the script host found is one without the Lua API
//   --yes, --no            the answer to the template's questions (default no)
//   --choice N             the entry picked in the template's lists (default cancel)
//   --answer A             the next dialog's answer (yes, no, cancel or N); repeatable
//   --scenario NAME        browser-keys, browser-dblclick, browser-cancel,
//                          browser-folder, abort-esc, abort-click,
//                          esc-after-end, viewer, viewer-keys, menu-plain,
//                          find, find-keys, goto-enter, goto-menu,
//                          goto-dblclick (see the *_user.cpp files)
//   --pick NAME            the template row a browser scenario double-clicks
//   --shots DIR            screenshots of what the scenario sees, as BMP files
//   --real-input PORT      act through the X server: the rig's driver listens
//                          on this local port (see real_input.h)
//   --ready FILE           the template's Params.ready: the user makes FILE
//                          when the template may go on
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include "json_lines.h"
#include <commctrl.h>

#include "Scintilla.h"
#include "host_interface.h"
#include "quillon.h"
#include "real_input.h"
#include "scripted_user.h"
#include "user_actions.h"
#include "user_report.h"
#include "viewer_interface.h"

extern "C" __declspec(dllimport) int32_t ViewService(ViewRequest* request);
extern "C" __declspec(dllimport) void GlyphonSetUserHandler(void (*handler)(HWND viewer, HWND control));
extern "C" __declspec(dllimport) void GlyphonSetVersion(int32_t major, int32_t minor);

namespace {

enum ExitCode { EXIT_RAN = 0, EXIT_TEMPLATE_FAILED = 1, EXIT_INVOCATION_FAILED = 2, EXIT_TIMEOUT = 3 };

struct Options {
    std::string file;
    std::string templateName;
    uint32_t offset = 0;
    unsigned timeoutS = 60;
    unsigned interfaceVersion = 30;
    uint32_t recordSize = 140;
    std::set<std::string> without, old;
    bool bareQuillon = false;
    unsigned realInputPort = 0;
    UserOptions user;
};

struct Line {
    intptr_t number;
    int32_t state;
    int32_t level;
    std::string text;
    std::vector<uint8_t> styles;
};

struct Message {
    std::string caption, text;
};

Options Opt;
std::vector<uint8_t> FileData;
std::vector<Message> Messages;
std::vector<Line> Listing;
bool ListingTaken = false;

// With HEXEDITOR_TRACE set, milestones go to stderr with their times.
void Trace(const char* what) {
    if (getenv("HEXEDITOR_TRACE")) fprintf(stderr, "hexeditor: %lu %s\n", GetTickCount(), what);
}

[[noreturn]] void Usage(const char* problem) {
    fprintf(stderr, "hexeditor: %s\n", problem);
    exit(EXIT_INVOCATION_FAILED);
}

unsigned long Number(const char* text) {
    char* end;
    unsigned long value = strtoul(text, &end, 0);
    if (!*text || *end) Usage("bad number");
    return value;
}

// NAME=VALUE for the script host, which gives every template the table Params.
void Parameter(const char* text) {
    const char* equals = strchr(text, '=');
    if (!equals || equals == text) Usage("bad parameter (NAME=VALUE)");
    QuillonSetParameter(std::string(text, equals).c_str(), equals + 1);
}

void ParseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) Usage("option needs a value");
            return argv[++i];
        };
        if (arg == "--template") Opt.templateName = value();
        else if (arg == "--offset") Opt.offset = (uint32_t)Number(value());
        else if (arg == "-D") Parameter(value());
        else if (arg == "--goto") Opt.user.gotoLine = (long)Number(value());
        else if (arg == "--pause") Opt.user.pauseMs = (unsigned)Number(value());
        else if (arg == "--timeout") Opt.timeoutS = (unsigned)Number(value());
        else if (arg == "--interface-version") Opt.interfaceVersion = (unsigned)Number(value());
        else if (arg == "--record-size") Opt.recordSize = (uint32_t)Number(value());
        else if (arg == "--without") Opt.without.insert(value());
        else if (arg == "--old") Opt.old.insert(value());
        else if (arg == "--bare-quillon") Opt.bareQuillon = true;
        else if (arg == "--yes") Opt.user.yesNo = 1;
        else if (arg == "--no") Opt.user.yesNo = 0;
        else if (arg == "--choice") Opt.user.choice = (int)Number(value());
        else if (arg == "--answer") Opt.user.answers.push_back(value());
        else if (arg == "--scenario") Opt.user.scenario = value();
        else if (arg == "--pick") Opt.user.pick = value();
        else if (arg == "--shots") Opt.user.shots = value();
        else if (arg == "--real-input") Opt.realInputPort = (unsigned)Number(value());
        else if (arg == "--ready") QuillonSetParameter("ready", (Opt.user.ready = value()).c_str());
        else if (arg.size() > 1 && arg[0] == '-') Usage(("unknown option " + arg).c_str());
        else if (Opt.file.empty()) Opt.file = arg;
        else Usage("more than one file");
    }
    if (Opt.file.empty()) Usage("no file given");
}

std::string ProgramFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\'));
}

// ---- the gate

void* Plugins[2];  // Quillon, Glyphon

int32_t Gate(void* request) {
    GateHeader* header = static_cast<GateHeader*>(request);
    switch (header->code) {
    case GATE_FILE_INFO: {
        GateFileInfo* info = static_cast<GateFileInfo*>(request);
        info->fileSizeLow = (uint32_t)FileData.size();
        info->fileSizeHigh = (uint32_t)((uint64_t)FileData.size() >> 32);
        info->currentOffset = Opt.offset;
        return 0;
    }
    case GATE_FIND_MODULE: {
        GateFindModule* find = static_cast<GateFindModule*>(request);
        std::string name(find->name, strnlen(find->name, sizeof find->name));
        if (Opt.without.count(name)) return -1;
        if (name == "Quillon") find->service = Plugins[0];
        else if (name == "Glyphon") find->service = Plugins[1];
        else return -1;
        return 0;
    }
    case GATE_READ: {
        GateRead* read = static_cast<GateRead*>(request);
        uint64_t offset = (uint64_t)read->offsetHigh << 32 | read->offsetLow;
        if (offset >= FileData.size()) return 0;
        uint64_t count = read->count;
        if (count > FileData.size() - offset) count = FileData.size() - offset;
        memcpy(read->buffer, FileData.data() + offset, (size_t)count);
        return (int32_t)count;
    }
    case GATE_MESSAGE: {
        GateMessage* message = static_cast<GateMessage*>(request);
        Messages.push_back({message->caption ? message->caption : "", message->text ? message->text : ""});
        fprintf(stderr, "%s: %s\n", Messages.back().caption.c_str(), Messages.back().text.c_str());
        return 0;
    }
    default: return -1;
    }
}

// ---- the user

intptr_t Sci(HWND control, unsigned message, uintptr_t wparam = 0, intptr_t lparam = 0) {
    return SendMessageA(control, message, wparam, lparam);
}

void TakeListing(HWND control) {
    Listing.clear();
    intptr_t lines = Sci(control, SCI_GETLINECOUNT);
    for (intptr_t line = 0; line < lines; ++line) {
        Line out;
        out.number = line + 1;
        out.state = (int32_t)Sci(control, SCI_GETLINESTATE, (uintptr_t)line);
        out.level = (int32_t)Sci(control, SCI_GETFOLDLEVEL, (uintptr_t)line);
        intptr_t start = Sci(control, SCI_POSITIONFROMLINE, (uintptr_t)line);
        intptr_t end = Sci(control, SCI_GETLINEENDPOSITION, (uintptr_t)line);
        // Character and style pairs of the line in one request: the user's
        // thread asks across threads, where each request costs a switch.
        std::vector<char> cells((size_t)(end - start) * 2 + 2);
        Sci_TextRangeFull range = {{start, end}, cells.data()};
        Sci(control, SCI_GETSTYLEDTEXTFULL, 0, (intptr_t)&range);
        for (intptr_t i = 0; i < end - start; ++i) {
            out.text += cells[(size_t)i * 2];
            out.styles.push_back((uint8_t)cells[(size_t)i * 2 + 1]);
        }
        Listing.push_back(out);
    }
    ListingTaken = true;
}

// The viewer is up once its initialisation, behind which the template ran,
// is over; the user takes the listing when the script has ended too.
void OnViewerReady(HWND viewer, HWND control) {
    Trace("viewer ready");
    if (Opt.user.pauseMs) {
        RedrawWindow(viewer, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        printf("READY\n");
        fflush(stdout);
    }
    UserViewerReady(viewer, control);
}

// ---- output, in the format of the Linux command's json listing

void WriteListing() {
    for (const Line& line : Listing) WriteJsonLine(stdout, (intptr_t)line.number, line.state, line.level, line.text, line.styles.data());
}

int Finish(int exitCode, bool listing, const InvocationRecord* record) {
    if (listing) WriteListing();
    printf("{\"exit\": %d, \"messages\": [", exitCode);
    const char* separator = "";
    for (const Message& m : Messages) {
        printf("%s{\"caption\": %s, \"text\": %s}", separator, JsonString(m.caption).c_str(),
               JsonString(m.text).c_str());
        separator = ", ";
    }
    fputs("], \"dialogs\": [", stdout);
    WriteDialogs(stdout);
    if (!Opt.user.scenario.empty()) {
        fputs("], \"checks\": [", stdout);
        WriteChecks(stdout);
        fputs("], \"observed\": {", stdout);
        WriteObservations(stdout);
        fputs("}, \"goto\": ", stdout);
    } else {
        fputs("], \"goto\": ", stdout);
    }
    if (record && record->gotoRequested == 1)
        printf("%u}\n", record->gotoOffsetLow);
    else
        fputs("null}\n", stdout);
    fflush(stdout);
    return exitCode;
}

bool LoadFile(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) FileData.insert(FileData.end(), chunk, chunk + n);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    setvbuf(stdout, nullptr, _IONBF, 0);
    ParseOptions(argc, argv);
    if (!LoadFile(Opt.file)) Usage(("cannot read " + Opt.file).c_str());
    if (Opt.offset > FileData.size()) Usage("offset beyond the end of the file");

    std::string folder = ProgramFolder();
    // The module remembers its template in its settings file; choosing it
    // there makes it the browser's selection.
    if (!Opt.templateName.empty()) {
        std::string chosen = folder + "\\LuaScripts\\Fieldscope\\" + Opt.templateName;
        for (char& c : chosen)
            if (c == '/') c = '\\';
        std::string settings = folder + "\\Fieldscope.ini";
        if (!WritePrivateProfileStringA("Options", "Selected", chosen.c_str(), settings.c_str()))
            Usage("cannot write the module's settings file");
    }

    if (Opt.old.count("Quillon")) QuillonConfigure(1, 0, 0);
    if (Opt.old.count("Glyphon")) GlyphonSetVersion(1, 1);
    GlyphonSetUserHandler(OnViewerReady);
    // The service functions as the DLLs hold them: the module looks for the
    // Lua API in the DLL that holds ScriptService, which an import thunk in
    // this program would hide.
    Plugins[0] = (void*)GetProcAddress(GetModuleHandleA("Quillon.dll"), "ScriptService");
    Plugins[1] = (void*)GetProcAddress(GetModuleHandleA("Glyphon.dll"), "ViewService");
    if (Opt.bareQuillon) {
        HMODULE bare = LoadLibraryA((folder + "\\QuillonBare.dll").c_str());
        Plugins[0] = bare ? (void*)GetProcAddress(bare, "ScriptService") : nullptr;
        if (!Plugins[0]) Usage("cannot load QuillonBare.dll");
    }

    HMODULE module = LoadLibraryA((folder + "\\Fieldscope.hem").c_str());
    auto hemLoad = module ? reinterpret_cast<int32_t (*)(LoadRecord*)>(reinterpret_cast<void*>(GetProcAddress(module, "Hem_Load"))) : nullptr;
    if (!hemLoad) {
        fprintf(stderr, "hexeditor: cannot load the module (error %lu)\n", GetLastError());
        return EXIT_INVOCATION_FAILED;
    }
    LoadRecord load;
    memset(&load, 0, sizeof load);
    load.size = sizeof load;
    load.versionHigh = (uint8_t)(Opt.interfaceVersion >> 8);
    load.versionLow = (uint8_t)Opt.interfaceVersion;
    load.gate = Gate;
    load.hostHandle = 0x48454D31;
    int32_t loaded = hemLoad(&load);
    fprintf(stderr, "hexeditor: Hem_Load returned %d\n", loaded);
    if (loaded != 0) {
        fprintf(stderr, "hexeditor: the module refused this host\n");
        return EXIT_INVOCATION_FAILED;
    }

    if (Opt.realInputPort) {
        if (!ConnectRealInput(Opt.realInputPort)) Usage("the real input's driver does not answer");
        UseRealInput(true);
    }
    StartUser(Opt.user, GetCurrentThreadId(), Opt.timeoutS, TakeListing);
    std::vector<uint8_t> storage(Opt.recordSize < sizeof(InvocationRecord) ? sizeof(InvocationRecord) : Opt.recordSize);
    InvocationRecord* record = reinterpret_cast<InvocationRecord*>(storage.data());
    record->size = Opt.recordSize;
    Trace("invoking");
    int32_t result = load.moduleInfo->invoke(record);
    Trace("invocation over");
    StopUser();
    fprintf(stderr, "hexeditor: InvocationEntry returned %d\n", result);

    int exitCode;
    if (result != 0 || !Messages.empty() || !ListingTaken) {
        if (result != 0) fprintf(stderr, "hexeditor: the module refused the invocation (%d)\n", result);
        exitCode = Finish(EXIT_INVOCATION_FAILED, false, record);
    } else {
        exitCode = Finish(ScriptHostStatus(ScriptService) == 0 ? EXIT_RAN : EXIT_TEMPLATE_FAILED, true, record);
    }
    // Unloading runs the module's detach, which writes its settings back.
    FreeLibrary(module);
    Trace("module unloaded");
    return exitCode;
}
