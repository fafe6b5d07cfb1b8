// Sending without a window (`Varnolt --send LIST ...`) in this process, against the real
// sender and a real SMTP server: the progress lines, the exit codes, the journal, the dry
// run, the instance rule and Ctrl+C. The settings come from the test, or from the stored
// settings of an isolated home.
#include "app/console_send.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/service_command_line.h"
#include "mailing/attachments.h"
#include "mailing/send_journal.h"
#include "platform/instance_guard.h"
#include "program/lifecycle.h"
#include "program/settings.h"
#include "sender/sender_harness.h"  // the e2e tests' process and server helpers
#include "support/program.h"
#include "testkit/isolated_home.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using sender_test::kPassword;
using sender_test::kUser;
using sender_test::ServerConfig;
using sender_test::SmtpServer;
using testing_support::Exists;
using testing_support::WriteText;

constexpr std::size_t npos = std::string::npos;

struct ConsoleOutcome {
    int code = -1;
    std::string out, err;
    // The lines "n/N address: ..." in order.
    std::vector<std::string> progress;
};

class ConsoleSendTest : public testing_support::IsolatedHome {
protected:
    void SetUp() override {
        IsolatedHome::SetUp();
        ReleaseInstanceMutexes();
        ResetProgramValues();
        ResetSettings();
        InitProgramValues("/opt/varnolt/Varnolt");
        ASSERT_TRUE(fs::exists(sender_test::MailsendPath())) << "build the mailsend target first";
        fs::copy_file(sender_test::MailsendPath(), "mailsend");
        WriteText("page.htm", "<html><body>Hello from the script</body></html>\r\n");
    }
    void TearDown() override {
        ReleaseInstanceMutexes();
        IsolatedHome::TearDown();
    }

    static SendSettings Settings(int port) {
        return SendSettings{"Subject", kUser, kPassword, "127.0.0.1", std::to_string(port), false};
    }

    // With settings: those; without: the stored ones.
    static ConsoleOutcome Send(const TextArray& arguments,
                               const std::optional<SendSettings>& settings) {
        std::ostringstream out, err;
        ConsoleOutcome outcome;
        if (settings) {
            outcome.code = RunConsoleSend(arguments, out, err, [s = *settings] { return s; });
        } else {
            outcome.code = RunConsoleSend(arguments, out, err, StoredSendSettings);
        }
        outcome.out = out.str();
        outcome.err = err.str();
        std::istringstream lines(outcome.out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t slash = line.find('/');
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
                slash != npos && line.find(' ') > slash)
                outcome.progress.push_back(line);
        }
        return outcome;
    }
};

