#include "gui/message_view.h"

#include <QAction>
#include <QMenu>

#include "mailing/message_page.h"

namespace varnolt {

MessageView::MessageView(QWidget* parent) : QTextBrowser(parent) {
    setObjectName(QStringLiteral("messagePage"));
    // A preview: links are shown, not followed.
    setOpenLinks(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("messageMenu"));
    load_ = menu_->addAction(QStringLiteral("Загрузить из MsWord"));
    load_->setObjectName(QStringLiteral("loadFromDocument"));
    load_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    load_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(load_);
    // "НТМ" in Cyrillic letters, as the item has always been written.
    edit_ = menu_->addAction(QStringLiteral("Редактировать НТМ файл"));
    edit_->setObjectName(QStringLiteral("editPage"));
    // The edit item is offered exactly while the page file exists.
    connect(menu_, &QMenu::aboutToShow, this,
            [this] { edit_->setVisible(MessagePageCommands::CanEditPage()); });
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(viewport()->mapToGlobal(at)); });
}

void MessageView::ShowPage(const std::string& html, const std::string& baseFolder) {
    // The page's pictures sit in a folder beside it and are named relative to it.
    setSearchPaths({QString::fromStdString(baseFolder)});
    setHtml(QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())));
}

}  // namespace varnolt
