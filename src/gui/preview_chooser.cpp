/*
 * Shows which row the preview is for and reports when the person picks another. Rows count from 0
 * outside and from 1 in the spin box, so ShowRow adds one and the signal takes it off again.
 */
#include "gui/preview_chooser.h"

#include <QBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>

namespace varnolt {

PreviewChooser::PreviewChooser(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("previewChooser"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    auto* caption = new QLabel(QStringLiteral("Просмотр для:"), this);
    layout->addWidget(caption);
    rowBox_ = new QSpinBox(this);
    rowBox_->setObjectName(QStringLiteral("previewRow"));
    rowBox_->setMinimumWidth(80);
    // Typing 125 reports one value when the entry is finished, not 1, 12 and 125 in turn.
    rowBox_->setKeyboardTracking(false);
    caption->setBuddy(rowBox_);
    layout->addWidget(rowBox_);
    address_ = new QLabel(this);
    address_->setObjectName(QStringLiteral("previewAddress"));
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(address_);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("previewProblem"));
    problem_->setStyleSheet(QStringLiteral("QLabel { color: #b00000; }"));
    layout->addWidget(problem_, 1);
    connect(rowBox_, &QSpinBox::valueChanged, this, [this](int value) {
        if (!showing_) emit rowChosen(value - 1);
    });
}

void PreviewChooser::ShowRow(int rows, int row, const std::string& address) {
    // Both setRange and setValue can emit valueChanged: shrinking from 250 rows to 10 pulls a
    // value of 125 down to 10. The flag keeps such changes from going out as rowChosen.
    showing_ = true;
    rowBox_->setEnabled(rows > 0);
    // The range has to come before the value, which would otherwise be clamped to the old limits.
    // Without rows it is 0 to 0, and row -1 shows as 0.
    rowBox_->setRange(rows > 0 ? 1 : 0, std::max(rows, 0));
    rowBox_->setValue(row + 1);
    showing_ = false;
    address_->setText(QString::fromStdString(address));
}

// ShowRow leaves this label alone, so an old problem stays until an empty text is passed here.
void PreviewChooser::ShowProblem(const std::string& text) {
    problem_->setText(QString::fromStdString(text));
}

}  // namespace varnolt
