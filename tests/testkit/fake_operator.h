// A scripted operator for tests: records every call and answers from queues.
//
//   FakeOperator op;
//   op.questionAnswers = {AnswerYes};
//   op.cancelAtProgressCall = 3;          // the third ReportProgress call answers true
//   RunSomething(op);
//   EXPECT_EQ(op.CountOf("ShowMessageBox"), 1);
//   EXPECT_EQ(op.LastMessage(), "...");
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support/operator.h"

namespace varnolt::testkit {

class FakeOperator : public Operator {
public:
    // One recorded call. `what` is the method name ("ShowMessageBox", "AskQuestion",
    // "ChooseFile", "ChooseSaveFile", "EnterValue", "EnterPassword", "ChooseFromList",
    // "ChooseSeveralFromList", "EnterPath", "ReportProgress", "ShowWaitWindow", "HideWaitWindow",
    // "ShowText", "ClipboardText"). ProcessPendingEvents and StopRequested are only counted.
    struct Call {
        std::string what;
        std::string text;   // message, question, caption or title; progress text
        int value = 0;      // MessageKind as int, filter index, max length, progress value
        int command = -1;   // ReportProgress command
        bool flag = false;  // withCancel, large font
        TextArray lines;    // ShowText/ShowWaitWindow/ChooseFromList lines; for file
                            // dialogs {filter, initialName}; entries {initialText}
    };

    // --- script ---
    std::deque<int> questionAnswers;  // empty: defaultQuestionAnswer
    int defaultQuestionAnswer = AnswerCancel;
    std::deque<std::string> fileChoices;  // ChooseFile; empty: cancelled ("")
    std::deque<std::string> saveFileChoices;
    std::deque<std::string> values;     // EnterValue; empty: cancelled
    std::deque<std::string> passwords;  // EnterPassword; empty: cancelled
    std::deque<int> listChoices;        // ChooseFromList; empty or -1: cancelled
    std::deque<std::string> paths;      // EnterPath; empty: cancelled
    // ChooseSeveralFromList; empty: nothing ticked; an entry with a -1: cancelled.
    std::deque<std::vector<int>> severalChoices;
    std::string clipboard;
    bool messageBoxResult = true;
    bool showTextResult = true;
    // The Nth ReportProgress call (1-based, all commands counted) and every later one
    // up to the next command 0 answer true, as a pressed Cancel does. 0: never.
    int cancelAtProgressCall = 0;
    // Command 0 answers true (the window cannot be opened), and so does every later call.
    bool failProgressOpen = false;
    // StopRequested answers true once ProcessPendingEvents was called this often. 0: never.
    int stopAfterEvents = 0;
    bool stopRequested = false;  // set directly to make StopRequested answer true
    // Runs once, at the next ProcessPendingEvents: a click or key press while a command waits.
    std::function<void()> onEvents;

    // --- record ---
    std::vector<Call> calls;
    int progressCalls = 0;
    int eventCalls = 0;
    int stopChecks = 0;

    int CountOf(const std::string& what) const;
    std::vector<Call> CallsOf(const std::string& what) const;
    // The last call of that kind; throws std::out_of_range when there is none.
    const Call& LastOf(const std::string& what) const;
    // Texts of the message boxes shown, in order.
    std::vector<std::string> Messages() const;
    std::string LastMessage() const;
    // ReportProgress calls with this command.
    std::vector<Call> ProgressOf(int command) const;
    // True when every command 0 was followed by a command 3.
    bool ProgressClosed() const;
    void ClearCalls();

    // --- Operator ---
    bool ShowMessageBox(MessageKind kind, const std::string& text) override;
    QuestionAnswer AskQuestion(bool withCancel, const std::string& text) override;
    std::string ChooseFile(const std::string& title, const std::string& filter,
                           const std::string& initialName, int filterIndex) override;
    std::string ChooseSaveFile(const std::string& title, const std::string& filter,
                               const std::string& initialName, int filterIndex) override;
    std::string EnterValue(const std::string& caption, int maxLength,
                           const std::string& initialText) override;
    std::string EnterPassword(const std::string& caption) override;
    int ChooseFromList(const std::string& caption, const TextArray& lines,
                       const std::string& preselect) override;
    std::string EnterPath(const std::string& caption, const std::string& initialText) override;
    bool ChooseSeveralFromList(const std::string& caption, const TextArray& lines,
                               std::vector<int>& chosen) override;
    bool ReportProgress(ProgressStep step, int value, const std::string& text) override;
    void ShowWaitWindow(const TextArray& lines, const std::string& buttonCaption) override;
    void HideWaitWindow() override;
    bool ShowText(const std::string& caption, const TextArray& lines, bool largeFont) override;
    std::string ClipboardText() override;
    void ProcessPendingEvents() override;
    bool StopRequested() override;

private:
    std::string Entry(std::deque<std::string>& queue);
    bool progressStopped_ = false;
    bool progressOpenFailed_ = false;
};

}  // namespace varnolt::testkit
