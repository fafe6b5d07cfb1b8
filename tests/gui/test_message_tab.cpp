// The message tab through the real window: a document chosen with the Word button becomes
// the page shown in the preview; the edit item appears exactly while the page file exists;
// the program's own editor saves the page and the preview shows it again.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui/main_window.h"
#include "gui/page_editor_window.h"
#include "gui/preview_chooser.h"
#include "gui_test_main.h"
#include "gui_test_support.h"
#include "support/error_latch.h"
#include "support/program.h"
#include "testkit/files.h"

using namespace varnolt;
using varnolt::testing::RecordingOperator;
namespace fs = std::filesystem;

namespace {

// Stands in for the person at the file dialog: ChooseFile ignores its arguments and returns the
// path the test stored in document, so the load button runs without a dialog.
class DocumentChooser : public RecordingOperator {
public:
    std::string document;
    std::string ChooseFile(const std::string&, const std::string&, const std::string&,
                           int) override {
        return document;
    }
};

// Emits the signal a menu sends just before it opens, so the handlers that update its items run
// without a popup, and only then reads the item's visibility.
bool EditItemOffered(MainWindow& w) {
    emit w.MessageMenu()->aboutToShow();
    return w.findChild<QAction*>(QStringLiteral("editPage"))->isVisible();
}

}  // namespace

// The tests share one temporary home, which is also the working directory, so each one puts
// Text.htm into the state it needs before it builds its window.
class MessageTabTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

