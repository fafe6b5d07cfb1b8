// A horizontal header with a second title row: a group title drawn over the sections it
// spans (the attachment grid's "Файл" over its two name columns). Sections outside any
// group take the full height.
#pragma once

#include <QHeaderView>
#include <QString>
#include <vector>

namespace varnolt {

class GroupedHeaderView : public QHeaderView {
    Q_OBJECT
public:
    struct Group {
        QString title;
        int first;  // logical sections, inclusive
        int last;
    };

    GroupedHeaderView(std::vector<Group> groups, QWidget* parent = nullptr);
    const std::vector<Group>& Groups() const { return groups_; }

protected:
    QSize sizeHint() const override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    const Group* GroupOf(int logicalIndex) const;
    std::vector<Group> groups_;
};

}  // namespace varnolt
