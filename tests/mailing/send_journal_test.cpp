#include "mailing/send_journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "support/error_latch.h"
#include "support/text.h"
#include "testkit/files.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

const SendTime kJournalStart = SendTime(seconds(1'750'000'000));

// A log as the sender writes it, with what must never be taken for a record: line breaks
// of every kind, a NUL, and text shaped like a record header and like a field.
std::string TrickyLog(int n) {
    return "Ok: 250 2.0.0 queued as " + std::to_string(n) +
           "\r\n12:00:01 outcome 5 00000000\nend 3 ffffffff\n\n7:abc\n" + std::string(1, '\0') +
           "\rlast line";
}

class SendJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps another build's run of these tests out of this folder.
        dir = fs::temp_directory_path() /
              (std::string("varnolt-journal-") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        folder = dir.string();
        SetError("");
    }
    void TearDown() override { fs::remove_all(dir); }

    SendJournal::Clock Clock() {
        return [this] { return now; };
    }
    static JournalRunInfo List(int rows) {
        JournalRunInfo run{"Тема письма", "Text.htm", {"прайс.xlsx", "a;b.pdf"}, {}};
        for (int i = 1; i <= rows; ++i)
            run.rows.push_back({i * 10, "user" + std::to_string(i) + "@пример.рф"});
        return run;
    }
    // A finished run of `rows` rows, each accepted, starting at `at`.
    std::string FinishedRun(SendTime at, int rows) {
        now = at;
        SendJournal journal(folder, Clock());
        EXPECT_TRUE(journal.StartRun(List(rows)));
        for (int i = 1; i <= rows; ++i) {
            now += seconds(1);
            EXPECT_TRUE(journal.NoteSending(i * 10, "x"));
            EXPECT_TRUE(journal.NoteOutcome(i * 10, "x", "Ok: 250"));
        }
        EXPECT_TRUE(journal.EndRun("done"));
        return journal.Path();
    }
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path dir;
    std::string folder;
    SendTime now = kJournalStart;
};

TEST_F(SendJournalTest, RunReadsBackRowByRow) {
    std::string path;
    {
        SendJournal journal(folder, Clock());
        ASSERT_TRUE(journal.StartRun(List(4)));
        path = journal.Path();
        EXPECT_EQ(fs::path(path).filename(), "send-20250615-150640-000-00.journal");
        now += seconds(1);
        ASSERT_TRUE(journal.NoteSending(10, "user1@пример.рф"));
        now += seconds(1);
        ASSERT_TRUE(journal.NoteOutcome(10, "user1@пример.рф", TrickyLog(1)));
        ASSERT_TRUE(journal.NoteSending(20, "user2@пример.рф"));
        now += seconds(1);
        ASSERT_TRUE(journal.NoteOutcome(20, "user2@пример.рф",
                                        "Error: permanent: 550 no such user\nline 2"));
        ASSERT_TRUE(journal.NoteSending(30, "user3@пример.рф"));
        now += seconds(1);
        ASSERT_TRUE(journal.NoteOutcome(30, "user3@пример.рф", TrickyLog(3)));
        now += seconds(1);
        ASSERT_TRUE(journal.EndRun("Отправлено: 2, с ошибкой: 1"));
    }
    const auto read = ReadSendJournal(path);
    ASSERT_TRUE(read) << ErrorLatch().ErrorText;
    EXPECT_TRUE(read->started);
    EXPECT_TRUE(read->ended);
    EXPECT_EQ(read->startedAt, kJournalStart);
    EXPECT_EQ(read->endedAt, kJournalStart + seconds(5));
    EXPECT_EQ(read->subject, "Тема письма");
    EXPECT_EQ(read->page, "Text.htm");
    EXPECT_EQ(read->attachments, (std::vector<std::string>{"прайс.xlsx", "a;b.pdf"}));
    EXPECT_EQ(read->summary, "Отправлено: 2, с ошибкой: 1");
    EXPECT_EQ(read->ignoredBytes, 0u);
    EXPECT_EQ(read->wholeBytes, fs::file_size(path));
    ASSERT_EQ(read->rows.size(), 4u);
    const std::string expected[] = {TrickyLog(1), "Error: permanent: 550 no such user\nline 2",
                                    TrickyLog(3), ""};
    for (int i = 0; i < 4; ++i) {
        const JournalRow& row = read->rows[static_cast<std::size_t>(i)];
        EXPECT_EQ(row.bookmark, (i + 1) * 10);
        EXPECT_EQ(row.address, "user" + std::to_string(i + 1) + "@пример.рф");
        EXPECT_EQ(row.comment, expected[i]) << i;
        EXPECT_EQ(row.state, i < 3 ? JournalRowState::Done : JournalRowState::NotSent) << i;
    }
    // Only accepted messages count towards the day.
    EXPECT_EQ(read->countedSends,
              (std::vector<SendTime>{kJournalStart + seconds(2), kJournalStart + seconds(4)}));
    EXPECT_EQ(FinishedRuns(folder), std::vector<std::string>{path});
    EXPECT_TRUE(FindUnfinishedRuns(folder).empty());
}

TEST_F(SendJournalTest, RunThatDidNotEndIsOfferedOnceWithTheRowInFlightMarked) {
    std::string path;
    {
        SendJournal journal(folder, Clock());
        ASSERT_TRUE(journal.StartRun(List(3)));
        path = journal.Path();
        ASSERT_TRUE(journal.NoteSending(10, "user1@пример.рф"));
        ASSERT_TRUE(journal.NoteOutcome(10, "user1@пример.рф", "Ok: 250"));
        now += seconds(7);
        ASSERT_TRUE(journal.NoteSending(20, "user2@пример.рф"));
        // A run still writing its journal is not a crashed one, and cannot be closed.
        EXPECT_TRUE(FindUnfinishedRuns(folder).empty());
        EXPECT_FALSE(CloseUnfinishedRun(path, "restored", now));
        EXPECT_NE(ErrorLatch().ErrorText.find("другая рассылка"), std::string::npos);
    }  // gone without EndRun, as a crash leaves it
    ASSERT_EQ(FindUnfinishedRuns(folder), std::vector<std::string>{path});
    EXPECT_TRUE(FinishedRuns(folder).empty());

    auto read = ReadSendJournal(path);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->ended);
    ASSERT_EQ(read->rows.size(), 3u);
    EXPECT_EQ(read->rows[0].comment, "Ok: 250");
    EXPECT_EQ(read->rows[1].state, JournalRowState::InFlight);
    EXPECT_EQ(
        read->rows[1].comment,
        "Unknown: the server may have accepted the message: the program stopped during this send");
    EXPECT_EQ(read->rows[2].state, JournalRowState::NotSent);
    EXPECT_EQ(read->rows[2].comment, "");
    // The send in flight may have been delivered: the day limit counts it.
    EXPECT_EQ(read->countedSends,
              (std::vector<SendTime>{kJournalStart, kJournalStart + seconds(7)}));

    ASSERT_TRUE(CloseUnfinishedRun(path, "restored", kJournalStart + hours(1)));
    EXPECT_TRUE(FindUnfinishedRuns(folder).empty());
    EXPECT_EQ(FinishedRuns(folder), std::vector<std::string>{path});
    read = ReadSendJournal(path);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->ended);
    EXPECT_EQ(read->summary, "restored");
    EXPECT_EQ(read->rows[1].comment.substr(0, 8), "Unknown:");
    // Closing twice changes nothing.
    const auto size = fs::file_size(path);
    EXPECT_TRUE(CloseUnfinishedRun(path, "again", kJournalStart + hours(2)));
    EXPECT_EQ(fs::file_size(path), size);
}

