// Shared plumbing of the program's own windows: work area, centring, the dialog font,
// the button and stretch placement helpers, and the wait loop that keeps the other
// windows alive while a dialog waits for its answer.
#pragma once

#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <string>

class QWidget;

namespace varnolt {

inline QString ToQString(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string ToStdString(const QString& text) {
    return text.toStdString();
}

// The screen area not covered by panels, of the screen the widget is on (the primary
// screen when there is none).
QRect WorkArea(const QWidget* widget = nullptr);

// Width and height the window frame adds to the client area. Known only for shown
// windows, so it is taken from a visible top-level window of the program (0 when none).
QSize EstimatedFrameExtra(const QWidget* window = nullptr);

// Centres the window (frame included when it is known) in the work area.
void CentreInWorkArea(QWidget* window);
// A stored place and size that would put the window (partly) off the work area, as at a
// larger scaling or on a smaller screen, are brought inside it.
void KeepInWorkArea(QWidget* window);

// BoxCaption with the process's ProgramName.
QString ProgramBoxCaption(const std::string& word);

// Turns "#13", "#9" and "#09" into control characters and every line break (CR LF, CR
// or LF) into LF, the form Qt's text widgets take.
QString PrepareWindowText(const std::string& text);

// The 8-point sans-serif font of the program's own dialogs.
QFont DialogFont();

// Common window setup: dialog font, stays on top, no context help button.
void PrepareDialogWindow(QWidget* window);

// Button i (1-based) of n of the button's own width, evenly spaced in clientWidth.
void PlaceButton(QWidget* button, int i, int n, int clientWidth, int top);
// Left 10, width clientWidth - 20, the given top and height.
void StretchControl(QWidget* control, int clientWidth, int top, int height);

void SetLastDialogCancelled(bool cancelled);
std::string TrimmedText(const QString& text);

// Hands the keyboard back once a box or a dialog is gone: the window that was active
// becomes active again and the control that had the focus gets it back, so the keys of
// a grid act at once, without a click on it first. Made before the dialog is shown.
class FocusReturn {
public:
    // owner: the window the dialog belongs to, taken when no window is active.
    explicit FocusReturn(QWidget* owner = nullptr);
    ~FocusReturn();
    FocusReturn(const FocusReturn&) = delete;
    FocusReturn& operator=(const FocusReturn&) = delete;

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> focus_;
};

// Shows the dialog without disabling the other windows and processes events until it
// is hidden, finished or destroyed, then gives the focus back (FocusReturn). Answers the
// dialog's result (Rejected when it was destroyed meanwhile).
int WaitForDialog(QDialog* dialog);

// Waits for a one-line entry dialog that `current` already holds, then destroys it.
// Answers its text without surrounding blanks on Ok, the empty text otherwise, and
// records in the latch whether it was cancelled.
template <typename Dialog>
std::string AnswerOfEntryDialog(QPointer<Dialog>& current) {
    QPointer<Dialog> guard(current);
    const int result = WaitForDialog(guard.data());
    if (!guard) return {};
    const bool ok = result == QDialog::Accepted;
    SetLastDialogCancelled(!ok);
    const std::string answer = ok ? TrimmedText(guard->Text()) : std::string();
    delete guard.data();
    return answer;
}

}  // namespace varnolt
