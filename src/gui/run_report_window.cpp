/*
 * Lists the mailing runs whose journals lie in a folder and shows, for the selected one, its
 * failures and a bar chart of its outcomes. The constructor builds and connects the widgets, then
 * FillRuns loads the summaries and selects the first row, which leads to ChooseRun. ChooseRun
 * reads that run's journal anew and keeps it in chosen_; the caption, the failure table, the chart
 * and the CSV file are made from that one reading. A row of the run table is also the index into
 * summaries_, so the two must keep the same order.
 */
#include "gui/run_report_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>

#include "gui/dialog_support.h"
#include "mailing/run_recovery.h"
#include "support/operator.h"

namespace varnolt {

namespace {

constexpr int kBarRow = 22;
constexpr int kNameWidth = 150;
constexpr int kCountWidth = 48;

// The columns of the run list after the date and the subject.
constexpr RunOutcome kCountColumns[] = {RunOutcome::Ok,
                                        RunOutcome::Unknown,
                                        RunOutcome::ErrorTemporary,
                                        RunOutcome::ErrorPermanent,
                                        RunOutcome::Bounced,
                                        RunOutcome::Skipped};

QTableWidgetItem* NumberItem(int value) {
    auto* item = new QTableWidgetItem(QString::number(value));
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

void PrepareTable(QTableWidget* table) {
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(20);
}

// Uses local time, so the name agrees with the clock of the operator's machine: a run started at
// 09:07 gives a name ending in -0907.csv. The Cyrillic word takes two bytes a letter in UTF-8, so
// the name needs 35 bytes with its final zero, of the 40 in the buffer; a longer word may need a
// larger one.
std::string CsvFileName(SendTime startedAt) {
    const std::time_t seconds = SendClock::to_time_t(startedAt);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    std::strftime(text, sizeof text, "рассылка-%Y%m%d-%H%M.csv", &local);
    return text;
}

}  // namespace

// --- OutcomeChart ---

OutcomeChart::OutcomeChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("outcomeChart"));
    // Gives shown_ its six fixed outcomes at once, so sizeHint answers 8 + 6 * 22 = 140 pixels of
    // height before any run is chosen.
    SetCounts({});
}

void OutcomeChart::SetCounts(const std::array<int, kRunOutcomeCount>& counts) {
    counts_ = counts;
    shown_.assign(std::begin(kCountColumns), std::end(kCountColumns));
    // NotSent and Kept get a row only when they occurred, and after the fixed six, so those six
    // keep their places from one run to the next.
    for (const RunOutcome extra : {RunOutcome::NotSent, RunOutcome::Kept}) {
        if (counts_[static_cast<std::size_t>(extra)] > 0) shown_.push_back(extra);
    }
    // The number of rows may have changed and with it the height in sizeHint, so the layout must
    // ask again; update() alone would only repaint the old area.
    updateGeometry();
    update();
}

// The switch has no default, which lets a compiler warn when an outcome is added without a colour;
// the grey after it answers for a value outside the listed ones.
QColor OutcomeChart::ColourOf(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Ok:
            return {76, 160, 80};
        case RunOutcome::Unknown:
            return {230, 180, 40};
        case RunOutcome::ErrorTemporary:
            return {240, 130, 50};
        case RunOutcome::ErrorPermanent:
            return {210, 60, 50};
        case RunOutcome::Bounced:
            return {150, 60, 140};
        case RunOutcome::Skipped:
            return {150, 150, 150};
        case RunOutcome::NotSent:
            return {200, 200, 200};
        case RunOutcome::Kept:
            return {120, 170, 210};
    }
    return Qt::gray;
}

QSize OutcomeChart::sizeHint() const {
    return {kNameWidth + 160 + kCountWidth, 8 + kBarRow * static_cast<int>(shown_.size())};
}

// Lengths are relative to the largest count, not to the total, so the commonest outcome fills the
// room. In a chart 340 pixels wide the room is 340 - 150 - 48 - 8 = 134; counts of 200 and 50 give
// bars of 134 and 33.
QRect OutcomeChart::BarRect(RunOutcome outcome) const {
    const auto found = std::find(shown_.begin(), shown_.end(), outcome);
    const int count = counts_[static_cast<std::size_t>(outcome)];
    // Past this check count is above zero, so the largest count is too and the division below
    // cannot meet a zero.
    if (found == shown_.end() || count <= 0) return {};
    const int most = *std::max_element(counts_.begin(), counts_.end());
    const int room = std::max(width() - kNameWidth - kCountWidth - 8, 10);
    // Every outcome that happened shows at least a sliver, however small beside the rest.
    const int length = std::max(1, static_cast<int>(static_cast<long long>(room) * count / most));
    const int row = static_cast<int>(found - shown_.begin());
    return {kNameWidth, 4 + row * kBarRow + 3, length, kBarRow - 6};
}

void OutcomeChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().text().color());
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        const RunOutcome outcome = shown_[i];
        const int top = 4 + static_cast<int>(i) * kBarRow;
        painter.setPen(palette().text().color());
        painter.drawText(QRect(6, top, kNameWidth - 10, kBarRow), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromUtf8(RunOutcomeName(outcome).data(),
                                           static_cast<qsizetype>(RunOutcomeName(outcome).size())));
        const QRect bar = BarRect(outcome);
        if (!bar.isEmpty()) painter.fillRect(bar, ColourOf(outcome));
        // The number follows the end of its bar, or starts near where a bar would when there is
        // none. The longest bar in a 340 pixel chart ends at 283, so its number starts at 289 and
        // its 48 pixels still fit.
        const int countLeft = (bar.isEmpty() ? kNameWidth : bar.right()) + 6;
        painter.drawText(QRect(countLeft, top, kCountWidth, kBarRow),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QString::number(counts_[static_cast<std::size_t>(outcome)]));
    }
}

// --- RunReportWindow ---

RunReportWindow::RunReportWindow(Operator& op, std::string folder, QWidget* owner)
    : QDialog(owner), op_(op), folder_(std::move(folder)) {
    setObjectName(QStringLiteral("runReportWindow"));
    PrepareDialogWindow(this);
    setWindowTitle(QStringLiteral("Отчёт о рассылках"));
    setSizeGripEnabled(true);
    resize(860, 580);

    runs_ = new QTableWidget(0, 2 + static_cast<int>(std::size(kCountColumns)), this);
    runs_->setObjectName(QStringLiteral("runs"));
    PrepareTable(runs_);
    QStringList titles{QStringLiteral("Дата"), QStringLiteral("Тема")};
    for (const RunOutcome outcome : kCountColumns) {
        const std::string_view name = RunOutcomeName(outcome);
        // Two lines a title, so six counts leave the subject room.
        titles << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
                      .replace(QLatin1Char(' '), QLatin1Char('\n'));
    }
    runs_->setHorizontalHeaderLabels(titles);
    runs_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    runs_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    for (int column = 2; column < runs_->columnCount(); ++column) {
        runs_->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
        runs_->setColumnWidth(column, 88);
    }

    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("runCaption"));
    failures_ = new QTableWidget(0, 4, this);
    failures_->setObjectName(QStringLiteral("failures"));
    PrepareTable(failures_);
    failures_->setHorizontalHeaderLabels({QStringLiteral("Код"), QStringLiteral("Причина"),
                                          QStringLiteral("Вид"), QStringLiteral("Адресов")});
    failures_->setColumnWidth(0, 60);
    failures_->setColumnWidth(2, 150);
    failures_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    failures_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    chart_ = new OutcomeChart(this);
    chart_->setFixedWidth(340);

    saveCsv_ = new QPushButton(QStringLiteral("Сохранить CSV…"), this);
    saveCsv_->setObjectName(QStringLiteral("saveCsvButton"));
    close_ = new QPushButton(QStringLiteral("Закрыть"), this);
    close_->setObjectName(QStringLiteral("closeButton"));
    for (QPushButton* button : {saveCsv_, close_}) button->setAutoDefault(false);

    auto* details = new QHBoxLayout;
    details->addWidget(failures_, 1);
    details->addWidget(chart_, 0, Qt::AlignTop);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(saveCsv_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(runs_, 3);
    layout->addWidget(caption_);
    layout->addLayout(details, 2);
    layout->addLayout(buttons);

    // Must be connected before FillRuns, whose setCurrentCell reaches ChooseRun only through this
    // signal. The lambda takes just the first of the signal's four arguments, the new row.
    connect(runs_, &QTableWidget::currentCellChanged, this, [this](int row) { ChooseRun(row); });
    connect(saveCsv_, &QPushButton::clicked, this, &RunReportWindow::SaveCsv);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);

    FillRuns();
}

QPointer<RunReportWindow> RunReportWindow::current_;

RunReportWindow* RunReportWindow::Current() {
    return current_.data();
}

// Blocks until the window closes. The focus helper is declared before the window and so is
// destroyed after it, once the window no longer exists.
void RunReportWindow::Execute(Operator& op, const std::string& folder, QWidget* owner) {
    const FocusReturn focusReturn(owner);
    RunReportWindow window(op, folder, owner);
    current_ = &window;
    CentreInWorkArea(&window);
    window.exec();
}

