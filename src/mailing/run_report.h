// The report of runs ("Разное" -> "Отчёт о рассылках"): the runs the journal keeps with the
// counts of their outcomes, a run's failures grouped by status code and reason, and a run's
// rows as CSV for a spreadsheet.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "mailing/send_journal.h"

namespace varnolt {

// What became of one row of a run. Bounced: the server took the message, and a delivery
// report (permanent or a delay) came back later.
enum class RunOutcome {
    Ok,
    Unknown,
    ErrorTemporary,
    ErrorPermanent,
    Bounced,
    Skipped,
    NotSent,
    Kept
};
inline constexpr std::size_t kRunOutcomeCount = 8;

// The outcome a row's comment (its first line counts) says.
RunOutcome OutcomeOfComment(std::string_view comment);
// A report that came back after the run outweighs what the run saw.
RunOutcome OutcomeOfRow(const JournalRow& row);
// The comment that says the row's outcome: the later report's, else the run's first line.
std::string_view RowComment(const JournalRow& row);
// As the report shows it ("Отправлено", ...).
std::string_view RunOutcomeName(RunOutcome outcome);
// Errors of the run itself and bounces that came later.
bool IsFailure(RunOutcome outcome);

struct RunSummary {
    std::string path;
    SendTime startedAt;
    std::string subject;
    bool ended = false;
    std::array<int, kRunOutcomeCount> counts{};

    int Count(RunOutcome outcome) const { return counts[static_cast<std::size_t>(outcome)]; }
    int Rows() const;
};
RunSummary SummariseRun(const JournalContents& run);

// The runs of the journal folder that no program is writing, newest first. Files that
// cannot be read are left out.
std::vector<RunSummary> ListRuns(const std::string& folder);

// The status code and the reason of a failure's comment. The code is the enhanced one
// ("5.1.1") when the text has it, else the SMTP reply code ("550"), else empty; the reason
// is the text after it with addresses left out, so failures of many recipients for one
// cause fall together.
struct FailureCause {
    std::string status;
    std::string reason;
};
FailureCause CauseOfComment(std::string_view comment);

struct FailureGroup {
    RunOutcome outcome = RunOutcome::ErrorPermanent;
    std::string status;
    std::string reason;
    int count = 0;
};
// Most frequent first.
std::vector<FailureGroup> GroupFailures(const JournalContents& run);

// One field quoted when it must be: a comma, a quote or a line break inside.
std::string CsvField(std::string_view text);
// The run's rows with their outcomes: UTF-8 with a byte order mark (spreadsheet programs
// take the file for another code page without it), comma-separated, CRLF line ends.
std::string RunCsv(const JournalContents& run);
// False with the reason in `error` when the file could not be written.
bool SaveRunCsv(const JournalContents& run, const std::string& path, std::string& error);

}  // namespace varnolt