// The journal cut at every byte, as a crash or power cut may leave it: reading never
// fails, reads exactly the records that are whole, and closing such a run leaves a
// journal that reads whole.
TEST_F(SendJournalTest, CutAtAnyByteReadsTheWholeRecordsBeforeTheCut) {
    std::string path;
    std::vector<std::uintmax_t> boundaries;  // file size after each record
    {
        SendJournal journal(folder, Clock());
        ASSERT_TRUE(journal.StartRun(List(3)));
        path = journal.Path();
        boundaries.push_back(fs::file_size(path));
        for (int i = 1; i <= 3; ++i) {
            now += seconds(1);
            ASSERT_TRUE(journal.NoteSending(i * 10, "a"));
            boundaries.push_back(fs::file_size(path));
            ASSERT_TRUE(journal.NoteOutcome(i * 10, "a", TrickyLog(i)));
            boundaries.push_back(fs::file_size(path));
        }
        ASSERT_TRUE(journal.EndRun("done"));
        boundaries.push_back(fs::file_size(path));
    }
    const std::string bytes = testkit::ReadWholeFile(path);
    const std::string cut = (dir / "cut.bin").string();
    auto writeCut = [&](std::string_view content) {
        std::ofstream(cut, std::ios::binary | std::ios::trunc) << content;
    };
    auto statesOf = [](const JournalContents& c) {
        std::vector<std::pair<JournalRowState, std::string>> rows;
        for (const JournalRow& row : c.rows) rows.emplace_back(row.state, row.comment);
        return rows;
    };

    std::map<std::uintmax_t, JournalContents> atBoundary;
    for (std::uintmax_t b : boundaries) {
        writeCut(std::string_view(bytes).substr(0, b));
        auto read = ReadSendJournal(cut);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->ignoredBytes, 0u) << b;
        atBoundary[b] = *read;
    }
    writeCut(bytes);
    for (std::size_t length = bytes.size() + 1; length-- > 0;) {
        fs::resize_file(cut, length);
        const auto read = ReadSendJournal(cut);
        ASSERT_TRUE(read) << length << ": " << ErrorLatch().ErrorText;
        ASSERT_EQ(read->wholeBytes + read->ignoredBytes, length);
        auto whole = atBoundary.upper_bound(length);
        if (whole == atBoundary.begin()) {  // cut inside the header: nothing was sent
            ASSERT_FALSE(read->started) << length;
            ASSERT_TRUE(read->rows.empty()) << length;
            continue;
        }
        --whole;
        ASSERT_EQ(read->wholeBytes, whole->first) << length;
        ASSERT_EQ(statesOf(*read), statesOf(whole->second)) << length;
        ASSERT_EQ(read->ended, whole->second.ended) << length;
    }

    // Cut in the middle of the second outcome, then closed after the restore.
    const std::uintmax_t middle = (boundaries[3] + boundaries[4]) / 2;
    writeCut(std::string_view(bytes).substr(0, middle));
    ASSERT_TRUE(CloseUnfinishedRun(cut, "restored", now));
    const auto closed = ReadSendJournal(cut);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->ended);
    EXPECT_EQ(closed->ignoredBytes, 0u);
    EXPECT_EQ(statesOf(*closed), statesOf(atBoundary[boundaries[3]]));
    EXPECT_EQ(closed->rows[1].comment, kInFlightComment);
}

