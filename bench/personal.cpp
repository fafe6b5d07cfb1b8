// Personal fields: filling the subject and a message page for every recipient of a large
// run, from templates parsed once (target: 100,000 recipients in well under a second, so a
// run's time stays the server's), and a list of a million rows with a title line and two
// fields through the load command beside the plain list of bench_recipients.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "mailing/fake_window.h"
#include "mailing/fresh_load.h"
#include "mailing/personal_template.h"
#include "process_memory.h"

namespace {

using namespace varnolt;
namespace fs = std::filesystem;

constexpr int kRecipients = 100'000;

// A page of about 30 KB in 1251, as the converter writes one, with three placeholders.
std::string MakePage() {
    std::string page =
        "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=windows-1251\">"
        "</head><body><p>" +
        Utf8ToCp1251("Здравствуйте, {{Имя|друг}}!") + "</p>";
    while (page.size() < 30'000)
        page += Utf8ToCp1251("<p class=MsoNormal>Текст письма, одинаковый для всех.</p>\r\n");
    page += Utf8ToCp1251("<p>{{Компания}}, {{E-mail}}</p></body></html>");
    return page;
}

void FillSubjectAndPage(benchmark::State& state) {
    const std::vector<std::string> titles = {"Имя", "Компания"};
    const PersonalTemplate subject =
        PersonalTemplate::ForSubject("Предложение для {{Компания}}, {{Имя}}", titles, true);
    const PersonalTemplate page = PersonalTemplate::ForPage(MakePage(), titles);
    std::vector<std::string> rows;
    for (int i = 0; i < kRecipients; ++i)
        rows.push_back("user" + std::to_string(i) + "@example.com\t0\t\tАнна " + std::to_string(i) +
                       "\tООО \"Ромашка & К\" 用户");
    PersonalData data;
    std::string subjectText, pageText, comment;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const std::string& row : rows) {
            ReadPersonalData(row, titles.size(), data);
            subject.Fill(data, subjectText, comment);
            page.Fill(data, pageText, comment);
            bytes += subjectText.size() + pageText.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["recipients"] = kRecipients;
    state.counters["MB_filled"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["per_recipient_us"] = benchmark::Counter(
        kRecipients, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
}
BENCHMARK(FillSubjectAndPage)->Unit(benchmark::kMillisecond)->Iterations(3);

void LoadListWithFields(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const fs::path path =
        fs::temp_directory_path() / ("varnolt-bench-fields-" + std::to_string(n) + ".txt");
    {
        std::ofstream out(path, std::ios::binary);
        out << "#E-mail\tИмя\tКомпания\r\n";
        for (int i = 0; i < n; ++i)
            out << "user" << i << "@example.com\tАнна " << i << "\tООО Ромашка\r\n";
    }
    int rows = 0;
    for (auto _ : state) {
        testkit::FreshLoad load(path.string());
        rows = static_cast<int>(load.table.Data().Lines().size());
        benchmark::DoNotOptimize(load.table.FieldTitles().size());
    }
    state.counters["rows"] = rows;
    state.counters["peak_rss_MB"] = bench::PeakMemoryMb();
    fs::remove(path);
}
BENCHMARK(LoadListWithFields)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
