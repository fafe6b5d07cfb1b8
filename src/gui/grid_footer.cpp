/*
 * Paints a strip of one text per column, lined up with the columns of a table view. Nothing is
 * cached: each paint reads the header's geometry and asks the text callback again, so resizing,
 * moving or scrolling columns and changes of the model just request a repaint. The view has to
 * exist as long as the footer is painted.
 */
#include "gui/grid_footer.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>

namespace varnolt {

GridFooter::GridFooter(QTableView* view, std::function<QString(int)> text, QWidget* parent)
    : QWidget(parent), view_(view), text_(std::move(text)) {
    // The view's object name is read once, so it must be set before the footer is made.
    setObjectName(view->objectName() + QStringLiteral("Footer"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const auto repaint = [this] { update(); };
    connect(view->horizontalHeader(), &QHeaderView::sectionResized, this, repaint);
    connect(view->horizontalHeader(), &QHeaderView::sectionMoved, this, repaint);
    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, repaint);
    // The store recomputes its footers with every change of the rows; the model tells us.
    const auto watch = [this, repaint](QAbstractItemModel* model) {
        if (model == nullptr) return;
        connect(model, &QAbstractItemModel::modelReset, this, repaint);
        connect(model, &QAbstractItemModel::dataChanged, this, repaint);
        connect(model, &QAbstractItemModel::rowsInserted, this, repaint);
        connect(model, &QAbstractItemModel::rowsRemoved, this, repaint);
    };
    // The model is looked up once here, so the view needs its model before the footer is built.
    watch(view->model());
}

QSize GridFooter::sizeHint() const {
    return {100, fontMetrics().height() + 6};
}

void GridFooter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    const QAbstractItemModel* model = view_->model();
    if (model == nullptr) return;
    const QHeaderView* header = view_->horizontalHeader();
    // Columns start where the grid's viewport starts, after its frame and row indicator.
    const int left = view_->viewport()->mapTo(view_, QPoint(0, 0)).x() + view_->x() - x();
    QFont bold = font();
    bold.setBold(true);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, 0, width(), 0);
    for (int column = 0; column < model->columnCount(); ++column) {
        if (header->isSectionHidden(column)) continue;
        // The header's position already allows for scrolling and moved columns, and is negative
        // for one scrolled off to the left. With left 25 and position 100 the cell starts at 125.
        const int from = left + header->sectionViewportPosition(column);
        const QRect cell(from, 1, header->sectionSize(column), height() - 2);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
        const QString text = text_(column);
        if (text.isEmpty()) continue;
        // The painter keeps its font from one column to the next, so the normal font must be set
        // again after a bold one.
        painter.setFont(column == boldColumn_ ? bold : font());
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(cell.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
}

}  // namespace varnolt
