// One running copy per program name, and the application windows of running copies.
// The mutex is a lock file (flock) named after the program; a running copy listens on a
// local socket in the same folder and answers "who are you" (process id, window class,
// title), "bring to front" and "close". The folder is $XDG_RUNTIME_DIR/varnolt, or
// /tmp/varnolt-<uid> when there is no runtime folder; it belongs to the user alone.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt {

// The folder of locks and sockets, created 0700 when missing; empty when it cannot be
// made or is not the user's own private folder.
std::string InstanceFolder();

// True when some process holds the mutex of this name.
bool InstanceMutexExists(std::string_view name);
// Takes the mutex for the rest of the process's life; true when this process owns it
// (also when it took it before). When another process holds it the file stays open, as
// an opened mutex would.
bool HoldInstanceMutex(std::string_view name);

enum class InstanceMutexTake {
    Owned,        // this process holds it now, for the rest of its life
    HeldByOther,  // another process holds it
    Unavailable,  // no lock can be had here (no private folder, the lock cannot be opened)
};
// Takes the mutex when no other process holds it, in one step: of two processes that
// try at once exactly one owns it. Keeps nothing open when another process holds it.
InstanceMutexTake TakeInstanceMutex(std::string_view name);
// Lets go of every mutex this process holds or has opened (tests).
void ReleaseInstanceMutexes();

struct InstanceInfo {
    int pid = 0;
    std::string className;
    std::string title;
    std::string socketPath;
};

// Every other copy of every program that listens in the folder (this process cannot
// answer itself while it asks, so its own sockets are left out). Sockets left behind by
// processes that no longer exist are removed.
std::vector<InstanceInfo> ListInstances();

enum class InstanceRequest { BringToFront, Close };
// Sends the request and waits until the other copy has handled it; false when it could
// not be reached or did not answer in time.
bool SendInstanceRequest(const InstanceInfo& target, InstanceRequest request);

// The listening side of a running copy. The GUI watches fd() (a QSocketNotifier) and
// calls poll() when it is readable; poll() never blocks for long and answers every
// waiting request. The callbacks run inside poll() and must not destroy the listener.
class InstanceListener {
public:
    struct Callbacks {
        std::function<void()> bringToFront;
        std::function<void()> close;
    };

    InstanceListener(std::string className, std::string title, Callbacks callbacks);
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    // Binds the socket; false when it cannot (the copy then has no findable window).
    bool Start();
    int Descriptor() const { return fd_; }
    const std::string& SocketPath() const { return path_; }
    void SetTitle(std::string title) { title_ = std::move(title); }
    void Poll();

private:
    void Answer(int client);

    std::string className_;
    std::string title_;
    Callbacks callbacks_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace varnolt
