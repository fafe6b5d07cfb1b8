// Personal messages in batch mode: each recipient's record brings their own subject, page,
// display name and files, and all of them still go over one SMTP session. What arrived is
// read back with Python's MIME parser, all messages in one pass.
#include <gtest/gtest.h>

#include <sstream>

#include "sender/batch_protocol.h"
#include "sender_harness.h"
#include "testkit/files.h"

namespace varnolt::sender_test {
namespace {

using sender::BatchRecipient;
using sender::BatchResult;

// Every received message as a mail client shows it: subject, To, the page's text, the
// names of its attachments and the session it came in.
const char* const kReadAll = R"PY(
import email, email.policy, json, sys
for n in range(1, int(sys.argv[2]) + 1):
    base = "%s/%d" % (sys.argv[1], n)
    with open(base + ".eml", "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    with open(base + ".json") as f:
        session = str(json.load(f).get("session", ""))
    html = ""
    names = []
    for part in msg.walk():
        if part.get_content_type() == "text/html":
            html = part.get_content()
        elif part.get_content_disposition() == "attachment":
            names.append(part.get_filename() + "=" + part.get_payload(decode=True).decode())
    fields = [str(msg["Subject"]), str(msg["To"]), html, ";".join(names), session]
    print("\t".join(v.encode().hex() for v in fields))
)PY";

struct Received {
    std::string subject, to, html, attachments, session;
};

std::vector<Received> ReadAll(const SmtpServer& server, int count) {
    ProcessResult r = RunProcess(
        {"/usr/bin/python3", "-c", kReadAll, server.Outdir().string(), std::to_string(count)}, {},
        server.Outdir());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<Received> all;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(FromHex(cell));
        fields.resize(5);
        all.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    return all;
}

// The result frames of a whole run, which leaves nothing unread.
std::vector<BatchResult> Results(const std::string& out) {
    Frames frames = ReadFrames(out);
    EXPECT_EQ(frames.error, "");
    EXPECT_EQ(frames.pending, "");
    return frames.results;
}

class MailsendPersonalTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(work_.Path() / "Text.htm", Page("{{Имя}}"));
        WriteFile(work_.Path() / "report.pdf", "common");
    }

    static std::string Page(const std::string& name) {
        return "<html><head><meta charset=\"utf-8\"></head><body>\r\n<p>Здравствуйте, " + name +
               "!</p>\r\n</body></html>\r\n";
    }

    // The sender's argument line with the page and one common attachment.
    static std::vector<std::string> Arguments(int port, const std::string& subject) {
        std::vector<std::string> argv = SenderArguments(port, subject);
        argv.insert(argv.end(), {"-attach", "report.pdf"});
        return argv;
    }

    ProcessResult Run(int port, const std::string& input) {
        WriteFile(work_.Path() / "recipients.txt", input);
        std::vector<std::string> args = Arguments(port, "Здравствуйте, {{Имя}}!");
        args.insert(args.end(), {"-batch", "-per-session", "5000"});
        return RunProcess(args, {"SMTP_USER_PASS=" + kPassword}, work_.Path(),
                          std::chrono::seconds(600), work_.Path() / "recipients.txt");
    }

    TempDir work_;
};

// A thousand recipients, each with their own name in the subject, the page and the To:
// header, some with a file of their own, all over one login and one session.
TEST_F(MailsendPersonalTest, ThousandRecipientsGetTheirOwnMessageOverOneSession) {
    SmtpServer server({.mechanisms = "PLAIN"});
    constexpr int kCount = 1000;
    std::string input;
    for (int i = 1; i <= kCount; ++i) {
        BatchRecipient r;
        r.to = "r" + std::to_string(i) + "@example.test";
        std::string name = "Анна №" + std::to_string(i);
        r.name = name + " Петрова";
        r.subject = "Здравствуйте, " + name + "!";
        r.page = Page(name);
        if (i % 250 == 0) {
            std::string file = "invoice-" + std::to_string(i) + ".pdf";
            WriteFile(work_.Path() / file, "invoice " + std::to_string(i));
            r.attachments.push_back({file, "Schet " + std::to_string(i) + ".pdf"});
        }
        input += sender::FormatBatchRecipient(r);
    }
    ProcessResult r = Run(server.Port(), input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<BatchResult> frames = Results(r.out);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kCount));
    for (int i = 1; i <= kCount; ++i) {
        EXPECT_EQ(frames[i - 1].recipient, "r" + std::to_string(i) + "@example.test");
        EXPECT_TRUE(frames[i - 1].Accepted()) << frames[i - 1].log;
    }
    ASSERT_EQ(server.MessageCount(), kCount);
    std::vector<Received> all = ReadAll(server, kCount);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kCount));
    for (int i = 1; i <= kCount; ++i) {
        SCOPED_TRACE(i);
        const Received& m = all[i - 1];
        std::string name = "Анна №" + std::to_string(i);
        EXPECT_EQ(m.subject, "Здравствуйте, " + name + "!");
        EXPECT_EQ(m.to, name + " Петрова <r" + std::to_string(i) + "@example.test>");
        EXPECT_EQ(m.html, Page(name));
        std::string files = "report.pdf=common";
        if (i % 250 == 0)
            files += ";Schet " + std::to_string(i) + ".pdf=invoice " + std::to_string(i);
        EXPECT_EQ(m.attachments, files);
        EXPECT_EQ(m.session, all[0].session) << "one session for the whole batch";
    }
    std::string commands = server.Commands();
    std::size_t logins = 0;
    for (std::size_t at = commands.find("AUTH PLAIN"); at != std::string::npos;
         at = commands.find("AUTH PLAIN", at + 1))
        ++logins;
    EXPECT_EQ(logins, 1u) << commands;
}