private slots:
    void initTestCase() {
        // A failure here ends initTestCase and QtTest skips the tests, so nothing is written
        // outside the temporary directory.
        QVERIFY(home_.isValid());
        varnolt::testing::IsolateHome(home_.path());
        // Relative names such as Text.htm now resolve inside the temporary home.
        fs::current_path(home_.path().toStdString());
        Program().ProgramName = "Varnolt";
        Program().BrandName = "Brenlow";
        // An editor set in the environment of whoever runs the tests would be started in place of
        // PageEditorWindow, which the first test waits for.
        qunsetenv("VISUAL");
        qunsetenv("EDITOR");
    }

    void documentBecomesThePreviewAndTheOwnEditorSavesIt() {
        ResetErrorLatch();
        // Removing a missing file is not an error, and the edit item can only be checked as absent
        // if no page is left over.
        fs::remove("Text.htm");
        DocumentChooser op;
        op.document = VARNOLT_FIXTURES_DIR "/docx/word2016_table_hyperlinks_sizes.docx";
        MainWindow w(&op);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!EditItemOffered(w));

        w.findChild<QToolButton*>(QStringLiteral("loadPageButton"))->click();
        // The message tests empty() again because calling front() on an empty list is undefined.
        QVERIFY2(op.boxes.empty(), op.boxes.empty() ? "" : op.boxes.front().text.c_str());
        // Loading a document also switches the window to the message tab, index 1.
        QCOMPARE(w.Tabs()->currentIndex(), 1);
        const QString shown = w.MessageView()->toPlainText();
        QVERIFY2(
            shown.startsWith(QStringLiteral("Each license name is hyperlinked to its location.")),
            qPrintable(shown.left(80)));
        QVERIFY(shown.contains(QStringLiteral("LGPL v3.0")));  // a table cell
        QVERIFY(w.MessageView()->toHtml().contains(QStringLiteral("opensource.org")));  // a link
        QVERIFY(EditItemOffered(w));
        const std::string page = testkit::ReadWholeFile("Text.htm");
        // Checks the file itself, since the size and colour from the document must be in the saved
        // page and not just in the preview.
        QVERIFY(page.find("font-size:33.0pt;color:red'>Each license") != std::string::npos);

        // The own editor: a line added, saved, closed; the preview shows the saved page.
        varnolt::testing::WhenShown<PageEditorWindow>([](PageEditorWindow* editor) {
            QString text = editor->Text()->toPlainText();
            // If this div were missing, replace would change nothing and the search for the added
            // paragraph after saving would fail.
            text.replace(QStringLiteral("<div class=WordSection1>"),
                         QStringLiteral("<div class=WordSection1><p>Дописано в редакторе</p>"));
            editor->Text()->setPlainText(text);
            editor->SaveButton()->click();
            editor->CloseButton()->click();
        });
        // Returns only after the editor has been closed, so the file can be read on the next line.
        w.EditMessagePage();
        const std::string saved = testkit::ReadWholeFile("Text.htm");
        QVERIFY(saved.find("<p>Дописано в редакторе</p>") != std::string::npos);
        // The editor's plain text uses bare "\n", so saving has to put CR LF back.
        QVERIFY(saved.ends_with("</html>\r\n"));
        // The first LF must directly follow a CR: in "ab\r\n" the finds give 3 and 2. Without any
        // line break the two sides differ and the check fails.
        QVERIFY(saved.find("\n") == saved.find("\r\n") + 1);  // CR LF kept
        QVERIFY(w.MessageView()->toPlainText().contains(QStringLiteral("Дописано в редакторе")));
    }

    // "Просмотр для:": the page filled for the current recipient; choosing another row
    // shows that one's and makes it current; an empty field is named above the page.
    void previewChooserShowsEachRecipientTheirOwnPage() {
        // The temporary stream is closed at the end of the statement, so the page is complete
        // before the window reads it. {{Имя}} has no fallback, while the bar in {{Компания|}}
        // gives an empty one, so a missing company is not a problem.
        std::ofstream("Text.htm", std::ios::binary)
            << "<html><head><meta charset=utf-8></head><body><p>Здравствуйте, {{Имя}}! "
               "{{Компания|}}</p></body></html>\r\n";
        RecordingOperator op;
        MainWindow w(&op);
        RecipientTable& table = w.Recipients();
        table.SetFieldTitles({"Имя", "Компания"});
        // Field values follow a leading tab, in the order of the titles. The angle brackets must
        // be escaped on their way into the page, or the preview would take <Ромашка> for a tag and
        // drop it.
        QVERIFY(table.AddIfAbsent("anna@example.org", "\tАнна\tООО <Ромашка>"));
        QVERIFY(table.AddIfAbsent("petr@example.org", "\tПётр"));
        QVERIFY(table.AddIfAbsent("nobody@example.org"));
        table.Data().SetRecordNumber(1);
        // The table was filled directly, so the window has to be told before the chooser can show
        // the new rows.
        w.RecipientsChanged();
        w.Tabs()->setCurrentIndex(1);
        PreviewChooser* chooser = w.Preview();
        // isVisibleTo asks whether the chooser would show if the window did; the window is never
        // shown in this test.
        QVERIFY(chooser->isVisibleTo(&w));
        QCOMPARE(chooser->RowBox()->value(), 1);
        QCOMPARE(chooser->RowBox()->maximum(), 3);
        QCOMPARE(chooser->AddressLabel()->text(), QStringLiteral("anna@example.org"));
        QCOMPARE(w.MessageView()->toPlainText().trimmed(),
                 QStringLiteral("Здравствуйте, Анна! ООО <Ромашка>"));

        chooser->RowBox()->setValue(2);
        // The row box and record numbers count from 1, CurrentRow from 0, so choosing 2 makes row
        // 1 current.
        QCOMPARE(table.CurrentRow(), 1);
        QCOMPARE(chooser->AddressLabel()->text(), QStringLiteral("petr@example.org"));
        QCOMPARE(w.MessageView()->toPlainText().trimmed(), QStringLiteral("Здравствуйте, Пётр!"));
        QVERIFY(chooser->ProblemLabel()->text().isEmpty());

        // Moving in the grid moves the preview too.
        table.Data().SetRecordNumber(3);
        QCOMPARE(chooser->RowBox()->value(), 3);
        QCOMPARE(chooser->ProblemLabel()->text(),
                 QStringLiteral("Error: permanent: the field Имя is empty"));
        // The placeholder that could not be filled stays in the page as written.
        QVERIFY(w.MessageView()->toPlainText().contains(QStringLiteral("{{Имя}}")));
    }

    // The person's own editor from $VISUAL runs with the page as its last argument.
    void visualEditorGetsThePage() {
        std::ofstream("Text.htm", std::ios::binary) << "<html><body>old</body></html>\r\n";
        // The script writes its first argument to a file and overwrites the file named by its
        // second, so both can be checked. The doubled backslashes leave \r\n for the shell's
        // printf to turn into CR LF.
        std::ofstream("editor.sh", std::ios::binary)
            << "#!/bin/sh\nprintf '%s' \"$1\" > editor-arg.txt\n"
               "printf '<html><body>from the editor</body></html>\\r\\n' > \"$2\"\n";
        fs::permissions("editor.sh", fs::perms::owner_all);
        // The value holds a command and a flag, so it has to be split at the space; the page then
        // arrives as the script's second argument.
        qputenv("VISUAL", (home_.path() + "/editor.sh --flag").toUtf8());
        RecordingOperator op;
        MainWindow w(&op);
        w.EditMessagePage();
        // Cleared before the checks, because a failing QCOMPARE returns at once and would leave
        // the variable set.
        qunsetenv("VISUAL");
        QCOMPARE(testkit::ReadWholeFile("editor-arg.txt"), std::string("--flag"));
        QVERIFY(w.MessageView()->toPlainText().contains(QStringLiteral("from the editor")));
    }
};

VARNOLT_GUI_TEST(MessageTabTest)
#include "test_message_tab.moc"
