// Shortcuts to the program on the desktop and in the start-up folder, written as
// freedesktop desktop entries (".desktop": Name, Exec, Path, Comment), and the
// registration of the application's class in the classes root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt {

// Folder identifiers as the callers know them.
inline constexpr int kFolderDesktop = 0;
inline constexpr int kFolderStartup = 29;
inline constexpr std::string_view kShortcutExtension = ".desktop";

// The desktop folder the desktop names, whether it exists or not: XDG_DESKTOP_DIR of
// user-dirs.dirs (as `xdg-user-dir DESKTOP` reads it), else ~/Desktop; "" without a home.
std::string DesktopFolder();
// The desktop (DesktopFolder(), only when it exists) or the start-up folder
// ($XDG_CONFIG_HOME/autostart, created when missing); else "".
std::string SpecialFolderPath(int folder);

struct ShortcutInfo {
    std::string shortcutPath;
    std::string targetPath;
    std::string arguments;  // as one command-line text, quoted where needed
    std::string workingFolder;
    std::string description;
    std::string iconLocation;
    int iconIndex = 0;
    int hotKey = 0;
    int showCommand = 1;  // shown normally
};

// What a shortcut file says; only shortcutPath is set when it is not a readable entry.
ShortcutInfo ReadShortcut(const std::string& shortcutPath);

struct ShortcutResult {
    bool saved = false;
    std::string error;  // when not saved: which folder or file failed and why
};

// Writes <desktop>/<name>.desktop, replacing a file of that name. An empty folder is the
// current one, an empty description the name; an empty name is the target's file name up
// to its first dot. A name that would leave the folder ("/" in it) is refused. A missing
// desktop folder is created when makeDesktop is set (the menu command: a desktop never
// opened may have none yet), else it fails the call.
ShortcutResult SaveDesktopShortcut(std::string_view target, std::string_view name,
                                   std::string_view folder, std::string_view description,
                                   std::string_view arguments, bool makeDesktop);
// SaveDesktopShortcut without making the desktop folder, answering only whether it was
// saved (the service keywords).
bool CreateDesktopShortcut(std::string_view target, std::string_view name, std::string_view folder,
                           std::string_view description, std::string_view arguments);
// <start-up>/<program's file name up to its first dot>.desktop, working in the program's
// folder.
bool CreateStartupShortcut(std::string_view program, std::string_view arguments);
bool DeleteDesktopShortcut(std::string_view name);
// Deletes every shortcut of the folder whose target equals target (case ignored); true
// when the last of them was deleted, false when none points to it.
bool DeleteShortcutsToTarget(int folder, std::string_view target);

// The Exec text of a desktop entry for a target and its arguments, and back.
std::string DesktopExecLine(std::string_view target, std::string_view arguments);
// Joins arguments into one command-line text that SplitCommandArguments splits back.
std::string JoinCommandArguments(const std::vector<std::string>& arguments);

}  // namespace varnolt
