// Record store and filter speed on a million recipient rows (address, tab, status, tab).
// Targets: loading < 0.5 s, every filter over the million rows < 50 ms, resident memory
// of the loaded table < 150 MB. Like patterns with several stars over
// comments of up to 1 MB take time in proportion to the comment, not to a power of it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "process_memory.h"
#include "table/record_store.h"

namespace {

using varnolt::FieldType;
using varnolt::RecordStore;

constexpr int kRows = 1'000'000;

// Deterministic recipient lines: 5..12 letters or digits, a domain, status 0 (85 %),
// 1 (10 %) or 2 (5 %).
class RowMaker {
public:
    std::string Next() {
        static const char* const kDomains[] = {"mail.ru", "yandex.ru", "gmail.com", "example.org"};
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::string line;
        const int length = 5 + static_cast<int>(Random() % 8);
        for (int i = 0; i < length; ++i) line += kChars[Random() % 36];
        line += '@';
        line += kDomains[Random() % 4];
        const std::uint32_t r = Random() % 100;
        line += r < 85 ? "\t0\t" : r < 95 ? "\t1\t" : "\t2\t";
        return line;
    }

private:
    std::uint32_t Random() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::uint32_t state_ = 2463534242u;
};

void DefineRecipients(RecordStore& table) {
    table.DefineField(1, "MAIL", 50, FieldType::String);
    table.DefineField(2, "ST", 0, FieldType::SmallInt);
    table.DefineField(3, "TEXT", 255, FieldType::String);
    for (int i = 4; i <= 8; ++i)
        table.DefineField(i, "P" + std::to_string(i), 50, FieldType::String);
    table.Open();
}

// VmRSS or VmHWM of this process in MB.

// Runs first, so the process peak is the load itself: rows are made one by one and handed
// over, as a list loader does.
void BM_LoadMillionRows(benchmark::State& state) {
    double rssBefore = 0, rssAfter = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<RecordStore>();
        DefineRecipients(*table);
        RowMaker maker;
        if (rssAfter == 0) rssBefore = varnolt::bench::StatusMegabytes("VmRSS");
        state.ResumeTiming();
        for (int i = 0; i < kRows; ++i) table->AppendLine(maker.Next());
        state.PauseTiming();
        // The first load shows the footprint; later ones reuse the freed heap.
        if (rssAfter == 0) {
            rssAfter = varnolt::bench::StatusMegabytes("VmRSS");
            peak = varnolt::bench::PeakMemoryMb();
        }
        benchmark::DoNotOptimize(table->RecordCount());
        table.reset();
        state.ResumeTiming();
    }
    state.counters["table_MB"] = rssAfter - rssBefore;
    state.counters["rss_MB"] = rssAfter;
    state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_LoadMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// Appending already-made lines: the store's own share of a load.
void BM_AppendMillionLines(benchmark::State& state) {
    std::vector<std::string> lines;
    lines.reserve(kRows);
    RowMaker maker;
    for (int i = 0; i < kRows; ++i) lines.push_back(maker.Next());
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<RecordStore>();
        DefineRecipients(*table);
        state.ResumeTiming();
        for (const std::string& line : lines) table->AppendLine(line);
        state.PauseTiming();
        benchmark::DoNotOptimize(table->RecordCount());
        table.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppendMillionLines)->Unit(benchmark::kMillisecond)->Iterations(3);

RecordStore& MillionRowTable() {
    static RecordStore* table = [] {
        auto* t = new RecordStore;
        DefineRecipients(*t);
        RowMaker maker;
        for (int i = 0; i < kRows; ++i) t->AppendLine(maker.Next());
        return t;
    }();
    return *table;
}

void FilterBenchmark(benchmark::State& state, const char* filter) {
    RecordStore& table = MillionRowTable();
    for (auto _ : state) {
        table.ApplyFilter(filter);
        benchmark::DoNotOptimize(table.RecordCount());
    }
    state.counters["rows_kept"] = table.RecordCount();
    table.ApplyFilter("");
}

void BM_FilterLikePrefix(benchmark::State& state) {
    FilterBenchmark(state, "MAIL like 'a*'");
}
BENCHMARK(BM_FilterLikePrefix)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FilterStatusOrLike(benchmark::State& state) {
    FilterBenchmark(state, "ST = 1 or MAIL like '*x*'");
}
BENCHMARK(BM_FilterStatusOrLike)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FilterLikeCase(benchmark::State& state) {
    FilterBenchmark(state, "MAIL likecase '*MAIL.RU' and ST = 0");
}
BENCHMARK(BM_FilterLikeCase)->Unit(benchmark::kMillisecond)->Iterations(5);

// Comments hold sender logs: like patterns with several stars over long cells, where a
// backtracking matcher takes time that grows with a power of the cell's length.
void LongCellFilter(benchmark::State& state, const char* filter) {
    const auto size = static_cast<std::size_t>(state.range(0));
    RecordStore table;
    DefineRecipients(table);
    std::string comment;
    while (comment.size() < size)
        comment += "Error: 550 mail server rejected user a@b.ru, abba\r\n";
    for (int i = 0; i < 10; ++i)
        table.AppendLine("a" + std::to_string(i) + "@x.ru\t2\t" + comment + "c");
    for (auto _ : state) {
        table.ApplyFilter(filter);
        benchmark::DoNotOptimize(table.RecordCount());
    }
    state.counters["cell_bytes"] = static_cast<double>(comment.size() + 1);
    state.counters["rows_kept"] = table.RecordCount();
}

void BM_FilterStarsOnLongComments(benchmark::State& state) {
    LongCellFilter(state, "TEXT like '*a*a*b'");
}
BENCHMARK(BM_FilterStarsOnLongComments)->Arg(4'500)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_FilterLogWordsOnLongComments(benchmark::State& state) {
    LongCellFilter(state, "TEXT likecase '*MAIL*SERVER*REJECTED*U'");
}
BENCHMARK(BM_FilterLogWordsOnLongComments)
    ->Arg(10'000)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