void RunReportWindow::FillRuns() {
    summaries_ = ListRuns(folder_);
    runs_->setRowCount(static_cast<int>(summaries_.size()));
    for (int row = 0; row < runs_->rowCount(); ++row) {
        const RunSummary& run = summaries_[static_cast<std::size_t>(row)];
        QString date = ToQString(RunTimeText(run.startedAt));
        if (!run.ended) date += QStringLiteral(" (не закончена)");
        runs_->setItem(row, 0, new QTableWidgetItem(date));
        runs_->setItem(row, 1, new QTableWidgetItem(ToQString(run.subject)));
        int column = 2;
        for (const RunOutcome outcome : kCountColumns)
            runs_->setItem(row, column++, NumberItem(run.Count(outcome)));
    }
    // An empty table has no cell to make current, so no signal would come; the call sets the empty
    // state by hand.
    if (summaries_.empty()) {
        ChooseRun(-1);
    } else {
        runs_->setCurrentCell(0, 0);
    }
}

// Shows run `row`, or an empty state for a row out of range. The previous run is cleared first, so
// neither early return can leave its failures on screen or its rows ready to be saved. The save
// button is enabled only on the path where chosen_ holds a journal.
void RunReportWindow::ChooseRun(int row) {
    chosen_.reset();
    failures_->setRowCount(0);
    if (row < 0 || row >= static_cast<int>(summaries_.size())) {
        caption_->setText(summaries_.empty() ? QStringLiteral("В журнале нет рассылок.")
                                             : QString());
        chart_->SetCounts({});
        saveCsv_->setEnabled(false);
        return;
    }
    const RunSummary& summary = summaries_[static_cast<std::size_t>(row)];
    chosen_ = ReadSendJournal(summary.path, false);
    if (!chosen_) {
        // Pruned or damaged since the list was read.
        caption_->setText(QStringLiteral("Журнал этой рассылки не удалось прочитать."));
        chart_->SetCounts({});
        saveCsv_->setEnabled(false);
        return;
    }
    // Counted from the journal just read and not taken from summaries_, so caption, groups and
    // chart agree even if the file changed after the list was filled.
    const RunSummary now = SummariseRun(*chosen_);
    const std::vector<FailureGroup> groups = GroupFailures(*chosen_);
    caption_->setText(QStringLiteral("Рассылка %1, адресов: %2; ошибок и отказов: %3")
                          .arg(ToQString(RunTimeText(now.startedAt)))
                          .arg(now.Rows())
                          .arg(now.Count(RunOutcome::ErrorTemporary) +
                               now.Count(RunOutcome::ErrorPermanent) +
                               now.Count(RunOutcome::Bounced)));
    failures_->setRowCount(static_cast<int>(groups.size()));
    for (int i = 0; i < failures_->rowCount(); ++i) {
        const FailureGroup& group = groups[static_cast<std::size_t>(i)];
        const std::string_view kind = RunOutcomeName(group.outcome);
        failures_->setItem(i, 0, new QTableWidgetItem(ToQString(group.status)));
        auto* reason = new QTableWidgetItem(ToQString(group.reason));
        // Word wrap is off in this table, so a long reason is cut in its cell; the tooltip gives
        // it whole.
        reason->setToolTip(reason->text());
        failures_->setItem(i, 1, reason);
        failures_->setItem(i, 2,
                           new QTableWidgetItem(QString::fromUtf8(
                               kind.data(), static_cast<qsizetype>(kind.size()))));
        failures_->setItem(i, 3, NumberItem(group.count));
    }
    chart_->SetCounts(now.counts);
    saveCsv_->setEnabled(true);
}

void RunReportWindow::SaveCsv() {
    // The method is public, so it can be reached without the button, whose disabled state
    // otherwise covers this case.
    if (!chosen_) return;
    const std::string path = op_.ChooseSaveFile("Сохранить результаты рассылки",
                                                "Файлы CSV (*.csv)|*.csv|Все файлы (*.*)|*.*",
                                                CsvFileName(chosen_->startedAt), 1);
    if (path.empty()) return;
    std::string error;
    if (!SaveRunCsv(*chosen_, path, error)) {
        op_.ShowMessageBox(MessageKind::Error, error);
        return;
    }
    op_.ShowMessageBox(MessageKind::Information,
                       "Результаты рассылки (строк: " + std::to_string(chosen_->rows.size()) +
                           ") сохранены в файл " + path + ".");
}

}  // namespace varnolt
