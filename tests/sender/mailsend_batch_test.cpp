// Batch mode end to end: the real sender reads recipients from its standard input and
// sends them over one session to a real SMTP server; what arrived is read back with
// Python's MIME parser, the answers with the frame reader the sending run uses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "sender/batch_protocol.h"
#include "sender_harness.h"

namespace varnolt::sender_test {
namespace {

using sender::BatchResult;

const std::string kUtf8Page =
    "<html><head><meta charset=\"utf-8\"></head><body>\r\n<p>Здравствуйте!</p>\r\n.\r\n"
    "..two dots\r\n</body></html>\r\n";

struct BatchOutcome {
    int exitCode = -1;
    Frames frames;
    std::string err, log;
};

class MailsendBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(work_.Path() / "Text.htm", kUtf8Page);
        fs::create_directory(work_.Path() / "Files");
        for (int i = 0; i < 5000; ++i) attachment_ += static_cast<char>((i * 7919) >> 3);
        WriteFile(work_.Path() / "Files" / "report.pdf", attachment_);
    }

    // The argument line as the sending run builds it for batch mode.
    std::vector<std::string> Arguments(int port, const std::vector<std::string>& extra) const {
        std::vector<std::string> argv = SenderArguments(port, kSubject);
        argv.insert(argv.begin() + 1, "-batch");
        argv.insert(argv.end(),
                    {"+cc", "+bc", "-attach", "Files/report.pdf", "-log", "Varnolt.log"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    BatchOutcome Batch(int port, const std::string& input,
                       const std::vector<std::string>& extra = {},
                       const std::vector<std::string>& env = {"SMTP_USER_PASS=" + kPassword}) {
        WriteFile(work_.Path() / "recipients.txt", input);
        fs::remove(work_.Path() / "Varnolt.log");
        ProcessResult r = RunProcess(Arguments(port, extra), env, work_.Path(),
                                     std::chrono::seconds(120), work_.Path() / "recipients.txt");
        return {r.exitCode, ReadFrames(r.out), r.err, ReadWholeFile(work_.Path() / "Varnolt.log")};
    }

    // A batch sender reading its recipients from a pipe that stays open: each line written
    // to `feed` is the next recipient.
    std::unique_ptr<BackgroundProcess> FedSender(int port, std::ofstream& feed) {
        const fs::path fifo = work_.Path() / "recipients.fifo";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::unique_ptr<BackgroundProcess> sender;
        std::thread starter([&] {
            sender = std::make_unique<BackgroundProcess>(
                Arguments(port, {}), std::vector<std::string>{"SMTP_USER_PASS=" + kPassword},
                work_.Path(), fifo);
        });
        feed.open(fifo);  // meets the sender's end of the pipe
        starter.join();
        return sender;
    }

    // The message as every recipient must get it, whatever its head.
    void ExpectSameMessage(std::map<std::string, std::string>& m) {
        EXPECT_EQ(m["subject"], kSubject);
        EXPECT_EQ(m["from"], kUser);
        EXPECT_EQ(m["html"], kUtf8Page);
        EXPECT_EQ(m["attachments"], "1");
        EXPECT_EQ(m["att0_filename"], "report.pdf");
        EXPECT_TRUE(m["att0_data"] == attachment_) << m["att0_size"] << " bytes";
    }

    const std::string kSubject = "Рассылка: новости за май";
    std::string attachment_;
    TempDir work_;
};

// Every line gets one answer, in order, whatever became of it; the session goes on past
// refusals, and each recipient gets the same message with its own head.
TEST_F(MailsendBatchTest, AnswersEveryLineAndSendsOverOneSession) {
    // LOGIN and PLAIN offered: LOGIN is preferred, which takes curl a second connection.
    SmtpServer server({.mechanisms = "LOGIN,PLAIN"});
    struct Line {
        std::string input;
        std::string recipient;  // as the frame names it
        std::string outcome;
        std::string rcptTos;  // empty: no message
    };
    const std::vector<Line> lines = {
        {"a@example.test", "a@example.test", "Ok: 250 2.0.0 OK queued as 1", "a@example.test"},
        {"reject-b@example.test", "reject-b@example.test",
         "Error: permanent: RCPT TO <reject-b@example.test> refused: 550 5.1.1 "
         "<reject-b@example.test>: mailbox unavailable",
         ""},
        {"defer-c@example.test\r", "defer-c@example.test",
         "Error: temporary: RCPT TO <defer-c@example.test> refused: 451 4.3.0 "
         "<defer-c@example.test>: try again later",
         ""},
        {"not an address", "not an address",
         "Error: permanent: invalid recipient address: \"not an address\"", ""},
        {"", "", "Error: permanent: no recipient on the line", ""},
        {" d@example.test, e@example.test ", "d@example.test, e@example.test",
         "Ok: 250 2.0.0 OK queued as 2", "d@example.test,e@example.test"},
        {"пользователь@example.com", "пользователь@example.com",
         "Error: permanent: the server cannot take this address (no SMTPUTF8)", ""},
        {"RESULT x@example.test 5", "RESULT x@example.test 5",
         "Error: permanent: invalid recipient address: \"RESULT x@example.test 5\"", ""},
        {"user@пример.рф", "user@пример.рф", "Ok: 250 2.0.0 OK queued as 3",
         "user@xn--e1afmkfd.xn--p1ai"},
        {std::string(70000, 'x'), std::string(4096, 'x') + "...",
         "Error: permanent: the recipient line is too long", ""},
        {"f@example.test", "f@example.test", "Ok: 250 2.0.0 OK queued as 4", "f@example.test"},
    };
    std::string input;
    for (const auto& line : lines) input += line.input + "\n";
    input.pop_back();  // the last line without its line end still counts
    BatchOutcome outcome = Batch(server.Port(), input, {"-v"});

    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.frames.error, "");
    EXPECT_EQ(outcome.frames.pending, "");
    ASSERT_EQ(outcome.frames.results.size(), lines.size()) << outcome.err;
    std::string logs;
    int message = 0;
    std::set<std::string> messageIds;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const BatchResult& frame = outcome.frames.results[i];
        SCOPED_TRACE(lines[i].recipient);
        logs += frame.log;
        EXPECT_EQ(frame.recipient, lines[i].recipient);
        EXPECT_EQ(frame.Outcome(), lines[i].outcome) << frame.log;
        EXPECT_EQ(frame.Accepted(), lines[i].outcome.rfind("Ok: ", 0) == 0);
        // The whole log, as a single send leaves it: the same result on its last line.
        const std::string& outcomeLine = lines[i].outcome;
        std::string detail = outcomeLine.substr(
            frame.Accepted() ? 4 : outcomeLine.find(": ", std::string("Error:").size()) + 2);
        EXPECT_EQ(LastLine(frame.log).substr(24),
                  (frame.Accepted() ? "Result: message accepted: " : "Result: message NOT sent: ") +
                      detail);
        if (lines[i].rcptTos.empty()) continue;
        auto m = server.Message(++message);
        ASSERT_EQ(m.count("error"), 0u) << m["error"];
        EXPECT_EQ(m["rcpt_tos"], lines[i].rcptTos);
        EXPECT_EQ(m["to"], lines[i].rcptTos.find(',') == std::string::npos
                               ? lines[i].rcptTos
                               : "d@example.test, e@example.test");
        EXPECT_EQ(m["session"], "1");
        EXPECT_EQ(m["auth_mechanism"], "LOGIN");
        EXPECT_EQ(ComposedSize(frame.log),
                  fs::file_size(server.Outdir() / (std::to_string(message) + ".eml")));
        EXPECT_TRUE(messageIds.insert(m["message-id"]).second) << "one Message-ID per message";
        ExpectSameMessage(m);
    }
    EXPECT_EQ(server.MessageCount(), message);
    // One login for the batch; RSET before each message after the first; QUIT at the end.
    std::string commands = server.Commands();
    EXPECT_EQ(Count(commands, "AUTH LOGIN"), 1u) << commands;
    EXPECT_EQ(Count(commands, "RSET"), 5u) << commands;
    EXPECT_EQ(Count(commands, "QUIT"), 1u) << commands;
    EXPECT_EQ(outcome.log, logs) << "the log file holds every recipient's log";
    EXPECT_EQ(outcome.err.find(kPassword), std::string::npos);
    EXPECT_EQ(logs.find(kPassword), std::string::npos);
}

// A session ends after -per-session messages, or when the server closes it or answers
// 421 between messages: the next message goes over a new session, logged in again, and
// nobody gets the message twice or not at all.
TEST_F(MailsendBatchTest, RenewsTheSessionWhenItsTimeIsUp) {
    struct Case {
        const char* name;
        ServerConfig server;
        std::vector<std::string> extra;
        std::string changeLogged;  // what the log tells of the new session
    };
    const Case cases[] = {
        {"-per-session 2",
         {.mechanisms = "PLAIN"},
         {"-per-session", "2"},
         "2 messages over this session: the next recipient gets a new one"},
        {"the server closes after 2",
         {.mechanisms = "PLAIN", .closeAfter = 2},
         {},
         "connection lost at RSET: the server closed the connection"},
        {"the server answers 421 after 2",
         {.mechanisms = "PLAIN", .limit421 = 2},
         {},
         "MAIL FROM <" + kUser + ">: 421 4.7.0 too many messages in this session, closing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServer server(c.server);
        BatchOutcome outcome = Batch(server.Port(),
                                     "r1@example.test\nr2@example.test\nr3@example.test\n"
                                     "r4@example.test\nr5@example.test\n",
                                     c.extra);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.log;
        ASSERT_EQ(outcome.frames.results.size(), 5u) << outcome.err;
        for (const auto& frame : outcome.frames.results) EXPECT_TRUE(frame.Accepted()) << frame.log;
        const std::string& third = outcome.frames.results[2].log;
        // -per-session ends the session after the second message, the server before the
        // third; either way the third comes over a new session.
        std::size_t told = c.extra.empty() ? 2 : 1;
        EXPECT_NE(outcome.frames.results[told].log.find(c.changeLogged), std::string::npos)
            << outcome.frames.results[told].log;
        EXPECT_NE(third.find("Authentication accepted"), std::string::npos) << third;
        ASSERT_EQ(server.MessageCount(), 5);
        const char* sessions[] = {"1", "1", "2", "2", "3"};
        for (int i = 1; i <= 5; ++i) {
            auto m = server.Message(i);
            EXPECT_EQ(m["rcpt_tos"], "r" + std::to_string(i) + "@example.test");
            EXPECT_EQ(m["session"], sessions[i - 1]) << "message " << i;
        }
        EXPECT_EQ(Count(server.Commands(), "AUTH PLAIN"), 3u) << server.Commands();
    }
}

// STARTTLS: the session's commands and the messages go through the TLS layer.
TEST_F(MailsendBatchTest, KeepsATlsSession) {
    SmtpServer server({.mechanisms = "CRAM-MD5,LOGIN,PLAIN", .starttls = true});
    BatchOutcome outcome = Batch(
        server.Port(), "t1@example.test\nreject@example.test\nt2@example.test\nt3@example.test\n",
        {"-starttls", "-cafile", TestCertificate().cert.string(), "-per-session", "3"});
    ASSERT_EQ(outcome.frames.results.size(), 4u) << outcome.err;
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.frames.results[0].log.find("TLS established"), std::string::npos)
        << outcome.frames.results[0].log;
    const bool accepted[] = {true, false, true, true};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(outcome.frames.results[i].Accepted(), accepted[i])
            << outcome.frames.results[i].log;
    ASSERT_EQ(server.MessageCount(), 3);
    const char* sessions[] = {"1", "1", "2"};
    for (int i = 1; i <= 3; ++i) {
        auto m = server.Message(i);
        EXPECT_EQ(m["tls"], "yes");
        EXPECT_EQ(m["auth_mechanism"], "CRAM-MD5");
        EXPECT_EQ(m["session"], sessions[i - 1]);
        ExpectSameMessage(m);
    }
}

// The copies: every recipient's message also goes to each Cc and Bcc address, which the
// envelope names; the Cc addresses show in the head, the Bcc ones nowhere.
TEST_F(MailsendBatchTest, EveryCcAndBccAddressGetsEachMessage) {
    SmtpServer server({.mechanisms = "PLAIN"});
    BatchOutcome outcome = Batch(server.Port(), "a@example.test\nb@example.test\n",
                                 {"-cc", "c1@example.test,c2@example.test", "-bc",
                                  "hidden1@example.test,hidden2@example.test"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    ASSERT_EQ(outcome.frames.results.size(), 2u) << outcome.err;
    ASSERT_EQ(server.MessageCount(), 2);
    const char* recipients[] = {"a@example.test", "b@example.test"};
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(recipients[n - 1]);
        EXPECT_TRUE(outcome.frames.results[static_cast<std::size_t>(n - 1)].Accepted());
        auto m = server.Message(n);
        ASSERT_EQ(m.count("error"), 0u) << m["error"];
        std::set<std::string> envelope;
        std::istringstream tos(m["rcpt_tos"]);
        for (std::string to; std::getline(tos, to, ',');) envelope.insert(to);
        EXPECT_EQ(envelope,
                  (std::set<std::string>{recipients[n - 1], "c1@example.test", "c2@example.test",
                                         "hidden1@example.test", "hidden2@example.test"}))
            << m["rcpt_tos"];
        EXPECT_EQ(m["to"], recipients[n - 1]);
        EXPECT_EQ(m["cc"], "c1@example.test, c2@example.test");
        EXPECT_EQ(m["header_names"].find("Bcc"), std::string::npos) << m["header_names"];
        ExpectSameMessage(m);
    }
}

// Input the batch cannot work with: every recipient is answered with the error, and
// nothing reaches the server.
TEST_F(MailsendBatchTest, BadOptionsAnswerEveryLineAndSendNothing) {
    SmtpServer server({.mechanisms = "PLAIN"});
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::vector<std::string> env;
        std::string error;
    };
    const std::vector<std::string> password = {"SMTP_USER_PASS=" + kPassword};
    const Case cases[] = {
        {"-to",
         {"-to", "x@example.test"},
         password,
         "-to is not used with -batch: the recipients come from standard input"},
        {"password on the line",
         {"-pass", kPassword},
         {"SMTP_USER_PASS"},
         "-pass is not used with -batch: the password comes from SMTP_USER_PASS"},
        {"no password",
         {},
         {"SMTP_USER_PASS"},
         "-auth given without a password (-pass or SMTP_USER_PASS)"},
        {"-per-session 0",
         {"-per-session", "0"},
         password,
         "invalid number of messages per session (1 to 100000): \"0\""},
        {"missing attachment",
         {"-attach", "Files/missing.pdf"},
         password,
         "attachment cannot open \"Files/missing.pdf\": No such file or directory"},
        {"unknown option", {"-bogus"}, password, "unknown option: -bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchOutcome outcome =
            Batch(server.Port(), "a@example.test\nb@example.test\n", c.extra, c.env);
        EXPECT_EQ(outcome.exitCode, 2);
        ASSERT_EQ(outcome.frames.results.size(), 2u) << outcome.err;
        for (const auto& frame : outcome.frames.results)
            EXPECT_EQ(frame.Outcome(), "Error: permanent: " + c.error);
        EXPECT_EQ(outcome.frames.results[1].recipient, "b@example.test");
    }
    EXPECT_EQ(server.Commands(), "");
    // A login refused for good is not tried again for every recipient that follows.
    BatchOutcome refused =
        Batch(server.Port(), "a@example.test\nb@example.test\n", {}, {"SMTP_USER_PASS=wrong"});
    EXPECT_EQ(refused.exitCode, 1);
    ASSERT_EQ(refused.frames.results.size(), 2u);
    for (const auto& frame : refused.frames.results)
        EXPECT_EQ(frame.Outcome().rfind("Error: permanent: authentication refused: 535", 0), 0u)
            << frame.log;
    EXPECT_EQ(Count(server.Commands(), "AUTH PLAIN"), 1u) << server.Commands();
}

// Stop: SIGTERM ends the batch at once, in the middle of a send or while it waits for
// the next recipient, and what is on standard output is whole frames only.
TEST_F(MailsendBatchTest, StopsAtOnceAndLeavesWholeFramesOnly) {
    {
        SmtpServer server({.mechanisms = "PLAIN", .stallAt = "dot"});
        WriteFile(work_.Path() / "recipients.txt", "a@example.test\nb@example.test\n");
        BackgroundProcess sender(Arguments(server.Port(), {}), {"SMTP_USER_PASS=" + kPassword},
                                 work_.Path(), work_.Path() / "recipients.txt");
        ASSERT_TRUE(WaitFor([&] { return server.Commands().find("STALLED") != std::string::npos; },
                            std::chrono::seconds(30)));
        kill(sender.Pid(), SIGTERM);
        ASSERT_TRUE(sender.Wait(std::chrono::milliseconds(1500))) << "still running after SIGTERM";
        EXPECT_EQ(sender.Result().exitCode, 1);
        Frames frames = ReadFrames(sender.Result().out);
        EXPECT_EQ(frames.pending, "");
        ASSERT_EQ(frames.results.size(), 1u) << sender.Result().out;
        EXPECT_EQ(frames.results[0].Outcome(),
                  "Unknown: the server may have accepted the message: stopped by SIGTERM waiting "
                  "for the reply to the message");
    }
    // Waiting for the next line of a pipe that stays open.
    SmtpServer server({.mechanisms = "PLAIN"});
    std::ofstream feed;
    const std::unique_ptr<BackgroundProcess> sender = FedSender(server.Port(), feed);
    feed << "a@example.test\n" << std::flush;
    ASSERT_TRUE(WaitFor([&] { return ReadFrames(sender->OutputSoFar()).results.size() == 1; },
                        std::chrono::seconds(30)));
    kill(sender->Pid(), SIGTERM);
    ASSERT_TRUE(sender->Wait(std::chrono::milliseconds(1500))) << "still running after SIGTERM";
    EXPECT_EQ(sender->Result().exitCode, 1);
    Frames frames = ReadFrames(sender->Result().out);
    EXPECT_EQ(frames.pending, "");
    ASSERT_EQ(frames.results.size(), 1u);
    EXPECT_TRUE(frames.results[0].Accepted()) << frames.results[0].log;
    EXPECT_EQ(server.MessageCount(), 1);
}

// An attachment rewritten between two recipients: the next one gets nothing rather than
// the old size of the new file, and says why.
TEST_F(MailsendBatchTest, AnAttachmentRewrittenBetweenRecipientsIsNeverSentCut) {
    SmtpServer server({.mechanisms = "PLAIN"});
    std::ofstream feed;
    const std::unique_ptr<BackgroundProcess> sender = FedSender(server.Port(), feed);
    feed << "a@example.test\n" << std::flush;
    ASSERT_TRUE(WaitFor([&] { return ReadFrames(sender->OutputSoFar()).results.size() == 1; },
                        std::chrono::seconds(30)));
    WriteFile(work_.Path() / "Files" / "report.pdf", attachment_ + attachment_);
    feed << "b@example.test\n" << std::flush;
    ASSERT_TRUE(WaitFor([&] { return ReadFrames(sender->OutputSoFar()).results.size() == 2; },
                        std::chrono::seconds(30)));
    feed.close();
    ASSERT_TRUE(sender->Wait(std::chrono::seconds(30)));
    const Frames frames = ReadFrames(sender->Result().out);
    ASSERT_EQ(frames.results.size(), 2u);
    EXPECT_TRUE(frames.results[0].Accepted()) << frames.results[0].log;
    EXPECT_EQ(frames.results[1].Outcome(),
              "Error: permanent: the attachment report.pdf changed during the run");
    ASSERT_EQ(server.MessageCount(), 1);
    auto first = server.Message(1);
    ExpectSameMessage(first);
}

// Long replies are read whole: an EHLO of 120 lines is an ordinary greeting; a reply past
// what the sender reads is said to be ours, not blamed on the server.
TEST_F(MailsendBatchTest, LongRepliesAreReadOrRefusedInOurOwnWords) {
    {
        SmtpServer server({.mechanisms = "PLAIN", .longReply = "ehlo:120"});
        const BatchOutcome sent = Batch(server.Port(), "a@example.test\nb@example.test\n");
        EXPECT_EQ(sent.exitCode, 0) << sent.log;
        ASSERT_EQ(sent.frames.results.size(), 2u);
        EXPECT_TRUE(sent.frames.results[1].Accepted()) << sent.frames.results[1].log;
        EXPECT_EQ(server.MessageCount(), 2);
    }
    SmtpServer server({.mechanisms = "PLAIN", .longReply = "rcpt:2000"});
    const BatchOutcome sent = Batch(server.Port(), "a@example.test\n");
    EXPECT_EQ(sent.exitCode, 1);
    ASSERT_EQ(sent.frames.results.size(), 1u);
    EXPECT_EQ(sent.frames.results[0].Outcome(),
              "Error: temporary: the server's reply at RCPT TO <a@example.test> is longer than "
              "this sender "
              "reads (1000 lines of at most 64 KB); the session was closed");
    EXPECT_EQ(server.MessageCount(), 0);
}

}  // namespace
}  // namespace varnolt::sender_test
