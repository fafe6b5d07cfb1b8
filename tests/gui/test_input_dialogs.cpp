// File dialogs (extension rule, LastFileFolder, current directory), the entry dialog
// for values and passwords, the list choice and the path entry.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/check_list_dialog.h"
#include "gui/dialog_support.h"
#include "gui/file_dialogs.h"
#include "gui/flat_style.h"
#include "gui/list_choice_dialog.h"
#include "gui/path_dialog.h"
#include "gui/value_dialog.h"
#include "gui_test_main.h"
#include "gui_test_support.h"
#include "support/error_latch.h"

using namespace varnolt;
using varnolt::testing::RecordingOperator;
using varnolt::testing::TypeText;
using varnolt::testing::WhenFileDialogShown;
using varnolt::testing::WhenShown;

namespace {

// Titles and patterns alternate between bars, and a selected entry is counted in pairs from 1:
// index 1 is *.txt, index 2 is *.*. The runs of blanks before the brackets are deliberate input
// for nameFilters(), which expects a single blank there.
const char* const kTxtFilter = "TXT files   (*.txt)|*.txt|All files  (*.*)|*.*";

// Creates an empty file, or truncates an existing one; the QFile destructor closes it. A failed
// QVERIFY marks the running test as failed but returns from this helper alone, so the caller
// carries on.
void Touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

}  // namespace

