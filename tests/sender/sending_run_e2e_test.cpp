// The whole sending run against a real SMTP server: the real sender started once per
// recipient from the working folder, its log stored as the row's comment.
#include <gtest/gtest.h>

#include <filesystem>

#include "document/document_builder.h"
#include "mailing/attachments.h"
#include "mailing/fake_window.h"
#include "mailing/message_page.h"
#include "mailing/sending_run.h"
#include "sender_harness.h"
#include "sending_run_fixture.h"
#include "support/program.h"
#include "support/text.h"
#include "testkit/fake_operator.h"

namespace varnolt::sender_test {
namespace {

TEST_F(SendingRunE2E, EveryOkRecipientGetsOneMessageAndItsLog) {
    SmtpServer server({"CRAM-MD5,LOGIN,PLAIN"});
    const std::string binary = std::string("\x00\x01\xff\xfe", 4) + std::string(70000, 'z');
    WriteFile(work_.Path() / "Отчёт.bin", binary);
    AttachmentCommands(attachments_, op_, window_).AddFile((work_.Path() / "Отчёт.bin").string());

    for (const char* a :
         {"one@example.test", "", "not-an-address", "reject@example.test", "two@example.test"})
        recipients_.AddRecipient(a);
    SendingRun run(recipients_, attachments_, op_, window_,
                   [&] { return Settings(server.Port()); });
    run.SendToRecipients();

    EXPECT_EQ(op_.LastMessage(),
              "Рассылка закончена.\r\nОтправлено: 2, с ошибкой: 1, не отправлялось: 2.");
    ASSERT_EQ(server.MessageCount(), 2);
    for (int n = 1; n <= 2; ++n) {
        auto m = server.Message(n);
        EXPECT_EQ(m["rcpt_tos"], n == 1 ? "one@example.test" : "two@example.test");
        EXPECT_EQ(m["mail_from"], kUser);
        EXPECT_EQ(m["auth_mechanism"], "CRAM-MD5");
        EXPECT_EQ(m["subject"], "Pismo % 100");
        EXPECT_NE(m["html"].find("<h2>Здравствуйте!</h2>"), std::string::npos);
        ASSERT_EQ(m["attachments"], "1");
        EXPECT_EQ(m["att0_filename"], "Otchet.bin");
        EXPECT_EQ(m["att0_data"], binary);
    }
    EXPECT_NE(LastLine(Comment(0)).find("Result: message accepted"), std::string::npos)
        << Comment(0);
    EXPECT_EQ(Comment(1), "");
    EXPECT_EQ(Comment(2), "");
    EXPECT_NE(LastLine(Comment(3)).find("Result: message NOT sent"), std::string::npos)
        << Comment(3);
    EXPECT_NE(LastLine(Comment(4)).find("Result: message accepted"), std::string::npos);
    for (int row = 0; row < 5; ++row) EXPECT_EQ(Comment(row).find(kPassword), std::string::npos);
    // The first line is the outcome, which the grid shows.
    EXPECT_TRUE(Comment(0).starts_with("Ok: 250")) << Comment(0);
    EXPECT_TRUE(Comment(3).starts_with("Error: permanent: ")) << Comment(3);
    EXPECT_TRUE(Comment(4).starts_with("Ok: 250")) << Comment(4);

    // Resending to the failed rows: the comment filter shows exactly them, and a second run
    // walks only those.
    window_.ApplyPanelFilter("TEXT like 'Error*'");
    ASSERT_EQ(recipients_.Data().RecordCount(), 1);
    EXPECT_EQ(recipients_.Data().CellAt(0, 1), "reject@example.test");
    run.SendToRecipients();
    EXPECT_EQ(op_.LastMessage(),
              "Рассылка закончена.\r\nОтправлено: 0, с ошибкой: 1, не отправлялось: 0.");
    EXPECT_EQ(server.MessageCount(), 2);
    EXPECT_TRUE(Comment(0).starts_with("Ok: 250")) << "a hidden row keeps its comment";
    EXPECT_TRUE(Comment(3).starts_with("Error: permanent: ")) << Comment(3);
}

// A server that takes the connection and then goes silent: Stop ends the running send at
// once, the row says so, and the run ends without trying the rest.
TEST_F(SendingRunE2E, StopEndsASendToASilentServer) {
    ServerConfig config{"CRAM-MD5,LOGIN,PLAIN"};
    config.stallAt = "mail";
    SmtpServer server(config);
    for (const char* a : {"one@example.test", "two@example.test"}) recipients_.AddRecipient(a);
    op_.questionAnswers = {AnswerYes};
    op_.onEvents = [&] { op_.stopRequested = true; };
    SendingRun(recipients_, attachments_, op_, window_, [&] {
        return Settings(server.Port());
    }).SendToRecipients();
    // Stopped before it could say where it was: nobody can tell whether the server took it.
    EXPECT_EQ(Comment(0),
              "Unknown: the server may have accepted the message: stopped by the operator during "
              "the send");
    EXPECT_EQ(Comment(1), "");
    EXPECT_EQ(op_.LastMessage(),
              "Рассылка закончена.\r\nОтправлено: 0, исход неизвестен: 1, с ошибкой: 0, не "
              "отправлялось: 1.");
    EXPECT_EQ(server.MessageCount(), 0);
}

class NoWindowPage : public MessagePagePort {
public:
    void ShowMessageTab() override {}
    void ShowPageText(const std::string&, const std::string&) override {}
};

// A document with a picture becomes the page through the Word button's conversion; the
// recipient gets that page with the picture inside the message, referenced by cid.
TEST_F(SendingRunE2E, ADocumentsPictureArrivesInsideTheMessage) {
    SmtpServer server({"CRAM-MD5,LOGIN,PLAIN"});
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR a real enough picture", 38);
    const std::string drawing =
        "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1270000\" cy=\"635000\"/>"
        "<wp:docPr id=\"1\" name=\"p\"/><a:graphic><a:graphicData><pic:pic>"
        "<pic:blipFill><a:blip r:embed=\"rIdPic\"/></pic:blipFill></pic:pic></a:graphicData>"
        "</a:graphic></wp:inline></w:drawing></w:r></w:p>";
    testkit::WriteZip(
        (work_.Path() / "letter.docx").string(),
        testkit::DocxParts(testkit::Paragraph("Здравствуйте!") + drawing,
                           "<Relationship Id=\"rIdPic\" Type=\"http://schemas.openxmlformats.org/"
                           "officeDocument/2006/relationships/image\" Target=\"media/logo.png\"/>",
                           {{"word/media/logo.png", png}}));
    NoWindowPage page;
    ASSERT_TRUE(
        MessagePageCommands(op_, page).ConvertDocument((work_.Path() / "letter.docx").string()))
        << op_.LastMessage();

    recipients_.AddRecipient("one@example.test");
    op_.questionAnswers = {AnswerYes};
    SendingRun(recipients_, attachments_, op_, window_, [&] {
        return Settings(server.Port());
    }).SendToRecipients();
    ASSERT_EQ(server.MessageCount(), 1) << Comment(0);
    auto m = server.Message(1);
    EXPECT_NE(m["html"].find("Здравствуйте!"), std::string::npos);
    EXPECT_EQ(m["rel0_data"], png);
    ASSERT_FALSE(m["rel0_cid"].empty());
    EXPECT_EQ(m["img_srcs"], "cid:" + m["rel0_cid"]);
}

TEST_F(SendingRunE2E, ServerDownLeavesAFailureLogPerRecipient) {
    recipients_.AddRecipient("one@example.test");
    recipients_.AddRecipient("two@example.test");
    op_.questionAnswers = {AnswerYes};  // send without attachments
    const int port = ClosedPort();
    SendingRun(recipients_, attachments_, op_, window_, [&] {
        return Settings(port);
    }).SendToRecipients();
    for (int row = 0; row < 2; ++row) {
        EXPECT_NE(LastLine(Comment(row)).find("Result: message NOT sent"), std::string::npos)
            << Comment(row);
        EXPECT_TRUE(Comment(row).starts_with("Error: temporary: ")) << Comment(row);
    }
}

// The test send says what became of the message: sent and kept, or not sent (a refused
// address) with or without a copy kept; never "sent" for a refusal.
TEST_F(SendingRunE2E, TheTestSendSaysWhetherTheMessageWent) {
    SmtpServer server({"PLAIN"});
    struct Case {
        const char* address;
        const char* lastLine;
    };
    const Case cases[] = {
        {"probe@example.test", "Отправленное письмо сохранено: "},
        {"reject.probe@example.test", "Письмо не отправлено. Его копия сохранена: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        op_.values = {c.address};
        SendingRun(recipients_, attachments_, op_, window_, [&] {
            return Settings(server.Port());
        }).SendTestMessage();
        const auto& shown = op_.LastOf("ShowText");
        ASSERT_FALSE(shown.lines.empty());
        EXPECT_TRUE(shown.lines.back().starts_with(c.lastLine)) << shown.lines.back();
    }
    EXPECT_EQ(server.MessageCount(), 1);
}

}  // namespace
}  // namespace varnolt::sender_test
