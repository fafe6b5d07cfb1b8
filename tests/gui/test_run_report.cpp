// "Отчёт о рассылках": the journal's runs newest first with their counts, the chosen run's
// failures by cause and its bars, and its rows saved as CSV.
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/run_report_window.h"
#include "gui_test_main.h"
#include "gui_test_support.h"
#include "mailing/send_journal.h"
#include "support/file_utils.h"

using namespace varnolt;
using varnolt::testing::RecordingOperator;

namespace {

// Writes two finished runs into a temporary journal once, then opens a RunReportWindow on it and
// checks the tables, the chart and the CSV export. kStart fixes the time of the older run and the
// newer one follows two hours later, so their order does not depend on the real clock. The row
// chosen in the run table decides what the failure table, caption, chart and export show. The
// tests only read the journal, so they can share it; the CSV goes beside it, not into it.
const SendTime kStart = SendTime(std::chrono::seconds(1'750'000'000));

// A finished run whose rows get these outcomes in turn.
void Run(const std::string& folder, SendTime at, const std::string& subject,
         const std::vector<std::string>& outcomes) {
    // The clock handed to the journal gives the same time on each call, so the whole run carries
    // one known time.
    SendJournal journal(folder, [at] { return at; });
    JournalRunInfo info{subject, "Text.htm", {}, {}};
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        info.rows.push_back({static_cast<int>(i) + 1, "r" + std::to_string(i + 1) + "@x.ru", {}});
    // The order matters: StartRun, then NoteSending before NoteOutcome for a row, then EndRun,
    // without which the run would count as unfinished. A failing QVERIFY leaves only this helper;
    // the caller goes on, though the failure is recorded.
    QVERIFY(journal.StartRun(info));
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const int bookmark = static_cast<int>(i) + 1;
        QVERIFY(journal.NoteSending(bookmark, info.rows[i].address));
        QVERIFY(journal.NoteOutcome(bookmark, info.rows[i].address, outcomes[i]));
    }
    QVERIFY(journal.EndRun("done"));
}

// Each cell must hold an item, because item() returns null for one that was never set.
QStringList Row(const QTableWidget* table, int row) {
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column)
        texts << table->item(row, column)->text();
    return texts;
}

}  // namespace

class RunReportTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Set once in initTestCase. It lies inside dir_, which removes its contents when the test
    // object is destroyed.
    std::string folder_;

