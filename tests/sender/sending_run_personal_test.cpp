// A run over a list with personal fields, through the real sender to a real SMTP server:
// each recipient's own name and file reach only them; a placeholder naming no field stops
// the run before anything is sent; rows the fields cannot fill are told why and skipped.
#include <gtest/gtest.h>

#include "mailing/personal_template.h"
#include "mailing/recipient_commands.h"
#include "sending_run_fixture.h"

namespace varnolt::sender_test {
namespace {

// Both ways of sending: one session for the run, and one sender process per message.
class SendingRunPersonal : public SendingRunE2E, public ::testing::WithParamInterface<bool> {
protected:
    void Load(const TextArray& lines) {
        recipients_.SetListFolder(work_.Path().string());
        RecipientCommands(recipients_, op_, window_).AddRecipientLines(lines);
        op_.calls.clear();
    }
    SendSettings Personal(int port, const std::string& subject) const {
        SendSettings settings = Settings(port, GetParam());
        settings.Subject = subject;
        settings.SubjectTranslit = false;  // Cyrillic subjects kept, names as written
        return settings;
    }
};

TEST_P(SendingRunPersonal, EachRowGetsItsOwnMessageOrSaysWhyNot) {
    SmtpServer server({"PLAIN"});
    WriteFile("Text.htm",
              "<html><head><meta charset=\"utf-8\"></head><body><p>Здравствуйте, "
              "{{Имя|друг}}! {{Компания}}</p></body></html>\r\n");
    WriteFile(work_.Path() / "счёт Анны.txt", "invoice of Anna");
    Load({"#E-mail\tИмя\tКомпания\tВложение",
          "anna@example.test\tАнна <b>\tООО \"Ромашка\"\tсчёт Анны.txt",
          "boris@example.test\tБорис\tАО Вектор\tнет такого.pdf", "vera@example.test\t\tИП Вера",
          "gleb@example.test\tГлеб"});
    op_.questionAnswers = {AnswerYes, AnswerYes};  // send without common files; skip Boris
    SendingRun run(recipients_, attachments_, op_, window_,
                   [&] { return Personal(server.Port(), "Привет, {{Имя}}"); });
    run.SendToRecipients();

    ASSERT_EQ(op_.CountOf("AskQuestion"), 2);
    EXPECT_NE(op_.LastOf("AskQuestion").text.find("Не найдены личные вложения адресатов: 1."),
              std::string::npos)
        << op_.LastOf("AskQuestion").text;
    EXPECT_TRUE(Comment(0).starts_with("Ok: 250")) << Comment(0);
    EXPECT_EQ(Comment(1), MissingAttachmentComment("нет такого.pdf"));
    EXPECT_EQ(Comment(2), EmptyFieldComment("Имя")) << "the subject's {{Имя}} has no default";
    EXPECT_EQ(Comment(3), EmptyFieldComment("Компания"));
    ASSERT_EQ(server.MessageCount(), 1);
    auto m = server.Message(1);
    EXPECT_EQ(m["rcpt_tos"], "anna@example.test");
    EXPECT_EQ(m["to"], "\"Анна <b>\" <anna@example.test>");
    EXPECT_EQ(m["subject"], "Привет, Анна <b>");
    EXPECT_NE(m["html"].find("Здравствуйте, Анна &lt;b&gt;! ООО &quot;Ромашка&quot;</p>"),
              std::string::npos)
        << m["html"];
    ASSERT_EQ(m["attachments"], "1");
    EXPECT_EQ(m["att0_filename"], "schet Anni.txt");
    EXPECT_EQ(m["att0_data"], "invoice of Anna");
    EXPECT_FALSE(fs::exists(Program().SenderRecordFile())) << "no one's data is left behind";
}

TEST_P(SendingRunPersonal, UnknownPlaceholderStopsTheRunBeforeAnything) {
    SmtpServer server({"PLAIN"});
    WriteFile("Text.htm", "<html><body>{{Должность}} {{Имя}}</body></html>");
    Load({"#E-mail\tИмя", "anna@example.test\tАнна"});
    op_.defaultQuestionAnswer = AnswerYes;
    SendingRun run(recipients_, attachments_, op_, window_,
                   [&] { return Personal(server.Port(), "{{ отчество }}, {{Имя}}"); });
    run.SendToRecipients();

    EXPECT_EQ(op_.LastMessage(), UnknownPlaceholdersMessage({"отчество", "Должность"}));
    EXPECT_EQ(op_.CountOf("AskQuestion"), 0) << "nothing is asked before the stop";
    EXPECT_EQ(server.MessageCount(), 0);
    EXPECT_EQ(Comment(0), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, SendingRunPersonal, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& way) {
                             return way.param ? "OneSession" : "ProcessPerMessage";
                         });

}  // namespace
}  // namespace varnolt::sender_test
