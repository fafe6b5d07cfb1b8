// The status bars under the recipient grid: bars of sunken text panels, the position bar
// (the current row and its address), the counter bar (empty and invalid addresses, the
// run's status) and the progress bar laid over the counter bar's last panel.
#pragma once

#include <QWidget>
#include <vector>

class QLabel;
class QProgressBar;

namespace varnolt {

// A bar of fixed-width text panels (the last one takes the rest).
class StatusPanels : public QWidget {
    Q_OBJECT
public:
    // A width of 5000 or more stretches that panel over what is left of the bar.
    StatusPanels(const std::vector<int>& widths, QWidget* parent = nullptr);
    void SetText(int panel, const QString& text);  // 1-based
    QString Text(int panel) const;
    QLabel* Panel(int panel) const;
    int Count() const { return static_cast<int>(panels_.size()); }

private:
    std::vector<QLabel*> panels_;
};

// "N из M" centred in the first panel, the current address in the second.
StatusPanels* MakePositionBar(QWidget* parent);
// "Пустых:" count, "Неверных:" count, and the run's status in the last panel.
StatusPanels* MakeCounterBar(QWidget* parent);
// A hidden progress bar in the program's purple, a child of `bar`.
QProgressBar* MakePanelProgressBar(StatusPanels* bar);
// Lays `progress` over panel `panel` of `bar` as the bar is now laid out.
void PlaceOverPanel(QProgressBar* progress, StatusPanels* bar, int panel);

}  // namespace varnolt
