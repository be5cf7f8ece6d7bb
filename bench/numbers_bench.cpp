// Speed of the number library through the whole stack: PrintUI32 in mode 3
// (DecHex) and ToUI32, each beside a library call that does no work (Intel
// with the same argument), which is the cost of the Lua C call itself.
//
// Times are taken inside the template with os.clock around the loop alone.
// The Lua memory counter shows the interpreter's heap growth per call with
// the collector stopped: printing and converting allocate nothing.
#include <stdlib.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fieldscope_run.h"

namespace {

const int Rounds = 5;
const int CallsPerRound = 200000;

struct Measured {
    std::vector<double> seconds;
    std::vector<double> bytesPerCall;
    std::string error;
};

// Runs `call` CallsPerRound times per round; each round prints its seconds
// and the interpreter's heap growth in bytes per call.
Measured TimeCalls(const std::string& setup, const std::string& call) {
    std::string source =
        "local item = {Bf=false, Offset=0, Bit=0, Bits=32, Data='\\65\\66\\67\\68'}\n" + setup + "\n"
        "for round = 1, " + std::to_string(Rounds) + " do\n"
        "  collectgarbage() collectgarbage('stop')\n"
        "  local before = collectgarbage('count')\n"
        "  local started = os.clock()\n"
        "  for i = 1, " + std::to_string(CallsPerRound) + " do " + call + " end\n"
        "  local elapsed = os.clock() - started\n"
        "  local grown = (collectgarbage('count') - before) * 1024 / " + std::to_string(CallsPerRound) + "\n"
        "  collectgarbage('restart')\n"
        "  print(string.format('@%.9f %.3f', elapsed, grown))\n"
        "end\n";
    RunResult run = RunTemplate(source, "");
    Measured measured;
    if (!run.ranToEnd) {
        measured.error = run.Text().substr(run.Text().size() > 300 ? run.Text().size() - 300 : 0);
        return measured;
    }
    // Printed values run on in front of the figures, which follow an "@".
    for (const ListingLine& line : run.lines) {
        size_t at = line.text.rfind('@');
        if (at == std::string::npos) continue;
        const char* figures = line.text.c_str() + at + 1;
        char* rest;
        measured.seconds.push_back(strtod(figures, &rest));
        measured.bytesPerCall.push_back(strtod(rest, nullptr));
    }
    if (measured.seconds.size() != (size_t)Rounds) measured.error = "unexpected output";
    return measured;
}

void Report(benchmark::State& state, const std::string& setup, const std::string& call) {
    Measured measured = TimeCalls(setup, call);
    if (!measured.error.empty()) {
        state.SkipWithError(measured.error.c_str());
        for (auto _ : state) {
        }
        return;
    }
    size_t i = 0;
    for (auto _ : state) state.SetIterationTime(measured.seconds[i++ % measured.seconds.size()]);
    state.SetItemsProcessed(state.iterations() * CallsPerRound);
    double most = 0;
    for (double b : measured.bytesPerCall) most = b > most ? b : most;
    state.counters["lua_bytes_per_call"] = most;
}

// Each printed value goes on a line of its own in a real listing, but the
// line ends are output library work; here the values run on.
void PrintUI32_DecHex(benchmark::State& state) { Report(state, "DecHex()", "PrintUI32(item)"); }
void ToUI32(benchmark::State& state) { Report(state, "", "ToUI32(item)"); }
void EmptyCall(benchmark::State& state) { Report(state, "", "Intel(item)"); }

}  // namespace

BENCHMARK(PrintUI32_DecHex)->UseManualTime()->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(ToUI32)->UseManualTime()->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(EmptyCall)->UseManualTime()->Iterations(Rounds)->Unit(benchmark::kMillisecond);
