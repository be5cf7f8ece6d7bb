// Runs that stop early: Esc in the progress box, Ctrl-C and --timeout on the
// command, the start-up chunk's time limit, os.exit, memory running out. No
// test sends its abort before the template has said it runs, so none
// depends on timing.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "desktop.h"
#include "fieldscope_run.h"
#include "glyphon.h"
#include "quillon.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Lua that defines started(): prints "started" and then writes the signal
// file that the test waits for.
std::string Prelude(const std::string& signal) {
    return "local function started() print('started') io.open([[" + signal + "]], 'w'):close() end\n";
}

struct AbortedRun {
    RunResult run;
    double seconds = -1;  // from the first Esc to the end of the run
};

// Runs the template; once it has signalled, presses Esc until the run is over.
AbortedRun RunAndAbort(const std::string& body, const std::string& file = "") {
    TempFolder folder;
    std::string signal = folder.Path() + "/started";
    std::atomic<bool> over{false};
    Clock::time_point pressed;
    std::thread user([&] {
        while (!over && !Exists(signal)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pressed = Clock::now();
        while (!over) {
            CancelActiveDialog();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    AbortedRun result;
    result.run = RunTemplate(Prelude(signal) + body, file);
    Clock::time_point ended = Clock::now();
    over = true;
    user.join();
    if (Exists(signal)) result.seconds = std::chrono::duration<double>(ended - pressed).count();
    return result;
}

// Generous for a loaded machine; the fault it catches took seconds or
// forever. The sanitizers slow every step, the ending of a process most.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const double AbortLimitSeconds = 5.0;
#else
const double AbortLimitSeconds = 1.0;
#endif

TEST(Abort, ReachesEveryLoopAndNoPcallKeepsIt) {
    struct Case {
        const char* name;
        const char* body;
    } cases[] = {
        {"plain loop", "started() while true do end"},
        {"pcall in a loop", "started() while true do pcall(function() while true do end end) end"},
        {"xpcall whose handler loops",
         "started() while true do xpcall(function() while true do end end, function() while true do end end) end"},
        {"error caught and raised anew",
         "started() while true do local ok, e = pcall(function() while true do end end) pcall(error, e) end"},
        {"coroutine made before the abort",
         "local co = coroutine.create(function() started() while true do end end)\n"
         "while true do coroutine.resume(co) end"},
        {"coroutines made after the abort",
         "started() while true do coroutine.resume(coroutine.create(function() while true do end end)) end"},
        {"coroutine.wrap under pcall",
         "started() while true do pcall(coroutine.wrap(function() while true do pcall(error) end end)) end"},
        {"library errors under pcall",
         "started() while true do pcall(ReadBytes, 1) pcall(EndFolding) pcall(SetFilePosition, -5) end"},
        {"library output in a loop", "started() while true do PrintNumber(1) CrLf() end"},
    };
    double slowest = 0;
    for (const Case& c : cases) {
        AbortedRun aborted = RunAndAbort(c.body);
        slowest = std::max(slowest, aborted.seconds);
        const RunResult& run = aborted.run;
        EXPECT_FALSE(run.ranToEnd) << c.name;
        ASSERT_FALSE(run.lines.empty()) << c.name;
        EXPECT_EQ(run.lines.front().text, "started") << c.name;
        EXPECT_EQ(run.LastLine().text, "Script aborted") << c.name;
        EXPECT_GE(aborted.seconds, 0) << c.name;
        EXPECT_LT(aborted.seconds, AbortLimitSeconds) << c.name;
    }
    printf("slowest abort: %.1f ms from the first Esc to the end of the run\n", slowest * 1000);
}

// The command as a process, bounded: killed after `limit` seconds (status
// -1). With `interrupt`, one Ctrl-C once the template has signalled.
struct Process {
    int status = -1;
    std::string out;
    double seconds = -1;  // from the Ctrl-C (or the start) to the end
};

Process RunProcess(const std::vector<std::string>& arguments, const std::string& signal, bool interrupt,
                   double limit = 30, rlim_t addressSpace = 0) {
    TempFolder folder;
    std::string outPath = folder.Path() + "/out";
    Clock::time_point start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int none = open("/dev/null", O_RDWR);
        dup2(none, 0);
        dup2(out, 1);
        dup2(none, 2);
        setenv("XDG_CONFIG_HOME", (folder.Path() + "/config").c_str(), 1);
        if (addressSpace) {
            struct rlimit limit = {addressSpace, addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ProgramPath));
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ProgramPath, argv.data());
        _exit(127);
    }
    Process p;
    int status = 0;
    bool done = false;
    if (interrupt) {
        while (!Exists(signal) && SecondsSince(start) < limit && waitpid(child, &status, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done = Exists(signal) ? false : true;
        if (!done) {
            start = Clock::now();
            kill(child, SIGINT);
        }
    }
    if (!done) {
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (SecondsSince(start) > limit) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                return p;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        p.seconds = SecondsSince(start);
        p.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    p.out = ReadWholeFile(outPath);
    return p;
}

// The last line of the text listing that is not empty, without its address.
std::string LastListingLine(const std::string& out) {
    std::string last;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        // After the address bar; a listing with folds adds a fold column,
        // which an abort landing inside an open fold brings in.
        size_t text = line.size() > 10 ? line.find_first_not_of(' ', 10) : std::string::npos;
        if (text != std::string::npos) last = line.substr(text);
        start = end + 1;
    }
    return last;
}

class AbortCommand : public ::testing::Test {
protected:
    std::string Template(const std::string& name, const std::string& body) {
        folder.Write("templates/" + name + ".lua", Prelude(signal) + body);
        return name;
    }
    std::vector<std::string> Arguments(const std::string& name, const std::string& file,
                                       std::vector<std::string> more = {}) {
        std::vector<std::string> a = {"--templates", folder.Path() + "/templates", "-t", name, "--format", "text"};
        a.insert(a.end(), more.begin(), more.end());
        a.push_back(file);
        return a;
    }
    TempFolder folder;
    std::string signal = folder.Path() + "/started";
    std::string small = folder.Write("small.bin", std::string(64, 'A'));
};

TEST_F(AbortCommand, CtrlCStopsALongScanBetweenChunks) {
    // Scanning almost 4 GiB of zeros for a byte that is not there takes
    // seconds a scan; the file is sparse, so it costs no disk.
    std::string big = folder.Path() + "/big.bin";
    int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0xFFFFFFF0LL), 0);
    close(fd);
    for (const char* scan : {"FindMasked8(0x55)", "FindMasked16(0x5555)", "FindMasked32(0x55, 0xFF)"}) {
        std::string body = std::string("started() while true do pcall(function() ") + scan + " end) end\n";
        Process p = RunProcess(Arguments(Template("scan", body), big), signal, true);
        EXPECT_EQ(p.status, 1) << scan;
        EXPECT_EQ(LastListingLine(p.out), "Script aborted") << scan << p.out;
        EXPECT_LT(p.seconds, AbortLimitSeconds) << scan;
        unlink(signal.c_str());
    }
}

TEST_F(AbortCommand, CtrlCAndTimeoutEndWithScriptAborted) {
    // A template that keeps catching errors and calling the library, as a
    // fuzzer does: whenever the stop lands, the run never reads as finished.
    std::string name = Template("busy",
                                "started()\n"
                                "while true do\n"
                                "  pcall(ReadBytes, 1) pcall(SetFilePosition, 0) pcall(PrintNumber, 1) pcall(CrLf)\n"
                                "  pcall(error, 'x') pcall(StartFolding) pcall(EndFolding)\n"
                                "end\n");
    Process interrupted = RunProcess(Arguments(name, small), signal, true);
    EXPECT_EQ(interrupted.status, 1);
    EXPECT_EQ(LastListingLine(interrupted.out), "Script aborted");
    EXPECT_LT(interrupted.seconds, AbortLimitSeconds);
    for (const char* timeout : {"0.01", "0.1", "0.3"}) {
        Process timed = RunProcess(Arguments(name, small, {"--timeout", timeout}), signal, false);
        EXPECT_EQ(timed.status, 1) << timeout;
        EXPECT_EQ(LastListingLine(timed.out), "Script aborted") << timeout;
    }
}

TEST_F(AbortCommand, OsExitEndsTheRunAsAnError) {
    struct Case {
        const char* body;
        const char* last;
    } cases[] = {
        {"print('kept') os.exit(3) print('never')", "Script ended by os.exit(3)"},
        {"print('kept') os.exit()", "Script ended by os.exit(0)"},
        {"print('kept') pcall(os.exit, 1) print('never')", "Script ended by os.exit(1)"},
        {"print('kept') coroutine.wrap(function() pcall(os.exit, 2) end)() print('never')",
         "Script ended by os.exit(2)"},
    };
    for (const Case& c : cases) {
        std::string name = Template("exits", c.body);
        for (std::vector<std::string> more : {std::vector<std::string>{}, {"--timeout", "60"}}) {
            Process p = RunProcess(Arguments(name, small, more), signal, false);
            EXPECT_EQ(p.status, 1) << c.body << more.size();
            EXPECT_NE(p.out.find("kept"), std::string::npos) << c.body;
            EXPECT_EQ(p.out.find("never"), std::string::npos) << c.body;
            EXPECT_EQ(LastListingLine(p.out), c.last) << c.body << p.out;
        }
    }
}

TEST_F(AbortCommand, StartupChunkThatLoopsFailsAtItsLimit) {
    for (const char* chunk : {"while true do end", "while true do pcall(function() while true do end end) end"}) {
        folder.Write("templates/Include/Fieldscope.dat", chunk);
        std::string name = Template("plain", "print('not reached')");
        // 3 s for the chunk; a close that waited for it forever is killed
        // (status -1). No tighter bound: a sanitizer build on a busy machine
        // takes many seconds just to start.
        Process p = RunProcess(Arguments(name, small), signal, false, 120);
        EXPECT_EQ(p.status, 2) << chunk;
        EXPECT_EQ(p.out.find("not reached"), std::string::npos) << chunk;
        EXPECT_GE(p.seconds, 2.9) << chunk;
    }
    RunOptions options;
    options.files = {{"Include/Fieldscope.dat", "while true do pcall(function() while true do end end) end"}};
    RunResult run = RunTemplate("print('x')", "", options);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].text, "Couldn't load Fieldscope.dat");
}

