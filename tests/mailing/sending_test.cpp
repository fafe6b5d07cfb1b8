#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fake_window.h"
#include "mailing/attachments.h"
#include "mailing/recipient_commands.h"
#include "mailing/sending_run.h"
#include "support/error_latch.h"
#include "support/program.h"
#include "support/text.h"
#include "testkit/fake_operator.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testkit::FakeOperator;
using testkit::FakeWindow;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Works in a fresh folder, as the program works in its current directory.
class WorkFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        old = fs::current_path();
        dir = fs::temp_directory_path() /
              (std::string("varnolt-send-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "Files");
        fs::current_path(dir);
        ResetProgramValues();
        Program().ProgramName = "Varnolt";
        SetError("");
        window.table = &recipients.Data();
    }
    void TearDown() override {
        fs::current_path(old);
        fs::remove_all(dir);
    }
    void Write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A stand-in sender: records its arguments and the password it was given, writes a log.
    void InstallRecordingSender(const std::string& body = "") {
        Write("mailsend",
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> args.txt\n"
              "printf '%s\\n' \"--- $SMTP_USER_PASS\" >> args.txt\n"
              "log=''; while [ $# -gt 0 ]; do [ \"$1\" = -log ] && log=$2; shift; done\n" +
                  body + "printf 'sent ok' > \"$log\"\n");
        fs::permissions("mailsend", fs::perms::owner_all);
    }
    SendSettings Complete() const {
        return {"Subj % 1", "me@x.ru", "p%ss \"word\"", "smtp.x.ru", "25", false};
    }

    fs::path old, dir;
    RecipientTable recipients;
    AttachmentTable attachments;
    FakeOperator op;
    FakeWindow window;
};

TEST(SendSettingsCheck, FirstFailureWithHint) {
    RecipientTable none;
    struct Case {
        SendSettings settings;
        std::string expected;
    } cases[] = {
        {{"", "a", "", "h", "", false},
         "Не указана тема сообщения...\r\n\r\nВыполните пункт меню \"Разное\" - \"Настройки\"."},
        {{"s", "", "", "", "", false},
         "Не указан адрес исходящей почты...\r\n\r\nВыполните пункт меню \"Разное\" - \"Настройки\"."},
        {{"s", "a", "", "", "", false},
         "Не указан пароль исходящей почты...\r\n\r\nВыполните пункт меню \"Разное\" - \"Настройки\"."},
        {{"s", "a", "p", "", "", false},
         "Не указан Ip-адрес исходящей почты...\r\n\r\nВыполните пункт меню \"Разное\" - \"Настройки\"."},
        {{"s", "a", "p", "h", "", false}, "Не указаны получатели..."},
    };
    for (const auto& c : cases) EXPECT_EQ(SendingCheckError(c.settings, none), c.expected);
}

TEST_F(WorkFolderTest, DataChecksInOrder) {
    recipients.AddRecipient("a@x.ru");
    EXPECT_EQ(SendingCheckError(Complete(), recipients), "Не указан текст сообщения...");
    Write("Text.htm", "<html></html>");
    EXPECT_EQ(SendingCheckError(Complete(), recipients),
              "Не найден почтовый модуль...\r\n\r\nПерезапустите программу.");
    InstallRecordingSender();
    EXPECT_EQ(SendingCheckError(Complete(), recipients), "");
}

TEST_F(WorkFolderTest, TemplateCarriesEverythingButThePassword) {
    Write("a.txt", "x");
    AttachmentCommands(attachments, op, window).AddFile((dir / "a.txt").string());
    Write("b.txt", "y");
    AttachmentCommands(attachments, op, window).AddFile((dir / "b.txt").string());
    SendSettings settings = Complete();
    settings.RequireTls = true;
    const SendCommandTemplate t = BuildSendCommandTemplate(settings, attachments);
    const std::vector<std::string> expected = {
        "-to", "q@x.ru", "-user", "me@x.ru", "-from", "me@x.ru", "-auth", "-smtp", "smtp.x.ru",
        "-port", "25", "-sub", "Subj % 1", "+cc", "+bc", "-q", "-separate", ";", "-attach",
        "Text.htm;text/html;i", "-attach", "Files/a.txt", "-attach", "Files/b.txt", "-log",
        "Varnolt.log", "-starttls"};
    EXPECT_EQ(t.ArgumentsFor("q@x.ru"), expected);
    for (const auto& arg : t.arguments) EXPECT_EQ(arg.find("p%ss"), std::string::npos);
    ASSERT_EQ(t.environment.size(), 1u);
    EXPECT_EQ(t.environment[0].first, "SMTP_USER_PASS");
    EXPECT_EQ(t.environment[0].second, "p%ss \"word\"");
}

