/*
 * Runs an SMTP session through libcurl and turns its end into a SendResult. Run() sets the time
 * limit and calls Perform(), which builds a curl handle whose hooks feed the message, watch the
 * clock and register sockets, while the transcript goes to the dialogue. What the dialogue
 * gathered may call for a second Perform() with one login mechanism, and it outranks curl's own
 * code when the result is chosen. In batch mode the opened handle passes to the transactions, and
 * SmtpSession drops its Session as soon as they are no longer open.
 */
#include "sender/smtp_client.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "sender/smtp_dialogue.h"
#include "sender/smtp_transaction.h"

namespace varnolt::sender {

namespace {

// The name ends up as the path of the URL, which curl sends as the EHLO argument, so a character
// outside letters, digits, dot and hyphen would break one or the other. A host called "my_host"
// therefore greets as "localhost".
std::string HeloName() {
    char name[256] = {};
    // One byte is held back because gethostname() need not terminate a name it had to cut; the
    // zeroed array then does.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(std::isalnum(c) || c == '.' || c == '-')) return "localhost";
    }
    return name;
}

}  // namespace

// One run of curl: a whole send, or the opening of a batch's session, whose connection
// then goes to SmtpTransactions. curl's hooks come here: the message's bytes, the time
// bounds, the sockets; its transcript goes to the dialogue.
class Session {
public:
    // `keepOpen`: batch mode; Run() only opens the session, and it stays open for
    // Transactions() until QUIT or a failure ends it.
    Session(const SenderOptions& options, SendLog& log, MessageSource& message,
            bool keepOpen = false)
        : options_(options),
          keepOpen_(keepOpen),
          dialogue_(options, keepOpen, sockets_, log, message),
          transactions_(options, dialogue_) {}
    // The connection closes while the sockets it reports to are still here.
    ~Session() { transactions_.Close(); }

    SendResult Run();
    SmtpTransactions& Transactions() { return transactions_; }
    const SmtpTransactions& Transactions() const { return transactions_; }

private:
    CURLcode Perform(const std::string& loginOptions, char* errorBuffer);
    static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static curl_socket_t OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address);
    static int OnCloseSocket(void* self, curl_socket_t socket);
    SendResult Failure(CURLcode code, const char* errorBuffer) const;

    const SenderOptions& options_;
    const bool keepOpen_;
    SessionSockets sockets_;
    SmtpDialogue dialogue_;
    SmtpTransactions transactions_;
    // Limit for the whole session on the dialogue's clock, set once in Run() so that a reconnect
    // shares it instead of starting afresh.
    long long limitMs_ = 0;
    bool connected_ = false;
    // This and readFailed_ keep the reason for an abort: curl's return code says that a callback
    // stopped the transfer, not why.
    bool connectTimedOut_ = false;
    long long performStartMs_ = 0;
    bool readFailed_ = false;
};

// Registers the socket before curl connects it, so a stop can also reach a connection attempt that
// is still pending.
curl_socket_t Session::OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
    if (fd == CURL_SOCKET_BAD) return fd;
    static_cast<Session*>(self)->sockets_.Opened(fd);
    return fd;
}

int Session::OnCloseSocket(void* self, curl_socket_t fd) {
    return static_cast<Session*>(self)->sockets_.Close(fd);
}

size_t Session::OnRead(char* buffer, size_t size, size_t count, void* self) {
    auto* session = static_cast<Session*>(self);
    // Aborting differs from returning 0, which curl takes as the regular end of the data.
    if (!session->dialogue_.Refusal().empty() || StopSignal()) return CURL_READFUNC_ABORT;
    std::size_t n = session->dialogue_.Message().Read(buffer, size * count);
    // Checked before AddSent(), so bytes of a failed read do not count as sent; Failure() compares
    // that count with the message's size.
    if (!session->dialogue_.Message().Error().empty()) {
        session->readFailed_ = true;
        return CURL_READFUNC_ABORT;
    }
    session->dialogue_.AddSent(n);
    return n;
}

