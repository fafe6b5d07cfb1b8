/*
 * Builds bars of sunken labels in a row, and a progress bar that can be laid over one of the
 * labels. The panels sit in a layout, while the progress bar is only a child of the bar, so
 * PlaceOverPanel has to copy a panel's geometry to it.
 */
#include "gui/status_panels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace varnolt {

namespace {

const QColor kProgressColour(128, 0, 128);

}  // namespace

StatusPanels::StatusPanels(const std::vector<int>& widths, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->setSpacing(2);
    bool stretched = false;
    for (const int width : widths) {
        auto* label = new QLabel(this);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setTextFormat(Qt::PlainText);
        label->setIndent(3);
        // A panel as wide as any screen takes what is left of the bar.
        if (width >= 5000) {
            label->setMinimumWidth(0);
            // This panel keeps Qt's default maximum width, by which SetText later tells it from a
            // fixed one.
            label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            layout->addWidget(label, 1);
            stretched = true;
        } else {
            label->setFixedWidth(width);
            layout->addWidget(label);
        }
        panels_.push_back(label);
    }
    // With no stretching panel, as in the position bar, the spare width goes behind the panels and
    // keeps them at the left.
    if (!stretched) layout->addStretch(1);
    setFixedHeight(fontMetrics().height() + 8);
}

QLabel* StatusPanels::Panel(int panel) const {
    // Panels count from 1, so 0 and Count() + 1 both give nullptr; SetText then does nothing and
    // Text answers an empty string.
    if (panel < 1 || panel > Count()) return nullptr;
    return panels_[static_cast<std::size_t>(panel - 1)];
}

void StatusPanels::SetText(int panel, const QString& text) {
    QLabel* label = this->Panel(panel);
    if (label == nullptr) return;
    label->setText(text);
    // A fixed panel grows to what it has to show ("1175216:1175216" was cut at both ends),
    // and keeps that width, so that the bar does not jump from row to row.
    if (label->maximumWidth() >= QWIDGETSIZE_MAX) return;
    // The text plus indent and frame on both sides and 2 spare pixels: a text of 120 pixels in a
    // frame 1 pixel wide needs 120 + 6 + 2 + 2 = 130, so a panel of 100 grows to 130.
    const int needed = label->fontMetrics().horizontalAdvance(text) + 2 * label->indent() +
                       2 * label->frameWidth() + 2;
    if (needed > label->width()) label->setFixedWidth(needed);
}

QString StatusPanels::Text(int panel) const {
    const QLabel* label = this->Panel(panel);
    return label ? label->text() : QString();
}

StatusPanels* MakePositionBar(QWidget* parent) {
    auto* bar = new StatusPanels({100, 200}, parent);
    bar->setObjectName(QStringLiteral("positionBar"));
    bar->Panel(1)->setAlignment(Qt::AlignCenter);
    return bar;
}

StatusPanels* MakeCounterBar(QWidget* parent) {
    auto* bar = new StatusPanels({100, 100, 100, 100, 5000}, parent);
    bar->setObjectName(QStringLiteral("counterBar"));
    bar->SetText(1, QStringLiteral("Пустых:"));
    bar->SetText(3, QStringLiteral("Неверных:"));
    return bar;
}

QProgressBar* MakePanelProgressBar(StatusPanels* bar) {
    auto* progress = new QProgressBar(bar);
    progress->setObjectName(QStringLiteral("progressBar"));
    progress->setTextVisible(false);
    QPalette palette = progress->palette();
    palette.setColor(QPalette::Highlight, kProgressColour);
    progress->setPalette(palette);
    progress->hide();
    return progress;
}

void PlaceOverPanel(QProgressBar* progress, StatusPanels* bar, int panel) {
    QLabel* label = bar->Panel(panel);
    if (label == nullptr) return;
    // Applies pending layout changes first, such as a panel just widened by SetText; otherwise the
    // label's old position would be read. The result is a snapshot, so a later change of the bar's
    // layout needs another call.
    bar->layout()->activate();
    progress->setGeometry(label->x(), 1, label->width(), bar->height() - 1);
    progress->raise();
}

}  // namespace varnolt
