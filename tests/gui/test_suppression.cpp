// "Не отправлять этим адресам…": the list as the file holds it, an address added by hand,
// the chosen ones removed, import and export, and a second copy of the program whose
// changes survive ours.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>

#include "gui/suppression_dialog.h"
#include "gui_test_main.h"
#include "gui_test_support.h"
#include "mailing/suppression_list.h"
#include "support/file_utils.h"

using namespace varnolt;
using varnolt::testing::RecordingOperator;
using varnolt::testing::TypeText;

namespace {

// Plays the user for the dialog: a test sets the answers before it clicks, and the texts of the
// questions stay in `questions` to be checked. The message boxes and the answer to a save request
// are kept by the base class.
class AnsweringOperator : public RecordingOperator {
public:
    // Left empty, it stands for a file choice the user cancelled, which the import test relies on.
    std::string openAnswer;
    QuestionAnswer questionAnswer = AnswerYes;
    std::vector<std::string> questions;

    std::string ChooseFile(const std::string&, const std::string&, const std::string&,
                           int) override {
        return openAnswer;
    }
    QuestionAnswer AskQuestion(bool, const std::string& text) override {
        questions.push_back(text);
        return questionAnswer;
    }
};

// Reads one column from top to bottom. Each cell must hold an item, because item() gives null for
// a cell that was never set and the result is used unchecked.
QStringList Column(const QTableWidget* table, int column) {
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) texts << table->item(row, column)->text();
    return texts;
}

}  // namespace

// Runs the dialog on a real file in a temporary folder. The dialog gets nothing but the path, so a
// test can change the file behind its back and read the result through a list of its own.
class SuppressionDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::string path_;

    // Reads the file anew on each call, so a check sees what was really saved and not what the
    // dialog holds in memory. A failed read only warns; the list is returned all the same and the
    // caller's own check has to fail.
    SuppressionList OnFile() {
        SuppressionList list(path_);
        if (!list.Load()) qWarning("list not read");
        return list;
    }