TEST_F(WorkFolderTest, RunSendsVisibleOkRowsAndStoresLogs) {
    Write("Text.htm", "<html></html>");
    InstallRecordingSender();
    for (const char* a : {"a@x.ru", "", "bad", "q\"uote@x.ru", "pct%@x.ru", "b@x.ru", "hidden@y.ru"})
        recipients.AddRecipient(a);
    recipients.Data().SelectRow(6).SelectColumn(3).SetCell("old comment");
    window.ApplyPanelFilter("MAIL like '*x.ru' or ST > 0");
    recipients.Data().SelectRow(0).SelectColumn(3).SetCell("stale");
    op.questionAnswers = {AnswerYes};

    SendingRun run(recipients, attachments, op, window, [this] { return Complete(); });
    run.B4Click();

    EXPECT_EQ(op.LastOf("AskQuestion").text, "Отправлять без вложенных файлов?");
    EXPECT_EQ(op.LastMessage(), "Рассылка закончена.");
    const auto& lines = recipients.Data().Lines();
    EXPECT_EQ(ExtractToken(lines[0], 3, "\t"), "sent ok");
    EXPECT_EQ(ExtractToken(lines[1], 3, "\t"), "");
    EXPECT_EQ(ExtractToken(lines[3], 3, "\t"), "");  // a quote never reaches the sender
    EXPECT_EQ(ExtractToken(lines[4], 3, "\t"), "");  // nor a percent sign
    EXPECT_EQ(ExtractToken(lines[5], 3, "\t"), "sent ok");
    EXPECT_EQ(ExtractToken(lines[6], 3, "\t"), "old comment");  // filtered out: untouched

    const std::string args = Slurp("args.txt");
    EXPECT_NE(args.find("-to\na@x.ru\n"), std::string::npos);
    EXPECT_NE(args.find("-to\nb@x.ru\n"), std::string::npos);
    EXPECT_EQ(args.find("hidden"), std::string::npos);
    EXPECT_NE(args.find("--- p%ss \"word\""), std::string::npos);
    for (const std::string& arg : SplitTextLines(args)) EXPECT_NE(arg, "p%ss \"word\"");  // not an argument
    EXPECT_FALSE(window.busy);
    EXPECT_EQ(window.busyOnCount, 1);
}

TEST_F(WorkFolderTest, NoAttachmentsAndNoAnswerChangesNothing) {
    Write("Text.htm", "x");
    InstallRecordingSender();
    recipients.AddRecipient("a@x.ru");
    recipients.Data().SelectRow(0).SelectColumn(3).SetCell("keep");
    op.questionAnswers = {AnswerNo};
    SendingRun(recipients, attachments, op, window, [this] { return Complete(); }).B4Click();
    EXPECT_EQ(ExtractToken(recipients.Data().Lines()[0], 3, "\t"), "keep");
    EXPECT_FALSE(fs::exists("args.txt"));
}

TEST_F(WorkFolderTest, FailedCheckShowsTheBoxAndSendsNothing) {
    SendSettings settings = Complete();
    settings.Subject.clear();
    settings.Password.clear();
    SendingRun(recipients, attachments, op, window, [&] { return settings; }).B4Click();
    EXPECT_EQ(op.Messages(),
              std::vector<std::string>{
                  "Не указана тема сообщения...\r\n\r\nВыполните пункт меню \"Разное\" - \"Настройки\"."});
    EXPECT_TRUE(ErrorLatch().ErrorFlag);
}

class StopAfterFirstCheck : public FakeOperator {
public:
    int stopAt = 0;
    int rowsDone = 0;
    bool StopRequested() override { return ++rowsDone >= stopAt; }
};

