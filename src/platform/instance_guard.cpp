/*
 * Lets running copies of the program find each other through a private per-user folder. Lock files
 * there act as named mutexes: a flock on an open descriptor is the ownership, kept in a
 * process-wide table until it is released or the process ends. Beside them each started listener
 * binds a socket; ListInstances asks the sockets of other processes for INFO, and
 * SendInstanceRequest sends FRONT or CLOSE. A listener answers only while Poll is called, running
 * the callback first and then replying. Both ends check through the kernel that the other belongs
 * to the same user.
 */
#include "platform/instance_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace varnolt {

namespace {

constexpr std::string_view kReplyMagic = "VARNOLT1";
constexpr std::string_view kSocketPrefix = "instance-";
constexpr std::string_view kSocketSuffix = ".sock";

// An existing folder is accepted, but lstat then has to show a real folder of this user with no
// rights for others: 0700 passes, while 0755 leaves 055 after the mask and is refused.
bool PrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) return false;
    return true;
}

std::string LockFileName(std::string_view name) {
    std::string file(name.empty() ? std::string_view("_") : name);
    // A slash would lead out of the folder, so "a/b" becomes "a_b.lock"; an empty name gives
    // "_.lock".
    for (char& c : file)
        if (c == '/' || c == '\0') c = '_';
    return file + ".lock";
}

// The mutexes this process owns (name -> lock file) and the ones it only opened.
struct HeldMutexes {
    std::mutex guard;
    // The descriptor carries the lock: closing it gives the mutex up.
    std::map<std::string, int, std::less<>> owned;
    std::vector<int> opened;
};

HeldMutexes& Mutexes() {
    static HeldMutexes held;
    return held;
}

// Opens the lock file and tries to lock it. keepWhenHeld: an opened but not owned file
// stays open.
InstanceMutexTake Take(std::string_view name, bool keepWhenHeld) {
    HeldMutexes& held = Mutexes();
    const std::lock_guard lock(held.guard);
    // flock treats a second open of the file as a stranger even within one process, so a mutex
    // already owned must be answered from the table.
    if (held.owned.find(name) != held.owned.end()) return InstanceMutexTake::Owned;
    const std::string folder = InstanceFolder();
    if (folder.empty()) return InstanceMutexTake::Unavailable;
    const std::string path = folder + "/" + LockFileName(name);
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor and with it the
    // lock.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return InstanceMutexTake::Unavailable;
    int result;
    while ((result = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result == 0) {
        held.owned.emplace(std::string(name), fd);
        return InstanceMutexTake::Owned;
    }
    const int error = errno;
    if (keepWhenHeld) {
        held.opened.push_back(fd);
    } else {
        close(fd);
    }
    return error == EWOULDBLOCK ? InstanceMutexTake::HeldByOther : InstanceMutexTake::Unavailable;
}

// Waits until fd is ready for events; false on timeout or error.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The time left is computed anew each round, so interrupted waits do not stretch the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd item{fd, events, 0};
        const int n = ::poll(&item, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE, which by
        // default ends the process.
        const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // sun_path holds 108 bytes on Linux, so 107 characters and the closing zero fit.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// One request on one connection: the request line, then the reply until the other side
// closes. errorOut tells a refused connection apart from a slow one.
bool Exchange(const std::string& socketPath, std::string_view request, int timeoutMs,
              std::string& reply, int& peerPid, int& errorOut) {
    reply.clear();
    peerPid = 0;
    errorOut = 0;
    sockaddr_un address{};
    if (!FillAddress(socketPath, address)) {
        errorOut = ENAMETOOLONG;
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        errorOut = errno;
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        errorOut = errno;
        return false;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies the peer's user and pid, so the pid does not depend on what the reply
    // claims. errorOut stays 0 here and on a timeout, which keeps ListInstances from removing the
    // socket.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid())
        return false;
    peerPid = peer.pid;
    if (!SendAll(fd, request)) return false;
    // Marks the end of the request for the listener, while the reply can still come back.
    shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        if (!WaitFor(fd, POLLIN, deadline)) return false;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
        if (reply.size() > 65536) return false;
    }
    return true;
}

// "VARNOLT1\0pid\0class\0title"
bool ParseReply(const std::string& reply, InstanceInfo& info) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // With "VARNOLT1", "421" and "Main" the cuts leave start at 9, 13 and 18; the rest is the
    // title, zeros included. The class name must therefore hold no zero. The pid field is passed
    // over, since Exchange reports the kernel's.
    for (int i = 0; i < 3; ++i) {
        const std::size_t zero = reply.find('\0', start);
        if (zero == std::string::npos) return false;
        parts.push_back(reply.substr(start, zero - start));
        start = zero + 1;
    }
    if (parts[0] != kReplyMagic) return false;
    info.className = parts[2];
    info.title = reply.substr(start);
    return true;
}

// "instance-421-0.sock" gives 421, as the digits end at the dash; 0 means no usable pid.
int PidOfSocketName(std::string_view name) {
    if (!name.starts_with(kSocketPrefix) || !name.ends_with(kSocketSuffix)) return 0;
    name.remove_prefix(kSocketPrefix.size());
    int pid = 0;
    for (const char c : name) {
        if (c < '0' || c > '9') break;
        pid = pid * 10 + (c - '0');
        // Stopping above 16,777,216 keeps the next multiplication by ten within int.
        if (pid > 1 << 24) return 0;
    }
    return pid;
}

// The listener runs the callback before it replies, so CLOSE gets the longest wait.
constexpr int kInfoTimeoutMs = 2000;
constexpr int kFrontTimeoutMs = 5000;
constexpr int kCloseTimeoutMs = 30000;

}  // namespace

