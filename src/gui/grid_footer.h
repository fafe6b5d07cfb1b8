// The footer row under a data grid: one cell per column, aligned with the grid's columns
// as they are resized and scrolled, showing the record store's footer for that column
// (the count of visible rows, a total).
#pragma once

#include <QWidget>
#include <functional>

class QTableView;

namespace varnolt {

class GridFooter : public QWidget {
    Q_OBJECT
public:
    // text: the footer of a model column (empty for none).
    GridFooter(QTableView* view, std::function<QString(int column)> text,
               QWidget* parent = nullptr);
    void SetBoldColumn(int column) { boldColumn_ = column; }
    QString Text(int column) const { return text_(column); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTableView* view_;
    std::function<QString(int)> text_;
    int boldColumn_ = -1;
};

}  // namespace varnolt