// A non-zero return makes curl abort the transfer. curl calls this about once a second even when
// nothing moves, so the bounds below are kept to roughly that precision.
int Session::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* session = static_cast<Session*>(self);
    if (StopSignal()) return 1;
    // The connection itself gets one reply wait too; curl's own bound on connecting also
    // covers the greeting, EHLO and AUTH, whose replies are bounded one by one.
    if (!session->connected_) {
        // Looked up before the time is compared, so a connection made just before the limit still
        // counts. Once set, the flag spares further lookups for this run.
        if (session->sockets_.AnyConnected()) session->connected_ = true;
        if (!session->connected_ && session->dialogue_.ElapsedMs() - session->performStartMs_ >
                                        session->options_.replyTimeout * 1000LL) {
            session->connectTimedOut_ = true;
            return 1;
        }
    }
    // QUIT only closes the session politely: its reply is worth a few seconds at most.
    constexpr long long kQuitWaitMs = 5000;
    // The shorter bound wins: with a reply time-out of 60 s QUIT gets 5000 ms, with one of 3 s it
    // gets 3000 ms.
    return session->dialogue_.Quitting() &&
                   session->dialogue_.ElapsedMs() - session->dialogue_.QuitSentMs() >
                       std::min<long long>(kQuitWaitMs, session->options_.replyTimeout * 1000LL)
               ? 1
               : 0;
}

// Turns a failed run into a result by testing the most specific cause first. A stop, a read
// failure and a connect time-out come before the switch because curl's code cannot tell them
// apart; the server's own refusal comes after the codes that name a network, TLS or time-out
// cause.
SendResult Session::Failure(CURLcode code, const char* errorBuffer) const {
    std::string curlText = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    std::string where = options_.host + " port " + std::to_string(options_.port);
    auto temporary = [](std::string detail) { return SendResult{false, false, std::move(detail)}; };
    auto permanent = [](std::string detail) { return SendResult{false, true, std::move(detail)}; };
    // Every byte of the message went, and no reply to it came: it may have been taken.
    const bool afterData = dialogue_.CommandVerb() == "." &&
                           dialogue_.Sent() == dialogue_.Message().Size() &&
                           dialogue_.LastCode() < 400;
    // Marks a result uncertain when the closing dot was the last command, all bytes were counted
    // as sent and the last code is below 400. With 354 still the last code, a lost connection is
    // uncertain; after a 451 or 554 the server has refused, so it is not.
    auto unsure = [afterData](SendResult result) {
        result.uncertain = afterData;
        return result;
    };
    if (StopSignal())
        return unsure(
            temporary("stopped by " + SignalName(StopSignal()) + " " + dialogue_.Phase()));
    if (readFailed_)
        return permanent(dialogue_.Message().Changed()
                             ? dialogue_.Message().Error()
                             : "the message could not be read: " + dialogue_.Message().Error());
    if (connectTimedOut_)
        return temporary("cannot connect to " + where + ": no connection within " +
                         std::to_string(options_.replyTimeout) + " s");
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return temporary("cannot resolve the server name " + options_.host + ": " + curlText);
        case CURLE_COULDNT_CONNECT:
            return temporary("cannot connect to " + where + ": " + curlText);
        case CURLE_PEER_FAILED_VERIFICATION:
#if LIBCURL_VERSION_NUM < 0x073e00
        // From libcurl 7.62.0 on this name is an alias of the case above, and a second label with
        // the same value would not compile.
        case CURLE_SSL_CACERT:
#endif
            return permanent("TLS: the server's certificate is not trusted (" + where +
                             "): " + curlText);
        case CURLE_SSL_CONNECT_ERROR:
            return permanent("TLS handshake with " + where + " failed: " + curlText);
        case CURLE_USE_SSL_FAILED:
            return permanent("TLS is required but could not be started: " + curlText);
        case CURLE_OPERATION_TIMEDOUT:
            // Both limits arrive as the same curl code, so the clock decides, with 100 ms of slack
            // between curl's timer and ours. For a limit of 300000 ms, 299950 ms elapsed is
            // reported as the session's limit and 200000 ms as a missing reply.
            if (dialogue_.ElapsedMs() + 100 >= limitMs_)
                return unsure(temporary("timed out " + dialogue_.Phase() +
                                        ": the whole session is allowed " +
                                        std::to_string(limitMs_ / 1000) + " s for a message of " +
                                        std::to_string(dialogue_.Message().Size()) + " bytes"));
            return unsure(temporary("timed out " + dialogue_.Phase() + ": no reply within " +
                                    std::to_string(options_.replyTimeout) + " s"));
        default:
            break;
    }
    if (dialogue_.LastCode() >= 400) {
        std::string detail = dialogue_.RefusedStep() + ": " + dialogue_.LastReply();
        // SMTP's own split: a 450 is worth another try later, a 550 is not.
        return dialogue_.LastCode() < 500 ? temporary(detail) : permanent(detail);
    }
    if (code == CURLE_LOGIN_DENIED) return permanent("authentication failed: " + curlText);
    return unsure(temporary("connection lost " + dialogue_.Phase() + ": " + curlText));
}

