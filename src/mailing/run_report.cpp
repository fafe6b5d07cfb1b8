/*
 * Turns journal rows into what people read: an outcome per row, counts per run, failures grouped
 * by cause, and a CSV sheet. Nearly all of it rests on the wording of comments: OutcomeOfRow sorts
 * a row by its later report, its state or the opening of its first line, and CauseOfComment takes
 * a status code and a reason out of the same text. SummariseRun, GroupFailures and RunCsv go
 * through these two, so they agree on each row. Changing the opening words of a comment elsewhere
 * changes the outcomes here. Nothing is kept between calls.
 */
#include "mailing/run_report.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <tuple>

#include "support/file_utils.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;

// Without a line break the search gives npos and substr takes the whole text. The result is a view
// into the caller's text and must not outlive it.
std::string_view FirstLine(std::string_view text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsBoundary(std::string_view text, std::size_t at) {
    if (at >= text.size()) return true;
    const char c = text[at];
    return c == ' ' || c == '-' || c == ':' || c == ';' || c == ',' || c == ')' || c == '\t';
}

// "5.1.1" (class 2, 4 or 5, then one to three digits twice) starting at `at`; its length or 0.
std::size_t EnhancedCodeAt(std::string_view text, std::size_t at) {
    // Besides the usual boundaries a code may follow '(' or '#', as in "(5.1.1)" or "#5.1.1".
    if (at > 0 && !IsBoundary(text, at - 1) && text[at - 1] != '(' && text[at - 1] != '#') return 0;
    if (at + 5 > text.size() || (text[at] != '2' && text[at] != '4' && text[at] != '5') ||
        text[at + 1] != '.')
        return 0;
    // Past the class digit and its full stop, whose presence was checked above.
    std::size_t i = at + 2;
    for (int part = 0; part < 2; ++part) {
        // Up to four digits are read although three are allowed: a fourth makes the length check
        // fail, so "5.1.1234" is refused instead of being cut to "5.1.123".
        const std::size_t start = i;
        while (i < text.size() && IsDigit(text[i]) && i - start < 4) ++i;
        if (i == start || i - start > 3) return 0;
        if (part == 0) {
            if (i >= text.size() || text[i] != '.') return 0;
            ++i;
        }
    }
    return IsBoundary(text, i) ? i - at : 0;
}

// "550" at `at`, standing as a word.
bool ReplyCodeAt(std::string_view text, std::size_t at) {
    // Stricter at the front than EnhancedCodeAt: "(550" does not count here. "1550" and "5501"
    // fail as well, because a digit is no boundary.
    if (at > 0 && !IsBoundary(text, at - 1)) return false;
    if (at + 3 > text.size() || (text[at] != '2' && text[at] != '4' && text[at] != '5') ||
        !IsDigit(text[at + 1]) || !IsDigit(text[at + 2]))
        return false;
    return IsBoundary(text, at + 3);
}

// The reason without the addresses in it, its blanks collapsed and its ends trimmed of
// punctuation.
std::string CleanReason(std::string_view text) {
    std::string bare;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') {
            const std::size_t close = text.find('>', i);
            // Brackets go when they are empty or hold an '@'; others, such as a host name in
            // brackets, stay part of the reason. A '<' that is never closed is kept as a plain
            // character.
            if (close != std::string_view::npos &&
                (close == i + 1 || text.substr(i, close - i).find('@') != std::string_view::npos)) {
                i = close;
                continue;
            }
        }
        bare += text[i] == '\t' ? ' ' : text[i];
    }
    std::string words;
    for (std::size_t i = 0; i < bare.size();) {
        std::size_t end = bare.find(' ', i);
        if (end == std::string::npos) end = bare.size();
        const std::string_view word = std::string_view(bare).substr(i, end - i);
        // Empty words come from runs of blanks, and skipping them is what collapses the blanks.
        // Addresses written without brackets are dropped here, as whole words.
        if (!word.empty() && word.find('@') == std::string_view::npos) {
            if (!words.empty()) words += ' ';
            words += word;
        }
        i = end + 1;
    }
    const auto trimmed = [](char c) {
        return c == ' ' || c == ':' || c == ';' || c == ',' || c == '.' || c == '-';
    };
    // What is left of ": user  unknown." is "user unknown". Text of punctuation alone ends with
    // first equal to last and gives an empty reason.
    std::size_t first = 0, last = words.size();
    while (first < last && trimmed(words[first])) ++first;
    while (last > first && trimmed(words[last - 1])) --last;
    return words.substr(first, last - first);
}