std::string InstanceFolder() {
    // An existing runtime folder decides the matter: if the subfolder there is not private, the
    // result is empty and /tmp is not tried. The user id in the /tmp name keeps users apart.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/') {
        struct stat info {};
        if (stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) {
            const std::string folder = std::string(runtime) + "/varnolt";
            return PrivateFolder(folder) ? folder : std::string();
        }
    }
    const std::string folder = "/tmp/varnolt-" + std::to_string(geteuid());
    return PrivateFolder(folder) ? folder : std::string();
}

bool InstanceMutexExists(std::string_view name) {
    const std::string folder = InstanceFolder();
    if (folder.empty()) return false;
    const std::string path = folder + "/" + LockFileName(name);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool held = false;
    // A shared lock is refused while someone holds the exclusive one, this process included, and
    // two such probes do not disturb each other.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        held = errno == EWOULDBLOCK;
    } else {
        flock(fd, LOCK_UN);
    }
    close(fd);
    return held;
}

bool HoldInstanceMutex(std::string_view name) {
    return Take(name, true) == InstanceMutexTake::Owned;
}

InstanceMutexTake TakeInstanceMutex(std::string_view name) {
    return Take(name, false);
}

void ReleaseInstanceMutexes() {
    HeldMutexes& held = Mutexes();
    const std::lock_guard lock(held.guard);
    // Closing drops the locks; the lock files stay in the folder and can be locked again.
    for (const auto& [name, fd] : held.owned) close(fd);
    for (const int fd : held.opened) close(fd);
    held.owned.clear();
    held.opened.clear();
}

