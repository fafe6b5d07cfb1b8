// The Qt operator: routing to the windows, clipboard, pending events, Stop.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "gui/list_choice_dialog.h"
#include "gui/message_box_dialog.h"
#include "gui/progress_window.h"
#include "gui/question_box_dialog.h"
#include "gui/value_dialog.h"
#include "gui/wait_window.h"
#include "gui_test_main.h"
#include "gui_test_support.h"
#include "support/error_latch.h"

using namespace varnolt;
using varnolt::testing::TypeText;
using varnolt::testing::WhenShown;

// Drives a QtOperator against real windows and the clipboard, and checks what its calls return.
// For a call that opens a dialog, a handler is first armed with WhenShown; it answers the dialog,
// and the call's return value is then compared. The progress and wait windows are instead checked
// through their Current() pointer, which must be null again after closing. Each test builds its
// own operator, but the error latch is shared and is therefore reset before each test.
class QtOperatorTest : public QObject {
    Q_OBJECT

private slots:
    void init() { ResetErrorLatch(); }

    void clipboardText() {
        QtOperator op;
        QGuiApplication::clipboard()->setText(QStringLiteral("иванов@почта.рф\nb@c.d"));
        QCOMPARE(op.ClipboardText(), std::string("иванов@почта.рф\nb@c.d"));
    }

    void pendingEventsRun() {
        QtOperator op;
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        op.ProcessPendingEvents();
        QVERIFY(ran);
    }

    void stopFlagAndSource() {
        QtOperator op;
        QVERIFY(!op.StopRequested());
        op.SetStopRequested(true);
        QVERIFY(op.StopRequested());
        // The flag is cleared first, so the true result below can come only from the source. The
        // source captures pressed by reference, so changing the variable is enough to flip the
        // next answer.
        op.SetStopRequested(false);
        bool pressed = true;
        op.SetStopSource([&] { return pressed; });
        QVERIFY(op.StopRequested());
        pressed = false;
        QVERIFY(!op.StopRequested());
    }

    void routesToTheWindows() {
        QWidget owner;
        QtOperator op(&owner);
        QCOMPARE(op.OwnerWindow(), &owner);

        QString boxText;
        WhenShown<MessageBoxDialog>([&](MessageBoxDialog* box) {
            boxText = box->Memo()->toPlainText();
            QCOMPARE(box->parentWidget(), &owner);
            box->OkButton()->click();
        });
        QVERIFY(op.ShowMessageBox(MessageKind::Error, "Нет файла"));
        QCOMPARE(boxText, QStringLiteral("Нет файла"));
        // No new handler is armed here: an empty text has to return true without a click.
        QVERIFY(op.ShowMessageBox(MessageKind::Error, ""));

        WhenShown<QuestionBoxDialog>([](QuestionBoxDialog* box) { box->NoButton()->click(); });
        QCOMPARE(AskQuestionLines(op, true, {"a", "b"}), int(AnswerNo));

        WhenShown<ValueDialog>([](ValueDialog* window) {
            QVERIFY(!window->PasswordMode());
            TypeText(window->Edit(), QStringLiteral(" 42 "));
            window->OkButton()->click();
        });
        QCOMPARE(op.EnterValue("Число", 0, ""), std::string("42"));

        WhenShown<ValueDialog>([](ValueDialog* window) {
            QVERIFY(window->PasswordMode());
            QTest::keyClick(window->Edit(), Qt::Key_Escape);
        });
        // Escape gives an empty string, which alone does not say why it is empty;
        // LastDialogCancelled records that the person gave up.
        QCOMPARE(op.EnterPassword("Введите пароль"), std::string());
        QVERIFY(ErrorLatch().LastDialogCancelled);

        WhenShown<ListChoiceDialog>([](ListChoiceDialog* window) { window->OkButton()->click(); });
        // OK is pressed without a choice, so the default "b" decides: it matches "B" without
        // regard to case, at zero-based index 1.
        QCOMPARE(op.ChooseFromList("Лист", {"A", "B"}, "b"), 1);

        QVERIFY(!op.ReportProgress(ProgressStep::Open, 10, "Чтение файла"));
        QVERIFY(ProgressWindow::Current() != nullptr);
        QVERIFY(!op.ReportProgress(ProgressStep::SecondLine, 5, "5 из 10"));
        // Open was given 10 as the total, so position 5 gives 5 / 10 = 50%.
        QCOMPARE(ProgressWindow::Current()->PercentLabel()->text(), QStringLiteral("50%"));
        op.ReportProgress(ProgressStep::Close, 0, "");
        QVERIFY(ProgressWindow::Current() == nullptr);

        op.ShowWaitWindow({"a"}, "");
        QVERIFY(WaitWindow::Current() != nullptr);
        op.HideWaitWindow();
        QTRY_VERIFY_WITH_TIMEOUT(WaitWindow::Current() == nullptr, 5000);
    }
};

VARNOLT_GUI_TEST(QtOperatorTest)
#include "test_qt_operator.moc"