// A run that ends once the time limit has passed ends as aborted, with the
// abort's line, even when nobody stopped it in time (the stop may be on its
// way); one that ends before the limit ran to its end.
TEST(Abort, ARunEndingAfterTheLimitEndsAsAborted) {
    const auto now = std::chrono::steady_clock::now();
    QuillonSetDeadline((now - std::chrono::milliseconds(1)).time_since_epoch().count());
    RunResult late = RunTemplate("print('done')\n", "");
    QuillonSetDeadline((now + std::chrono::hours(1)).time_since_epoch().count());
    RunResult early = RunTemplate("print('done')\n", "");
    QuillonSetDeadline(0);
    EXPECT_FALSE(late.ranToEnd);
    EXPECT_EQ(late.lines.front().text, "done");
    EXPECT_EQ(late.LastLine().text, "Script aborted");
    EXPECT_TRUE(early.ranToEnd);
    EXPECT_EQ(early.Text(), "done\n");
}

TEST(OutOfMemory, ListingThatCannotGrowEndsTheRunWithALuaError) {
    struct Case {
        const char* name;
        const char* body;
    } cases[] = {
        {"print", "local s = string.rep('x', 100) while true do print(s) end"},
        {"library output", "local s = string.rep('x', 100) while true do PrintName(s) CrLf() end"},
        {"library output under pcall", "local s = string.rep('y', 100) while pcall(PrintType, s) do CrLf() end error('caught')"},
    };
    for (const Case& c : cases) {
        GlyphonSetListingLimit(200000);
        RunResult run = RunTemplate(std::string("print('kept')\n") + c.body, "");
        GlyphonSetListingLimit(0);
        EXPECT_FALSE(run.ranToEnd) << c.name;
        ASSERT_GT(run.lines.size(), 1000u) << c.name;
        EXPECT_EQ(run.lines.front().text, "kept") << c.name;
        if (std::string(c.name).find("pcall") != std::string::npos)
            EXPECT_EQ(run.LastLine().text, "caught") << c.name;
        else
            EXPECT_EQ(run.LastLine().text, "not enough memory") << c.name;
    }
}

TEST_F(AbortCommand, CommandOutOfAddressSpaceKeepsItsListing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
    // Long lines, and declaration lines of a few pieces each: the error
    // reaches the listing either way, however close to the limit it came.
    const char* bodies[] = {
        "local s = string.rep('z', 1000) while true do PrintName(s) CrLf() end",
        "local i = 0 while true do i = i + 1 PrintType('DWORD') PrintName('Field' .. i) PrintNumber(i) "
        "PrintSLComment('a comment') CrLf() end",
    };
    for (const char* body : bodies) {
        std::string name = Template("grow", std::string("print('kept') ") + body);
        // A streamed listing never fills memory; one held to the end does.
        setenv("FIELDSCOPE_HOLD_LISTING", "1", 1);
        Process p = RunProcess(Arguments(name, small), signal, false, 60, (rlim_t)512 << 20);
        unsetenv("FIELDSCOPE_HOLD_LISTING");
        EXPECT_EQ(p.status, 1) << p.out.substr(0, 200);
        EXPECT_EQ(p.out.compare(0, 14, "00000000  kept"), 0) << p.out.substr(0, 200);
        EXPECT_EQ(LastListingLine(p.out), "not enough memory") << body;
    }
}

}  // namespace
