#include "sender/batch_run.h"

#include <curl/curl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sender/batch_protocol.h"
#include "sender/message_setup.h"
#include "sender/send_log.h"
#include "sender/smtp_client.h"

namespace varnolt::sender {

namespace {

constexpr std::size_t kMaxInputLine = 64 * 1024;  // longer input lines are not addresses

// Set while a frame is being written: a stop then still lets it end whole.
volatile std::sig_atomic_t g_writingFrame = 0;
volatile std::sig_atomic_t g_alarms = 0;

// The stop's fallback alarm (see main): ends the process, but not in the middle of a
// frame unless the frame cannot be finished either.
void OnAlarm(int) {
    if (!g_writingFrame || g_alarms != 0) _exit(1);
    g_alarms = 1;
    alarm(2);
}

// Lines from standard input, each as soon as it is complete; a stop ends the wait. A
// line longer than kMaxInputLine is kept to that length and marked.
class LineReader {
public:
    // False at the end of the input or on a stop.
    bool Next(std::string& line, bool& tooLong) {
        while (true) {
            if (std::size_t end = buffer_.find('\n'); end != std::string::npos) {
                tooLong = skipping_ || end > kMaxInputLine;
                if (skipping_) {
                    line = std::move(partial_);
                } else {
                    line.assign(buffer_, 0, std::min(end, kMaxInputLine));
                }
                skipping_ = false;
                buffer_.erase(0, end + 1);
                return true;
            }
            if (!skipping_ && buffer_.size() > kMaxInputLine) {
                skipping_ = true;
                partial_ = buffer_.substr(0, kMaxInputLine);
            }
            if (skipping_) buffer_.clear();
            if (ended_) {
                if (!skipping_ && buffer_.empty()) return false;
                tooLong = skipping_;
                line = skipping_ ? std::move(partial_) : std::move(buffer_);
                buffer_.clear();
                skipping_ = false;
                return true;
            }
            if (StopSignal()) return false;
            if (!ReadMore()) return false;
        }
    }

