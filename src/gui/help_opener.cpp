/*
 * Passes the help page to xdg-open in a child process and shows it in a text browser window when
 * that tool is missing, cannot start, crashes or ends with a nonzero code.
 */
#include "gui/help_opener.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QUrl>
#include <filesystem>
#include <string>

#include "program/lifecycle.h"

namespace varnolt {

HelpOpener::HelpOpener(QWidget* owner) : QObject(owner), owner_(owner) {}

void HelpOpener::Open() {
    std::error_code ec;
    const std::filesystem::path help = std::filesystem::absolute(kHelpPageFile, ec);
    const QString page = QString::fromStdString(ec ? std::string(kHelpPageFile) : help.string());
    // The desktop's browser when there is one; else, or when it fails, our own view.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        ShowHere(page);
        return;
    }
    // Each call gets its own process object, which is deleted once it has finished or failed to
    // start.
    auto* open = new QProcess(this);
    open->setProgram(opener);
    open->setArguments({page});
    connect(open, &QProcess::finished, this,
            [this, open, page](int code, QProcess::ExitStatus status) {
                open->deleteLater();
                if (status != QProcess::NormalExit || code != 0) ShowHere(page);
            });
    connect(open, &QProcess::errorOccurred, this, [this, open, page](QProcess::ProcessError error) {
        // A process that never started emits no finished signal, so that case is handled here. A
        // crash emits both signals and is left to the handler above, or the page would be shown
        // twice.
        if (error != QProcess::FailedToStart) return;
        open->deleteLater();
        ShowHere(page);
    });
    open->start();
}

void HelpOpener::ShowHere(const QString& page) {
    if (view_ == nullptr) {
        view_ = new QTextBrowser(owner_);
        view_->setObjectName(QStringLiteral("helpView"));
        // Qt::Window keeps it a separate window although it has a parent.
        view_->setWindowFlags(Qt::Window);
        view_->setWindowTitle(QStringLiteral("Справка"));
        view_->setOpenExternalLinks(true);
        view_->resize(640, 520);
    }
    view_->setSource(QUrl::fromLocalFile(page));
    view_->show();
    view_->raise();
    view_->activateWindow();
}

}  // namespace varnolt
