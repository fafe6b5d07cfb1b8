// The progress window (ProgressWindow) and the progress protocol that drives it:
//   0 open (value = maximum, text = caption), 1 first line, 2 second line
//   (value = position or -1), 3 close.
// While it is open the application title carries the percentage in front.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>

#include "gui/dialog_support.h"
#include "support/operator.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace varnolt {

// Where "the application title" lives ("NN% " + title while a long task runs). The
// default keeps it in the process; the main window routes it to its own caption, where
// the taskbar shows it.
struct ApplicationTitleAccess {
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};
void SetApplicationTitleAccess(ApplicationTitleAccess access);
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

class ProgressWindow : public QDialog {
    Q_OBJECT
public:
    ProgressWindow(int maximum, const std::string& caption, QWidget* owner = nullptr);
    ~ProgressWindow() override;

    void SetLine(int line, const std::string& text);
    // Ignored when position <= 0 or not beyond the current one; limited to the maximum.
    void SetPosition(int position);
    bool Stopped() const { return stopped_; }
    int LastPercent() const { return lastPercent_; }

    QLabel* FirstLine() const { return firstLine_; }
    QLabel* SecondLine() const { return secondLine_; }
    QLabel* PercentLabel() const { return percent_; }
    QProgressBar* Bar() const { return bar_; }
    QPushButton* CancelButton() const { return cancel_; }

    // Cancel and Esc only raise the stop flag; the caller closes the window.
    void reject() override;

    // The progress protocol. Command 0 answers true only when the window can't be
    // opened; commands 1 to 3 answer true when no window is open, else the stop flag
    // after pending events were processed.
    static bool ReportProgress(ProgressStep step, int value, const std::string& text,
                               QWidget* owner = nullptr);
    static ProgressWindow* Current();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The keyboard goes back where it was when the window goes.
    FocusReturn focusReturn_;
    int maximum_;
    int lastPercent_ = 0;
    bool stopped_ = false;
    QString savedTitle_;
    QLabel* firstLine_;
    QLabel* secondLine_;
    QProgressBar* bar_;
    QLabel* percent_;
    QPushButton* cancel_;
    static QPointer<ProgressWindow> current_;
};

// Percentage of position in maximum, integer division; 100 for an empty maximum.
int ProgressPercent(long long position, long long maximum);

}  // namespace varnolt
