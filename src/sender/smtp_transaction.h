// Batch mode's own SMTP over the connection curl opened and handed over: RSET, MAIL FROM,
// RCPT TO, DATA with the message dot-stuffed, and QUIT. Each reply is waited for at most
// the reply time-out and each message at most its share of the session's time; a
// refused recipient or message ends only that message.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

#include "sender/smtp_dialogue.h"
#include "sender/smtp_reply.h"

namespace varnolt::sender {

class SmtpTransactions {
public:
    SmtpTransactions(const SenderOptions& options, SmtpDialogue& dialogue)
        : options_(options), dialogue_(dialogue) {}
    ~SmtpTransactions() { Close(); }
    SmtpTransactions(const SmtpTransactions&) = delete;
    SmtpTransactions& operator=(const SmtpTransactions&) = delete;

    // The connection curl opened; ours from now on.
    void Adopt(CURL* curl) { curl_ = curl; }
    bool IsOpen() const { return curl_ != nullptr; }
    // Messages started over the connection.
    int Messages() const { return messages_; }
    // See SmtpSession::Send().
    SendResult Send(MessageSource& message, const std::vector<std::string>& recipients,
                    bool needsSmtpUtf8, SendLog& log, bool& again);
    // QUIT, its reply waited for a few seconds at most, and the connection closed.
    void Quit(SendLog& log);
    // Closes the connection, nothing said.
    void Close();

private:
    enum class Io { Ok, TimedOut, Lost, Stopped, TooLong };
    Io Wait(short events, long long deadlineMs);
    Io Write(std::string_view bytes, long long deadlineMs);
    Io ReadReply(long long deadlineMs);
    SendResult Broken(Io io, bool beforeData, bool& again);

    const SenderOptions& options_;
    SmtpDialogue& dialogue_;
    CURL* curl_ = nullptr;
    ReplyReader reader_;
    int messages_ = 0;
};

}  // namespace varnolt::sender
