// The help page: opened in the desktop's browser when there is one, else (or when it fails)
// in a window of the program's own.
#pragma once

#include <QObject>
#include <QString>

class QTextBrowser;
class QWidget;

namespace varnolt {

class HelpOpener : public QObject {
    Q_OBJECT
public:
    // owner: the window the program's own help window belongs to.
    explicit HelpOpener(QWidget* owner);

    // Opens the program's help page.
    void Open();
    // The program's own help window, once it has been needed.
    QTextBrowser* View() const { return view_; }

private:
    void ShowHere(const QString& page);

    QWidget* owner_;
    QTextBrowser* view_ = nullptr;
};

}  // namespace varnolt
