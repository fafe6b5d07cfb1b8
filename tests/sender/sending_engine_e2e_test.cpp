// The sending engine for big lists against a real SMTP server: one session for the run,
// pacing, the journal that survives a crash, and rows that have the message already.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "mailing/attachments.h"
#include "mailing/fake_window.h"
#include "mailing/run_recovery.h"
#include "mailing/send_journal.h"
#include "mailing/sending_run.h"
#include "sender_harness.h"
#include "sending_run_fixture.h"
#include "support/program.h"
#include "support/text.h"
#include "testkit/fake_operator.h"

namespace varnolt::sender_test {
namespace {

// The engine's runs are sent without attachments: the question is answered yes.
class SendingEngineE2E : public SendingRunE2E {
protected:
    void SetUp() override {
        SendingRunE2E::SetUp();
        op_.questionAnswers = {AnswerYes};
    }
    // The run in a child process, killed as a crash would end it once the server has
    // taken `messages` messages.
    void KillRunAfter(const SmtpServer& server, int messages) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SendingRun(recipients_, attachments_, op_, window_, [&] {
                return Settings(server.Port());
            }).SendToRecipients();
            _exit(0);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (server.MessageCount() < messages && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
    }
};

// Both ways fill the rows the same; one session logs in once for the whole run.
TEST_F(SendingEngineE2E, OneSessionOrOneProcessPerRecipientGiveTheSameRows) {
    for (const bool oneSession : {true, false}) {
        SCOPED_TRACE(oneSession ? "one session" : "one process per recipient");
        SmtpServer server({"PLAIN"});
        recipients_.Data().DeleteVisibleRows();
        op_.questionAnswers = {AnswerYes};
        Add({"a@example.test", "reject.b@example.test", "bad", "c@example.test", "d@example.test"});
        SendingRun run(recipients_, attachments_, op_, window_,
                       [&] { return Settings(server.Port(), oneSession); });
        run.SendToRecipients();
        EXPECT_EQ(op_.LastMessage(),
                  "Рассылка закончена.\r\nОтправлено: 3, с ошибкой: 1, не отправлялось: 1.");
        ASSERT_EQ(server.MessageCount(), 3);
        std::set<std::string> to;
        std::set<std::string> sessions;
        for (int n = 1; n <= 3; ++n) {
            to.insert(server.Message(n)["rcpt_tos"]);
            sessions.insert(server.Message(n)["session"]);
        }
        EXPECT_EQ(sessions.size(), oneSession ? 1u : 3u);
        EXPECT_EQ(to,
                  (std::set<std::string>{"a@example.test", "c@example.test", "d@example.test"}));
        EXPECT_TRUE(Comment(0).starts_with("Ok: 250")) << Comment(0);
        EXPECT_TRUE(Comment(1).starts_with("Error: permanent: ")) << Comment(1);
        EXPECT_EQ(Comment(2), "");
        EXPECT_TRUE(Comment(4).starts_with("Ok: 250")) << Comment(4);
        EXPECT_EQ(Count(server.Commands(), "AUTH PLAIN\n"), oneSession ? 1u : 4u)
            << server.Commands();
    }
}

// A limit holds the run back with a word in the status bar; Stop ends the wait and the
// rest is not tried.
TEST_F(SendingEngineE2E, PacingHoldsTheRunAndStopEndsTheWait) {
    SmtpServer server({"PLAIN"});
    Add({"a@example.test", "b@example.test", "c@example.test"});
    SendSettings settings = Settings(server.Port());
    settings.Pacing.perMinute = 2;
    window_.onRunStatus = [&](const std::string& text) {
        if (!text.empty()) op_.stopRequested = true;
    };
    SendingRun(recipients_, attachments_, op_, window_, [&] {
        return settings;
    }).SendToRecipients();
    EXPECT_EQ(server.MessageCount(), 2);
    ASSERT_FALSE(window_.runStatus.empty());
    EXPECT_TRUE(window_.runStatus.front().starts_with("Следующее письмо в "))
        << window_.runStatus.front();
    EXPECT_NE(window_.runStatus.front().find("предел в минуту"), std::string::npos)
        << window_.runStatus.front();
    EXPECT_EQ(Comment(2), "");
    EXPECT_EQ(op_.LastMessage(),
              "Рассылка закончена.\r\nОтправлено: 2, с ошибкой: 0, не отправлялось: 1.");

    // The day limit counts the sends of earlier runs from their journals.
    recipients_.Data().DeleteVisibleRows();
    Add({"d@example.test"});
    op_.stopRequested = false;
    op_.questionAnswers = {AnswerYes};
    window_.runStatus.clear();
    settings.Pacing = {};
    settings.Pacing.perDay = 2;
    SendingRun(recipients_, attachments_, op_, window_, [&] {
        return settings;
    }).SendToRecipients();
    EXPECT_EQ(server.MessageCount(), 2);
    ASSERT_FALSE(window_.runStatus.empty());
    EXPECT_NE(window_.runStatus.front().find("предел в сутки"), std::string::npos)
        << window_.runStatus.front();
}

// Every run leaves its journal; a run killed in the middle leaves one that says who was
// sent, who failed and whose send was under way, and nobody who got the message is lost.
TEST_F(SendingEngineE2E, AKilledRunLeavesAJournalThatRestoresTheList) {
    ServerConfig config{"PLAIN"};
    config.slowSeconds = 0.15;
    SmtpServer server(config);
    std::vector<std::string> addresses;
    for (int k = 0; k < 12; ++k) {
        addresses.push_back((k == 3 ? "reject" : "r") + std::to_string(k) + "@example.test");
        recipients_.AddRecipient(addresses.back());
    }
    KillRunAfter(server, 5);
    ASSERT_GE(server.MessageCount(), 5);

    const std::vector<std::string> unfinished = FindUnfinishedRuns(kJournalFolder);
    ASSERT_EQ(unfinished.size(), 1u);
    const auto journal = ReadSendJournal(unfinished.front());
    ASSERT_TRUE(journal.has_value());
    ASSERT_EQ(journal->rows.size(), addresses.size());
    std::set<std::string> received;
    for (int n = 1; n <= server.MessageCount(); ++n) received.insert(server.Message(n)["rcpt_tos"]);
    int inFlight = 0;
    for (std::size_t k = 0; k < addresses.size(); ++k) {
        const JournalRow& row = journal->rows[k];
        EXPECT_EQ(row.address, addresses[k]);
        inFlight += row.state == JournalRowState::InFlight;
        if (received.count(row.address) != 0) {
            EXPECT_TRUE(row.comment.starts_with("Ok:") || row.comment == kInFlightComment)
                << row.address << ": " << row.comment;
        }
        if (row.address.starts_with("reject") && row.state == JournalRowState::Done) {
            EXPECT_TRUE(row.comment.starts_with("Error: permanent")) << row.comment;
        }
    }
    EXPECT_LE(inFlight, 1);
    // The message was received by no one the journal calls not sent.
    for (const JournalRow& row : journal->rows) {
        if (row.state == JournalRowState::NotSent) {
            EXPECT_EQ(received.count(row.address), 0u) << row.address;
        }
    }
}

// Rows that have the message already are sent it again only when the person says so.
TEST_F(SendingEngineE2E, RowsThatHaveTheMessageAreSkippedOnRequest) {
    SmtpServer server({"PLAIN"});
    Add({"a@example.test", "b@example.test", "c@example.test"});
    recipients_.Data().SetCellByBookmark(1, RecipientTable::ColText, "Ok: 250 sent yesterday");
    recipients_.Data().SetCellByBookmark(2, RecipientTable::ColText, std::string(kInFlightComment));
    op_.questionAnswers = {AnswerYes, AnswerYes};  // no attachments: send; skip those sent
    SendingRun run(recipients_, attachments_, op_, window_,
                   [&] { return Settings(server.Port()); });
    run.SendToRecipients();
    ASSERT_EQ(server.MessageCount(), 1);
    EXPECT_EQ(server.Message(1)["rcpt_tos"], "c@example.test");
    EXPECT_EQ(Comment(0), "Ok: 250 sent yesterday");
    EXPECT_EQ(Comment(1), kInFlightComment);

    op_.questionAnswers = {AnswerYes, AnswerCancel};  // cancel: nothing at all
    run.SendToRecipients();
    EXPECT_EQ(server.MessageCount(), 1);
    op_.questionAnswers = {AnswerYes, AnswerNo};  // no: everyone again
    run.SendToRecipients();
    EXPECT_EQ(server.MessageCount(), 4);
}

// A "send only to the rest" run killed in the middle comes back with every row as it
// stood, so that the next send to the rest mails nobody a second time.
TEST_F(SendingEngineE2E, ARestOnlyRunKilledAndRestoredMailsNobodyTwice) {
    ServerConfig config{"PLAIN"};
    config.slowSeconds = 0.15;
    SmtpServer server(config);
    for (int k = 0; k < 10; ++k)
        recipients_.AddRecipient("r" + std::to_string(k) + "@example.test");
    for (int bookmark : {1, 2, 3})
        recipients_.Data().SetCellByBookmark(bookmark, RecipientTable::ColText,
                                             "Ok: 250 sent last week");
    op_.questionAnswers = {AnswerYes, AnswerYes};  // no attachments: send; only the rest
    KillRunAfter(server, 3);

    RecipientTable restored;
    AttachmentTable files;
    testkit::FakeOperator person;
    person.questionAnswers = {AnswerYes};
    ASSERT_TRUE(OfferUnfinishedRuns(kJournalFolder, person, restored, files));
    ASSERT_EQ(restored.Data().RecordCount(), 10);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(ExtractToken(restored.Data().Lines()[static_cast<std::size_t>(row)], 3, "\t"),
                  "Ok: 250 sent last week");

    testkit::FakeWindow window;
    window.table = &restored.Data();
    person.questionAnswers = {AnswerYes, AnswerYes};
    SendingRun(restored, files, person, window, [&] {
        return Settings(server.Port());
    }).SendToRecipients();
    std::map<std::string, int> copies;
    for (int n = 1; n <= server.MessageCount(); ++n) ++copies[server.Message(n)["rcpt_tos"]];
    for (int k = 0; k < 10; ++k) {
        const std::string address = "r" + std::to_string(k) + "@example.test";
        const std::string comment =
            ExtractToken(restored.Data().Lines()[static_cast<std::size_t>(k)], 3, "\t");
        if (k < 3) {
            EXPECT_EQ(copies[address], 0) << address;
        } else if (comment.starts_with("Unknown:")) {
            EXPECT_LE(copies[address], 1) << address;  // the send under way at the kill
        } else {
            EXPECT_EQ(copies[address], 1) << address << ": " << comment;
            EXPECT_TRUE(comment.starts_with("Ok:")) << comment;
        }
    }
}

// A file rewritten on disk between two recipients: that recipient gets nothing half-made,
// the run asks whether to go on, and with yes the rest get the new file whole.
TEST_F(SendingEngineE2E, AnAttachmentRewrittenDuringTheRunIsNeverSentCut) {
    for (const bool oneSession : {true, false}) {
        SCOPED_TRACE(oneSession ? "one session" : "one process per recipient");
        SmtpServer server({"PLAIN"});
        RecipientTable recipients;
        for (const char* a : {"a@example.test", "b@example.test", "c@example.test"})
            recipients.AddRecipient(a);
        WriteFile("data.bin", std::string(4000, 'a'));
        AttachmentTable files;
        testkit::FakeOperator person;
        testkit::FakeWindow window;
        window.table = &recipients.Data();
        ASSERT_TRUE(AttachmentCommands(files, person, window).AddFile("data.bin"));
        window.onPosition = [](int position) {
            if (position == 1) WriteFile("Files/data.bin", std::string(8000, 'b'));
        };
        person.questionAnswers = {AnswerYes};  // go on with the new file
        SendingRun(recipients, files, person, window, [&] {
            return Settings(server.Port(), oneSession);
        }).SendToRecipients();
        auto comment = [&](int row) {
            return ExtractToken(recipients.Data().Lines()[static_cast<std::size_t>(row)], 3, "\t");
        };
        EXPECT_TRUE(comment(0).starts_with("Ok:")) << comment(0);
        EXPECT_EQ(comment(1), "Error: permanent: the attachment data.bin changed during the run");
        EXPECT_TRUE(comment(2).starts_with("Ok:")) << comment(2);
        EXPECT_NE(
            person.LastOf("AskQuestion").text.find("Файл data.bin изменился во время рассылки"),
            std::string::npos);
        ASSERT_EQ(server.MessageCount(), 2);
        EXPECT_EQ(server.Message(1)["att0_data"], std::string(4000, 'a'));
        EXPECT_EQ(server.Message(2)["rcpt_tos"], "c@example.test");
        EXPECT_EQ(server.Message(2)["att0_data"], std::string(8000, 'b'));

        // No: the run ends there.
        WriteFile("Files/data.bin", std::string(4000, 'a'));
        recipients.Data().SetCellByBookmark(1, 3, "");
        window.onPosition = [](int position) {
            if (position == 1) WriteFile("Files/data.bin", std::string(100, 'c'));
        };
        person.questionAnswers = {AnswerNo, AnswerNo};  // every row again; then stop
        SendingRun(recipients, files, person, window, [&] {
            return Settings(server.Port(), oneSession);
        }).SendToRecipients();
        EXPECT_EQ(server.MessageCount(), 3);
        EXPECT_EQ(comment(1), "Error: permanent: the attachment data.bin changed during the run");
        EXPECT_EQ(comment(2), "");
        EXPECT_EQ(person.LastMessage(),
                  "Рассылка закончена.\r\nОтправлено: 1, с ошибкой: 1, не отправлялось: 1.");
        fs::remove("Files/data.bin");
    }
}

// The server takes the whole message and never answers: the row is Unknown, never Error,
// so a resend to the failed rows leaves it out, and it counts as having the message.
TEST_F(SendingEngineE2E, AMessageWithoutAReplyIsUnknownNotFailed) {
    SmtpServer server({"PLAIN"});
    Add({"a@example.test", "drop@example.test", "c@example.test"});
    SendingRun run(recipients_, attachments_, op_, window_,
                   [&] { return Settings(server.Port()); });
    run.SendToRecipients();
    EXPECT_TRUE(
        Comment(1).starts_with("Unknown: the server may have accepted the message: connection lost "
                               "waiting for the reply to the message"))
        << Comment(1);
    EXPECT_EQ(op_.LastMessage(),
              "Рассылка закончена.\r\nОтправлено: 2, исход неизвестен: 1, с ошибкой: 0, не "
              "отправлялось: 0.");
    window_.ApplyPanelFilter("TEXT like 'Error*'");
    EXPECT_EQ(recipients_.Data().RecordCount(), 0);
    window_.HideFilterPanel();
    op_.questionAnswers = {AnswerYes, AnswerYes};
    run.SendToRecipients();
    EXPECT_NE(op_.LastOf("AskQuestion").text.find("адресатам списка: 3."), std::string::npos);
    EXPECT_EQ(server.MessageCount(), 2);
}

// A relay that takes mail without a login: no AUTH is offered and none is tried.
TEST_F(SendingEngineE2E, ARelayWithoutLoginTakesTheRun) {
    SmtpServer server({""});
    Add({"a@example.test", "b@example.test"});
    SendSettings settings = Settings(server.Port());
    settings.Login = false;
    settings.Password.clear();
    SendingRun(recipients_, attachments_, op_, window_, [&] {
        return settings;
    }).SendToRecipients();
    EXPECT_TRUE(Comment(0).starts_with("Ok:")) << Comment(0);
    EXPECT_TRUE(Comment(1).starts_with("Ok:")) << Comment(1);
    EXPECT_EQ(server.Commands().find("AUTH"), std::string::npos);
    // With the login asked for, the same server is refused before anything is sent.
    settings.Login = true;
    settings.Password = kPassword;
    op_.questionAnswers = {AnswerYes, AnswerNo};
    SendingRun(recipients_, attachments_, op_, window_, [&] {
        return settings;
    }).SendToRecipients();
    EXPECT_NE(Comment(0).find("authentication is required"), std::string::npos) << Comment(0);
    EXPECT_EQ(server.MessageCount(), 2);
}

}  // namespace
}  // namespace varnolt::sender_test
