// The small editor of the message page, for when no editor of the person's own is set:
// the page's text, "Сохранить" and "Закрыть".
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace varnolt {

class PageEditorWindow : public QDialog {
    Q_OBJECT
public:
    PageEditorWindow(const std::string& path, QWidget* owner = nullptr);

    // Shows the editor and returns when it is closed, the other windows alive meanwhile.
    // True when the page was saved at least once.
    static bool EditPage(const std::string& path, QWidget* owner = nullptr);

    QPlainTextEdit* Text() const { return text_; }
    QPushButton* SaveButton() const { return save_; }
    QPushButton* CloseButton() const { return close_; }
    bool Saved() const { return saved_; }
    // The editor on screen, if any (tests drive it).
    static PageEditorWindow* Current() { return current_; }

private:
    void Save();

    std::string path_;
    QPlainTextEdit* text_;
    QPushButton* save_;
    QPushButton* close_;
    bool saved_ = false;
    static QPointer<PageEditorWindow> current_;
};

}  // namespace varnolt