TEST_F(WorkFolderTest, SenderWithoutLogGivesUnknownAndTheRunGoesOn) {
    Write("Text.htm", "x");
    // Writes no log at all for the second address.
    Write("mailsend", "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = two@x.ru ] && exit 3; done\n"
                      "printf ok > Varnolt.log\n");
    fs::permissions("mailsend", fs::perms::owner_all);
    for (const char* a : {"one@x.ru", "two@x.ru", "three@x.ru", "four@x.ru"}) recipients.AddRecipient(a);
    Write("f.bin", "data");
    AttachmentCommands(attachments, op, window).AddFile((dir / "f.bin").string());
    SendingRun run(recipients, attachments, op, window, [this] { return Complete(); });
    run.B4Click();
    const auto& lines = recipients.Data().Lines();
    EXPECT_EQ(ExtractToken(lines[0], 3, "\t"), "ok");
    EXPECT_EQ(ExtractToken(lines[1], 3, "\t"), "unknown...");
    EXPECT_EQ(ExtractToken(lines[2], 3, "\t"), "ok");
}

TEST_F(WorkFolderTest, StopTakenBetweenRecipients) {
    Write("Text.htm", "x");
    InstallRecordingSender();
    for (int i = 1; i <= 10; ++i) recipients.AddRecipient("r" + std::to_string(i) + "@x.ru");
    Write("f.bin", "data");
    AttachmentCommands(attachments, op, window).AddFile((dir / "f.bin").string());
    StopAfterFirstCheck stopping;
    stopping.stopAt = 3;
    SendingRun(recipients, attachments, stopping, window, [this] { return Complete(); }).B4Click();
    const auto& lines = recipients.Data().Lines();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ExtractToken(lines[i], 3, "\t"), i < 3 ? "sent ok" : "") << i;
    EXPECT_EQ(stopping.LastMessage(), "Рассылка закончена.");
}

TEST_F(WorkFolderTest, AttachmentsCopyUnderLatinNames) {
    AttachmentCommands commands(attachments, op, window);
    fs::create_directories("src");
    Write("src/Отчёт за май.docx", std::string(1234567, 'x'));
    op.fileChoices = {(dir / "src/Отчёт за май.docx").string()};
    commands.B3Click();
    EXPECT_EQ(op.LastOf("ChooseFile").text, "Выберите файл");
    ASSERT_EQ(attachments.Data().Lines().size(), 1u);
    EXPECT_EQ(attachments.Data().Lines()[0], "Отчёт за май.docx\tOtchet za mai.docx\t1234567");
    EXPECT_EQ(fs::file_size("Files/Otchet za mai.docx"), 1234567u);

    // The copy itself, chosen again: no copy, one more row.
    op.fileChoices = {(dir / "Files/Otchet za mai.docx").string()};
    commands.B3Click();
    EXPECT_EQ(attachments.Data().Lines().size(), 2u);
    EXPECT_EQ(fs::file_size("Files/Otchet za mai.docx"), 1234567u);

    // Same send name from a Latin-named file: two rows, one copy (the later file).
    Write("src/Otchet za mai.docx", "later");
    op.fileChoices = {(dir / "src/Otchet za mai.docx").string()};
    commands.B3Click();
    EXPECT_EQ(Slurp("Files/Otchet za mai.docx"), "later");
    EXPECT_EQ(attachments.CopyPaths(),
              (TextArray{"Files/Otchet za mai.docx", "Files/Otchet za mai.docx", "Files/Otchet za mai.docx"}));

    attachments.Data().SetRecNo(2);
    commands.N12Click();
    EXPECT_EQ(attachments.Data().GetRecNo(), 2);
    commands.N12Click();
    commands.N12Click();
    EXPECT_EQ(attachments.Data().RecordCount(), 0);
    EXPECT_TRUE(fs::exists("Files/Otchet za mai.docx"));  // removing a row keeps the copy
}

TEST_F(WorkFolderTest, FailedCopyShowsTheErrorAndAddsNothing) {
    AttachmentCommands commands(attachments, op, window);
    fs::remove_all("Files");
    Write("a.txt", "x");
    op.fileChoices = {(dir / "a.txt").string()};
    commands.B3Click();
    EXPECT_EQ(op.LastMessage(), "Ошибка файла " + (dir / "a.txt").string() + "...");
    EXPECT_EQ(attachments.Data().RecordCount(), 0);
}

TEST(SendName, TransliteratesAndKeepsRowsIntact) {
    EXPECT_EQ(SendNameOf("Письмо.txt"), "Pismo.txt");
    EXPECT_EQ(SendNameOf("a;b\tc.txt"), "a_b_c.txt");
}

}  // namespace
}  // namespace varnolt
