/*
 * Builds a fixed-height panel with three coloured light buttons in a column at the left and the
 * condition grid in the remaining width. The widgets are children of the panel, which deletes
 * them.
 */
#include "gui/filter_panel.h"

#include <QBoxLayout>
#include <QPainter>
#include <QToolButton>

#include "gui/condition_grid.h"

namespace varnolt {

namespace {

// A round light: green applies, yellow inverts, red cancels.
QToolButton* MakeLight(QWidget* parent, const char* name, const char* hint, const QColor& colour) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(QString::fromUtf8(hint));
    button->setFixedSize(25, 25);
    QPixmap dot(16, 16);
    // A new pixmap has undefined contents, so it is cleared before the circle is drawn.
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(colour.darker());
    painter.drawEllipse(1, 1, 14, 14);
    button->setIcon(QIcon(dot));
    return button;
}

}  // namespace

FilterPanel::FilterPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("filterPanel"));
    // Three lights of 25, two gaps of 2 and margins of 2 + 2 need 83 pixels, so a larger light
    // needs a larger height.
    setFixedHeight(84);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* lights = new QVBoxLayout;
    lights->setSpacing(2);
    apply_ = MakeLight(this, "applyFilter", "Применить фильтр", QColor(0, 170, 0));
    invert_ = MakeLight(this, "invertFilter", "Инвертировать условие фильтра", QColor(230, 200, 0));
    cancel_ = MakeLight(this, "cancelFilter", "Отменить фильтр", QColor(210, 0, 0));
    for (QToolButton* light : {apply_, invert_, cancel_}) lights->addWidget(light);
    layout->addLayout(lights);
    conditions_ = new ConditionGrid(this);
    conditions_->setObjectName(QStringLiteral("conditions"));
    layout->addWidget(conditions_, 1);
    // An explicit hide() keeps the panel closed when its parent is shown.
    hide();
}

}  // namespace varnolt
