// The row of buttons under the recipient grid that move to the first, previous, next and
// last recipient.
#pragma once

#include <QWidget>

namespace varnolt {

enum class RecordStep { First, Prior, Next, Last };

class RecordNavigator : public QWidget {
    Q_OBJECT
public:
    explicit RecordNavigator(QWidget* parent);

signals:
    void stepRequested(RecordStep step);
};

// The row a step leads to from row `current` (1-based) of `count` rows, kept within them.
int RecordStepTarget(RecordStep step, int current, int count);

}  // namespace varnolt