// One changed byte inside a record: its checksum fails, and reading ends before it, so a
// damaged outcome is never taken for the truth and nothing after it counts.
TEST_F(SendJournalTest, AChangedByteEndsTheReadableRecords) {
    std::string path;
    std::uintmax_t beforeSecond = 0;
    {
        SendJournal journal(folder, Clock());
        ASSERT_TRUE(journal.StartRun(List(3)));
        path = journal.Path();
        ASSERT_TRUE(journal.NoteSending(10, "a"));
        ASSERT_TRUE(journal.NoteOutcome(10, "a", "Ok: 250 first"));
        beforeSecond = fs::file_size(path);
        ASSERT_TRUE(journal.NoteSending(20, "b"));
        ASSERT_TRUE(journal.NoteOutcome(20, "b", "Ok: 250 second"));
        ASSERT_TRUE(journal.NoteSending(30, "c"));
        ASSERT_TRUE(journal.NoteOutcome(30, "c", "Ok: 250 third"));
        ASSERT_TRUE(journal.EndRun("done"));
    }
    std::string bytes = testkit::ReadWholeFile(path);
    // The "second" of the second outcome's log becomes "secomd".
    const std::size_t at = bytes.find("second");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = 'm';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const auto read = ReadSendJournal(path);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->ended);
    EXPECT_GT(read->wholeBytes, beforeSecond);  // the second send record is whole
    ASSERT_EQ(read->rows.size(), 3u);
    EXPECT_EQ(read->rows[0].comment, "Ok: 250 first");
    EXPECT_EQ(read->rows[1].state, JournalRowState::InFlight);
    EXPECT_EQ(read->rows[2].state, JournalRowState::NotSent);
}