// Does one complete run on a new handle. Ownership of the handle ends here in cleanup, unless a
// batch session opened well and Adopt() takes it over.
CURLcode Session::Perform(const std::string& loginOptions, char* errorBuffer) {
    CURL* curl = curl_easy_init();
    if (!curl) return CURLE_FAILED_INIT;
    // An IPv6 literal needs brackets, or its colons would run into the port: "::1" with port 25
    // becomes "[::1]:25".
    std::string host =
        options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
    std::string url = std::string(options_.implicitTls ? "smtps://" : "smtp://") + host + ":" +
                      std::to_string(options_.port) + "/" + HeloName();
    std::string from = "<" + options_.from + ">";
    curl_slist* recipients = nullptr;
    if (!keepOpen_) {
        // The envelope takes all three lists, as the server delivers to these addresses and not to
        // those in the message's head.
        for (const auto* list : {&options_.to, &options_.cc, &options_.bcc}) {
            for (const auto& address : *list)
                recipients = curl_slist_append(recipients, ("<" + address + ">").c_str());
        }
    }
    // A second run gets what the first left: of 300000 ms with 20000 ms used, 280000 ms. The floor
    // of 1 matters because curl reads 0 as its default for connecting and as no limit for the
    // transfer.
    long long remainingMs = std::max<long long>(limitMs_ - dialogue_.ElapsedMs(), 1);
    performStartMs_ = dialogue_.ElapsedMs();
    connected_ = false;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps curl from using signals for its time-outs, which would interfere with the program's
    // own handling.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);  // feeds the debug hook, prints nothing itself
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &SmtpDialogue::OnDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &dialogue_);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Session::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &Session::OnOpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &Session::OnCloseSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
    // curl counts the greeting, EHLO, STARTTLS and AUTH as connecting; each of their
    // replies has its own bound, so connecting as a whole only has the session's.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remainingMs));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>(options_.replyTimeout));
    // Bounds a stalled upload, where no reply is being waited for: less than one byte a second
    // over the reply time-out ends the run with the same code as a missing reply.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.replyTimeout));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remainingMs));
    // curl counts what is left of a read again for every line of a reply it hands out, and
    // fails a long EHLO reply read at once ("Too large response headers"); small reads
    // keep that count near the reply's size. Replies are at most 512 bytes a line anyway.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 1024L);
    if (keepOpen_) {
        // Greeting, EHLO, STARTTLS and AUTH, then the connection is ours.
        curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE,
                         1L);  // QUIT inside perform, before the last log line
    }
    // CURLUSESSL_ALL fails the run when TLS cannot be had; CURLUSESSL_TRY goes on without it when
    // the server offers no STARTTLS.
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     options_.requireTls || options_.implicitTls ? CURLUSESSL_ALL : CURLUSESSL_TRY);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.caFile.c_str());
    // With auth set, password must hold a value, since it is dereferenced here without a test.
    if (options_.auth) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, options_.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, options_.password->c_str());
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, loginOptions.c_str());
    }
    if (!keepOpen_) {
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        // Announces the size up front; curl passes it on in MAIL FROM to a server that offers
        // SIZE.
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(dialogue_.Message().Size()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Session::OnRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
    }

    dialogue_.Log().Line("Connecting to " + options_.host + " port " +
                         std::to_string(options_.port) +
                         (options_.implicitTls  ? " (implicit TLS)"
                          : options_.requireTls ? " (STARTTLS required)"
                                                : " (STARTTLS when offered)") +
                         "; replies are waited for " + std::to_string(options_.replyTimeout) +
                         " s, the session at most " + std::to_string(remainingMs / 1000) + " s");
    CURLcode code = curl_easy_perform(curl);
    // CURLE_OK alone is not enough: the dialogue may have found a refusal, or a stop may have
    // come, while curl saw nothing wrong. In those cases cleanup closes the connection through
    // OnCloseSocket().
    if (keepOpen_ && code == CURLE_OK && dialogue_.Refusal().empty() && !StopSignal()) {
        // The error buffer is the caller's and goes with this call.
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        transactions_.Adopt(curl);
    } else {
        curl_easy_cleanup(curl);
    }
    // curl keeps a pointer to this list and does not copy it, so it has to last until the transfer
    // is over.
    curl_slist_free_all(recipients);
    return code;
}

