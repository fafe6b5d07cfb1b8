// The row chooser above the message preview: "Просмотр для:", the row's number among the
// recipients shown and its address. The page is shown filled with that recipient's data;
// choosing another row makes it the current recipient, whom the test send writes to.
#pragma once

#include <QWidget>
#include <string>

class QLabel;
class QSpinBox;

namespace varnolt {

class PreviewChooser : public QWidget {
    Q_OBJECT
public:
    explicit PreviewChooser(QWidget* parent);

    // `rows` recipients shown, `row` (from 0, -1 for none) current, with its address.
    void ShowRow(int rows, int row, const std::string& address);
    // A problem filling the page for this row (an empty field), or empty.
    void ShowProblem(const std::string& text);

    QSpinBox* RowBox() const { return rowBox_; }
    QLabel* AddressLabel() const { return address_; }
    QLabel* ProblemLabel() const { return problem_; }

signals:
    // The person chose visible row `row` (from 0).
    void rowChosen(int row);

private:
    QSpinBox* rowBox_ = nullptr;
    QLabel* address_ = nullptr;
    QLabel* problem_ = nullptr;
    bool showing_ = false;
};

}  // namespace varnolt