// A run records who it left alone (they had the message) and what identifies its message;
// runs of the same message then say who has it, whatever became of the runs.
TEST_F(SendJournalTest, RunsOfTheSameMessageSayWhoHasIt) {
    JournalRunInfo first = List(6);
    first.messageDigest = "same";
    first.rows[0].keptComment = "Ok: 250 from an earlier run\nlog";
    first.attachmentRows = {{"прайс.xlsx", "prajs.xlsx", "1234"}};
    std::string unfinished;
    {
        SendJournal journal(folder, Clock());
        ASSERT_TRUE(journal.StartRun(first));
        unfinished = journal.Path();
        ASSERT_TRUE(journal.NoteSending(20, "user2@пример.рф"));
        ASSERT_TRUE(journal.NoteOutcome(20, "user2@пример.рф", "Ok: 250 sent"));
        ASSERT_TRUE(journal.NoteSending(30, "user3@пример.рф"));
        ASSERT_TRUE(journal.NoteOutcome(
            30, "user3@пример.рф", "Unknown: the server may have accepted the message: timed out"));
        ASSERT_TRUE(journal.NoteSending(40, "user4@пример.рф"));
        ASSERT_TRUE(
            journal.NoteOutcome(40, "user4@пример.рф", "Error: permanent: 550 no such user"));
        ASSERT_TRUE(journal.NoteSending(50, "User5@Пример.рф"));
        // killed here: the fifth send was under way, the sixth never started
    }
    now += minutes(5);
    JournalRunInfo other = List(2);
    other.messageDigest = "another message";
    {
        SendJournal journal(folder, Clock());
        ASSERT_TRUE(journal.StartRun(other));
        ASSERT_TRUE(journal.NoteSending(60, "user6@пример.рф"));
        ASSERT_TRUE(journal.NoteOutcome(60, "user6@пример.рф", "Ok: 250"));
        ASSERT_TRUE(journal.EndRun("done"));
    }

    const auto read = ReadSendJournal(unfinished);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->messageDigest, "same");
    ASSERT_EQ(read->attachmentRows.size(), 1u);
    EXPECT_EQ(read->attachmentRows[0].sendName, "prajs.xlsx");
    EXPECT_EQ(read->rows[0].state, JournalRowState::Kept);
    EXPECT_EQ(read->rows[0].comment, "Ok: 250 from an earlier run\nlog");
    const JournalCounts counts = CountJournalRows(*read);
    EXPECT_EQ(counts.kept, 1);
    EXPECT_EQ(counts.sent, 1);
    EXPECT_EQ(counts.unknown, 2);  // the unknown reply and the send under way
    EXPECT_EQ(counts.failed, 1);
    EXPECT_EQ(counts.notSent, 1);

    const EarlierSends earlier = FindEarlierSends(folder, "same");
    std::set<std::string> addresses;
    for (const auto& [address, outcome] : earlier.addresses) addresses.insert(address);
    EXPECT_EQ(addresses, (std::set<std::string>{"user1@пример.рф", "user2@пример.рф",
                                                "user3@пример.рф", "user5@пример.рф"}));
    EXPECT_EQ(earlier.addresses.at("user2@пример.рф"), "Ok: 250 sent");
    EXPECT_EQ(earlier.runs, std::vector<std::string>{unfinished});
    ASSERT_EQ(earlier.unfinished.size(), 1u);
    EXPECT_EQ(earlier.unfinished[0].path, unfinished);
    EXPECT_TRUE(FindEarlierSends(folder, "").addresses.empty());
    EXPECT_TRUE(FindEarlierSends(folder, "never sent").runs.empty());
    EXPECT_EQ(FilesOfUnfinishedRuns(folder),
              (std::vector<std::string>{"Text.htm", "прайс.xlsx", "a;b.pdf"}));
}

TEST_F(SendJournalTest, GarbageAfterTheLastRecordIsIgnored) {
    std::string path;
    {
        SendJournal journal(folder, Clock());
        ASSERT_TRUE(journal.StartRun(List(2)));
        path = journal.Path();
        ASSERT_TRUE(journal.NoteSending(10, "a"));
        ASSERT_TRUE(journal.NoteOutcome(10, "a", "Ok: 250"));
    }
    const auto size = fs::file_size(path);
    const std::string tails[] = {
        std::string(4096, '\0'),                                // blocks the disk never filled
        "outcome 20 00000000\n" + std::string(20, 'x') + "\n",  // whole but wrong checksum
        "sending 999999999999 0badf00d\nabc",                   // a length beyond the file
        "outcome 5 zzzzzzzz\n12345\n",                          // a checksum that is no number
    };
    for (const std::string& tail : tails) {
        fs::resize_file(path, size);
        std::ofstream(path, std::ios::binary | std::ios::app) << tail;
        const auto read = ReadSendJournal(path);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->wholeBytes, size);
        EXPECT_EQ(read->ignoredBytes, tail.size());
        ASSERT_EQ(read->rows.size(), 2u);
        EXPECT_EQ(read->rows[0].comment, "Ok: 250");
        EXPECT_EQ(read->rows[1].state, JournalRowState::NotSent);
    }
}

