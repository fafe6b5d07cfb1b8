/*
 * Lists processes by reading /proc and starts, checks and reaps child processes. Snapshots and
 * liveness checks both take their facts from the status text, which is read whole and then
 * searched line by line. A child begins in StartChild. Its caller then either polls ChildEnded
 * until that returns true or hands the id to DetachChild. Detached ids wait in one list behind one
 * mutex, and they leave it only through ReapDetachedChildren, which has to be called again while
 * children are still running.
 */
#include "platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace varnolt {

namespace {

// Reads until end of file, since files under /proc report no useful size. Reading stops once more
// than 1 MiB has been gathered. False means only that the open failed; a read error ends the loop
// and leaves what was gathered so far.
bool ReadSmallFile(const std::string& path, std::string& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > 1 << 20) break;
    }
    close(fd);
    return true;
}

// The value of "Field:" in /proc/<pid>/status, up to the end of its line.
std::string StatusField(const std::string& status, std::string_view field) {
    std::size_t pos = 0;
    while (pos < status.size()) {
        const std::size_t end = std::min(status.find('\n', pos), status.size());
        const std::string_view line(status.data() + pos, end - pos);
        // The name must start the line and be followed at once by the colon, so a longer field
        // with the same beginning does not match. For "VmRSS:\t  1234 kB" the result is "1234 kB".
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            std::string_view value = line.substr(field.size() + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            return std::string(value);
        }
        pos = end + 1;
    }
    return {};
}

