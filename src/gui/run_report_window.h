// "Разное" -> "Отчёт о рассылках": the runs the journal keeps, newest first, with the counts
// of their outcomes; for the chosen run its failures grouped by status code and reason, a
// bar chart of the outcomes, and "Сохранить CSV…" for its rows.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "mailing/run_report.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace varnolt {

class Operator;

// Horizontal bars, one per outcome, each with its name and count: a person would rather
// look than read.
class OutcomeChart : public QWidget {
    Q_OBJECT
public:
    explicit OutcomeChart(QWidget* parent = nullptr);
    void SetCounts(const std::array<int, kRunOutcomeCount>& counts);
    // The outcomes drawn, in their order: the six a run ends with, the others when present.
    const std::vector<RunOutcome>& Shown() const { return shown_; }
    // The bar of an outcome (empty when it is not drawn or its count is 0).
    QRect BarRect(RunOutcome outcome) const;
    static QColor ColourOf(RunOutcome outcome);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<int, kRunOutcomeCount> counts_{};
    std::vector<RunOutcome> shown_;
};

class RunReportWindow : public QDialog {
    Q_OBJECT
public:
    // op asks where to save and shows the boxes; folder holds the journals.
    RunReportWindow(Operator& op, std::string folder, QWidget* owner = nullptr);

    static void Execute(Operator& op, const std::string& folder, QWidget* owner = nullptr);
    // The one open at the moment, if any (tests).
    static RunReportWindow* Current();

    QTableWidget* Runs() const { return runs_; }
    QTableWidget* Failures() const { return failures_; }
    OutcomeChart* Chart() const { return chart_; }
    QPushButton* SaveCsvButton() const { return saveCsv_; }
    QPushButton* CloseButton() const { return close_; }
    QLabel* RunCaption() const { return caption_; }
    const std::vector<RunSummary>& Summaries() const { return summaries_; }

    void ChooseRun(int row);
    void SaveCsv();

private:
    void FillRuns();

    static QPointer<RunReportWindow> current_;
    Operator& op_;
    std::string folder_;
    std::vector<RunSummary> summaries_;
    std::optional<JournalContents> chosen_;
    QTableWidget* runs_ = nullptr;
    QTableWidget* failures_ = nullptr;
    OutcomeChart* chart_ = nullptr;
    QLabel* caption_ = nullptr;
    QPushButton* saveCsv_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace varnolt
