// Progress window and its protocol, wait window, text viewer.
#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/dialog_support.h"
#include "gui/flat_style.h"
#include "gui/progress_window.h"
#include "gui/text_view_window.h"
#include "gui/wait_window.h"
#include "gui_test_main.h"
#include "gui_test_support.h"
#include "support/error_latch.h"

using namespace varnolt;
using varnolt::testing::RecordingOperator;
using varnolt::testing::WhenShown;

// Drives the progress window through ReportProgress, the wait window through ShowWait and
// HideWait, and the text viewer both as an object and through ShowText. The progress and wait
// windows are reached through a static Current(), so they could outlive a test: init resets the
// error latch, the recorded titles and the application title, and cleanup closes what a test left
// open, even one that failed halfway.
class InfoWindowTest : public QObject {
    Q_OBJECT

    QStringList titles_;  // every title the progress window set

private slots:
    void initTestCase() {
        InstallFlatStyle();
        // The progress window gets at the application title through this pair. The setter records
        // each title and then really sets it, so the getter reads back what was written last.
        SetApplicationTitleAccess({[] { return QGuiApplication::applicationDisplayName(); },
                                   [this](const QString& title) {
                                       titles_ << title;
                                       QGuiApplication::setApplicationDisplayName(title);
                                   }});
    }
    void init() {
        ResetErrorLatch();
        titles_.clear();
        // Set directly and not through the recording setter, so titles_ stays empty until the
        // progress window writes a title.
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Рассылка почты"));
    }
    void cleanup() {
        // Needs no check for an open window: without one, Close just answers true.
        ProgressWindow::ReportProgress(ProgressStep::Close, 0, "");
        // Deleted at once, because HideWait would leave the window up for a while into the next
        // test. Deleting a null pointer does nothing.
        delete WaitWindow::Current();
    }

    // --- progress ---

    void progressWindowLayout() {
        const QRect area = WorkArea();
        // The answer tells the caller whether to stop: false means carry on. True comes after
        // Cancel, from Close, and when no window is open.
        QVERIFY(!ProgressWindow::ReportProgress(ProgressStep::Open, 200, "Чтение файла"));
        ProgressWindow* window = ProgressWindow::Current();
        QVERIFY(window != nullptr && window->isVisible());
        const int width = area.width() / 2;
        QCOMPARE(window->size(), QSize(width, 119));
        QCOMPARE(window->windowTitle(), QStringLiteral("Чтение файла"));
        QCOMPARE(window->FirstLine()->geometry(), QRect(10, 5, width - 20, 15));
        QCOMPARE(window->SecondLine()->geometry(), QRect(10, 20, width - 20, 15));
        // The bar ends where the percent label starts. With a window width of 960 the bar runs
        // from 10 for 907 pixels to 917, and the label takes 33 more to 950, leaving the same
        // margin of 10 as on the left.
        QCOMPARE(window->Bar()->geometry(), QRect(10, 35, width - 53, 15));
        QCOMPARE(window->PercentLabel()->geometry(), QRect(width - 43, 35, 33, 15));
        QCOMPARE(window->PercentLabel()->text(), QStringLiteral("0%"));
        QCOMPARE(window->Bar()->palette().color(QPalette::Highlight), QColor(128, 0, 128));
        QCOMPARE(window->CancelButton()->pos(), QPoint((width - 75) / 2, 60));
        // overrideCursor() is null when no cursor is set, so this check has to come before the
        // shape is read.
        QVERIFY(QGuiApplication::overrideCursor() != nullptr);
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);

        // A position of -1 changes the text only; the bar stays at 0.
        QVERIFY(!ProgressWindow::ReportProgress(ProgressStep::FirstLine, -1, "list.txt..."));
        QCOMPARE(window->FirstLine()->text(), QStringLiteral("list.txt..."));
        QCOMPARE(window->Bar()->value(), 0);
        QVERIFY(!ProgressWindow::ReportProgress(ProgressStep::SecondLine, 20, "20 из 200"));
        QCOMPARE(window->SecondLine()->text(), QStringLiteral("20 из 200"));
        QCOMPARE(window->Bar()->value(), 20);

