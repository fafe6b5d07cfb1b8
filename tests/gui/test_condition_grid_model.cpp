// The condition grid's model on its own, watched by Qt's model tester: the rows as the
// grid shows them in browse, edit and insert mode, the title row and the text colours.
#include <QAbstractItemModelTester>
#include <QWidget>
#include <QtTest>

#include "filter/condition_list.h"
#include "filter/condition_rows.h"
#include "gui/condition_grid_model.h"
#include "gui_test_main.h"
#include "mailing/recipient_conditions.h"

using namespace varnolt;

namespace {

// The recipients' conditions, their rows and the model over them, under the tester.
struct Fixture {
    ConditionList conditions;
    ConditionRows rows{conditions};
    ConditionTitles titles;
    QWidget view;
    ConditionGridModel model{rows, titles, &view};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};

    Fixture() { AddRecipientConditions(conditions); }

    void Add(const char* name, const char* value) {
        rows.Append();
        rows.BufferItem().SetText(ColumnName, name);
        rows.BufferItem().SetText(ColumnValue1, value);
        rows.Post();
        model.Reset();
    }
    QString Shown(int row, int column) const {
        return model.index(row - 1, column).data().toString();
    }
    // Columns 0..3 of a shown row, joined by "|".
    QString Line(int row) const {
        QStringList cells;
        for (int column = 0; column < 4; ++column) cells << Shown(row, column);
        return cells.join(QLatin1Char('|'));
    }
};

}  // namespace

class ConditionGridModelTest : public QObject {
    Q_OBJECT

private slots:
    // No rows: one empty row to type into, and the title row.
    void emptyListShowsOneEmptyRowAndTheTitles() {
        Fixture f;
        QCOMPARE(f.model.rowCount(), 1);
        QCOMPARE(f.model.columnCount(), 5);
        QCOMPARE(f.model.rowCount(f.model.index(0, 0)), 0);
        QCOMPARE(f.Line(1), QStringLiteral("|||"));
        QVERIFY(!f.model.RowAt(1));

        const QStringList titles = {"", "Название", "Условие", "Значение", "Значение"};
        const Qt::Alignment horizontal[] = {Qt::AlignHCenter, Qt::AlignLeft, Qt::AlignHCenter,
                                            Qt::AlignLeft, Qt::AlignLeft};
        for (int column = 0; column < 5; ++column) {
            QCOMPARE(f.model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(),
                     titles[column]);
            const auto alignment = f.model.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole)
                                       .value<Qt::Alignment>();
            QCOMPARE(alignment, Qt::AlignVCenter | horizontal[column]);
        }
        QVERIFY(!f.model.headerData(5, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!f.model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());

        f.titles.value2 = "По";
        f.titles.alignment[4] = TitleAlignment::Center;
        f.model.Reset();
        QCOMPARE(f.model.headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("По"));
        QCOMPARE(
            f.model.headerData(4, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
            Qt::AlignVCenter | Qt::AlignHCenter);
    }

    // The row being edited shows in place of its stored row; an inserted one pushes the
    // rows below it down by one; an appended one is shown after the last.
    void theBufferShowsInItsPlace() {
        Fixture f;
        f.Add("E-mail", "a");
        f.Add("Комментарий", "b");
        QCOMPARE(f.model.rowCount(), 2);
        QCOMPARE(f.Line(1), QStringLiteral("|E-mail|=|a"));  // the first row has no link word
        QCOMPARE(f.Line(2), QStringLiteral("и|Комментарий|=|b"));

        f.rows.SetCurrent(1);
        f.rows.Edit();
        f.rows.BufferItem().SetText(ColumnValue1, "z");
        f.model.Reset();
        QCOMPARE(f.model.rowCount(), 2);
        QCOMPARE(f.Line(1), QStringLiteral("|E-mail|=|z"));
        f.rows.Cancel();
        f.model.Reset();
        QCOMPARE(f.Line(1), QStringLiteral("|E-mail|=|a"));

        f.rows.SetCurrent(2);
        f.rows.Insert();
        f.model.Reset();
        QCOMPARE(f.model.rowCount(), 3);
        QCOMPARE(f.Line(2), QStringLiteral("и|||"));  // no condition yet: only the link word
        QCOMPARE(f.Line(3), QStringLiteral("и|Комментарий|=|b"));
        f.rows.BufferItem().SetText(ColumnName, "Статус");
        f.model.Reset();
        QCOMPARE(f.Line(2), QStringLiteral("и|Статус|=|"));
        QVERIFY(f.model.RowAt(2).Data() == f.rows.BufferItem().Data());
        f.rows.Cancel();
        f.model.Reset();
        QCOMPARE(f.model.rowCount(), 2);

        f.rows.Append();
        f.model.Reset();
        QCOMPARE(f.model.rowCount(), 3);
        QCOMPARE(f.Line(2), QStringLiteral("и|Комментарий|=|b"));
        QVERIFY(f.model.RowAt(3).Data() == f.rows.BufferItem().Data());
        QVERIFY(!f.model.RowAt(4));
    }

    void alignmentAndColours() {
        Fixture f;
        f.Add("E-mail", "a");
        f.Add("Комментарий", "b");
        for (int column = 0; column < 5; ++column) {
            const bool centre = column == 0 || column == 2;
            QCOMPARE(f.model.index(0, column).data(Qt::TextAlignmentRole).value<Qt::Alignment>(),
                     Qt::AlignVCenter | (centre ? Qt::AlignHCenter : Qt::AlignLeft));
        }

        QPalette palette = f.view.palette();
        palette.setColor(QPalette::Active, QPalette::Text, Qt::darkBlue);
        palette.setColor(QPalette::Disabled, QPalette::Text, Qt::gray);
        f.view.setPalette(palette);
        const auto colour = [&f](int row) {
            return f.model.index(row, 1).data(Qt::ForegroundRole).value<QColor>();
        };
        QCOMPARE(colour(0), QColor(Qt::darkBlue));
        // A switched-off condition greys its rows; a view switched off greys every row.
        QCOMPARE(f.conditions[2].displayName, std::string("Комментарий"));
        f.conditions[2].enabled = false;
        QCOMPARE(colour(0), QColor(Qt::darkBlue));
        QCOMPARE(colour(1), QColor(Qt::gray));
        f.view.setEnabled(false);
        QCOMPARE(colour(0), QColor(Qt::gray));
    }
};

VARNOLT_GUI_TEST(ConditionGridModelTest)
#include "test_condition_grid_model.moc"
