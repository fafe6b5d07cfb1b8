// The settings dialog TDoc1: subject, sender address, password, SMTP server and port,
// the clean-up flag and the TLS requirement. It edits only Settings() in memory; the
// hive is written when the main window is destroyed.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace varnolt {

class TDoc1 : public QDialog {
    Q_OBJECT
public:
    // Asks for a password with the given caption; an empty answer means none. The
    // default is the password entry of the standard dialogs, owned by this dialog.
    using PasswordPrompt = std::function<std::string(const std::string& caption)>;

    explicit TDoc1(QWidget* owner = nullptr, PasswordPrompt prompt = {});
    ~TDoc1() override;

    // Creates the dialog owned by owner, shows it modally and destroys it when it
    // closes. Answers Accepted after Save, Rejected otherwise.
    static int execute(QWidget* owner = nullptr, PasswordPrompt prompt = {});
    // The dialog open at the moment, if any (tests).
    static TDoc1* current();

    QLineEdit* P1() const { return p1_; }
    QLineEdit* P2() const { return p2_; }
    QLineEdit* P3() const { return p3_; }
    QLineEdit* P4() const { return p4_; }
    QLineEdit* P5() const { return p5_; }
    QCheckBox* P6() const { return p6_; }
    QCheckBox* P7() const { return p7_; }  // SmtpTls
    QPushButton* B1() const { return b1_; }
    QPushButton* BB1() const { return bb1_; }
    QPushButton* BB3() const { return bb3_; }
    QFrame* panel() const { return panel_; }
    QStatusBar* statusStrip() const { return status_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FieldChange();
    void B1Click();
    void BB3Click();

    PasswordPrompt prompt_;
    QFrame* panel_ = nullptr;
    QLineEdit* p1_ = nullptr;
    QLineEdit* p2_ = nullptr;
    QLineEdit* p3_ = nullptr;
    QLineEdit* p4_ = nullptr;
    QLineEdit* p5_ = nullptr;
    QCheckBox* p6_ = nullptr;
    QCheckBox* p7_ = nullptr;
    QPushButton* b1_ = nullptr;
    QPushButton* bb1_ = nullptr;
    QPushButton* bb3_ = nullptr;
    QStatusBar* status_ = nullptr;
    static QPointer<TDoc1> current_;
};

}  // namespace varnolt