// One refused and one invalid address among five: each gets its line, the rest are sent
// with the page and the attachment, the run is journalled, and the work files go.
TEST_F(ConsoleSendTest, SendsTheListAndSaysHowEachRecipientWent) {
    SmtpServer server({"PLAIN"});
    WriteText(
        "list.txt",
        "a@example.test\r\nreject.b@example.test\r\nbad\r\nc@example.test\r\nd@example.test\r\n");
    WriteText("report.pdf", "%PDF-1.4 report");
    const ConsoleOutcome sent =
        Send({"--send", "list.txt", "--page", "page.htm", "--attach", "report.pdf"},
             Settings(server.Port()));
    EXPECT_EQ(sent.code, kConsoleSendFailed) << sent.out << sent.err;
    EXPECT_EQ(sent.err, "");
    EXPECT_NE(sent.out.find("Загружено 5 адрес(а/ов).\n"), npos) << sent.out;
    EXPECT_EQ(sent.out.find("Отправлять без вложенных файлов?"), npos) << sent.out;
    ASSERT_EQ(sent.progress.size(), 5u) << sent.out;
    EXPECT_TRUE(sent.progress[0].starts_with("1/5 a@example.test: Ok: 250")) << sent.progress[0];
    EXPECT_TRUE(sent.progress[1].starts_with("2/5 reject.b@example.test: Error: permanent: "))
        << sent.progress[1];
    EXPECT_EQ(sent.progress[2], "3/5 bad: не отправлялось: неверный адрес");
    EXPECT_TRUE(sent.progress[3].starts_with("4/5 c@example.test: Ok: 250")) << sent.progress[3];
    EXPECT_TRUE(sent.progress[4].starts_with("5/5 d@example.test: Ok: 250")) << sent.progress[4];
    EXPECT_TRUE(sent.out.ends_with(
        "Рассылка закончена.\nОтправлено: 3, с ошибкой: 1, не отправлялось: 1.\n"))
        << sent.out;

    ASSERT_EQ(server.MessageCount(), 3);
    auto message = server.Message(1);
    EXPECT_EQ(message["rcpt_tos"], "a@example.test");
    EXPECT_EQ(message["subject"], "Subject");
    EXPECT_NE(message["html"].find("Hello from the script"), npos) << message["html"];
    EXPECT_EQ(message["att0_name"], "report.pdf");
    EXPECT_EQ(message["att0_data"], "%PDF-1.4 report");

    const std::vector<std::string> runs = FinishedRuns(kJournalFolder);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(FindUnfinishedRuns(kJournalFolder).empty());
    const auto journal = ReadSendJournal(runs.front());
    ASSERT_TRUE(journal.has_value());
    EXPECT_EQ(journal->subject, "Subject");
    ASSERT_EQ(journal->rows.size(), 5u);
    EXPECT_TRUE(journal->rows[0].comment.starts_with("Ok: 250")) << journal->rows[0].comment;
    EXPECT_TRUE(journal->rows[1].comment.starts_with("Error: permanent"))
        << journal->rows[1].comment;
    EXPECT_EQ(journal->rows[2].state, JournalRowState::NotSent);
    EXPECT_EQ(journal->rows[4].state, JournalRowState::Done);

    // The copies were the program's; the originals are the person's.
    EXPECT_FALSE(Exists("Text.htm"));
    EXPECT_FALSE(Exists("Files/report.pdf"));
    EXPECT_TRUE(Exists("page.htm"));
    EXPECT_TRUE(Exists("report.pdf"));
}

// Everyone accepted: exit 0; no attachment is answered yes, and --subject replaces the
// stored subject, transliterated as the settings keep subjects.
TEST_F(ConsoleSendTest, EveryoneAcceptedEndsWithZero) {
    SmtpServer server({"PLAIN"});
    WriteText("list.txt", "a@example.test\nb@example.test\nA@example.test\n");
    const ConsoleOutcome sent =
        Send({"--send", "list.txt", "--page", "page.htm", "--subject", "Новости недели"},
             Settings(server.Port()));
    EXPECT_EQ(sent.code, kConsoleSendAccepted) << sent.out << sent.err;
    EXPECT_NE(sent.out.find("Отправлять без вложенных файлов? - Да\n"), npos) << sent.out;
    ASSERT_EQ(sent.progress.size(), 2u) << sent.out;
    EXPECT_TRUE(sent.out.ends_with("Отправлено: 2, с ошибкой: 0, не отправлялось: 0.\n"))
        << sent.out;
    ASSERT_EQ(server.MessageCount(), 2);
    EXPECT_EQ(server.Message(2)["subject"], "Novosti nedeli");
    EXPECT_EQ(FinishedRuns(kJournalFolder).size(), 1u);
}

