// What a session has said and heard, read from libcurl's transcript (its debug hook hands
// over every command and reply line) and from the replies of our own transactions. The
// replies that matter are logged as steps; the checks curl would let slip are made here:
// AUTH requested but no usable mechanism offered, a STARTTLS offer that is then refused,
// TLS required but not offered, a message larger than the server's SIZE, an address that
// needs SMTPUTF8 on a server without it. Such a refusal shuts the session's sockets
// before curl's next command, so neither the password nor the message leaves the machine.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sender/mime_message.h"
#include "sender/send_log.h"
#include "sender/sender_options.h"
#include "sender/session_stop.h"

namespace varnolt::sender {

struct SendResult {
    bool accepted = false;
    // A failure that a second attempt as it stands would meet again (5xx, a refusal of
    // ours, bad input); otherwise a 4xx reply, a time-out or a lost connection.
    bool permanent = false;
    std::string detail;  // the server's final reply, or what failed and why
    // The whole message went and its reply never came (a time-out, a lost connection, a
    // stop): the server may have delivered it, so it is neither sent nor failed.
    bool uncertain = false;
};

// The longest a whole session may take for a message of `bytes`.
long long SessionLimitMs(int replyTimeoutSeconds, unsigned long long bytes);

class SmtpDialogue {
public:
    // `keepOpen`: batch mode, where SIZE and SMTPUTF8 are checked message by message.
    SmtpDialogue(const SenderOptions& options, bool keepOpen, SessionSockets& sockets, SendLog& log,
                 MessageSource& message);

    // curl's debug hook, with the dialogue as its data.
    static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);

    // A second connection of the same session: nothing of the first one carries over but
    // the mechanism it chose, which the next login must use; that mechanism.
    std::string Reconnect();
    // The next message of a batch, to `log`.
    void NewMessage(SendLog& log, MessageSource& message);
    // A command of ours: its verb and the <address> it names, if any.
    void Command(std::string verb, std::string_view line);
    // QUIT of ours.
    void Quit(SendLog& log);
    // A whole reply: logged and checked.
    void Reply(int code, const std::vector<std::string>& lines);
    // A protocol line on standard error with -v.
    void Verbose(char mark, std::string_view text) const;
    void SetLogging(bool logging) { logging_ = logging; }

    // Where the session stands, for an error: "at RCPT TO <a@b>".
    std::string Phase() const;
    // The step a refusing reply answered, as the log names it.
    std::string RefusedStep() const;

    SendLog& Log() const { return *log_; }
    MessageSource& Message() const { return *message_; }
    // Since the session began.
    long long ElapsedMs() const;
    // Bytes of the message handed over so far.
    std::uint64_t Sent() const { return sent_; }
    void AddSent(std::uint64_t bytes) { sent_ += bytes; }
    const std::string& CommandVerb() const { return command_; }
    int LastCode() const { return lastCode_; }
    const std::string& LastReply() const { return lastReply_; }
    const std::string& FinalReply() const { return finalReply_; }  // to the end of the message
    const std::string& Refusal() const { return refusal_; }
    // The mechanism to log in with over a new connection; empty when none is needed.
    const std::string& ReconnectWith() const { return reconnect_; }
    bool Quitting() const { return quitting_; }
    bool QuitAnswered() const { return quitAnswered_; }
    long long QuitSentMs() const { return quitSentMs_; }
    bool OffersSmtpUtf8() const { return offersUtf8_; }
    bool OffersSize() const { return offersSize_; }
    unsigned long long SizeLimit() const { return sizeLimit_; }

private:
    void ServerLine(std::string_view line);
    void ClientLine(std::string_view line);
    void Capabilities(const std::vector<std::string>& lines);
    void Refuse(std::string reason);

    const SenderOptions& options_;
    const bool keepOpen_;
    SessionSockets& sockets_;
    SendLog* log_;
    MessageSource* message_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

    bool offersUtf8_ = false;
    bool offersSize_ = false;
    unsigned long long sizeLimit_ = 0;
    std::uint64_t sent_ = 0;
    long long quitSentMs_ = 0;
    bool quitAnswered_ = false;
    bool logging_ = true;
    std::string command_;  // the client's last command verb; "." after the 354 reply
    std::string commandArgument_;
    std::vector<std::string> replyLines_;  // of the reply curl is reading
    int lastCode_ = 0;
    std::string lastReply_;
    std::string finalReply_;  // the reply to the end of the message
    bool greeted_ = false;
    bool tls_ = false;
    bool tlsPending_ = false;
    bool starttlsOffered_ = false;
    bool inAuth_ = false;
    bool quitting_ = false;
    bool awaitingReply_ = true;  // a command (or the greeting) has had no final reply yet
    std::string tlsVersion_;
    std::string refusal_;
    std::string pinned_;     // the one mechanism curl may use on this connection
    std::string reconnect_;  // mechanism to reconnect with; curl would have picked another
};

}  // namespace varnolt::sender
