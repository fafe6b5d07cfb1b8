/*
 * Writes, reads and deletes desktop-entry launchers in the desktop and autostart folders. A
 * command line passes through two layers on its way to a file: DesktopExecLine splits it and
 * quotes each argument for Exec, then EscapeValue escapes the finished value. ReadShortcut undoes
 * them in reverse order and joins the arguments back into the form SplitCommandArguments reads, so
 * a change to one side needs the matching change on the other. Both creating functions end in
 * WriteShortcut and SaveEntry, and deletion by target relies on ReadShortcut.
 */
#include "desktop/shortcuts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "desktop/process_runner.h"
#include "platform/user_paths.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace varnolt {

namespace {

bool IsFolder(const std::string& path) {
    // stat follows links, so a desktop folder that is a link to a folder is accepted.
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string CurrentFolder() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

std::string AbsolutePath(std::string_view path) {
    if (path.starts_with('/')) return std::string(path);
    while (path.starts_with("./")) path.remove_prefix(2);
    return CurrentFolder() + "/" + std::string(path);
}

// Cuts at the first dot, not the last: /opt/app.tar.gz gives app. A name that starts with a dot
// would leave nothing, so .profile is kept whole. A path ending in '/' gives an empty text, which
// UsableName refuses.
std::string FileStem(std::string_view path) {
    const std::string_view file = path.substr(path.find_last_of('/') + 1);
    const std::string_view stem = file.substr(0, file.find('.'));
    return std::string(stem.empty() ? file : stem);
}

// A '/' would place the file in another folder, and a null character would cut the path short when
// it reaches the system calls.
bool UsableName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Value escapes of the desktop-entry format.
std::string EscapeValue(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Line breaks have to be escaped because an entry holds one key per line; a raw one inside
        // a description would begin a new line of the file.
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case ' ':
                // Only a blank at the very start needs the escape, since readers skip blanks after
                // '='. Inner blanks stay, so a value of blank, a, blank, b is written as \sa b.
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string UnescapeValue(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        switch (text[++i]) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                // An unknown escape keeps both characters, so no text is lost from entries written
                // by other programs.
                out.push_back('\\');
                out.push_back(text[i]);
        }
    }
    return out;
}

// One Exec argument: quoted when it holds a reserved character; '%' doubled.
std::string ExecArgument(std::string_view arg) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    // An empty argument is written as a pair of quotes, otherwise it would disappear between the
    // blanks.
    const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
    if (quote) out.push_back('"');
    for (const char c : arg) {
        // Within quotes only these four characters take a backslash. The argument a $b becomes "a
        // \$b", quotes included, and EscapeValue later doubles that backslash in the file.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
        // A single '%' starts a field code, so 50% has to be written as 50%%.
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    if (quote) out.push_back('"');
    return out;
}

// Splits an (unescaped) Exec value into arguments; field codes are dropped.
std::vector<std::string> ParseExec(std::string_view exec) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    // Tells an argument that was nothing but a field code from one that was deliberately empty. So
    // app %f gives app alone, while app "" keeps its empty second argument.
    bool onlyFieldCode = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            if (inArgument && !(onlyFieldCode && current.empty())) args.push_back(current);
            current.clear();
            inArgument = false;
            onlyFieldCode = false;
            continue;
        }
        inArgument = true;
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted && c == '\\' && i + 1 < exec.size()) {
            current.push_back(exec[++i]);
        } else if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            if (code == '%') {
                current.push_back('%');
            } else if (current.empty()) {
                onlyFieldCode = true;  // %f, %U and the like stand for nothing here
            }
        } else {
            current.push_back(c);
        }
    }
    if (inArgument && !(onlyFieldCode && current.empty())) args.push_back(current);
    return args;
}

// Writes the entry beside its final name, then renames it over any earlier one.
bool SaveEntry(const std::string& path, const std::string& text, mode_t mode) {
    const std::string temp = path + ".tmp";
    // O_NOFOLLOW makes the open fail when the temporary name is a link, so the text cannot end up
    // in the file it points to.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    // The mode given to open is reduced by the umask and ignored for a file that already exists;
    // fchmod sets it exactly in both cases.
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) == 0;
    // close stands on the left so that it runs even after a failed write. Its own result counts
    // too, because some write errors are reported only then.
    ok = close(fd) == 0 && ok;
    // Both names lie in the same folder, so rename replaces the old entry in one step and a reader
    // sees either the old text or the new one.
    if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
    const int saved = errno;  // why it failed, for the message
    unlink(temp.c_str());
    errno = saved;
    return false;
}

bool WriteShortcut(const std::string& path, std::string_view name, std::string_view target,
                   std::string_view arguments, std::string_view description,
                   std::string_view folder, mode_t mode) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + EscapeValue(name) + "\n";
    text += "Comment=" + EscapeValue(description) + "\n";
    // The order matters: Exec quoting first, value escaping second. An argument a\b becomes "a\\b"
    // by the first and "a\\\\b" by the second.
    text += "Exec=" + EscapeValue(DesktopExecLine(target, arguments)) + "\n";
    text += "Path=" + EscapeValue(folder) + "\n";
    text += "Terminal=false\n";
    return SaveEntry(path, text, mode);
}

}  // namespace