std::string LocalTimeText(SendTime at) {
    const std::time_t seconds = SendClock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The format needs 19 characters and the terminator, so 32 is enough.
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
    return text;
}

}  // namespace

// The view points into the row, so the row must outlive it.
std::string_view RowComment(const JournalRow& row) {
    return row.bounce.empty() ? std::string_view(row.outcome) : std::string_view(row.bounce);
}

// The order of the tests matters, since some openings begin with others. Text that matches none of
// them counts as a permanent error.
RunOutcome OutcomeOfComment(std::string_view comment) {
    const std::string_view line = FirstLine(comment);
    if (line.empty()) return RunOutcome::NotSent;
    if (line.starts_with("Ok:")) return RunOutcome::Ok;
    if (line.starts_with("Skipped:")) return RunOutcome::Skipped;
    // Must come before the plain "Error: temporary:" test below, which would also match a delay
    // report and hide that the message had been taken.
    if (line.starts_with("Error: permanent: bounced:") ||
        line.starts_with("Error: temporary: delayed:"))
        return RunOutcome::Bounced;
    if (OutcomeHasTheMessage(line)) return RunOutcome::Unknown;
    if (line.starts_with("Error: temporary:")) return RunOutcome::ErrorTemporary;
    return RunOutcome::ErrorPermanent;
}

// A send under way is Unknown whatever its text says; only a Done row is judged by the outcome the
// run wrote.
RunOutcome OutcomeOfRow(const JournalRow& row) {
    if (!row.bounce.empty()) return OutcomeOfComment(row.bounce);
    switch (row.state) {
        case JournalRowState::NotSent:
            return RunOutcome::NotSent;
        case JournalRowState::InFlight:
            return RunOutcome::Unknown;
        case JournalRowState::Kept:
            return RunOutcome::Kept;
        case JournalRowState::Done:
            break;
    }
    return OutcomeOfComment(row.outcome);
}

// There is no default, so a compiler that checks switches can point out an enumerator without a
// name. The empty return is for values outside the enum.
std::string_view RunOutcomeName(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Ok:
            return "Отправлено";
        case RunOutcome::Unknown:
            return "Возможно отправлено";
        case RunOutcome::ErrorTemporary:
            return "Временная ошибка";
        case RunOutcome::ErrorPermanent:
            return "Постоянная ошибка";
        case RunOutcome::Bounced:
            return "Отказ после отправки";
        case RunOutcome::Skipped:
            return "Пропущено";
        case RunOutcome::NotSent:
            return "Не отправлялось";
        case RunOutcome::Kept:
            return "Получили раньше";
    }
    return {};
}

bool IsFailure(RunOutcome outcome) {
    return outcome == RunOutcome::ErrorTemporary || outcome == RunOutcome::ErrorPermanent ||
           outcome == RunOutcome::Bounced;
}

int RunSummary::Rows() const {
    int rows = 0;
    for (const int count : counts) rows += count;
    return rows;
}

RunSummary SummariseRun(const JournalContents& run) {
    RunSummary summary;
    summary.path = run.path;
    summary.startedAt = run.startedAt;
    summary.subject = run.subject;
    summary.ended = run.ended;
    // The enum value is the index, so a new outcome also needs kRunOutcomeCount raised, or this
    // writes past the array.
    for (const JournalRow& row : run.rows)
        ++summary.counts[static_cast<std::size_t>(OutcomeOfRow(row))];
    return summary;
}

std::vector<RunSummary> ListRuns(const std::string& folder) {
    std::vector<std::string> paths = FinishedRuns(folder);
    for (std::string& path : FindUnfinishedRuns(folder)) paths.push_back(std::move(path));
    // The names begin with the start time, so they sort as the runs began.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        // File names are compared, not whole paths; the greater name is the later start and comes
        // first.
        return fs::path(a).filename() > fs::path(b).filename();
    });
    std::vector<RunSummary> runs;
    for (const std::string& path : paths) {
        // Read again without logs, since the folder functions give paths only. A file that became
        // unreadable or was removed since then is passed over.
        const auto run = ReadSendJournal(path, false);
        if (run && run->started) runs.push_back(SummariseRun(*run));
    }
    return runs;
}

