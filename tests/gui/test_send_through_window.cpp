// What a person does, through the real main window: a list loaded from a file, a file
// attached, Send pressed; a real SMTP server on loopback receives one message per Ok
// recipient and every row's comment holds its sender's log.
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <deque>
#include <filesystem>
#include <set>

#include "gui/condition_grid.h"
#include "gui/main_window.h"
#include "gui/record_store_model.h"
#include "gui_test_main.h"
#include "gui_test_support.h"
#include "mailing/send_journal.h"
#include "mailing/sending_run.h"
#include "program/settings.h"
#include "sender/sender_harness.h"
#include "support/error_latch.h"
#include "support/program.h"
#include "support/text.h"

using namespace varnolt;
using varnolt::testing::RecordingOperator;
namespace st = varnolt::sender_test;
namespace fs = std::filesystem;

namespace {

// Sends mail through a whole MainWindow to an SMTP server on loopback, and compares what the
// server received with what the recipient table shows. PersonOperator stands in for the person:
// values set beforehand answer the dialogs, and what the program asks or shows is recorded. A test
// starts a server, points the global settings at its port, fills the recipient table, triggers a
// button or action, and then reads messages, comments and boxes. The tests share one working
// folder and one set of settings, so each writes its own page and sets its own server before
// sending.
class PersonOperator : public RecordingOperator {
public:
    // Answers for ChooseFile, handed out from the front, so their order has to match the order of
    // the clicks. Once the queue is empty, the answer is an empty string.
    std::deque<std::string> files;
    std::string typed;
    std::vector<std::string> questions;
    std::vector<std::string> shownTexts;
    std::string EnterValue(const std::string&, int, const std::string&) override { return typed; }
    bool ShowText(const std::string&, const TextArray& lines, bool) override {
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        shownTexts.push_back(all);
        return true;
    }
    // Yes to each question lets a run go on; a test looks in questions afterwards to see what was
    // asked.
    QuestionAnswer AskQuestion(bool, const std::string& text) override {
        questions.push_back(text);
        return AnswerYes;
    }
    std::string ChooseFile(const std::string&, const std::string&, const std::string&,
                           int) override {
        if (files.empty()) return {};
        std::string next = files.front();
        files.pop_front();
        return next;
    }
};

}  // namespace

class SendThroughWindowTest : public QObject {
    Q_OBJECT

    st::TempDir work_;

    // The settings of a run through this server (in memory; the window reads them at Send).
    static void SendThrough(const st::SmtpServer& server) {
        // A reference to the shared settings, so the assignments take effect for the window too
        // and stay until something overwrites them. Each server has its own port, hence a fresh
        // call for each.
        SettingsValues& settings = Settings();
        settings.Subject = "Pismo";
        settings.SenderAddress = st::kUser;
        settings.Password = st::kPassword;
        settings.SmtpServer = "127.0.0.1";
        settings.SmtpPort = std::to_string(server.Port());
    }

private slots:
    void initTestCase() {
        // Both folders are redirected before a window is created, which keeps the tests away from
        // the configuration and data of the user running them.
        qputenv("XDG_CONFIG_HOME", (work_.Path() / "config").string().c_str());
        qputenv("XDG_DATA_HOME", (work_.Path() / "data").string().c_str());
        // The current folder holds for the whole process. The copy of mailsend and later relative
        // names such as Text.htm and f.txt resolve here, so it must be set before they are used.
        fs::current_path(work_.Path());
        fs::create_directories("Files");
        fs::copy_file(st::MailsendPath(), "mailsend");
        Program().ProgramName = "Varnolt";
        Program().BrandName = "Brenlow";
        ResetErrorLatch();
    }

