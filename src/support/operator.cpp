/*
 * Provides an operator for runs without a window, and the helpers that build box captions, centred
 * text and button positions. The line helpers join their lines into one text and pass it to
 * whichever Operator they are given.
 */
#include "support/operator.h"

#include <algorithm>

#include "support/error_latch.h"

namespace varnolt {

namespace {

class NoOperator final : public Operator {
public:
    bool ShowMessageBox(MessageKind, const std::string&) override { return true; }
    QuestionAnswer AskQuestion(bool, const std::string&) override { return AnswerCancel; }
    std::string ChooseFile(const std::string&, const std::string&, const std::string&,
                           int) override {
        return {};
    }
    std::string ChooseSaveFile(const std::string&, const std::string&, const std::string&,
                               int) override {
        return {};
    }
    std::string EnterValue(const std::string&, int, const std::string&) override {
        return Cancelled<std::string>();
    }
    std::string EnterPassword(const std::string&) override { return Cancelled<std::string>(); }
    int ChooseFromList(const std::string&, const TextArray&, const std::string&) override {
        ErrorLatch().LastDialogCancelled = true;
        return -1;
    }
    std::string EnterPath(const std::string&, const std::string&) override {
        return Cancelled<std::string>();
    }
    bool ReportProgress(ProgressStep, int, const std::string&) override { return false; }
    void ShowWaitWindow(const TextArray&, const std::string&) override {}
    void HideWaitWindow() override {}
    bool ShowText(const std::string&, const TextArray&, bool) override { return false; }
    std::string ClipboardText() override { return {}; }
    void ProcessPendingEvents() override {}
    bool StopRequested() override { return false; }

private:
    // An empty text alone could also be an empty entry, so the latch records that the dialog was
    // cancelled.
    template <typename T>
    static T Cancelled() {
        ErrorLatch().LastDialogCancelled = true;
        return T{};
    }
};

}  // namespace

Operator& NullOperator() {
    // One instance is created on the first call and shared by later callers; it holds no state of
    // its own.
    static NoOperator op;
    return op;
}

std::string BoxCaption(const std::string& programName, const std::string& word) {
    if (programName.empty()) return word;
    const std::string first = LeftText(programName, 1);
    // The rest starts at the byte length of first, since a letter may take more than one byte.
    // "mAIN" with "Error" gives "Main - Error".
    return UpperText(first) + LowerText(std::string_view(programName).substr(first.size())) +
           " - " + word;
}

std::string JoinCentredLines(const TextArray& lines) {
    std::size_t longest = 0;
    for (const auto& line : lines) longest = std::max(longest, Utf8Length(line));
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined.push_back('\r');
        // Width is counted in characters, not bytes. With a longest line of 6, a line of 2 gets (6
        // - 2) / 2 = 2 spaces; an odd difference rounds down.
        joined.append((longest - Utf8Length(lines[i])) / 2, ' ');
        joined.append(lines[i]);
    }
    return joined;
}

bool ShowMessageLines(Operator& op, MessageKind kind, const TextArray& lines, bool centre) {
    std::string joined;
    if (centre) {
        joined = JoinCentredLines(lines);
    } else {
        for (const auto& line : lines) {
            // The break goes before each line, so uncentred text starts with one, and even a
            // single empty line gives a text that is not empty.
            joined.push_back('\r');
            joined.append(line);
        }
    }
    if (joined.empty()) return false;
    return op.ShowMessageBox(kind, joined);
}

QuestionAnswer AskQuestionLines(Operator& op, bool withCancel, const TextArray& lines) {
    return op.AskQuestion(withCancel, JoinCentredLines(lines));
}

int ButtonLeft(int i, int n, int w, int c) {
    if (n < 1) return 0;
    // The space left over is split into n + 1 equal gaps: two buttons of 100 in a width of 320
    // have gaps of 40 and start at 40 and 180. long long keeps the products from overflowing, and
    // the gap turns negative when the buttons do not fit.
    const long long gap = (static_cast<long long>(c) - static_cast<long long>(n) * w) / (n + 1);
    const long long left = static_cast<long long>(i - 1) * w + static_cast<long long>(i) * gap;
    return static_cast<int>(std::clamp<long long>(left, INT32_MIN, INT32_MAX));
}

}  // namespace varnolt
