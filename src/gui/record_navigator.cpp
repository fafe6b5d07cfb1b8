/*
 * Provides four step buttons and the arithmetic for where a step leads. The widget knows neither
 * the current row nor the count: it only emits stepRequested, and RecordStepTarget turns a step
 * into a row number.
 */
#include "gui/record_navigator.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <algorithm>

namespace varnolt {

RecordNavigator::RecordNavigator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("navigator"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->setSpacing(0);
    const struct {
        const char* name;
        const char* text;
        const char* hint;
        RecordStep step;
    } kButtons[] = {{"firstRecord", "|◀", "Первая запись", RecordStep::First},
                    {"priorRecord", "◀", "Предыдущая запись", RecordStep::Prior},
                    {"nextRecord", "▶", "Следующая запись", RecordStep::Next},
                    {"lastRecord", "▶|", "Последняя запись", RecordStep::Last}};
    for (const auto& item : kButtons) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(item.name));
        button->setText(QString::fromUtf8(item.text));
        button->setToolTip(QString::fromUtf8(item.hint));
        button->setFixedSize(28, 22);
        // A click leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        // Copied because the lambda outlives kButtons, which is gone when the constructor returns.
        const RecordStep step = item.step;
        connect(button, &QToolButton::clicked, this, [this, step] { emit stepRequested(step); });
        layout->addWidget(button);
    }
    layout->addStretch(1);
}

int RecordStepTarget(RecordStep step, int current, int count) {
    int target = count;
    switch (step) {
        case RecordStep::First:
            target = 1;
            break;
        case RecordStep::Prior:
            target = current - 1;
            break;
        case RecordStep::Next:
            target = current + 1;
            break;
        case RecordStep::Last:
            target = count;
            break;
    }
    // Steps past either end stay on the end row: Prior from row 1 gives 0 and becomes 1, Next from
    // row 5 of 5 gives 6 and becomes 5. count must be at least 1, as std::clamp requires a lower
    // bound no greater than the upper one.
    return std::clamp(target, 1, count);
}

}  // namespace varnolt
