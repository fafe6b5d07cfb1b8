/*
 * Runs whole mailings and attachment commands against real files in a temporary folder, with a
 * shell script named mailsend in place of the program that sends mail. A test writes the message
 * text and the script, adds recipients and usually an attachment, scripts the operator's answers,
 * and then starts a run. Results are read back from column 3 of the recipient rows, from the
 * arguments the script noted, from the copies in Files/ and from what the fake operator and window
 * recorded. The current directory, the program values and the error latch belong to the whole
 * process, so each folder test sets them up afresh before it does anything else.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "fake_window.h"
#include "mailing/attachments.h"
#include "mailing/recipient_commands.h"
#include "mailing/sending_run.h"
#include "support/error_latch.h"
#include "support/file_utils.h"
#include "support/program.h"
#include "support/text.h"
#include "testkit/fake_operator.h"
#include "testkit/files.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testkit::FakeOperator;
using testkit::FakeWindow;

// Works in a fresh folder, as the program works in its current directory.
class WorkFolderTest : public ::testing::Test {
protected:
    // The folder is named after the test, and whatever an interrupted earlier run left under that
    // name is deleted first. Files/ has to exist before an attachment is added, because copying
    // into a missing folder fails. The values are reset before the program name is set, so that
    // the reset cannot undo the name.
    void SetUp() override {
        // Taken before the directory changes, so that TearDown has somewhere to return to.
        old = fs::current_path();
        dir = fs::temp_directory_path() /
              (std::string("varnolt-send-") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "Files");
        fs::current_path(dir);
        ResetProgramValues();
        Program().ProgramName = "Varnolt";
        SetError("");
        // The window keeps a plain pointer to the fixture's own table. It is declared after the
        // recipients and so destroyed before them, which keeps the pointer valid for its whole
        // life.
        window.table = &recipients.Data();
    }
    // The process leaves the folder before deleting it. With its current directory gone, the next
    // test's call to current_path() would throw.
    void TearDown() override {
        fs::current_path(old);
        fs::remove_all(dir);
    }
    // Binary mode keeps "\r\n" as written. The temporary stream closes at the end of the
    // statement, so a script is complete on disk before anything can start it. Parent folders are
    // not created here, so a test makes them first.
    void Write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A stand-in sender: records its arguments and the password it was given, writes a log.
    void InstallRecordingSender(const std::string& body = "") {
        // Arguments are appended one to a line, so args.txt gathers every start of the script, and
        // a "-to" line is followed by its address. The loop then finds the path after -log. The
        // body is placed after that and before the log is written, so a body that sleeps holds
        // back the answer while the arguments are already noted.
        Write("mailsend",
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> args.txt\n"
              "printf '%s\\n' \"--- $SMTP_USER_PASS\" >> args.txt\n"
              "log=''; while [ $# -gt 0 ]; do [ \"$1\" = -log ] && log=$2; shift; done\n" +
                  body + "printf 'sent ok' > \"$log\"\n");
        // A file made through a stream has no execute bit, and the script is started as a program.
        fs::permissions("mailsend", fs::perms::owner_all);
    }
    // The stand-in sender answers one recipient per start: the one-process way.
    SendSettings Complete() const {
        // The percent signs, the spaces and the quotes are deliberate: subject and password must
        // come through unchanged, neither read as a format nor split into words.
        SendSettings settings{"Subj % 1", "me@x.ru", "p%ss \"word\"", "smtp.x.ru", "25", false};
        settings.OneSession = false;
        return settings;
    }

    // The working directory to go back to, and the test's own folder.
    fs::path old, dir;
    RecipientTable recipients;
    AttachmentTable attachments;
    FakeOperator op;
    FakeWindow window;
};

// Each case fills in more than the one before, so the expected text shows the order of the checks:
// subject, address, password, host, recipients. The first case lacks a password too, yet only the
// subject is named. The last has an empty port and still gets as far as the recipients. No folder
// is prepared, because the empty list is reported before any file is looked for.
TEST(SendSettingsCheck, FirstFailureWithHint) {
    RecipientTable none;
    struct Case {
        SendSettings settings;
        std::string expected;
    } cases[] = {
        {{"", "a", "", "h", "", false},
         "Не указана тема сообщения...\r\n\r\nВыполните пункт меню \"Разное\" - \"Настройки\"."},
        {{"s", "", "", "", "", false},
         "Не указан адрес исходящей почты...\r\n\r\nВыполните пункт меню \"Разное\" - "
         "\"Настройки\"."},
        {{"s", "a", "", "", "", false},
         "Не указан пароль исходящей почты...\r\n\r\nВыполните пункт меню \"Разное\" - "
         "\"Настройки\"."},
        {{"s", "a", "p", "", "", false},
         "Не указан Ip-адрес исходящей почты...\r\n\r\nВыполните пункт меню \"Разное\" - "
         "\"Настройки\"."},
        {{"s", "a", "p", "h", "", false}, "Не указаны получатели..."},
    };
    for (const auto& c : cases) EXPECT_EQ(SendingCheckError(c.settings, none), c.expected);
}

// Takes up where the settings checks end. Each step supplies just what the last answer asked for,
// the text first and then the sender, and an empty string means that the run may start.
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
    // The command object is a temporary; the rows it adds live in the attachment table, so the
    // second one continues the same list.
    AttachmentCommands(attachments, op, window).AddFile((dir / "a.txt").string());
    Write("b.txt", "y");
    AttachmentCommands(attachments, op, window).AddFile((dir / "b.txt").string());
    SendSettings settings = Complete();
    // Complete() leaves this off. With it on, the expected arguments end in -starttls.
    settings.RequireTls = true;
    const SendCommandTemplate t = BuildSendCommandTemplate(settings, attachments);
    // The order is part of what is checked: the message text is the first -attach, then the copies
    // follow in row order with paths relative to the working folder. The subject with its spaces
    // and percent sign stays a single argument.
    const std::vector<std::string> expected = {"-to",         "q@x.ru",      "-user",
                                               "me@x.ru",     "-from",       "me@x.ru",
                                               "-auth",       "-smtp",       "smtp.x.ru",
                                               "-port",       "25",          "-sub",
                                               "Subj % 1",    "+cc",         "+bc",
                                               "-q",          "-related",    "-separate",
                                               ";",           "-attach",     "Text.htm;text/html;i",
                                               "-attach",     "Files/a.txt", "-attach",
                                               "Files/b.txt", "-log",        "Varnolt.log",
                                               "-starttls"};
    EXPECT_EQ(t.ArgumentsFor("q@x.ru"), expected);
    // Searches inside every argument for the start of the password, so it would also be found as
    // part of a longer value. The environment is the one place where it is expected.
    for (const auto& arg : t.arguments) EXPECT_EQ(arg.find("p%ss"), std::string::npos);
    ASSERT_EQ(t.environment.size(), 1u);
    EXPECT_EQ(t.environment[0].first, "SMTP_USER_PASS");
    EXPECT_EQ(t.environment[0].second, "p%ss \"word\"");
}

TEST_F(WorkFolderTest, RunSendsVisibleOkRowsAndStoresLogs) {
    Write("Text.htm", "<html></html>");
    InstallRecordingSender();
    for (const char* a :
         {"a@x.ru", "", "bad", "q\"uote@x.ru", "pct%@x.ru", "b@x.ru", "hidden@y.ru"})
        recipients.AddRecipient(a);
    // Set on the row that the filter is about to hide, to show later that a run leaves hidden rows
    // alone.
    recipients.Data().SelectRow(6).SelectColumn(3).SetCell("old comment");
    window.ApplyPanelFilter("MAIL like '*x.ru' or ST > 0");
    // Old comments in the first five rows make clearing visible: a row that is skipped must end up
    // empty and not keep "stale".
    for (int row = 0; row < 5; ++row)
        recipients.Data().SelectRow(row).SelectColumn(3).SetCell("stale");
    // With no attachments in the list the run asks before it sends, and this is the answer.
    op.questionAnswers = {AnswerYes};

    SendingRun run(recipients, attachments, op, window, [this] { return Complete(); });
    run.SendToRecipients();

    EXPECT_EQ(op.LastOf("AskQuestion").text, "Отправлять без вложенных файлов?");
    // Two sent (the stand-in's log is no "Ok:" line, so both count as failed); the quote
    // and percent rows were not tried, nor the empty and the invalid one.
    EXPECT_EQ(op.LastMessage(),
              "Рассылка закончена.\r\nОтправлено: 0, с ошибкой: 2, не отправлялось: 4.");
    EXPECT_EQ(op.LastOf("ShowMessageBox").value, static_cast<int>(MessageKind::Information));
    const auto& lines = recipients.Data().Lines();
    EXPECT_EQ(ExtractToken(lines[0], 3, "\t"), "sent ok");
    EXPECT_EQ(ExtractToken(lines[1], 3, "\t"), "");  // an Empty row: cleared, not sent
    EXPECT_EQ(ExtractToken(lines[2], 3, "\t"), "");  // an Invalid row: cleared, not sent
    EXPECT_EQ(ExtractToken(lines[3], 3, "\t"), "");  // a quote never reaches the sender
    EXPECT_EQ(ExtractToken(lines[4], 3, "\t"), "");  // nor a percent sign
    EXPECT_EQ(ExtractToken(lines[5], 3, "\t"), "sent ok");
    EXPECT_EQ(ExtractToken(lines[6], 3, "\t"), "old comment");  // filtered out: untouched

    const std::string args = testkit::ReadWholeFile("args.txt");
    // Address and option are matched together, because the script writes each argument on its own
    // line.
    EXPECT_NE(args.find("-to\na@x.ru\n"), std::string::npos);
    EXPECT_NE(args.find("-to\nb@x.ru\n"), std::string::npos);
    EXPECT_EQ(args.find("hidden"), std::string::npos);
    EXPECT_NE(args.find("--- p%ss \"word\""), std::string::npos);
    // The script prints the password behind "--- ", so a line equal to the bare password could
    // only come from an argument.
    for (const std::string& arg : SplitTextLines(args))
        EXPECT_NE(arg, "p%ss \"word\"");  // not an argument
    EXPECT_FALSE(window.busy);
    EXPECT_EQ(window.busyOnCount, 1);
    // The bar walks every visible row and ends full.
    EXPECT_EQ(window.progressMaximum, 6);
    // Skipped rows move the bar as well: two sent and four not sent give the six positions.
    EXPECT_EQ(window.positions, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(window.progressShown);
}

TEST_F(WorkFolderTest, NoAttachmentsAndNoAnswerChangesNothing) {
    Write("Text.htm", "x");
    InstallRecordingSender();
    recipients.AddRecipient("a@x.ru");
    // The comment must survive a No, so old comments may be cleared only after the question has
    // been answered.
    recipients.Data().SelectRow(0).SelectColumn(3).SetCell("keep");
    op.questionAnswers = {AnswerNo};
    SendingRun(recipients, attachments, op, window, [this] {
        return Complete();
    }).SendToRecipients();
    EXPECT_EQ(ExtractToken(recipients.Data().Lines()[0], 3, "\t"), "keep");
    EXPECT_FALSE(fs::exists("args.txt"));
}

TEST_F(WorkFolderTest, FailedCheckShowsTheBoxAndSendsNothing) {
    SendSettings settings = Complete();
    // Two settings are missing, but a single box is expected, for the subject, which is checked
    // first.
    settings.Subject.clear();
    settings.Password.clear();
    SendingRun(recipients, attachments, op, window, [&] { return settings; }).SendToRecipients();
    EXPECT_EQ(op.Messages(),
              std::vector<std::string>{"Не указана тема сообщения...\r\n\r\nВыполните пункт меню "
                                       "\"Разное\" - \"Настройки\"."});
    EXPECT_EQ(op.LastOf("ShowMessageBox").value, static_cast<int>(MessageKind::Error));
    EXPECT_TRUE(ErrorLatch().ErrorFlag);
}

// Stop pressed once the window has shown a number of rows done.
class StopAfterRows : public FakeOperator {
public:
    // Keeps a reference, so the window must outlive this object. With three rows the answer turns
    // true as soon as positions holds {1, 2, 3}.
    explicit StopAfterRows(const FakeWindow& w, std::size_t rows) : window(w), stopAt(rows) {}
    bool StopRequested() override { return window.positions.size() >= stopAt; }
    const FakeWindow& window;
    std::size_t stopAt;
};

TEST_F(WorkFolderTest, SenderWithoutLogGivesUnknownAndTheRunGoesOn) {
    Write("Text.htm", "x");
    // Writes no log at all for the second address.
    Write("mailsend",
          "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = two@x.ru ] && exit 3; done\n"
          "printf ok > Varnolt.log\n");
    fs::permissions("mailsend", fs::perms::owner_all);
    for (const char* a : {"one@x.ru", "two@x.ru", "three@x.ru", "four@x.ru"})
        recipients.AddRecipient(a);
    // With an attachment in the list the run does not ask whether to send without one, so no
    // answer has to be prepared.
    Write("f.bin", "data");
    AttachmentCommands(attachments, op, window).AddFile((dir / "f.bin").string());
    SendingRun run(recipients, attachments, op, window, [this] { return Complete(); });
    run.SendToRecipients();
    const auto& lines = recipients.Data().Lines();
    EXPECT_EQ(ExtractToken(lines[0], 3, "\t"), "ok");
    EXPECT_EQ(
        ExtractToken(lines[1], 3, "\t"),
        "Unknown: the server may have accepted the message: the sender ended and left no log");
    EXPECT_EQ(ExtractToken(lines[2], 3, "\t"), "ok");
}

TEST_F(WorkFolderTest, StopTakenBetweenRecipients) {
    Write("Text.htm", "x");
    InstallRecordingSender();
    for (int i = 1; i <= 10; ++i) recipients.AddRecipient("r" + std::to_string(i) + "@x.ru");
    Write("f.bin", "data");
    AttachmentCommands(attachments, op, window).AddFile((dir / "f.bin").string());
    for (int row = 0; row < 10; ++row)
        recipients.Data().SelectRow(row).SelectColumn(3).SetCell("old");
    // Takes the place of the fixture's operator for this run, so the closing message is read from
    // it and not from op.
    StopAfterRows stopping(window, 3);
    SendingRun(recipients, attachments, stopping, window, [this] {
        return Complete();
    }).SendToRecipients();
    // Rows 0 to 2 have their log. The other seven were never tried, yet their "old" is gone, so
    // after a stopped run no comment from an earlier round can pass for a result of this one. The
    // three count as failed because "sent ok" does not begin with "Ok:".
    const auto& lines = recipients.Data().Lines();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ExtractToken(lines[i], 3, "\t"), i < 3 ? "sent ok" : "") << i;
    EXPECT_EQ(stopping.LastMessage(),
              "Рассылка закончена.\r\nОтправлено: 0, с ошибкой: 3, не отправлялось: 7.");
}

TEST_F(WorkFolderTest, AttachmentsCopyUnderLatinNames) {
    AttachmentCommands commands(attachments, op, window);
    fs::create_directories("src");
    // The size is an unusual one so that the third column of the row can be checked exactly.
    Write("src/Отчёт за май.docx", std::string(1234567, 'x'));
    op.fileChoices = {(dir / "src/Отчёт за май.docx").string()};
    commands.AddAttachment();
    EXPECT_EQ(op.LastOf("ChooseFile").text, "Выберите файл");
    ASSERT_EQ(attachments.Data().Lines().size(), 1u);
    EXPECT_EQ(attachments.Data().Lines()[0], "Отчёт за май.docx\tOtchet za mai.docx\t1234567");
    EXPECT_EQ(fs::file_size("Files/Otchet za mai.docx"), 1234567u);

    // The copy itself, chosen again: no copy, one more row.
    op.fileChoices = {(dir / "Files/Otchet za mai.docx").string()};
    // Source and target are the same file here. Copying it onto itself could destroy it, so the
    // size is checked again afterwards.
    commands.AddAttachment();
    EXPECT_EQ(attachments.Data().Lines().size(), 2u);
    EXPECT_EQ(fs::file_size("Files/Otchet za mai.docx"), 1234567u);

    // Same send name from another file: its own copy under a free name, nothing replaced.
    Write("src/Otchet za mai.docx", "later");
    op.fileChoices = {(dir / "src/Otchet za mai.docx").string()};
    commands.AddAttachment();
    EXPECT_EQ(fs::file_size("Files/Otchet za mai.docx"), 1234567u);
    EXPECT_EQ(testkit::ReadWholeFile("Files/Otchet za mai-2.docx"), "later");
    // The row keeps the person's own file name first, then the name it is sent under, then the
    // size: "later" is 5 bytes.
    EXPECT_EQ(attachments.Data().Lines()[2], "Otchet za mai.docx\tOtchet za mai-2.docx\t5");
    // The first file chosen again shares its copy.
    op.fileChoices = {(dir / "src/Отчёт за май.docx").string()};
    commands.AddAttachment();
    // Four rows share two copies: rows 1, 2 and 4 use the first one, and row 3 has the "-2" copy.
    EXPECT_EQ(attachments.CopyPaths(),
              (TextArray{"Files/Otchet za mai.docx", "Files/Otchet za mai.docx",
                         "Files/Otchet za mai-2.docx", "Files/Otchet za mai.docx"}));

    // A copy goes with the last row that sends it, and not before.
    attachments.Data().SetRecordNumber(2);
    commands.RemoveAttachment();
    // The position stays at 2 after the removal, so it now names the row that moved up, the one
    // with the "-2" copy. The next call removes that one without a new selection.
    EXPECT_EQ(attachments.Data().RecordNumber(), 2);
    EXPECT_TRUE(fs::exists("Files/Otchet za mai.docx"));
    commands.RemoveAttachment();  // the only row of the "-2" copy
    EXPECT_FALSE(fs::exists("Files/Otchet za mai-2.docx"));
    EXPECT_EQ(attachments.CopyPaths(),
              (TextArray{"Files/Otchet za mai.docx", "Files/Otchet za mai.docx"}));
    commands.RemoveAttachment();
    EXPECT_TRUE(fs::exists("Files/Otchet za mai.docx"));
    commands.RemoveAttachment();
    EXPECT_EQ(attachments.Data().RecordCount(), 0);
    EXPECT_FALSE(fs::exists("Files/Otchet za mai.docx"));
    EXPECT_TRUE(fs::exists("src/Отчёт за май.docx"));  // the person's own file stays
    EXPECT_TRUE(fs::exists("src/Otchet za mai.docx"));
}

// A copy left in Files/ (by an earlier session, or a file removed and another of the same
// name chosen) is no file of any row: a different file of that name replaces it, or every
// recipient would get the old one.
TEST_F(WorkFolderTest, ADifferentFileOfTheSameNameReplacesAStaleCopy) {
    AttachmentCommands commands(attachments, op, window);
    Write("Files/report.pdf", "stale copy of last week");
    fs::create_directories("this week");
    Write("this week/report.pdf", "this week");
    // A failed add must end the test here, because the first row is read by index below.
    ASSERT_TRUE(commands.AddFile((dir / "this week/report.pdf").string()));
    EXPECT_EQ(attachments.CopyPaths(), (TextArray{"Files/report.pdf"}));
    // No "-2" name this time: that is for a name which another row still uses, and no row uses
    // this copy.
    EXPECT_EQ(testkit::ReadWholeFile("Files/report.pdf"), "this week");
    EXPECT_EQ(ExtractToken(attachments.Data().Lines()[0], AttachmentTable::ColSize, "\t"), "9");

    // Removed, and another file of that name chosen: the new one is sent.
    commands.RemoveAttachment();
    fs::create_directories("next week");
    Write("next week/report.pdf", "next week's");
    ASSERT_TRUE(commands.AddFile((dir / "next week/report.pdf").string()));
    EXPECT_EQ(attachments.CopyPaths(), (TextArray{"Files/report.pdf"}));
    EXPECT_EQ(testkit::ReadWholeFile("Files/report.pdf"), "next week's");
}

TEST_F(WorkFolderTest, FailedCopyShowsTheErrorAndAddsNothing) {
    AttachmentCommands commands(attachments, op, window);
    // Makes the copy fail while the source itself is in order. The message names the source path,
    // and no row may be added for a copy that does not exist.
    fs::remove_all("Files");
    Write("a.txt", "x");
    op.fileChoices = {(dir / "a.txt").string()};
    commands.AddAttachment();
    EXPECT_EQ(op.LastMessage(), "Ошибка файла " + (dir / "a.txt").string() + "...");
    EXPECT_EQ(attachments.Data().RecordCount(), 0);
}

// A semicolon separates the parts of an -attach value, so it becomes "_" in the send name. Both
// files then want a_b.txt; the second gets "-2" before its extension, and the contents show that
// neither overwrote the other.
TEST_F(WorkFolderTest, SeparatorNamesThatMeetGetTheirOwnCopies) {
    AttachmentCommands commands(attachments, op, window);
    Write("a;b.txt", "semicolon");
    Write("a_b.txt", "underscore");
    ASSERT_TRUE(commands.AddFile((dir / "a;b.txt").string()));
    ASSERT_TRUE(commands.AddFile((dir / "a_b.txt").string()));
    EXPECT_EQ(attachments.CopyPaths(), (TextArray{"Files/a_b.txt", "Files/a_b-2.txt"}));
    EXPECT_EQ(testkit::ReadWholeFile("Files/a_b.txt"), "semicolon");
    EXPECT_EQ(testkit::ReadWholeFile("Files/a_b-2.txt"), "underscore");
}

TEST_F(WorkFolderTest, NameAtTheFileSystemLimitCanBeAttached) {
    // 251 letters and the four characters of ".txt". A temporary copy named by adding anything to
    // this name would pass the limit and could not be created.
    const std::string name = std::string(251, 'n') + ".txt";  // 255 bytes
    Write(name, "long");
    ASSERT_TRUE(AttachmentCommands(attachments, op, window).AddFile((dir / name).string()));
    EXPECT_EQ(testkit::ReadWholeFile(fs::path("Files") / name), "long");
    EXPECT_EQ(fs::directory_iterator("Files")->path().filename(), name);  // no temporary left
}

// While one command runs, every command that changes the lists or sends refuses to start
// and only says so; nothing is asked, loaded, deleted or sent.
TEST_F(WorkFolderTest, CommandsRefuseToStartWhileOneRuns) {
    Write("Text.htm", "x");
    InstallRecordingSender();
    recipients.AddRecipient("a@x.ru");
    recipients.AddRecipient("b@x.ru");
    Write("list.txt", "c@x.ru\r\n");
    Write("f.bin", "data");
    ASSERT_TRUE(AttachmentCommands(attachments, op, window).AddFile((dir / "f.bin").string()));
    // Clipboard, file choices and the Yes are all prepared, so a command that started by mistake
    // would not stop for want of an answer but would change a list, write a file or leave a call
    // in op.
    op.clipboard = "d@x.ru";
    op.fileChoices = {(dir / "list.txt").string(), (dir / "f.bin").string()};
    op.saveFileChoices = {(dir / "saved.txt").string()};
    op.defaultQuestionAnswer = AnswerYes;

    RecipientCommands commands(recipients, op, window);
    AttachmentCommands attachmentCommands(attachments, op, window);
    SendingRun run(recipients, attachments, op, window, [this] { return Complete(); });
    // Returns copies of the lines, so that "before" does not change along with the table.
    const auto rows = [&] {
        return std::vector<std::string>(recipients.Data().Lines().begin(),
                                        recipients.Data().Lines().end());
    };
    const std::vector<std::string> before = rows();
    {
        // Stands for a running command until the end of the block; its destructor lets the others
        // start again.
        const ExclusiveCommand running(window);
        ASSERT_FALSE(running.Refused());
        commands.LoadRecipientList();
        commands.PasteRecipients();
        commands.InsertRecipient();
        commands.DeleteCurrentRecipient();
        commands.DeleteRecipientList();
        commands.SaveRecipientList();
        commands.CommitMailEdit("e@x.ru");
        attachmentCommands.AddAttachment();
        attachmentCommands.RemoveAttachment();
        run.SendToRecipients();
    }
    // One notice for each of the ten calls above. These go through the window, which is why op may
    // have no calls at all.
    EXPECT_EQ(window.commandRunningNotices, 10);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(attachments.Data().RecordCount(), 1);
    EXPECT_TRUE(op.calls.empty());
    EXPECT_FALSE(fs::exists("args.txt"));
    EXPECT_FALSE(fs::exists("saved.txt"));
    // Once it has ended, commands run again.
    commands.InsertRecipient();
    EXPECT_EQ(recipients.Data().RecordCount(), 3);
}

// Send pressed again, the list deleted and a paste tried while the first send runs: each
// recipient still gets exactly one message and the list stays as it was.
TEST_F(WorkFolderTest, SecondPressDuringARunMailsNobodyTwice) {
    Write("Text.htm", "x");
    // The pause keeps the sender alive long enough for the run to process events, and the commands
    // in the hook are called from there.
    InstallRecordingSender("sleep 0.2\n");
    for (const char* a : {"a@x.ru", "b@x.ru", "c@x.ru"}) recipients.AddRecipient(a);
    Write("f.bin", "data");
    ASSERT_TRUE(AttachmentCommands(attachments, op, window).AddFile((dir / "f.bin").string()));
    op.clipboard = "d@x.ru";
    op.defaultQuestionAnswer = AnswerYes;
    RecipientCommands commands(recipients, op, window);
    SendingRun run(recipients, attachments, op, window, [this] { return Complete(); });
    op.onEvents = [&] {
        run.SendToRecipients();
        commands.DeleteRecipientList();
        commands.PasteRecipients();
    };
    run.SendToRecipients();
    const TextArray args = SplitTextLines(testkit::ReadWholeFile("args.txt"));
    // The script notes "-to" once for each start, so the count is the number of messages sent.
    EXPECT_EQ(std::count(args.begin(), args.end(), "-to"), 3);
    // Only the closing summary; the three refusals are counted as window notices.
    EXPECT_EQ(op.Messages().size(), 1u);
    EXPECT_EQ(window.commandRunningNotices, 3);
    EXPECT_EQ(recipients.Data().RecordCount(), 3);
}

// The operator moves to another row during the first send: every log still lands in the
// row that was sent, and the current row stays where the operator put it.
TEST_F(WorkFolderTest, LogLandsInTheSentRowWhateverIsCurrent) {
    Write("Text.htm", "x");
    Write("mailsend",
          "#!/bin/sh\nsleep 0.2\nlog=''; to=''\n"
          "while [ $# -gt 0 ]; do [ \"$1\" = -log ] && log=$2; [ \"$1\" = -to ] && to=$2; shift; "
          "done\n"
          "printf 'Ok: 250 for %s\\r\\ntranscript\\tmore' \"$to\" > \"$log\"\n");
    fs::permissions("mailsend", fs::perms::owner_all);
    for (const char* a : {"a@x.ru", "b@x.ru", "c@x.ru", "bad", "e@x.ru"})
        recipients.AddRecipient(a);
    Write("f.bin", "data");
    ASSERT_TRUE(AttachmentCommands(attachments, op, window).AddFile((dir / "f.bin").string()));
    // Moves to the row of "bad", which is not sent. A log written to the current row would land
    // there and show.
    op.onEvents = [&] { recipients.Data().SetRecordNumber(4); };
    SendingRun(recipients, attachments, op, window, [this] {
        return Complete();
    }).SendToRecipients();
    const auto& lines = recipients.Data().Lines();
    for (int i : {0, 1, 2, 4}) {
        const std::string address = ExtractToken(lines[i], 1, "\t");
        // The log keeps its line break, but its tab arrives as a space, because a tab separates
        // the columns of a row.
        EXPECT_EQ(ExtractToken(lines[i], 3, "\t"),
                  "Ok: 250 for " + address + "\r\ntranscript more");
        // The row of "bad" got no log, so its number of columns is the measure for the others.
        EXPECT_EQ(TokenCount(lines[i], "\t"), TokenCount(lines[3], "\t")) << "row split by a tab";
    }
    EXPECT_EQ(ExtractToken(lines[3], 3, "\t"), "");
    EXPECT_EQ(recipients.Data().RecordNumber(), 4);
    EXPECT_EQ(op.LastMessage(),
              "Рассылка закончена.\r\nОтправлено: 4, с ошибкой: 0, не отправлялось: 1.");
}

TEST_F(WorkFolderTest, StopEndsAStalledSendAndTheRun) {
    Write("Text.htm", "x");
    // Ignores SIGTERM, so only the SIGKILL that follows ends it.
    InstallRecordingSender("trap '' TERM\nsleep 30 & wait\nsleep 30\n");
    for (const char* a : {"a@x.ru", "b@x.ru"}) recipients.AddRecipient(a);
    Write("f.bin", "data");
    ASSERT_TRUE(AttachmentCommands(attachments, op, window).AddFile((dir / "f.bin").string()));
    // Stop comes from inside the first send, not between two recipients, so this run has to end a
    // sender that is still working.
    op.onEvents = [&] { op.stopRequested = true; };
    const auto started = std::chrono::steady_clock::now();
    SendingRun(recipients, attachments, op, window, [this] {
        return Complete();
    }).SendToRecipients();
    // Two seconds of grace, then the sender is killed: not the thirty it asked for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    const auto& lines = recipients.Data().Lines();
    // The sender was killed before it answered, so the outcome stays open. The summary then has a
    // part of its own for unknown results, which the summaries of the other runs do not show.
    EXPECT_EQ(ExtractToken(lines[0], 3, "\t"),
              "Unknown: the server may have accepted the message: stopped by the operator during "
              "the send");
    EXPECT_EQ(ExtractToken(lines[1], 3, "\t"), "");
    EXPECT_EQ(op.LastMessage(),
              "Рассылка закончена.\r\nОтправлено: 0, исход неизвестен: 1, с ошибкой: 0, не "
              "отправлялось: 1.");
    EXPECT_FALSE(window.busy);
}

TEST(SendName, TransliteratesAndKeepsRowsIntact) {
    EXPECT_EQ(SendNameOf("Письмо.txt"), "Pismo.txt");
    // Semicolon and tab would otherwise split an -attach value and a table row.
    EXPECT_EQ(SendNameOf("a;b\tc.txt"), "a_b_c.txt");
}

// The same in one session: a sender that ignores SIGTERM is killed after the grace, and
// one that still answers inside the grace gives its answer and is ended all the same.
TEST_F(WorkFolderTest, StopEndsTheSessionsSenderWhateverItDoes) {
    Write("Text.htm", "x");
    Write("f.bin", "data");
    ASSERT_TRUE(AttachmentCommands(attachments, op, window).AddFile((dir / "f.bin").string()));
    for (const char* a : {"a@x.ru", "b@x.ru"}) recipients.AddRecipient(a);
    SendSettings settings = Complete();
    // In this mode the script reads the recipient from its standard input and answers on its
    // standard output, where the other tests pass arguments and read a log file.
    settings.OneSession = true;
    struct Case {
        const char* onTerm;  // what the stand-in does on SIGTERM before it sleeps on
        const char* comment;
    };
    // In the raw string "\n" reaches the shell's printf as written. The answer repeats the
    // recipient line that was read and gives the length of the text after it: "Error: temporary:
    // stopped by SIGTERM at MAIL" is 44 bytes. The ":" case does nothing on the signal, so no
    // answer arrives and the outcome is unknown.
    const Case cases[] = {
        {":",
         "Unknown: the server may have accepted the message: stopped by the operator during the "
         "send"},
        {R"(printf 'RESULT %s 44\nError: temporary: stopped by SIGTERM at MAIL' "$r")",
         "Error: temporary: stopped by SIGTERM at MAIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onTerm);
        // The stand-in says it is ready (its trap set, the recipient read) by writing its pid;
        // Stop comes only then, so a busy machine cannot signal it before the trap is set.
        Write("mailsend", std::string("#!/bin/sh\nonterm() { ") + c.onTerm +
                              "; }\ntrap onterm TERM\nread r\necho $$ > sender.pid\nsleep 30 & "
                              "wait\nsleep 30 & wait\nsleep 30\n");
        fs::permissions("mailsend", fs::perms::owner_all);
        // The pid file of the case before would look like a sender that is ready, and Stop would
        // come before the new one had set its trap.
        fs::remove("sender.pid");
        // Clears the first row's comment from the case before, so that what is read below comes
        // from this run.
        recipients.Data().SetCellByBookmark(1, 3, "");
        op.questionAnswers = {AnswerNo};  // a second round: everyone again
        op.stopRequested = false;
        // Sets itself up again until the pid file appears. It refers to itself by reference and
        // therefore needs a named variable that outlives the run.
        std::function<void()> stopWhenReady = [&] {
            if (fs::exists("sender.pid"))
                op.stopRequested = true;
            else
                op.onEvents = stopWhenReady;
        };
        op.onEvents = stopWhenReady;
        const auto started = std::chrono::steady_clock::now();
        SendingRun(recipients, attachments, op, window, [&] {
            return settings;
        }).SendToRecipients();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
        EXPECT_EQ(ExtractToken(recipients.Data().Lines()[0], 3, "\t"), c.comment);
        EXPECT_EQ(ExtractToken(recipients.Data().Lines()[1], 3, "\t"), "");
        std::string pid;
        ASSERT_TRUE(ReadFileText("sender.pid", pid));
        // Signal 0 sends nothing and only asks whether the process exists. A child that has ended
        // but was not waited for would still be found, so this also needs the run to have
        // collected it.
        EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the sender still runs";
    }
}

}  // namespace
}  // namespace varnolt