    void listAttachmentSend() {
        st::SmtpServer server({"CRAM-MD5,LOGIN,PLAIN"});
        SendThrough(server);

        st::WriteFile("Text.htm",
                      "<html><head><meta charset=\"utf-8\"></head><body>Привет</body></html>");
        // Five pieces for three rows: the blank line gives none, and the last address repeats the
        // first in another case. What remains is first, the invalid text, and second, in that
        // order.
        st::WriteFile("list.txt",
                      "First@Example.test\r\n\r\nnot an address\r\nsecond@example.test; "
                      "first@example.test\r\n");
        st::WriteFile("Счёт.pdf", "%PDF-1.4 test");

        PersonOperator op;
        op.files = {(work_.Path() / "list.txt").string(), (work_.Path() / "Счёт.pdf").string()};
        MainWindow w(&op);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        w.findChild<QToolButton*>(QStringLiteral("loadListButton"))->click();
        QCOMPARE(w.Recipients().Data().RecordCount(), 3);
        QCOMPARE(w.Recipients().InvalidCount(), 1);
        w.findChild<QToolButton*>(QStringLiteral("addAttachmentButton"))->click();
        QCOMPARE(w.Attachments().Data().RecordCount(), 1);
        w.findChild<QToolButton*>(QStringLiteral("sendButton"))->click();

        // The invalid row counts as not sent rather than as a failure: 2 + 0 + 1 makes the 3 rows.
        QCOMPARE(
            op.boxes.back().text,
            std::string("Рассылка закончена.\r\nОтправлено: 2, с ошибкой: 0, не отправлялось: 1."));
        QCOMPARE(server.MessageCount(), 2);
        for (int n = 1; n <= 2; ++n) {
            auto m = server.Message(n);
            QCOMPARE(m["rcpt_tos"],
                     std::string(n == 1 ? "first@example.test" : "second@example.test"));
            QCOMPARE(m["subject"], std::string("Pismo"));
            QVERIFY(m["html"].find("Привет") != std::string::npos);
            // The attachment's Cyrillic name is sent in Latin letters: Счёт.pdf becomes Schet.pdf.
            QCOMPARE(m["att0_filename"], std::string("Schet.pdf"));
            QCOMPARE(m["att0_data"], std::string("%PDF-1.4 test"));
        }
        // Tokens count from 1 and rows from 0: token 1 of a line is the address, token 3 the
        // comment with the sender's log.
        const auto& lines = w.Recipients().Data().Lines();
        QVERIFY(st::LastLine(ExtractToken(lines[0], 3, "\t")).find("message accepted") !=
                std::string::npos);
        QCOMPARE(ExtractToken(lines[1], 3, "\t"), std::string());  // the invalid row
        QVERIFY(st::LastLine(ExtractToken(lines[2], 3, "\t")).find("message accepted") !=
                std::string::npos);
        // The grid shows the outcome: the comment's first line.
        const QString shown = w.RecipientModel()->data(w.RecipientModel()->index(0, 2)).toString();
        QVERIFY2(shown.startsWith(QStringLiteral("Ok: ")), qPrintable(shown));
        const std::string comment = ExtractToken(lines[0], 3, "\t");
        QCOMPARE(shown.toStdString(), comment.substr(0, comment.find_first_of("\r\n")));
        // A taller row shows the log from its top.
        QTest::keyClick(w.RecipientGrid(), Qt::Key_Down, Qt::ShiftModifier);
        QVERIFY(
            w.RecipientModel()->data(w.RecipientModel()->index(0, 2)).toString().contains('\n'));
    }

