/*
 * Works out folder paths from environment variables, with the account's home as fallback, makes
 * folders on request and locates the running binary. The base folders feed the program's own
 * folders, and an unknown home passes up through them as an empty string, so it can't turn into a
 * path at the root such as "/.config".
 */
#include "platform/user_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace varnolt {

namespace {

// A relative value counts as unset, as the XDG rules ask: "conf" gives an empty string and the
// caller falls back.
std::string EnvAbsolute(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

}  // namespace

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    // The strings in entry point into this buffer, so pw_dir has to be copied into the result
    // before the buffer goes.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}

std::string ConfigHome() {
    std::string path = EnvAbsolute("XDG_CONFIG_HOME");
    if (!path.empty()) return path;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

std::string DataHome() {
    std::string path = EnvAbsolute("XDG_DATA_HOME");
    if (!path.empty()) return path;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string ConfigFolder() {
    const std::string base = ConfigHome();
    return base.empty() ? std::string() : base + "/varnolt";
}

std::string DataFolder() {
    const std::string base = DataHome();
    return base.empty() ? std::string() : base + "/varnolt";
}

std::string SystemConfigFolder() {
    if (const char* value = std::getenv("VARNOLT_SYSTEM_CONFIG"); value != nullptr && value[0])
        return value;
    return "/etc/varnolt";
}

bool MakeFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const std::size_t slash = path.find_last_of('/');
    // Parents come first. For "/a/b/c" with just "/a" present, the inner call makes "/a/b" before
    // mkdir makes "c"; slash > 0 ends the climb below the root.
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), mode))
        return false;
    // EEXIST means someone else made the entry after the stat above, so a second stat decides
    // whether it is a folder.
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST)
        return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    return false;
}

std::string OwnExecutablePath() {
    std::vector<char> buffer(4096);
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string OwnExecutableFolder() {
    const std::string path = OwnExecutablePath();
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace varnolt