// Plain lines and records mix; a display name with a comma and quotes stays one name; a
// record that cannot be read is refused without losing the lines after it, and a missing
// personal file refuses only its own recipient.
TEST_F(MailsendPersonalTest, RecordsMixWithPlainLinesAndBadOnesFailAlone) {
    SmtpServer server({.mechanisms = "PLAIN"});
    BatchRecipient quoted;
    quoted.to = "q@example.test";
    quoted.name = "Петрова, Анна \"Ромашка\"";
    BatchRecipient missing;
    missing.to = "m@example.test";
    missing.attachments.push_back({"nowhere.pdf", ""});
    const std::string input = "plain@example.test\n" + sender::FormatBatchRecipient(quoted) +
                              "PERSONAL 8\nfoo 1\nx\n" + sender::FormatBatchRecipient(missing) +
                              "last@example.test\n";
    ProcessResult r = Run(server.Port(), input);
    EXPECT_EQ(r.exitCode, 1);
    std::vector<BatchResult> frames = Results(r.out);
    ASSERT_EQ(frames.size(), 5u) << r.err;
    EXPECT_TRUE(frames[0].Accepted()) << frames[0].log;
    EXPECT_TRUE(frames[1].Accepted()) << frames[1].log;
    EXPECT_EQ(frames[2].Outcome(),
              "Error: permanent: unexpected item \"foo\" in the recipient record");
    EXPECT_EQ(frames[3].recipient, "m@example.test");
    EXPECT_TRUE(frames[3].Permanent()) << frames[3].log;
    EXPECT_NE(frames[3].Outcome().find("nowhere.pdf"), std::string::npos) << frames[3].log;
    EXPECT_TRUE(frames[4].Accepted()) << frames[4].log;

    std::vector<Received> all = ReadAll(server, 3);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].to, "plain@example.test");
    EXPECT_EQ(all[0].subject, "Здравствуйте, {{Имя}}!") << "a plain line keeps the -sub text";
    EXPECT_EQ(all[0].html, Page("{{Имя}}"));
    EXPECT_EQ(all[1].to, "\"Петрова, Анна \\\"Ромашка\\\"\" <q@example.test>");
    EXPECT_EQ(all[2].to, "last@example.test");
}

// A record header whose length cannot be read leaves nothing readable after it: it is
// answered and the batch ends there.
TEST_F(MailsendPersonalTest, UnreadableRecordLengthEndsTheBatch) {
    SmtpServer server({.mechanisms = "PLAIN"});
    ProcessResult r = Run(server.Port(), "PERSONAL x1\nto 1\na\n\nafter@example.test\n");
    EXPECT_EQ(r.exitCode, 1);
    std::vector<BatchResult> frames = Results(r.out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Outcome(), "Error: permanent: bad recipient record length");
    EXPECT_EQ(server.MessageCount(), 0);
}

// One process per message: -personal gives the record from a file, and the message is the
// recipient's own just as over a batch; a record for someone else, or with -batch, is refused
// and nothing is sent.
TEST_F(MailsendPersonalTest, OneMessageTakesItsRecordFromAFile) {
    SmtpServer server({.mechanisms = "PLAIN"});
    WriteFile(work_.Path() / "invoice.pdf", "invoice 7");
    BatchRecipient own;
    own.to = "anna@example.test";
    own.name = "Анна Петрова";
    own.subject = "Здравствуйте, Анна!";
    own.page = Page("Анна");
    own.attachments.push_back({"invoice.pdf", "Schet.pdf"});
    WriteFile(work_.Path() / "own.rec", sender::FormatBatchRecord(own));
    auto send = [&](const std::string& to, std::vector<std::string> extra) {
        std::vector<std::string> args = Arguments(server.Port(), "{{Имя}}");
        args.insert(args.end(), {"-personal", "own.rec", "-log", "send.log"});
        if (!to.empty()) args.insert(args.end(), {"-to", to});
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProcess(args, {"SMTP_USER_PASS=" + kPassword}, work_.Path());
    };

    ProcessResult r = send("anna@example.test", {});
    ASSERT_EQ(r.exitCode, 0) << testkit::ReadWholeFile(work_.Path() / "send.log");
    std::vector<Received> all = ReadAll(server, 1);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].subject, "Здравствуйте, Анна!");
    EXPECT_EQ(all[0].to, "Анна Петрова <anna@example.test>");
    EXPECT_EQ(all[0].html, Page("Анна"));
    EXPECT_EQ(all[0].attachments, "report.pdf=common;Schet.pdf=invoice 7");

    r = send("boris@example.test", {});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(testkit::ReadWholeFile(work_.Path() / "send.log")
                  .find("the -personal record is for \"anna@example.test\", not for the -to "
                        "recipients"),
              std::string::npos);
    r = send("", {"-batch"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(server.MessageCount(), 1);
}

}  // namespace
}  // namespace varnolt::sender_test
