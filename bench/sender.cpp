// Recipients per second against two local SMTP servers: aiosmtpd, the tests' server,
// which itself spends tens of milliseconds on each message, and postfix's smtp-sink,
// which only swallows the data, so that the sender's own cost shows. Side by side on the
// same message (a 50 KB page and a 200 KB attachment): our mailsend started once per
// recipient (reading the files each time), msmtp started once per recipient on the
// already composed message, mailsend's batch mode sending them all over one session,
// and smtp-source sending the composed message over one session, the most a client can
// get out of smtp-sink here. Then the whole sending run, and the sender's peak memory
// with a 1 MB and a 100 MB attachment. The figures and their ratios are printed last.
//
// smtp-sink, smtp-source and msmtp come with `scripts/setup-deps.sh bench`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "mailing/attachments.h"
#include "mailing/fake_window.h"
#include "mailing/sending_run.h"
#include "sender/batch_protocol.h"
#include "sender/sender_harness.cpp"  // the e2e tests' process and server helpers
#include "support/program.h"
#include "testkit/fake_operator.h"

namespace {

using namespace varnolt::sender_test;

const fs::path kSmtpSink = "/usr/sbin/smtp-sink";
const fs::path kSmtpSource = "/usr/sbin/smtp-source";
const fs::path kMsmtp = "/usr/bin/msmtp";
constexpr int kBatchRecipients = 300;

// postfix's smtp-sink on a free loopback port: no AUTH, messages thrown away.
class SinkServer {
public:
    SinkServer() {
        if (!fs::exists(kSmtpSink)) return;
        port_ = ClosedPort();
        process_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{kSmtpSink.string(), "-a", "-u", "nobody",
                                     "127.0.0.1:" + std::to_string(port_), "256"},
            std::vector<std::string>{}, dir_.Path());
        for (int i = 0; i < 500 && !PortAccepts(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!PortAccepts(port_)) port_ = 0;
    }
    int Port() const { return port_; }  // 0: not running

private:
    TempDir dir_;
    std::unique_ptr<BackgroundProcess> process_;
    int port_ = 0;
};

struct Setup {
    TempDir work;
    std::unique_ptr<SmtpServer> aiosmtpd;
    std::unique_ptr<SinkServer> sink;
    fs::path composed;  // the message as mailsend sent it, for msmtp

