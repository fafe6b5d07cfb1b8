// The message tab: a preview of the message page, and its context menu (load the page from
// a document, edit the page file). The commands of the menu are connected by the main
// window.
#pragma once

#include <QTextBrowser>
#include <string>

class QAction;
class QMenu;

namespace varnolt {

class MessageView : public QTextBrowser {
    Q_OBJECT
public:
    explicit MessageView(QWidget* parent);

    // Shows the page; its pictures are named relative to `baseFolder`.
    void ShowPage(const std::string& html, const std::string& baseFolder);

    QMenu* Menu() const { return menu_; }
    QAction* LoadAction() const { return load_; }
    QAction* EditAction() const { return edit_; }

private:
    QMenu* menu_ = nullptr;
    QAction* load_ = nullptr;
    QAction* edit_ = nullptr;
};

}  // namespace varnolt