// readlink writes no terminator, so the string is built from the returned length. The kernel adds
// " (deleted)" once the file is unlinked; cutting it keeps the path and name of a program whose
// executable was replaced while running.
std::string ExeLink(int pid) {
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

// The lock and the list are function statics, built on first use, so they do not depend on the
// order in which static objects of other files are set up. Detached() may be touched only while
// this lock is held.
std::mutex& DetachedLock() {
    static std::mutex lock;
    return lock;
}

std::vector<int>& Detached() {
    static std::vector<int> pids;
    return pids;
}

bool HasZero(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

}  // namespace

std::vector<ProcessEntry> SnapshotProcesses() {
    std::vector<ProcessEntry> entries;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return entries;
    const uid_t self = geteuid();
    std::string status;
    while (const dirent* item = readdir(dir)) {
        const char* name = item->d_name;
        if (name[0] < '1' || name[0] > '9') continue;
        char* end = nullptr;
        const long pid = std::strtol(name, &end, 10);
        // The whole name must be a number. The upper bound also keeps the later cast to int in
        // range.
        if (*end != '\0' || pid <= 0 || pid > 1 << 24) continue;
        const std::string base = "/proc/" + std::string(name);
        if (!ReadSmallFile(base + "/status", status)) continue;  // gone meanwhile
        ProcessEntry entry;
        entry.pid = static_cast<int>(pid);
        entry.exePath = ExeLink(entry.pid);
        if (!entry.exePath.empty()) {
            entry.name = entry.exePath.substr(entry.exePath.find_last_of('/') + 1);
        } else {
            entry.name = StatusField(status, "Name");
        }
        // The owner's own processes (all of them for root) can be queried; the resident
        // size exists only for processes with a user address space.
        const std::string uid = StatusField(status, "Uid");
        // The Uid line lists several ids. strtol stops after the first, the real one, and a
        // missing line gives -1, which matches no ordinary user.
        const long realUid = uid.empty() ? -1 : std::strtol(uid.c_str(), nullptr, 10);
        const std::string rss = StatusField(status, "VmRSS");
        if ((self == 0 || realUid == static_cast<long>(self)) && !rss.empty()) {
            entry.opened = true;
            entry.residentKb = std::strtol(rss.c_str(), nullptr, 10);
        }
        entries.push_back(std::move(entry));
    }
    closedir(dir);
    return entries;
}

bool ProcessAlive(int pid) {
    if (pid <= 0) return false;
    std::string status;
    // If the process goes away after the open, the status text may be empty. The Tgid comparison
    // below then fails, and the process counts as ended.
    if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/status", status)) return false;
    // A thread id also opens a /proc entry; only a process's own id is a process.
    if (StatusField(status, "Tgid") != std::to_string(pid)) return false;
    const std::string state = StatusField(status, "State");
    // State begins with one letter, as in "S (sleeping)"; Z marks a zombie and X a dead process.
    return !state.empty() && state[0] != 'Z' && state[0] != 'X';
}

int StartChild(const ChildStart& start, int* error) {
    *error = 0;
    if (start.program.empty()) {
        *error = ENOENT;
        return 0;
    }
    // A zero byte would silently cut the C string, and a '=' inside a name would define a
    // different variable, so both are refused before anything is started.
    bool bad = HasZero(start.program) || HasZero(start.workingFolder);
    for (const auto& arg : start.arguments) bad = bad || HasZero(arg);
    for (const auto& [name, value] : start.environment)
        bad = bad || name.empty() || HasZero(name) || HasZero(value) ||
              name.find('=') != std::string::npos;
    if (bad) {
        *error = EINVAL;
        return 0;
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(start.program.c_str()));
    for (const auto& arg : start.arguments) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // All strings are built before any pointer to them is taken, because growth of this vector
    // would move them and leave envp dangling. The same goes for argv, which points into start and
    // needs it unchanged until the spawn returns.
    std::vector<std::string> added;
    for (const auto& [name, value] : start.environment) added.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        // Names are compared in full up to '=', so replacing PATH leaves PATHEXT alone. Inherited
        // entries that are replaced are skipped, and the new text is appended after the rest.
        const bool replaced = std::any_of(start.environment.begin(), start.environment.end(),
                                          [&](const auto& pair) { return pair.first == name; });
        if (!replaced) envp.push_back(*entry);
    }
    for (auto& text : added) envp.push_back(text.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    const int fds[3] = {start.stdinFd, start.stdoutFd, start.stderrFd};
    // dup2 makes a copy without the close-on-exec flag, so a descriptor the parent opened with it
    // still reaches the child. Targets with -1 get no action and stay inherited.
    for (int target = 0; target < 3; ++target)
        if (fds[target] >= 0) posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    if (!start.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, start.workingFolder.c_str());
    // The child starts with default signal handling and nothing blocked, whatever this
    // process has set up for itself.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags the signal set and the mask stored above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const int result =
        posix_spawn(&pid, start.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (result != 0) {
        *error = result;
        return 0;
    }
    return pid;
}

// A child that exits with 3 gives 3; one killed by signal 9 gives 137. A status that is neither an
// exit nor a signal death gives -1.
int ExitCodeOfStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// WNOHANG makes this a poll: waitpid returns 0 while the child runs. A true result uses up the
// status, so the caller must keep the code; asking again for the same id would report -1 or
// concern a new child that got this number.
bool ChildEnded(int pid, int* exitCode) {
    int status = 0;
    for (;;) {
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid) {
            *exitCode = ExitCodeOfStatus(status);
            return true;
        }
        if (result == 0) return false;
        if (errno == EINTR) continue;
        *exitCode = -1;  // not our child (or reaped elsewhere): nothing to wait for
        return true;
    }
}

// Ids of zero or below are dropped, which lets the 0 of a failed StartChild pass through. waitpid
// would otherwise take them as a request for a whole group of children. Once an id is detached,
// its exit code belongs to the reaper and is discarded.
void DetachChild(int pid) {
    if (pid <= 0) return;
    const std::lock_guard lock(DetachedLock());
    Detached().push_back(pid);
}

void ReapDetachedChildren() {
    const std::lock_guard lock(DetachedLock());
    auto& pids = Detached();
    // The predicate itself reaps, and remove_if applies it exactly once to each id. Running
    // children stay in the list for the next call.
    pids.erase(std::remove_if(pids.begin(), pids.end(),
                              [](int pid) {
                                  int code = 0;
                                  return ChildEnded(pid, &code);
                              }),
               pids.end());
}

}  // namespace varnolt
