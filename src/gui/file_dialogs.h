// Open and save file dialogs over Qt's file dialogs. They open in LastFileFolder, keep
// the process's current directory, and give a typed name without extension the
// extension of the chosen filter entry.
#pragma once

#include <QStringList>
#include <string>

class QWidget;

namespace varnolt {

// The folder the next file dialog opens in: empty at start, the current directory after
// the first dialog, the folder of the chosen file after each choice.
std::string& LastFileFolder();

// The extension rule: when the file name of path has no "." and the filter is set, the
// pattern of entry selectedIndex (1-based; the pattern is field 2 x index of the filter
// split at "|") gives the text after its first "."; when that is not empty and has no
// wildcard, "." and it are appended.
std::string ApplyFilterExtension(const std::string& path, const std::string& filter,
                                 int selectedIndex);

// "Desc|*.a;*.b|..." as Qt name filters "Desc (*.a *.b)"; a description that already
// ends in "(...)" keeps its text and gets the entry's real patterns.
QStringList ToQtNameFilters(const std::string& filter);

// The chosen path, or the empty text when cancelled. filterIndex counts from 1.
std::string ChooseFile(QWidget* owner, const std::string& title, const std::string& filter,
                       const std::string& initialName, int filterIndex);
// As ChooseFile; asks before overwriting an existing file.
std::string ChooseSaveFile(QWidget* owner, const std::string& title, const std::string& filter,
                           const std::string& initialName, int filterIndex);

// Qt's folder dialog: the chosen folder without a trailing separator (the root stays
// "/"), or the empty text.
std::string ChooseFolderQt(QWidget* owner, const std::string& caption,
                           const std::string& initialFolder);

}  // namespace varnolt
