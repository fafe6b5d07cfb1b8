/*
 * Runs a separate sender program as a child process and talks to it over two pipes, one recipient
 * at a time. Start spawns it, Send writes one recipient to its input and reads its output until
 * the reader has a whole result, and Finish lets it end by itself. pid_, input_ and output_ are
 * the shared state: Reap clears the pid once the child is collected, and Kill also closes both
 * pipes. Start comes before Send, and a sender that ended needs a new Start.
 */
#include "mailing/sender_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "support/file_utils.h"

extern char** environ;

namespace varnolt {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kStopGrace = std::chrono::seconds(2);
// Longer than the stop grace, since the sender still has its goodbye to say; after it Finish
// kills.
constexpr auto kFinishGrace = std::chrono::seconds(10);
// The longest one poll sleeps, so idle and stop are looked at about 50 times a second while no
// output comes.
constexpr int kLookMs = 20;

// Setting -1 makes a second close harmless, so Kill, Finish and the destructor may follow each
// other.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

SenderSession::~SenderSession() {
    if (Running()) Kill();
    CloseFd(input_);
    CloseFd(output_);
}

// Expects no running sender, because pid_ and both descriptors are overwritten. On failure error
// holds the system's text and no pipe end stays open.
bool SenderSession::Start(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::pair<std::string, std::string>>& environment,
                          std::string& error) {
    int in[2];
    int out[2];
    // Close-on-exec keeps our pipe ends out of the child; if it held a copy of in[1], closing
    // input_ would never give it end of input. The dup2 copies below lose the flag and survive.
    if (pipe2(in, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> args;
    args.push_back(program);
    args.insert(args.end(), arguments.begin(), arguments.end());
    // The pointers are taken only once args is full, since a growing vector moves its strings.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment as it is, with ours in place of any of the same name.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // The "=" makes the whole name match: "LANG" replaces "LANG=C" but leaves "LANGUAGE=en".
        for (const auto& [name, value] : environment)
            replaced = replaced || entry.starts_with(name + "=");
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of out[1] open, read would never report the end of output after the sender is
    // gone.
    close(in[0]);
    close(out[1]);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        pid_ = -1;
        close(in[1]);
        close(out[0]);
        error = std::strerror(rc);
        return false;
    }
    input_ = in[1];
    output_ = out[0];
    fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
    reader_ = sender::BatchResultReader();
    return true;
}

SenderSession::Outcome SenderSession::Send(const sender::BatchRecipient& recipient,
                                           sender::BatchResult& result,
                                           const std::function<void()>& idle,
                                           const std::function<bool()>& stop, std::string& why) {
    // A plain line, or the record of a recipient with a message of their own.
    const std::string line = sender::FormatBatchRecipient(recipient);
    // A write to a sender that has gone must not end the program.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    const bool written = WriteAll(input_, line) == 0;
    sigaction(SIGPIPE, &old, nullptr);
    if (!written) {
        why = "the sender ended before it took the recipient";
        Kill();
        return Outcome::Ended;
    }

    bool stopping = false;
    SteadyClock::time_point stopDeadline{};
    char buffer[65536];
    for (;;) {
        // Asked before polling, as bytes already fed may complete a result. One that arrives after
        // the stop request is still filled in, though the answer is Stopped.
        if (reader_.Next(result)) return stopping ? Outcome::Stopped : Outcome::Result;
        if (!reader_.Error().empty()) {
            why = reader_.Error();
            Kill();
            return Outcome::Ended;
        }
        pollfd look{output_, POLLIN, 0};
        const int ready = poll(&look, 1, kLookMs);
        if (ready > 0) {
            const ssize_t n = read(output_, buffer, sizeof buffer);
            if (n > 0) {
                reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
                continue;
            }
            if (n == 0) {  // end of output: the sender is gone
                Reap(true);
                why = "the sender ended without an answer for this recipient";
                return stopping ? Outcome::Stopped : Outcome::Ended;
            }
            if (errno != EAGAIN && errno != EINTR) {
                why = std::strerror(errno);
                Kill();
                return Outcome::Ended;
            }
        }
        if (idle) idle();
        // Asks stop until it first says yes, then sends SIGTERM once. With a stop seen at 5.0 s,
        // results are still read until 7.0 s, then the sender is killed.
        if (!stopping && stop && stop()) {
            stopping = true;
            stopDeadline = SteadyClock::now() + kStopGrace;
            kill(pid_, SIGTERM);
        }
        if (stopping && SteadyClock::now() > stopDeadline) {
            Kill();
            why = "stopped";
            return Outcome::Stopped;
        }
    }
}

void SenderSession::Finish() {
    if (!Running()) return;
    CloseFd(input_);  // end of input: the sender says QUIT and ends
    const auto deadline = SteadyClock::now() + kFinishGrace;
    while (SteadyClock::now() < deadline) {
        if (Reap(false)) break;
        usleep(10000);
    }
    if (Running()) Kill();
    CloseFd(output_);
}

void SenderSession::Kill() {
    // The check matters: kill with -1 would signal every process we may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Reap(true);
    }
    CloseFd(input_);
    CloseFd(output_);
}

// Returns true when no child is left to wait for, false only when a look without waiting finds it
// running. A waitpid error counts as gone, so Finish cannot loop on it. The exit status is
// dropped.
bool SenderSession::Reap(bool wait) {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == pid_ || got < 0) {
        pid_ = -1;
        return true;
    }
    return false;
}

}  // namespace varnolt