FailureCause CauseOfComment(std::string_view comment) {
    std::string_view text = FirstLine(comment);
    // The longer prefixes stand before "Error:", and the first match ends the loop; the other way
    // round "permanent:" would stay in the reason.
    for (const std::string_view prefix : {"Error: permanent:", "Error: temporary:", "Error:"}) {
        if (text.starts_with(prefix)) {
            text.remove_prefix(prefix.size());
            break;
        }
    }
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    for (const std::string_view prefix : {"bounced:", "delayed:"}) {
        if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    }
    FailureCause cause;
    // The whole text is searched for an enhanced code before any reply code is tried. "Error:
    // permanent: bounced: 550 5.1.1 user unknown" thus gives status "5.1.1" and reason "user
    // unknown", although 550 stands first; "550 mailbox full" gives "550" and "mailbox full".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const std::size_t length = EnhancedCodeAt(text, i); length > 0) {
            cause.status = std::string(text.substr(i, length));
            cause.reason = CleanReason(text.substr(i + length));
            return cause;
        }
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ReplyCodeAt(text, i)) {
            cause.status = std::string(text.substr(i, 3));
            cause.reason = CleanReason(text.substr(i + 3));
            return cause;
        }
    }
    cause.reason = CleanReason(text);
    return cause;
}

// The outcome is part of the key, so the same code and reason seen during the run and in a later
// report make two groups.
std::vector<FailureGroup> GroupFailures(const JournalContents& run) {
    std::map<std::tuple<RunOutcome, std::string, std::string>, int> counts;
    for (const JournalRow& row : run.rows) {
        const RunOutcome outcome = OutcomeOfRow(row);
        if (!IsFailure(outcome)) continue;
        FailureCause cause = CauseOfComment(RowComment(row));
        ++counts[{outcome, std::move(cause.status), std::move(cause.reason)}];
    }
    std::vector<FailureGroup> groups;
    for (auto& [key, count] : counts)
        groups.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), count});
    // The map delivers groups ordered by outcome, status and reason; the stable sort keeps that
    // order among equal counts, so the report does not shuffle between calls.
    std::stable_sort(
        groups.begin(), groups.end(),
        [](const FailureGroup& a, const FailureGroup& b) { return a.count > b.count; });
    return groups;
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote inside is doubled: say "hi" becomes "say ""hi""".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string RunCsv(const JournalContents& run) {
    std::string csv = "\xEF\xBB\xBF";
    const auto line = [&csv](std::initializer_list<std::string_view> fields) {
        bool first = true;
        for (const std::string_view field : fields) {
            if (!first) csv += ',';
            csv += CsvField(field);
            first = false;
        }
        csv += "\r\n";
    };
    line({"№", "Адрес", "Результат", "Код", "Причина", "Время", "Комментарий"});
    for (const JournalRow& row : run.rows) {
        const RunOutcome outcome = OutcomeOfRow(row);
        // Rows that did not fail leave the code and reason columns empty, even when their comment
        // holds a number.
        const FailureCause cause =
            IsFailure(outcome) ? CauseOfComment(RowComment(row)) : FailureCause{};
        // NotSent and Kept rows have no send time from this run, so their time column stays empty.
        const bool timed =
            row.state == JournalRowState::Done || row.state == JournalRowState::InFlight;
        // The outcome line only: the logs of the steps are for the list, not the sheet.
        const std::string comment = row.state == JournalRowState::InFlight
                                        ? std::string(kInFlightComment)
                                        : std::string(RowComment(row));
        line({std::to_string(row.bookmark), row.address, RunOutcomeName(outcome), cause.status,
              cause.reason, timed ? LocalTimeText(row.at) : std::string(), comment});
    }
    return csv;
}

bool SaveRunCsv(const JournalContents& run, const std::string& path, std::string& error) {
    if (ReplaceFileContents(path, RunCsv(run))) return true;
    error = "Файл '" + path + "' не удалось записать!";
    return false;
}

}  // namespace varnolt