// Nothing is sent and nothing is left behind when the input is wrong: exit 2 and the
// program's own words on stderr.
TEST_F(ConsoleSendTest, BadInputSendsNothing) {
    SmtpServer server({"PLAIN"});
    WriteText("list.txt", "a@example.test\n");
    WriteText("invalid.txt", "bad\nworse@\n");
    WriteText("empty.txt", "\r\n\r\n");
    fs::create_directory("folder");
    struct Case {
        TextArray arguments;
        std::string error;  // the start of stderr
        std::function<void(SendSettings&)> change = nullptr;
    };
    const std::vector<Case> cases = {
        {{"--send"}, "Не указан файл со списком адресов.\nVarnolt --send СПИСОК"},
        {{"--send", "--page", "page.htm"}, "Не указан файл со списком адресов."},
        {{"--send", "list.txt", "--colour", "red"}, "Неизвестный параметр: --colour\n"},
        {{"--send", "list.txt", "--attach"}, "Не указано значение параметра --attach\n"},
        {{"--send", "missing.txt", "--page", "page.htm"}, "Файл 'missing.txt' не найден!\n"},
        {{"--send", "folder", "--page", "page.htm"}, "Файл 'folder' не удалось прочитать!\n"},
        {{"--send", "list.txt", "--page", "nopage.htm"}, "Файл 'nopage.htm' не найден!\n"},
        {{"--send", "list.txt"}, "Не указан текст сообщения...\n"},
        {{"--send", "list.txt", "--page", "page.htm", "--attach", "nofile.pdf"},
         "Файл 'nofile.pdf' не найден!\n"},
        {{"--send", "empty.txt", "--page", "page.htm"}, "Не указаны получатели...\n"},
        {{"--send", "invalid.txt", "--page", "page.htm"},
         "В списке нет ни одного правильного адреса...\n"},
        {{"--send", "list.txt", "--page", "page.htm"},
         "Не указан пароль исходящей почты...\n\nВыполните пункт меню \"Разное\" - "
         "\"Настройки\".\n",
         [](SendSettings& s) { s.Password.clear(); }},
        {{"--send", "list.txt", "--page", "page.htm", "--dry-run"},
         "Не указан Ip-адрес исходящей почты...",
         [](SendSettings& s) { s.SmtpServer.clear(); }},
        {{"--send", "list.txt", "--page", "page.htm", "--subject", ""},
         "Не указана тема сообщения..."},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& argument : c.arguments) trace += "[" + argument + "] ";
        SCOPED_TRACE(trace);
        SendSettings settings = Settings(server.Port());
        if (c.change) c.change(settings);
        const ConsoleOutcome sent = Send(c.arguments, settings);
        EXPECT_EQ(sent.code, kConsoleSendBadInput);
        EXPECT_TRUE(sent.err.starts_with(c.error)) << sent.err;
        EXPECT_TRUE(sent.progress.empty()) << sent.out;
        EXPECT_FALSE(Exists("Text.htm"));
    }
    // Without the sender in the folder (the window writes it at its start).
    fs::remove("mailsend");
    const ConsoleOutcome sent =
        Send({"--send", "list.txt", "--page", "page.htm"}, Settings(server.Port()));
    EXPECT_EQ(sent.code, kConsoleSendBadInput);
    EXPECT_EQ(sent.err, "Не найден почтовый модуль...\n\nПерезапустите программу.\n");

    EXPECT_EQ(server.MessageCount(), 0);
    EXPECT_FALSE(Exists(kJournalFolder));
    EXPECT_TRUE(fs::is_empty("Files"));
}

// The dry run checks and loads everything and says what a run would send, but sends
// nothing, journals nothing and leaves no work file.
TEST_F(ConsoleSendTest, DryRunSaysWhatWouldGoAndSendsNothing) {
    SmtpServer server({"PLAIN"});
    WriteText("list.txt", "a@example.test\nbad\nb@example.test\n");
    WriteText("report.pdf", "%PDF-1.4 report");
    const ConsoleOutcome planned =
        Send({"--send", "list.txt", "--dry-run", "--page", "page.htm", "--attach", "report.pdf"},
             Settings(server.Port()));
    EXPECT_EQ(planned.code, kConsoleSendAccepted) << planned.out << planned.err;
    EXPECT_EQ(planned.err, "");
    const std::vector<std::string> expected = {"1/3 a@example.test: будет отправлено",
                                               "2/3 bad: не будет отправлено: неверный адрес",
                                               "3/3 b@example.test: будет отправлено"};
    EXPECT_EQ(planned.progress, expected);
    for (const char* line :
         {"Тема: Subject\n", "Отправитель: sender@example.test\n",
          "Вложение: report.pdf (report.pdf), 15 байт\n", "Будет отправлено: 2 из 3.\n"}) {
        EXPECT_NE(planned.out.find(line), npos) << line << "\n" << planned.out;
    }
    EXPECT_EQ(planned.out.find("Рассылка закончена"), npos);
    EXPECT_EQ(server.MessageCount(), 0);
    EXPECT_FALSE(Exists(kJournalFolder));
    EXPECT_FALSE(Exists("Text.htm"));
    EXPECT_FALSE(Exists("Files/report.pdf"));

    // A workbook list: with nobody to pick the column, the preselected first one is read.
    WriteText("list.csv", "a@example.test;Anna\r\nb@example.test;Boris\r\n");
    const ConsoleOutcome workbook =
        Send({"--send", "list.csv", "--page", "page.htm", "--dry-run"}, Settings(server.Port()));
    EXPECT_EQ(workbook.code, kConsoleSendAccepted) << workbook.out << workbook.err;
    EXPECT_NE(workbook.out.find("Выберите столбец с данными в книге: A  a@example.test\n"), npos)
        << workbook.out;
    const std::vector<std::string> fromWorkbook = {"1/2 a@example.test: будет отправлено",
                                                   "2/2 b@example.test: будет отправлено"};
    EXPECT_EQ(workbook.progress, fromWorkbook);
    EXPECT_EQ(server.MessageCount(), 0);
}