std::string DesktopFolder() {
    const std::string home = HomeFolder();
    // What `xdg-user-dir DESKTOP` answers: XDG_DESKTOP_DIR of user-dirs.dirs, whose
    // "$HOME" stands for the home folder, else ~/Desktop.
    std::string desktop;
    std::ifstream dirs(ConfigHome() + "/user-dirs.dirs");
    std::string line;
    // When the file is missing the loop does not run and the default below applies. There is no
    // break, so the last usable line wins.
    while (std::getline(dirs, line)) {
        if (!line.starts_with("XDG_DESKTOP_DIR=")) continue;
        // 16 is the length of the prefix with its '='. With the home folder /home/u, a value of
        // "$HOME/Desk" loses its quotes and becomes /home/u/Desk.
        std::string value = line.substr(16);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::string plain;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Skips the backslash of a shell-style escape and keeps the character after it.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            plain.push_back(value[i]);
        }
        if (plain.starts_with("$HOME")) {
            desktop = home + plain.substr(5);
        } else if (plain.starts_with('/')) {
            desktop = plain;
        }
    }
    // Trailing slashes are then removed, because callers add their own, but a lone "/" is kept.
    if (desktop.empty() && !home.empty()) desktop = home + "/Desktop";
    while (desktop.size() > 1 && desktop.ends_with('/')) desktop.pop_back();
    return desktop;
}

// The two folders are treated differently: a missing desktop gives an empty text and is not
// created, while the autostart folder is made on demand, so asking for it can change the disk.
std::string SpecialFolderPath(int folder) {
    if (folder == kFolderDesktop) {
        const std::string desktop = DesktopFolder();
        return IsFolder(desktop) ? desktop : std::string();
    }
    if (folder == kFolderStartup) {
        const std::string config = ConfigHome();
        if (config.empty()) return {};
        const std::string autostart = config + "/autostart";
        return MakeFolders(autostart, 0700) ? autostart : std::string();
    }
    return {};
}

std::string DesktopExecLine(std::string_view target, std::string_view arguments) {
    std::string line = ExecArgument(target);
    // The arguments arrive in command-line quoting, where other escape rules hold than in Exec.
    // They are therefore taken apart and each one is quoted anew.
    for (const auto& arg : SplitCommandArguments(arguments)) {
        line.push_back(' ');
        line += ExecArgument(arg);
    }
    return line;
}

// The inverse of SplitCommandArguments: splitting the result gives the same arguments again. Text
// without blanks or quotes stays bare, backslashes included, since those are special only before a
// quote.
std::string JoinCommandArguments(const std::vector<std::string>& arguments) {
    std::string out;
    for (const auto& arg : arguments) {
        // An empty first argument has already put a pair of quotes into out, so this test does not
        // lose its separator.
        if (!out.empty()) out.push_back(' ');
        if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
            out += arg;
            continue;
        }
        out.push_back('"');
        std::size_t backslashes = 0;
        for (const char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                // The pending backslashes are doubled and one more escapes the quote: a backslash
                // followed by a quote is written as three backslashes and the quote, which the
                // splitter reads back as one and a literal quote.
                out.append(backslashes * 2 + 1, '\\');
            } else {
                out.append(backslashes, '\\');
            }
            backslashes = 0;
            out.push_back(c);
        }
        // The closing quote follows directly, so backslashes at the end must be doubled or the
        // last one would escape it.
        out.append(backslashes * 2, '\\');
        out.push_back('"');
    }
    return out;
}

// A file that cannot be opened gives a result with only shortcutPath set. When a key is repeated,
// the later line replaces the earlier one.
ShortcutInfo ReadShortcut(const std::string& shortcutPath) {
    ShortcutInfo info;
    info.shortcutPath = shortcutPath;
    std::ifstream file(shortcutPath);
    std::string line;
    bool inEntry = false;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            // Other groups, such as those for extra actions, may hold an Exec of their own, which
            // must not replace the main one.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry || line.starts_with('#')) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::size_t start = equals + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        // Blanks after '=' are skipped before unescaping, so a leading blank stored as \s
        // survives.
        const std::string value = UnescapeValue(std::string_view(line).substr(start));
        if (key == "Exec") {
            const auto args = ParseExec(value);
            if (!args.empty()) {
                info.targetPath = args.front();
                // The first argument is the target itself; only the rest is joined again.
                info.arguments =
                    JoinCommandArguments(std::vector<std::string>(args.begin() + 1, args.end()));
            }
        } else if (key == "Path") {
            info.workingFolder = value;
        } else if (key == "Comment") {
            info.description = value;
        } else if (key == "Icon") {
            info.iconLocation = value;
        }
    }
    return info;
}