std::vector<InstanceInfo> ListInstances() {
    std::vector<InstanceInfo> found;
    const std::string folder = InstanceFolder();
    if (folder.empty()) return found;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return found;
    // Names are gathered first, since the loop below may delete entries and wait on slow copies.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        const int pid = PidOfSocketName(name);
        if (pid > 0 && pid != getpid()) names.emplace_back(name);
    }
    closedir(dir);
    for (const auto& name : names) {
        InstanceInfo info;
        info.socketPath = folder + "/" + name;
        std::string reply;
        int peerPid = 0;
        int error = 0;
        if (Exchange(info.socketPath, "INFO\n", kInfoTimeoutMs, reply, peerPid, error) &&
            ParseReply(reply, info)) {
            info.pid = peerPid;
            found.push_back(std::move(info));
            continue;
        }
        // Nobody listens and the process named in the file is gone: a copy that was
        // killed left it behind.
        const int pid = PidOfSocketName(name);
        // Signal 0 only tests for existence; ESRCH means no such process, while EPERM would mean a
        // living one.
        if ((error == ECONNREFUSED || error == ENOENT) && pid > 0 && kill(pid, 0) != 0 &&
            errno == ESRCH)
            unlink(info.socketPath.c_str());
    }
    return found;
}

bool SendInstanceRequest(const InstanceInfo& target, InstanceRequest request) {
    std::string reply;
    int peerPid = 0;
    int error = 0;
    const bool close = request == InstanceRequest::Close;
    if (!Exchange(target.socketPath, close ? "CLOSE\n" : "FRONT\n",
                  close ? kCloseTimeoutMs : kFrontTimeoutMs, reply, peerPid, error))
        return false;
    InstanceInfo info;
    // A pid of 0 in target accepts whichever process answered; otherwise it must be the one that
    // was listed.
    return ParseReply(reply, info) && (target.pid == 0 || peerPid == target.pid);
}

InstanceListener::InstanceListener(std::string className, std::string title, Callbacks callbacks)
    : className_(std::move(className)),
      title_(std::move(title)),
      callbacks_(std::move(callbacks)) {}

InstanceListener::~InstanceListener() {
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
}

bool InstanceListener::Start() {
    if (fd_ >= 0) return true;
    const std::string folder = InstanceFolder();
    if (folder.empty()) return false;
    static std::atomic<int> counter{0};
    // The pid comes first so that PidOfSocketName can read it back; the counter keeps several
    // listeners of one process apart: "instance-421-0.sock", then "instance-421-1.sock".
    path_ = folder + "/" + std::string(kSocketPrefix) + std::to_string(getpid()) + "-" +
            std::to_string(counter++) + std::string(kSocketSuffix);
    sockaddr_un address{};
    if (!FillAddress(path_, address)) return false;
    // Nonblocking, so accept4 in Poll returns once the queue is empty.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    unlink(path_.c_str());  // left by an earlier process that had the same id
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void InstanceListener::Poll() {
    if (fd_ < 0) return;
    // Clients are served one after another on the caller's thread, callbacks included.
    for (;;) {
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN: nothing more waits
        }
        Answer(client);
        close(client);
    }
}

void InstanceListener::Answer(int client) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid())
        return;
    // The request is one short line; a peer that sends nothing is not waited for long.
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    char buffer[64];
    while (request.find('\n') == std::string::npos && request.size() < 64) {
        if (!WaitFor(client, POLLIN, deadline)) return;
        const ssize_t n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // Without a line break find gives npos and the whole text is taken, so a request ended by
    // closing the sending side also counts.
    request = request.substr(0, request.find('\n'));
    if (request == "FRONT") {
        if (callbacks_.bringToFront) callbacks_.bringToFront();
    } else if (request == "CLOSE") {
        if (callbacks_.close) callbacks_.close();
    } else if (request != "INFO") {
        // An unknown request gets no reply, and ParseReply on the other side fails on the empty
        // text.
        return;
    }
    // Built after the callback has returned, so for FRONT and CLOSE a reply also says that the
    // callback is done; an unset callback is answered the same way.
    std::string reply(kReplyMagic);
    reply.push_back('\0');
    reply += std::to_string(getpid());
    reply.push_back('\0');
    reply += className_;
    reply.push_back('\0');
    reply += title_;
    SendAll(client, reply);
}

}  // namespace varnolt
