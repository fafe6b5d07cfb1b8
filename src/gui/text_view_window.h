// The read-only text viewer (TextViewWindow): the lines in a scrollable field whose context
// menu sets the font size and saves the lines to a text file.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>

#include "support/text.h"

class QAction;
class QPlainTextEdit;
class QPushButton;

namespace varnolt {

class Operator;

class TextViewWindow : public QDialog {
    Q_OBJECT
public:
    enum FontSize { Small, Medium, Large };

    // op asks for the file name and drives the progress of "Сохранить".
    TextViewWindow(Operator& op, const std::string& caption, const TextArray& lines, bool largeFont,
                   QWidget* owner = nullptr);

    void SetFontSize(FontSize size);
    FontSize CurrentFontSize() const { return fontSize_; }
    // "Сохранить": asks a name; a name without extension gets ".txt". True when saved.
    bool SaveLines();

    QPlainTextEdit* TextField() const { return text_; }
    QPushButton* OkButton() const { return ok_; }
    QAction* FontAction(FontSize size) const { return fontActions_[size]; }
    QAction* SaveAction() const { return save_; }

    // Shows the viewer and returns once the operator closed it: true.
    static bool ShowText(Operator& op, const std::string& caption, const TextArray& lines,
                         bool largeFont, QWidget* owner = nullptr);
    static TextViewWindow* Current();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void LayoutControls();

    Operator& op_;
    TextArray lines_;
    FontSize fontSize_ = Medium;
    QPlainTextEdit* text_;
    QPushButton* ok_;
    QAction* fontActions_[3];
    QAction* save_;
    static QPointer<TextViewWindow> current_;
};

}  // namespace varnolt