// Qt Test runs the private slots as tests and feeds a slot from its namesake ending in _data. The
// static entry functions block while their dialog is open, so those tests first register a
// callback that operates the dialog once it is shown, then make the blocking call and check its
// answer.
class InputDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InstallFlatStyle(); }
    // Qt Test calls this before each test function and again before each data row. The tests read
    // LastDialogCancelled after a dialog closes, so a cancel in one row must not carry over into
    // the next.
    void init() {
        ResetErrorLatch();
        ErrorLatch().LastDialogCancelled = false;
    }

    // --- file dialogs ---

    void extensionRule_data() {
        // Columns have to be declared before the first row, in the order in which the rows stream
        // their values. QFETCH later finds them by these names and needs the same types.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        const QString txt = QString::fromUtf8(kTxtFilter);
        QTest::newRow("first entry adds txt") << "/d/name" << txt << 1 << "/d/name.txt";
        QTest::newRow("all files keeps name") << "/d/name" << txt << 2 << "/d/name";
        QTest::newRow("has extension") << "/d/name.csv" << txt << 1 << "/d/name.csv";
        // A dot at the end already counts as an extension, even though nothing follows it, so the
        // name does not become "name..txt".
        QTest::newRow("trailing dot") << "/d/name." << txt << 1 << "/d/name.";
        // Just the part after the last slash is searched for a dot; the one in "/d.x" does not
        // stop ".txt" from being added.
        QTest::newRow("dot in folder only") << "/d.x/name" << txt << 1 << "/d.x/name.txt";
        // An extension that contains a wildcard cannot be appended literally: "*.doc*" leaves
        // "report" as it is.
        QTest::newRow("wildcard extension") << "/d/report"
                                            << "Word|*.doc*" << 1 << "/d/report";
        QTest::newRow("no filter") << "/d/name"
                                   << "" << 1 << "/d/name";
        // The filter has two pairs, so index 3 points past the end and index 0 in the next row
        // points before the start. Both leave the path alone instead of falling back to the first
        // entry.
        QTest::newRow("index beyond filter") << "/d/name" << txt << 3 << "/d/name";
        QTest::newRow("no selection") << "/d/name" << txt << 0 << "/d/name";
        QTest::newRow("pattern without dot") << "/d/name"
                                             << "Any|*" << 1 << "/d/name";
        // With several patterns in one entry there is no single extension to add, and the first
        // one is not preferred.
        QTest::newRow("two patterns") << "/d/name"
                                      << "Pages|*.htm;*.html" << 1 << "/d/name";
        // The pattern needs no asterisk: what counts is its part from the dot on, so "mail.log"
        // contributes ".log" and its own name "mail" is dropped.
        QTest::newRow("fixed name pattern") << "/d/name"
                                            << "Log|mail.log" << 1 << "/d/name.log";
    }

    void extensionRule() {
        QFETCH(QString, path);
        QFETCH(QString, filter);
        QFETCH(int, index);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(
                     ApplyFilterExtension(path.toStdString(), filter.toStdString(), index)),
                 expected);
    }

    // Qt wants one string per entry, with the patterns in brackets and separated by blanks, so the
    // semicolon in "*.htm;*.html" becomes a blank. An entry with an empty pattern is kept as "Odd
    // ()", which keeps the numbering of later entries intact, and an empty filter gives an empty
    // list.
    void nameFilters() {
        QCOMPARE(ToQtNameFilters(kTxtFilter),
                 QStringList({"TXT files (*.txt)", "All files (*.*)"}));
        QCOMPARE(ToQtNameFilters("Pages|*.htm;*.html|Odd|"),
                 QStringList({"Pages (*.htm *.html)", "Odd ()"}));
        QVERIFY(ToQtNameFilters("").isEmpty());
    }

    void saveDialogFollowsFolderAndKeepsCurrentDirectory() {
        QTemporaryDir home;
        QTemporaryDir work;
        QVERIFY(home.isValid() && work.isValid());
        QDir(work.path()).mkdir(QStringLiteral("other"));
        const QString other = work.path() + QStringLiteral("/other");
        // The current directory belongs to the whole process. It is remembered here and put back
        // in the last line, before the temporary folders are removed at the end of the scope.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(home.path()));
        // The function hands out a reference to the stored folder, so clearing it here produces
        // the state in which no file has been chosen yet.
        LastFileFolder().clear();

        // The first dialog opens in the current directory; the name gets ".txt".
        QString openedIn;
        // Has to be registered before ChooseSaveFile(), which does not return until the dialog
        // closes. Capturing by reference works because the locals outlive that call.
        WhenFileDialogShown([&](QFileDialog* dialog) {
            openedIn = dialog->directory().absolutePath();
            dialog->selectFile(other + QStringLiteral("/report"));
            // QFileDialog makes its accept() protected, while the one in QDialog is public. The
            // call is virtual, so the file dialog's own version still runs through the cast.
            static_cast<QDialog*>(dialog)->accept();
        });
        // Index 1 selects the *.txt entry, so the chosen "report" comes back as "report.txt".
        const std::string saved = ChooseSaveFile(nullptr, "Укажите имя файла", kTxtFilter, "", 1);
        QCOMPARE(openedIn, QDir(home.path()).absolutePath());
        QCOMPARE(QString::fromStdString(saved), other + QStringLiteral("/report.txt"));
        // What is remembered is the folder of the chosen file, without the file name and without a
        // slash at the end.
        QCOMPARE(QString::fromStdString(LastFileFolder()), other);
        // The file was picked in another folder, yet the process must still be in home: relative
        // paths used elsewhere depend on it.
        QCOMPARE(QDir::currentPath(), QDir(home.path()).absolutePath());

        // The next one opens where the last file was chosen; Cancel changes nothing.
        WhenFileDialogShown([&](QFileDialog* dialog) {
            openedIn = dialog->directory().absolutePath();
            dialog->reject();
        });
        // Cancel is answered with an empty string. The remembered folder is checked afterwards,
        // because a cancelled dialog must not overwrite it.
        QCOMPARE(ChooseSaveFile(nullptr, "t", kTxtFilter, "", 1), std::string());
        QCOMPARE(openedIn, other);
        QCOMPARE(QString::fromStdString(LastFileFolder()), other);
        QVERIFY(QDir::setCurrent(before));
    }

    void openDialogWithSecondEntryKeepsName() {
        QTemporaryDir dir;
        // The dialog runs in ExistingFile mode, which does not accept a name that is not on disk,
        // so the file has to be there first.
        Touch(dir.path() + QStringLiteral("/name"));
        // Sets the starting folder, which is also what the bare "name" given to selectFile() is
        // resolved against.
        LastFileFolder() = dir.path().toStdString();
        QString title;
        WhenFileDialogShown([&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
            QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("All files (*.*)"));
            dialog->selectFile(QStringLiteral("name"));
            static_cast<QDialog*>(dialog)->accept();
        });
        // Index 2 preselects the *.* entry. It has no extension to give, so the path comes back as
        // "name" and not "name.txt".
        const std::string chosen = ChooseFile(nullptr, "Открыть", kTxtFilter, "", 2);
        QCOMPARE(title, QStringLiteral("Открыть"));
        QCOMPARE(QString::fromStdString(chosen), dir.path() + QStringLiteral("/name"));
    }

    // --- entry dialog ---

    void valueEntryLayoutAndCounter() {
        const QRect area = WorkArea();
        // A limit of 0 asks for the default, which is 1024 characters for a plain value. The last
        // argument switches between value entry and password entry.
        ValueDialog window("Значение", 0, "", false);
        QCOMPARE(window.size(), QSize(area.width() / 2, 125));
        QCOMPARE(window.MaxLength(), 1024);
        QCOMPARE(window.Edit()->maxLength(), 1024);
        // The field keeps a margin of 10 on both sides, hence the window width less 20. The rows
        // below follow at fixed heights: counter at 40, buttons at 65.
        QCOMPARE(window.Edit()->geometry(), QRect(10, 10, window.width() - 20, 20));
        QCOMPARE(window.Counter()->text(), QStringLiteral("0/1024"));
        QCOMPARE(window.Counter()->y(), 40);
        QCOMPARE(window.Counter()->width(), window.Edit()->width() / 2);
        QCOMPARE(window.OkButton()->y(), 65);
        QVERIFY(window.LayoutLabel() == nullptr);
        // The counter counts characters and not bytes: these five Cyrillic letters take ten bytes
        // in UTF-8 but show as 5.
        TypeText(window.Edit(), QStringLiteral("адрес"));
        QCOMPARE(window.Counter()->text(), QStringLiteral("5/1024"));

        // The limit also cuts the initial text: ten digits with a limit of 5 leave "01234", and
        // the counter starts at "5/5".
        ValueDialog limited("x", 5, "0123456789", false);
        QCOMPARE(limited.Text(), QStringLiteral("01234"));
        QCOMPARE(limited.Counter()->text(), QStringLiteral("5/5"));
    }

    void enterValueAnswers_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("cancelled");
        // Blanks are removed from both ends of the answer. The key is stored as an int to fit the
        // column type and is cast back before the click.
        QTest::newRow("Enter trims") << "  почта  " << int(Qt::Key_Return) << "почта" << false;
        QTest::newRow("Esc empties") << "text" << int(Qt::Key_Escape) << "" << true;
    }

    void enterValueAnswers() {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(QString, answer);
        QFETCH(bool, cancelled);
        // Captures copies of the row's values. The callback runs inside EnterValue(), so it has to
        // be in place before that call.
        WhenShown<ValueDialog>([=](ValueDialog* window) {
            TypeText(window->Edit(), typed);
            QTest::keyClick(window->Edit(), static_cast<Qt::Key>(key));
        });
        const std::string result = ValueDialog::EnterValue("Значение", 0, "");
        QCOMPARE(QString::fromStdString(result), answer);
        QCOMPARE(ErrorLatch().LastDialogCancelled, cancelled);
        // Once the entry has returned, Current() must not point to the closed window any more.
        QVERIFY(ValueDialog::Current() == nullptr);
    }

    void cancelButtonAnswersEmptyDespiteInitialText() {
        // The initial text "given" is still in the field when Cancel is clicked, but the answer
        // has to be empty. The flag is what tells this apart from an empty entry confirmed with
        // Ok.
        WhenShown<ValueDialog>([](ValueDialog* window) { window->CancelButton()->click(); });
        QCOMPARE(ValueDialog::EnterValue("c", 0, "given"), std::string());
        QVERIFY(ErrorLatch().LastDialogCancelled);
    }

    void passwordKeepsThirtyCharactersAndShowsBlanks() {
        const QRect area = WorkArea();
        // The same limit of 0 means 30 characters for a password. The window is a quarter of the
        // work area wide instead of half, and it has the layout label that value entry lacks.
        ValueDialog window("Введите пароль", 0, "", true);
        QCOMPARE(window.width(), area.width() / 4);
        QCOMPARE(window.MaxLength(), 30);
        QVERIFY(window.LayoutLabel() != nullptr);
        QCOMPARE(window.LayoutLabel()->geometry(), QRect(10, 40, 15, 15));
        // The number of typed characters is shown, but the limit is replaced by "xxx".
        QCOMPARE(window.Counter()->text(), QStringLiteral("0/xxx"));

        // 26 letters, 10 digits and 4 capitals make 40 characters, ten more than fit. What remains
        // is the alphabet followed by "0123".
        const QString typed = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789ABCD");
        QCOMPARE(typed.size(), 40);
        TypeText(window.Edit(), typed);
        QCOMPARE(window.Text(), typed.left(30));
        // The field itself holds just one blank per character, so the password has to be read
        // through Text() and not from the edit.
        QCOMPARE(window.Edit()->text(), QString(30, QLatin1Char(' ')));
        QCOMPARE(window.Counter()->text(), QStringLiteral("30/xxx"));

        // Navigation and Delete do nothing; Backspace drops the last character.
        for (Qt::Key key : {Qt::Key_Home, Qt::Key_Left, Qt::Key_Delete, Qt::Key_End, Qt::Key_Up,
                            Qt::Key_Right, Qt::Key_Down}) {
            QTest::keyClick(window.Edit(), key);
        }
        QCOMPARE(window.Text(), typed.left(30));
        // Two characters go from the end, 30 to 28. The letter typed next is appended there, which
        // gives 29 blanks and shows that the navigation keys did not move the place of entry.
        QTest::keyClick(window.Edit(), Qt::Key_Backspace);
        QTest::keyClick(window.Edit(), Qt::Key_Backspace);
        QCOMPARE(window.Text(), typed.left(28));
        TypeText(window.Edit(), QStringLiteral("п"));
        QCOMPARE(window.Text(), typed.left(28) + QStringLiteral("п"));
        QCOMPARE(window.Edit()->text(), QString(29, QLatin1Char(' ')));
    }

    void enterPasswordTrims() {
        WhenShown<ValueDialog>([](ValueDialog* window) {
            TypeText(window->Edit(), QStringLiteral("  s3cret  "));
            // Key_Enter is the key on the number pad; the other tests use Key_Return. Both have to
            // confirm the dialog.
            QTest::keyClick(window->Edit(), Qt::Key_Enter);
        });
        QCOMPARE(ValueDialog::EnterPassword("Введите пароль"), std::string("s3cret"));
        QVERIFY(!ErrorLatch().LastDialogCancelled);
    }

    // --- list choice ---

    void comboLayoutAndPreselection() {
        const QRect area = WorkArea();
        ListChoiceDialog window("Лист", {"Лист1", "Столбец B", "Итог"}, "СТОЛБЕЦ b");
        QCOMPARE(window.size(), QSize(area.width() / 3, 105));
        QCOMPARE(window.windowTitle(), QStringLiteral("Лист"));
        QCOMPARE(window.Combo()->currentIndex(), 1);
        QVERIFY(window.OkButton()->isEnabled());
        QCOMPARE(window.OkButton()->y(), 45);

        ListChoiceDialog first("c", {"a", "b"}, "");
        QCOMPARE(first.Combo()->currentIndex(), 0);
        QVERIFY(first.OkButton()->isEnabled());

        ListChoiceDialog unknown("c", {"a", "b"}, "zzz");
        QVERIFY(!unknown.OkButton()->isEnabled());
    }

    void comboOkFollowsTypedText() {
        ListChoiceDialog window("c", {"Alpha", "Бета"}, "");
        // setEditText() changes the text and not the list, just as typing does. Ok follows whether
        // that text equals a line regardless of case, and SelectedIndex() is worked out from the
        // text too.
        window.Combo()->setEditText(QStringLiteral("nothing"));
        QVERIFY(!window.OkButton()->isEnabled());
        window.Combo()->setEditText(QStringLiteral("бЕТА"));
        QVERIFY(window.OkButton()->isEnabled());
        QCOMPARE(window.SelectedIndex(), 1);
        // Confirming or typing a text must not add it as a new line, or the answered index would
        // no longer fit the caller's list.
        QCOMPARE(window.Combo()->count(), 2);
    }

    void emptyListKeepsOkDisabled() {
        ListChoiceDialog window("c", {}, "");
        QVERIFY(!window.OkButton()->isEnabled());
        // Showing the window must not enable the button either, since there is no line whose index
        // could be answered.
        window.show();
        QVERIFY(!window.OkButton()->isEnabled());
    }

    void chooseFromListAnswers() {
        WhenShown<ListChoiceDialog>(
            [](ListChoiceDialog* window) { window->CancelButton()->click(); });
        // The preselected "b" would be a valid answer, but Cancel gives -1, which cannot be
        // mistaken for an index.
        QCOMPARE(ListChoiceDialog::ChooseFromList("c", {"a", "b"}, "b"), -1);
        QVERIFY(ErrorLatch().LastDialogCancelled);

        // The first line equal to the text without regard to case.
        WhenShown<ListChoiceDialog>([](ListChoiceDialog* window) {
            window->Combo()->setEditText(QStringLiteral("B"));
            QTest::keyClick(window->Combo(), Qt::Key_Return);
        });
        QCOMPARE(ListChoiceDialog::ChooseFromList("c", {"a", "b", "B"}, ""), 1);
        QVERIFY(!ErrorLatch().LastDialogCancelled);
    }

    // The check list: nothing ticked at first; Ok answers the ticked lines in the list's
    // order, Cancel answers none. The mouse ticks a line by its box or by its text, once
    // per click either way (a click on the box once ticked it and unticked it again).
    void checkListAnswers() {
        WhenShown<CheckListDialog>([](CheckListDialog* window) {
            QListWidget* list = window->List();
            QCOMPARE(list->count(), 3);
            for (int i = 0; i < 3; ++i) QCOMPARE(list->item(i)->checkState(), Qt::Unchecked);
            // Asks the style where it draws the tick box of a row, so the click hits it under
            // whatever metrics the style uses. The features and the text have to be set, because
            // the style lays out the box from them. Positions are in viewport coordinates, which
            // is why the clicks go to the viewport.
            auto boxOf = [list](int row) {
                QStyleOptionViewItem option;
                option.initFrom(list->viewport());
                option.rect = list->visualItemRect(list->item(row));
                option.features =
                    QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
                option.text = list->item(row)->text();
                option.widget = list;
                return list->style()
                    ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list)
                    .center();
            };
            auto textOf = [list](int row) {
                const QRect line = list->visualItemRect(list->item(row));
                return QPoint(line.center().x(), line.center().y());
            };
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, boxOf(2));
            QCOMPARE(list->item(2)->checkState(), Qt::Checked);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, textOf(0));
            QCOMPARE(list->item(0)->checkState(), Qt::Checked);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, textOf(1));
            QCOMPARE(list->item(1)->checkState(), Qt::Checked);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, boxOf(1));
            QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
            // Space ticks the current line, and again unticks it.
            QTest::keyClick(list, Qt::Key_Space);
            QCOMPARE(list->item(1)->checkState(), Qt::Checked);
            QTest::keyClick(list, Qt::Key_Space);
            QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
            window->OkButton()->click();
        });
        // Starts with a stray 7 to show that the result replaces the contents of the vector
        // instead of being appended.
        std::vector<int> chosen{7};
        QVERIFY(CheckListDialog::ChooseSeveral("Выберите столбцы с данными получателя",
                                               {"A  Имя", "C  Город", "D  Отдел"}, chosen));
        QCOMPARE(chosen, (std::vector<int>{0, 2}));
        QVERIFY(!ErrorLatch().LastDialogCancelled);

        WhenShown<CheckListDialog>([](CheckListDialog* window) {
            window->List()->item(1)->setCheckState(Qt::Checked);
            window->CancelButton()->click();
        });
        QVERIFY(!CheckListDialog::ChooseSeveral("c", {"a", "b"}, chosen));
        QVERIFY(chosen.empty());
        QVERIFY(ErrorLatch().LastDialogCancelled);
    }

    // --- path entry ---

    void pathEntryLayoutAndButtons() {
        RecordingOperator op;
        const QRect area = WorkArea();
        PathDialog window(op, "Каталог обновления", "");
        // With a work area 1280 wide the window is 640: the field takes 525 from x 10, and the
        // search button starts 10 past its end, at 545.
        const int width = area.width() / 2;
        QCOMPARE(window.size(), QSize(width, 120));
        QCOMPARE(window.Edit()->geometry(), QRect(10, 20, width - 115, 20));
        QCOMPARE(window.SearchButton()->x(), 10 + width - 115 + 10);
        QCOMPARE(window.SearchButton()->height(), 20);
        QCOMPARE(window.SearchButton()->text(), QStringLiteral("Поиск"));
        QCOMPARE(window.CheckButton()->text(), QStringLiteral("Проверить"));
        QCOMPARE(window.OkButton()->y(), 55);
        QVERIFY(window.OkButton()->x() < window.CheckButton()->x());
        QVERIFY(window.CheckButton()->x() < window.CancelButton()->x());
        QVERIFY(!window.OkButton()->isEnabled());
        QVERIFY(!window.CheckButton()->isEnabled());
        // One character is enough to enable both buttons, which are disabled while the field is
        // empty.
        TypeText(window.Edit(), QStringLiteral("/"));
        QVERIFY(window.OkButton()->isEnabled());
        QVERIFY(window.CheckButton()->isEnabled());
    }

    void checkReportsMissingFolder() {
        RecordingOperator op;
        QTemporaryDir dir;
        PathDialog window(op, "c", (dir.path() + QStringLiteral("/missing")).toStdString());
        // The first check meets a missing folder, the second an existing one. Each reports through
        // the operator, so the recorded boxes have to come in that order.
        window.CheckFolder();
        window.Edit()->setText(dir.path());
        window.CheckFolder();
        QCOMPARE(op.boxes.size(), std::size_t(2));
        QCOMPARE(op.boxes[0].kind, MessageKind::Information);
        QCOMPARE(QString::fromStdString(op.boxes[0].text),
                 QStringLiteral("\rКаталог '%1/missing'\r\rне найден...").arg(dir.path()));
        QCOMPARE(op.boxes[1].text, std::string("Ок"));
    }

    void enterPathAnswers() {
        RecordingOperator op;
        WhenShown<PathDialog>([](PathDialog* window) {
            // The folder does not exist and is accepted all the same: EnterPath() trims the text
            // but leaves the existence test to the check button.
            TypeText(window->Edit(), QStringLiteral("  /no/such/folder  "));
            QTest::keyClick(window->Edit(), Qt::Key_Return);
        });
        QCOMPARE(PathDialog::EnterPath(op, "c", ""), std::string("/no/such/folder"));
        QVERIFY(!ErrorLatch().LastDialogCancelled);

        WhenShown<PathDialog>([](PathDialog* window) {
            QVERIFY(!window->OkButton()->isEnabled());
            QTest::keyClick(window->Edit(), Qt::Key_Return);  // Ok disabled: nothing
            // Return must leave the window open here. The Escape that follows is needed to end the
            // blocking call.
            QVERIFY(window->isVisible());
            QTest::keyClick(window->Edit(), Qt::Key_Escape);
        });
        QCOMPARE(PathDialog::EnterPath(op, "c", ""), std::string());
        QVERIFY(ErrorLatch().LastDialogCancelled);
    }

    void searchPutsChosenFolderInField() {
        RecordingOperator op;
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("sub"));
        // The folder already in the field is where the search starts, and the chosen one then
        // replaces it.
        PathDialog window(op, "c", dir.path().toStdString());
        QString startedIn;
        QString caption;
        WhenFileDialogShown([&](QFileDialog* dialog) {
            startedIn = dialog->directory().absolutePath();
            caption = dialog->windowTitle();
            dialog->selectFile(dir.path() + QStringLiteral("/sub"));
            static_cast<QDialog*>(dialog)->accept();
        });
        window.SearchFolder();
        QCOMPARE(startedIn, dir.path());
        QCOMPARE(caption, QStringLiteral("Выберите каталог"));
        QCOMPARE(window.Text(), dir.path() + QStringLiteral("/sub"));
        QVERIFY(window.OkButton()->isEnabled());
    }
};

// A Q_OBJECT class defined in a .cpp file needs the generated .moc included after it, or its
// meta-object code is missing at link time.
VARNOLT_GUI_TEST(InputDialogTest)
#include "test_input_dialogs.moc"
