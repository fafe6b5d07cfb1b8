// The filter panel above the recipient grid (F3 shows and hides it): the grid of
// conditions and the three lights that apply, invert and cancel them. What the lights do
// is connected by the main window.
#pragma once

#include <QWidget>

class QToolButton;

namespace varnolt {

class ConditionGrid;

class FilterPanel : public QWidget {
    Q_OBJECT
public:
    explicit FilterPanel(QWidget* parent);

    ConditionGrid* Conditions() const { return conditions_; }
    QToolButton* ApplyButton() const { return apply_; }
    QToolButton* InvertButton() const { return invert_; }
    QToolButton* CancelButton() const { return cancel_; }

private:
    ConditionGrid* conditions_ = nullptr;
    QToolButton* apply_ = nullptr;
    QToolButton* invert_ = nullptr;
    QToolButton* cancel_ = nullptr;
};

}  // namespace varnolt
