/*
 * Checks the layer through which the program talks to whoever runs it: message boxes, questions,
 * value entry, lists and progress windows. The tests script a FakeOperator, pass it to the helpers
 * and then inspect the calls it recorded, so no real window is needed. Cancellation and error text
 * travel through one shared ErrorLatch, which is why tests that touch it reset it. The caption,
 * layout and program-name helpers are checked as plain functions.
 */
#include "support/operator.h"

#include <gtest/gtest.h>

#include "support/error_latch.h"
#include "support/program.h"
#include "testkit/fake_operator.h"
#include "version.h"

namespace varnolt {
namespace {

using testkit::FakeOperator;

// SetError returns whether the text was non-empty, so a caller can set and test in one step. A new
// error also clears LastDialogCancelled, which is raised first so that the change shows.
TEST(ErrorLatchTest, SetErrorSetsAndClears) {
    ResetErrorLatch();
    ErrorLatch().LastDialogCancelled = true;
    EXPECT_TRUE(SetError("x"));
    EXPECT_TRUE(ErrorLatch().ErrorFlag);
    EXPECT_EQ(ErrorLatch().ErrorText, "x");
    EXPECT_FALSE(ErrorLatch().LastDialogCancelled);
    EXPECT_TRUE(SetError("y"));  // a later text replaces the earlier one
    EXPECT_EQ(ErrorLatch().ErrorText, "y");
    // An empty text is the way to clear: it lowers the flag and wipes the old text.
    EXPECT_FALSE(SetError(""));
    EXPECT_FALSE(ErrorLatch().ErrorFlag);
    EXPECT_EQ(ErrorLatch().ErrorText, "");
}

// The first character is raised and the rest lowered, counted in characters and not bytes, so the
// two-byte "ё" becomes "Ё". An empty program name drops the " - " too.
TEST(BoxCaptionTest, CapitalisesProgramName) {
    EXPECT_EQ(BoxCaption("VARNOLT", "Ошибка"), "Varnolt - Ошибка");
    EXPECT_EQ(BoxCaption("varnolt", "Ошибка"), "Varnolt - Ошибка");
    EXPECT_EQ(BoxCaption("рАССЫЛКА", "Сообщение"), "Рассылка - Сообщение");
    EXPECT_EQ(BoxCaption("ё", "Question"), "Ё - Question");
    EXPECT_EQ(BoxCaption("", "Ошибка"), "Ошибка");
}

TEST(MessageLinesTest, CentredLinesArePaddedByCharacters) {
    // The left pad is half the shortfall against the longest line, rounded down: (6 - 2) / 2 = 2
    // spaces here, and (6 - 3) / 2 = 1 for "абв" below.
    EXPECT_EQ(JoinCentredLines({"ab", "abcdef"}), "  ab\rabcdef");
    EXPECT_EQ(JoinCentredLines({"абв", "абвгде", ""}), " абв\rабвгде\r   ");
    EXPECT_EQ(JoinCentredLines({}), "");

    FakeOperator op;
    EXPECT_TRUE(ShowMessageLines(op, MessageKind::Information, {"ab", "abcdef"}, true));
    ASSERT_EQ(op.CountOf("ShowMessageBox"), 1);
    EXPECT_EQ(op.LastMessage(), "  ab\rabcdef");
    EXPECT_EQ(op.LastOf("ShowMessageBox").value, static_cast<int>(MessageKind::Information));
}

TEST(MessageLinesTest, NotCentredStartsWithEmptyLine) {
    FakeOperator op;
    EXPECT_TRUE(ShowMessageLines(op, MessageKind::Error, {"ab", "abcdef"}, false));
    // Without centring the lines keep their text, and a "\r" comes before the first.
    EXPECT_EQ(op.LastMessage(), "\rab\rabcdef");
    EXPECT_EQ(op.LastOf("ShowMessageBox").value, static_cast<int>(MessageKind::Error));
}

TEST(MessageLinesTest, EmptyTextShowsNoBox) {
    FakeOperator op;
    EXPECT_FALSE(ShowMessageLines(op, MessageKind::Error, {}, true));
    // One empty line joins to an empty text, which counts as nothing to show, just like no lines
    // at all.
    EXPECT_FALSE(ShowMessageLines(op, MessageKind::Error, {""}, true));
    EXPECT_FALSE(ShowMessageLines(op, MessageKind::Error, {}, false));
    EXPECT_EQ(op.CountOf("ShowMessageBox"), 0);
}

TEST(MessageLinesTest, AskQuestionLinesCentresAndAnswers) {
    FakeOperator op;
    op.questionAnswers = {AnswerYes, AnswerNo};
    EXPECT_EQ(AskQuestionLines(op, false, {"Файл 'A' существует.", "", "Переписать ?"}), AnswerYes);
    // The longest line has 20 characters, so the empty one gets 10 spaces and the 12-character one
    // gets (20 - 12) / 2 = 4.
    EXPECT_EQ(op.LastOf("AskQuestion").text, "Файл 'A' существует.\r          \r    Переписать ?");
    EXPECT_FALSE(op.LastOf("AskQuestion").flag);
    EXPECT_EQ(AskQuestionLines(op, true, {"x"}), AnswerNo);
    EXPECT_EQ(AskQuestionLines(op, true, {"x"}), AnswerCancel);  // script exhausted
}

TEST(ButtonLeftTest, EqualGaps) {
    // Arguments are the 1-based button, the button count, the button width and the window width.
    // The gap is (160 - 75) / 2 = 42, rounded down.
    EXPECT_EQ(ButtonLeft(1, 1, 75, 160), 42);
    // question box without Cancel: 270 - 85 wide, two buttons
    EXPECT_EQ(ButtonLeft(1, 2, 75, 185), 11);
    // The gap is rounded before it is multiplied: (185 - 150) / 3 = 11, then 2 * 11 + 75 = 97.
    // Rounding last would give 98.
    EXPECT_EQ(ButtonLeft(2, 2, 75, 185), 97);
    EXPECT_EQ(ButtonLeft(3, 3, 75, 270), 183);
    // A count of zero or less gives 0, so no division by count + 1 can go wrong at -1.
    EXPECT_EQ(ButtonLeft(1, 0, 75, 160), 0);
    EXPECT_EQ(ButtonLeft(1, -1, 75, 160), 0);
}

TEST(NullOperatorTest, NobodyAnswers) {
    Operator& op = NullOperator();
    EXPECT_EQ(op.AskQuestion(true, "?"), AnswerCancel);
    // Lowered first, so that the raised flag below can come only from EnterValue.
    ErrorLatch().LastDialogCancelled = false;
    EXPECT_EQ(op.EnterValue("c", 10, "x"), "");
    EXPECT_TRUE(ErrorLatch().LastDialogCancelled);
    EXPECT_EQ(op.ChooseFromList("c", {"a"}, "a"), -1);
    EXPECT_FALSE(op.ReportProgress(ProgressStep::Open, 10, "x"));
    EXPECT_FALSE(op.ReportProgress(ProgressStep::SecondLine, 5, "x"));
    EXPECT_FALSE(op.StopRequested());
    ResetErrorLatch();
}

TEST(FakeOperatorTest, ScriptsProgressCancelAndStop) {
    FakeOperator op;
    // The count is 1-based and includes the Open call, so the SecondLine report with value 1 is
    // the third. True from ReportProgress means cancelled.
    op.cancelAtProgressCall = 3;
    EXPECT_FALSE(op.ReportProgress(ProgressStep::Open, 10, "c"));
    EXPECT_FALSE(op.ReportProgress(ProgressStep::FirstLine, -1, "f..."));
    EXPECT_TRUE(op.ReportProgress(ProgressStep::SecondLine, 1, "1 из 10"));
    EXPECT_TRUE(op.ReportProgress(ProgressStep::SecondLine, 2, "2 из 10"));  // stays pressed
    EXPECT_TRUE(ErrorLatch().LastDialogCancelled);
    op.ReportProgress(ProgressStep::Close, 0, "");
    EXPECT_TRUE(op.ProgressClosed());
    EXPECT_FALSE(op.ReportProgress(ProgressStep::Open, 10, "again"));  // a new window starts clear
    EXPECT_FALSE(op.ProgressClosed());
    EXPECT_EQ(op.ProgressOf(2).size(), 2u);

    op.stopAfterEvents = 2;
    op.ProcessPendingEvents();
    EXPECT_FALSE(op.StopRequested());
    op.ProcessPendingEvents();
    EXPECT_TRUE(op.StopRequested());
    EXPECT_EQ(op.eventCalls, 2);

    FakeOperator failing;
    // A window that fails to open reads as cancelled, at Open and at the report after it.
    failing.failProgressOpen = true;
    EXPECT_TRUE(failing.ReportProgress(ProgressStep::Open, 1, "c"));
    EXPECT_TRUE(failing.ReportProgress(ProgressStep::SecondLine, 1, "c"));
    ResetErrorLatch();
}

TEST(FakeOperatorTest, EntryQueuesSetCancelledFlag) {
    FakeOperator op;
    op.values = {"v"};
    // The second choice, 5, lies outside the two-item list used below.
    op.listChoices = {1, 5};
    EXPECT_EQ(op.EnterValue("c", 5, "i"), "v");
    EXPECT_FALSE(ErrorLatch().LastDialogCancelled);
    EXPECT_EQ(op.EnterValue("c", 5, "i"), "");
    EXPECT_TRUE(ErrorLatch().LastDialogCancelled);
    EXPECT_EQ(op.ChooseFromList("c", {"a", "b"}, "a"), 1);
    EXPECT_EQ(op.ChooseFromList("c", {"a", "b"}, "a"), -1);  // out of range: cancelled
    EXPECT_EQ(op.LastOf("EnterValue").lines, (TextArray{"i"}));
    // Asking for the last call of a kind that was not recorded throws instead of returning an
    // empty record.
    EXPECT_THROW(op.LastOf("ShowText"), std::out_of_range);
    ResetErrorLatch();
}

TEST(ProgramValuesTest, NameFromPathAndReset) {
    EXPECT_EQ(ProgramNameFromPath("/opt/varnolt/Varnolt"), "Varnolt");
    // The name ends at the first dot of the last path part, so "new.exe" goes as a whole, while
    // the dot in the folder "/a.b" below has no effect.
    EXPECT_EQ(ProgramNameFromPath("Mailer.new.exe"), "Mailer");
    EXPECT_EQ(ProgramNameFromPath("/a.b/Рассылка.bin"), "Рассылка");
    EXPECT_EQ(ProgramNameFromPath(""), "");
    SetProgramPath("/usr/bin/Varnolt");
    EXPECT_EQ(Program().ProgramName, "Varnolt");
    EXPECT_EQ(Program().SenderLogFile(), "Varnolt.log");
    EXPECT_EQ(Program().SenderOutputFile(), "Varnolt.txt");
    // Moved off its default of 255 so that the reset can be seen.
    Program().ExitCode = 0;
    ResetProgramValues();
    EXPECT_EQ(Program().ProgramName, "");
    EXPECT_EQ(Program().ExitCode, 255);
    EXPECT_EQ(Program().ProgramVersion, VARNOLT_VERSION_TEXT);
    EXPECT_EQ(Program().MailerFileName, "mailsend");
    EXPECT_EQ(Program().MessagePageFile, "Text.htm");
}

}  // namespace
}  // namespace varnolt
