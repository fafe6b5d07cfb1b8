/*
 * Plays the person at the dialogs from a prepared script. A dialog method records its Call before
 * it looks for an answer, so the record shows a question even when nothing was queued for it.
 * Answers come from the front of a queue or from a fixed result field, and the text entry, list
 * and progress methods also set ErrorLatch().LastDialogCancelled as they answer. The query methods
 * work only from the recorded calls, so ClearCalls between two phases of a test limits them to the
 * second.
 */
#include "testkit/fake_operator.h"

#include <algorithm>
#include <stdexcept>

#include "support/error_latch.h"

namespace varnolt::testkit {

// The name is compared exactly, so a misspelt one gives 0 rather than an error.
int FakeOperator::CountOf(const std::string& what) const {
    int n = 0;
    for (const auto& c : calls) n += c.what == what ? 1 : 0;
    return n;
}

std::vector<FakeOperator::Call> FakeOperator::CallsOf(const std::string& what) const {
    std::vector<Call> out;
    for (const auto& c : calls) {
        if (c.what == what) out.push_back(c);
    }
    return out;
}

// Searches from the newest call back. The reference points into calls, so copy the Call if more
// calls will be recorded or cleared while it is in use.
const FakeOperator::Call& FakeOperator::LastOf(const std::string& what) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->what == what) return *it;
    }
    throw std::out_of_range("FakeOperator: no call of " + what);
}

std::vector<std::string> FakeOperator::Messages() const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        if (c.what == "ShowMessageBox") out.push_back(c.text);
    }
    return out;
}

// Empty both when no box was shown and when the last one had no text; CountOf tells the two apart.
std::string FakeOperator::LastMessage() const {
    const auto all = Messages();
    return all.empty() ? std::string() : all.back();
}

std::vector<FakeOperator::Call> FakeOperator::ProgressOf(int command) const {
    std::vector<Call> out;
    for (const auto& c : calls) {
        if (c.what == "ReportProgress" && c.command == command) out.push_back(c);
    }
    return out;
}

// Commands 0, 3, 0, 3 give true. 0, 0, 3 gives false at the second 0, whatever follows. A 3 with
// nothing open is ignored, and no progress calls at all count as closed.
bool FakeOperator::ProgressClosed() const {
    bool open = false;
    for (const auto& c : calls) {
        if (c.what != "ReportProgress") continue;
        if (c.command == 0) {
            if (open) return false;
            open = true;
        } else if (c.command == 3) {
            open = false;
        }
    }
    return !open;
}

// With the counters back at 0, cancelAtProgressCall and stopAfterEvents count afresh from here.
// The answer queues and the stopped state of a running progress stay as they are.
void FakeOperator::ClearCalls() {
    calls.clear();
    progressCalls = eventCalls = stopChecks = 0;
}

bool FakeOperator::ShowMessageBox(MessageKind kind, const std::string& text) {
    calls.push_back({"ShowMessageBox", text, static_cast<int>(kind)});
    return messageBoxResult;
}

QuestionAnswer FakeOperator::AskQuestion(bool withCancel, const std::string& text) {
    Call c{"AskQuestion", text};
    c.flag = withCancel;
    calls.push_back(c);
    if (questionAnswers.empty()) return static_cast<QuestionAnswer>(defaultQuestionAnswer);
    const int answer = questionAnswers.front();
    questionAnswers.pop_front();
    return static_cast<QuestionAnswer>(answer);
}

std::string FakeOperator::ChooseFile(const std::string& title, const std::string& filter,
                                     const std::string& initialName, int filterIndex) {
    Call c{"ChooseFile", title, filterIndex};
    c.lines = {filter, initialName};
    calls.push_back(c);
    // The empty name is the only sign of a cancel here; LastDialogCancelled keeps its earlier
    // value.
    if (fileChoices.empty()) return {};
    std::string answer = fileChoices.front();
    fileChoices.pop_front();
    return answer;
}

std::string FakeOperator::ChooseSaveFile(const std::string& title, const std::string& filter,
                                         const std::string& initialName, int filterIndex) {
    Call c{"ChooseSaveFile", title, filterIndex};
    c.lines = {filter, initialName};
    calls.push_back(c);
    if (saveFileChoices.empty()) return {};
    std::string answer = saveFileChoices.front();
    saveFileChoices.pop_front();
    return answer;
}

// Shared by the text entries. A queued "" is a confirmed empty entry and an exhausted queue is a
// cancel; both return "", so only the flag separates them.
std::string FakeOperator::Entry(std::deque<std::string>& queue) {
    if (queue.empty()) {
        ErrorLatch().LastDialogCancelled = true;
        return {};
    }
    std::string answer = queue.front();
    queue.pop_front();
    ErrorLatch().LastDialogCancelled = false;
    return answer;
}

