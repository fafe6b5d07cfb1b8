// Window placement and grid layouts in the hive: first start, save and restore, partial
// keys, and the column values of grids under the names they are stored by.
#include <QFrame>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include "gui/dialog_support.h"
#include "gui/layout_persistence.h"
#include "gui_test_main.h"
#include "gui_test_support.h"
#include "platform/registry_hive.h"
#include "program/settings.h"
#include "support/program.h"

using namespace varnolt;

namespace {

// The root under which the tests read, write and look up their keys.
constexpr RegistryRoot kCu = RegistryRoot::CurrentUser;

// Reads a value as text whatever type it is stored with, for comparing the column entries of
// grids.
std::string StoredText(const std::string& key, const std::string& name) {
    return VariantToText(ReadRegistryValue(kCu, key, name));
}

// Builds a grid of two rows with one column per entry in fields. The parent owns the grid and the
// grid owns its model, so deleting the window frees both. The visible title always differs from
// the field name, which shows which of the two is stored; an empty entry leaves the column with a
// title alone.
QTableView* MakeGrid(QWidget* parent, const QString& name, const QStringList& fields) {
    auto* grid = new QTableView(parent);
    grid->setObjectName(name);
    auto* model = new QStandardItemModel(2, static_cast<int>(fields.size()), grid);
    for (int i = 0; i < fields.size(); ++i) {
        model->setHeaderData(i, Qt::Horizontal, QStringLiteral("Title %1").arg(i));
        if (!fields[i].isEmpty())
            model->setHeaderData(i, Qt::Horizontal, fields[i], kFieldNameRole);
    }
    grid->setModel(model);
    return grid;
}

}  // namespace

