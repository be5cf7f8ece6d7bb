// Speed of the data stream library through the whole stack, each figure
// beside a plain C loop doing the same work on the same bytes.
//
// The library figures are timed inside the template with os.clock around
// the work alone (interpreter start, file set-up and listing excluded), so
// they include the interpreter's own loop and table handling, which a
// template pays as well.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fieldscope_run.h"

namespace {

const int Rounds = 5;
const size_t BitFileSize = 128 << 10;       // 2^20 bits
const size_t BlockSize = 64u << 20;         // ReadBytes block
const size_t ScanSize = 256u << 20;         // scans without a match

// Bytes with no zero in them, so no zero byte, zero unit or zero word
// is found before the end.
const std::string& NonZeroBytes(size_t size) {
    static std::string bytes;
    if (bytes.size() != size) {
        bytes.assign(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = (char)(1 + (i * 131 + (i >> 11)) % 255);
    }
    return bytes;
}

// Runs `work` Rounds times in a template and returns each round's seconds.
std::vector<double> TimeInTemplate(const std::string& work, const std::string& file, std::string& error) {
    std::string source =
        "for round = 1, " + std::to_string(Rounds) + " do\n"
        "  collectgarbage()\n"
        "  local started = os.clock()\n" + work + "\n"
        "  print(string.format('%.9f', os.clock() - started))\n"
        "end\n";
    RunResult run = RunTemplate(source, file);
    std::vector<double> seconds;
    if (!run.ranToEnd) {
        error = run.Text();
        return seconds;
    }
    for (const ListingLine& line : run.lines)
        if (!line.text.empty()) seconds.push_back(atof(line.text.c_str()));
    if (seconds.size() != (size_t)Rounds) error = "unexpected output: " + run.Text();
    return seconds;
}

void ReportRounds(benchmark::State& state, const std::vector<double>& seconds) {
    size_t i = 0;
    for (auto _ : state) state.SetIterationTime(seconds[i++ % seconds.size()]);
}

void LibraryRun(benchmark::State& state, const std::string& work, const std::string& file, int64_t itemsPerRound,
                int64_t bytesPerRound) {
    std::string error;
    std::vector<double> seconds = TimeInTemplate(work, file, error);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        for (auto _ : state) {
        }
        return;
    }
    ReportRounds(state, seconds);
    if (itemsPerRound) state.SetItemsProcessed(state.iterations() * itemsPerRound);
    if (bytesPerRound) state.SetBytesProcessed(state.iterations() * bytesPerRound);
}

// ReadBits(1), one call per bit of a 128 KiB file.
void ReadBits1_Library(benchmark::State& state) {
    const std::string& file = NonZeroBytes(BitFileSize);
    LibraryRun(state, "Seek(0) for i = 1, " + std::to_string(BitFileSize * 8) + " do ReadBits(1) end", file,
               (int64_t)BitFileSize * 8, 0);
}

// The same work in C: one bit per call, least significant first, assembled,
// mirrored and stored as an item's 8 data bytes with its position.
void ReadBits1_PlainC(benchmark::State& state) {
    const std::string& file = NonZeroBytes(BitFileSize);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(file.data());
    struct Item {
        uint32_t offset, bit, bits;
        uint8_t data[8];
    } item;
    for (auto _ : state) {
        for (size_t position = 0; position < BitFileSize * 8; ++position) {
            uint32_t offset = (uint32_t)(position / 8), bit = (uint32_t)(position % 8);
            uint64_t v = (bytes[offset] >> bit) & 1;  // one bit, mirrored: bit 0 of the result
            item.offset = offset;
            item.bit = bit;
            item.bits = 1;
            for (int i = 0; i < 8; ++i) item.data[i] = (uint8_t)(v >> 8 * i);
            benchmark::DoNotOptimize(item);
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)BitFileSize * 8);
}

void ReadBytes64MiB_Library(benchmark::State& state) {
    const std::string& file = NonZeroBytes(BlockSize);
    LibraryRun(state, "Seek(0) local block = ReadBytes(" + std::to_string(BlockSize) + ")", file, 0,
               (int64_t)BlockSize);
}

// For reference: what building a string of that size through Lua's own
// string buffer costs the interpreter alone (string.rep of a 2048-byte piece).
void ReadBytes64MiB_LuaStringRep(benchmark::State& state) {
    LibraryRun(state, "local block = string.rep(string.rep('x', 2048), " + std::to_string(BlockSize / 2048) + ")",
               NonZeroBytes(BlockSize), 0, (int64_t)BlockSize);
}

// The same work in C: the block copied out in 2048-byte chunks.
void ReadBytes64MiB_PlainC(benchmark::State& state) {
    const std::string& file = NonZeroBytes(BlockSize);
    std::vector<char> block(BlockSize);
    for (auto _ : state) {
        for (size_t done = 0; done < BlockSize; done += 2048) memcpy(&block[done], &file[done], 2048);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)BlockSize);
}

void Scan256MiB_Library(benchmark::State& state, const char* call) {
    LibraryRun(state, std::string("local found = ") + call, NonZeroBytes(ScanSize), 0, (int64_t)ScanSize);
}

void FindMasked8_Library(benchmark::State& state) { Scan256MiB_Library(state, "FindMasked8(0)"); }
void FindMasked32_Library(benchmark::State& state) { Scan256MiB_Library(state, "FindMasked32(0)"); }
void AsciizStringLength_Library(benchmark::State& state) { Scan256MiB_Library(state, "AsciizStringLength()"); }

void FindMasked8_PlainC(benchmark::State& state) {
    const std::string& file = NonZeroBytes(ScanSize);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data());
    volatile uint8_t value = 0, mask = 0xFF;
    for (auto _ : state) {
        uint8_t v = value, m = mask;
        size_t i = 0;
        while (i < ScanSize && (p[i] & m) != v) ++i;
        benchmark::DoNotOptimize(i);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)ScanSize);
}

void FindMasked32_PlainC(benchmark::State& state) {
    const std::string& file = NonZeroBytes(ScanSize);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data());
    volatile uint32_t value = 0, mask = 0xFFFFFFFF;
    for (auto _ : state) {
        uint32_t v = value, m = mask;
        size_t i = 0;
        for (; i + 4 <= ScanSize; ++i) {
            uint32_t w = p[i] | (uint32_t)p[i + 1] << 8 | (uint32_t)p[i + 2] << 16 | (uint32_t)p[i + 3] << 24;
            if ((w & m) == v) break;
        }
        benchmark::DoNotOptimize(i);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)ScanSize);
}

void AsciizStringLength_PlainC(benchmark::State& state) {
    const std::string& file = NonZeroBytes(ScanSize);
    const char* p = file.data();
    for (auto _ : state) {
        size_t i = 0;
        while (i < ScanSize && p[i] != 0) ++i;
        benchmark::DoNotOptimize(i);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)ScanSize);
}

}  // namespace

BENCHMARK(ReadBits1_Library)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReadBits1_PlainC)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadBytes64MiB_Library)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReadBytes64MiB_PlainC)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadBytes64MiB_LuaStringRep)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FindMasked8_Library)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FindMasked8_PlainC)->Unit(benchmark::kMillisecond);
BENCHMARK(FindMasked32_Library)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FindMasked32_PlainC)->Unit(benchmark::kMillisecond);
BENCHMARK(AsciizStringLength_Library)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(AsciizStringLength_PlainC)->Unit(benchmark::kMillisecond);
