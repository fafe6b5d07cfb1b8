// The error or information box (MessageBoxDialog) and the sizing rule it shares with the
// question box: the box grows to its text, up to the work area, and the memo gets
// scroll bars on the sides that hit the work area.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>

#include "support/operator.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace varnolt {

struct BoxGeometry {
    QSize client;                // client area of the box
    bool horizontalBar = false;  // memo scroll bars
    bool verticalBar = false;
};

// designed: client size as designed (already narrowed for a question without Cancel);
// text: the measured size of the text; frameExtra: what the frame adds to the client.
BoxGeometry ComputeBoxGeometry(QSize designed, QSize text, const QRect& workArea, QSize frameExtra);

// Size of the prepared text as a label without word wrap shows it.
QSize MeasureBoxText(const QFont& font, const QString& text);

class MessageBoxDialog : public QDialog {
    Q_OBJECT
public:
    MessageBoxDialog(MessageKind kind, const std::string& text, QWidget* owner = nullptr);

    QPlainTextEdit* Memo() const { return m_; }
    QPushButton* OkButton() const { return bf_; }
    QLabel* Picture() const { return picture_; }

    // Builds the box, shows it when the text is not empty and returns when it is
    // closed; the other windows keep working meanwhile. A box left from an earlier call
    // is destroyed first. True when the box could be built.
    static bool ShowBox(MessageKind kind, const std::string& text, QWidget* owner = nullptr);
    // The box currently shown by showBox, if any.
    static MessageBoxDialog* Current();

private:
    QLabel* picture_;
    QPlainTextEdit* m_;
    QPushButton* bf_;
    static QPointer<MessageBoxDialog> current_;
};

// Lays a box out: sizes the window, the memo and its scroll bars, centres it.
// Answers the client size; buttonTop is client height - bottomGap.
BoxGeometry LayoutBox(QDialog* box, QPlainTextEdit* memo, const QString& text, QSize designed,
                      int bottomGap);

// A read-only memo without border in the window's colour, for the boxes.
QPlainTextEdit* MakeBoxMemo(QWidget* parent);

}  // namespace varnolt
