// Loading a list from a workbook: a 100,000-row sheet of names and addresses through the
// whole load command (file choice, workbook reading, column choice, every row read under
// the progress bar, splitting, checking, duplicate test, append), and the same rows from a
// delimited text file through the workbook reader and the same adding. Each benchmark
// reports the peak memory of the process during its own run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "mailing/fake_window.h"
#include "mailing/recipient_commands.h"
#include "mailing/workbook_import.h"
#include "process_memory.h"
#include "testkit/fake_operator.h"
#include "workbook/workbook_files.h"

namespace {

using namespace varnolt;
namespace fs = std::filesystem;

constexpr int kRows = 100'000;

std::string Address(int i) {
    return "user" + std::to_string(i) + "@example.com";
}

// As a spreadsheet program writes it: a title row, the texts as shared strings.
std::string MakeXlsx() {
    std::vector<std::string> shared = {"Имя", "E-mail"};
    std::string data =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>";
    for (int i = 0; i < kRows; ++i) {
        const std::string r = std::to_string(i + 2);
        const std::string index = std::to_string(shared.size());
        shared.push_back("Клиент " + std::to_string(i));
        shared.push_back(Address(i));
        data += "<row r=\"" + r + "\" spans=\"1:2\"><c r=\"A" + r + "\" t=\"s\"><v>" + index +
                "</v></c><c r=\"B" + r + "\" t=\"s\"><v>" + std::to_string(shared.size() - 1) +
                "</v></c></row>";
    }
    testkit::XlsxPackage book;
    book.sheets = {{"Адреса", testkit::SheetXml(data)}};
    book.sharedStrings = testkit::SharedStringsXml(shared);
    return testkit::MakeXlsx(book);
}

std::string MakeCsv() {
    std::string text = "Имя;E-mail\r\n";
    for (int i = 0; i < kRows; ++i)
        text += "Клиент " + std::to_string(i) + ";" + Address(i) + "\r\n";
    return text;
}

fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path path = fs::temp_directory_path() / name;
    testkit::WriteBytes(path.string(), bytes);
    return path;
}

void LoadXlsx(benchmark::State& state) {
    const fs::path path = Write("varnolt-bench-workbook.xlsx", MakeXlsx());
    bench::ResetPeakMemory();
    std::size_t rows = 0;
    for (auto _ : state) {
        RecipientTable table;
        testkit::FakeOperator op;
        testkit::FakeWindow window;
        RecipientCommands commands(table, op, window);
        commands.SetWorkbookReader(
            [&](const std::string& p) { return ReadWorkbookColumn(op, window, p); });
        op.fileChoices = {path.string()};
        op.listChoices = {1};  // column B
        commands.LoadRecipientList();
        rows = table.Data().Lines().size();
        benchmark::DoNotOptimize(table.InvalidCount());
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
    state.counters["peak_rss_MB"] = bench::PeakMemoryMb();
    fs::remove(path);
}
BENCHMARK(LoadXlsx)->Unit(benchmark::kMillisecond);

void LoadCsv(benchmark::State& state) {
    const fs::path path = Write("varnolt-bench-workbook.csv", MakeCsv());
    bench::ResetPeakMemory();
    std::size_t rows = 0;
    for (auto _ : state) {
        RecipientTable table;
        testkit::FakeOperator op;
        testkit::FakeWindow window;
        RecipientCommands commands(table, op, window);
        op.listChoices = {1};
        // What the load command does with a workbook's lines, from the reader's reading.
        commands.AddRecipientLines(ReadWorkbookColumn(op, window, path.string()));
        rows = table.Data().Lines().size();
        benchmark::DoNotOptimize(table.InvalidCount());
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["peak_rss_MB"] = bench::PeakMemoryMb();
    fs::remove(path);
}
BENCHMARK(LoadCsv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
