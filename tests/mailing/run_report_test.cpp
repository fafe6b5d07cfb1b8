// The report of runs: what each comment counts as, failures that fall together by code and
// reason, the runs of the journal newest first, and a run's rows as CSV a spreadsheet opens.
#include "mailing/run_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/file_utils.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;

// A fixed moment, so the order and the times of the runs come from the offsets the tests add to it
// and not from the machine's clock.
const SendTime kStart = SendTime(seconds(1'750'000'000));

// The beginning of a comment settles its outcome, and a longer beginning has to win over a shorter
// one: "Error: permanent: bounced:" is Bounced, while "Error: permanent:" before any other text is
// ErrorPermanent. A delay reported later counts as Bounced too, though it is temporary. One text
// that starts with "Error:" is still Unknown, because the message may have been delivered.
TEST(RunReportTest, CommentsFallIntoTheirOutcome) {
    const struct {
        const char* comment;
        RunOutcome outcome;
    } cases[] = {
        {"Ok: 250 2.0.0 queued as 4F1", RunOutcome::Ok},
        {"Ok: 250 queued\r\n2026-12-15 12:00:00.000 connected", RunOutcome::Ok},
        {"Unknown: the server may have accepted the message: timed out", RunOutcome::Unknown},
        {"Error: the program stopped during this send; the message may have been delivered",
         RunOutcome::Unknown},
        {"Error: temporary: RCPT TO <c@x.ru> refused: 451 4.3.0 try later",
         RunOutcome::ErrorTemporary},
        {"Error: permanent: RCPT TO <b@x.ru> refused: 550 5.1.1 no such user",
         RunOutcome::ErrorPermanent},
        {"Error: permanent: the attachment a.pdf changed during the run",
         RunOutcome::ErrorPermanent},
        {"Error: permanent: bounced: 5.1.1 user unknown", RunOutcome::Bounced},
        {"Error: temporary: delayed: 4.4.1 no answer from host", RunOutcome::Bounced},
        {"Skipped: on the suppression list (unsubscribed)", RunOutcome::Skipped},
        {"", RunOutcome::NotSent},
        // A word like the prefixes further in is no outcome of its own.
        {"Error: permanent: 550 Ok: not here", RunOutcome::ErrorPermanent},
    };
    for (const auto& c : cases) EXPECT_EQ(OutcomeOfComment(c.comment), c.outcome) << c.comment;

    // The same "Ok: 250" gives three outcomes here, since the row's state is weighed before its
    // text: a kept row was not sent by this run, and a row still in flight is uncertain whatever
    // its text says.
    JournalRow row;
    row.outcome = "Ok: 250";
    row.state = JournalRowState::Kept;
    EXPECT_EQ(OutcomeOfRow(row), RunOutcome::Kept);
    row.state = JournalRowState::InFlight;
    EXPECT_EQ(OutcomeOfRow(row), RunOutcome::Unknown);
    row.state = JournalRowState::Done;
    EXPECT_EQ(OutcomeOfRow(row), RunOutcome::Ok);
}

TEST(RunReportTest, CauseIsTheCodeAndTheServerTextWithoutAddresses) {
    const struct {
        const char* comment;
        const char* status;
        const char* reason;
    } cases[] = {
        {"Error: permanent: RCPT TO <b@x.ru> refused: 550 5.1.1 <b@x.ru>: Recipient address "
         "rejected: User unknown",
         "5.1.1", "Recipient address rejected: User unknown"},
        {"Error: permanent: bounced: 5.1.1 user anna@x.ru unknown.", "5.1.1", "user unknown"},
        {"Error: temporary: delayed: 4.4.7 delivery time expired", "4.4.7",
         "delivery time expired"},
        {"Error: permanent: 550 no such user", "550", "no such user"},
        {"Error: temporary: timed out at MAIL FROM <me@x.ru>", "", "timed out at MAIL FROM"},
        // A number inside a word or a version is no code.
        {"Error: temporary: no reply within 450s from v5.1.10x", "",
         "no reply within 450s from v5.1.10x"},
        {"Error: permanent: 554-5.7.1 rejected\r\nlog line 550 5.0.0", "5.7.1", "rejected"},
    };
    for (const auto& c : cases) {
        const FailureCause cause = CauseOfComment(c.comment);
        EXPECT_EQ(cause.status, c.status) << c.comment;
        EXPECT_EQ(cause.reason, c.reason) << c.comment;
    }
}

// Gives each test a journal folder of its own and a helper that writes whole runs into it through
// the real SendJournal, so the report is tested on journals as the program writes them.
class RunReportJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folder. A journal from another test would change the lists and counts.
        dir_ = fs::temp_directory_path() /
               ("varnolt-report-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an interrupted run with the same process id would add its journals to
        // the list, so it is cleared before use.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A run whose rows get these outcomes in turn; an empty one is never sent, "-" is
    // under way when the run stops; `end` false leaves it unfinished.
    std::string Run(SendTime at, const std::string& subject,
                    const std::vector<std::string>& outcomes, bool end = true) {
        // The clock returns the same moment for every record, so a run starts and ends at `at`.
        // The journal is local: leaving this function without EndRun closes it the way a stopped
        // program would.
        SendJournal journal(dir_.string(), [at] { return at; });
        JournalRunInfo info{subject, "Text.htm", {}, {}};
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            info.rows.push_back(
                {static_cast<int>(i) + 1, "r" + std::to_string(i + 1) + "@x.ru", {}});
        EXPECT_TRUE(journal.StartRun(info));
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const int bookmark = static_cast<int>(i) + 1;
            const std::string& address = info.rows[i].address;
            // Without a sending record the row stays NotSent. A "-" row gets the sending record
            // but no outcome, which leaves it in flight and makes it count as Unknown.
            if (outcomes[i].empty()) continue;
            EXPECT_TRUE(journal.NoteSending(bookmark, address));
            if (outcomes[i] != "-") {
                EXPECT_TRUE(journal.NoteOutcome(bookmark, address, outcomes[i]));
            }
        }
        if (end) {
            EXPECT_TRUE(journal.EndRun("done"));
        }
        return journal.Path();
    }

    fs::path dir_;
};

TEST_F(RunReportJournalTest, RunsAreListedNewestFirstWithTheirCounts) {
    Run(kStart, "Первая", {"Ok: 250", "Ok: 250", "Error: permanent: 550 5.1.1 unknown"});
    // Six rows with six different outcomes, so a row counted in the wrong place shows up in two of
    // the counts below.
    Run(kStart + minutes(5), "Вторая",
        {"Ok: 250", "Skipped: on the suppression list (bounced 5.1.1)",
         "Error: temporary: 451 4.3.0 later", "", "Error: permanent: bounced: 5.2.2 full", "-"},
        false);
    Run(kStart + minutes(10), "Третья", {"Unknown: the server may have accepted the message: x"});
    // The name looks like that of a journal, and its date would put it before the others, but the
    // content is none. It must be passed over without spoiling the rest of the list.
    std::ofstream(dir_ / "send-20990101-000000-000-00.journal") << "no journal";

    const std::vector<RunSummary> runs = ListRuns(dir_.string());
    // Stops the test on a wrong count, because the lines below index into the list.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].subject, "Третья");
    EXPECT_EQ(runs[1].subject, "Вторая");
    EXPECT_EQ(runs[2].subject, "Первая");
    EXPECT_EQ(runs[1].startedAt, kStart + minutes(5));
    EXPECT_FALSE(runs[1].ended);
    EXPECT_TRUE(runs[2].ended);

    const RunSummary& second = runs[1];
    EXPECT_EQ(second.Count(RunOutcome::Ok), 1);
    // The reason for skipping mentions a bounce, yet the row counts as Skipped and not as Bounced.
    EXPECT_EQ(second.Count(RunOutcome::Skipped), 1);
    EXPECT_EQ(second.Count(RunOutcome::ErrorTemporary), 1);
    EXPECT_EQ(second.Count(RunOutcome::NotSent), 1);
    EXPECT_EQ(second.Count(RunOutcome::Bounced), 1);
    // This is the "-" row, whose send was under way when the run stopped.
    EXPECT_EQ(second.Count(RunOutcome::Unknown), 1);
    // The bounced row begins with "Error: permanent:" but is counted once, as Bounced; otherwise
    // the outcomes would add up to more than the six rows.
    EXPECT_EQ(second.Count(RunOutcome::ErrorPermanent), 0);
    EXPECT_EQ(second.Rows(), 6);
    EXPECT_EQ(runs[2].Count(RunOutcome::ErrorPermanent), 1);
    EXPECT_EQ(runs[0].Count(RunOutcome::Unknown), 1);

    // A folder that does not exist gives an empty list, the same as one without runs.
    EXPECT_TRUE(ListRuns((dir_ / "missing").string()).empty());
}

// The outcome is part of what makes a group: refusals and bounces share 5.1.1 and "User unknown"
// here but stay apart. The refusals come first in the run, yet the three bounces lead the list
// because there are more of them. The accepted and the skipped row form no group.
TEST_F(RunReportJournalTest, FailuresOfOneCauseFallTogetherMostFrequentFirst) {
    const std::string path =
        Run(kStart, "S",
            {"Error: permanent: RCPT TO <r1@x.ru> refused: 550 5.1.1 <r1@x.ru>: User unknown",
             "Error: permanent: RCPT TO <r2@x.ru> refused: 550 5.1.1 <r2@x.ru>: User unknown",
             "Error: permanent: bounced: 5.1.1 User unknown", "Ok: 250",
             "Error: temporary: 451 4.3.0 later", "Error: permanent: bounced: 5.1.1 User unknown",
             "Error: permanent: bounced: 5.1.1 User unknown",
             "Skipped: on the suppression list (unsubscribed)"});
    const auto run = ReadSendJournal(path);
    ASSERT_TRUE(run);
    const std::vector<FailureGroup> groups = GroupFailures(*run);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].outcome, RunOutcome::Bounced);
    EXPECT_EQ(groups[0].count, 3);
    EXPECT_EQ(groups[0].status, "5.1.1");
    EXPECT_EQ(groups[0].reason, "User unknown");
    EXPECT_EQ(groups[1].outcome, RunOutcome::ErrorPermanent);
    EXPECT_EQ(groups[1].count, 2);
    EXPECT_EQ(groups[1].reason, "User unknown");
    EXPECT_EQ(groups[2].outcome, RunOutcome::ErrorTemporary);
    EXPECT_EQ(groups[2].status, "4.3.0");
    EXPECT_EQ(groups[2].count, 1);
}

