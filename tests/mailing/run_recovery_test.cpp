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
    std::string CrashedRun(SendTime at, const std::string& subject, std::vector<std::string> addresses) {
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
        return ExtractToken(recipients_.Data().Lines()[static_cast<std::size_t>(row)], RecipientTable::ColText, "\t");
    }

    fs::path old_, dir_;
    RecipientTable recipients_;
    AttachmentTable attachments_;
    testkit::FakeOperator op_;
};

TEST_F(RunRecoveryTest, EachUnfinishedRunIsOfferedAndTheChosenOneComesBackWhole) {
    std::ofstream("Files/price.pdf") << "%PDF";
    const SendTime start = SendTime(seconds(1'750'000'000));
    const std::string older = CrashedRun(start, "Older", {"a@x.ru", "b@x.ru", "c@x.ru", "d@x.ru"});
    const std::string newer = CrashedRun(start + minutes(10), "Newer", {"e@x.ru", "f@x.ru", "g@x.ru"});
    recipients_.AddRecipient("stale@x.ru");

    // Cancelled: nothing is closed, both come again at the next start.
    EXPECT_FALSE(OfferUnfinishedRuns("journal", op_, recipients_, attachments_));
    ASSERT_EQ(op_.CountOf("ChooseFromList"), 1);
    const auto& offer = op_.LastOf("ChooseFromList");
    ASSERT_EQ(offer.lines.size(), 4u);  // two runs, "close all", and the preselected line
    EXPECT_EQ(offer.lines[3], offer.lines[0]);
    EXPECT_NE(offer.lines[0].find("тема \"Newer\": отправлено: 1, с ошибкой: 0, возможно отправлено: 1, "
                                  "не отправлялось: 0, получили раньше: 1"),
              std::string::npos)
        << offer.lines[0];
    EXPECT_NE(offer.lines[1].find("\"Older\""), std::string::npos) << offer.lines[1];
    EXPECT_NE(offer.lines[1].find("не отправлялось: 1"), std::string::npos) << offer.lines[1];
    EXPECT_EQ(offer.lines[2], "Не восстанавливать, закрыть все эти рассылки");
    EXPECT_EQ(FindUnfinishedRuns("journal").size(), 2u);
    EXPECT_EQ(Comment(0), "");

    // The older one: its list and attachments come back; the newer stays to be offered.
    op_.listChoices = {1};
    EXPECT_TRUE(OfferUnfinishedRuns("journal", op_, recipients_, attachments_));
    ASSERT_EQ(recipients_.Data().RecordCount(), 4);
    EXPECT_EQ(Comment(0), "Ok: 250 sent by the run before");
    EXPECT_EQ(Comment(1), "Ok: 250 queued");
    EXPECT_EQ(Comment(2), std::string(kInFlightComment));
    EXPECT_EQ(Comment(3), "");
    ASSERT_EQ(attachments_.Data().RecordCount(), 1);  // the copy that is gone is not listed
    EXPECT_EQ(attachments_.CopyPaths(), TextArray{"Files/price.pdf"});
    EXPECT_EQ(FindUnfinishedRuns("journal"), std::vector<std::string>{newer});

    // Declined when it is the only one: closed, since the person saw it.
    op_.questionAnswers = {AnswerCancel, AnswerNo};
    EXPECT_FALSE(OfferUnfinishedRuns("journal", op_, recipients_, attachments_));
    EXPECT_EQ(FindUnfinishedRuns("journal").size(), 1u);
    EXPECT_NE(op_.LastOf("AskQuestion").text.find("получили раньше: 1"), std::string::npos);
    EXPECT_FALSE(OfferUnfinishedRuns("journal", op_, recipients_, attachments_));
    EXPECT_TRUE(FindUnfinishedRuns("journal").empty());
    EXPECT_EQ(recipients_.Data().RecordCount(), 4);  // the list restored before stays
}

TEST_F(RunRecoveryTest, CloseAllEndsEveryRunWithoutTouchingTheList) {
    const SendTime start = SendTime(seconds(1'750'000'000));
    CrashedRun(start, "One", {"a@x.ru", "b@x.ru", "c@x.ru"});
    CrashedRun(start + seconds(5), "Two", {"d@x.ru", "e@x.ru", "f@x.ru"});
    recipients_.AddRecipient("mine@x.ru");
    op_.listChoices = {2};
    EXPECT_FALSE(OfferUnfinishedRuns("journal", op_, recipients_, attachments_));
    EXPECT_TRUE(FindUnfinishedRuns("journal").empty());
    EXPECT_EQ(FinishedRuns("journal").size(), 2u);
    ASSERT_EQ(recipients_.Data().RecordCount(), 1);
}

}  // namespace
}  // namespace varnolt
