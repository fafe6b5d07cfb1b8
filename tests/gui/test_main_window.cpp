// The main window: the recipient commands through the real grid, keys and menus, status
// bars, row colours, busy mode and Stop, closing during a load, and what it stores at exit.
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "filter/condition_list.h"
#include "gui/condition_grid.h"
#include "gui/grouped_header_view.h"
#include "gui/main_window.h"
#include "gui/question_box_dialog.h"
#include "gui/record_store_model.h"
#include "gui/run_report_window.h"
#include "gui/suppression_dialog.h"
#include "gui/toolbar_pictures.h"
#include "gui_test_main.h"
#include "gui_test_support.h"
#include "mailing/suppression_list.h"
#include "program/settings.h"
#include "support/error_latch.h"
#include "support/program.h"
#include "testkit/files.h"

using namespace varnolt;
using varnolt::testing::LiveIn;
using varnolt::testing::RecordingOperator;
using varnolt::testing::WhenShown;

namespace {

// A window whose filter panel claims a filter the store cannot compile.
class BadFilterWindow : public MainWindow {
public:
    using MainWindow::MainWindow;
    // The text names a field the recipient table does not have, so compiling it fails with "Field
    // 'NOPE' not found". tableErrorsGoToTheErrorBox puts a valid filter on the store itself and
    // lets a window command run into this one.
    std::string FilterText() const override { return "NOPE = 1"; }
};

// Row and column count from 0 over the rows the grid shows, so under a filter row 0 is the first
// match and not the first record. An invalid index reads as an empty string, which means that
// comparing with QString() does not prove the cell exists.
QString Cell(MainWindow& w, int row, int column) {
    return w.RecipientGrid()->model()->index(row, column).data().toString();
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, on one object, so home_ and the
// files left in it are shared between tests. In each test the operator is declared before the
// window that holds its address, so the window is destroyed first, while the operator is still
// there. Tests about stored settings end a first window in an inner scope and then read the result
// back from the file or from a second window.
class MainWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

    // Answers the file choice and the questions of the attachment and send commands.
    class AttachingOperator : public RecordingOperator {
    public:
        // Returned for each file choice, whatever caption or filter the window passes. It stays
        // empty until a test sets it, and it must be set before the button or action that asks.
        std::string fileAnswer;
        std::vector<std::string> questions;
        std::string ChooseFile(const std::string&, const std::string&, const std::string&,
                               int) override {
            return fileAnswer;
        }
        // Keeps the text and declines, so a command that asks goes no further on a yes. A test
        // that expects no question checks that the list stayed empty.
        QuestionAnswer AskQuestion(bool, const std::string& text) override {
            questions.push_back(text);
            return AnswerNo;
        }
    };

    // Key presses and hasFocus() depend on an active window, so both waits come before setFocus().
    // A wait that fails returns from this helper alone: the failure is recorded, but the calling
    // test carries on with its next line.
    void showAndFocus(MainWindow& w) {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.RecipientGrid()->setFocus();
    }

    // Pastes these lines through Ctrl+B.
    void paste(MainWindow& w, const QString& text) {
        // The clipboard has to be filled before the key press, because keyClick delivers the key
        // at once and the load runs inside that call. When paste returns, the rows, counters and
        // message boxes can be checked without waiting. An empty text stands for an empty
        // clipboard.
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(w.RecipientGrid(), Qt::Key_B, Qt::ControlModifier);
    }

private slots:
    // Qt Test calls this once, before init() and the first test, so the home folder is in place
    // before a window reads or stores settings. A failed check here makes Qt Test skip the test
    // slots.
    void initTestCase() {
        QVERIFY(home_.isValid());
        LiveIn(home_.path());
        Program().ProgramName = "Varnolt";
        Program().BrandName = "Brenlow";
    }

    // "Создать ярлык на рабочем столе": an entry for this very program, working here.
    void desktopShortcutToTheProgram() {
        // Starts from a home without a Desktop folder, because an entry left there would keep the
        // plain file below from being created.
        const QString desktop = home_.path() + "/Desktop";
        QDir(desktop).removeRecursively();
        RecordingOperator op;
        MainWindow w(&op);
        // A file where the desktop folder should be: the box says which folder and why.
        { std::ofstream(desktop.toStdString()) << "not a folder"; }
        w.findChild<QAction*>(QStringLiteral("desktopShortcut"))->trigger();
        QCOMPARE(op.boxes.back().kind, MessageKind::Error);
        // The reason is taken from the standard library's own text for not_a_directory, so the
        // comparison holds whatever wording the platform uses. The box separates its lines with a
        // bare carriage return, not with a newline.
        QCOMPARE(op.boxes.back().text,
                 "\r\rОшибка создания ярлыка!\rПапка рабочего стола " + desktop.toStdString() +
                     " не создана: " + std::make_error_code(std::errc::not_a_directory).message() +
                     ".\r");

        // A desktop folder that is missing is made.
        QVERIFY(QFile::remove(desktop));
        w.findChild<QAction*>(QStringLiteral("desktopShortcut"))->trigger();
        QCOMPARE(op.boxes.back().kind, MessageKind::Information);
        QCOMPARE(op.boxes.back().text, std::string("Ярлык создан."));
        const std::string entry = testkit::ReadWholeFile(
            (desktop + "/Рассылка почтовых сообщений.desktop").toStdString());
        // A substring search leaves room for whatever follows the program's path on the Exec line;
        // the whole entry is printed on failure.
        QVERIFY2(entry.find("Exec=" + QCoreApplication::applicationFilePath().toStdString()) !=
                     std::string::npos,
                 entry.c_str());
        // The working folder matters as much as the program's path: attachment copies are kept
        // under the relative path "Files/...", so a start from another folder would look for them
        // elsewhere.
        QVERIFY2(
            entry.find("Path=" + std::filesystem::current_path().string()) != std::string::npos,
            entry.c_str());
    }

    // "Указать адрес обновления" enables "Обновить программу", which finds no newer copy.
    void updateFolderAndUpdateCommands() {
        class PathOperator : public RecordingOperator {
        public:
            // Empty means the person cancelled the path box, which is how the first trigger below
            // runs. Setting it later makes the same action accept a folder, with no second
            // operator needed.
            std::string answer;
            std::string EnterPath(const std::string&, const std::string&) override {
                return answer;
            }
        };
        const QString folder = home_.path() + "/updates";
        QDir().mkpath(folder);
        // Sets mode 0755 outright, so the folder's permissions do not depend on the umask of
        // whoever runs the tests: the owner may write, and the group and others may read and
        // enter.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther);
        // The copy bears the file name of the running program, since that is the name an update is
        // looked up by in the folder.
        const QString copy =
            folder + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        // QFile::copy does not overwrite, so a copy left at this path would make the next line
        // fail.
        QFile::remove(copy);
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        // An older copy than the running one: nothing to update.
        const QDateTime old =
            QFileInfo(QCoreApplication::applicationFilePath()).lastModified().addDays(-1);
        // A fresh copy gets the current time and would count as newer than the running program, so
        // its modification time is put back to one day before the program's. setFileTime works on
        // an open file, hence the open and close around it.
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        file.close();

        PathOperator op;
        MainWindow w(&op);
        auto* update = w.findChild<QAction*>(QStringLiteral("updateProgram"));
        QVERIFY(!update->isEnabled());  // no folder: no update source
        // op.answer is still empty here, so the command must leave both the stored folder and the
        // disabled update action as they were.
        w.findChild<QAction*>(QStringLiteral("setUpdateFolder"))->trigger();  // cancelled: nothing
        QVERIFY(!update->isEnabled());
        QCOMPARE(w.WindowSettings().UpdateFolder, std::string());
        op.answer = folder.toStdString();
        w.findChild<QAction*>(QStringLiteral("setUpdateFolder"))->trigger();
        QCOMPARE(w.WindowSettings().UpdateFolder, folder.toStdString());
        QVERIFY(update->isEnabled());
        // Emptied so that the count of 1 below belongs to the update command alone and not to
        // something the folder command may have said.
        op.boxes.clear();
        update->trigger();
        QCOMPARE(op.boxes.size(), std::size_t(1));
        QCOMPARE(op.boxes[0].text, std::string("Нет новой версии программы."));
        // With nothing newer to install, no update script may be left beside the program.
        QVERIFY(!QFile::exists(QCoreApplication::applicationFilePath() + ".update.sh"));
    }

    // Qt Test calls this before each test slot, so settings changed by one test, such as the IMAP
    // server cleared in the bounce test, and an error latched by it do not reach the next. Files
    // in the home folder, such as the desktop entry, are not touched by this function's own lines;
    // a test that minds them removes them itself.
    void init() {
        ResetSettings();
        ResetErrorLatch();
    }

    void createdAsDesigned() {
        RecordingOperator op;
        MainWindow w(&op);
        showAndFocus(w);
        QCOMPARE(w.windowTitle(),
                 QStringLiteral("Рассылка почтовых сообщений  v " VARNOLT_VERSION_TEXT
                                " Tavik Dunmere"));
        QCOMPARE(w.Tabs()->count(), 3);
        QCOMPARE(w.Tabs()->tabText(0), QStringLiteral("Получатели"));
        QCOMPARE(w.Tabs()->tabText(1), QStringLiteral("Текст сообщения"));
        QCOMPARE(w.Tabs()->tabText(2), QStringLiteral("Вложения"));
        QCOMPARE(w.Tabs()->currentIndex(), 0);
        QVERIFY(!w.FilterPanel()->isVisible());
        QCOMPARE(w.Toolbar()->height(), 64);
        // Same order as the object names below: hints[i] belongs to names[i], so a button added to
        // one list needs an entry in the other and a new loop limit.
        const QStringList hints = {
            "Загрузить список E-Mail из файла", "Загрузить текст сообщения из файла",
            "Добавить вложения для отправки", "Отправить сообщение адресатам", "Остановить"};
        const char* names[] = {"loadListButton", "loadPageButton", "addAttachmentButton",
                               "sendButton", "stopButton"};
        for (int i = 0; i < 5; ++i) {
            auto* button = w.findChild<QToolButton*>(names[i]);
            QVERIFY(button != nullptr);
            QCOMPARE(button->toolTip(), hints[i]);
            QCOMPARE(button->size(), QSize(60, 60));
        }
        auto* model = w.RecipientGrid()->model();
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Адрес E-Mail"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Статус"));
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Комментарий"));
        // These are the widths of a start with nothing stored. The 178 comes back in the settings
        // file as "MAIL,178,1" in the row lines test, so a new default has to be changed in both
        // places.
        QCOMPARE(w.RecipientGrid()->columnWidth(0), 178);
        QCOMPARE(w.RecipientGrid()->columnWidth(1), 88);
        // Panels are numbered from 1. A caption and its number take two neighbouring panels, 1 and
        // 2 for Empty rows, 3 and 4 for wrong ones, which is why later tests read the counts from
        // panels 2 and 4.
        QCOMPARE(w.CounterBar()->Text(1), QStringLiteral("Пустых:"));
        QCOMPARE(w.CounterBar()->Text(2), QStringLiteral("0"));
        QCOMPARE(w.CounterBar()->Text(3), QStringLiteral("Неверных:"));
        QCOMPARE(w.CounterBar()->Text(4), QStringLiteral("0"));
        // The first panel shows current row and row count, counted from 1, so "0:0" means an empty
        // table; the second panel holds the current address.
        QCOMPARE(w.PositionBar()->Text(1), QStringLiteral("0:0"));
        // Settings loaded: an update folder is known and automatic update is on.
        QCOMPARE(w.Action("updateProgram")->isEnabled(), !w.WindowSettings().UpdateFolder.empty());
        QVERIFY(w.Action("autoUpdate")->isCheckable());
        QVERIFY(w.Action("autoUpdate")->isChecked());
        const QStringList popup = {"Загрузить из файла",     "Вставить из буфера обмена",
                                   "Добавить E-mail",        "Удалить E-mail",
                                   "Удалить списком",        "Показать/скрыть фильтр",
                                   "Сохранить список E-mail"};
        const QList<QKeySequence> keys = {
            QKeySequence(Qt::CTRL | Qt::Key_F),  QKeySequence(Qt::CTRL | Qt::Key_B),
            QKeySequence(Qt::Key_Insert),        QKeySequence(Qt::Key_F8),
            QKeySequence(Qt::CTRL | Qt::Key_F8), QKeySequence(Qt::Key_F3),
            QKeySequence(Qt::CTRL | Qt::Key_S)};
        QStringList texts;
        QList<QKeySequence> shortcuts;
        // Both lists are filled in one pass over the menu, so a text and its shortcut stay at the
        // same position. Comparing whole lists also catches an entry that was added, lost or
        // moved; separators are not counted.
        for (QAction* a : w.RecipientMenu()->actions()) {
            if (a->isSeparator()) continue;
            texts << a->text();
            shortcuts << a->shortcut();
        }
        QCOMPARE(texts, popup);
        QCOMPARE(shortcuts, keys);
    }

    void addEditAndDeleteThroughTheGrid() {
        RecordingOperator op;
        MainWindow w(&op);
        showAndFocus(w);
        RecipientTable& table = w.Recipients();

        // One press of Ins adds one Empty row and makes it current.
        QTest::keyClick(w.RecipientGrid(), Qt::Key_Insert);
        QCOMPARE(table.Data().RecordCount(), 1);
        QCOMPARE(Cell(w, 0, 1), QStringLiteral("Пустой"));
        QCOMPARE(w.CounterBar()->Text(2), QStringLiteral("1"));
        QCOMPARE(w.PositionBar()->Text(1), QStringLiteral("1:1"));

        // The address cell is edited only after a click on it; a click elsewhere stops it.
        const QModelIndex mail = w.RecipientGrid()->model()->index(0, 0);
        const QModelIndex status = w.RecipientGrid()->model()->index(0, 1);
        // The status cell is clicked first, so the row is already selected when its address cell
        // is clicked; that second click is the one that opens the editor.
        QTest::mouseClick(w.RecipientGrid()->viewport(), Qt::LeftButton, {},
                          w.RecipientGrid()->visualRect(status).center());
        QVERIFY(!(mail.flags() & Qt::ItemIsEditable));
        QVERIFY(!(status.flags() & Qt::ItemIsEditable));
        QTest::mouseClick(w.RecipientGrid()->viewport(), Qt::LeftButton, {},
                          w.RecipientGrid()->visualRect(mail).center());
        QVERIFY(mail.flags() & Qt::ItemIsEditable);
        // A click on the selected row's address cell opens its editor.
        QLineEdit* editor = nullptr;
        // The editor appears some time after the click, not inside it, so the search is repeated
        // while events run. The editor is a child of the viewport, not of the grid itself.
        QTRY_VERIFY((editor = w.RecipientGrid()->viewport()->findChild<QLineEdit*>()) != nullptr &&
                    editor->isVisible());
        editor->setText(QStringLiteral("Ab@Cd.E"));
        QTest::keyClick(editor, Qt::Key_Return);
        // Stored as typed, status Ok, counters moved, editing off again.
        QTRY_COMPARE(Cell(w, 0, 0), QStringLiteral("Ab@Cd.E"));
        QCOMPARE(Cell(w, 0, 1), QStringLiteral("Ok"));
        QCOMPARE(w.CounterBar()->Text(2), QStringLiteral("0"));
        QCOMPARE(w.CounterBar()->Text(4), QStringLiteral("0"));
        QCOMPARE(w.PositionBar()->Text(2), QStringLiteral("Ab@Cd.E"));
        QVERIFY(!(mail.flags() & Qt::ItemIsEditable));

        // Five rows; deleting row 2 makes the former row 3 current.
        for (int i = 0; i < 4; ++i) QTest::keyClick(w.RecipientGrid(), Qt::Key_Insert);
        QCOMPARE(table.Data().RecordCount(), 5);
        QCOMPARE(w.CounterBar()->Text(2), QStringLiteral("4"));
        // SelectRow counts from 0, so 2 is the third row. The line holds address, status and
        // comment separated by tabs, and its status 2 is the wrong-address one. Writing the row
        // directly leaves the counters alone, so the next line moves one row from status 1, Empty,
        // to status 2: Empty goes from 4 to 3 and wrong from 0 to 1.
        table.Data().SelectRow(2).ReplaceRow("third\t2\t");
        table.UpdateCounters(1, 2);
        w.RecipientGrid()->setCurrentIndex(w.RecipientGrid()->model()->index(1, 0));
        QCOMPARE(w.PositionBar()->Text(1), QStringLiteral("2:5"));
        QTest::keyClick(w.RecipientGrid(), Qt::Key_F8);
        QCOMPARE(table.Data().RecordCount(), 4);
        QCOMPARE(w.PositionBar()->Text(1), QStringLiteral("2:4"));
        QCOMPARE(w.PositionBar()->Text(2), QStringLiteral("third"));
        QCOMPARE(w.RecipientGrid()->currentIndex().row(), 1);
        // The deleted second row was Empty, so the count goes from 3 to 2, while the wrong address
        // moved up one place and keeps its count at 1.
        QCOMPARE(w.CounterBar()->Text(2), QStringLiteral("2"));
        QCOMPARE(w.CounterBar()->Text(4), QStringLiteral("1"));

        // Delete the list: a question; No keeps everything, Yes empties the table.
        WhenShown<QuestionBoxDialog>([](QuestionBoxDialog* box) {
            QCOMPARE(box->Memo()->toPlainText(), QStringLiteral("Удалить все адреса?"));
            // A question with two answers may either lack the Cancel button or hide it; both pass.
            QVERIFY(box->CancelButton() == nullptr || !box->CancelButton()->isVisible());
            box->NoButton()->click();
        });
        QTest::keyClick(w.RecipientGrid(), Qt::Key_F8, Qt::ControlModifier);
        QCOMPARE(table.Data().RecordCount(), 4);
        QTRY_VERIFY(w.RecipientGrid()->hasFocus());  // the box gave it back
        WhenShown<QuestionBoxDialog>([](QuestionBoxDialog* box) { box->YesButton()->click(); });
        QTest::keyClick(w.RecipientGrid(), Qt::Key_F8, Qt::ControlModifier);
        QCOMPARE(table.Data().RecordCount(), 0);
        QCOMPARE(w.CounterBar()->Text(2), QStringLiteral("0"));
        QCOMPARE(w.CounterBar()->Text(4), QStringLiteral("0"));
        QCOMPARE(w.PositionBar()->Text(1), QStringLiteral("0:0"));
        QCOMPARE(w.PositionBar()->Text(2), QString());
    }

    // On a fresh start, Ins and typing fill the new row's address; after a big paste the
    // current row is the one shown and highlighted.
    void typedAddressesAndTheCurrentRowAfterBigLists() {
        RecordingOperator op;
        MainWindow w(&op);
        showAndFocus(w);
        QTest::keyClick(w.RecipientGrid(), Qt::Key_Insert);
        // The first key opens the editor, which has the focus for the rest.
        QTest::keyClick(w.RecipientGrid(), Qt::Key_N);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ew@x.y"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(Cell(w, 0, 0), QStringLiteral("new@x.y"));
        QCOMPARE(Cell(w, 0, 1), QStringLiteral("Ok"));

        QString lines;
        // The addresses differ, since repeated ones would be dropped on loading: 5000 of them and
        // the one typed before give 5001 rows.
        for (int k = 0; k < 5000; ++k) lines += QStringLiteral("z%1@a.bc\n").arg(k);
        paste(w, lines);
        const int count = w.Recipients().Data().RecordCount();
        QCOMPARE(count, 5001);
        const int current = w.Recipients().CurrentRow();
        // CurrentRow counts from 0 and the panel from 1, so a current row of 5000 in 5001 rows
        // reads "5001:5001".
        QCOMPARE(w.PositionBar()->Text(1), QStringLiteral("%1:%2").arg(current + 1).arg(count));
        QCOMPARE(w.RecipientGrid()->currentIndex().row(), current);
        QVERIFY(w.RecipientGrid()->selectionModel()->isRowSelected(current, {}));
        // visualRect is in viewport coordinates, and a row that is scrolled away has a rectangle
        // outside the viewport, so an overlap means that at least part of the row can be seen.
        const QRect shown = w.RecipientGrid()->visualRect(w.RecipientModel()->index(current, 0));
        QVERIFY(w.RecipientGrid()->viewport()->rect().intersects(shown));
        // A click far away and another paste: the pasted row comes back into view.
        w.RecipientGrid()->scrollToTop();
        paste(w, QStringLiteral("a1@b.c\na2@b.c\na3@b.c\n"));
        const int last = w.Recipients().CurrentRow();
        QVERIFY(w.RecipientGrid()->viewport()->rect().intersects(
            w.RecipientGrid()->visualRect(w.RecipientModel()->index(last, 0))));
        QVERIFY(w.RecipientGrid()->selectionModel()->isRowSelected(last, {}));
    }

    void pasteFromTheClipboardAndDeleteAFilteredList() {
        RecordingOperator op;
        MainWindow w(&op);
        showAndFocus(w);
        paste(w, QStringLiteral("A@B.C; c@d.e;;\r\nab.c\nx@y.z\tcomment\na@b.c\n"));
        RecipientTable& table = w.Recipients();
        QCOMPARE(table.Data().RecordCount(), 4);
        QCOMPARE(Cell(w, 0, 0), QStringLiteral("a@b.c"));
        QCOMPARE(Cell(w, 2, 1), QStringLiteral("Ошибка"));
        QCOMPARE(Cell(w, 3, 0), QStringLiteral("x@y.z"));
        QVERIFY(!op.boxes.empty());
        QCOMPARE(op.boxes.back().text, std::string("Загружено 4 адрес(а/ов)."));
        QCOMPARE(w.CounterBar()->Text(4), QStringLiteral("1"));
        QCOMPARE(w.PositionBar()->Text(1), QStringLiteral("4:4"));
        QVERIFY(!w.ProgressBar()->isVisible());
        QVERIFY(!w.Busy());

        // An empty clipboard does nothing, not even the count box.
        const auto boxes = op.boxes.size();
        paste(w, QString());
        QCOMPARE(op.boxes.size(), boxes);

        // With a filter shown the visible rows go without a question.
        table.Data().ApplyFilter("ST = 0");
        // The filter was put on the store directly, past the window, so the grid and the status
        // bars have to be told. Three of the four rows have status 0, Ok, so the total becomes 3.
        w.RecipientsChanged();
        QCOMPARE(w.PositionBar()->Text(1).section(':', 1), QStringLiteral("3"));
        // The three matching rows are deleted and "ab.c" stays. Its status would not pass "ST =
        // 0", so counting it as the one record left also shows that the filter was lifted
        // afterwards.
        QTest::keyClick(w.RecipientGrid(), Qt::Key_F8, Qt::ControlModifier);
        QCOMPARE(table.Data().RecordCount(), 1);
        QCOMPARE(Cell(w, 0, 0), QStringLiteral("ab.c"));
        QCOMPARE(w.CounterBar()->Text(4), QStringLiteral("1"));
    }

    // A list with a "#" title line: one grid column per field after the comment, the
    // fields offered as filter conditions, and the field columns' widths kept between runs.
    void personalFieldsGetColumnsAndConditions() {
        {
            RecordingOperator op;
            MainWindow w(&op);
            showAndFocus(w);
            QCOMPARE(w.RecipientModel()->columnCount(), 3);
            // The first title stands for the address, and the other two become columns after the
            // three fixed ones, 3 + 2 = 5. The title line is not an address, so the box reports 2.
            // The second recipient has no company, and that cell must be empty rather than take
            // another value.
            paste(w, QStringLiteral("#E-mail\tИмя\tКомпания\nanna@example.org\tАнна\tООО "
                                    "Ромашка\npetr@example.org\tПётр\n"));
            QCOMPARE(op.boxes.back().text, std::string("Загружено 2 адрес(а/ов)."));
            QCOMPARE(w.RecipientModel()->columnCount(), 5);
            const QStringList titles{"Адрес E-Mail", "Статус", "Комментарий", "Имя", "Компания"};
            for (int c = 0; c < titles.size(); ++c)
                QCOMPARE(w.RecipientModel()->headerData(c, Qt::Horizontal).toString(), titles[c]);
            QCOMPARE(Cell(w, 0, 3), QStringLiteral("Анна"));
            QCOMPARE(Cell(w, 0, 4), QStringLiteral("ООО Ромашка"));
            QCOMPARE(Cell(w, 1, 3), QStringLiteral("Пётр"));
            QCOMPARE(Cell(w, 1, 4), QString());
            const ConditionDef* company =
                w.Conditions()->Conditions().FindByDisplayName("Компания");
            QVERIFY(company != nullptr);
            // Fields are numbered from 1 with the three fixed ones counted, so the first personal
            // field is P4 and the second, in grid column 4, is P5. Conditions and filters use
            // these names, not the titles.
            QCOMPARE(company->fieldName, std::string("P5"));
            QVERIFY(w.Conditions()->Conditions().FindByDisplayName("Комментарий") != nullptr);
            // The filter engine reads the field.
            w.Recipients().Data().ApplyFilter("P4 = 'Пётр'");
            w.RecipientsChanged();
            QCOMPARE(w.RecipientModel()->rowCount(), 1);
            QCOMPARE(Cell(w, 0, 0), QStringLiteral("petr@example.org"));
            // Set just before the window goes out of scope, because that is when the layout is
            // stored for the second window to read.
            w.RecipientGrid()->setColumnWidth(4, 155);
        }
        // The next run: a list with other titles gets its own columns, and a field column
        // gets back the width it had.
        RecordingOperator op;
        // The new window starts with the three fixed columns again: the titles of the last list
        // are not kept, and the stored width waits until a list brings a fifth column.
        MainWindow w(&op);
        showAndFocus(w);
        QCOMPARE(w.RecipientModel()->columnCount(), 3);
        paste(w, QStringLiteral("#E-mail\tГород\tОтдел\na@example.org\tТула\tсбыт\n"));
        QCOMPARE(w.RecipientModel()->headerData(3, Qt::Horizontal).toString(),
                 QStringLiteral("Город"));
        // The width goes with the column's place and not with its title: column 4 was "Компания"
        // in the first window and is "Отдел" here.
        QCOMPARE(w.RecipientGrid()->columnWidth(4), 155);
        QVERIFY(w.Conditions()->Conditions().FindByDisplayName("Имя") == nullptr);
        QVERIFY(w.Conditions()->Conditions().FindByDisplayName("Отдел") != nullptr);
    }

    void rowsAreColouredByStatusCurrentRowIncluded() {
        RecordingOperator op;
        MainWindow w(&op);
        w.resize(800, 500);
        showAndFocus(w);
        RecipientTable& table = w.Recipients();
        table.AddRecipient("ok@mail.ru");
        table.AddRecipient("");
        table.AddRecipient("bad");
        // Left out by the suppression list: grey; a bounce is an error like any other.
        table.AddRecipient("skip@mail.ru");
        // Bookmarks count from 1 in the order of adding, so 4 is the "skip" row, which the grid
        // shows as row 3, and 5 below is grid row 4.
        table.Data().SetCellByBookmark(4, RecipientTable::ColText,
                                       "Skipped: on the suppression list (unsubscribed)");
        table.AddRecipient("gone@mail.ru");
        table.Data().SetCellByBookmark(5, RecipientTable::ColText,
                                       "Error: permanent: bounced: 5.1.1 user unknown");
        w.RecipientsChanged();
        // Reads the colour really painted, near the left edge of the status cell at half its
        // height. The viewport is grabbed anew at each call, so a change of the current row shows
        // in the result.
        const auto pixelAt = [&](int row) {
            const QRect r =
                w.RecipientGrid()->visualRect(w.RecipientGrid()->model()->index(row, 1));
            const QImage image = w.RecipientGrid()->viewport()->grab().toImage();
            return QColor(image.pixel(r.left() + 4, r.center().y()));
        };
        // The current row passes over each coloured row in turn, which proves that the highlight
        // does not replace yellow for Empty, pink for wrong or grey for skipped. Row 0 is Ok and
        // is compared just while another row is current.
        for (int current : {0, 1, 2, 3}) {
            w.RecipientGrid()->setCurrentIndex(w.RecipientGrid()->model()->index(current, 0));
            QCOMPARE(pixelAt(1), QColor(255, 255, 91));
            QCOMPARE(pixelAt(2), QColor(255, 196, 196));
            QCOMPARE(pixelAt(3), QColor(218, 218, 218));
            if (current != 0) QVERIFY(pixelAt(0) != QColor(255, 255, 91));
        }
        QCOMPARE(w.RecipientGrid()
                     ->model()
                     ->index(2, 0)
                     .data(Qt::ForegroundRole)
                     .value<QBrush>()
                     .color(),
                 QColor(Qt::black));
        // An invalid value means the model gives no colour and leaves the background to the grid.
        // Row 4 has an address with a good form, and its "Error:" comment alone does not colour
        // it, unlike the "Skipped:" comment of row 3.
        QVERIFY(!w.RecipientGrid()->model()->index(0, 0).data(Qt::BackgroundRole).isValid());
        QVERIFY(!w.RecipientGrid()->model()->index(4, 2).data(Qt::BackgroundRole).isValid());
    }

    // The buttons under the grid move the current recipient and stop at either end.
    void navigatorButtonsMoveTheCurrentRow() {
        RecordingOperator op;
        MainWindow w(&op);
        showAndFocus(w);
        RecipientTable& table = w.Recipients();
        for (const char* address : {"a@b.c", "d@e.f", "g@h.i"}) table.AddRecipient(address);
        w.RecipientsChanged();
        // Finds the button by its object name, so the names in the table below must match the
        // window's. A missing button is reported with its name.
        const auto press = [&w](const char* name) {
            auto* button = w.findChild<QToolButton*>(QString::fromLatin1(name));
            QVERIFY2(button != nullptr, name);
            button->click();
        };
        // Each step gives the row expected after it. With rows 0 to 2, "nextRecord" at 2 stays at
        // 2 and "priorRecord" at 0 stays at 0; the last step ends on row 1, whose address is
        // checked after the loop.
        const std::pair<const char*, int> steps[] = {{"lastRecord", 2},  {"nextRecord", 2},
                                                     {"priorRecord", 1}, {"firstRecord", 0},
                                                     {"priorRecord", 0}, {"nextRecord", 1}};
        for (const auto& [name, row] : steps) {
            press(name);
            // The table's own current row and the grid's are compared separately, as they could
            // drift apart if a button moved just one of them.
            QCOMPARE(table.CurrentRow(), row);
            QCOMPARE(w.RecipientGrid()->currentIndex().row(), row);
        }
        QCOMPARE(w.PositionBar()->Text(2), QStringLiteral("d@e.f"));
    }

    void rowLinesFollowShiftArrowsAndAreStoredAtExit() {
        {
            RecordingOperator op;
            MainWindow w(&op);
            showAndFocus(w);
            QTest::keyClick(w.RecipientGrid(), Qt::Key_Insert);
            // The row height depends on the font, so it is worked out from the grid's metrics:
            // three lines of, say, 16 pixels and 4 extra make 52.
            const int line = w.RecipientGrid()->fontMetrics().height();
            QTest::keyClick(w.RecipientGrid(), Qt::Key_Down, Qt::ShiftModifier);
            QTest::keyClick(w.RecipientGrid(), Qt::Key_Down, Qt::ShiftModifier);
            QTest::keyClick(w.RecipientGrid(), Qt::Key_Down, Qt::ShiftModifier);
            QCOMPARE(w.RowLines(), 3);
            QCOMPARE(w.RecipientGrid()->rowHeight(0), 3 * line + 4);
            QTest::keyClick(w.RecipientGrid(), Qt::Key_Up, Qt::ShiftModifier);
            QCOMPARE(w.RowLines(), 2);
            QCOMPARE(w.RecipientGrid()->property("rowLines").toInt(), 2);
        }
        // Read after the inner scope, because the settings are written when the first window is
        // closed down.
        const std::string hive = testkit::ReadWholeFile(
            (qEnvironmentVariable("XDG_CONFIG_HOME") + "/varnolt/registry.reg").toStdString());
        const auto recipientGrid = hive.find("\\Form1\\G1]");
        QVERIFY(recipientGrid != std::string::npos);
        // The search starts at the section of the recipient grid, so a RowLines value stored in an
        // earlier section cannot be taken for this one. The value is 2, as three Shift+Down and
        // one Shift+Up left it.
        QVERIFY(hive.find("\"RowLines\"=dword:00000002", recipientGrid) != std::string::npos);
        QVERIFY(hive.find("\"0\"=\"MAIL,178,1\"", recipientGrid) != std::string::npos);
        QVERIFY(hive.find("\\Form1\\G2]") != std::string::npos);
        QVERIFY(hive.find("\"AutoUpdate\"=dword:00000001") != std::string::npos);
        QVERIFY(hive.find("\\Form1]") != std::string::npos);

        // The next start reads them back; Shift+Up at 0 lines stays at 0.
        RecordingOperator op;
        MainWindow w(&op);
        showAndFocus(w);
        QCOMPARE(w.RowLines(), 2);
        // From the stored 2, two presses give 1 and then 0; the third has nothing left to take
        // away.
        QTest::keyClick(w.RecipientGrid(), Qt::Key_Up, Qt::ShiftModifier);
        QTest::keyClick(w.RecipientGrid(), Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(w.RowLines(), 0);
        QTest::keyClick(w.RecipientGrid(), Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(w.RowLines(), 0);
    }

    void escapeInEitherGridClosesTheWindow() {
        for (int grid : {1, 2}) {
            RecordingOperator op;
            MainWindow w(&op);
            showAndFocus(w);
            // The attachment grid lies on another tab and cannot take the focus while that tab is
            // hidden, so the tab is brought up first.
            if (grid == 2) w.ShowAttachmentsTab();
            QTableView* view = grid == 1 ? w.RecipientGrid() : w.AttachmentGrid();
            view->setFocus();
            QTest::keyClick(view, Qt::Key_Escape);
            QTRY_VERIFY(!w.isVisible());
        }
    }

    void busyModeStopAndTheProgressBar() {
        RecordingOperator op;
        MainWindow w(&op);
        w.resize(717, 521);
        showAndFocus(w);
        const QImage grey = StopPicture(false).toImage();
        const QImage colour = StopPicture(true).toImage();
        QVERIFY(grey != colour);
        // Fetches the icon anew at each call, in the size the pictures are compared at. Images of
        // different pixel formats do not compare equal, so the expected picture is converted to
        // the icon's format first.
        const auto stopImage = [&] { return w.StopButton()->icon().pixmap(52, 52).toImage(); };
        QCOMPARE(stopImage(), grey.convertToFormat(stopImage().format()));

        // Stop with nothing running stays set until the next busy mode clears it.
        w.StopButton()->click();
        // One press must be seen through the window, through its operator port and through the
        // operator given to it, because long tasks may ask at different places.
        QVERIFY(w.StopRequested());
        QVERIFY(w.OperatorPort().StopRequested());
        QVERIFY(op.StopRequested());
        w.BusyMode(true);
        QVERIFY(!w.StopRequested());
        QCOMPARE(stopImage(), colour.convertToFormat(stopImage().format()));
        w.BusyMode(false);
        QCOMPARE(stopImage(), grey.convertToFormat(stopImage().format()));

        // The pasted list loads in full after an earlier Stop.
        w.StopButton()->click();
        paste(w, QStringLiteral("a@b.c\nd@e.f\n"));
        QCOMPARE(w.Recipients().Data().RecordCount(), 2);

        // The bar lies over the fifth panel of the counters bar, also after a resize;
        // Stop stays at the right end of the toolbar.
        for (const QSize size : {QSize(717, 521), QSize(1000, 600)}) {
            w.resize(size);
            // Lets the layout of the new size settle before the bar is placed, since the positions
            // below are compared exactly.
            QTest::qWait(20);
            w.ShowProgressBar(10);
            w.SetProgressPosition(4);
            QVERIFY(w.ProgressBar()->isVisible());
            QCOMPARE(w.ProgressBar()->value(), 4);
            QCOMPARE(w.ProgressBar()->parentWidget(), static_cast<QWidget*>(w.CounterBar()));
            // The bar is a child of the counters bar, so its x is measured from the same edge as
            // that of the panel it covers.
            QCOMPARE(w.ProgressBar()->x(), w.CounterBar()->Panel(5)->x());
            QCOMPARE(w.ProgressBar()->width(), w.CounterBar()->Panel(5)->width());
            QCOMPARE(w.ProgressBar()->palette().color(QPalette::Highlight), QColor(128, 0, 128));
            // Takes the point just past the button's right edge into toolbar coordinates; the gap
            // from there to the toolbar's end must stay under 16 pixels at both sizes.
            const int stopRight =
                w.StopButton()->mapTo(w.Toolbar(), QPoint(w.StopButton()->width(), 0)).x();
            QVERIFY2(w.Toolbar()->width() - stopRight < 16,
                     qPrintable(QString::number(w.Toolbar()->width() - stopRight)));
            w.HideProgressBar();
            QVERIFY(!w.ProgressBar()->isVisible());
        }
    }

    void stopAndCloseDuringALongLoad() {
        QStringList lines;
        for (int i = 0; i < 200000; ++i) lines << QStringLiteral("user%1@mail.ru").arg(i);
        const QString text = lines.join('\n');
        {
            RecordingOperator op;
            MainWindow w(&op);
            showAndFocus(w);
            // The timer has to be started before the paste, which does not return until the load
            // ends. It can fire because the load lets events run. The list is long enough to be
            // still loading after 30 ms, which the check on the count confirms.
            QTimer::singleShot(30, w.StopButton(), &QToolButton::click);
            paste(w, text);
            const int loaded = w.Recipients().Data().RecordCount();
            QVERIFY2(loaded > 0 && loaded < 200000, qPrintable(QString::number(loaded)));
            // A stopped load keeps the rows it has read and reports their number, not the length
            // of the list.
            QCOMPARE(op.boxes.back().text, "Загружено " + std::to_string(loaded) + " адрес(а/ов).");
            QVERIFY(w.isVisible());
            QVERIFY(!w.Busy());
        }
        {
            RecordingOperator op;
            MainWindow w(&op);
            showAndFocus(w);
            // A close asked for in the middle of a load acts as a stop first: the load finishes
            // with its count box, and the window disappears after that, which is why its hiding is
            // waited for.
            QTimer::singleShot(30, &w, &QWidget::close);
            paste(w, text);
            // The load stopped, ended normally, and the window closed after it.
            QVERIFY(w.Recipients().Data().RecordCount() < 200000);
            QVERIFY(!op.boxes.empty());
            QTRY_VERIFY(!w.isVisible());
        }
    }

    void attachmentsAndSendThroughTheWindow() {
        namespace fs = std::filesystem;
        AttachingOperator op;
        MainWindow w(&op);
        showAndFocus(w);
        fs::create_directories("Files");
        // The Cyrillic name and the odd size each serve a check below: the copy gets a name in
        // Latin letters, "Otchet za mai.docx", and the size column shows the number grouped as the
        // system locale writes it.
        std::ofstream("Отчёт за май.docx", std::ios::binary) << std::string(1234567, 'x');
        op.fileAnswer = (fs::current_path() / "Отчёт за май.docx").string();

        w.findChild<QToolButton*>(QStringLiteral("addAttachmentButton"))->click();
        QCOMPARE(w.Tabs()->currentIndex(), 2);
        RecordStoreModel* model = w.AttachmentModel();
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->data(model->index(0, 0)).toString(), QStringLiteral("Отчёт за май.docx"));
        QCOMPARE(model->data(model->index(0, 1)).toString(), QStringLiteral("Otchet za mai.docx"));
        QCOMPARE(model->data(model->index(0, 2)).toString(),
                 QLocale::system().toString(qlonglong(1234567)));
        QVERIFY(fs::exists("Files/Otchet za mai.docx"));
        // The copies are listed with their path relative to the working folder and under the name
        // used for sending, not the one the person chose.
        QCOMPARE(w.AttachmentCopies(), TextArray{"Files/Otchet za mai.docx"});
        auto* header = qobject_cast<GroupedHeaderView*>(w.AttachmentGrid()->horizontalHeader());
        QVERIFY(header);
        QCOMPARE(header->Groups().front().title, QStringLiteral("Файл"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Для отсылки"));

        w.AttachmentGrid()->setFocus();
        // Removes the one attachment through the grid's key, which needs the focus set on the line
        // before.
        QTest::keyClick(w.AttachmentGrid(), Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(!fs::exists("Files/Otchet za mai.docx"));  // its copy goes with its last row

        // Send with nothing set up: the settings check speaks first, nothing is asked.
        w.findChild<QToolButton*>(QStringLiteral("sendButton"))->click();
        QVERIFY(!op.boxes.empty());
        QCOMPARE(op.boxes.back().text,
                 std::string("Не указана тема сообщения...\r\n\r\nВыполните пункт меню "
                             "\"Разное\" - \"Настройки\"."));
        QVERIFY(op.questions.empty());
        // The refused send also leaves the attachments tab, which adding the file had opened, and
        // shows the recipients again.
        QCOMPARE(w.Tabs()->currentIndex(), 0);
    }

    void tableErrorsGoToTheErrorBox() {
        RecordingOperator op;
        BadFilterWindow w(&op);
        showAndFocus(w);
        w.Recipients().AddRecipient("a@b.c");
        w.Recipients().AddRecipient("d@e.f");
        w.Recipients().Data().ApplyFilter("ST = 0");
        w.RecipientsChanged();
        // Deleting under a filter makes the window use its own filter text, which is the broken
        // one here, so the failure comes up inside a command started by a key. It has to end in an
        // error box, with the window still open.
        QTest::keyClick(w.RecipientGrid(), Qt::Key_F8);
        QVERIFY(!op.boxes.empty());
        QCOMPARE(op.boxes.back().kind, MessageKind::Error);
        QCOMPARE(op.boxes.back().text, std::string("Field 'NOPE' not found"));
        QVERIFY(w.isVisible());
        // The window goes on working.
        QTest::keyClick(w.RecipientGrid(), Qt::Key_Insert);
        QCOMPARE(w.Recipients().Data().Lines().size(), std::size_t(2));
    }

    // "Разное" holds the commands of what came back after a run; bounces loaded from a
    // message file mark the row of their recipient and put the address on the list that
    // the next run leaves out.
    void bounceCommandsAreInTheMiscMenu() {
        class BounceOperator : public AttachingOperator {
        public:
            // The position picked in a list of choices: 0 takes the first entry, here loading from
            // a file, and -1 stands for a cancelled choice.
            int listAnswer = 0;
            std::vector<std::string> lists;
            int ChooseFromList(const std::string& caption, const TextArray&,
                               const std::string&) override {
                lists.push_back(caption);
                return listAnswer;
            }
        };
        BounceOperator op;
        MainWindow w(&op);
        QMenu* misc = nullptr;
        // The menu is looked up by its visible text, so renaming it breaks this test at the null
        // check and not further down.
        for (QAction* action : w.menuBar()->actions())
            if (action->text() == QStringLiteral("Разное")) misc = action->menu();
        QVERIFY(misc != nullptr);
        QStringList texts;
        for (QAction* action : misc->actions())
            if (!action->isSeparator()) texts << action->text();
        for (const char* text : {"Проверить отказы", "Загрузить отказы из файлов…",
                                 "Не отправлять этим адресам…", "Отчёт о рассылках"})
            QVERIFY2(texts.contains(QString::fromUtf8(text)), text);

        w.Recipients().AddRecipient("someone@example.org");
        w.Recipients().AddRecipient("neko@example.co.jp");
        w.RecipientsChanged();
        op.fileAnswer = VARNOLT_FIXTURES_DIR "/bounces/sisimai/lhost-amavis-01.eml";
        w.Action(QStringLiteral("loadBounceFiles"))->trigger();
        QCOMPARE(op.lists.back(), std::string("Откуда загрузить отказы"));
        QCOMPARE(op.boxes.back().kind, MessageKind::Information);
        const auto comment = [&w](int row) {
            return w.RecipientModel()->index(row, 2).data().toString();
        };
        // Just the beginning is compared, since the rest of the comment carries the details of the
        // refusal.
        QVERIFY2(comment(1).startsWith(QStringLiteral("Error: permanent: bounced: 5.1.1")),
                 qPrintable(comment(1)));
        QVERIFY(comment(0).isEmpty());
        // A separate list object loads what was stored, so this proves that the address was saved
        // and not just held by the window.
        SuppressionList list;
        QVERIFY(list.Load());
        QVERIFY(list.Contains("neko@example.co.jp"));

        // Cancelled at the choice: nothing read, nothing said.
        const auto boxes = op.boxes.size();
        op.listAnswer = -1;
        w.Action(QStringLiteral("loadBounceFiles"))->trigger();
        QCOMPARE(op.boxes.size(), boxes);

        // No mailbox in the settings: the check says so instead of trying.
        Settings().ImapServer.clear();
        w.Action(QStringLiteral("checkBounces"))->trigger();
        QCOMPARE(op.boxes.back().text,
                 std::string("В настройках не указан сервер входящей почты (IMAP)."));

        // The list's dialog and the report open from the menu.
        bool listShown = false, reportShown = false;
        // The flag becomes true if the dialog opened and shows one row, the address that bounced
        // above. Like the question boxes, the dialog keeps trigger() from returning until it is
        // closed, so the handler is set first and closes it.
        WhenShown<SuppressionDialog>([&](SuppressionDialog* dialog) {
            listShown = dialog->Table()->rowCount() == 1;
            dialog->CloseButton()->click();
        });
        w.Action(QStringLiteral("suppressionList"))->trigger();
        QVERIFY(listShown);
        WhenShown<RunReportWindow>([&](RunReportWindow* window) {
            reportShown = true;
            window->CloseButton()->click();
        });
        // The handler above closes the report window, and the flag tells an opened report from an
        // action that did nothing.
        w.Action(QStringLiteral("runReport"))->trigger();
        QVERIFY(reportShown);
    }
};

VARNOLT_GUI_TEST(MainWindowTest)
#include "test_main_window.moc"
#include "version.h"