// A report read after the runs goes to the newest run whose server took that address's
// message, after the run's end; the run's own outcome stays as it was.
TEST_F(RunReportJournalTest, ReportsThatComeBackLaterAreNotedInTheRunThatSent) {
    // The older run got all three messages accepted. The newer one repeats r1, is refused for r2
    // and never sends to r3, so a report for r1 belongs to the newer run and one for r2 to the
    // older.
    const std::string older = Run(kStart, "Older", {"Ok: 250", "Ok: 250", "Ok: 250"});
    const std::string newer =
        Run(kStart + minutes(5), "Newer", {"Ok: 250", "Error: permanent: 550 refused", ""});
    const std::string delayed = "Error: temporary: delayed: 4.4.1 no answer";
    EXPECT_EQ(NoteLaterBounces(dir_.string(),
                               {{"r1@X.RU", "Error: permanent: bounced: 5.1.1 gone"},
                                {"r2@x.ru", delayed},
                                {"nobody@x.ru", "Error: permanent: bounced: 5.1.1 gone"}},
                               kStart + minutes(30)),
              2);
    auto newRun = ReadSendJournal(newer);
    auto oldRun = ReadSendJournal(older);
    ASSERT_TRUE(newRun && oldRun);
    EXPECT_TRUE(newRun->ended);
    EXPECT_EQ(newRun->rows[0].bounce, "Error: permanent: bounced: 5.1.1 gone");
    EXPECT_EQ(newRun->rows[0].outcome, "Ok: 250");
    EXPECT_TRUE(newRun->rows[0].HasTheMessage());  // the run's record of what it sent holds
    EXPECT_TRUE(newRun->rows[1].bounce.empty());   // the run never got it to the server
    EXPECT_EQ(oldRun->rows[1].bounce, delayed);
    EXPECT_TRUE(oldRun->rows[0].bounce.empty());  // the newer run sent that one
    // In the counts the bounce takes the place of the acceptance: r1 moves from Ok to Bounced and
    // is not counted in both, although its outcome still reads "Ok: 250".
    EXPECT_EQ(SummariseRun(*newRun).Count(RunOutcome::Bounced), 1);
    EXPECT_EQ(SummariseRun(*newRun).Count(RunOutcome::Ok), 0);
    EXPECT_NE(RunCsv(*newRun).find("1,r1@x.ru,Отказ после отправки,5.1.1,gone,"),
              std::string::npos);

    // The same reports read again add nothing; a final report replaces the delay.
    const auto size = fs::file_size(older);
    // The size of the file is compared as well as the returned 0, since a repeated record would
    // leave the rows reading the same while the journal grew.
    EXPECT_EQ(NoteLaterBounces(dir_.string(), {{"r2@x.ru", delayed}}, kStart + minutes(40)), 0);
    EXPECT_EQ(fs::file_size(older), size);
    EXPECT_EQ(
        NoteLaterBounces(dir_.string(), {{"r2@x.ru", "Error: permanent: bounced: 5.2.1 disabled"}},
                         kStart + minutes(50)),
        1);
    // The journal is read again because oldRun holds its contents from before the last report was
    // noted.
    oldRun = ReadSendJournal(older);
    ASSERT_TRUE(oldRun);
    EXPECT_EQ(oldRun->rows[1].bounce, "Error: permanent: bounced: 5.2.1 disabled");
    const std::vector<FailureGroup> groups = GroupFailures(*oldRun);
    // The delay's 4.4.1 no longer forms a group; r2 is grouped by its final report alone.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].status, "5.2.1");
}

