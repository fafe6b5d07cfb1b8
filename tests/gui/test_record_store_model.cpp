// The table model over the record store: model rules under every kind of change, one
// reset per event-loop pass during bulk appends, cells read from the store, edits handed
// to the commit handler.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "gui/record_store_model.h"
#include "gui_test_main.h"

using namespace varnolt;

namespace {

// Checks RecordStoreModel against a live RecordStore. The store reports its changes to the model;
// for appends the model announces a reset at the first one and ends it on the next event-loop pass
// or in FlushReset, so the tests run one of the two before reading the new rows. Cell text is read
// from the store on request, and edits go out through a commit handler instead of being written.
// Two columns serve the tests: NAME, which may be edited, and N, which may not.
std::vector<RecordStoreModel::Column> Columns() {
    return {{"NAME", "Имя", 100, Qt::AlignLeft, {}, true},
            {"N", "Число", 50, Qt::AlignRight, {}, false}};
}

// Fields are defined before Open and numbered from 1 here, while the model's columns count from 0.
// The 5 limits NAME to five shown characters.
void Define(RecordStore& data) {
    data.DefineField(1, "NAME", 5, FieldType::String);
    data.DefineField(2, "N", 0, FieldType::Integer);
    data.Open();
}

}  // namespace

class DataSetModelTest : public QObject {
    Q_OBJECT

private slots:
    void followsEveryKindOfChangeWithinTheModelRules() {
        RecordStore data;
        Define(data);
        RecordStoreModel model(data, Columns());
        // The tester follows the model's signals and turns a broken model rule, such as a row
        // count that changes without the matching signals, into a test failure.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int i = 0; i < 20; ++i)
            data.AppendLine("row" + std::to_string(i) + "\t" + std::to_string(i));
        QCoreApplication::processEvents();
        QCOMPARE(model.rowCount(), 20);
        // Rows 10 to 19 pass, so 10 remain and model row 0 is now row10.
        data.ApplyFilter("N > 9");
        QCoreApplication::processEvents();
        QCOMPARE(model.rowCount(), 10);
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("row10"));
        // Row 3 counts within the filtered view, and store column 1 is model column 0. The new
        // text is read with no event-loop pass in between, so a cell change has to show at once.
        data.SelectRow(3).SelectColumn(1).SetCell("abc");
        QCOMPARE(model.index(3, 0).data().toString(), QStringLiteral("abc"));
        // The count below is 20 - 1 = 19, not 9, because the rows hidden by the filter are back.
        data.DeleteRow(0);  // drops the filtered view
        QCoreApplication::processEvents();
        QCOMPARE(model.rowCount(), 19);
        data.DeleteVisibleRows();
        QCoreApplication::processEvents();
        QCOMPARE(model.rowCount(), 0);
        // A failed filter leaves the store closed: no rows are shown.
        data.AppendLine("x\t1");
        // A row was just appended, so a count of 0 comes from the closed store, not from an empty
        // one.
        try {
            data.ApplyFilter("NOPE = 1");
        } catch (const TableError&) {
        }
        QCoreApplication::processEvents();
        QCOMPARE(model.rowCount(), 0);
    }

    void aMillionAppendsMakeOneResetPerEventLoopPass() {
        RecordStore data;
        Define(data);
        RecordStoreModel model(data, Columns());
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy about(&model, &QAbstractItemModel::modelAboutToBeReset);
        for (int i = 0; i < 1000000; ++i) data.AppendLine("a\t1");
        // The first append announces the reset and the later ones find it pending; its end waits
        // in the event queue, so no modelReset has been seen yet.
        QCOMPARE(about.count(), 1);
        QCOMPARE(resets.count(), 0);
        QVERIFY(model.ResetPending());
        QCoreApplication::processEvents();
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rowCount(), 1000000);
        // flushReset ends a pending reset at once; the queued end then does nothing.
        data.AppendLine("b\t2");
        model.FlushReset();
        QCOMPARE(resets.count(), 2);
        QCoreApplication::processEvents();
        QCOMPARE(resets.count(), 2);
        QCOMPARE(model.index(1000000, 0).data().toString(), QStringLiteral("b"));
    }

    void cellsRolesAndHeaders() {
        RecordStore data;
        Define(data);
        RecordStoreModel model(data, Columns());
        // Only a row whose N is 2 gets a colour; nullopt leaves the background role without a
        // value.
        model.SetRowColour([](const RecordStore& d, int row) -> std::optional<QColor> {
            if (d.FieldValueAt(row, 1) == FieldValue(std::int32_t(2))) return QColor(1, 2, 3);
            return std::nullopt;
        });
        data.AppendLine("abcdefgh\t1");  // the field shows its first 5 characters
        data.AppendLine("\t2");
        model.FlushReset();
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("abcde"));
        QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("1"));
        QCOMPARE(model.index(1, 0).data().toString(), QString());
        QVERIFY(!model.index(0, 0).data(Qt::BackgroundRole).isValid());
        QCOMPARE(model.index(1, 0).data(Qt::BackgroundRole).value<QBrush>().color(),
                 QColor(1, 2, 3));
        QCOMPARE(model.index(1, 0).data(Qt::ForegroundRole).value<QBrush>().color(),
                 QColor(Qt::black));
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Имя"));
        // This role returns the field name, N, instead of the title Число.
        QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::UserRole + 77).toString(),
                 QStringLiteral("N"));
        QVERIFY(!model.index(5, 0).data().isValid());
    }

    void editsGoToTheCommitHandlerOnlyWhileEditingIsOnForThatColumn() {
        RecordStore data;
        Define(data);
        RecordStoreModel model(data, Columns());
        data.AppendLine("old\t1");
        model.FlushReset();
        std::vector<std::pair<int, QString>> commits;
        model.SetCommitHandler(
            [&](int row, int, const QString& text) { commits.emplace_back(row, text); });
        QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
        // No editing column is set yet, so this edit is refused and must add nothing to commits;
        // the count of 1 below relies on that.
        QVERIFY(!model.setData(model.index(0, 0), "new"));
        model.SetEditingColumn(1);  // a read-only column stays read-only
        QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
        model.SetEditingColumn(0);
        QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
        QVERIFY(model.setData(model.index(0, 0), "new"));
        // The model itself never writes the cell.
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("old"));
        QCoreApplication::processEvents();
        QCOMPARE(commits.size(), std::size_t(1));
        QCOMPARE(commits[0].second, QStringLiteral("new"));
    }

    void detachShowsNoRowsAndStopsListening() {
        RecordStore data;
        Define(data);
        {
            RecordStoreModel model(data, Columns());
            data.AppendLine("a\t1");
            model.FlushReset();
            model.Detach();
            QCOMPARE(model.rowCount(), 0);
            data.AppendLine("b\t1");  // no observer left to call
            QVERIFY(!model.ResetPending());
        }
        data.AppendLine("c\t1");  // the model is gone; the store does not call it
        // Detaching and destroying the model left the store working: all three appended lines are
        // counted.
        QCOMPARE(data.RecordCount(), 3);
    }
};

VARNOLT_GUI_TEST(DataSetModelTest)
#include "test_record_store_model.moc"