// A copy of the program that holds the instance mutex (a window) keeps the send from
// starting; once it has gone, the send goes.
TEST_F(ConsoleSendTest, DoesNotStartWhileTheWindowRuns) {
    SmtpServer server({"PLAIN"});
    WriteText("list.txt", "a@example.test\n");
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t window = testing_support::ForkChild([&] {
        close(ready[0]);
        close(release[1]);
        const char held = HoldInstanceMutex("Varnolt") ? 'y' : 'n';
        if (write(ready[1], &held, 1) != 1) return 1;
        char any = 0;
        (void)read(release[0], &any, 1);  // until the test closes its end
        return 0;
    });
    close(ready[1]);
    close(release[0]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');

    const ConsoleOutcome refused =
        Send({"--send", "list.txt", "--page", "page.htm"}, Settings(server.Port()));
    EXPECT_EQ(refused.code, kConsoleSendBadInput);
    EXPECT_TRUE(refused.err.starts_with("Программа уже запущена.")) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(server.MessageCount(), 0);

    close(release[1]);
    close(ready[0]);
    EXPECT_EQ(testing_support::WaitChild(window), 0);
    const ConsoleOutcome sent =
        Send({"--send", "list.txt", "--page", "page.htm"}, Settings(server.Port()));
    EXPECT_EQ(sent.code, kConsoleSendAccepted) << sent.out << sent.err;
    EXPECT_EQ(server.MessageCount(), 1);
}

volatile sig_atomic_t lateInterrupts = 0;
extern "C" void CountLateInterrupt(int) {
    lateInterrupts = lateInterrupts + 1;
}

// Ctrl+C is the Stop button: the run ends after the send under way, says what it did,
// closes its journal and ends with 1; the signal is the caller's again afterwards.
TEST_F(ConsoleSendTest, InterruptStopsTheRunInOrder) {
    // The test's own handler: a signal that came too late must not end the test program.
    struct sigaction own {};
    own.sa_handler = CountLateInterrupt;
    sigemptyset(&own.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGINT, &own, &before), 0);

    ServerConfig config{"PLAIN"};
    config.slowSeconds = 0.1;
    SmtpServer server(config);
    std::string list;
    for (int k = 0; k < 8; ++k) list += "r" + std::to_string(k) + "@example.test\n";
    WriteText("list.txt", list);
    std::thread interrupter([&server] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (server.MessageCount() < 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(getpid(), SIGINT);
    });
    const ConsoleOutcome sent =
        Send({"--send", "list.txt", "--page", "page.htm"}, Settings(server.Port()));
    interrupter.join();

    struct sigaction after {};
    sigaction(SIGINT, &before, &after);
    EXPECT_EQ(after.sa_handler, &CountLateInterrupt);
    EXPECT_EQ(lateInterrupts, 0);

    EXPECT_EQ(sent.code, kConsoleSendFailed) << sent.out << sent.err;
    EXPECT_LT(server.MessageCount(), 8);
    EXPECT_LT(sent.progress.size(), 8u) << sent.out;
    EXPECT_NE(sent.out.find("Рассылка закончена."), npos) << sent.out;
    EXPECT_EQ(sent.out.find("не отправлялось: 0."), npos) << sent.out;
    const std::vector<std::string> runs = FinishedRuns(kJournalFolder);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(FindUnfinishedRuns(kJournalFolder).empty());
}

