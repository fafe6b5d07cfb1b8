// The wait window (WaitWindow): centred lines and an optional button that only raises a
// flag. Hiding keeps it on screen one more second without blocking the event loop.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>

#include "gui/dialog_support.h"
#include "support/text.h"

class QLabel;
class QPushButton;

namespace varnolt {

class WaitWindow : public QDialog {
    Q_OBJECT
public:
    WaitWindow(const TextArray& lines, const std::string& buttonCaption, QWidget* owner = nullptr);
    ~WaitWindow() override;

    bool Pressed() const { return pressed_; }
    QLabel* Label() const { return label_; }
    QPushButton* Button() const { return button_; }

    static void ShowWait(const TextArray& lines, const std::string& buttonCaption,
                         QWidget* owner = nullptr);
    // Without an open wait window nothing happens.
    static void HideWait();
    // The window shown by ShowWait (also while it lingers after hideWait).
    static WaitWindow* Current();
    static constexpr int kLingerMs = 1000;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The keyboard goes back where it was when the window goes.
    FocusReturn focusReturn_;
    bool pressed_ = false;
    bool cursorSet_ = false;
    bool hasButton_;
    QLabel* label_;
    QPushButton* button_;
    static QPointer<WaitWindow> current_;
};

}  // namespace varnolt
