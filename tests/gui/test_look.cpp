// What a person sees of the windows: the captions the desktop shows, the "NN% " of a long
// task, Qt's own dialogs in Russian, the grid layout that comes back after a restart and
// the help page when the desktop cannot open it.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTextBrowser>
#include <QWindow>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "gui/application.h"
#include "gui/grid_footer.h"
#include "gui/main_window.h"
#include "gui/message_box_dialog.h"
#include "gui/progress_window.h"
#include "gui/record_store_model.h"
#include "gui/status_panels.h"
#include "gui_test_main.h"
#include "gui_test_support.h"
#include "program/lifecycle.h"
#include "program/settings.h"
#include "support/error_latch.h"
#include "support/program.h"

using namespace varnolt;
using varnolt::testing::LiveIn;
using varnolt::testing::RecordingOperator;

class LookTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        LiveIn(home_.path());
        Program().ProgramName = "Varnolt";
        InstallRussianQtTexts(*qApp);
    }
    void init() {
        ResetSettings();
        ResetErrorLatch();
    }

    // The desktop gets exactly the caption: nothing appended to any window's title.
    void captionsAreExactlyTheirOwn() {
        RecordingOperator op;
        MainWindow w(&op);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QString caption =
            QStringLiteral("Рассылка почтовых сообщений  v " VARNOLT_VERSION_TEXT " Tavik Dunmere");
        QCOMPARE(w.windowHandle()->title(), caption);
        QCOMPARE(ApplicationTitle(), QStringLiteral("Рассылка почты"));

        // A long task puts its percentage in front, and the caption comes back after it.
        w.ShowProgressBar(200);
        w.SetProgressPosition(50);
        QCOMPARE(w.windowHandle()->title(), QStringLiteral("25% ") + caption);
        w.SetProgressPosition(200);
        QCOMPARE(w.windowHandle()->title(), QStringLiteral("100% ") + caption);
        w.HideProgressBar();
        QCOMPARE(w.windowHandle()->title(), caption);
        QCOMPARE(ApplicationTitle(), QStringLiteral("Рассылка почты"));

        // The same through the progress window of a load.
        ProgressWindow::ReportProgress(ProgressStep::Open, 4, "Загрузка", &w);
        ProgressWindow::ReportProgress(ProgressStep::FirstLine, 2, "", &w);
        QCOMPARE(w.windowHandle()->title(), QStringLiteral("50% ") + caption);
        ProgressWindow::ReportProgress(ProgressStep::Close, 0, "", &w);
        QCOMPARE(w.windowHandle()->title(), caption);
    }

    // Qt's file dialog and standard buttons speak Russian.
    void standardDialogsSpeakRussian() {
        QFileDialog dialog(nullptr, QStringLiteral("Открыть"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QStringList texts;
        for (const QPushButton* button : dialog.findChildren<QPushButton*>())
            texts << button->text();
        for (const QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
        QVERIFY2(texts.contains(QStringLiteral("Отмена")), qPrintable(texts.join('|')));
        QVERIFY2(!texts.contains(QStringLiteral("Cancel")), qPrintable(texts.join('|')));
        QVERIFY2(!texts.contains(QStringLiteral("Look in:")), qPrintable(texts.join('|')));
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    }

    // Widths and lines per row come back at the next start; nonsense stored widths do not.
    void gridLayoutComesBack() {
        {
            RecordingOperator op;
            MainWindow w(&op);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.RecipientGrid()->setColumnWidth(0, 251);
            w.RecipientGrid()->setColumnWidth(1, 61);
            w.AttachmentGrid()->setColumnWidth(0, 333);
            w.RecipientGrid()->setFocus();
            QTest::keyClick(w.RecipientGrid(), Qt::Key_Down, Qt::ShiftModifier);
            QTest::keyClick(w.RecipientGrid(), Qt::Key_Down, Qt::ShiftModifier);
        }
        {
            RecordingOperator op;
            MainWindow w(&op);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QCOMPARE(w.RecipientGrid()->columnWidth(0), 251);
            QCOMPARE(w.RecipientGrid()->columnWidth(1), 61);
            QCOMPARE(w.AttachmentGrid()->columnWidth(0), 333);
            QCOMPARE(w.RowLines(), 2);
            w.RecipientGrid()->setColumnWidth(0, 5);  // too narrow to mean anything
            w.RecipientGrid()->setColumnWidth(1, 90);
        }
        RecordingOperator op;
        MainWindow w(&op);
        QVERIFY(w.RecipientGrid()->columnWidth(0) >= 10);
        QCOMPARE(w.RecipientGrid()->columnWidth(1), 90);
    }

    // The footer rows count the rows shown and total the attachments; the row indicator
    // marks the current row.
    void footersAndTheCurrentRowMark() {
        RecordingOperator op;
        MainWindow w(&op);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (const char* a : {"a@b.c", "bad", "c@d.e"}) w.Recipients().AddRecipient(a);
        w.RecipientsChanged();
        QCOMPARE(w.RecipientFooter()->Text(0), QStringLiteral("3"));
        QCOMPARE(w.RecipientFooter()->Text(1), QString());
        QVERIFY(w.RecipientFooter()->isVisible());
        QVERIFY(w.RecipientFooter()->geometry().top() >= w.RecipientGrid()->geometry().bottom());
        w.Recipients().Data().ApplyFilter("ST = 0");
        w.RecipientsChanged();
        QCOMPARE(w.RecipientFooter()->Text(0), QStringLiteral("2"));

        const auto mark = [&](int row) {
            return w.RecipientModel()->headerData(row, Qt::Vertical, Qt::DisplayRole).toString();
        };
        w.Recipients().Data().SetRecordNumber(2);
        QCOMPARE(mark(1), QStringLiteral("▸"));
        QCOMPARE(mark(0), QString());

        QDir().mkpath(QStringLiteral("Files"));  // where attachments are copied to
        for (int size : {1000, 2500}) {
            const QString path = home_.path() + QStringLiteral("/f%1.bin").arg(size);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(size, 'x'));
            file.close();
            QVERIFY(w.AttachmentFileCommands().AddFile(path.toStdString()));
        }
        w.RecipientsChanged();
        QCOMPARE(w.AttachmentFooter()->Text(2), QLocale::system().toString(3500));
    }

    // A place and size stored on a bigger screen or at a smaller scaling come back inside
    // the work area, not off it.
    void statusPanelsShowLongCountsWhole() {
        RecordingOperator op;
        MainWindow w(&op);
        auto* bar = w.findChild<QWidget*>(QStringLiteral("positionBar"));
        QVERIFY(bar != nullptr);
        const auto labels = bar->findChildren<QLabel*>();
        QVERIFY(!labels.isEmpty());
        QLabel* position = labels.front();
        const int designed = position->width();
        const QString count = QStringLiteral("1175216:1175216");
        auto* panels = static_cast<StatusPanels*>(bar);
        panels->SetText(1, count);
        QVERIFY(position->width() >=
                position->fontMetrics().horizontalAdvance(count) + 2 * position->indent());
        // A shorter text after it keeps the width; one that fits never changes it.
        const int grown = position->width();
        panels->SetText(1, QStringLiteral("1:2"));
        QCOMPARE(position->width(), grown);
        MainWindow fresh(&op);
        auto* freshBar =
            static_cast<StatusPanels*>(fresh.findChild<QWidget*>(QStringLiteral("positionBar")));
        freshBar->SetText(1, QStringLiteral("1:2"));
        QCOMPARE(freshBar->findChildren<QLabel*>().front()->width(), designed);
    }

    void theWindowComesBackOnTheScreen() {
        {
            RecordingOperator op;
            MainWindow w(&op);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.move(6000, 5000);
            w.resize(5000, 4000);
        }
        RecordingOperator op;
        MainWindow w(&op);
        const QRect area = w.screen()->availableGeometry();
        QVERIFY2(area.contains(w.geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                             .arg(w.x())
                                                             .arg(w.y())
                                                             .arg(w.width())
                                                             .arg(w.height())
                                                             .arg(area.width())
                                                             .arg(area.height())));
    }

    // "Справка" without a program that opens pages, or with one that fails: our own view.
    void helpWithoutAnOpener() {
        std::ofstream(std::string(kHelpPageFile)) << "<html><body><h1>Помощь</h1></body></html>";
        const QByteArray path = qgetenv("PATH");
        const QString bin = home_.path() + "/bin";
        QDir().mkpath(bin);
        qputenv("PATH", bin.toUtf8());
        {
            RecordingOperator op;
            MainWindow w(&op);
            w.OpenHelp();
            QVERIFY(w.HelpView() != nullptr && w.HelpView()->isVisible());
            QVERIFY(w.HelpView()->toPlainText().contains(QStringLiteral("Помощь")));
        }
        // An opener that fails.
        const QString failing = bin + "/xdg-open";
        std::ofstream(failing.toStdString()) << "#!/bin/sh\nexit 3\n";
        QFile::setPermissions(failing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        {
            RecordingOperator op;
            MainWindow w(&op);
            w.OpenHelp();
            QVERIFY(w.HelpView() == nullptr);
            QTRY_VERIFY(w.HelpView() != nullptr && w.HelpView()->isVisible());
        }
        qputenv("PATH", path);
    }
};

VARNOLT_GUI_TEST(LookTest)
#include "test_look.moc"
#include "version.h"