    // Send pressed a second time and another row clicked while the first message is on its
    // way: every Ok recipient gets one message, each log lands in its own row, and the
    // current row stays where the click put it.
    void secondPressAndClicksDuringTheFirstSend() {
        st::SmtpServer server({"CRAM-MD5,LOGIN,PLAIN"});
        st::WriteFile("Text.htm", "<html><body>x</body></html>");

        PersonOperator op;
        MainWindow w(&op);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The window loads the stored settings when it opens; these come after.
        SendThrough(server);
        for (const char* a : {"one@example.test", "two@example.test", "three@example.test", "bad"})
            w.Recipients().AddRecipient(a);
        w.RecipientsChanged();
        st::WriteFile("f.txt", "attached");
        QVERIFY(w.AttachmentFileCommands().AddFile((work_.Path() / "f.txt").string()));

        auto* send = w.findChild<QToolButton*>(QStringLiteral("sendButton"));
        bool pressedAgain = false;
        // Queued before the click, the lambda runs only when events are processed. send->click()
        // does not return until the run ends, but events are processed meanwhile, so the lambda
        // lands inside the first run. If it did not, pressedAgain would still be false at the
        // check below.
        QTimer::singleShot(0, &w, [&] {
            pressedAgain = w.Busy();
            send->click();
            const QRect cell = w.RecipientGrid()->visualRect(w.RecipientModel()->index(3, 0));
            QTest::mouseClick(w.RecipientGrid()->viewport(), Qt::LeftButton, {}, cell.center());
        });
        send->click();

        QVERIFY(pressedAgain);
        QCOMPARE(server.MessageCount(), 3);
        int endBoxes = 0;
        // starts_with gives true or false, added as 1 or 0. One closing box means that the second
        // press started no run of its own.
        for (const auto& box : op.boxes) endBoxes += box.text.starts_with("Рассылка закончена.");
        QCOMPARE(endBoxes, 1);
        const auto& lines = w.Recipients().Data().Lines();
        for (int row = 0; row < 3; ++row) {
            const std::string comment = ExtractToken(lines[row], 3, "\t");
            QVERIFY2(comment.starts_with("Ok: "), comment.c_str());
            QVERIFY2(comment.find(ExtractToken(lines[row], 1, "\t")) != std::string::npos,
                     comment.c_str());
        }
        QCOMPARE(ExtractToken(lines[3], 3, "\t"), std::string());
        // Record numbers start at 1 and grid rows at 0, so 4 and 3 are the same row, the one that
        // was clicked.
        QCOMPARE(w.Recipients().Data().RecordNumber(), 4);
        QCOMPARE(w.RecipientGrid()->currentIndex().row(), 3);
    }

    // After a run in which some sends failed, the condition "Комментарий" like "Error"
    // shows exactly the failed rows, and Send mails those only.
    void resendToTheFailedRowsOnly() {
        st::SmtpServer first({"PLAIN"});
        st::WriteFile("Text.htm", "<html><body>x</body></html>");
        PersonOperator op;
        MainWindow w(&op);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        SendThrough(first);
        const char* addresses[] = {"one@example.test", "reject.a@example.test", "two@example.test",
                                   "reject.b@example.test", "bad"};
        for (const char* a : addresses) w.Recipients().AddRecipient(a);
        w.RecipientsChanged();
        auto* send = w.findChild<QToolButton*>(QStringLiteral("sendButton"));
        send->click();
        QCOMPARE(first.MessageCount(), 2);
        RecordStore& table = w.Recipients().Data();
        // Lines() keeps the full table in its original order even while a filter is on, so
        // comment(3) is reject.b before and after filtering.
        const auto comment = [&](int line) { return ExtractToken(table.Lines()[line], 3, "\t"); };
        QVERIFY2(comment(1).starts_with("Error: permanent"), comment(1).c_str());
        const std::string okLog = comment(0);

        // The person opens the filter and enters the condition with keys.
        QTest::keyClick(w.RecipientGrid(), Qt::Key_F3);
        ConditionGrid* grid = w.Conditions();
        // Alt+Down opens the list of the current cell and Return takes the chosen item. A text
        // that is not found gives a null item from value(0). A failing QVERIFY here leaves the
        // lambda only, not the test.
        const auto pick = [&](const QString& text) {
            QTest::keyClick(grid->Editor(), Qt::Key_Down, Qt::AltModifier);
            QListWidget* list = grid->DropDown();
            QVERIFY(list != nullptr);
            list->setCurrentItem(list->findItems(text, Qt::MatchExactly).value(0));
            QTest::keyClick(grid->Editor(), Qt::Key_Return);
        };
        // A condition is entered from left to right, field, operator, value; the Right key moves
        // to the next cell before each new part.
        pick(QStringLiteral("Комментарий"));
        QTest::keyClick(grid->Editor(), Qt::Key_Right);
        pick(QStringLiteral("like"));
        QTest::keyClick(grid->Editor(), Qt::Key_Right);
        QTest::keyClicks(grid->Editor(), QStringLiteral("Error"));
        w.findChild<QToolButton*>(QStringLiteral("applyFilter"))->click();
        // The title Комментарий becomes the field name TEXT, and the typed Error gets a trailing
        // *, so comments that begin with Error match.
        QCOMPARE(w.FilterText(), std::string("TEXT like 'Error*' "));
        QCOMPARE(table.RecordCount(), 2);
        // A bookmark keeps the row's number in the full table, counted from 1: filtered rows 0 and
        // 1 are rows 2 and 4.
        QCOMPARE(table.Bookmark(0), 2);
        QCOMPARE(table.Bookmark(1), 4);

        st::SmtpServer second({"PLAIN"});
        SendThrough(second);
        send->click();
        // Both addresses are refused again, so no message arrives to be counted. The MAIL commands
        // show the attempts instead; at + 1 moves the search past the match just found.
        std::string commands = second.Commands();
        int mails = 0;
        for (std::size_t at = commands.find("MAIL"); at != std::string::npos;
             at = commands.find("MAIL", at + 1))
            ++mails;
        QCOMPARE(mails, 2);
        QCOMPARE(second.MessageCount(), 0);
        QCOMPARE(comment(0), okLog);
        QVERIFY2(comment(3).starts_with("Error: permanent"), comment(3).c_str());
        QCOMPARE(table.RecordCount(), 2);  // the filter is still in force
        w.findChild<QToolButton*>(QStringLiteral("cancelFilter"))->click();
        QCOMPARE(table.RecordCount(), 5);
    }

