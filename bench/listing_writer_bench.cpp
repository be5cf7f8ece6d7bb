// Speed of the command's listing writers, per listing line: lines shaped as
// the record dump's (a type, a name, a number and a comment in their
// styles) written to /dev/null in each format.
#include <stdio.h>

#include <string>

#include <benchmark/benchmark.h>

#include "listing_document.h"
#include "listing_writer.h"

namespace {

const ListingDocument& Lines(intptr_t count) {
    static ListingDocument listing;
    if (listing.LineCount() < count) {
        listing = ListingDocument();
        for (intptr_t i = 0; i < count; ++i) {
            std::string number = std::to_string(i * 2654435761u % 100000);
            listing.Append("DWORD ", 6, 5);
            listing.Append("flags ", 6, 6);
            listing.Append("= ", 2, 8);
            listing.Append(number.data(), number.size(), 4);
            listing.Append(" /* 0x9e3779b1 */", 17, 3);
            listing.Append("\r\n", 2, 0);
            listing.SetLineState(i, (int32_t)(i * 28));
        }
    }
    return listing;
}

void Write(benchmark::State& state, OutputFormat format) {
    const intptr_t count = 200000;
    const ListingDocument& listing = Lines(count);
    FILE* out = fopen("/dev/null", "w");
    for (auto _ : state) {
        ListingWriter writer(out, format);
        writer.Finish(listing);
    }
    fclose(out);
    // Lines per second of CPU time; its inverse is the cost of a line.
    state.SetItemsProcessed(state.iterations() * listing.LineCount());
}

void BM_WriteText(benchmark::State& state) { Write(state, OutputFormat::Text); }
void BM_WriteAnsi(benchmark::State& state) { Write(state, OutputFormat::Ansi); }
void BM_WriteJson(benchmark::State& state) { Write(state, OutputFormat::Json); }

BENCHMARK(BM_WriteText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAnsi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJson)->Unit(benchmark::kMillisecond);

}  // namespace