        QVERIFY(ProgressWindow::ReportProgress(ProgressStep::Close, 0, ""));
        QVERIFY(ProgressWindow::Current() == nullptr);
        // Null means that the stack of override cursors is empty again, so closing has taken back
        // what opening set.
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    }

    void percentageChangesOnlyWhenItChanges() {
        QVERIFY(!ProgressWindow::ReportProgress(ProgressStep::Open, 200, "Запись файла"));
        ProgressWindow* window = ProgressWindow::Current();
        QStringList labels;
        for (int position : {1, 2, 3}) {
            QVERIFY(!ProgressWindow::ReportProgress(ProgressStep::SecondLine, position, ""));
            labels << window->PercentLabel()->text();
        }
        // With a maximum of 200 each step is half a percent, and the fraction is dropped: 1 gives
        // 0%, 2 gives 1%, and 3, at 1.5, still 1%.
        QCOMPARE(labels, QStringList({"0%", "1%", "1%"}));
        // Three reports but one title: it is written when the whole percentage changes, and the 0%
        // at the start writes none.
        QCOMPARE(titles_, QStringList({"1% Рассылка почты"}));

        // Positions not beyond the current one are ignored.
        QVERIFY(!ProgressWindow::ReportProgress(ProgressStep::SecondLine, 2, ""));
        QVERIFY(!ProgressWindow::ReportProgress(ProgressStep::SecondLine, 0, ""));
        QCOMPARE(window->Bar()->value(), 3);

        // A position beyond the maximum is cut to it, so 500 of 200 shows as 200 and 100%.
        QVERIFY(!ProgressWindow::ReportProgress(ProgressStep::SecondLine, 500, ""));
        QCOMPARE(window->Bar()->value(), 200);
        QCOMPARE(window->PercentLabel()->text(), QStringLiteral("100%"));
        // The percentage goes before the title found at opening, not before the last one set,
        // which would give "100% 1% ...".
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("100% Рассылка почты"));

        ProgressWindow::ReportProgress(ProgressStep::Close, 0, "");
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Рассылка почты"));
    }

    // Cancel closes nothing by itself. It sets the latch and makes the following reports answer
    // true, text-only ones included, until the caller sends Close.
    void cancelStopsTheCaller() {
        QVERIFY(!ProgressWindow::ReportProgress(ProgressStep::Open, 10, "Чтение файла"));
        QVERIFY(!ErrorLatch().LastDialogCancelled);
        ProgressWindow::Current()->CancelButton()->click();
        QVERIFY(ProgressWindow::Current()->isVisible());  // the caller closes it
        QVERIFY(ErrorLatch().LastDialogCancelled);
        QVERIFY(ProgressWindow::ReportProgress(ProgressStep::SecondLine, 5, ""));
        QVERIFY(ProgressWindow::ReportProgress(ProgressStep::FirstLine, -1, ""));
        ProgressWindow::ReportProgress(ProgressStep::Close, 0, "");
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Рассылка почты"));

        // Esc is Cancel too; a new window starts without the stop flag.
        QVERIFY(!ProgressWindow::ReportProgress(ProgressStep::Open, 10, "x"));
        QTest::keyClick(ProgressWindow::Current()->CancelButton(), Qt::Key_Escape);
        QVERIFY(ProgressWindow::Current() != nullptr && ProgressWindow::Current()->isVisible());
        QVERIFY(ProgressWindow::ReportProgress(ProgressStep::SecondLine, 1, ""));
        // Opened with no Close in between, while the cancelled window is still up. The new window
        // must also clear the latch, since ResetErrorLatch runs only in init.
        QVERIFY(!ProgressWindow::ReportProgress(ProgressStep::Open, 10, "again"));
        QVERIFY(!ErrorLatch().LastDialogCancelled);
        QVERIFY(!ProgressWindow::ReportProgress(ProgressStep::SecondLine, 1, ""));
    }

    // The true answer makes a caller that reports without a window stop its work instead of
    // running on unseen.
    void withoutWindowEveryCommandAnswersTrue() {
        QVERIFY(ProgressWindow::Current() == nullptr);
        QVERIFY(ProgressWindow::ReportProgress(ProgressStep::FirstLine, 1, "x"));
        QVERIFY(ProgressWindow::ReportProgress(ProgressStep::SecondLine, 1, "x"));
        QVERIFY(ProgressWindow::ReportProgress(ProgressStep::Close, 0, ""));
        QVERIFY(titles_.isEmpty());
    }

    void percentArithmetic_data() {
        // The values streamed into a row must have exactly the type of the column, hence the LL
        // suffixes below.
        QTest::addColumn<qlonglong>("position");
        QTest::addColumn<qlonglong>("maximum");
        QTest::addColumn<int>("percent");
        QTest::newRow("1 of 200") << 1LL << 200LL << 0;
        QTest::newRow("2 of 200") << 2LL << 200LL << 1;
        QTest::newRow("all") << 200LL << 200LL << 100;
        // 2000000000 times 100 does not fit into 32 bits, so the calculation needs the wider type.
        // The exact share is about 95.24, cut to 95.
        QTest::newRow("large file") << 2000000000LL << 2100000000LL << 95;
        // A maximum of zero counts as finished, and nothing may be divided by it.
        QTest::newRow("empty maximum") << 0LL << 0LL << 100;
    }

    void percentArithmetic() {
        QFETCH(qlonglong, position);
        QFETCH(qlonglong, maximum);
        QFETCH(int, percent);
        QCOMPARE(ProgressPercent(position, maximum), percent);
    }

    void emptyMaximumShowsFull() {
        QVERIFY(!ProgressWindow::ReportProgress(ProgressStep::Open, 0, "Чтение файла"));
        QVERIFY(!ProgressWindow::ReportProgress(ProgressStep::SecondLine, 1, ""));
        QCOMPARE(ProgressWindow::Current()->PercentLabel()->text(), QStringLiteral("100%"));
    }

    // --- wait window ---

    void waitWindowSizes() {
        const QRect area = WorkArea();
        WaitWindow::ShowWait({"Подготовка данных...", "", "Подождите..."}, "");
        WaitWindow* window = WaitWindow::Current();
        QVERIFY(window != nullptr && window->isVisible());
        // The heights fit 13 pixels a line plus 10. Three lines make a label of 49, and 10 above
        // it give 59; one line makes 23, to which a window with a button adds 70.
        QCOMPARE(window->height(), 59);
        // The multiplication has to come first in integer arithmetic: 1920 * 5 / 9 is 1066, while
        // 5 / 9 alone would be 0.
        QCOMPARE(window->width(), area.width() * 5 / 9);
        // isHidden() asks about the button itself, whereas isVisible() also depends on its parents
        // being shown.
        QVERIFY(window->Button()->isHidden());
        QCOMPARE(window->Label()->geometry(), QRect(10, 10, window->width() - 20, 49));
        QCOMPARE(window->Label()->text(), QStringLiteral("Подготовка данных...\n\nПодождите..."));
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);

        WaitWindow::ShowWait({"one"}, "Стоп");
        QVERIFY(window != WaitWindow::Current());  // the earlier one is gone
        window = WaitWindow::Current();
        QCOMPARE(window->height(), 23 + 70);
        QVERIFY(!window->Button()->isHidden());
        QCOMPARE(window->Button()->pos(), QPoint((window->width() - 75) / 2, 33));
        // With a button to press the cursor is the busy one, which still invites clicks, instead
        // of the plain wait cursor.
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
        QVERIFY(!window->Pressed());
        window->Button()->click();
        // A press is only remembered: the window stays up, and the caller has to ask Pressed() and
        // close it.
        QVERIFY(window->Pressed());
        QVERIFY(window->isVisible());
    }

    void hideLingersWithoutBlocking() {
        WaitWindow::ShowWait({"a", "b", "c"}, "");
        // QPointer turns null when the window is destroyed, so the deletion can be observed
        // without touching a dangling pointer.
        QPointer<WaitWindow> window = WaitWindow::Current();
        WaitWindow::HideWait();
        // Still on screen right after the call: the second runs in the event loop.
        QVERIFY(window && window->isVisible());
        QVERIFY(QGuiApplication::overrideCursor() != nullptr);
        // Runs the event loop until the window is gone, which the delayed closing needs; the 5000
        // ms are only an upper limit.
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 5000);
        QVERIFY(WaitWindow::Current() == nullptr);
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        WaitWindow::HideWait();  // nothing open: nothing happens
    }

    // --- text viewer ---

    void viewerLayoutAndFonts() {
        RecordingOperator op;
        const QRect area = WorkArea();
        TextViewWindow viewer(op, "01.02.2024 10:00:00", {"first", "second"}, false);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        QCOMPARE(viewer.size(), QSize(area.width() / 2, area.height() / 3));
        // The text leaves a strip of 42 pixels at the bottom, and the button starts 10 pixels into
        // it, at height - 32.
        QCOMPARE(viewer.TextField()->geometry(), QRect(0, 0, viewer.width(), viewer.height() - 42));
        QCOMPARE(viewer.OkButton()->pos(), QPoint((viewer.width() - 75) / 2, viewer.height() - 32));
        QCOMPARE(viewer.TextField()->toPlainText(), QStringLiteral("first\nsecond"));
        QVERIFY(viewer.TextField()->isReadOnly());
        QCOMPARE(viewer.TextField()->font().pointSize(), 10);
        QVERIFY(viewer.FontAction(TextViewWindow::Medium)->isChecked());

        // The three font actions exclude each other: triggering one unchecks the one before. Large
        // differs from the others in weight as well as in size.
        viewer.FontAction(TextViewWindow::Large)->trigger();
        QCOMPARE(viewer.TextField()->font().pointSize(), 12);
        QVERIFY(viewer.TextField()->font().bold());
        QVERIFY(!viewer.FontAction(TextViewWindow::Medium)->isChecked());
        viewer.FontAction(TextViewWindow::Small)->trigger();
        QCOMPARE(viewer.TextField()->font().pointSize(), 8);
        QVERIFY(!viewer.FontAction(TextViewWindow::Large)->isChecked());

        // The layout follows a resize: 300 - 42 is 258 for the text, and the button moves to (500
        // - 75) / 2 = 212, rounded down, and 300 - 32 = 268.
        viewer.resize(500, 300);
        QCOMPARE(viewer.TextField()->geometry(), QRect(0, 0, 500, 258));
        QCOMPARE(viewer.OkButton()->pos(), QPoint(212, 268));

        // The last argument makes the viewer start with the large font, and without lines there is
        // nothing to save, so the action is off.
        TextViewWindow large(op, "c", {}, true);
        QCOMPARE(large.TextField()->font().pointSize(), 12);
        QVERIFY(!large.SaveAction()->isEnabled());
        QVERIFY(viewer.SaveAction()->isEnabled());
    }

    void saveWritesTxt() {
        RecordingOperator op;
        QTemporaryDir dir;
        // The operator hands this name back in place of a save dialog. It has no extension, so the
        // viewer must add .txt itself.
        op.saveAnswer = (dir.path() + QStringLiteral("/report")).toStdString();
        TextViewWindow viewer(op, "c", {"строка 1", "line 2"}, false);
        viewer.SaveAction()->trigger();
        QCOMPARE(op.saveTitles, std::vector<std::string>({"Укажите имя файла"}));
        QFile file(dir.path() + QStringLiteral("/report.txt"));
        // Opened without the Text flag, so that the line ends arrive as written: "\r\n" after
        // every line, the last one too.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("строка 1\r\nline 2\r\n"));

        op.saveAnswer.clear();  // a cancelled save dialog writes nothing
        QVERIFY(!viewer.SaveLines());
    }

    void showTextReturnsAfterClose_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Ok") << false;
        QTest::newRow("Esc in the text") << true;
    }

    void showTextReturnsAfterClose() {
        QFETCH(bool, escape);
        RecordingOperator op;
        bool seen = false;
        // Has to be set up before ShowText, which returns only once the viewer is closed; the
        // callback runs while it is open.
        WhenShown<TextViewWindow>([&](TextViewWindow* viewer) {
            seen = true;
            if (escape) {
                // The key goes to the text field, not to the window, so the field must not swallow
                // Esc.
                QTest::keyClick(viewer->TextField(), Qt::Key_Escape);
            } else {
                viewer->OkButton()->click();
            }
        });
        QVERIFY(TextViewWindow::ShowText(op, "c", {"x"}, false));
        // Proves that the viewer really appeared, and that ShowText did not simply return true at
        // once.
        QVERIFY(seen);
        QVERIFY(TextViewWindow::Current() == nullptr);
    }
};

VARNOLT_GUI_TEST(InfoWindowTest)
#include "test_info_windows.moc"