ShortcutResult SaveDesktopShortcut(std::string_view target, std::string_view name,
                                   std::string_view folder, std::string_view description,
                                   std::string_view arguments, bool makeDesktop) {
    if (target.empty()) return {false, "Не указан файл программы."};
    const std::string fullTarget = AbsolutePath(target);
    const std::string shortcutName = name.empty() ? FileStem(fullTarget) : std::string(name);
    if (!UsableName(shortcutName))
        return {false, "Имя ярлыка «" + shortcutName + "» не годится для имени файла."};
    const std::string workFolder = folder.empty() ? CurrentFolder() : std::string(folder);
    const std::string comment = description.empty() ? shortcutName : std::string(description);
    // DesktopFolder is asked directly because SpecialFolderPath gives an empty text for a folder
    // that does not exist yet, and this function may create it.
    const std::string desktop = DesktopFolder();
    if (desktop.empty()) return {false, "Не найдена домашняя папка, а в ней рабочий стол."};
    std::error_code error;
    if (!IsFolder(desktop)) {
        if (!makeDesktop) return {false, "Папки рабочего стола " + desktop + " нет."};
        std::filesystem::create_directories(desktop, error);
        // The folder is checked again instead of trusting the return value of create_directories,
        // which tells whether something new was made and not whether the folder is there.
        if (!IsFolder(desktop)) {
            // Supplies a reason for the message when the call reported none and the path is still
            // no folder.
            if (!error) error = std::make_error_code(std::errc::not_a_directory);
            return {false,
                    "Папка рабочего стола " + desktop + " не создана: " + error.message() + "."};
        }
    }
    const std::string path = desktop + "/" + shortcutName + std::string(kShortcutExtension);
    // The failure message reads errno, so nothing that may change it should come between. The
    // execute bits matter because many desktops start a launcher lying on the desktop only when it
    // is executable; the autostart entry does without them.
    if (!WriteShortcut(path, shortcutName, fullTarget, arguments, comment, workFolder, 0755))
        return {false, "Файл " + path + " не записан: " + std::strerror(errno) + "."};
    return {true, {}};
}

bool CreateDesktopShortcut(std::string_view target, std::string_view name, std::string_view folder,
                           std::string_view description, std::string_view arguments) {
    // Only the outcome is passed on, and a missing desktop folder counts as a failure here.
    return SaveDesktopShortcut(target, name, folder, description, arguments, false).saved;
}

bool CreateStartupShortcut(std::string_view program, std::string_view arguments) {
    if (program.empty()) return false;
    const std::size_t slash = program.find_last_of('/');
    std::string folder =
        slash == std::string_view::npos ? std::string() : std::string(program.substr(0, slash));
    // The folder is empty in two cases: /tool has its slash at 0 and belongs to the root folder,
    // while a bare tool has no slash and gets the current folder.
    if (folder.empty()) folder = slash == 0 ? "/" : CurrentFolder();
    const std::string name = FileStem(program);
    if (!UsableName(name)) return false;
    // Asked for after the name has been checked, because this call may create the autostart
    // folder.
    const std::string startup = SpecialFolderPath(kFolderStartup);
    if (startup.empty()) return false;
    return WriteShortcut(startup + "/" + name + std::string(kShortcutExtension), name, program,
                         arguments, name, folder, 0644);
}

bool DeleteDesktopShortcut(std::string_view name) {
    if (!UsableName(name)) return false;
    const std::string desktop = SpecialFolderPath(kFolderDesktop);
    if (desktop.empty()) return false;
    const std::string path = desktop + "/" + std::string(name) + std::string(kShortcutExtension);
    struct stat info {};
    // lstat looks at the entry itself, so a link is removed as a link, even a broken one, and its
    // target stays.
    if (lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    return unlink(path.c_str()) == 0;
}

bool DeleteShortcutsToTarget(int folder, std::string_view target) {
    const std::string path = SpecialFolderPath(folder);
    if (path.empty() || target.empty()) return false;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    // The names are gathered before anything is deleted, since removing entries during a readdir
    // pass leaves it unspecified what the pass still returns.
    std::vector<std::string> files;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The size test skips a file whose whole name is the extension.
        if (name.size() > kShortcutExtension.size() && name.ends_with(kShortcutExtension))
            files.emplace_back(path + "/" + std::string(name));
    }
    closedir(dir);
    // Whole paths are compared without regard to case, so /opt/App also matches an entry for
    // /opt/app. The other side is the unquoted first argument of Exec, so the target is expected
    // without quotes or parameters.
    const std::string wanted = UpperText(target);
    bool result = false;
    bool any = false;
    for (const auto& file : files) {
        struct stat info {};
        if (lstat(file.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        if (UpperText(ReadShortcut(file).targetPath) != wanted) continue;
        any = true;
        result = unlink(file.c_str()) == 0;
    }
    // Finding no matching entry counts as false, like a failed deletion.
    return any && result;
}

}  // namespace varnolt