// Without settings from the caller the stored ones are used, the password included.
TEST_F(ConsoleSendTest, UsesTheStoredSettings) {
    SmtpServer server({"PLAIN"});
    SettingsValues& stored = varnolt::Settings();
    stored.Subject = "Сохранённая тема";
    stored.SenderAddress = kUser;
    stored.Password = kPassword;
    stored.SmtpServer = "127.0.0.1";
    stored.SmtpPort = std::to_string(server.Port());
    StoreSettings(WindowSettingsState{});
    ResetSettings();

    WriteText("list.txt", "a@example.test\n");
    const ConsoleOutcome sent = Send({"--send", "list.txt", "--page", "page.htm"}, std::nullopt);
    EXPECT_EQ(sent.code, kConsoleSendAccepted) << sent.out << sent.err;
    ASSERT_EQ(server.MessageCount(), 1);
    auto message = server.Message(1);
    EXPECT_EQ(message["subject"], "Сохранённая тема");
    EXPECT_EQ(message["mail_from"], kUser);
    EXPECT_EQ(message["auth_mechanism"], "PLAIN");
}

// The console answers a run as a script would: yes to sending without attachments,
// rows that have the message already are skipped, and anything else is declined.
TEST_F(ConsoleSendTest, TheConsoleAnswersTheRunsQuestionsAsAScript) {
    SmtpServer server({"PLAIN"});
    fs::copy_file("page.htm", "Text.htm");
    RecipientTable recipients;
    AttachmentTable attachments;
    for (const char* address : {"a@example.test", "b@example.test", "c@example.test"})
        recipients.AddRecipient(address);
    recipients.Data().SetCellByBookmark(1, RecipientTable::ColText, "Ok: 250 sent yesterday");
    std::ostringstream out, err;
    ConsoleOperator op(out, err);
    ConsoleWindow window(recipients, out);
    window.ReportRows(true);
    SendingRun(recipients, attachments, op, window, [&] {
        return Settings(server.Port());
    }).SendToRecipients();
    ASSERT_EQ(server.MessageCount(), 2);
    EXPECT_EQ(server.Message(1)["rcpt_tos"], "b@example.test");
    const std::string text = out.str();
    EXPECT_NE(text.find("Отправлять без вложенных файлов? - Да\n"), npos) << text;
    EXPECT_NE(text.find("Отправить только тем, кому оно ещё не отправлялось?"), npos) << text;
    EXPECT_NE(text.find("\n1/3 a@example.test: Ok: 250 sent yesterday\n"), npos) << text;
    EXPECT_EQ(err.str(), "");

    EXPECT_EQ(op.AskQuestion(false, "Удалить все адреса?"), AnswerNo);
    EXPECT_EQ(op.AskQuestion(true, "Сохранить изменения?"), AnswerCancel);
}