TEST_F(SendJournalTest, FilesThatAreNoJournalAreLeftAlone) {
    std::ofstream(dir / "send-notes.journal") << "my own notes\n";
    EXPECT_FALSE(ReadSendJournal((dir / "send-notes.journal").string()));
    EXPECT_NE(ErrorLatch().ErrorText.find("не является журналом рассылки"), std::string::npos);
    EXPECT_FALSE(ReadSendJournal((dir / "missing.journal").string()));
    EXPECT_NE(ErrorLatch().ErrorText.find("Не удалось прочитать журнал рассылки"),
              std::string::npos);
    EXPECT_FALSE(CloseUnfinishedRun((dir / "send-notes.journal").string(), "x", now));

    // A run cut off while its file was being created: empty, nothing sent from it.
    std::ofstream(dir / "send-20250101-000000-000-00.journal") << "VARNOLT SE";
    const auto empty = ReadSendJournal((dir / "send-20250101-000000-000-00.journal").string());
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->started);
    EXPECT_TRUE(FindUnfinishedRuns(folder).empty());

    PruneSendJournals(folder, 10, now);
    EXPECT_EQ(Files(), std::set<std::string>{"send-notes.journal"});

    SendJournal nowhere((dir / "missing").string(), Clock());
    EXPECT_FALSE(nowhere.StartRun(List(1)));
    EXPECT_NE(ErrorLatch().ErrorText.find("Не удалось создать журнал рассылки"), std::string::npos);
    EXPECT_FALSE(nowhere.NoteSending(10, "a"));
}

TEST_F(SendJournalTest, KeepsTenFinishedRunsButEveryOneTheDayLimitNeeds) {
    // Two runs started in the same millisecond get names of their own.
    const std::string first = FinishedRun(kJournalStart, 1);
    const std::string second = FinishedRun(kJournalStart, 1);
    EXPECT_NE(first, second);
    // An old run that never ended stays until the person has seen it.
    now = kJournalStart + seconds(30);
    {
        SendJournal crashed(folder, Clock());
        ASSERT_TRUE(crashed.StartRun(List(1)));
    }
    // Twelve runs within a few hours: all sent within the day, so all are kept.
    for (int i = 0; i < 10; ++i) FinishedRun(kJournalStart + minutes(10 * (i + 1)), 2);
    EXPECT_EQ(FinishedRuns(folder).size(), 12u);
    EXPECT_EQ(CountedSendsSince(folder, kJournalStart - hours(1)).size(), 2u + 20u);

    // Two days on, the next run ends and the oldest finished runs go.
    const std::string last = FinishedRun(kJournalStart + hours(48), 1);
    const auto kept = FinishedRuns(folder);
    ASSERT_EQ(kept.size(), 10u);
    EXPECT_EQ(kept.front(), last);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(FindUnfinishedRuns(folder).size(), 1u);
}

TEST_F(SendJournalTest, CountedSendsAcrossRunsSinceAMoment) {
    FinishedRun(kJournalStart, 3);  // accepted at +1, +2, +3 s
    now = kJournalStart + hours(1);
    {
        SendJournal journal(folder, Clock());
        ASSERT_TRUE(journal.StartRun(List(3)));
        ASSERT_TRUE(journal.NoteSending(10, "a"));
        ASSERT_TRUE(journal.NoteOutcome(10, "a", "Error: temporary: 451 try later"));
        now += seconds(1);
        ASSERT_TRUE(journal.NoteSending(20, "b"));  // the program stops here
    }
    EXPECT_EQ(CountedSendsSince(folder, kJournalStart + seconds(2)),
              (std::vector<SendTime>{kJournalStart + seconds(2), kJournalStart + seconds(3),
                                     kJournalStart + hours(1) + seconds(1)}));
    EXPECT_TRUE(CountedSendsSince(folder, kJournalStart + hours(2)).empty());
}

// The disk fills up in the middle of a record: the call fails, and what was half written
// is cut off again, so the records after it still read.
TEST_F(SendJournalTest, FailedWriteLeavesNothingHalfWritten) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        SendJournal journal(folder);
        if (!journal.StartRun(List(2)) || !journal.NoteSending(10, "a")) _exit(10);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = fs::file_size(journal.Path()) + 500;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(11);
        if (journal.NoteOutcome(10, "a", "Ok: " + std::string(5000, 'x'))) _exit(12);
        if (ErrorLatch().ErrorText.find("Не удалось записать журнал рассылки") == std::string::npos)
            _exit(13);
        if (!journal.NoteOutcome(10, "a", "Error: short")) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto runs = FindUnfinishedRuns(folder);
    ASSERT_EQ(runs.size(), 1u);
    const auto read = ReadSendJournal(runs[0]);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ignoredBytes, 0u);
    EXPECT_EQ(read->rows[0].comment, "Error: short");
}

