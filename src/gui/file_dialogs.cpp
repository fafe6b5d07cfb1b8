/*
 * Runs Qt's file and folder dialogs through WaitForDialog and translates between the program's
 * "description|pattern" filter text and Qt's name filters. ChooseFile and ChooseSaveFile share
 * RunFileDialog, which opens in LastFileFolder, updates it after a choice and puts the process's
 * current directory back. The position of an entry in the Qt list leads back to its pattern and so
 * to the extension for a name typed without one. ChooseFolderQt works apart from this: it neither
 * reads nor changes LastFileFolder.
 */
#include "gui/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <filesystem>
#include <system_error>

#include "gui/dialog_support.h"
#include "support/text.h"

namespace varnolt {

std::string& LastFileFolder() {
    // One text shared by the open and save dialogs; callers change it through the returned
    // reference.
    static std::string folder;
    return folder;
}

namespace {

// Pattern of filter entry index (1-based), or empty.
std::string FilterPattern(const std::string& filter, int index) {
    if (filter.empty() || index < 1) return {};
    // Descriptions and patterns alternate, so entry 1 has its pattern in field 2 and entry 2 in
    // field 4. Index 0, which the callers get for a filter not found in the list, has already
    // given the empty text.
    return ExtractToken(filter, 2 * index, "|");
}

// Extension of a pattern: the text after its first ".", or empty when it has a wildcard.
QString PatternExtension(const std::string& pattern) {
    const std::size_t dot = pattern.find('.');
    if (dot == std::string::npos) return {};
    const std::string ext = pattern.substr(dot + 1);
    // "*.txt" gives "txt" and "*.tar.gz" gives "tar.gz". "*.*" leaves "*", and "*.a;*.b" leaves
    // "a;*.b"; both hold a wildcard and give no extension.
    if (ext.empty() || ext.find_first_of("*?") != std::string::npos) return {};
    return ToQString(ext);
}

std::string CurrentDirectory() {
    std::error_code error;
    const auto path = std::filesystem::current_path(error);
    // A failure becomes the empty text, which RestoreDirectory takes as nothing to restore.
    return error ? std::string() : path.string();
}

void RestoreDirectory(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code error;
    std::filesystem::current_path(folder, error);
}

std::string RunFileDialog(QWidget* owner, bool save, const std::string& title,
                          const std::string& filter, const std::string& initialName,
                          int filterIndex) {
    const std::string remembered = CurrentDirectory();
    if (LastFileFolder().empty()) LastFileFolder() = remembered;

    // The owner may be destroyed during the wait and take the dialog with it; the QPointer then
    // turns null, which is checked before the choice is read.
    QPointer<QFileDialog> dialog = new QFileDialog(owner);
    dialog->setObjectName(save ? QStringLiteral("SaveDialog") : QStringLiteral("OpenDialog"));
    // The selected files and filter are read after the dialog has closed, so closing must not
    // delete it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    dialog->setDirectory(ToQString(LastFileFolder()));
    if (!title.empty()) dialog->setWindowTitle(ToQString(title));
    const QStringList nameFilters = ToQtNameFilters(filter);
    if (!nameFilters.isEmpty()) {
        dialog->setNameFilters(nameFilters);
        if (filterIndex >= 1 && filterIndex <= nameFilters.size()) {
            dialog->selectNameFilter(nameFilters.at(filterIndex - 1));
        }
        // Qt adds the default suffix before its overwrite question, so the question is
        // about the file that will really be written.
        auto updateSuffix = [dialog, nameFilters, filter](const QString& selected) {
            if (!dialog) return;
            // An unknown filter gives -1 + 1 = 0, hence an empty pattern, which clears the suffix
            // left by the filter before.
            const int index = static_cast<int>(nameFilters.indexOf(selected)) + 1;
            dialog->setDefaultSuffix(PatternExtension(FilterPattern(filter, index)));
        };
        // The first filter was selected before the signal was connected, so its suffix is set by
        // hand.
        updateSuffix(dialog->selectedNameFilter());
        QObject::connect(dialog.data(), &QFileDialog::filterSelected, dialog.data(), updateSuffix);
    }
    if (!initialName.empty()) dialog->selectFile(ToQString(initialName));

    const int result = WaitForDialog(dialog);
    std::string chosen;
    if (dialog && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
        chosen = ToStdString(dialog->selectedFiles().constFirst());
        const int selected =
            static_cast<int>(nameFilters.indexOf(dialog->selectedNameFilter())) + 1;
        // The suffix rule runs once more for a path that came back without one; a name that
        // already has a "." passes unchanged, so nothing is added twice.
        chosen = ApplyFilterExtension(chosen, filter, selected);
        LastFileFolder() = ToStdString(QFileInfo(ToQString(chosen)).absolutePath());
    }
    delete dialog.data();
    // Runs after a cancelled dialog too, undoing any change of directory made during the wait.
    RestoreDirectory(remembered);
    return chosen;
}

}  // namespace

std::string ApplyFilterExtension(const std::string& path, const std::string& filter,
                                 int selectedIndex) {
    if (filter.empty()) return path;
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Just the last part of the path counts: with "*.txt", "/data.d/report" becomes
    // "/data.d/report.txt", while "report.old" stays as it is.
    if (name.find('.') != std::string::npos) return path;
    const QString ext = PatternExtension(FilterPattern(filter, selectedIndex));
    if (ext.isEmpty()) return path;
    return path + "." + ToStdString(ext);
}

QStringList ToQtNameFilters(const std::string& filter) {
    QStringList result;
    if (filter.empty()) return result;
    const int count = TokenCount(filter, "|");
    // A last description without a pattern is dropped. Each full pair adds exactly one filter, so
    // entry k stands at position k - 1; RunFileDialog relies on this in both directions.
    for (int i = 1; i + 1 <= count; i += 2) {
        QString description = ToQString(ExtractToken(filter, i, "|")).trimmed();
        QString pattern = ToQString(ExtractToken(filter, i + 1, "|")).trimmed();
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (description.endsWith(QLatin1Char(')'))) {
            // "Text (*.txt)|*.txt;*.log" becomes "Text (*.txt *.log)": the old bracket is cut so
            // that the patterns don't appear twice.
            const auto open = description.lastIndexOf(QLatin1Char('('));
            if (open >= 0) description = description.left(open).trimmed();
        }
        if (description.isEmpty()) description = pattern;
        // The two-argument arg() fills both places in one pass, so a "%2" inside a description is
        // not replaced.
        result << QStringLiteral("%1 (%2)").arg(description, pattern);
    }
    return result;
}

std::string ChooseFile(QWidget* owner, const std::string& title, const std::string& filter,
                       const std::string& initialName, int filterIndex) {
    return RunFileDialog(owner, false, title, filter, initialName, filterIndex);
}

std::string ChooseSaveFile(QWidget* owner, const std::string& title, const std::string& filter,
                           const std::string& initialName, int filterIndex) {
    return RunFileDialog(owner, true, title, filter, initialName, filterIndex);
}

std::string ChooseFolderQt(QWidget* owner, const std::string& caption,
                           const std::string& initialFolder) {
    QPointer<QFileDialog> dialog = new QFileDialog(owner);
    dialog->setObjectName(QStringLiteral("FolderDialog"));
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setWindowTitle(ToQString(caption));
    if (!initialFolder.empty()) dialog->setDirectory(ToQString(initialFolder));
    const int result = WaitForDialog(dialog);
    std::string chosen;
    if (dialog && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
        // "/home/user/" becomes "/home/user"; the size test keeps the root "/" from becoming
        // empty.
        QString folder = dialog->selectedFiles().constFirst();
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
        chosen = ToStdString(folder);
    }
    delete dialog.data();
    return chosen;
}

}  // namespace varnolt
