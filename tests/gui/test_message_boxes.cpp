// The error, information and question boxes: sizing to the text, scroll bars at the
// work-area limits, button placement, captions and answers.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>
#include <memory>

#include "gui/dialog_support.h"
#include "gui/flat_style.h"
#include "gui/message_box_dialog.h"
#include "gui/question_box_dialog.h"
#include "gui_test_main.h"
#include "gui_test_support.h"
#include "support/error_latch.h"
#include "support/program.h"

using namespace varnolt;
using varnolt::testing::WhenShown;

namespace {

std::string ManyLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) text += "#13";
        text += "line " + std::to_string(i);
    }
    return text;
}

}  // namespace

class MessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InstallFlatStyle(); }
    void init() {
        // QtTest runs init before every test and data row, so the program name that captions sets
        // for one row cannot leak into the next.
        ResetProgramValues();
        ResetErrorLatch();
    }

    // fullWidth and fullHeight say whether the box is expected to reach the work area in that
    // direction. The 300 short lines need height alone; the 2000 characters have no line break, so
    // they need width alone.
    void sizing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fullWidth");
        QTest::addColumn<bool>("fullHeight");
        QTest::newRow("one short word") << "Ok" << false << false;
        QTest::newRow("300 lines") << QString::fromStdString(ManyLines(300)) << false << true;
        QTest::newRow("2000 characters") << QString(2000, QLatin1Char('x')) << true << false;
        // The "#13" ends the long run before the numbered lines start, which makes 301 lines, so
        // both limits are hit in one box.
        QTest::newRow("both") << QString(2000, QLatin1Char('x')) +
                                     QString::fromStdString("#13" + ManyLines(300))
                              << true << true;
    }

    void sizing() {
        QFETCH(QString, text);
        QFETCH(bool, fullWidth);
        QFETCH(bool, fullHeight);
        const QRect area = WorkArea();
        MessageBoxDialog box(MessageKind::Error, text.toStdString());
        box.show();
        // The scroll bar checks below use isVisible, which is true only once the window itself is
        // shown.
        QVERIFY(QTest::qWaitForWindowExposed(&box));

        QVERIFY(box.width() >= 160);
        QVERIFY(box.height() >= 100);
        // Comparing the equality with the flag checks both directions: a small box that fills the
        // area fails just as a large one that falls short does.
        QCOMPARE(box.width() == area.width(), fullWidth);
        QCOMPARE(box.height() == area.height(), fullHeight);
        QVERIFY(box.width() <= area.width());
        QVERIFY(box.height() <= area.height());
        QCOMPARE(box.Memo()->horizontalScrollBar()->isVisible(), fullWidth);
        QCOMPARE(box.Memo()->verticalScrollBar()->isVisible(), fullHeight);

        // Centred in the work area, the button centred and 38 above the bottom edge.
        QCOMPARE(box.x(), area.left() + (area.width() - box.width()) / 2);
        QCOMPARE(box.y(), area.top() + (area.height() - box.height()) / 2);
        QPushButton* ok = box.OkButton();
        QCOMPARE(ok->size(), QSize(75, 25));
        QCOMPARE(ok->x(), (box.width() - 75) / 2);
        // 38 is measured to the top of the button; its height of 25 leaves 13 free below it.
        QCOMPARE(ok->y(), box.height() - 38);
        // The memo ends 10 above the button and 10 before the right edge.
        QCOMPARE(box.Memo()->geometry(),
                 QRect(72, 16, box.width() - 82, box.height() - 16 - 38 - 10));
    }

    void shortWordKeepsDesignedSize() {
        // The box is never shown here, so the size and positions checked must already be set when
        // the constructor returns.
        MessageBoxDialog box(MessageKind::Information, "Ок");
        QCOMPARE(box.size(), QSize(160, 100));
        // For the 160 by 100 box, (160 - 75) / 2 is 42 with the remainder dropped, and 100 - 38 is
        // 62.
        QCOMPARE(box.OkButton()->pos(), QPoint(42, 62));
        QCOMPARE(box.Picture()->objectName(), QStringLiteral("INFO"));
    }

    void controlCodesBreakLinesAndTabs() {
        // A tab may be written as #9 or #09, and the number ends at the first character that is
        // not a digit, so "#9x" is a tab followed by x.
        MessageBoxDialog box(MessageKind::Error, "first#13second#9x#09y");
        QCOMPARE(box.Memo()->toPlainText(), QStringLiteral("first\nsecond\tx\ty"));
        // toPlainText also gives "\n" for a soft line separator, so the block count is what shows
        // that #13 starts a real new paragraph and that tabs do not.
        QCOMPARE(box.Memo()->document()->blockCount(), 2);
    }

    void captions_data() {
        QTest::addColumn<QString>("programName");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("caption");
        // The name is shown with its first letter in upper case and the rest in lower case,
        // whatever its stored form: VARNOLT becomes Varnolt.
        QTest::newRow("error") << "VARNOLT" << int(MessageKind::Error) << "Varnolt - Ошибка";
        QTest::newRow("information")
            << "varnolt" << int(MessageKind::Information) << "Varnolt - Сообщение";
        // The same case change has to work on Cyrillic letters, which byte-wise ASCII conversion
        // would leave as they are.
        QTest::newRow("cyrillic name")
            << "рАССЫЛКА" << int(MessageKind::Error) << "Рассылка - Ошибка";
        // With an empty name the " - " separator goes too, leaving the bare caption.
        QTest::newRow("no name") << "" << int(MessageKind::Error) << "Ошибка";
    }

    void captions() {
        QFETCH(QString, programName);
        QFETCH(int, kind);
        QFETCH(QString, caption);
        // Set before either dialog is built, because the titles are read straight after
        // construction.
        Program().ProgramName = programName.toStdString();
        MessageBoxDialog box(static_cast<MessageKind>(kind), "x");
        QCOMPARE(box.windowTitle(), caption);
        QuestionBoxDialog question(true, "x");
        // The question box shares the name part, so it is cut from the expected caption: section 0
        // of "Varnolt - Ошибка" is "Varnolt".
        QCOMPARE(question.windowTitle(), programName.isEmpty()
                                             ? QStringLiteral("Question")
                                             : caption.section(QStringLiteral(" - "), 0, 0) +
                                                   QStringLiteral(" - Question"));
    }

    void emptyTextShowsNoBox() {
        bool shown = false;
        // The unique_ptr deletes the returned timer when the test ends. No box is expected, so a
        // watch left running could call the lambda after the local it refers to is gone.
        std::unique_ptr<QTimer> watch(WhenShown<MessageBoxDialog>([&](MessageBoxDialog* box) {
            shown = true;
            box->close();
        }));
        QVERIFY(MessageBoxDialog::ShowBox(MessageKind::Error, ""));
        // Runs the event loop for a moment, so that a box opened late would still be caught by the
        // watch.
        QTest::qWait(30);
        QVERIFY(!shown);
        QVERIFY(MessageBoxDialog::Current() == nullptr);
    }

    void boxWaitsUntilClosed_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Esc") << int(Qt::Key_Escape);
    }

    void boxWaitsUntilClosed() {
        QFETCH(int, key);
        bool seen = false;
        // The watch must be set before ShowBox, which does not return until the box is closed; the
        // key press that closes it comes from inside that wait.
        WhenShown<MessageBoxDialog>([&](MessageBoxDialog* box) {
            seen = true;
            QTest::keyClick(box->OkButton(), static_cast<Qt::Key>(key));
        });
        QVERIFY(MessageBoxDialog::ShowBox(MessageKind::Information, "Готово"));
        // No events are processed between the return of ShowBox and this check, so the callback
        // must have run during the call.
        QVERIFY(seen);
        QVERIFY(MessageBoxDialog::Current() == nullptr);
    }

    void newBoxReplacesWaitingOne() {
        // A box shown while another waits destroys it; both calls return.
        bool secondShown = false;
        WhenShown<MessageBoxDialog>([&](MessageBoxDialog* first) {
            QCOMPARE(first->Memo()->toPlainText(), QStringLiteral("first"));
            // The zero timer lets the first callback return, so the second ShowBox starts from the
            // event loop while the first call is still waiting.
            QTimer::singleShot(0, [&] {
                WhenShown<MessageBoxDialog>([&](MessageBoxDialog* second) {
                    // Comparing the text makes sure the watch caught the new box and not the first
                    // one again.
                    secondShown = second->Memo()->toPlainText() == QStringLiteral("second");
                    second->OkButton()->click();
                });
                QVERIFY(MessageBoxDialog::ShowBox(MessageKind::Information, "second"));
            });
        });
        QVERIFY(MessageBoxDialog::ShowBox(MessageKind::Information, "first"));
        // QTRY_VERIFY keeps processing events while it polls, so both boxes get time to finish
        // closing.
        QTRY_VERIFY(secondShown);
        QTRY_VERIFY(MessageBoxDialog::Current() == nullptr);
    }

    void questionWithoutCancel() {
        QuestionBoxDialog box(false, "Да?");
        QCOMPARE(box.size(), QSize(270 - 85, 100));
        // isHidden reports the button's own state; isVisible would be false for every button here,
        // as the box is never shown.
        QVERIFY(box.CancelButton()->isHidden());
        QCOMPARE(box.YesButton()->text(), QStringLiteral("Да"));
        QCOMPARE(box.NoButton()->text(), QStringLiteral("Нет"));
        // Gaps (185 - 150) div 3 = 11 before, between and after.
        QCOMPARE(box.YesButton()->geometry(), QRect(11, 62, 75, 25));
        // The second button starts at 11 + 75 + 11 = 97.
        QCOMPARE(box.NoButton()->geometry(), QRect(97, 62, 75, 25));
    }

    void questionWithCancel() {
        QuestionBoxDialog box(true, "Сохранить?");
        QCOMPARE(box.size(), QSize(270, 100));
        QVERIFY(!box.CancelButton()->isHidden());
        // (270 - 225) div 4 = 11.
        QCOMPARE(box.YesButton()->x(), 11);
        QCOMPARE(box.NoButton()->x(), 97);
        // The third button follows by the same step of 75 + 11: 97 + 86 = 183.
        QCOMPARE(box.CancelButton()->x(), 183);
        QCOMPARE(box.CancelButton()->text(), QStringLiteral("Отмена"));
    }

    void questionGrowsWithText() {
        const QRect area = WorkArea();
        QuestionBoxDialog box(false, ManyLines(300));
        QCOMPARE(box.height(), area.height());
        QCOMPARE(box.YesButton()->y(), box.height() - 38);
        QCOMPARE(box.NoButton()->y(), box.height() - 38);
        // The policies are compared instead of the bars' visibility because this box is not shown.
        // Many short lines need only the vertical bar.
        QCOMPARE(box.Memo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(box.Memo()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    void questionAnswers_data() {
        QTest::addColumn<bool>("withCancel");
        // Upper-case actions are the object names of the buttons to click; the lower-case ones
        // select a key press or a close in questionAnswers.
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer");
        QTest::newRow("Yes") << true << "YES" << int(AnswerYes);
        QTest::newRow("No") << true << "NO" << int(AnswerNo);
        QTest::newRow("Cancel") << true << "CAN" << int(AnswerCancel);
        QTest::newRow("Enter takes Yes") << false << "enter" << int(AnswerYes);
        // Esc and the close box give AnswerCancel even when no Cancel button is offered, so
        // callers passing false must still handle that answer.
        QTest::newRow("Esc without Cancel") << false << "esc" << int(AnswerCancel);
        // The focused button does not decide what Esc means: pressed on No, it still cancels.
        QTest::newRow("Esc on No") << true << "escNo" << int(AnswerCancel);
        QTest::newRow("close box") << false << "close" << int(AnswerCancel);
    }

    void questionAnswers() {
        QFETCH(bool, withCancel);
        QFETCH(QString, action);
        QFETCH(int, answer);
        WhenShown<QuestionBoxDialog>([action](QuestionBoxDialog* box) {
            if (action == QLatin1String("enter")) {
                QTest::keyClick(box->YesButton(), Qt::Key_Return);
            } else if (action == QLatin1String("esc")) {
                QTest::keyClick(box->YesButton(), Qt::Key_Escape);
            } else if (action == QLatin1String("escNo")) {
                QTest::keyClick(box->NoButton(), Qt::Key_Escape);
            } else if (action == QLatin1String("close")) {
                box->close();
            } else {
                // findChild looks the button up by object name and returns null if none matches,
                // so the names in the data rows must stay equal to those in the dialog.
                box->findChild<QPushButton*>(action)->click();
            }
        });
        QCOMPARE(QuestionBoxDialog::Ask(withCancel, "Продолжить?"), answer);
        QVERIFY(QuestionBoxDialog::Current() == nullptr);
    }

    void linesThroughTheOperator() {
        QtOperator op;
        QString shown;
        WhenShown<MessageBoxDialog>([&](MessageBoxDialog* box) {
            shown = box->Memo()->toPlainText();
            box->OkButton()->click();
        });
        QVERIFY(ShowMessageLines(op, MessageKind::Information, {"ab", "abcdef"}, true));
        // With true, shorter lines are centred by leading spaces: "ab" against a width of 6 gets
        // (6 - 2) / 2 = 2.
        QCOMPARE(shown, QStringLiteral("  ab\nabcdef"));

        WhenShown<MessageBoxDialog>([&](MessageBoxDialog* box) {
            shown = box->Memo()->toPlainText();
            box->OkButton()->click();
        });
        QVERIFY(ShowMessageLines(op, MessageKind::Information, {"ab", "abcdef"}, false));
        // With false, the lines keep their left edge and an empty line goes before them.
        QCOMPARE(shown, QStringLiteral("\nab\nabcdef"));
        // An empty list gives false, unlike ShowBox, which returns true for an empty text.
        QVERIFY(!ShowMessageLines(op, MessageKind::Information, {}, true));
    }
};

// The .moc include after this is needed because the Q_OBJECT class is declared in a .cpp file.
VARNOLT_GUI_TEST(MessageBoxTest)
#include "test_message_boxes.moc"
