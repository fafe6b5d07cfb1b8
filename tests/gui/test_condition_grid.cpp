// The condition grid as the operator drives it with keys and the mouse, and the main
// window's filter panel over the recipient list.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QTableView>
#include <QToolButton>
#include <QtTest>
#include <filesystem>

#include "filter/condition_error.h"
#include "gui/condition_grid.h"
#include "gui/dialog_support.h"
#include "gui/main_window.h"
#include "gui/short_cut_keys.h"
#include "gui_test_main.h"
#include "gui_test_support.h"
#include "mailing/recipient_conditions.h"
#include "platform/user_paths.h"
#include "program/settings.h"
#include "support/error_latch.h"
#include "table/record_store.h"

using namespace varnolt;
using namespace varnolt::testing;

class ConditionGridTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

    // A shown grid with the recipients' conditions and one more without a field.
    struct Shown {
        QWidget window;
        ConditionGrid* grid;
        std::vector<std::string> errors;
        Shown() {
            grid = new ConditionGrid(&window);
            AddRecipientConditions(grid->Conditions());
            ConditionDef& plain = grid->Conditions().Add();
            plain.displayName = "Только с ошибкой";
            plain.parsText = {"TEXT like 'Error*'"};
            ConditionDef& number = grid->Conditions().Add();
            number.fieldName = "N";
            number.displayName = "Число";
            number.displayValueType = ValueType::Integer;
            grid->onError = [this](const std::string& text) { errors.push_back(text); };
            window.resize(700, 200);
            grid->resize(680, 180);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.activateWindow();
            grid->setFocus();
        }
        void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(grid->Editor(), static_cast<Qt::Key>(key), modifiers);
        }
        // Opens the drop-down of the current cell, picks the item shown so and accepts.
        void pick(const QString& text) {
            key(Qt::Key_Down, Qt::AltModifier);
            QListWidget* list = grid->DropDown();
            QVERIFY(list != nullptr);
            const auto found = list->findItems(text, Qt::MatchExactly);
            QVERIFY2(!found.isEmpty(), qPrintable(text));
            list->setCurrentItem(found.front());
            key(Qt::Key_Return);
            QVERIFY(grid->DropDown() == nullptr);
        }
        // A whole row: condition, operator, values typed (or picked when listed).
        void row(const QString& name, const QString& op, const QString& value = {},
                 const QString& value2 = {}) {
            grid->SetCursor(grid->CursorRow(), 1);
            pick(name);
            key(Qt::Key_Right);
            pick(op);
            const QString values[] = {value, value2};
            for (const QString& text : values) {
                if (text.isEmpty()) break;
                key(Qt::Key_Right);
                if (grid->EditorButtonKind() == ConditionGrid::ButtonKind::List) {
                    pick(text);
                } else {
                    grid->Editor()->selectAll();
                    TypeText(grid->Editor(), text);
                }
            }
        }
    };

    // The window shown with these lines pasted into its list.
    static void ShowWithList(MainWindow& w, const QString& lines) {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.RecipientGrid()->setFocus();
        QGuiApplication::clipboard()->setText(lines);
        QTest::keyClick(w.RecipientGrid(), Qt::Key_B, Qt::ControlModifier);
    }
    // One stored row: the condition, and a value with the key it was picked with.
    static void AddRow(ConditionRows& rows, const char* name, const char* value = nullptr,
                       const char* key = nullptr) {
        rows.Append();
        rows.BufferItem().SetText(ColumnName, name);
        if (value != nullptr) rows.BufferItem().SetText(ColumnValue1, value);
        if (key != nullptr) rows.BufferItem().SetText(ColumnKey1, key);
        rows.Post();
    }

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        LiveIn(home_.path());
    }

    void columnsAndTitles() {
        Shown s;
        const QStringList titles = {"", "Название", "Условие", "Значение", "Значение"};
        for (int column = 0; column < 5; ++column) {
            QCOMPARE(s.grid->model()->headerData(column, Qt::Horizontal).toString(),
                     titles[column]);
        }
        QCOMPARE(s.grid->columnWidth(1), 150);
        QCOMPARE(s.grid->columnWidth(3), 150);
        const QFontMetrics metrics(s.grid->font());
        QCOMPARE(s.grid->columnWidth(0), metrics.horizontalAdvance(QStringLiteral("и")) + 17);
        QVERIFY(s.grid->columnWidth(2) >= metrics.horizontalAdvance(QStringLiteral("не [ ]")) + 17);
        QCOMPARE(s.grid->rowHeight(0), metrics.height() + 5);
        QCOMPARE(s.grid->DataRowCount(), 1);
        QCOMPARE(s.grid->CursorColumn(), 1);
    }

    // Which cells the cursor may enter; a closed cell gives the one left of it.
    void enterableCells() {
        Shown s;
        s.row(QStringLiteral("E-mail"), QStringLiteral("="), QStringLiteral("a"));
        s.key(Qt::Key_Down);  // posts, and a new row below
        s.row(QStringLiteral("Только с ошибкой"), QStringLiteral("="));
        QCOMPARE(s.grid->CursorColumn(), 2);  // no field: the values stay closed
        s.key(Qt::Key_Right);
        QCOMPARE(s.grid->CursorColumn(), 2);
        s.key(Qt::Key_Down);
        s.key(Qt::Key_Escape);
        QCOMPARE(s.grid->Rows().Count(), 2);

        struct Case {
            int row, column;
            bool orBind;
            int landsOn;
        } cases[] = {
            {1, 0, true, 1},                                       // the first row has no link
            {2, 0, false, 1},                                      // links only with or-binding on
            {2, 0, true, 0},  {1, 3, false, 3}, {1, 4, false, 3},  // "=" takes one value
            {2, 2, false, 2}, {2, 3, false, 2},  // a condition without a field has no values
        };
        for (const Case& c : cases) {
            s.grid->SetUseOrBind(c.orBind);
            s.grid->SetCursor(c.row, c.column);
            QCOMPARE(s.grid->CursorColumn(), c.landsOn);
            QCOMPARE(s.grid->CursorRow(), c.row);
            QCOMPARE(s.grid->Rows().Current(), c.row);
        }
        // A range operator opens the second value.
        s.grid->SetCursor(1, 2);
        s.pick(QStringLiteral("[ ]"));
        s.grid->SetCursor(1, 4);
        QCOMPARE(s.grid->CursorColumn(), 4);
    }

    // What the rows write: the model's text reaches the table's filter language.
    void rowsMakeTheFilterText() {
        Shown s;
        QCOMPARE(s.grid->GetFilterText(), std::string());
        s.row(QStringLiteral("E-mail"), QStringLiteral("like"), QStringLiteral("abc"));
        QCOMPARE(s.grid->Rows().Mode(), ListMode::Insert);
        s.key(Qt::Key_Down);
        s.row(QStringLiteral("Статус"), QStringLiteral("[ ]"), QStringLiteral("Ок"),
              QStringLiteral("Пустой e-mail"));
        s.key(Qt::Key_Down);
        s.row(QStringLiteral("Комментарий"), QStringLiteral("like"), QStringLiteral("Error"));
        QCOMPARE(s.grid->GetFilterText(),
                 std::string("MAIL like 'abc*' and ST between 0 and 1 and TEXT like 'Error*' "));
        QCOMPARE(s.grid->Rows().Mode(), ListMode::Browse);
        QCOMPARE(ToQString(s.grid->CellText(2, 3)), QStringLiteral("Ок"));

        // With or-binding the second row's link can be picked.
        s.grid->SetUseOrBind(true);
        s.grid->SetCursor(3, 0);
        s.pick(QStringLiteral("или"));
        QCOMPARE(s.grid->GetFilterText(),
                 std::string("MAIL like 'abc*' and ST between 0 and 1 or TEXT like 'Error*' "));
    }

    // "Статус" is picked, never typed, and stores its key.
    void statusIsPickedAndStoresItsKey() {
        Shown s;
        s.row(QStringLiteral("Статус"), QStringLiteral("="));
        s.key(Qt::Key_Right);
        QVERIFY(s.grid->Editor()->isReadOnly());
        QCOMPARE(s.grid->EditorButtonKind(), ConditionGrid::ButtonKind::List);
        s.key(Qt::Key_Down, Qt::AltModifier);
        QListWidget* list = s.grid->DropDown();
        QVERIFY(list != nullptr);
        QStringList items;
        for (int k = 0; k < list->count(); ++k) items << list->item(k)->text();
        QCOMPARE(items, QStringList({"Ок", "Пустой e-mail", "Неверный e-mail"}));
        s.key(Qt::Key_Escape);  // not accepted: nothing stored
        QVERIFY(s.grid->DropDown() == nullptr);
        QCOMPARE(s.grid->Editor()->text(), QString());
        s.pick(QStringLiteral("Неверный e-mail"));
        QCOMPARE(s.grid->Editor()->text(), QStringLiteral("Неверный e-mail"));
        QCOMPARE(s.grid->GetFilterText(), std::string("ST = 2 "));

        // The operators offered to a number have no like.
        s.grid->SetCursor(1, 2);
        s.key(Qt::Key_Down, Qt::AltModifier);
        QVERIFY(s.grid->DropDown()->findItems(QStringLiteral("like"), Qt::MatchExactly).isEmpty());
        s.key(Qt::Key_Escape);

        // A new condition in the row starts over: "=" and no values.
        s.grid->SetCursor(1, 1);
        s.pick(QStringLiteral("Комментарий"));
        QCOMPARE(ToQString(s.grid->CellText(1, 2)), QStringLiteral("="));
        QCOMPARE(ToQString(s.grid->CellText(1, 3)), QString());
    }

    // Down on the last row appends, Esc drops it; Ctrl+Delete on the only row leaves one
    // empty row; Insert opens a row above.
    void rowKeys() {
        Shown s;
        s.row(QStringLiteral("E-mail"), QStringLiteral("="), QStringLiteral("a@b.c"));
        s.key(Qt::Key_Down);
        QCOMPARE(s.grid->Rows().Count(), 1);
        QCOMPARE(s.grid->DataRowCount(), 2);
        QCOMPARE(s.grid->CursorRow(), 2);
        QCOMPARE(s.grid->CursorColumn(), 1);
        s.key(Qt::Key_Escape);
        QCOMPARE(s.grid->DataRowCount(), 1);
        QCOMPARE(s.grid->CursorRow(), 1);

        s.key(Qt::Key_Insert);
        s.row(QStringLiteral("Комментарий"), QStringLiteral("="), QStringLiteral("x"));
        s.key(Qt::Key_Up);  // changed: posted, and the row above (none) stays current
        QCOMPARE(s.grid->Rows().Count(), 2);
        QCOMPARE(s.grid->GetFilterText(), std::string("TEXT = 'x' and MAIL = 'a@b.c' "));
        s.key(Qt::Key_End);
        QCOMPARE(s.grid->CursorRow(), 2);
        s.key(Qt::Key_Home);
        QCOMPARE(s.grid->CursorRow(), 1);

        // Typing then Up without a change taken... the typed text counts as a change.
        s.grid->SetCursor(2, 3);
        s.grid->Editor()->selectAll();
        TypeText(s.grid->Editor(), QStringLiteral("q@r.s"));
        s.key(Qt::Key_Up);
        QCOMPARE(s.grid->GetFilterText(), std::string("TEXT = 'x' and MAIL = 'q@r.s' "));

        s.key(Qt::Key_Delete, Qt::ControlModifier);
        s.key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(s.grid->Rows().Count(), 0);
        QCOMPARE(s.grid->DataRowCount(), 1);
        QCOMPARE(s.grid->CursorColumn(), 1);
        s.key(Qt::Key_Delete, Qt::ControlModifier);  // nothing left: nothing happens
        QCOMPARE(s.grid->GetFilterText(), std::string());
    }

    // A value that does not convert is reported; the row stays in edit mode with its old
    // value, and GetFilterText drops such an edit.
    void badValuesAreReported() {
        Shown s;
        s.row(QStringLiteral("Число"), QStringLiteral("="), QStringLiteral("12"));
        s.key(Qt::Key_Down);
        s.key(Qt::Key_Escape);
        QCOMPARE(s.grid->GetFilterText(), std::string("N = 12 "));
        s.grid->SetCursor(1, 3);
        // Letters cannot even be typed into a number.
        TypeText(s.grid->Editor(), QStringLiteral("ab"));
        QCOMPARE(s.grid->Editor()->text(), QStringLiteral("12"));
        s.grid->Editor()->setText(QStringLiteral("1-2"));
        emit s.grid->Editor()->textEdited(QStringLiteral("1-2"));
        s.key(Qt::Key_Down);
        QCOMPARE(s.errors, std::vector<std::string>({"1-2 не является числом."}));
        QCOMPARE(s.grid->Rows().Mode(), ListMode::Edit);
        QCOMPARE(s.grid->GetFilterText(), std::string("N = 12 "));
        QCOMPARE(s.grid->Rows().Mode(), ListMode::Browse);
    }

    // Near the bottom of the screen the list opens above the cell; a click elsewhere
    // closes it without taking anything.
    void dropDownPlacement() {
        Shown s;
        const QRect screen = s.window.screen()->geometry();
        s.window.move(screen.left() + 10, screen.bottom() - 60);
        QTest::qWait(50);
        s.key(Qt::Key_Down, Qt::AltModifier);
        QListWidget* list = s.grid->DropDown();
        QVERIFY(list != nullptr);
        const QPoint editorTop = s.grid->Editor()->mapToGlobal(QPoint(0, 0));
        QVERIFY2(list->geometry().bottom() <= editorTop.y() + 1,
                 qPrintable(QStringLiteral("list %1, editor %2, screen %3, window %4")
                                .arg(list->geometry().bottom())
                                .arg(editorTop.y())
                                .arg(screen.bottom())
                                .arg(s.window.geometry().top())));
        QVERIFY(list->width() >= s.grid->Editor()->width());
        QTest::mouseClick(s.grid->horizontalHeader()->viewport(), Qt::LeftButton);
        QVERIFY(s.grid->DropDown() == nullptr);
        QVERIFY(s.grid->Rows().Count() == 0 && s.grid->Rows().Mode() == ListMode::Browse);
    }

    // The ellipsis button asks the owner; an accepted answer is stored.
    void ellipsisAsksTheOwner() {
        Shown s;
        ConditionDef& asked = s.grid->Conditions()[0];
        asked.buttonStyle = ValueButton::Ellipsis;
        int calls = 0;
        s.grid->onEditButtonClick = [&](const ConditionDef& condition, std::string& value,
                                        std::string&) {
            ++calls;
            if (condition.displayName != "E-mail" || value != "") return false;
            value = "chosen@x.y";
            return true;
        };
        s.row(QStringLiteral("E-mail"), QStringLiteral("="));
        s.key(Qt::Key_Right);
        QCOMPARE(s.grid->EditorButtonKind(), ConditionGrid::ButtonKind::Ellipsis);
        s.key(Qt::Key_Down, Qt::AltModifier);  // the condition's short cut
        QCOMPARE(calls, 1);
        QCOMPARE(s.grid->Editor()->text(), QStringLiteral("chosen@x.y"));
        QCOMPARE(s.grid->GetFilterText(), std::string("MAIL = 'chosen@x.y' "));
    }

    // A stored short cut: its virtual key, with exactly its Shift, Ctrl and Alt.
    void storedShortCuts() {
        const std::pair<int, int> keys[] = {
            {0x30, Qt::Key_0},
            {0x39, Qt::Key_9},
            {0x41, Qt::Key_A},
            {0x5A, Qt::Key_Z},
            {0x70, Qt::Key_F1},
            {0x87, Qt::Key_F24},
            {0x0D, Qt::Key_Return},
            {0x20, Qt::Key_Space},
            {0x21, Qt::Key_PageUp},
            {0x24, Qt::Key_Home},
            {0x25, Qt::Key_Left},
            {0x28, Qt::Key_Down},
            {0x2D, Qt::Key_Insert},
            {0x2E, Qt::Key_Delete},
            {0x2F, 0},
            {0x40, 0},
            {0x5B, 0},
            {0x88, 0},
            {0x00, 0},
        };
        for (const auto& [virtualKey, key] : keys) {
            QVERIFY2(QtKeyOfVirtualKey(virtualKey) == key,
                     qPrintable(QString::number(virtualKey, 16)));
        }
        const std::uint16_t altDown = kShortCutAlt | kKeyDown;
        const std::uint16_t ctrlShiftA = kShortCutCtrl | kShortCutShift | 0x41;
        struct Case {
            std::uint16_t shortCut;
            int key;
            Qt::KeyboardModifiers modifiers;
            bool matches;
        } cases[] = {
            {altDown, Qt::Key_Down, Qt::AltModifier, true},
            {altDown, Qt::Key_Down, Qt::AltModifier | Qt::KeypadModifier,
             true},  // the keypad's arrow
            {altDown, Qt::Key_Down, Qt::AltModifier | Qt::ShiftModifier, false},
            {altDown, Qt::Key_Down, Qt::NoModifier, false},
            {altDown, Qt::Key_Up, Qt::AltModifier, false},
            {ctrlShiftA, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, true},
            {ctrlShiftA, Qt::Key_A, Qt::ControlModifier, false},
            {0x5B, 0, Qt::NoModifier, false},  // a key no short cut uses
        };
        for (const Case& c : cases) {
            const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
            QVERIFY2(
                MatchesShortCut(event, c.shortCut) == c.matches,
                qPrintable(
                    QStringLiteral("%1 with key %2").arg(c.shortCut, 0, 16).arg(c.key, 0, 16)));
        }
    }

    // A lookup condition drops down a table's column and stores the picked record's key.
    void lookupPicksARecordAndItsKey() {
        Shown s;
        RecordStore towns;
        towns.DefineField(1, "ID", 0, FieldType::Integer);
        towns.DefineField(2, "NAME", 50, FieldType::String);
        towns.Open();
        towns.AppendLine("7\tМосква");
        towns.AppendLine("9\tТверь");
        ConditionDef& town = s.grid->Conditions().Add();
        town.fieldName = "TOWN";
        town.displayName = "Город";
        town.lookupTable = &towns;
        town.lookupKeyField = "ID";
        town.lookupDisplayField = "NAME";
        town.keyValueType = ValueType::Integer;
        int opened = 0;
        s.grid->onLookupDropDown = [&](const ConditionDef& condition, const std::string&) {
            opened += condition.displayName == "Город";
        };
        s.row(QStringLiteral("Город"), QStringLiteral("="));
        s.key(Qt::Key_Right);
        QCOMPARE(s.grid->EditorButtonKind(), ConditionGrid::ButtonKind::Lookup);
        s.pick(QStringLiteral("Тверь"));
        QCOMPARE(opened, 1);
        QCOMPARE(s.grid->Editor()->text(), QStringLiteral("Тверь"));
        QCOMPARE(s.grid->GetFilterText(), std::string("TOWN = 9 "));
    }

    // A click on another row posts a changed row; a new untouched row goes.
    void mouseMovesBetweenRows() {
        Shown s;
        s.row(QStringLiteral("E-mail"), QStringLiteral("="), QStringLiteral("a"));
        s.key(Qt::Key_Down);
        s.row(QStringLiteral("Комментарий"), QStringLiteral("="), QStringLiteral("b"));
        const QRect first = s.grid->visualRect(s.grid->model()->index(0, 3));
        QTest::mouseClick(s.grid->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(s.grid->Rows().Count(), 2);
        QCOMPARE(s.grid->CursorRow(), 1);
        QCOMPARE(s.grid->CursorColumn(), 3);
        s.grid->SetCursor(2, 1);
        s.key(Qt::Key_Down);  // a new empty row, then a click above drops it
        QCOMPARE(s.grid->DataRowCount(), 3);
        QTest::mouseClick(s.grid->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(s.grid->DataRowCount(), 2);
        QCOMPARE(s.grid->GetFilterText(), std::string("MAIL = 'a' and TEXT = 'b' "));
    }

    // --- the main window's panel ---

    void panelAppliesInvertsAndCancels() {
        ResetSettings();
        ResetErrorLatch();
        RecordingOperator op;
        MainWindow w(&op);
        ShowWithList(w, QStringLiteral("a@b.c\nbad\nc@d.e\n\n"));
        RecordStore& table = w.Recipients().Data();
        QCOMPARE(table.RecordCount(), 3);

        QTest::keyClick(w.RecipientGrid(), Qt::Key_F3);
        QVERIFY(w.FilterPanel()->isVisible());
        QVERIFY(w.Conditions()->Editor()->hasFocus() || !QApplication::focusWidget());
        auto* apply = w.findChild<QToolButton*>(QStringLiteral("applyFilter"));
        auto* invert = w.findChild<QToolButton*>(QStringLiteral("invertFilter"));
        auto* cancel = w.findChild<QToolButton*>(QStringLiteral("cancelFilter"));

        // Nothing entered: the error box, and nothing changes.
        op.boxes.clear();
        apply->click();
        QCOMPARE(op.boxes.size(), std::size_t(1));
        QCOMPARE(op.boxes[0].kind, MessageKind::Error);
        QCOMPARE(op.boxes[0].text, std::string("Фильтр не установлен !"));
        QCOMPARE(table.RecordCount(), 3);
        QCOMPARE(w.FilterText(), std::string());

        ConditionRows& rows = w.Conditions()->Rows();
        AddRow(rows, "Статус", "Неверный e-mail", "2");
        apply->click();
        QCOMPARE(w.FilterText(), std::string("ST = 2 "));
        QCOMPARE(table.RecordCount(), 1);
        QCOMPARE(w.PositionBar()->Text(1), QStringLiteral("1:1"));
        invert->click();
        invert->click();  // twice is the same inverted filter, not back again
        QCOMPARE(w.FilterText(), std::string("not ( ST = 2  )"));
        QCOMPARE(table.RecordCount(), 2);
        cancel->click();
        QCOMPARE(w.FilterText(), std::string());
        QCOMPARE(table.RecordCount(), 3);

        // F3 hides the panel, cancels the filter and empties the conditions.
        apply->click();
        QCOMPARE(table.RecordCount(), 1);
        w.findChild<QAction*>(QStringLiteral("toggleFilter"))->trigger();
        QVERIFY(!w.FilterPanel()->isVisible());
        QCOMPARE(table.RecordCount(), 3);
        QCOMPARE(rows.Count(), 0);
        w.findChild<QAction*>(QStringLiteral("toggleFilter"))->trigger();
        QVERIFY(w.FilterPanel()->isVisible());
        QCOMPARE(w.Conditions()->GetFilterText(), std::string());

        // A command that adds rows hides the panel first.
        AddRow(rows, "Статус");
        apply->click();
        QCOMPARE(table.RecordCount(), 2);
        QGuiApplication::clipboard()->setText(QStringLiteral("x@y.z\n"));
        QTest::keyClick(w.RecipientGrid(), Qt::Key_B, Qt::ControlModifier);
        QVERIFY(!w.FilterPanel()->isVisible());
        QCOMPARE(table.RecordCount(), 4);
        QCOMPARE(w.Conditions()->Rows().Count(), 0);
    }

    // A text the table cannot read is shown and the filtered rows stay as they were.
    void unreadableFilterLeavesTheTable() {
        ResetSettings();
        RecordingOperator op;
        MainWindow w(&op);
        ShowWithList(w, QStringLiteral("a@b.c\nbad\n"));
        w.ToggleFilterPanel();
        ConditionRows& rows = w.Conditions()->Rows();
        AddRow(rows, "E-mail", "a@b.c");
        w.ApplyConditions(false);
        QCOMPARE(w.Recipients().Data().RecordCount(), 1);
        // A pattern the table refuses, through the hook that may rewrite a row's text.
        rows.SetOnMakeText([](const ConditionRows&, int, const ConditionRowData&,
                              std::string& text) { text = "MAIL like '[' and NOPE = 1"; });
        op.boxes.clear();
        w.ApplyConditions(false);
        QCOMPARE(op.boxes.size(), std::size_t(1));
        QCOMPARE(op.boxes[0].kind, MessageKind::Error);
        QVERIFY2(!op.boxes[0].text.empty(), op.boxes[0].text.c_str());
        QCOMPARE(w.FilterText(), std::string("MAIL = 'a@b.c' "));
        QVERIFY(w.Recipients().Data().Active());
        QCOMPARE(w.Recipients().Data().RecordCount(), 1);
        QCOMPARE(w.PositionBar()->Text(1), QStringLiteral("1:1"));
    }

    // While a command runs, the panel's commands only say so.
    void panelWaitsForARunningCommand() {
        ResetSettings();
        RecordingOperator op;
        MainWindow w(&op);
        ShowWithList(w, QStringLiteral("a@b.c\nbad\n"));
        w.ToggleFilterPanel();
        AddRow(w.Conditions()->Rows(), "Статус");
        w.ApplyConditions(false);
        QCOMPARE(w.Recipients().Data().RecordCount(), 1);
        {
            const ExclusiveCommand running(w);
            w.CancelFilter();
            w.ToggleFilterPanel();
            w.ApplyConditions(true);
        }
        QCOMPARE(w.Recipients().Data().RecordCount(), 1);
        QVERIFY(w.FilterPanel()->isVisible());
        QCOMPARE(w.FilterText(), std::string("ST = 0 "));
    }
};

VARNOLT_GUI_TEST(ConditionGridTest)
#include "test_condition_grid.moc"
