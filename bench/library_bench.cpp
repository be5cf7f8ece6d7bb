// Speed of the library calls a template makes for every listing line: the
// DataItem a read hands back, the printers of a declaration line, and the
// caret's column on a line that keeps growing.
//
// Each round runs the loop in the template and times it with os.clock (the
// whole process's CPU time, so the viewer's share of the work counts too).
#include <stdlib.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fieldscope_run.h"

namespace {

const int Rounds = 5;

// Runs `body` `calls` times per round after `setup`; each round prints its
// seconds after an "@" so that printed text in front does not matter.
std::vector<double> TimeLoop(const std::string& setup, const std::string& body, int calls, const std::string& file,
                             std::string& error) {
    std::string source = setup + "\n"
        "for round = 1, " + std::to_string(Rounds) + " do\n"
        "  collectgarbage()\n"
        "  local started = os.clock()\n"
        "  for i = 1, " + std::to_string(calls) + " do " + body + " end\n"
        "  local elapsed = os.clock() - started\n"
        "  CrLf() print(string.format('@%.9f', elapsed))\n"
        "end\n";
    RunResult run = RunTemplate(source, file);
    std::vector<double> seconds;
    if (!run.ranToEnd) {
        error = run.Text().substr(run.Text().size() > 300 ? run.Text().size() - 300 : 0);
        return seconds;
    }
    for (const ListingLine& line : run.lines) {
        size_t at = line.text.rfind('@');
        if (at != std::string::npos) seconds.push_back(atof(line.text.c_str() + at + 1));
    }
    if (seconds.size() != (size_t)Rounds) error = "unexpected output";
    return seconds;
}

void Report(benchmark::State& state, const std::string& setup, const std::string& body, int calls,
            const std::string& file = std::string(16, '\0')) {
    std::string error;
    std::vector<double> seconds = TimeLoop(setup, body, calls, file, error);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        for (auto _ : state) {
        }
        return;
    }
    size_t i = 0;
    for (auto _ : state) state.SetIterationTime(seconds[i++ % seconds.size()]);
    state.SetItemsProcessed(state.iterations() * calls);
}

const int ItemCalls = 200000;

// One DataItem per call: the table, its five fields and the data string.
void ReadBytes4(benchmark::State& state) {
    Report(state, "", "if i == 1 then Seek(0) end local item = ReadBytes(4)", ItemCalls,
           std::string(ItemCalls * 4, '\x5A'));
}
void PeekBytes4(benchmark::State& state) { Report(state, "", "local item = PeekBytes(4)", ItemCalls); }
void ReadBits12(benchmark::State& state) { Report(state, "", "Seek(0) local item = ReadBits(12)", ItemCalls); }

// Printers, each reading an item or a string; the values run on in one
// line per round, so no line ends are timed.
const char* const Items =
    "local item = {Bf=false, Offset=0, Bit=0, Bits=32, Data='\\200\\66\\67\\68'}\n"
    "local real = {Bf=false, Offset=0, Bit=0, Bits=32, Data='\\0\\0\\192\\63'}\n";
const int PrintCalls = 100000;

void PrintI32_Dec(benchmark::State& state) { Report(state, Items, "PrintI32(item)", PrintCalls); }
void PrintUI32_Hex(benchmark::State& state) { Report(state, std::string(Items) + "Hex()", "PrintUI32(item)", PrintCalls); }
void PrintR32(benchmark::State& state) { Report(state, Items, "PrintR32(real)", PrintCalls); }
void PrintDoubleQuotedString(benchmark::State& state) {
    Report(state, Items, "PrintDoubleQuotedString('name.ext')", PrintCalls);
}

// A whole declaration line as layout templates print it, line end included.
void DeclarationLine(benchmark::State& state) {
    Report(state,
           std::string(Items) + "DecHex() TypeWidth = 8 NameWidth = 12 CommentPos = 48\n"
                                "local names = {'Magic', 'Size', 'Flags[4]', 'Offset'}",
           "PrintType('DWORD') PrintName(names[i % 4 + 1]) PrintUI32(item) PrintSLComment('record field') CrLf()",
           PrintCalls);
}

// Aligned comments that all land on one line: each asks for the caret's
// column on a line that is longer every time.
void AlignedCommentsOnOneLine(benchmark::State& state) {
    Report(state, "CommentPos = 48", "PrintSLComment('c')", (int)state.range(0));
}

}  // namespace

BENCHMARK(ReadBytes4)->UseManualTime()->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(PeekBytes4)->UseManualTime()->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadBits12)->UseManualTime()->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(PrintI32_Dec)->UseManualTime()->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(PrintUI32_Hex)->UseManualTime()->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(PrintR32)->UseManualTime()->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(PrintDoubleQuotedString)->UseManualTime()->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(DeclarationLine)->UseManualTime()->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(AlignedCommentsOnOneLine)
    ->Arg(10000)
    ->Arg(40000)
    ->UseManualTime()
    ->Iterations(Rounds)
    ->Unit(benchmark::kMillisecond);