    // "Отправить пробное письмо": one message to the typed address, its log shown, and the
    // exact message kept where the person can open it.
    void testSendKeepsTheMessageItSent() {
        st::SmtpServer server({"PLAIN"});
        st::WriteFile("Text.htm", "<html><body>Проба</body></html>");
        PersonOperator op;
        MainWindow w(&op);
        SendThrough(server);
        w.Recipients().AddRecipient("list@example.test");
        op.typed = "probe@example.test";
        w.findChild<QAction*>(QStringLiteral("testSend"))->trigger();
        QCOMPARE(server.MessageCount(), 1);
        QCOMPARE(server.Message(1)["rcpt_tos"], std::string("probe@example.test"));
        QCOMPARE(op.shownTexts.size(), std::size_t(1));
        QVERIFY2(op.shownTexts[0].starts_with("Ok: 250"), op.shownTexts[0].c_str());
        const fs::path eml = work_.Path() / "Пробное письмо.eml";
        QVERIFY(op.shownTexts[0].find(eml.string()) != std::string::npos);
        const std::string kept = st::ReadWholeFile(eml);
        const std::string received = st::ReadWholeFile(server.Outdir() / "1.eml");
        QVERIFY(!kept.empty());
        // Compared from the blank line that ends the headers, so the received copy need not have
        // identical headers; the To header is checked on its own below.
        QVERIFY2(received.find(kept.substr(kept.find("\r\n\r\n"))) != std::string::npos,
                 kept.c_str());
        QVERIFY(kept.find("To: probe@example.test") != std::string::npos);
        // The list is not touched.
        QCOMPARE(ExtractToken(w.Recipients().Data().Lines()[0], 3, "\t"), std::string());
    }

    // With personal fields the test send carries the current recipient's subject and page;
    // the page file itself stays as written.
    void testSendIsTheCurrentRecipientsVersion() {
        st::SmtpServer server({"PLAIN"});
        // The part after the bar is used when the field is empty; a field written without one has
        // no fallback.
        const std::string page = "<html><body>Hello {{Имя}} from {{Компания|us}}!</body></html>";
        st::WriteFile("Text.htm", page);
        PersonOperator op;
        MainWindow w(&op);
        SendThrough(server);
        Settings().Subject = "Privet, {{Имя}}";
        RecipientTable& table = w.Recipients();
        table.SetFieldTitles({"Имя", "Компания"});
        QVERIFY(table.AddIfAbsent("anna@example.test", "\tAnna\tRomashka"));
        QVERIFY(table.AddIfAbsent("boris@example.test", "\tBoris"));
        // Record 2 is Boris, who has a name but no company: the subject becomes "Privet, Boris"
        // and the page "Hello Boris from us!".
        table.Data().SetRecordNumber(2);
        w.RecipientsChanged();
        op.typed = "probe@example.test";
        w.findChild<QAction*>(QStringLiteral("testSend"))->trigger();
        QCOMPARE(server.MessageCount(), 1);
        const std::string received = st::ReadWholeFile(server.Outdir() / "1.eml");
        QVERIFY2(received.find("Subject: Privet, Boris") != std::string::npos, received.c_str());
        QVERIFY2(received.find("Hello Boris from us!") != std::string::npos, received.c_str());
        QVERIFY(received.find("Anna") == std::string::npos);
        QCOMPARE(st::ReadWholeFile("Text.htm"), page);
        QVERIFY(!fs::exists(kTestPageFile));

        // A row whose field is empty is not sent; the box says which field.
        table.Data().SetRecordNumber(1);
        // Record 1 is row 0, Anna. Clearing her first field leaves {{Имя}} with neither value nor
        // fallback, so nothing reaches the server and its message count stays at 1.
        table.Data().SelectRow(0).SelectColumn(RecipientTable::ColFirstField).SetCell("");
        op.boxes.clear();
        w.findChild<QAction*>(QStringLiteral("testSend"))->trigger();
        QCOMPARE(server.MessageCount(), 1);
        QCOMPARE(op.boxes.size(), std::size_t(1));
        QCOMPARE(op.boxes[0].text, std::string("Error: permanent: the field Имя is empty"));
    }

