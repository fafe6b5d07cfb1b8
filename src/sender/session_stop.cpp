/*
 * Ends blocked network waits when a signal comes. SessionSockets enters sockets in a process-wide
 * table of atomics; StopSession() records the signal, shuts what the table holds and writes a byte
 * to a pipe for other waits. The separate list in fds_ lets one session shut or probe its own
 * sockets without touching another's.
 */
#include "sender/session_stop.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>

namespace varnolt::sender {

namespace {

// What a signal handler may touch: the signal that asked us to end and the open sockets.
volatile std::sig_atomic_t g_stopSignal = 0;
constexpr int kSocketSlots = 8;
std::atomic<int> g_sockets[kSocketSlots] = {-1, -1, -1, -1, -1, -1, -1, -1};

// Written to when a stop arrives, for waits on something other than a socket.
std::atomic<int> g_wakeWrite{-1};

void ShutAllSockets() {
    for (auto& slot : g_sockets) {
        int fd = slot.load();
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
}

}  // namespace

void StopSession(int signal) {
    g_stopSignal = signal;
    ShutAllSockets();
    if (int fd = g_wakeWrite.load(); fd >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t ignored = write(fd, &byte, 1);
    }
}

int StopWakeFd() {
    static int readEnd = [] {
        int fds[2];
        // Non-blocking, so that a full pipe cannot hold up the signal handler in write().
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        g_wakeWrite = fds[1];
        return fds[0];
    }();
    return readEnd;
}

int StopSignal() {
    return g_stopSignal;
}

std::string SignalName(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

void SessionSockets::Opened(int fd) {
    fds_.push_back(fd);
    for (auto& slot : g_sockets) {
        int empty = -1;
        if (slot.compare_exchange_strong(empty, fd)) break;
    }
    // Tested after the entry: a stop that came too early to find the socket in the table is caught
    // here.
    if (g_stopSignal) shutdown(fd, SHUT_RDWR);
}

int SessionSockets::Close(int fd) {
    fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
    for (auto& slot : g_sockets) {
        int mine = fd;
        // The slot is freed before close(), because the system may reuse the number for an
        // unrelated descriptor that a later stop would then shut.
        if (slot.compare_exchange_strong(mine, -1)) break;
    }
    return close(fd);
}

void SessionSockets::ShutAll() {
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
}

bool SessionSockets::AnyConnected() const {
    bool connected = false;
    for (int fd : fds_) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) connected = true;
    }
    return connected;
}

}  // namespace varnolt::sender
