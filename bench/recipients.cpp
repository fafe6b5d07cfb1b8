// Loading recipient lists: a text file through the whole load command (file choice,
// line reading, decoding, splitting, checking, duplicate test, append), with the scripted
// operator counting progress and event calls (target for a million: < 0.5 s, peak
// < 150 MB); and single lines of many addresses, whose cost must follow their length.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "mailing/fake_window.h"
#include "mailing/fresh_load.h"
#include "mailing/recipient_commands.h"
#include "process_memory.h"

namespace {

using namespace varnolt;
namespace fs = std::filesystem;

// n distinct addresses, about 10 % invalid, plus about 1 % repeats.
std::string MakeList(int n) {
    std::mt19937 rng(42);
    std::string text;
    text.reserve(static_cast<std::size_t>(n) * 28);
    for (int i = 0; i < n; ++i) {
        const int kind = static_cast<int>(rng() % 100);
        if (kind < 10)
            text += "broken" + std::to_string(i) + ".example.com";
        else if (kind < 11)
            text += "user" + std::to_string(i / 2) + "@example.com";
        else
            text += "user" + std::to_string(i) + "@example.com";
        text += "\r\n";
    }
    return text;
}

void LoadFile(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const fs::path path =
        fs::temp_directory_path() / ("varnolt-bench-" + std::to_string(n) + ".txt");
    std::ofstream(path, std::ios::binary) << MakeList(n);
    int events = 0, progress = 0, rows = 0;
    for (auto _ : state) {
        testkit::FreshLoad load(path.string());
        events = load.op.eventCalls;
        progress = load.op.progressCalls + static_cast<int>(load.window.positions.size());
        rows = static_cast<int>(load.table.Data().Lines().size());
        benchmark::DoNotOptimize(load.table.EmptyCount());
    }
    state.counters["rows"] = rows;
    state.counters["event_calls"] = events;
    state.counters["progress_calls"] = progress;
    state.counters["peak_rss_MB"] = bench::PeakMemoryMb();
    fs::remove(path);
}
BENCHMARK(LoadFile)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadFile)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

void LoadOneHugeLine(benchmark::State& state) {
    const fs::path path = fs::temp_directory_path() / "varnolt-bench-line.txt";
    std::ofstream(path, std::ios::binary) << std::string(50u << 20, 'a') + "@x.ru";
    for (auto _ : state) {
        testkit::FreshLoad load(path.string());
        benchmark::DoNotOptimize(load.table.InvalidCount());
    }
    fs::remove(path);
}
BENCHMARK(LoadOneHugeLine)->Unit(benchmark::kMillisecond)->Iterations(1);

// One line of many addresses separated by ";": each line is split in one pass, so the
// time follows the line's length. Addresses are added through the whole command, as a
// paste adds them.
void AddOneLongLine(benchmark::State& state, const std::string& line, const char* what) {
    int rows = 0, stopChecks = 0;
    for (auto _ : state) {
        RecipientTable table;
        testkit::FakeOperator op;
        testkit::FakeWindow window;
        RecipientCommands(table, op, window).AddRecipientLines({line});
        rows = static_cast<int>(table.Data().Lines().size());
        stopChecks = op.stopChecks;
    }
    state.counters["rows"] = rows;
    state.counters["stop_checks"] = stopChecks;
    state.SetLabel(what);
}

void LineOf80000Addresses(benchmark::State& state) {
    std::string line;
    for (int i = 0; i < 80'000; ++i) line += "user" + std::to_string(i) + "@example.com; ";
    AddOneLongLine(state, line, "80,000 addresses");
}
BENCHMARK(LineOf80000Addresses)->Unit(benchmark::kMillisecond)->Iterations(3);

void LineOf5MbOfSemicolons(benchmark::State& state) {
    AddOneLongLine(state, std::string(5u << 20, ';'), "5 MB of ';'");
}
BENCHMARK(LineOf5MbOfSemicolons)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