    // A run the program did not finish comes back at the next start, and Send then asks
    // before mailing anyone who has (or may have) the message.
    void anUnfinishedRunIsOfferedBack() {
        st::SmtpServer server({"PLAIN"});
        st::WriteFile("Text.htm", "<html><body>x</body></html>");
        fs::create_directories(kJournalFolder);
        {
            // The block destroys the journal without EndRun, which leaves the run unfinished on
            // disk. The rows end in four different states: 1 sent, 2 failed, 3 started with no
            // outcome, so possibly sent, and 4 never started.
            SendJournal journal(kJournalFolder);
            JournalRunInfo info;
            info.subject = "Pismo";
            info.rows = {{1, "one@example.test"},
                         {2, "two@example.test"},
                         {3, "three@example.test"},
                         {4, "four@example.test"}};
            QVERIFY(journal.StartRun(info));
            QVERIFY(journal.NoteSending(1, "one@example.test"));
            QVERIFY(journal.NoteOutcome(1, "one@example.test", "Ok: 250 accepted\nlog"));
            QVERIFY(journal.NoteSending(2, "two@example.test"));
            QVERIFY(journal.NoteOutcome(2, "two@example.test", "Error: permanent: 550 no\nlog"));
            QVERIFY(journal.NoteSending(3, "three@example.test"));
            // the program dies here
        }
        PersonOperator op;
        MainWindow w(&op);
        w.OfferUnfinishedRun();
        QCOMPARE(op.questions.size(), std::size_t(1));
        QVERIFY2(op.questions[0].find(
                     "Отправлено: 1, с ошибкой: 1, возможно отправлено: 1, не отправлялось: 1.") !=
                     std::string::npos,
                 op.questions[0].c_str());
        const auto comment = [&](int line) {
            return ExtractToken(w.Recipients().Data().Lines()[line], 3, "\t");
        };
        QCOMPARE(w.Recipients().Data().RecordCount(), 4);
        QVERIFY(comment(0).starts_with("Ok: 250"));
        QVERIFY(comment(1).starts_with("Error: permanent"));
        QCOMPARE(comment(2), std::string(kInFlightComment));
        QCOMPARE(comment(3), std::string());
        // Once offered, the run is no longer listed as unfinished, which is why a second window
        // asks nothing.
        QVERIFY(FindUnfinishedRuns(kJournalFolder).empty());

        // Offered once only.
        MainWindow again(&op);
        again.OfferUnfinishedRun();
        QCOMPARE(op.questions.size(), std::size_t(1));

        SendThrough(server);
        op.questions.clear();
        w.findChild<QToolButton*>(QStringLiteral("sendButton"))->click();
        QVERIFY(op.questions.size() >= 2);  // no attachments; some have the message
        std::set<std::string> to;
        for (int n = 1; n <= server.MessageCount(); ++n) to.insert(server.Message(n)["rcpt_tos"]);
        // Row 2 failed and row 4 was never tried, so both are mailed. Row 1 has the message and
        // row 3 may have it, so they are left out and keep their comments.
        QCOMPARE(to, (std::set<std::string>{"two@example.test", "four@example.test"}));
        QVERIFY(comment(0).starts_with("Ok: 250 accepted"));
        QCOMPARE(comment(2), std::string(kInFlightComment));
    }
};

VARNOLT_GUI_TEST(SendThroughWindowTest)
#include "test_send_through_window.moc"