#ifdef VARNOLT_PROGRAM
// The built program itself, with no display to open a window on: a send from a script
// runs on the console with the stored settings and ends with the run's code.
TEST_F(ConsoleSendTest, TheProgramSendsWithoutAWindow) {
    SmtpServer server({"PLAIN"});
    SettingsValues& stored = varnolt::Settings();
    stored.Subject = "Subject";
    stored.SenderAddress = kUser;
    stored.Password = kPassword;
    stored.SmtpServer = "127.0.0.1";
    stored.SmtpPort = std::to_string(server.Port());
    StoreSettings(WindowSettingsState{});
    WriteText("list.txt", "a@example.test\nreject.b@example.test\n");
    const std::vector<std::string> noDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

    const auto missing = sender_test::RunProcess({VARNOLT_PROGRAM, "--send", "missing.txt"},
                                                 noDisplay, fs::current_path());
    EXPECT_EQ(missing.exitCode, kConsoleSendBadInput) << missing.out << missing.err;
    EXPECT_EQ(missing.err, "Файл 'missing.txt' не найден!\n");
    EXPECT_EQ(missing.out, "");

    const auto sent =
        sender_test::RunProcess({VARNOLT_PROGRAM, "--send", "list.txt", "--page", "page.htm"},
                                noDisplay, fs::current_path());
    EXPECT_EQ(sent.exitCode, kConsoleSendFailed) << sent.out << sent.err;
    EXPECT_NE(sent.out.find("\n1/2 a@example.test: Ok: 250"), npos) << sent.out;
    EXPECT_NE(sent.out.find("\n2/2 reject.b@example.test: Error: permanent"), npos) << sent.out;
    EXPECT_EQ(server.MessageCount(), 1);
    EXPECT_EQ(FinishedRuns(kJournalFolder).size(), 1u);
}
#endif

