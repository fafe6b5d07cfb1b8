/*
 * Makes room for a second title row by doubling the header's height, moves the titles of grouped
 * sections into the lower half, and then paints one header cell for each group over the upper half
 * that was left free.
 */
#include "gui/grouped_header_view.h"

#include <QPainter>
#include <QStyleOptionHeader>

namespace varnolt {

GroupedHeaderView::GroupedHeaderView(std::vector<Group> groups, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), groups_(std::move(groups)) {
    setSectionsClickable(true);
    setHighlightSections(false);
}

const GroupedHeaderView::Group* GroupedHeaderView::GroupOf(int logicalIndex) const {
    for (const Group& group : groups_)
        if (logicalIndex >= group.first && logicalIndex <= group.last) return &group;
    return nullptr;
}

QSize GroupedHeaderView::sizeHint() const {
    QSize size = QHeaderView::sizeHint();
    size.setHeight(size.height() * 2);
    return size;
}

void GroupedHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    // Grouped sections keep their own title in the lower half; the group title is drawn
    // over the upper halves afterwards.
    QRect own = rect;
    // Only the top edge moves. In a section 48 high with its top at 0, the title's own cell runs
    // from 24 to the old bottom.
    if (GroupOf(logicalIndex)) own.setTop(rect.top() + rect.height() / 2);
    QHeaderView::paintSection(painter, own, logicalIndex);
}

void GroupedHeaderView::paintEvent(QPaintEvent* event) {
    QHeaderView::paintEvent(event);
    QPainter painter(viewport());
    for (const Group& group : groups_) {
        // A group is drawn whole or not at all: with two sections, a group ending at index 2 is
        // skipped, since 2 >= 2.
        if (group.last >= count()) continue;
        // Viewport positions make the title follow horizontal scrolling.
        const int left = sectionViewportPosition(group.first);
        const int right = sectionViewportPosition(group.last) + sectionSize(group.last);
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.rect = QRect(left, 0, right - left, height() / 2);
        option.text = group.title;
        option.textAlignment = Qt::AlignCenter;
        option.section = group.first;
        option.position = QStyleOptionHeader::Middle;
        style()->drawControl(QStyle::CE_Header, &option, &painter, this);
    }
}

}  // namespace varnolt
