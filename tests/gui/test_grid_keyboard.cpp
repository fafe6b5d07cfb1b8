// The recipient grid under the keyboard alone, as a person works it: Ins while an address
// is being edited, typing into the new row, and the keys that act on the grid after a box
// or a dialog has closed. Every key goes to the widget that has the keyboard focus.
#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <sstream>

#include "gui/main_window.h"
#include "gui/message_box_dialog.h"
#include "gui/record_store_model.h"
#include "gui_test_main.h"
#include "gui_test_support.h"
#include "support/program.h"

using namespace varnolt;
using varnolt::testing::LiveIn;
using varnolt::testing::RecordingOperator;
using varnolt::testing::WhenFileDialogShown;
using varnolt::testing::WhenShown;

namespace {

QStringList Addresses(MainWindow& w) {
    QStringList addresses;
    QAbstractItemModel* model = w.RecipientGrid()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        addresses << model->index(row, 0).data().toString();
    return addresses;
}

// True when the keyboard focus is on the grid or on its cell editor.
bool GridHasFocus(MainWindow& w) {
    const QWidget* focus = QApplication::focusWidget();
    return focus != nullptr &&
           (focus == w.RecipientGrid() || w.RecipientGrid()->isAncestorOf(focus));
}

QWidget* Focus() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) qWarning("no widget has the keyboard focus");
    return focus;
}

}  // namespace

class GridKeyboardTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

    void showAndFocus(MainWindow& w) {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.RecipientGrid()->setFocus();
        QVERIFY(GridHasFocus(w));
    }

    // A key to whatever has the focus now, as a keyboard sends it.
    static bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = Focus();
        if (focus == nullptr) return false;
        QTest::keyClick(focus, static_cast<Qt::Key>(key), modifiers);
        return true;
    }
    // Each character to what has the focus then: the first one may open an editor.
    static bool type(const QString& text) {
        for (const QChar ch : text) {
            QWidget* focus = Focus();
            if (focus == nullptr) return false;
            QTest::keyClicks(focus, QString(ch));
        }
        return true;
    }

    // Opens the address editor of a row the way a person does: a click on the address
    // selects the row, a second click on it opens the editor.
    static QLineEdit* openEditor(MainWindow& w, int row) {
        QTableView* grid = w.RecipientGrid();
        const QPoint at = grid->visualRect(grid->model()->index(row, 0)).center();
        QLineEdit* editor = nullptr;
        const auto editing = [&] {
            editor = grid->viewport()->findChild<QLineEdit*>();
            return editor != nullptr && editor->isVisible() && editor->hasFocus();
        };
        // One click opens it on the row that is already selected.
        for (int click = 0; click < 2 && !editing(); ++click) {
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
            // Two clicks in a row would be a double click.
            (void)QTest::qWaitFor(editing, QApplication::doubleClickInterval() + 100);
        }
        return editing() ? editor : nullptr;
    }

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        LiveIn(home_.path());
        Program().ProgramName = "Varnolt";
        Program().BrandName = "Brenlow";
    }

    // Ins while an address is being edited: the edit is committed as it stands, a new
    // row is added and takes the typing; no other row changes.
    void insertWhileEditingAddsARowAndKeepsTheOthers_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("edited");
        QTest::newRow("second of three") << QStringList{"one@x.ru", "two@x.ru", "three@x.ru"} << 1;
        QTest::newRow("first of three") << QStringList{"one@x.ru", "two@x.ru", "three@x.ru"} << 0;
        QTest::newRow("the only row") << QStringList{"only@x.ru"} << 0;
    }
    void insertWhileEditingAddsARowAndKeepsTheOthers() {
        QFETCH(QStringList, rows);
        QFETCH(int, edited);
        RecordingOperator op;
        MainWindow w(&op);
        showAndFocus(w);
        QGuiApplication::clipboard()->setText(rows.join(QLatin1Char('\n')));
        QVERIFY(press(Qt::Key_B, Qt::ControlModifier));
        QCOMPARE(Addresses(w), rows);

        QLineEdit* editor = openEditor(w, edited);
        QVERIFY(editor != nullptr);
        QCOMPARE(editor->text(), rows[edited]);
        QVERIFY(press(Qt::Key_Insert));
        QVERIFY(type(QStringLiteral("new@x.ru")));
        QVERIFY(press(Qt::Key_Return));

        QTRY_COMPARE(Addresses(w), rows + QStringList{QStringLiteral("new@x.ru")});
        QCOMPARE(w.Recipients().EmptyCount(), 0);
        QCOMPARE(w.PositionBar()->Text(1), QStringLiteral("%1:%1").arg(rows.size() + 1));
        QVERIFY(GridHasFocus(w));
    }

    // An edit changed before Ins keeps its change, in its own row.
    void insertCommitsTheChangedAddressFirst() {
        RecordingOperator op;
        MainWindow w(&op);
        showAndFocus(w);
        QGuiApplication::clipboard()->setText(QStringLiteral("one@x.ru\ntwo@x.ru\nthree@x.ru"));
        QVERIFY(press(Qt::Key_B, Qt::ControlModifier));
        QLineEdit* editor = openEditor(w, 1);
        QVERIFY(editor != nullptr);
        editor->selectAll();
        QVERIFY(type(QStringLiteral("second@x.ru")));
        QVERIFY(press(Qt::Key_Insert));
        QVERIFY(type(QStringLiteral("fourth@x.ru")));
        QVERIFY(press(Qt::Key_Return));
        QTRY_COMPARE(Addresses(w),
                     (QStringList{"one@x.ru", "second@x.ru", "three@x.ru", "fourth@x.ru"}));
        QVERIFY(GridHasFocus(w));
    }

    // From an empty table: Ins, typing and Enter, again and again, and the other keys of
    // the grid after them; the grid keeps the focus throughout.
    void insertAndTypeFromAnEmptyTableKeepsTheFocus() {
        RecordingOperator op;
        MainWindow w(&op);
        showAndFocus(w);
        QVERIFY(press(Qt::Key_Insert));
        QVERIFY(type(QStringLiteral("first@x.ru")));
        QVERIFY(press(Qt::Key_Return));
        QTRY_COMPARE(Addresses(w), QStringList{"first@x.ru"});
        QVERIFY(GridHasFocus(w));

        QVERIFY(press(Qt::Key_Insert));
        QVERIFY(type(QStringLiteral("second@x.ru")));
        QVERIFY(press(Qt::Key_Return));
        QTRY_COMPARE(Addresses(w), (QStringList{"first@x.ru", "second@x.ru"}));
        QVERIFY(GridHasFocus(w));

        QGuiApplication::clipboard()->setText(QStringLiteral("pasted@x.ru"));
        QVERIFY(press(Qt::Key_B, Qt::ControlModifier));
        QCOMPARE(Addresses(w), (QStringList{"first@x.ru", "second@x.ru", "pasted@x.ru"}));
        QVERIFY(GridHasFocus(w));
    }

    // The count box after a paste and the save dialog hand the keyboard back to the
    // grid: F8 and Ctrl+S act at once, without a click on the grid.
    void keysActOnTheGridAfterABoxAndADialog() {
        MainWindow w;  // the window's own operator: real boxes and dialogs
        showAndFocus(w);
        bool boxSeen = false;
        WhenShown<MessageBoxDialog>([&boxSeen](MessageBoxDialog* box) {
            boxSeen = true;
            QTest::keyClick(box->findChild<QPushButton*>(QStringLiteral("BF")), Qt::Key_Return);
        });
        QGuiApplication::clipboard()->setText(QStringLiteral("one@x.ru\ntwo@x.ru\nthree@x.ru"));
        QVERIFY(press(Qt::Key_B, Qt::ControlModifier));
        QVERIFY(boxSeen);
        QCOMPARE(Addresses(w).size(), 3);
        QTRY_VERIFY(GridHasFocus(w));
        QVERIFY(press(Qt::Key_F8));  // deletes the current (last pasted) row
        QCOMPARE(Addresses(w), (QStringList{"one@x.ru", "two@x.ru"}));

        const QString saved = home_.path() + QStringLiteral("/saved.txt");
        bool dialogSeen = false;
        WhenFileDialogShown([&](QFileDialog* dialog) {
            dialogSeen = true;
            dialog->selectFile(saved);
            static_cast<QDialog*>(dialog)->accept();
        });
        QVERIFY(press(Qt::Key_S, Qt::ControlModifier));
        QVERIFY(dialogSeen);
        QVERIFY(QFile::exists(saved));
        QTRY_VERIFY(GridHasFocus(w));
        QVERIFY(press(Qt::Key_F8));
        QCOMPARE(Addresses(w), QStringList{"one@x.ru"});
    }
};

VARNOLT_GUI_TEST(GridKeyboardTest)
#include "test_grid_keyboard.moc"