    int Port(int server) const { return server == 0 ? aiosmtpd->Port() : sink->Port(); }
};

const char* const kServerNames[] = {"aiosmtpd", "smtp-sink"};

Setup& SharedSetup() {
    static std::unique_ptr<Setup> s = [] {
        auto owned = std::make_unique<Setup>();
        Setup& made = *owned;
        std::string page = "<html><head><meta charset=\"utf-8\"></head><body>\n";
        while (page.size() < 50 * 1024)
            page += "<p>Строка письма с текстом, номер " + std::to_string(page.size()) + ".</p>\n";
        page += "</body></html>\n";
        WriteFile(made.work.Path() / "Text.htm", page);
        fs::create_directory(made.work.Path() / "Files");
        std::string attachment(200 * 1024, '\0');
        for (std::size_t i = 0; i < attachment.size(); ++i)
            attachment[i] = static_cast<char>((i * 2654435761u) >> 13);
        WriteFile(made.work.Path() / "Files" / "report.pdf", attachment);
        made.aiosmtpd = std::make_unique<SmtpServer>(ServerConfig{});
        made.sink = std::make_unique<SinkServer>();
        return owned;
    }();
    return *s;
}

std::vector<std::string> MailsendArguments(int port, const std::string& attachment) {
    return {MailsendPath().string(),
            "-to",
            "rcpt@example.test",
            "-from",
            "sender@example.test",
            "-smtp",
            "127.0.0.1",
            "-port",
            std::to_string(port),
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
            attachment,
            "-log",
            "Varnolt.log"};
}

bool ServerMissing(benchmark::State& state, const Setup& s, int server) {
    if (s.Port(server) != 0) return false;
    state.SkipWithError("smtp-sink is not installed (scripts/setup-deps.sh bench)");
    return true;
}

void BM_Mailsend(benchmark::State& state) {
    Setup& s = SharedSetup();
    const int server = static_cast<int>(state.range(0));
    if (ServerMissing(state, s, server)) return;
    state.SetLabel(kServerNames[server]);
    const auto argv = MailsendArguments(s.Port(server), "Files/report.pdf");
    double cpu = 0;
    for (auto _ : state) {
        ProcessResult r = RunProcess(argv, {}, s.work.Path());
        if (r.exitCode != 0) {
            state.SkipWithError(
                ("mailsend failed: " + ReadWholeFile(s.work.Path() / "Varnolt.log")).c_str());
            return;
        }
        cpu += r.cpuSeconds;
    }
    state.counters["recipients_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The sender's own processor time, start-up included: steadier than the rate on a
    // busy machine.
    state.counters["sender_cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
    if (server == 0) s.composed = s.aiosmtpd->Outdir() / "1.eml";
}

void BM_Msmtp(benchmark::State& state) {
    Setup& s = SharedSetup();
    const int server = static_cast<int>(state.range(0));
    if (ServerMissing(state, s, server)) return;
    state.SetLabel(kServerNames[server]);
    if (!fs::exists(kMsmtp) || s.composed.empty()) {
        state.SkipWithError(
            "msmtp is not installed (scripts/setup-deps.sh bench) or mailsend did not run");
        return;
    }
    std::vector<std::string> argv = {
        kMsmtp.string(),    "--host=127.0.0.1", "--port=" + std::to_string(s.Port(server)),
        "--auth=off",       "--tls=off",        "--from=sender@example.test",
        "rcpt@example.test"};
    double cpu = 0;
    for (auto _ : state) {
        ProcessResult r =
            RunProcess(argv, {}, s.work.Path(), std::chrono::seconds(120), s.composed);
        if (r.exitCode != 0) {
            state.SkipWithError(("msmtp failed: " + r.err).c_str());
            return;
        }
        cpu += r.cpuSeconds;
    }
    state.counters["recipients_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["sender_cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
}

// Batch mode: one sender process, the recipients on its standard input, one session.
// With `personal`, every recipient comes as a record with their own subject, display name
// and page (the same 50 KB page with their name in it), as a run with personal fields sends.
void MailsendBatch(benchmark::State& state, bool personal) {
    Setup& s = SharedSetup();
    const int server = static_cast<int>(state.range(0));
    if (ServerMissing(state, s, server)) return;
    state.SetLabel(kServerNames[server]);
    auto argv = MailsendArguments(s.Port(server), "Files/report.pdf");
    argv.erase(argv.begin() + 1, argv.begin() + 3);  // no -to
    argv.push_back("-batch");
    argv.insert(argv.end(), {"-per-session", "1000"});
    std::string recipients;
    std::string page;
    if (personal) page = ReadWholeFile(s.work.Path() / "Text.htm");
    const std::size_t body = page.find("<body>");
    for (int i = 0; i < kBatchRecipients; ++i) {
        varnolt::sender::BatchRecipient r;
        r.to = "r" + std::to_string(i) + "@example.test";
        if (personal) {
            const std::string name = "Анна Петрова " + std::to_string(i);
            r.name = name;
            r.subject = "Рассылка для " + name;
            r.page = page;
            r.page->insert(body + 6, "<p>Здравствуйте, " + name + "!</p>");
        }
        recipients += varnolt::sender::FormatBatchRecipient(r);
    }
    const fs::path input = s.work.Path() / "recipients.txt";
    WriteFile(input, recipients);
    double cpu = 0;
    for (auto _ : state) {
        ProcessResult r = RunProcess(argv, {}, s.work.Path(), std::chrono::seconds(600), input);
        std::size_t accepted = 0;
        for (std::size_t at = r.out.find("\nOk: "); at != std::string::npos;
             at = r.out.find("\nOk: ", at + 1))
            ++accepted;
        if (r.exitCode != 0 || accepted != kBatchRecipients) {
            state.SkipWithError(("mailsend -batch failed: " + r.out.substr(0, 2000)).c_str());
            return;
        }
        cpu += r.cpuSeconds;
    }
    const double messages = static_cast<double>(state.iterations()) * kBatchRecipients;
    state.counters["recipients_per_second"] =
        benchmark::Counter(messages, benchmark::Counter::kIsRate);
    state.counters["sender_cpu_ms"] = cpu * 1000 / messages;
}

void BM_MailsendBatch(benchmark::State& state) {
    MailsendBatch(state, false);
}
void BM_MailsendBatchPersonal(benchmark::State& state) {
    MailsendBatch(state, true);
}

// postfix's own load generator over one session, on the message mailsend composed.
void BM_SmtpSource(benchmark::State& state) {
    Setup& s = SharedSetup();
    if (ServerMissing(state, s, 1)) return;
    state.SetLabel(kServerNames[1]);
    if (!fs::exists(kSmtpSource) || s.composed.empty()) {
        state.SkipWithError(
            "smtp-source is not installed (scripts/setup-deps.sh bench) or mailsend did not run");
        return;
    }
    // smtp-source reads lines and ends each with CRLF itself.
    std::string message = ReadWholeFile(s.composed);
    std::erase(message, '\r');
    const fs::path lines = s.work.Path() / "composed-lf.eml";
    WriteFile(lines, message);
    const std::vector<std::string> argv = {kSmtpSource.string(),
                                           "-d",
                                           "-m",
                                           std::to_string(kBatchRecipients),
                                           "-F",
                                           lines.string(),
                                           "-f",
                                           "sender@example.test",
                                           "-t",
                                           "rcpt@example.test",
                                           "127.0.0.1:" + std::to_string(s.Port(1))};
    for (auto _ : state) {
        ProcessResult r = RunProcess(argv, {}, s.work.Path(), std::chrono::seconds(600));
        if (r.exitCode != 0) {
            state.SkipWithError(("smtp-source failed: " + r.err).c_str());
            return;
        }
    }
    state.counters["recipients_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBatchRecipients, benchmark::Counter::kIsRate);
}

// The whole sending run, journal and all: one sender process per recipient (mode 0) or
// one session for the run (mode 1), each log stored as the row's comment. Against
// aiosmtpd with a login, or (third argument 1) against smtp-sink as a relay without one,
// beside mailsend -batch and smtp-source on the same server.
void BM_SendingRun(benchmark::State& state) {
    Setup& s = SharedSetup();
    const bool sink = state.range(2) != 0;
    if (sink && ServerMissing(state, s, 1)) return;
    const fs::path old = fs::current_path();
    fs::current_path(s.work.Path());
    fs::copy_file(MailsendPath(), "mailsend", fs::copy_options::overwrite_existing);
    varnolt::Program().ProgramName = "Varnolt";
    const int recipients = static_cast<int>(state.range(0));
    const bool oneSession = state.range(1) != 0;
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
        for (int i = 0; i < recipients; ++i)
            table.AddRecipient("r" + std::to_string(i) + "@example.test");
        varnolt::SendingRun run(table, attachments, op, window, [&] {
            varnolt::SendSettings settings{"Bench",
                                           kUser,
                                           kPassword,
                                           "127.0.0.1",
                                           std::to_string(sink ? s.Port(1) : authServer.Port()),
                                           false};
            settings.OneSession = oneSession;
            settings.Login = !sink;
            return settings;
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

// Peak memory of one send: the message is read from the files while it goes out, so it
// does not grow with the attachment.
void BM_MailsendPeakMemory(benchmark::State& state) {
    Setup& s = SharedSetup();
    if (ServerMissing(state, s, 1)) return;
    const auto megabytes = static_cast<std::uintmax_t>(state.range(0));
    const std::string name = "Files/large" + std::to_string(megabytes) + ".bin";
    {
        std::ofstream out(s.work.Path() / name, std::ios::binary | std::ios::trunc);
        std::string block(1 << 20, '\0');
        for (std::uintmax_t mb = 0; mb < megabytes; ++mb) {
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>((i * 131 + mb * 7) >> 3);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    const auto argv = MailsendArguments(s.Port(1), name);
    long peak = 0;
    for (auto _ : state) {
        ProcessResult r = RunProcess(argv, {}, s.work.Path());
        if (r.exitCode != 0) {
            state.SkipWithError(
                ("mailsend failed: " + ReadWholeFile(s.work.Path() / "Varnolt.log")).c_str());
            return;
        }
        peak = std::max(peak, r.peakMemoryKb);
    }
    fs::remove(s.work.Path() / name);
    state.counters["peak_memory_MB"] = static_cast<double>(peak) / 1024.0;
}

class RateCatcher : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;  // "BM_Mailsend/0" -> recipients per second
    std::map<std::string, double> memory;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find("/iterations"));
            if (auto it = run.counters.find("recipients_per_second"); it != run.counters.end())
                rates[name] = it->second.value;
            if (auto it = run.counters.find("peak_memory_MB"); it != run.counters.end())
                memory[name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(BM_Mailsend)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(60)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Msmtp)->Arg(0)->Arg(1)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MailsendBatch)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MailsendBatchPersonal)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmtpSource)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendingRun)
    ->Args({60, 0, 0})
    ->Args({300, 1, 0})
    ->Args({kBatchRecipients, 1, 1})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MailsendPeakMemory)
    ->Arg(1)
    ->Arg(100)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateCatcher reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto rate = [&](const std::string& name) {
        auto it = reporter.rates.find(name);
        return it == reporter.rates.end() ? 0.0 : it->second;
    };
    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    for (int server = 0; server < 2; ++server) {
        const std::string arg = "/" + std::to_string(server);
        double ours = rate("BM_Mailsend" + arg);
        double msmtp = rate("BM_Msmtp" + arg);
        double batch = rate("BM_MailsendBatch" + arg);
        if (const double personal = rate("BM_MailsendBatchPersonal" + arg); personal > 0)
            std::printf(
                "%s: personal batch (own subject, name and page each): %.1f/s, %.2f of "
                "the plain batch (at least 0.8 wanted)\n",
                kServerNames[server], personal, ratio(personal, batch));
        std::printf(
            "%-9s  msmtp per message: %.1f/s; mailsend per message: %.1f/s (%.2f x "
            "msmtp); mailsend batch, one session: %.1f/s (%.2f x msmtp)",
            kServerNames[server], msmtp, ours, ratio(ours, msmtp), batch, ratio(batch, msmtp));
        if (server == 1) {
            double source = rate("BM_SmtpSource");
            std::printf("; smtp-source, one session: %.1f/s (batch at %.2f of it)", source,
                        ratio(batch, source));
        }
        std::printf("\n");
    }
    const double msmtp = rate("BM_Msmtp/0");
    for (const char* name : {"BM_SendingRun/60/0/0", "BM_SendingRun/300/1/0"}) {
        const double run = rate(name);
        if (run <= 0) continue;
        std::printf(
            "whole sending run (aiosmtpd), %s: %.1f recipients/s",
            std::string(name).ends_with("/0/0") ? "one process per recipient" : "one session", run);
        if (msmtp > 0) std::printf(", ratio to the msmtp loop %.2f", run / msmtp);
        std::printf("\n");
    }
    if (const double run = rate("BM_SendingRun/" + std::to_string(kBatchRecipients) + "/1/1");
        run > 0) {
        const double batch = rate("BM_MailsendBatch/1");
        const double source = rate("BM_SmtpSource");
        std::printf(
            "whole sending run (smtp-sink, no login), one session: %.1f recipients/s, %.2f of "
            "mailsend batch, %.2f of smtp-source\n",
            run, ratio(run, batch), ratio(run, source));
    }
    for (const auto& [name, megabytes] : reporter.memory)
        std::printf("%s: peak memory %.1f MB\n", name.c_str(), megabytes);
    benchmark::Shutdown();
    return 0;
}