// Runs the session once, or twice when the dialogue names a mechanism to reconnect with, then
// picks the result. A refusal or a stop rules out the second run.
SendResult Session::Run() {
    // Opening a batch's session sends no message yet.
    limitMs_ = SessionLimitMs(options_.replyTimeout, keepOpen_ ? 0 : dialogue_.Message().Size());
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURLcode code = Perform("AUTH=CRAM-MD5;AUTH=LOGIN;AUTH=PLAIN", errorBuffer);
    if (!dialogue_.ReconnectWith().empty() && dialogue_.Refusal().empty() && !StopSignal()) {
        // A fresh session: nothing from the first one carries over.
        const std::string pinned = dialogue_.Reconnect();
        // Text left from the first run would otherwise be reported as the reason for a failure in
        // the second.
        errorBuffer[0] = '\0';
        // The first run may have consumed part of the message. If it cannot be read from the start
        // again, nothing is connected and Failure() reports a read error through readFailed_.
        if (dialogue_.Message().Rewind()) {
            code = Perform("AUTH=" + pinned, errorBuffer);
        } else {
            readFailed_ = true;
            code = CURLE_ABORTED_BY_CALLBACK;
        }
    }
    if (dialogue_.Quitting() && !dialogue_.QuitAnswered() && !StopSignal())
        dialogue_.Log().Line("QUIT: no reply in time; the session is closed without it");
    dialogue_.SetLogging(false);
    SendResult result;
    // Comes first because a refusal recorded by the dialogue stands even when curl returned
    // CURLE_OK.
    if (!dialogue_.Refusal().empty()) {
        result.permanent = true;
        result.detail = dialogue_.Refusal();
    } else if (keepOpen_ && code == CURLE_OK && transactions_.IsOpen()) {
        result.accepted = true;
        result.detail = "session open";
        dialogue_.SetLogging(true);
    } else if (keepOpen_ && code == CURLE_OK) {
        result = Failure(CURLE_ABORTED_BY_CALLBACK, errorBuffer);  // stopped as it opened
    } else if (code == CURLE_OK && dialogue_.FinalReply().size() >= 3 &&
               dialogue_.FinalReply()[0] == '2') {
        // Acceptance needs the server's word as well as curl's: a final reply such as "250 queued"
        // passes, while an empty one falls through to the next branch.
        result.accepted = true;
        result.detail = dialogue_.FinalReply();
    } else if (code == CURLE_OK) {
        result.detail =
            "the server did not confirm the message" +
            (dialogue_.FinalReply().empty() ? std::string() : ": " + dialogue_.FinalReply());
    } else if (code == CURLE_FAILED_INIT) {
        result.detail = "cannot start the SMTP library";
    } else {
        result = Failure(code, errorBuffer);
    }
    return result;
}

// Uncertainty is tested before the kind of error, because uncertain results from Failure() are
// also marked temporary and would otherwise read as a plain invitation to send again.
std::string OutcomeLine(const SendResult& result) {
    if (result.accepted) return "Ok: " + result.detail;
    if (result.uncertain)
        return "Unknown: the server may have accepted the message: " + result.detail;
    return std::string("Error: ") + (result.permanent ? "permanent: " : "temporary: ") +
           result.detail;
}

SendResult SendMessage(const SenderOptions& options, MessageSource& message, SendLog& log) {
    Session session(options, log, message);
    return session.Run();
}

// Only a reference is kept, so the options must outlive this object.
SmtpSession::SmtpSession(const SenderOptions& options) : options_(options) {}
// Defined here because unique_ptr needs the complete Session to delete it, and the header only
// declares that class.
SmtpSession::~SmtpSession() = default;

bool SmtpSession::IsOpen() const {
    return session_ && session_->Transactions().IsOpen();
}

int SmtpSession::Messages() const {
    return IsOpen() ? session_->Transactions().Messages() : 0;
}

SendResult SmtpSession::Open(MessageSource& message, SendLog& log) {
    session_ = std::make_unique<Session>(options_, log, message, true);
    SendResult result = session_->Run();
    // The Session is kept only while its transactions hold an open connection; the result was
    // returned by value and survives the reset.
    if (!session_->Transactions().IsOpen()) session_.reset();
    return result;
}

SendResult SmtpSession::Send(MessageSource& message, const std::vector<std::string>& recipients,
                             bool needsSmtpUtf8, SendLog& log, bool& again) {
    // Cleared before the early return, so a value left from the caller's previous message cannot
    // trigger a repeat.
    again = false;
    if (!IsOpen()) return SendResult{false, false, "the session is not open"};
    SendResult result =
        session_->Transactions().Send(message, recipients, needsSmtpUtf8, log, again);
    // A transaction may have closed the connection. Dropping the Session makes IsOpen() false, and
    // the next message needs Open() first.
    if (!session_->Transactions().IsOpen()) session_.reset();
    return result;
}

void SmtpSession::Quit(SendLog& log) {
    if (IsOpen()) session_->Transactions().Quit(log);
    // Reached without an open session too, so calling Quit() twice is harmless.
    session_.reset();
}

}  // namespace varnolt::sender
