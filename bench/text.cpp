// Cost of the token functions on a typical record-store row: 8 tab-separated cells,
// 80 bytes in all.
#include "support/text.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Builds the one input that the benchmarks below share, so their times can be compared.
std::string Row() {
    std::string row =
        "ivan.petrov@example.ru\t0\tdelivered ok\tP4 value\tP5 text\tP6\tP7 cell\tP8 last";
    // The literal is 73 bytes, so this adds seven x's to the last cell; with no tab among them,
    // the row keeps 8 cells.
    row.resize(80, 'x');
    return row;
}

void BM_ExtractTokenColumn3(benchmark::State& state) {
    // Built outside the loop, so its allocation is not timed.
    const std::string row = Row();
    for (auto _ : state) {
        std::string cell = varnolt::ExtractToken(row, 3, "\t");
        // Keeps the compiler from dropping a result nobody reads.
        benchmark::DoNotOptimize(cell);
    }
}
BENCHMARK(BM_ExtractTokenColumn3);

void BM_ExtractTokenViewColumn3(benchmark::State& state) {
    const std::string row = Row();
    for (auto _ : state) {
        std::string_view cell = varnolt::ExtractTokenView(row, 3, "\t");
        benchmark::DoNotOptimize(cell);
    }
}
BENCHMARK(BM_ExtractTokenViewColumn3);

void BM_TokenCount(benchmark::State& state) {
    const std::string row = Row();
    for (auto _ : state) {
        int count = varnolt::TokenCount(row, "\t");
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_TokenCount);

void BM_ReplaceTokenColumn3(benchmark::State& state) {
    const std::string row = Row();
    for (auto _ : state) {
        // The row is const, so each pass replaces in the same 80 bytes.
        std::string out = varnolt::ReplaceToken(row, "new value", 3, "\t");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ReplaceTokenColumn3);

}  // namespace

BENCHMARK_MAIN();