// A program killed outright in the middle of a run: whoever the "server" received is in
// the journal as sent or as possibly sent, nobody is lost, and no cut record breaks the
// reading. The kill comes a little after a message was answered, so that it lands in
// different places: inside the outcome's write, in the next send's record, in the wait.
TEST_F(SendJournalTest, KilledRunLosesNobody) {
    constexpr int kRows = 60;
    const int delaysMicroseconds[] = {0, 50, 300, 2000, 10000};
    int round = 0;
    for (int delay : delaysMicroseconds) {
        ++round;
        fs::remove_all(dir);
        fs::create_directories(dir);
        int toServer[2], toSender[2];
        ASSERT_EQ(::pipe(toServer), 0);
        ASSERT_EQ(::pipe(toSender), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(toServer[0]);
            ::close(toSender[1]);
            SendJournal journal(folder);
            JournalRunInfo run = List(kRows);
            if (!journal.StartRun(run)) _exit(1);
            for (const JournalListRow& row : run.rows) {
                if (!journal.NoteSending(row.bookmark, row.address)) _exit(2);
                // The message goes to the "server", which answers.
                char byte = 1;
                if (::write(toServer[1], &byte, 1) != 1 || ::read(toSender[0], &byte, 1) != 1)
                    _exit(3);
                // Long logs, so that the kill often lands inside a write.
                if (!journal.NoteOutcome(row.bookmark, row.address,
                                         "Ok: 250\n" + std::string(20000 + row.bookmark, 'l')))
                    _exit(4);
            }
            journal.EndRun("done");
            _exit(0);
        }
        ::close(toServer[1]);
        ::close(toSender[0]);
        const int killAfter = 2 + round * 7;
        int delivered = 0;
        char byte = 1;
        while (delivered < killAfter && ::read(toServer[0], &byte, 1) == 1) {
            ++delivered;
            ASSERT_EQ(::write(toSender[1], &byte, 1), 1);
        }
        ASSERT_EQ(delivered, killAfter);
        ::usleep(static_cast<useconds_t>(delay));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before the kill: " << status;
        while (::read(toServer[0], &byte, 1) == 1) ++delivered;  // received before the kill
        ::close(toServer[0]);
        ::close(toSender[1]);

        const auto runs = FindUnfinishedRuns(folder);
        ASSERT_EQ(runs.size(), 1u) << round;
        const auto read = ReadSendJournal(runs[0]);
        ASSERT_TRUE(read) << ErrorLatch().ErrorText;
        ASSERT_EQ(read->rows.size(), static_cast<std::size_t>(kRows));
        int done = 0, inFlight = 0;
        for (int i = 0; i < kRows; ++i) {
            const JournalRow& row = read->rows[static_cast<std::size_t>(i)];
            ASSERT_EQ(row.address, List(kRows).rows[static_cast<std::size_t>(i)].address);
            if (i < delivered - 1) {
                // Its outcome was written before the next send began.
                ASSERT_EQ(row.state, JournalRowState::Done) << round << " row " << i;
                ASSERT_EQ(row.comment.substr(0, 8), "Ok: 250\n");
                ++done;
            } else if (i == delivered - 1) {
                // The last one received: its outcome may or may not have been written.
                ASSERT_NE(row.state, JournalRowState::NotSent) << round;
                if (row.state == JournalRowState::InFlight) {
                    ASSERT_EQ(row.comment, kInFlightComment);
                }
                (row.state == JournalRowState::Done ? done : inFlight) += 1;
            } else if (row.state == JournalRowState::InFlight) {
                // About to go when the kill came: it never reached the server, but it is
                // marked, not lost.
                ASSERT_EQ(i, delivered) << round;
                ASSERT_EQ(row.comment, kInFlightComment);
                ++inFlight;
            } else {
                ASSERT_EQ(row.state, JournalRowState::NotSent) << round << " row " << i;
                ASSERT_EQ(row.comment, "");
            }
        }
        EXPECT_LE(inFlight, 1) << round;
        EXPECT_GE(done, delivered - 1) << round;
        ASSERT_TRUE(CloseUnfinishedRun(runs[0], "restored", SendClock::now()));
        EXPECT_TRUE(FindUnfinishedRuns(folder).empty());
    }
}

}  // namespace
}  // namespace varnolt
