// The list of choices that drops down from a condition cell's editor: below the editor, or
// above it where it would pass the bottom of the screen, at least as wide as the editor.
// It never takes the keyboard; the grid hands it the keys that move in it. While it is
// open, a click on an item closes it accepted and a press anywhere but in it or on the
// editor's button closes it unaccepted, both through onClose.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QKeyEvent;
class QListWidget;
class QWidget;

namespace varnolt {

class ConditionDropDown : public QObject {
public:
    // owner: the grid, parent of the list; anchor: the editor it drops from; button: the
    // editor's button, on which a press is not outside.
    ConditionDropDown(QWidget& owner, QWidget& anchor, QWidget& button);
    ~ConditionDropDown() override;

    bool IsOpen() const { return open_; }
    // The open list, or null.
    QListWidget* List() const { return open_ ? list_ : nullptr; }
    // The list is shown and the mouse is over it (open or not yet hidden).
    bool UnderMouse() const;

    // Fills the list and sizes it to show up to rowsShown rows without scrolling.
    void Fill(const QStringList& texts, int rowsShown);
    // Makes current the first item equal to text, else with prefix the first that starts
    // with it, else none.
    void SelectMatching(const QString& text, Qt::CaseSensitivity sensitivity, bool prefix);
    void Show();
    void Hide();
    // The current item's row and text (-1 and empty when none).
    int CurrentRow() const;
    QString CurrentText() const;
    // Up, Down, Page Up/Down, Home and End move in the list.
    void MoveBy(const QKeyEvent& key);

    std::function<void(bool accept)> onClose;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Close(bool accept);

    QWidget& owner_;
    QWidget& anchor_;
    QWidget& button_;
    QListWidget* list_ = nullptr;
    bool open_ = false;
    bool watching_ = false;
};

}  // namespace varnolt