private slots:
    // Qt Test runs this before each test, so all start from the same two entries in this order.
    // Counts and row numbers in the tests build on that: row 1 is Anna. No folder is made here, so
    // Edit is counted on to create config/varnolt.
    void init() {
        path_ = (dir_.path() + "/config/varnolt/suppression.txt").toStdString();
        // The temporary folder is shared by all tests of the object, so without this the entries
        // of the test before would still be there. The result is ignored because the first run
        // finds no file.
        QFile::remove(QString::fromStdString(path_));
        SuppressionList list(path_);
        QVERIFY(list.Edit([](SuppressionList& l) {
            l.Add("gone@example.org", "bounced 5.1.1: user unknown", "2026-12-01");
            // The domain has mixed case on purpose: it must be shown and exported as written, yet
            // match other spellings of the same domain.
            l.Add("Anna@Example.ORG", "unsubscribed", "2026-12-02");
        }));
    }

    void showsTheListAsTheFileHoldsIt() {
        AnsweringOperator op;
        SuppressionDialog dialog(op, path_);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Не отправлять этим адресам"));
        QTableWidget* table = dialog.Table();
        QCOMPARE(table->columnCount(), 3);
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Дата"));
        QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral("Причина"));
        // Alphabetical order would put Anna first, so this holds the table to the order of the
        // file as well as to its spelling.
        QCOMPARE(Column(table, 0), (QStringList{"gone@example.org", "Anna@Example.ORG"}));
        QCOMPARE(Column(table, 1), (QStringList{"2026-12-01", "2026-12-02"}));
        QCOMPARE(Column(table, 2), (QStringList{"bounced 5.1.1: user unknown", "unsubscribed"}));
        QCOMPARE(dialog.CountLabel()->text(), QStringLiteral("Адресов в списке: 2"));
        QVERIFY(!dialog.RemoveButton()->isEnabled());  // nothing chosen yet
        QVERIFY(op.boxes.empty());
    }

    void addressAddedByHand() {
        AnsweringOperator op;
        SuppressionDialog dialog(op, path_);
        // Needed for the isVisible() check below, which would fail for a dialog that was never
        // shown.
        dialog.show();
        // The blanks around the address must be dropped: the lookups below use it without them.
        TypeText(dialog.AddressField(), QStringLiteral(" новый@пример.рф "));
        QTest::keyClick(dialog.AddressField(), Qt::Key_Return);
        QVERIFY(dialog.isVisible());  // Enter adds; it does not close the dialog
        QVERIFY(op.boxes.empty());
        QVERIFY(dialog.AddressField()->text().isEmpty());
        QVERIFY(OnFile().Contains("новый@пример.рф"));
        // Find's result is used within the same expression, while the temporary list still exists.
        // The Contains check above comes first because the result is dereferenced without a test.
        QCOMPARE(OnFile().Find("новый@пример.рф")->reason, std::string("added by hand"));
        QCOMPARE(dialog.Table()->rowCount(), 3);

        // The local part counts as typed: another mailbox. The domain's case does not.
        dialog.AddressField()->setText(QStringLiteral("anna@example.org"));
        dialog.AddButton()->click();
        QVERIFY(OnFile().Contains("anna@example.org"));
        dialog.AddressField()->setText(QStringLiteral("Anna@example.org"));
        dialog.AddButton()->click();
        QCOMPARE(op.boxes.back().kind, MessageKind::Information);
        QCOMPARE(op.boxes.back().text, std::string("Адрес Anna@example.org уже есть в списке."));
        // Two seeded entries, the .рф address and the lower-case anna make four; the refused
        // duplicate adds none.
        QCOMPARE(OnFile().Entries().size(), std::size_t(4));

        // No address: said, and the text stays to be put right.
        dialog.AddressField()->setText(QStringLiteral("not an address"));
        dialog.AddButton()->click();
        QCOMPARE(op.boxes.back().kind, MessageKind::Error);
        QCOMPARE(op.boxes.back().text,
                 std::string("\"not an address\" не является адресом E-mail."));
        QCOMPARE(dialog.AddressField()->text(), QStringLiteral("not an address"));
        QCOMPARE(OnFile().Entries().size(), std::size_t(4));
    }

    // Another copy of the program adds an address while this dialog is open: our change
    // is made to the file as it stands, so both stay.
    void anotherCopysAdditionSurvivesOurs() {
        AnsweringOperator op;
        SuppressionDialog dialog(op, path_);
        // The dialog has already read the file by now, so saving its own copy of the list would
        // lose this entry.
        SuppressionList other(path_);
        QVERIFY(other.Edit([](SuppressionList& l) { l.Add("other@example.org", "unsubscribed"); }));
        dialog.AddressField()->setText(QStringLiteral("mine@example.org"));
        dialog.AddButton()->click();
        const SuppressionList now = OnFile();
        QVERIFY(now.Contains("other@example.org"));
        QVERIFY(now.Contains("mine@example.org"));
        // Adding also refills the table from the file, so the other copy's entry becomes visible
        // here.
        QVERIFY(Column(dialog.Table(), 0).contains(QStringLiteral("other@example.org")));

        // Removing ours leaves theirs.
        SuppressionList third(path_);
        QVERIFY(third.Edit([](SuppressionList& l) { l.Add("third@example.org", "bounced"); }));
        // The row is looked up by address because the table now holds the other copy's entry too,
        // and a fixed number would depend on the order of the additions.
        const int mine = static_cast<int>(Column(dialog.Table(), 0).indexOf("mine@example.org"));
        dialog.Table()->selectRow(mine);
        // questionAnswer is still AnswerYes by default, so the removal goes through.
        dialog.RemoveButton()->click();
        QVERIFY(!OnFile().Contains("mine@example.org"));
        QVERIFY(OnFile().Contains("third@example.org"));
    }

    // The question has two wordings: several rows are asked about by their number, a single one by
    // its address. Answering no must leave the file as it was.
    void chosenAddressesAreRemovedAfterTheQuestion() {
        AnsweringOperator op;
        SuppressionDialog dialog(op, path_);
        dialog.Table()->selectAll();
        QVERIFY(dialog.RemoveButton()->isEnabled());
        op.questionAnswer = AnswerNo;
        dialog.RemoveButton()->click();
        QCOMPARE(op.questions.back(), std::string("Удалить из списка выбранные адреса (2)?"));
        QCOMPARE(OnFile().Entries().size(), std::size_t(2));

        op.questionAnswer = AnswerYes;
        // Drops the choice of both rows made by selectAll, so that the next question is about one
        // address.
        dialog.Table()->clearSelection();
        dialog.Table()->selectRow(1);
        dialog.RemoveButton()->click();
        QCOMPARE(op.questions.back(), std::string("Удалить адрес Anna@Example.ORG из списка?"));
        QCOMPARE(Column(dialog.Table(), 0), QStringList{"gone@example.org"});
        QVERIFY(!OnFile().Contains("Anna@Example.ORG"));
        // The chosen row is gone and no other takes its place as chosen, so the button is disabled
        // again.
        QVERIFY(!dialog.RemoveButton()->isEnabled());
    }

    void importTakesNewAddressesAndCountsTheRest() {
        const QString file = dir_.path() + "/web-form.csv";
        {
            // The block around the stream closes it, so the text is on disk before the dialog
            // reads the file.
            std::ofstream out(file.toStdString());
            out << "new@example.org;2026-12-10\r\nANNA@example.org\r\nAnna@EXAMPLE.org\r\n"
                   "no address here\r\n\r\n";
        }
        AnsweringOperator op;
        SuppressionDialog dialog(op, path_);
        op.openAnswer = file.toStdString();
        dialog.ImportButton()->click();
        QCOMPARE(op.boxes.back().kind, MessageKind::Information);
        QCOMPARE(
            op.boxes.back().text,
            std::string("Добавлено адресов: 2.\r\nУже были в списке: 1.\r\nСтрок без адреса: 1."));
        QVERIFY(OnFile().Contains("new@example.org"));
        // The reason names the file without its folder.
        QCOMPARE(OnFile().Find("new@example.org")->reason,
                 std::string("imported from web-form.csv"));
        QCOMPARE(dialog.Table()->rowCount(), 4);

        // A file that is gone: said, the list unchanged.
        op.openAnswer = (dir_.path() + "/missing.txt").toStdString();
        dialog.ImportButton()->click();
        QCOMPARE(op.boxes.back().kind, MessageKind::Error);
        QCOMPARE(op.boxes.back().text, "Файл '" + op.openAnswer + "' не найден!");
        QCOMPARE(OnFile().Entries().size(), std::size_t(4));

        // Cancelled: nothing at all.
        const auto boxes = op.boxes.size();
        op.openAnswer.clear();
        dialog.ImportButton()->click();
        QCOMPARE(op.boxes.size(), boxes);
    }

    void exportWritesTheListToTheChosenFile() {
        AnsweringOperator op;
        SuppressionDialog dialog(op, path_);
        op.saveAnswer = (dir_.path() + "/export.txt").toStdString();
        dialog.ExportButton()->click();
        QCOMPARE(op.boxes.back().kind, MessageKind::Information);
        std::string text;
        QVERIFY(ReadFileText(op.saveAnswer, text));
        // One line per entry in file order, with address, date and reason separated by tabs and a
        // plain line feed at the end.
        QCOMPARE(text, std::string("gone@example.org\t2026-12-01\tbounced 5.1.1: user unknown\n"
                                   "Anna@Example.ORG\t2026-12-02\tunsubscribed\n"));

        // Export does not create missing folders; it reports the path it was given.
        op.saveAnswer = (dir_.path() + "/no/such/folder/export.txt").toStdString();
        dialog.ExportButton()->click();
        QCOMPARE(op.boxes.back().kind, MessageKind::Error);
        QCOMPARE(op.boxes.back().text, "Файл '" + op.saveAnswer + "' не удалось записать!");
    }

    // A list that cannot be written: the error is said and the table keeps what it showed.
    void aListThatCannotBeWrittenIsSaid() {
        // A plain file takes the folder's place, so nothing can be created below it. This fails
        // for root as well, where taking away write permission would not.
        const QString blocked = dir_.path() + "/blocked";
        { std::ofstream(blocked.toStdString()) << "a file where a folder should be"; }
        const std::string path = (blocked + "/suppression.txt").toStdString();
        AnsweringOperator op;
        SuppressionDialog dialog(op, path);
        QCOMPARE(dialog.Table()->rowCount(), 0);
        dialog.AddressField()->setText(QStringLiteral("a@example.org"));
        dialog.AddButton()->click();
        QCOMPARE(op.boxes.back().kind, MessageKind::Error);
        QVERIFY(op.boxes.back().text.find("не удалось") != std::string::npos);
        // The text stays in the field, so the user can try again without typing it anew.
        QCOMPARE(dialog.AddressField()->text(), QStringLiteral("a@example.org"));
    }
};

// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
VARNOLT_GUI_TEST(SuppressionDialogTest)
#include "test_suppression.moc"