private slots:
    void initTestCase() {
        folder_ = (dir_.path() + "/journal").toStdString();
        QVERIFY(QDir().mkpath(QString::fromStdString(folder_)));
        // These eight outcomes make 4 Ok, 2 permanent errors, 1 refusal after sending and 1
        // skipped. The sixth is told from the fifth and seventh by the word bounced.
        Run(folder_, kStart, "Older",
            {"Ok: 250", "Ok: 250", "Ok: 250", "Ok: 250",
             "Error: permanent: RCPT TO <r5@x.ru> refused: 550 5.1.1 <r5@x.ru>: User unknown",
             "Error: permanent: bounced: 5.1.1 User unknown",
             "Error: permanent: RCPT TO <r7@x.ru> refused: 550 5.1.1 <r7@x.ru>: User unknown",
             "Skipped: on the suppression list (unsubscribed)"});
        Run(folder_, kStart + std::chrono::hours(2), "Newer",
            {"Ok: 250", "Error: temporary: 451 4.3.0 try later"});
    }

    void runsAreListedNewestFirstWithTheirCounts() {
        RecordingOperator op;
        RunReportWindow window(op, folder_);
        QCOMPARE(window.windowTitle(), QStringLiteral("Отчёт о рассылках"));
        QTableWidget* runs = window.Runs();
        QCOMPARE(runs->rowCount(), 2);
        QStringList headers;
        for (int c = 0; c < runs->columnCount(); ++c)
            headers << runs->horizontalHeaderItem(c)->text().replace('\n', ' ');
        QCOMPARE(headers, (QStringList{"Дата", "Тема", "Отправлено", "Возможно отправлено",
                                       "Временная ошибка", "Постоянная ошибка",
                                       "Отказ после отправки", "Пропущено"}));
        QCOMPARE(Row(runs, 0).mid(1), (QStringList{"Newer", "1", "0", "1", "0", "0", "0"}));
        QCOMPARE(Row(runs, 1).mid(1), (QStringList{"Older", "4", "0", "0", "2", "1", "1"}));
        // The newest is chosen at once.
        QCOMPARE(runs->currentRow(), 0);
        QCOMPARE(window.Failures()->rowCount(), 1);
        QCOMPARE(Row(window.Failures(), 0),
                 (QStringList{"4.3.0", "try later", "Временная ошибка", "1"}));
        QVERIFY(window.SaveCsvButton()->isEnabled());
    }

    void theChosenRunsFailuresAreGroupedAndDrawn() {
        RecordingOperator op;
        RunReportWindow window(op, folder_);
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.Runs()->setCurrentCell(1, 0);
        QTableWidget* failures = window.Failures();
        // Three failures give two groups: r5 and r7 share code, text and kind once their own
        // addresses are left out, while the bounced one differs in kind alone.
        QCOMPARE(failures->rowCount(), 2);
        QCOMPARE(Row(failures, 0),
                 (QStringList{"5.1.1", "User unknown", "Постоянная ошибка", "2"}));
        QCOMPARE(Row(failures, 1),
                 (QStringList{"5.1.1", "User unknown", "Отказ после отправки", "1"}));
        QVERIFY(window.RunCaption()->text().contains(QStringLiteral("адресов: 8")));

        // The bars: as long as their counts say, each in its own colour; none for nothing.
        OutcomeChart* chart = window.Chart();
        const QRect ok = chart->BarRect(RunOutcome::Ok);
        const QRect permanent = chart->BarRect(RunOutcome::ErrorPermanent);
        const QRect skipped = chart->BarRect(RunOutcome::Skipped);
        QVERIFY(!ok.isEmpty());
        // The counts 4, 2 and 1 give widths in the ratio 4:2:1; a pixel either way is left for
        // rounding.
        QVERIFY(qAbs(ok.width() - 2 * permanent.width()) <= 1);
        QVERIFY(qAbs(permanent.width() - 2 * skipped.width()) <= 1);
        QVERIFY(chart->BarRect(RunOutcome::ErrorTemporary).isEmpty());
        QVERIFY(chart->BarRect(RunOutcome::NotSent).isEmpty());
        const QImage picture = chart->grab().toImage();
        const qreal ratio = picture.devicePixelRatio();
        for (const RunOutcome outcome : {RunOutcome::Ok, RunOutcome::ErrorPermanent,
                                         RunOutcome::Bounced, RunOutcome::Skipped}) {
            // BarRect is in widget coordinates but the grabbed image is in device pixels: at a
            // ratio of 2, point (50, 10) is pixel (100, 20).
            const QPoint centre = chart->BarRect(outcome).center() * ratio;
            QCOMPARE(QColor(picture.pixel(centre)), OutcomeChart::ColourOf(outcome));
        }
    }

    void theChosenRunIsSavedAsCsv() {
        RecordingOperator op;
        RunReportWindow window(op, folder_);
        window.Runs()->setCurrentCell(1, 0);
        op.saveAnswer = (dir_.path() + "/older.csv").toStdString();
        window.SaveCsvButton()->click();
        QCOMPARE(op.saveTitles.back(), std::string("Сохранить результаты рассылки"));
        QCOMPARE(op.boxes.back().kind, MessageKind::Information);
        std::string csv;
        QVERIFY(ReadFileText(op.saveAnswer, csv));
        // The file starts with the UTF-8 byte order mark. The searches below begin with \r\n,
        // which ties each match to the start of a row.
        QVERIFY(csv.starts_with("\xEF\xBB\xBF№,Адрес,Результат,"));
        QVERIFY(csv.find("\r\n5,r5@x.ru,Постоянная ошибка,5.1.1,User unknown,") !=
                std::string::npos);
        QVERIFY(csv.find("\r\n8,r8@x.ru,Пропущено,,,") != std::string::npos);

        // A place that cannot be written: said in the program's words.
        op.saveAnswer = (dir_.path() + "/no/such/folder/x.csv").toStdString();
        window.SaveCsvButton()->click();
        QCOMPARE(op.boxes.back().kind, MessageKind::Error);
        QCOMPARE(op.boxes.back().text, "Файл '" + op.saveAnswer + "' не удалось записать!");

        // Cancelled: no box, no file.
        const auto boxes = op.boxes.size();
        op.saveAnswer.clear();
        window.SaveCsvButton()->click();
        QCOMPARE(op.boxes.size(), boxes);
    }

    void anEmptyJournalSaysSo() {
        RecordingOperator op;
        // The folder does not exist, and the window has to open all the same, with empty tables
        // and saving disabled.
        RunReportWindow window(op, (dir_.path() + "/nothing-here").toStdString());
        QCOMPARE(window.Runs()->rowCount(), 0);
        QCOMPARE(window.RunCaption()->text(), QStringLiteral("В журнале нет рассылок."));
        QVERIFY(!window.SaveCsvButton()->isEnabled());
        QCOMPARE(window.Failures()->rowCount(), 0);
    }
};

VARNOLT_GUI_TEST(RunReportTest)
#include "test_run_report.moc"
