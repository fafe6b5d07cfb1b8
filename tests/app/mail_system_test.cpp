// Against a real mail system: a private Postfix that delivers test.example to Maildirs and
// bounces mail for unknown users, and a private Dovecot serving those Maildirs over IMAP
// with TLS (tests/mailsystem/mail_system.sh). Runs as root, as the test set-up does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/console_bounces.h"
#include "app/console_send.h"
#include "mailing/bounce_check.h"
#include "mailing/bounce_commands.h"
#include "mailing/bounce_reader.h"
#include "mailing/fake_window.h"
#include "mailing/imap_mailbox.h"
#include "mailing/recipient_table.h"
#include "mailing/suppression_list.h"
#include "platform/instance_guard.h"
#include "program/lifecycle.h"
#include "program/settings.h"
#include "sender/sender_harness.h"
#include "support/program.h"
#include "testkit/fake_operator.h"
#include "testkit/isolated_home.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using sender_test::RunProcess;

const std::string kScript = VARNOLT_SOURCE_DIR "/tests/mailsystem/mail_system.sh";

class MailSystem {
public:
    MailSystem() {
        dir_ = fs::temp_directory_path() / ("varnolt-mail-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        smtpPort_ = sender_test::ClosedPort();
        imapPort_ = sender_test::ClosedPort();
        const auto started =
            RunProcess({"/bin/bash", kScript, "start", dir_.string(), std::to_string(smtpPort_),
                        std::to_string(imapPort_), "sender:s3cret pass", "anna:a", "boris:b"},
                       {}, dir_, std::chrono::seconds(60));
        ok_ = started.exitCode == 0;
        error_ = started.out + started.err;
    }
    ~MailSystem() {
        RunProcess({"/bin/bash", kScript, "stop", dir_.string()}, {}, fs::temp_directory_path());
        fs::remove_all(dir_);
    }
    MailSystem(const MailSystem&) = delete;
    MailSystem& operator=(const MailSystem&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    int SmtpPort() const { return smtpPort_; }
    ImapAccount Account() const {
        ImapAccount account;
        account.host = "127.0.0.1";
        account.port = imapPort_;
        account.user = "sender@test.example";
        account.password = "s3cret pass";
        account.caFile = (dir_ / "dovecot/cert.pem").string();
        account.timeoutSeconds = 10;
        return account;
    }
    const fs::path& Dir() const { return dir_; }

    // Hands Postfix one message over SMTP, as any client would.
    void Submit(const std::vector<std::string>& recipients, const std::string& messageId) const {
        std::string script =
            "import smtplib,sys\n"
            "s=smtplib.SMTP('127.0.0.1'," +
            std::to_string(smtpPort_) +
            ")\n"
            "s.sendmail('sender@test.example',sys.argv[1:],'From: sender@test.example\\r\\n"
            "Subject: t\\r\\nMessage-ID: <" +
            messageId +
            ">\\r\\n\\r\\nhello\\r\\n')\n"
            "s.quit()\n";
        std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
        argv.insert(argv.end(), recipients.begin(), recipients.end());
        const auto sent = RunProcess(argv, {}, dir_);
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
    }

    // The messages in the sender's INBOX after `since`, waiting up to 20 s for `count`.
    std::vector<std::string> WaitForMessages(std::size_t count, const ImapCheckpoint& since,
                                             ImapReadResult& result) const {
        std::vector<std::string> messages;
        for (int attempt = 0; attempt < 100; ++attempt) {
            messages.clear();
            result = ReadImapFolder(Account(), since, [&](std::string_view m, const std::string&) {
                messages.emplace_back(m);
            });
            if (!result.Ok() || messages.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return messages;
    }

private:
    fs::path dir_;
    int smtpPort_ = 0, imapPort_ = 0;
    bool ok_ = false;
    std::string error_;
};

// The reader finds Postfix's real bounce over TLS, picks up only what is new on the next
// check, and leaves every message unread on the server.
TEST(MailSystemTest, ImapReadsTheBouncesOnlyOnceAndMarksNothing) {
    MailSystem mail;
    ASSERT_TRUE(mail.Ok()) << mail.Error();
    mail.Submit({"anna@test.example", "ghost@test.example"}, "run1.1@test.example");

    ImapReadResult first;
    auto messages = mail.WaitForMessages(1, {}, first);
    ASSERT_TRUE(first.Ok()) << first.error;
    ASSERT_EQ(messages.size(), 1u);
    const BounceReport report = ReadBounce(messages[0]);
    ASSERT_EQ(report.recipients.size(), 1u);
    EXPECT_EQ(report.recipients[0].address, "ghost@test.example");
    EXPECT_EQ(report.recipients[0].kind, BounceKind::Permanent);
    EXPECT_EQ(report.recipients[0].status, "5.1.1");
    EXPECT_NE(first.next.uidValidity, 0u);

    ImapReadResult again;
    EXPECT_TRUE(mail.WaitForMessages(0, first.next, again).empty());
    EXPECT_TRUE(again.Ok()) << again.error;
    EXPECT_EQ(again.next.lastUid, first.next.lastUid);

    mail.Submit({"ghost2@test.example"}, "run1.2@test.example");
    ImapReadResult second;
    messages = mail.WaitForMessages(1, first.next, second);
    ASSERT_EQ(messages.size(), 1u) << second.error;
    EXPECT_EQ(ReadBounce(messages[0]).recipients.at(0).address, "ghost2@test.example");
    EXPECT_GT(second.next.lastUid, first.next.lastUid);

    // A checkpoint of another UIDVALIDITY counts for nothing: everything is read again.
    ImapReadResult stale;
    EXPECT_EQ(mail.WaitForMessages(2, {first.next.uidValidity + 1, 99}, stale).size(), 2u);

    // Nothing was marked seen: Maildir keeps a read message's flags after ":2,".
    for (const auto& entry :
         fs::recursive_directory_iterator(mail.Dir() / "mail/test.example/sender")) {
        EXPECT_EQ(entry.path().filename().string().find(":2,S"), std::string::npos) << entry.path();
    }
}

// What goes wrong is said in the program's words: an untrusted certificate, a refused
// password, a missing folder, a server that never answers.
TEST(MailSystemTest, ImapFailuresAreSaid) {
    MailSystem mail;
    ASSERT_TRUE(mail.Ok()) << mail.Error();
    const auto read = [](const ImapAccount& account) {
        return ReadImapFolder(account, {}, [](std::string_view, const std::string&) {});
    };
    ImapAccount untrusted = mail.Account();
    untrusted.caFile.clear();
    EXPECT_NE(
        read(untrusted).error.find("Не удалось соединиться с сервером входящей почты 127.0.0.1:"),
        std::string::npos);

    ImapAccount wrong = mail.Account();
    wrong.password = "wrong";
    const std::string refused = read(wrong).error;
    EXPECT_EQ(refused.find("Сервер входящей почты не принял имя пользователя или пароль"), 0u)
        << refused;
    EXPECT_EQ(refused.find("wrong"), std::string::npos)
        << "the password never appears: " << refused;

    ImapAccount missing = mail.Account();
    missing.folder = "Отказы";
    EXPECT_EQ(read(missing).error.find("Не удалось открыть папку \"Отказы\""), 0u)
        << read(missing).error;
}

// A server that takes the connection and then says nothing: the check ends after the
// time-out instead of waiting for ever.
TEST(MailSystemTest, AStallingServerTimesOut) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    ImapAccount account;
    account.host = "127.0.0.1";
    account.port = ntohs(addr.sin_port);
    account.timeoutSeconds = 2;
    const auto started = std::chrono::steady_clock::now();
    const ImapReadResult result =
        ReadImapFolder(account, {}, [](std::string_view, const std::string&) {});
    EXPECT_FALSE(result.Ok());
    EXPECT_NE(result.error.find("127.0.0.1"), std::string::npos) << result.error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    close(listener);
}

// The whole round, as a person runs it: a run through Postfix to a list with two unknown
// users, Postfix's real bounces read back over IMAP by the program's own check, exactly those
// two marked and suppressed, an unsubscribe request honoured, and the next run leaving them out.
class BounceRoundTest : public testing_support::IsolatedHome {
protected:
    void SetUp() override {
        IsolatedHome::SetUp();
        ReleaseInstanceMutexes();
        ResetProgramValues();
        ResetSettings();
        InitProgramValues("/opt/varnolt/Varnolt");
        ASSERT_TRUE(fs::exists(sender_test::MailsendPath())) << "build the mailsend target first";
        fs::copy_file(sender_test::MailsendPath(), "mailsend");
        sender_test::WriteFile("page.htm", "<html><body>News of the week</body></html>\r\n");
        sender_test::WriteFile("list.txt",
                               "anna@test.example\nghost1@test.example\nboris@test.example\n"
                               "ghost2@Test.Example\n");
    }
    void TearDown() override {
        ReleaseInstanceMutexes();
        IsolatedHome::TearDown();
    }

    static int Send(const SendSettings& settings, const TextArray& extra, std::string& out) {
        std::ostringstream console, errors;
        TextArray arguments{"--send", "list.txt", "--page", "page.htm"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const int code =
            RunConsoleSend(arguments, console, errors, [settings] { return settings; });
        out = console.str() + errors.str();
        return code;
    }
};

TEST_F(BounceRoundTest, BouncesComeBackOverImapAndTheNextRunSkipsThem) {
    MailSystem mail;
    ASSERT_TRUE(mail.Ok()) << mail.Error();
    SendSettings settings{"Weekly",    "sender@test.example",           "",
                          "127.0.0.1", std::to_string(mail.SmtpPort()), false};
    settings.Login = false;  // the relay without a login
    settings.Unsubscribe = "sender@test.example";

    std::string out;
    ASSERT_EQ(Send(settings, {}, out), kConsoleSendAccepted) << out;  // the server took all four

    // Postfix bounces the unknown users to the sender: wait until both are reported.
    std::vector<std::string> bounced;
    for (int attempt = 0; attempt < 100 && bounced.size() < 2; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        bounced.clear();
        ReadImapFolder(mail.Account(), {}, [&](std::string_view m, const std::string&) {
            for (const auto& r : ReadBounce(m).recipients) bounced.push_back(r.address);
        });
    }
    ASSERT_EQ(bounced.size(), 2u);

    // Without a window, for scripts.
    {
        std::ostringstream console, errors;
        EXPECT_EQ(RunConsoleBounces({"--bounces", "imap"}, console, errors,
                                    [&] { return mail.Account(); }),
                  kConsoleBouncesRead)
            << errors.str();
        const std::string lines = console.str();
        EXPECT_NE(lines.find("ghost1@test.example\tpermanent\t5.1.1\t"), std::string::npos)
            << lines;
        EXPECT_NE(lines.find("ghost2@test.example\tpermanent\t5.1.1\t"), std::string::npos)
            << lines;
        EXPECT_EQ(lines.find("anna@"), std::string::npos) << lines;
    }

    // Boris asks to be left alone, the way the List-Unsubscribe link asks him to.
    {
        const std::string script =
            "import smtplib\n"
            "s=smtplib.SMTP('127.0.0.1'," +
            std::to_string(mail.SmtpPort()) +
            ")\n"
            "s.sendmail('boris@test.example',['sender@test.example'],'From: Boris "
            "<boris@test.example>\\r\\nTo: sender@test.example\\r\\nSubject: "
            "unsubscribe\\r\\n\\r\\n\\r\\n')\n"
            "s.quit()\n";
        ASSERT_EQ(RunProcess({"/usr/bin/python3", "-c", script}, {}, fs::current_path()).exitCode,
                  0);
        // Postfix may have put both bounces in one report: wait for the request itself.
        bool arrived = false;
        for (int attempt = 0; attempt < 100 && !arrived; ++attempt) {
            ReadImapFolder(mail.Account(), {}, [&](std::string_view m, const std::string&) {
                arrived = arrived || !UnsubscribeRequestSender(m).empty();
            });
            if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(arrived);
    }

    // The window's check: the rows of the list that bounced are marked, they and Boris go on
    // the suppression list, and the summary says so.
    RecipientTable table;
    for (const char* address :
         {"anna@test.example", "ghost1@test.example", "boris@test.example", "ghost2@Test.Example"})
        table.AddRecipient(address);
    testkit::FakeOperator op;
    testkit::FakeWindow window;
    BounceCommands::Sources sources;
    sources.account = [&] { return mail.Account(); };
    sources.takeUnsubscribes = [] { return true; };
    BounceCommands commands(table, op, window, sources);
    commands.CheckMailbox();
    ASSERT_FALSE(op.calls.empty());
    EXPECT_EQ(op.calls.back().what, "ShowMessageBox");
    EXPECT_EQ(op.calls.back().value, static_cast<int>(MessageKind::Information))
        << op.calls.back().text;
    EXPECT_NE(op.calls.back().text.find("Отмечено строк списка: 2."), std::string::npos)
        << op.calls.back().text;
    EXPECT_NE(op.calls.back().text.find("Не отправлять этим адресам\": 3 (отписались: 1)."),
              std::string::npos)
        << op.calls.back().text;
    const auto comment = [&](int row) {
        return ExtractToken(table.Data().ViewLine(row), RecipientTable::ColText, "\t");
    };
    EXPECT_EQ(comment(0), "");
    EXPECT_EQ(comment(1).find("Error: permanent: bounced: 5.1.1 "), 0u) << comment(1);
    EXPECT_EQ(comment(2), "");
    EXPECT_EQ(comment(3).find("Error: permanent: bounced: 5.1.1 "), 0u) << comment(3);
    SuppressionList list;
    ASSERT_TRUE(list.Load());
    ASSERT_EQ(list.Entries().size(), 3u);
    EXPECT_TRUE(list.Contains("ghost1@test.example"));
    EXPECT_TRUE(list.Contains("ghost2@TEST.example"));
    EXPECT_EQ(list.Find("boris@test.example")->reason, "unsubscribed");
    EXPECT_FALSE(list.Contains("anna@test.example"));

    // A second check finds nothing new: the mailbox is read from where the last one stopped.
    commands.CheckMailbox();
    EXPECT_NE(op.calls.back().text.find("Прочитано писем: 0,"), std::string::npos)
        << op.calls.back().text;

    // The next run sends to Anna only; the others are skipped and counted apart.
    ASSERT_EQ(Send(settings, {"--again"}, out), kConsoleSendAccepted) << out;
    EXPECT_NE(out.find("ghost1@test.example: Skipped: on the suppression list (bounced 5.1.1"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("boris@test.example: Skipped: on the suppression list (unsubscribed)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Отправлено: 1, с ошибкой: 0, не отправлялось: 0, пропущено (не отправлять "
                       "этим адресам): 3."),
              std::string::npos)
        << out;
    int annasMessages = 0;
    for (const auto& entry : fs::directory_iterator(mail.Dir() / "mail/test.example/anna/new"))
        annasMessages += entry.is_regular_file();
    EXPECT_EQ(annasMessages, 2);
}

TEST(ImapFolderNameTest, ModifiedUtf7) {
    EXPECT_EQ(ImapFolderName("INBOX"), "INBOX");
    EXPECT_EQ(ImapFolderName("Отказы"), "&BB4EQgQ6BDAENwRL-");
    EXPECT_EQ(ImapFolderName("A&B"), "A&-B");
    EXPECT_EQ(ImapFolderName("~peter/mail/台北/日本語"), "~peter/mail/&U,BTFw-/&ZeVnLIqe-");
    EXPECT_EQ(ImapCheckpoint::FromText("17:42").lastUid, 42u);
    EXPECT_EQ(ImapCheckpoint::FromText("17:42x").uidValidity, 0u);
}

}  // namespace
}  // namespace varnolt
