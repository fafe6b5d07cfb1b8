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
#include <string>
#include <thread>
#include <vector>

#include "mailing/bounce_reader.h"
#include "mailing/imap_mailbox.h"
#include "sender/sender_harness.h"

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
