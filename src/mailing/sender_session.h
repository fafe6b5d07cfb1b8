// A running `mailsend -batch`: one process and one SMTP session for a whole run.
// Recipients go to its standard input, one line each; each comes back as one framed
// result on its standard output (sender/batch_protocol.h).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sender/batch_protocol.h"

namespace varnolt {

class SenderSession {
public:
    SenderSession() = default;
    ~SenderSession();
    SenderSession(const SenderSession&) = delete;
    SenderSession& operator=(const SenderSession&) = delete;

    // Starts the sender with these arguments and extra environment (no shell). False
    // with the reason in error when it cannot start.
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::pair<std::string, std::string>>& environment,
               std::string& error);
    bool Running() const { return pid_ > 0; }

    enum class Outcome { Result, Stopped, Ended };
    // Sends one recipient and waits for its result, calling idle between looks (the
    // window stays alive). When stop turns true the sender is asked to end (SIGTERM) and,
    // should it not finish the recipient within two seconds, is killed: Stopped, with the
    // sender's own frame when it still wrote one. Ended: the sender ended or broke its
    // output without a result; why says so.
    Outcome Send(const sender::BatchRecipient& recipient, sender::BatchResult& result,
                 const std::function<void()>& idle, const std::function<bool()>& stop,
                 std::string& why);

    // Ends the session: no more recipients, then QUIT; waits a little, then kills.
    void Finish();

private:
    void Kill();
    bool Reap(bool wait);

    pid_t pid_ = -1;
    int input_ = -1;   // the sender's standard input
    int output_ = -1;  // its standard output
    sender::BatchResultReader reader_;
};

}  // namespace varnolt
