// Runs the program did not finish come back to the person: each is offered, newest first,
// with its counts; the one chosen gives back every row as it stood (those the run left
// alone included) and its attachments; none is closed unseen.
#include "mailing/run_recovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/text.h"
#include "testkit/fake_operator.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;

class RunRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("varnolt-recovery-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "journal");
        fs::create_directories(dir_ / "Files");
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }

    // A run of these addresses left as a crash leaves it: the first row was left alone
    // (it had the message), the second accepted, the third under way.
    std::string CrashedRun(SendTime at, const std::string& subject,
                           std::vector<std::string> addresses) {
        SendJournal journal("journal", [at] { return at; });
        JournalRunInfo info{subject, "Text.htm", {"Files/price.pdf"}, {}};
        for (std::size_t i = 0; i < addresses.size(); ++i)
            info.rows.push_back({static_cast<int>(i) + 1, addresses[i], {}});
        info.rows[0].keptComment = "Ok: 250 sent by the run before";
        info.attachmentRows = {{"прайс.pdf", "price.pdf", "4"}, {"gone.pdf", "gone.pdf", "9"}};
        EXPECT_TRUE(journal.StartRun(info));
        EXPECT_TRUE(journal.NoteSending(2, addresses[1]));
        EXPECT_TRUE(journal.NoteOutcome(2, addresses[1], "Ok: 250 queued"));
        EXPECT_TRUE(journal.NoteSending(3, addresses[2]));
        return journal.Path();
    }
    std::string Comment(int row) const {
        return ExtractToken(recipients_.Data().Lines()[static_cast<std::size_t>(row)],
                            RecipientTable::ColText, "\t");
    }

    fs::path old_, dir_;
    RecipientTable recipients_;
    AttachmentTable attachments_;
    testkit::FakeOperator op_;
};

TEST_F(RunRecoveryTest, EachUnfinishedRunIsOfferedAndTheChosenOneComesBackWhole) {
    std::ofstream("Files/price.pdf") << "%PDF";
    const SendTime start = SendTime(seconds(1'750'000'000));
    CrashedRun(start, "Oldest", {"x@x.ru", "y@x.ru", "z@x.ru"});
    CrashedRun(start + minutes(5), "Older", {"a@x.ru", "b@x.ru", "c@x.ru", "d@x.ru"});
    const std::string newest =
        CrashedRun(start + minutes(10), "Newer", {"e@x.ru", "f@x.ru", "g@x.ru"});
    recipients_.AddRecipient("stale@x.ru");

    // Cancel: nothing is closed, all come again at the next start.
    EXPECT_FALSE(OfferUnfinishedRuns("journal", op_, recipients_, attachments_));
    ASSERT_EQ(op_.CountOf("AskQuestion"), 1);
    const std::string first = op_.LastOf("AskQuestion").text;
    EXPECT_NE(first.find("(тема \"Newer\")"), std::string::npos) << first;
    EXPECT_NE(first.find("Отправлено: 1, с ошибкой: 0, возможно отправлено: 1, не отправлялось: 0, "
                         "получили раньше: 1."),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("Незаконченных рассылок ещё: 2."), std::string::npos) << first;
    EXPECT_EQ(FindUnfinishedRuns("journal").size(), 3u);
    EXPECT_EQ(Comment(0), "");

    // No to the newest (closed), yes to the next: its list and attachments come back, and
    // the oldest stays to be offered at the next start.
    op_.ClearCalls();
    op_.questionAnswers = {AnswerNo, AnswerYes};
    EXPECT_TRUE(OfferUnfinishedRuns("journal", op_, recipients_, attachments_));
    ASSERT_EQ(op_.CountOf("AskQuestion"), 2);
    EXPECT_NE(op_.LastOf("AskQuestion").text.find("(тема \"Older\")"), std::string::npos);
    EXPECT_NE(op_.LastMessage().find("(1) будут предложены при следующем запуске"),
              std::string::npos)
        << op_.LastMessage();
    ASSERT_EQ(recipients_.Data().RecordCount(), 4);
    EXPECT_EQ(Comment(0), "Ok: 250 sent by the run before");
    EXPECT_EQ(Comment(1), "Ok: 250 queued");
    EXPECT_EQ(Comment(2), std::string(kInFlightComment));
    EXPECT_EQ(Comment(3), "");
    ASSERT_EQ(attachments_.Data().RecordCount(), 1);  // the copy that is gone is not listed
    EXPECT_EQ(attachments_.CopyPaths(), TextArray{"Files/price.pdf"});
    const std::vector<std::string> left = FindUnfinishedRuns("journal");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left.front(), newest);

    // Declined: closed, since the person saw it; the list restored before stays.
    op_.questionAnswers = {AnswerNo};
    EXPECT_FALSE(OfferUnfinishedRuns("journal", op_, recipients_, attachments_));
    EXPECT_TRUE(FindUnfinishedRuns("journal").empty());
    EXPECT_EQ(FinishedRuns("journal").size(), 3u);
    EXPECT_EQ(recipients_.Data().RecordCount(), 4);
}

}  // namespace
}  // namespace varnolt
