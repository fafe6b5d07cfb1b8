// Recipients per second when the sender is started once per message, as the sending run
// does, against a local SMTP server: our mailsend (composing the message each time from
// a 50 KB page and a 200 KB attachment) beside msmtp started once per recipient on the
// same, already composed message. Prints both rates and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "mailing/attachments.h"
#include "mailing/fake_window.h"
#include "mailing/sending_run.h"
#include "sender/sender_harness.cpp"  // the e2e tests' process and server helpers
#include "support/program.h"
#include "testkit/fake_operator.h"

namespace {

using namespace varnolt::sender_test;

struct Setup {
    TempDir work;
    std::unique_ptr<SmtpServer> server;
    fs::path composed;  // the message as mailsend sent it, for msmtp
};

Setup& setup() {
    static std::unique_ptr<Setup> s = [] {
        auto owned = std::make_unique<Setup>();
        Setup& made = *owned;
        std::string page = "<html><head><meta charset=\"utf-8\"></head><body>\n";
        while (page.size() < 50 * 1024)
            page += "<p>Строка письма с текстом, номер " + std::to_string(page.size()) + ".</p>\n";
        page += "</body></html>\n";
        writeFile(made.work.path() / "Text.htm", page);
        fs::create_directory(made.work.path() / "Files");
        std::string attachment(200 * 1024, '\0');
        for (std::size_t i = 0; i < attachment.size(); ++i)
            attachment[i] = static_cast<char>((i * 2654435761u) >> 13);
        writeFile(made.work.path() / "Files" / "report.pdf", attachment);
        made.server = std::make_unique<SmtpServer>(ServerConfig{});
        return owned;
    }();
    return *s;
}

double g_mailsendRate = 0, g_msmtpRate = 0, g_runRate = 0;

// The whole sending run: one sender process per recipient started by the run itself,
// the log read back and stored as the row's comment.
void BM_SendingRun(benchmark::State& state) {
    Setup& s = setup();
    const fs::path old = fs::current_path();
    fs::current_path(s.work.path());
    fs::copy_file(mailsendPath(), "mailsend", fs::copy_options::overwrite_existing);
    varnolt::Program().ProgramName = "Varnolt";
    const int recipients = static_cast<int>(state.range(0));
    // The run always authenticates; PLAIN costs one round trip more than msmtp's
    // unauthenticated send, which leaves the comparison on msmtp's side.
    static SmtpServer authServer(ServerConfig{"PLAIN"});
    for (auto _ : state) {
        state.PauseTiming();
        varnolt::RecipientTable table;
        varnolt::AttachmentTable attachments;
        varnolt::testkit::FakeOperator op;
        varnolt::testkit::FakeWindow window;
        varnolt::AttachmentCommands(attachments, op, window).AddFile("Files/report.pdf");
        for (int i = 0; i < recipients; ++i) table.AddRecipient("r" + std::to_string(i) + "@example.test");
        varnolt::SendingRun run(table, attachments, op, window, [&] {
            return varnolt::SendSettings{"Bench", kUser, kPassword, "127.0.0.1",
                                         std::to_string(authServer.port()), false};
        });
        state.ResumeTiming();
        run.SendToRecipients();
        state.PauseTiming();
        for (const auto& line : table.Data().Lines())
            if (line.find("Result: message accepted") == std::string::npos) {
                state.SkipWithError("a recipient was not sent");
                break;
            }
        state.ResumeTiming();
    }
    fs::current_path(old);
    state.counters["recipients_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations() * recipients), benchmark::Counter::kIsRate);
}

void BM_Mailsend(benchmark::State& state) {
    Setup& s = setup();
    std::vector<std::string> argv = {mailsendPath().string(),
                                     "-to",
                                     "rcpt@example.test",
                                     "-from",
                                     "sender@example.test",
                                     "-smtp",
                                     "127.0.0.1",
                                     "-port",
                                     std::to_string(s.server->port()),
                                     "-sub",
                                     "Рассылка",
                                     "+cc",
                                     "+bc",
                                     "-q",
                                     "-separate",
                                     ";",
                                     "-attach",
                                     "Text.htm;text/html;i",
                                     "-attach",
                                     "Files/report.pdf",
                                     "-log",
                                     "Varnolt.log"};
    for (auto _ : state) {
        ProcessResult r = runProcess(argv, {}, s.work.path());
        if (r.exitCode != 0) {
            state.SkipWithError(
                ("mailsend failed: " + readFile(s.work.path() / "Varnolt.log")).c_str());
            return;
        }
    }
    state.counters["recipients_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    s.composed = s.server->outdir() / "1.eml";
}

void BM_Msmtp(benchmark::State& state) {
    Setup& s = setup();
    if (!fs::exists("/usr/bin/msmtp") || s.composed.empty()) {
        state.SkipWithError(
            "msmtp is not installed (apt-get install msmtp) or mailsend did not run");
        return;
    }
    std::vector<std::string> argv = {
        "/usr/bin/msmtp",   "--host=127.0.0.1", "--port=" + std::to_string(s.server->port()),
        "--auth=off",       "--tls=off",        "--from=sender@example.test",
        "rcpt@example.test"};
    for (auto _ : state) {
        ProcessResult r =
            runProcess(argv, {}, s.work.path(), std::chrono::seconds(120), s.composed);
        if (r.exitCode != 0) {
            state.SkipWithError(("msmtp failed: " + r.err).c_str());
            return;
        }
    }
    state.counters["recipients_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

class RateCatcher : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto it = run.counters.find("recipients_per_second");
            if (it == run.counters.end() || run.error_occurred) continue;
            double rate = static_cast<double>(run.iterations) / run.real_accumulated_time;
            if (run.benchmark_name().find("Mailsend") != std::string::npos) g_mailsendRate = rate;
            if (run.benchmark_name().find("Msmtp") != std::string::npos) g_msmtpRate = rate;
            if (run.benchmark_name().find("SendingRun") != std::string::npos)
                g_runRate = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(BM_Mailsend)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Msmtp)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendingRun)->Arg(60)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateCatcher reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("mailsend: %.1f recipients/s, msmtp: %.1f recipients/s", g_mailsendRate,
                g_msmtpRate);
    if (g_msmtpRate > 0) std::printf(", ratio %.2f", g_mailsendRate / g_msmtpRate);
    std::printf("\nwhole sending run: %.1f recipients/s", g_runRate);
    if (g_msmtpRate > 0) std::printf(", ratio to the msmtp loop %.2f", g_runRate / g_msmtpRate);
    std::printf("\n");
    benchmark::Shutdown();
    return 0;
}
