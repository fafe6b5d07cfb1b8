// A stop asked for by a signal, and the sockets it must reach. A signal handler may only
// set a flag and shut sockets, so every open socket of every session is entered in a
// table the handler reads; a shut socket wakes whatever waits on it.
#pragma once

#include <string>
#include <vector>

namespace varnolt::sender {

// Ends a running session at once; safe to call from a signal handler.
void StopSession(int signal);
// A descriptor that becomes readable once StopSession() has run; made on the first call,
// which must come before any signal handler may run.
int StopWakeFd();
// The signal that asked for the end, 0 when none did, and its name ("SIGTERM").
int StopSignal();
std::string SignalName(int signal);

// The sockets one session has open.
class SessionSockets {
public:
    SessionSockets() = default;
    SessionSockets(const SessionSockets&) = delete;
    SessionSockets& operator=(const SessionSockets&) = delete;

    // A socket just made; shut at once when a stop has already come.
    void Opened(int fd);
    // Forgets the socket and closes it; the result of close().
    int Close(int fd);
    // Shuts every socket of the session both ways: whatever would go next fails before a
    // byte leaves.
    void ShutAll();
    // Some socket of the session has reached its peer.
    bool AnyConnected() const;

private:
    std::vector<int> fds_;
};

}  // namespace varnolt::sender