    // Waits up to a second for more input and appends it; the end of the input sets
    // ended_. False only when waiting itself failed.
    bool ReadMore() {
        pollfd waits[2] = {{0, POLLIN, 0}, {StopWakeFd(), POLLIN, 0}};
        const int ready = poll(waits, waits[1].fd >= 0 ? 2 : 1, 1000);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0 || !(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;
        char chunk[64 * 1024];
        const ssize_t n = read(0, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) {
            ended_ = true;
            return true;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // Exactly `count` bytes after the line just read (a recipient record); false when the
    // input ends or a stop comes first.
    bool Bytes(std::size_t count, std::string& out) {
        while (buffer_.size() < count) {
            if (ended_ || StopSignal()) return false;
            if (!ReadMore()) return false;
        }
        out.assign(buffer_, 0, count);
        buffer_.erase(0, count);
        return true;
    }

private:
    std::string buffer_;
    std::string partial_;  // the start of an overlong line
    bool skipping_ = false;
    bool ended_ = false;
};

// Writes the whole frame, whatever signals arrive meanwhile; false when standard output
// is gone.
bool WriteFrame(const std::string& frame) {
    g_writingFrame = 1;
    std::size_t done = 0;
    while (done < frame.size()) {
        ssize_t n = write(1, frame.data() + done, frame.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    g_writingFrame = 0;
    return done == frame.size();
}

std::string Trimmed(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : line.substr(start);
}

// The recipient as the frame names it: printable, and short enough for any reader.
std::string ShownRecipient(const std::string& recipient) {
    constexpr std::size_t kShown = 4096;
    std::string shown = PrintableText(recipient);
    if (shown.size() <= kShown) return shown;
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    return shown.substr(0, cut) + "...";
}

// One message, many recipients: the composed message and the session they share.
class Batch {
public:
    Batch(const SenderOptions& options, MessageSource& message,
          const std::vector<MessagePart>& parts)
        : options_(options), message_(message), parts_(parts), session_(options) {
        std::size_t partCount = parts.size();
        composed_ = std::to_string(partCount) + " part(s)";
        if (message.PictureCount() > 0)
            composed_ +=
                " and " + std::to_string(message.PictureCount()) + " picture(s) of the page";
    }

    // The message to the addresses of one input line, its steps logged into `log`.
    // `own`: what this recipient has of their own (subject, page, name, files), or null.
    SendResult Send(const std::string& line, const BatchRecipient* own, SendLog& log) {
        std::vector<std::string> addresses;
        bool needsSmtpUtf8 = options_.needsSmtpUtf8;
        std::vector<std::string> notes = options_.notes;
        if (std::string error = CheckRecipientLine(line, addresses, needsSmtpUtf8, notes);
            !error.empty())
            return SendResult{false, true, error};
        for (const auto& note : notes) log.Line(note);
        MessageHeaders headers = HeadersOf(options_, addresses);
        MessageSource* message = &message_;
        std::string composed = composed_;
        if (own) {
            ApplyOwnHeaders(*own, headers);
            if (HasOwnParts(*own)) {
                // Only this recipient's page or files differ: the common files are read
                // as they are, no copy is made.
                std::vector<MessagePart> parts = parts_;
                ApplyOwnParts(*own, parts);
                if (!own_.Open(headers, parts, NewBoundary()))
                    return SendResult{false, true, "attachment " + own_.Error()};
                message = &own_;
                composed = std::to_string(parts.size()) + " part(s), this recipient's own";
            }
        }
        for (const auto& note : message->Notes()) log.Line(note);
        if (message == &message_ && !message_.Readdress(headers))
            return SendResult{
                false, true,
                message_.Changed() ? message_.Error() : "attachment " + message_.Error()};
        log.Line("Message composed: " + composed + ", " + std::to_string(message->Size()) +
                 " bytes");
        std::vector<std::string> envelope = addresses;
        envelope.insert(envelope.end(), options_.cc.begin(), options_.cc.end());
        envelope.insert(envelope.end(), options_.bcc.begin(), options_.bcc.end());
        SendResult result;
        for (int attempt = 0;; ++attempt) {
            if (openRefused_) {
                log.Line("Not attempted: an earlier recipient's session could not be opened");
                return *openRefused_;
            }
            if (!session_.IsOpen()) {
                result = session_.Open(*message, log);
                if (!result.accepted) {
                    // A refusal for good (a wrong password, say) would only come again,
                    // and repeated failed logins lock accounts.
                    if (result.permanent) openRefused_ = result;
                    return result;
                }
            } else {
                log.Line("Over the open session to " + options_.host + " port " +
                         std::to_string(options_.port) + ", message " +
                         std::to_string(session_.Messages() + 1) + " of it");
            }
            bool again = false;
            result = session_.Send(*message, envelope, needsSmtpUtf8, log, again);
            if (!again || attempt > 0 || StopSignal()) break;
            log.Line("The server ended the session before this message (" + result.detail +
                     "): it goes over a new one");
        }
        if (session_.IsOpen() && session_.Messages() >= options_.perSession && !StopSignal()) {
            log.Line(std::to_string(session_.Messages()) +
                     " messages over this session: the next recipient gets a new one");
            session_.Quit(log);
        }
        return result;
    }

    // The end of the input: QUIT, when there is still a session (after a stop, whose
    // signal shut the socket, the session is only closed).
    void End() {
        if (!session_.IsOpen()) return;
        SendLog closing;
        closing.Open("", false);
        session_.Quit(closing);
    }

private:
    const SenderOptions& options_;
    MessageSource& message_;
    const std::vector<MessagePart>& parts_;
    MessageSource own_;  // the message of a recipient with a page or files of their own
    SmtpSession session_;
    std::string composed_;
    std::optional<SendResult> openRefused_;
};

}  // namespace

int RunBatch(SenderOptions& options, std::string parseError) {
    struct sigaction onAlarm {};
    onAlarm.sa_handler = OnAlarm;
    sigemptyset(&onAlarm.sa_mask);
    sigaction(SIGALRM, &onAlarm, nullptr);
    StopWakeFd();

    std::FILE* runLog = nullptr;
    if (!options.logPath.empty()) {
        runLog = std::fopen(options.logPath.c_str(), "w");
        if (!runLog) {
            std::fprintf(stderr, "mailsend: cannot write the log file \"%s\": %s\n",
                         options.logPath.c_str(), std::strerror(errno));
            return 3;
        }
    }
    // Bad options still answer every recipient, so that each row learns why.
    std::string inputError = parseError.empty() ? CheckOptions(options) : parseError;
    MessageSource message;
    std::vector<MessagePart> parts;
    if (inputError.empty()) {
        parts = PartsOf(options);
        if (!message.Open(HeadersOf(options, {}), parts, NewBoundary()))
            inputError = "attachment " + message.Error();
    }
    bool curlReady = inputError.empty() && curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

    Batch batch(options, message, parts);
    bool allAccepted = true;
    bool outputGone = false;
    LineReader input;
    std::string line;
    bool tooLong = false;
    bool inputLost = false;
    while (!outputGone && input.Next(line, tooLong)) {
        std::string recordError;
        BatchRecipient own;
        bool personal = false;
        if (!tooLong) {
            if (std::optional<std::size_t> length = BatchRecordLength(line, recordError)) {
                personal = true;
                std::string record;
                if (recordError.empty() && !input.Bytes(*length, record))
                    recordError = "the recipient record ended early";
                // Without its length the input cannot be read on from here.
                inputLost = !recordError.empty();
                if (recordError.empty()) recordError = ParseBatchRecipient(record, own);
                if (!recordError.empty()) own.to = "(broken record)";
                line = own.to;
            }
        }
        std::string recipient = Trimmed(line);
        SendLog log;
        log.Open("", false);
        log.Line("mailsend: message from " + options.from + " to " + recipient + " via " +
                 options.host + " port " + std::to_string(options.port));
        SendResult result;
        if (!inputError.empty()) {
            result = SendResult{false, true, inputError};
        } else if (!recordError.empty()) {
            result = SendResult{false, true, recordError};
        } else if (tooLong) {
            result = SendResult{false, true, "the recipient line is too long"};
        } else if (!curlReady) {
            result = SendResult{false, false, "cannot start the SMTP library"};
        } else {
            result = batch.Send(recipient, personal ? &own : nullptr, log);
        }
        log.Finish(OutcomeLine(result),
                   std::string(result.accepted    ? "Result: message accepted: "
                               : result.uncertain ? "Result: message may have been accepted: "
                                                  : "Result: message NOT sent: ") +
                       result.detail);
        if (!result.accepted) allAccepted = false;
        if (!WriteFrame(FormatBatchFrame(ShownRecipient(recipient), log.Text()))) outputGone = true;
        if (runLog) {
            std::fputs(log.Text().c_str(), runLog);
            std::fflush(runLog);
        }
        if (StopSignal() || inputLost) break;
    }
    batch.End();
    if (curlReady) curl_global_cleanup();
    if (runLog) std::fclose(runLog);
    if (!inputError.empty()) return 2;
    return allAccepted && !StopSignal() && !outputGone ? 0 : 1;
}

}  // namespace varnolt::sender