// A run killed in the middle and the same command again: the second run sends only to
// those the first never reached, says how many it left out and that it resumes the run
// that did not end; nobody gets two copies, and the one under way at the kill is Unknown.
TEST_F(ConsoleSendTest, TheSameSendAfterACrashMailsNobodyTwice) {
    SmtpServer server({.mechanisms = "PLAIN", .slowSeconds = 0.05});
    std::string list;
    for (int k = 0; k < 30; ++k) list += "r" + std::to_string(k) + "@example.test\n";
    WriteText("list.txt", list);
    const TextArray command = {"--send", "list.txt", "--page", "page.htm", "--subject", "News"};
    // The send killed once the server has this many messages, twice: the second run
    // resumes the first, and its start ends the first.
    auto killedAfter = [&](int messages) {
        const pid_t child = testing_support::ForkChild([&] {
            std::ostringstream out, err;
            return RunConsoleSend(command, out, err,
                                  [port = server.Port()] { return Settings(port); });
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (server.MessageCount() < messages && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(child, SIGKILL);
        testing_support::WaitChild(child);
        ReleaseInstanceMutexes();
    };
    killedAfter(6);
    ASSERT_EQ(FindUnfinishedRuns(kJournalFolder).size(), 1u);
    killedAfter(12);
    ASSERT_GE(server.MessageCount(), 12);
    ASSERT_LT(server.MessageCount(), 30);
    ASSERT_EQ(FindUnfinishedRuns(kJournalFolder).size(), 1u);

    const ConsoleOutcome again = Send(command, Settings(server.Port()));
    EXPECT_NE(again.out.find("Незаконченная рассылка этого сообщения от "), npos) << again.out;
    EXPECT_NE(
        again.out.find("уже отправлено или могло быть отправлено прежними рассылками адресатам: "),
        npos)
        << again.out;
    EXPECT_TRUE(FindUnfinishedRuns(kJournalFolder).empty());
    std::map<std::string, int> copies;
    for (int n = 1; n <= server.MessageCount(); ++n) ++copies[server.Message(n)["rcpt_tos"]];
    int unknown = 0;
    ASSERT_EQ(again.progress.size(), 30u) << again.out;
    for (int k = 0; k < 30; ++k) {
        const std::string address = "r" + std::to_string(k) + "@example.test";
        const std::string& line = again.progress[static_cast<std::size_t>(k)];
        if (line.find(": Unknown: ") != npos) {
            ++unknown;
            EXPECT_LE(copies[address], 1) << line;
        } else {
            EXPECT_EQ(copies[address], 1) << line;
            EXPECT_NE(line.find(": Ok: "), npos) << line;
        }
    }
    EXPECT_LE(unknown, 2);  // one send under way at each kill
    EXPECT_EQ(again.code, unknown == 0 ? kConsoleSendAccepted : kConsoleSendFailed) << again.out;

    // A third time: nothing left to send; --again sends to everyone.
    const int total = server.MessageCount();
    const ConsoleOutcome third = Send(command, Settings(server.Port()));
    EXPECT_EQ(server.MessageCount(), total);
    EXPECT_NE(third.out.find("адресатам: 30. Им оно не отправляется"), npos) << third.out;
    TextArray forced = command;
    forced.push_back("--again");
    const ConsoleOutcome fourth = Send(forced, Settings(server.Port()));
    EXPECT_EQ(fourth.code, kConsoleSendAccepted) << fourth.out << fourth.err;
    EXPECT_EQ(server.MessageCount(), total + 30);
    // Another subject is another message.
    const ConsoleOutcome other =
        Send({"--send", "list.txt", "--page", "page.htm", "--subject", "Other", "--dry-run"},
             Settings(server.Port()));
    EXPECT_NE(other.out.find("Будет отправлено: 30 из 30."), npos) << other.out;
}

// A document given as the page is converted as the Word button converts it; a file that
// is neither a page nor a document is refused; a dry run runs beside an open window and
// leaves the working folder alone.
TEST_F(ConsoleSendTest, ThePageMayBeADocumentAndNothingElseBinary) {
    SmtpServer server({"PLAIN"});
    WriteText("list.txt", "a@example.test\n");
    const std::string document =
        std::string(VARNOLT_FIXTURES_DIR) + "/docx/word2010_cyrillic_list.docx";
    const pid_t window = testing_support::ForkChild([] {
        if (!HoldInstanceMutex("Varnolt")) return 1;
        ::pause();
        return 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ConsoleOutcome planned =
        Send({"--send", "list.txt", "--page", document, "--dry-run"}, Settings(server.Port()));
    kill(window, SIGKILL);
    testing_support::WaitChild(window);
    ReleaseInstanceMutexes();
    EXPECT_EQ(planned.code, kConsoleSendAccepted) << planned.out << planned.err;
    const std::string pageLine = "Страница: Text.htm, ";
    const std::size_t at = planned.out.find(pageLine);
    ASSERT_NE(at, npos) << planned.out;
    EXPECT_GT(std::atol(planned.out.c_str() + at + pageLine.size()), 1000) << planned.out;
    EXPECT_FALSE(Exists("Text.htm"));

    const ConsoleOutcome sent =
        Send({"--send", "list.txt", "--page", document}, Settings(server.Port()));
    EXPECT_EQ(sent.code, kConsoleSendAccepted) << sent.out << sent.err;
    ASSERT_EQ(server.MessageCount(), 1);
    const std::string html = server.Message(1)["html"];
    EXPECT_EQ(html.find("PK\x03\x04"), npos);
    EXPECT_NE(html.find("<body"), npos) << html.substr(0, 300);

    WriteText("archive.zip", std::string("PK\x03\x04", 4) + std::string(100, '\0'));
    const ConsoleOutcome refused =
        Send({"--send", "list.txt", "--page", "archive.zip"}, Settings(server.Port()));
    EXPECT_EQ(refused.code, kConsoleSendBadInput);
    EXPECT_EQ(refused.err,
              "Файл 'archive.zip' не является страницей HTML или документом (.doc, .docx, .docm, "
              ".odt, .rtf)!\n");
    EXPECT_EQ(server.MessageCount(), 1);
}

// A relay that takes mail without a login (a real Postfix smtp-sink, which offers no AUTH
// with -a): with the login off the run goes through it.
TEST_F(ConsoleSendTest, ARelayWithoutLoginThroughPostfix) {
    const char* sink = "/usr/sbin/smtp-sink";
    ASSERT_TRUE(fs::exists(sink)) << "scripts/setup-deps.sh test installs postfix";
    // The sink drops its privileges: its dump folder must be one it can reach.
    const fs::path dumps =
        fs::temp_directory_path() / ("varnolt-sink-" + std::to_string(::getpid()));
    fs::remove_all(dumps);
    fs::create_directories(dumps);
    fs::permissions(dumps, fs::perms::all);
    const int port = sender_test::ClosedPort();
    sender_test::BackgroundProcess server(
        {sink, "-a", "-u", "nobody", "-d", (dumps / "%H%M%S.").string(),
         "127.0.0.1:" + std::to_string(port), "10"},
        {}, fs::current_path());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    WriteText("list.txt", "a@example.test\nb@example.test\n");
    SendSettings settings = Settings(port);
    settings.Login = false;
    settings.Password.clear();
    const ConsoleOutcome sent = Send({"--send", "list.txt", "--page", "page.htm"}, settings);
    EXPECT_EQ(sent.code, kConsoleSendAccepted) << sent.out << sent.err;
    ASSERT_EQ(sent.progress.size(), 2u) << sent.out;
    EXPECT_NE(sent.progress[1].find(": Ok: 250"), npos) << sent.progress[1];
    int dumped = 0;
    for (const auto& entry : fs::directory_iterator(dumps)) dumped += entry.is_regular_file();
    EXPECT_EQ(dumped, 2);

    settings.Login = true;
    settings.Password = kPassword;
    const ConsoleOutcome refused =
        Send({"--send", "list.txt", "--page", "page.htm", "--again"}, settings);
    EXPECT_EQ(refused.code, kConsoleSendFailed);
    EXPECT_NE(refused.out.find("authentication is required (-auth) but the server offers none"),
              npos)
        << refused.out;
    kill(server.Pid(), SIGTERM);
    fs::remove_all(dumps);
}

// --help lists --send; only a first argument --send is a send.
TEST_F(ConsoleSendTest, TheCommandLineKnowsSend) {
    std::ostringstream console;
    ProcessServiceCommandLine(TextArray{"--help"}, {}, console);
    EXPECT_NE(console.str().find("\n--send [список] [--page страница] [--attach файл]..."), npos)
        << console.str();

    const char* help[] = {"Varnolt", "--help"};
    EXPECT_FALSE(RunConsoleSendCommand(2, help).has_value());
    const char* later[] = {"Varnolt", "list.txt", "--send"};
    EXPECT_FALSE(RunConsoleSendCommand(3, later).has_value());
    const char* none[] = {"Varnolt"};
    EXPECT_FALSE(RunConsoleSendCommand(1, none).has_value());
    const char* send[] = {"Varnolt", "--send", "missing.txt"};
    EXPECT_EQ(RunConsoleSendCommand(3, send), std::optional<int>(kConsoleSendBadInput));
}

}  // namespace
}  // namespace varnolt

namespace varnolt {
namespace {

// A text list with a "#" title line: the dry run shows the first three subjects as each
// recipient gets it, and the run sends each their own.
TEST_F(ConsoleSendTest, PersonalSubjectsFromATitledList) {
    sender_test::SmtpServer server({"PLAIN"});
    WriteText("list.txt",
              "#E-mail\tИмя\na@example.test\tАнна\nb@example.test\n"
              "c@example.test\tВера\nd@example.test\tГлеб\n");
    SendSettings settings = Settings(server.Port());
    settings.SubjectTranslit = false;  // the subject stays Cyrillic, and so do the names
    const ConsoleOutcome planned = Send({"--send", "list.txt", "--page", "page.htm", "--subject",
                                         "Привет, {{Имя|друг}}!", "--dry-run"},
                                        settings);
    EXPECT_EQ(planned.code, kConsoleSendAccepted) << planned.out << planned.err;
    EXPECT_NE(planned.out.find("Тема для a@example.test: Привет, Анна!\n"
                               "Тема для b@example.test: Привет, друг!\n"
                               "Тема для c@example.test: Привет, Вера!\n"),
              npos)
        << planned.out;
    EXPECT_EQ(planned.out.find("d@example.test: Привет"), npos) << "three only";
    EXPECT_EQ(server.MessageCount(), 0);

    const ConsoleOutcome sent =
        Send({"--send", "list.txt", "--page", "page.htm", "--subject", "Привет, {{Имя|друг}}!"},
             settings);
    EXPECT_EQ(sent.code, kConsoleSendAccepted) << sent.out << sent.err;
    ASSERT_EQ(server.MessageCount(), 4);
    const char* const expected[] = {"Привет, Анна!", "Привет, друг!", "Привет, Вера!",
                                    "Привет, Глеб!"};
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(server.Message(n)["subject"], expected[n - 1]) << n;
}

}  // namespace
}  // namespace varnolt
