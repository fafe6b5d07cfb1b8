// The operator port: everything the core asks of the person at the screen. The GUI
// implements it with Qt; tests use the scripted fake in tests/testkit.
#pragma once

#include <string>
#include <vector>

#include "support/text.h"

namespace varnolt {

enum class MessageKind { Error, Information };

// Answers of the question box.
enum QuestionAnswer : int { AnswerCancel = 0, AnswerYes = 1, AnswerNo = 2 };

// The steps of a progress window's life.
enum class ProgressStep { Open = 0, FirstLine = 1, SecondLine = 2, Close = 3 };

class Operator {
public:
    virtual ~Operator() = default;

    // Error or information box; true when the box could be built. Empty text shows nothing.
    virtual bool ShowMessageBox(MessageKind kind, const std::string& text) = 0;
    // Question box: AnswerYes, AnswerNo, or AnswerCancel (also Esc and the close box).
    virtual QuestionAnswer AskQuestion(bool withCancel, const std::string& text) = 0;

    // File dialogs: the chosen path or an empty text. Filter as "Desc|*.ext|Desc|*.*".
    virtual std::string ChooseFile(const std::string& title, const std::string& filter,
                                   const std::string& initialName, int filterIndex) = 0;
    virtual std::string ChooseSaveFile(const std::string& title, const std::string& filter,
                                       const std::string& initialName, int filterIndex) = 0;
    // Entry dialogs: the trimmed text, or an empty text when cancelled. They set
    // ErrorLatch().LastDialogCancelled.
    virtual std::string EnterValue(const std::string& caption, int maxLength,
                                   const std::string& initialText) = 0;
    virtual std::string EnterPassword(const std::string& caption) = 0;
    // Index of the chosen line, or -1.
    virtual int ChooseFromList(const std::string& caption, const TextArray& lines,
                               const std::string& preselect) = 0;
    virtual std::string EnterPath(const std::string& caption, const std::string& initialText) = 0;
    // Ticks of a check list, none ticked at first: the indexes of the ticked lines in
    // order into `chosen`. False when cancelled. Without a person to ask, nothing is ticked.
    virtual bool ChooseSeveralFromList(const std::string& caption, const TextArray& lines,
                                       std::vector<int>& chosen) {
        (void)caption;
        (void)lines;
        chosen.clear();
        return true;
    }

    // Progress: Open (value = maximum, text = caption), FirstLine, SecondLine (value =
    // position or -1), Close. Answers true when the caller should stop: the window could
    // not be opened, or its Cancel was pressed.
    virtual bool ReportProgress(ProgressStep step, int value, const std::string& text) = 0;

    virtual void ShowWaitWindow(const TextArray& lines, const std::string& buttonCaption) = 0;
    virtual void HideWaitWindow() = 0;
    // Read-only text viewer; true when it was shown and closed.
    virtual bool ShowText(const std::string& caption, const TextArray& lines, bool largeFont) = 0;

    virtual std::string ClipboardText() = 0;
    // Lets the window repaint and take clicks (Stop, Cancel) during long work.
    virtual void ProcessPendingEvents() = 0;
    // The main window's Stop button was pressed since the busy mode began.
    virtual bool StopRequested() = 0;
};

// An operator with nobody at the screen: boxes are not shown, questions answer Cancel,
// dialogs are cancelled, progress never stops. For callers that run without a window.
Operator& NullOperator();

// Box text rules shared by every box.
// Caption: ProgramName capitalised (Cyrillic-aware), " - ", the word; the word alone
// when ProgramName is empty.
std::string BoxCaption(const std::string& programName, const std::string& word);
std::string JoinCentredLines(const TextArray& lines);
// ShowMessageLines: false (no box) when the joined text is empty.
bool ShowMessageLines(Operator& op, MessageKind kind, const TextArray& lines, bool centre);
QuestionAnswer AskQuestionLines(Operator& op, bool withCancel, const TextArray& lines);
// Left edge of button i (1-based) of n buttons of width w in a client width c.
int ButtonLeft(int i, int n, int w, int c);

}  // namespace varnolt