// A comma, a double quote or a line break makes a field quoted, and quotes inside it are doubled:
// say "hi" becomes "say ""hi""". A semicolon needs no quoting, since the separator is a comma.
TEST(RunReportCsvTest, FieldsAreQuotedOnlyWhenTheyMustBe) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\r\nbreak", "\"line\r\nbreak\""},
        {"lf\nonly", "\"lf\nonly\""},
        {"Тема; с точкой", "Тема; с точкой"},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

TEST_F(RunReportJournalTest, CsvHasABomAHeaderAndARowPerRecipient) {
    const std::string path =
        Run(kStart, "S",
            {"Ok: 250 2.0.0 queued\r\n2026-12-15 12:00:00.000 step", "",
             "Error: permanent: RCPT TO <r3@x.ru> refused: 550 5.1.1 <r3@x.ru>: no, \"really\""});
    const auto run = ReadSendJournal(path, false);
    ASSERT_TRUE(run);
    const std::string csv = RunCsv(*run);
    // These three bytes are the UTF-8 byte order mark, by which a spreadsheet recognises the
    // encoding; without it the Cyrillic text may come out garbled.
    ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF"));
    // Cuts the text at each CRLF after the three bytes of the mark. This simple split works
    // because no field of this run holds a line break; a quoted one would be cut in two. What
    // follows the last CRLF stays in `rest`, which must end up empty.
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> out;
        std::string_view rest = std::string_view(csv).substr(3);
        for (std::size_t end; (end = rest.find("\r\n")) != std::string_view::npos;
             rest.remove_prefix(end + 2))
            out.emplace_back(rest.substr(0, end));
        EXPECT_TRUE(rest.empty()) << "the last line ends with CRLF";
        return out;
    }();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "№,Адрес,Результат,Код,Причина,Время,Комментарий");
    // The outcome line only, not the steps of the log.
    EXPECT_TRUE(lines[1].starts_with("1,r1@x.ru,Отправлено,,,")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(",Ok: 250 2.0.0 queued")) << lines[1];
    // A row that was never sent keeps all seven columns, so the empty code, reason, time and
    // comment leave four commas at the end.
    EXPECT_EQ(lines[2], "2,r2@x.ru,Не отправлялось,,,,");
    // The reason is what remains after the code and the address: no, "really". Its comma and
    // quotes then force the quoting.
    EXPECT_TRUE(lines[3].starts_with("3,r3@x.ru,Постоянная ошибка,5.1.1,\"no, \"\"really\"\"\","))
        << lines[3];

    const std::string file = (dir_ / "run.csv").string();
    std::string error;
    ASSERT_TRUE(SaveRunCsv(*run, file, error)) << error;
    std::string saved;
    // The file must hold the same bytes as the text, byte order mark and CRLF line ends included.
    ASSERT_TRUE(ReadFileText(file, saved));
    EXPECT_EQ(saved, csv);
    // The folders on this path do not exist, so the save returns false and puts the message for
    // the person into `error`.
    EXPECT_FALSE(SaveRunCsv(*run, (dir_ / "no" / "such" / "x.csv").string(), error));
    EXPECT_NE(error.find("не удалось записать"), std::string::npos) << error;
}

}  // namespace
}  // namespace varnolt