// The tests write real values through the registry functions and read them back, both directly and
// through the restore functions. They stay independent because init() gives each run a new
// settings key under a temporary home.
class LayoutPersistenceTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // Incremented before use, so the first run is "Layout1". Data rows count as runs of their own.
    int round_ = 0;

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        // Has to come before the first access to the hive, so that the tests do not touch the
        // user's own settings.
        varnolt::testing::IsolateHome(home_.path());
    }
    // Every test has a program name, and so a settings key, of its own.
    void init() { Program().ProgramName = "Layout" + std::to_string(++round_); }

    void firstStartChangesNothing() {
        QWidget window;
        window.setGeometry(30, 40, 300, 200);
        // False tells the caller that nothing was stored, and the window must then keep the
        // geometry it was given.
        QVERIFY(!RestoreWindowLayout(&window, "Form1"));
        QCOMPARE(window.pos(), QPoint(30, 40));
        QCOMPARE(window.size(), QSize(300, 200));
        // A window of another name does not count either.
        SaveWindowLayout(&window, "Other");
        QVERIFY(!RestoreWindowLayout(&window, "Form1"));
        QCOMPARE(window.pos(), QPoint(30, 40));
    }

    void saveThenRestore() {
        QWidget window;
        window.move(123, 77);
        window.resize(640, 480);
        SaveWindowLayout(&window, "Form1");
        const std::string key = SettingsKey() + "\\Form1";
        // The numbers are read back as unsigned values, one per edge or dimension, in a key named
        // after the form.
        QCOMPARE(ReadRegistryValue(kCu, key, "Top"), Variant(77u));
        QCOMPARE(ReadRegistryValue(kCu, key, "Left"), Variant(123u));
        QCOMPARE(ReadRegistryValue(kCu, key, "Width"), Variant(640u));
        QCOMPARE(ReadRegistryValue(kCu, key, "Height"), Variant(480u));

        QWidget again;
        // A different starting geometry, so that the restored values cannot match by accident.
        again.setGeometry(5, 5, 100, 100);
        QVERIFY(RestoreWindowLayout(&again, "Form1"));
        QCOMPARE(again.pos(), QPoint(123, 77));
        QCOMPARE(again.size(), QSize(640, 480));

        // Shown windows too: the size is the client area, the position the frame's.
        again.show();
        // Waits until the window system has shown the window; a move made earlier could be
        // overridden by its first placement.
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        again.move(210, 150);
        again.resize(500, 350);
        SaveWindowLayout(&again, "Form1");
        QWidget third;
        QVERIFY(RestoreWindowLayout(&third, "Form1"));
        // Compared with the position the window really took, since a window manager may adjust the
        // requested 210, 150.
        QCOMPARE(third.pos(), again.pos());
        QCOMPARE(third.size(), QSize(500, 350));
    }

    void partialAndTextValues_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");  // a number unless it starts with "'"
        QTest::addColumn<QRect>("expected");
        // The geometry the window has before restoring. Each row stores a single value, so the
        // other three have to come from here.
        const QRect designed(30, 40, 300, 200);
        QTest::newRow("only Width") << "Width"
                                    << "700" << QRect(30, 40, 700, 200);
        QTest::newRow("only Top") << "Top"
                                  << "9" << QRect(30, 9, 300, 200);
        QTest::newRow("Height as text") << "Height"
                                        << "'250" << QRect(30, 40, 300, 250);
        // Text that is no number counts as 0 and does not fall back to the designed 30.
        QTest::newRow("Left as junk text") << "Left"
                                           << "'left" << QRect(0, 40, 300, 200);
        // A window on a screen left of the main one has a negative position. The -50 must not come
        // back as a huge unsigned number.
        QTest::newRow("negative Left") << "Left"
                                       << "-50" << QRect(-50, 40, 300, 200);
    }
    void partialAndTextValues() {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QRect, expected);
        const std::string key = SettingsKey() + "\\Form1";
        if (value.startsWith(QLatin1Char('\''))) {
            // The apostrophe is just the marker of the table and is cut off: "'250" is stored as
            // the text "250".
            WriteRegistryValue(kCu, key, name.toStdString(), value.mid(1).toStdString());
        } else {
            WriteRegistryValue(kCu, key, name.toStdString(), std::int32_t{value.toInt()});
        }
        QWidget window;
        window.setGeometry(30, 40, 300, 200);
        // One stored value is enough for the restore to count as successful.
        QVERIFY(RestoreWindowLayout(&window, "Form1"));
        QCOMPARE(QRect(window.pos(), window.size()), expected);
    }

    void gridsUnderTheirStoredNames() {
        QWidget window;
        window.setObjectName(QStringLiteral("mainWindow"));
        window.resize(800, 600);
        auto* layout = new QVBoxLayout(&window);
        auto* tabs = new QTabWidget;
        layout->addWidget(tabs);
        auto* page = new QWidget;
        tabs->addTab(page, QStringLiteral("Адресаты"));
        // This grid sits in a tab page and the other in a nested frame, so being deep in the
        // widget tree must make no difference. The third column has no field name.
        QTableView* recipientGrid =
            MakeGrid(page, QStringLiteral("recipientGrid"), {"MAIL", "ST", "", "TEXT"});
        recipientGrid->setColumnWidth(0, 178);
        recipientGrid->setColumnWidth(1, 40);
        recipientGrid->setColumnHidden(1, true);
        recipientGrid->setColumnWidth(3, 300);
        auto* panel = new QFrame;
        layout->addWidget(panel);
        auto* inner = new QFrame(panel);
        QTableView* attachmentGrid =
            MakeGrid(inner, QStringLiteral("attachmentGrid"), {"FIL", "OUT", "SIZ"});
        // The number of lines per row travels as a dynamic property. The first grid does not set
        // it and is stored with 0.
        attachmentGrid->setProperty("rowLines", 2);
        attachmentGrid->setColumnWidth(2, 64);
        QTableView* unnamed = MakeGrid(panel, QStringLiteral("spare"), {"X"});
        // A grid not passed is not kept, whatever it is; one without a stored name neither.
        MakeGrid(panel, QStringLiteral("G3"), {"Y"});

        SaveWindowLayout(&window, "Form1",
                         {{recipientGrid, "G1"}, {attachmentGrid, "G2"}, {unnamed, ""}});
        const std::string form = SettingsKey() + "\\Form1";
        QCOMPARE(ReadRegistryValue(kCu, form, "Width"), Variant(800u));
        QCOMPARE(ReadRegistryValue(kCu, form + "\\G1", "RowLines"), Variant(0u));
        // An entry reads field name, width, visible: column 0 is "MAIL,178,1". The hidden column 1
        // ends in 0, which section(',', 2) picks out.
        QCOMPARE(StoredText(form + "\\G1", "0"), std::string("MAIL,178,1"));
        QCOMPARE(QString::fromStdString(StoredText(form + "\\G1", "1")).section(',', 2),
                 QStringLiteral("0"));
        QVERIFY(QString::fromStdString(StoredText(form + "\\G1", "1")).startsWith("ST,"));
        QVERIFY(!RegistryValueExists(kCu, form + "\\G1", "2"));  // no field name: skipped
        // Values are named after the column's position, so skipping column 2 leaves a gap and
        // "TEXT" stays under "3".
        QCOMPARE(StoredText(form + "\\G1", "3"), std::string("TEXT,300,1"));
        QCOMPARE(ReadRegistryValue(kCu, form + "\\G2", "RowLines"), Variant(2u));
        QCOMPARE(StoredText(form + "\\G2", "2"), std::string("SIZ,64,1"));
        QVERIFY(RegistryValueExists(kCu, form + "\\G2", "0"));
        QVERIFY(!RegistryValueExists(kCu, form, "RowLines"));
        QVERIFY(!RegistryValueExists(kCu, form, "0"));
        // The widgets' own names are no keys.
        QVERIFY(!RegistryKeyExists(kCu, form + "\\recipientGrid"));
        QVERIFY(!RegistryKeyExists(kCu, form + "\\spare"));
        QVERIFY(!RegistryKeyExists(kCu, form + "\\G3"));

        // Restored under the stored name, whatever the grid is called now.
        QTableView* again = MakeGrid(&window, QStringLiteral("renamed"), {"FIL", "OUT", "SIZ"});
        // The answer is the stored RowLines, 2 for this grid, and -1 when there is no stored name
        // to look under.
        QCOMPARE(RestoreGridLayout({again, "G2"}, "Form1"), 2);
        QCOMPARE(again->columnWidth(2), 64);
        QCOMPARE(RestoreGridLayout({again, ""}, "Form1"), -1);
    }

    void withoutGridsOnlyThePlacement() {
        QWidget window;
        // The grid is even named like a stored one, but grids are saved just when they are passed;
        // the window's children are not searched.
        MakeGrid(&window, QStringLiteral("G1"), {"MAIL"});
        SaveWindowLayout(&window, "Form1");
        QVERIFY(RegistryKeyExists(kCu, SettingsKey() + "\\Form1"));
        QVERIFY(!RegistryKeyExists(kCu, SettingsKey() + "\\Form1\\G1"));
    }

    void unnamedWindowIsNotSaved() {
        QWidget window;
        QTableView* grid = MakeGrid(&window, QStringLiteral("G1"), {"MAIL"});
        // With an empty name the values could land directly in the program's own key, so that is
        // where the test looks for them.
        SaveWindowLayout(&window, "", {{grid, "G1"}});
        QVERIFY(!RegistryValueExists(kCu, SettingsKey(), "Top"));
        QVERIFY(!RegistryKeyExists(kCu, SettingsKey() + "\\G1"));
        QVERIFY(!RestoreWindowLayout(&window, ""));
    }

    void centres() {
        QWidget window;
        window.resize(400, 300);
        CentreInWorkArea(&window);
        const QRect area = WorkArea(&window);
        // The left and top edges are added because a work area need not start at 0: one that
        // begins at 100 and is 1200 wide puts the window at 100 + 400 = 500.
        QCOMPARE(window.x(), area.left() + (area.width() - 400) / 2);
        QCOMPARE(window.y(), area.top() + (area.height() - 300) / 2);
    }
};

// As with the other test class, the generated .moc has to follow the class that carries Q_OBJECT.
VARNOLT_GUI_TEST(LayoutPersistenceTest)
#include "test_layout_persistence.moc"
