// The Qt operator: routing to the windows, clipboard, pending events, Stop.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "gui_test_support.h"
#include "support/error_latch.h"
#include "ui/combo_dialog.h"
#include "ui/enter_dialog.h"
#include "ui/message_box_dialog.h"
#include "ui/progress_window.h"
#include "ui/question_box_dialog.h"
#include "ui/wait_window.h"

using namespace varnolt;
using varnolt::testing::typeText;
using varnolt::testing::whenShown;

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
        op.setStopRequested(true);
        QVERIFY(op.StopRequested());
        op.setStopRequested(false);
        bool pressed = true;
        op.setStopSource([&] { return pressed; });
        QVERIFY(op.StopRequested());
        pressed = false;
        QVERIFY(!op.StopRequested());
    }

    void routesToTheWindows() {
        QWidget owner;
        QtOperator op(&owner);
        QCOMPARE(op.ownerWindow(), &owner);

        QString boxText;
        whenShown<CMesErr>([&](CMesErr* box) {
            boxText = box->memo()->toPlainText();
            QCOMPARE(box->parentWidget(), &owner);
            box->okButton()->click();
        });
        QVERIFY(op.ShowMessageBox(MessageKind::Error, "Нет файла"));
        QCOMPARE(boxText, QStringLiteral("Нет файла"));
        QVERIFY(op.ShowMessageBox(MessageKind::Error, ""));

        whenShown<CYesOrNo>([](CYesOrNo* box) { box->noButton()->click(); });
        QCOMPARE(AskQuestionLines(op, true, {"a", "b"}), int(AnswerNo));

        whenShown<CEnter>([](CEnter* window) {
            QVERIFY(!window->passwordMode());
            typeText(window->edit(), QStringLiteral(" 42 "));
            window->okButton()->click();
        });
        QCOMPARE(op.EnterValue("Число", 0, ""), std::string("42"));

        whenShown<CEnter>([](CEnter* window) {
            QVERIFY(window->passwordMode());
            QTest::keyClick(window->edit(), Qt::Key_Escape);
        });
        QCOMPARE(op.EnterPassword("Введите пароль"), std::string());
        QVERIFY(ErrorLatch().LastDialogCancelled);

        whenShown<CCombo>([](CCombo* window) { window->okButton()->click(); });
        QCOMPARE(op.ChooseFromList("Лист", {"A", "B"}, "b"), 1);

        QVERIFY(!op.ReportProgress(0, 10, "Чтение файла"));
        QVERIFY(CPer::current() != nullptr);
        QVERIFY(!op.ReportProgress(2, 5, "5 из 10"));
        QCOMPARE(CPer::current()->percentLabel()->text(), QStringLiteral("50%"));
        op.ReportProgress(3, 0, "");
        QVERIFY(CPer::current() == nullptr);

        op.ShowWaitWindow({"a"}, "");
        QVERIFY(CMessage::current() != nullptr);
        op.HideWaitWindow();
        QTRY_VERIFY_WITH_TIMEOUT(CMessage::current() == nullptr, 5000);
    }
};

QTEST_MAIN(QtOperatorTest)
#include "test_qt_operator.moc"