// maxLength is only recorded; a longer queued answer comes back uncut.
std::string FakeOperator::EnterValue(const std::string& caption, int maxLength,
                                     const std::string& initialText) {
    Call c{"EnterValue", caption, maxLength};
    c.lines = {initialText};
    calls.push_back(c);
    return Entry(values);
}

std::string FakeOperator::EnterPassword(const std::string& caption) {
    calls.push_back({"EnterPassword", caption});
    return Entry(passwords);
}

bool FakeOperator::ChooseSeveralFromList(const std::string& caption, const TextArray& lines,
                                         std::vector<int>& chosen) {
    Call c{"ChooseSeveralFromList", caption};
    c.lines = lines;
    calls.push_back(c);
    chosen.clear();
    if (!severalChoices.empty()) {
        chosen = severalChoices.front();
        severalChoices.pop_front();
    }
    // A -1 at any position cancels: {0, -1} leaves chosen empty and returns false, while {}
    // returns true with nothing chosen. Other indices are not checked against lines.
    const bool cancelled = std::find(chosen.begin(), chosen.end(), -1) != chosen.end();
    ErrorLatch().LastDialogCancelled = cancelled;
    if (cancelled) chosen.clear();
    return !cancelled;
}

int FakeOperator::ChooseFromList(const std::string& caption, const TextArray& lines,
                                 const std::string& preselect) {
    Call c{"ChooseFromList", caption};
    c.lines = lines;
    c.lines.push_back(preselect);  // the last entry is the preselected text
    calls.push_back(c);
    int answer = -1;
    if (!listChoices.empty()) {
        answer = listChoices.front();
        listChoices.pop_front();
    }
    if (answer < 0 || answer >= static_cast<int>(lines.size())) answer = -1;
    ErrorLatch().LastDialogCancelled = answer < 0;
    return answer;
}

std::string FakeOperator::EnterPath(const std::string& caption, const std::string& initialText) {
    Call c{"EnterPath", caption};
    c.lines = {initialText};
    calls.push_back(c);
    return Entry(paths);
}

bool FakeOperator::ReportProgress(ProgressStep step, int value, const std::string& text) {
    ++progressCalls;
    Call c{"ReportProgress", text, value};
    c.command = static_cast<int>(step);
    calls.push_back(c);
    // The reset must come before the cancel check below, or a cancel due on the opening call
    // itself would be wiped. failProgressOpen is read only here, so changing it later has no
    // effect until the next Open.
    if (step == ProgressStep::Open) {
        progressStopped_ = false;
        progressOpenFailed_ = failProgressOpen;
        ErrorLatch().LastDialogCancelled = false;
    }
    // Equality makes the cancel happen once; progressStopped_ then carries it to later calls, and
    // a new Open starts uncancelled.
    if (cancelAtProgressCall > 0 && progressCalls == cancelAtProgressCall) {
        progressStopped_ = true;
        ErrorLatch().LastDialogCancelled = true;
    }
    return progressOpenFailed_ || progressStopped_;
}

void FakeOperator::ShowWaitWindow(const TextArray& lines, const std::string& buttonCaption) {
    Call c{"ShowWaitWindow", buttonCaption};
    c.lines = lines;
    calls.push_back(c);
}

void FakeOperator::HideWaitWindow() {
    calls.push_back({"HideWaitWindow"});
}

bool FakeOperator::ShowText(const std::string& caption, const TextArray& lines, bool largeFont) {
    Call c{"ShowText", caption};
    c.lines = lines;
    c.flag = largeFont;
    calls.push_back(c);
    return showTextResult;
}

std::string FakeOperator::ClipboardText() {
    calls.push_back({"ClipboardText"});
    return clipboard;
}

void FakeOperator::ProcessPendingEvents() {
    ++eventCalls;
    // What the operator does while a command waits: run once, so it cannot recurse forever.
    if (onEvents) {
        // Emptied before the action runs, so the action can install a new onEvents for the next
        // call without it being overwritten.
        auto action = std::move(onEvents);
        onEvents = nullptr;
        action();
    }
}

bool FakeOperator::StopRequested() {
    ++stopChecks;
    // With stopAfterEvents = 2 the answer is false after one round of events and true from the
    // second on.
    return stopRequested || (stopAfterEvents > 0 && eventCalls >= stopAfterEvents);
}

}  // namespace varnolt::testkit
