#include "sender/smtp_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace varnolt::sender {

namespace {

constexpr const char* kMechanisms[] = {"CRAM-MD5", "LOGIN", "PLAIN"};  // our order of preference
// A reply longer than this is not read to its end: no server needs more.
constexpr std::size_t kMaxReplyLines = 1000;
constexpr std::size_t kMaxReplyLine = 64 * 1024;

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

std::string Upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

std::string_view TrimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

// The code of a reply's last line: "NNN text" or a bare "NNN", as curl reads it; 0 for
// any other line.
int FinalReplyCode(std::string_view line) {
    bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                 std::isdigit(static_cast<unsigned char>(line[1])) &&
                 std::isdigit(static_cast<unsigned char>(line[2]));
    if (!coded || (line.size() > 3 && line[3] != ' ')) return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

std::string HeloName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(std::isalnum(c) || c == '.' || c == '-')) return "localhost";
    }
    return name;
}

}  // namespace

class Session {
public:
    // `keepOpen`: batch mode; Run() only opens the session, and it stays open for
    // Transact() until Quit() or a failure ends it.
    Session(const SenderOptions& options, SendLog& log, MessageSource& message,
            bool keepOpen = false)
        : options_(options), log_(&log), message_(&message), keepOpen_(keepOpen) {}
    ~Session();

    SendResult Run();

    bool IsOpen() const { return kept_ != nullptr; }
    int Messages() const { return messages_; }
    SendResult Transact(MessageSource& message, const std::vector<std::string>& recipients,
                        bool needsSmtpUtf8, SendLog& log, bool& again);
    void Quit(SendLog& log);

private:
    CURLcode Perform(const std::string& loginOptions, char* errorBuffer);
    static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
    static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static curl_socket_t OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address);
    static int OnCloseSocket(void* self, curl_socket_t socket);

    void ServerLine(std::string_view line);
    void ClientLine(std::string_view line);
    void Reply(int code);
    void Capabilities();
    void Refuse(std::string reason);
    void Verbose(char mark, std::string_view text) const;
    SendResult Failure(CURLcode code, const char* errorBuffer) const;
    std::string Phase() const;
    std::string RefusedStep() const;
    long long ElapsedMs() const;

    enum class Io { Ok, TimedOut, Lost, Stopped, TooLong };
    Io Wait(short events, long long deadlineMs);
    Io Write(std::string_view bytes, long long deadlineMs);
    Io ReadReply(long long deadlineMs);
    SendResult Broken(Io io, bool beforeData, bool& again);
    void Close();

    const SenderOptions& options_;
    SendLog* log_;
    MessageSource* message_;
    const bool keepOpen_;
    CURL* kept_ = nullptr;  // the open session of batch mode
    std::string inbox_;     // bytes of a reply not yet read as lines
    int messages_ = 0;      // transactions started over the open session
    bool offersUtf8_ = false;
    bool offersSize_ = false;
    unsigned long long sizeLimit_ = 0;
    std::uint64_t sent_ = 0;
    std::vector<curl_socket_t> sockets_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    long long limitMs_ = 0;
    long long quitSentMs_ = 0;
    bool quitAnswered_ = false;
    bool connected_ = false;
    bool connectTimedOut_ = false;
    long long performStartMs_ = 0;

    bool logging_ = true;
    std::string command_;  // the client's last command verb; "." after the 354 reply
    std::string commandArgument_;
    std::vector<std::string> replyLines_;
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
    bool readFailed_ = false;
    std::string tlsVersion_;
    std::string refusal_;
    std::string pinned_;     // the one mechanism curl may use on this connection
    std::string reconnect_;  // mechanism to reconnect with; curl would have picked another
};

int Session::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* session = static_cast<Session*>(self);
    std::string_view text(data, size);
    auto eachLine = [&](auto&& handle) {
        while (!text.empty()) {
            std::size_t end = text.find('\n');
            std::string_view line =
                text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
            text.remove_prefix(line.size());
            handle(TrimLineEnd(line));
        }
    };
    switch (type) {
        case CURLINFO_HEADER_IN:
            eachLine([&](std::string_view line) { session->ServerLine(line); });
            break;
        case CURLINFO_HEADER_OUT:
            eachLine([&](std::string_view line) { session->ClientLine(line); });
            break;
        case CURLINFO_TEXT:
            eachLine([&](std::string_view line) {
                constexpr std::string_view tlsMark = "SSL connection using ";
                if (line.substr(0, tlsMark.size()) == tlsMark)
                    session->tlsVersion_ = line.substr(tlsMark.size());
                session->Verbose('*', line);
            });
            break;
        default:
            break;  // message bytes and TLS records stay out of the output
    }
    return 0;
}

size_t Session::OnRead(char* buffer, size_t size, size_t count, void* self) {
    auto* session = static_cast<Session*>(self);
    if (!session->refusal_.empty() || g_stopSignal) return CURL_READFUNC_ABORT;
    std::size_t n = session->message_->Read(buffer, size * count);
    if (!session->message_->Error().empty()) {
        session->readFailed_ = true;
        return CURL_READFUNC_ABORT;
    }
    session->sent_ += n;
    return n;
}

int Session::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* session = static_cast<Session*>(self);
    if (g_stopSignal) return 1;
    // The connection itself gets one reply wait too; curl's own bound on connecting also
    // covers the greeting, EHLO and AUTH, whose replies are bounded one by one.
    if (!session->connected_) {
        for (curl_socket_t fd : session->sockets_) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
                session->connected_ = true;
        }
        if (!session->connected_ && session->ElapsedMs() - session->performStartMs_ >
                                        session->options_.replyTimeout * 1000LL) {
            session->connectTimedOut_ = true;
            return 1;
        }
    }
    // QUIT only closes the session politely: its reply is worth a few seconds at most.
    constexpr long long kQuitWaitMs = 5000;
    return session->quitting_ &&
                   session->ElapsedMs() - session->quitSentMs_ >
                       std::min<long long>(kQuitWaitMs, session->options_.replyTimeout * 1000LL)
               ? 1
               : 0;
}

curl_socket_t Session::OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
    if (fd == CURL_SOCKET_BAD) return fd;
    static_cast<Session*>(self)->sockets_.push_back(fd);
    for (auto& slot : g_sockets) {
        int empty = -1;
        if (slot.compare_exchange_strong(empty, fd)) break;
    }
    if (g_stopSignal) shutdown(fd, SHUT_RDWR);
    return fd;
}

int Session::OnCloseSocket(void* self, curl_socket_t fd) {
    auto& sockets = static_cast<Session*>(self)->sockets_;
    sockets.erase(std::remove(sockets.begin(), sockets.end(), fd), sockets.end());
    for (auto& slot : g_sockets) {
        int mine = fd;
        if (slot.compare_exchange_strong(mine, -1)) break;
    }
    return close(fd);
}

void Session::Verbose(char mark, std::string_view text) const {
    if (!options_.verbose) return;
    std::string line = PrintableText(text);
    std::fprintf(stderr, "%c %s\n", mark, line.c_str());
}

void Session::Refuse(std::string reason) {
    if (!refusal_.empty()) return;
    refusal_ = std::move(reason);
    // curl sends its next command as soon as this hook returns; a shut socket makes that
    // send fail before a byte leaves.
    for (curl_socket_t fd : sockets_) shutdown(fd, SHUT_RDWR);
    log_->Line("Refusing to go on: " + refusal_);
}

void Session::ClientLine(std::string_view line) {
    if (inAuth_) {
        Verbose('>', "[credentials hidden]");
        awaitingReply_ = true;
        return;
    }
    std::size_t blank = line.find(' ');
    std::string verb = Upper(line.substr(0, blank));
    std::string_view rest =
        blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    if (verb == "AUTH") {
        std::string mechanism(rest.substr(0, rest.find(' ')));
        Verbose('>', "AUTH " + mechanism +
                         (mechanism.size() < rest.size() ? " [credentials hidden]" : ""));
        log_->Line("Authenticating as " + options_.user + " with " + mechanism);
        inAuth_ = true;
    } else {
        Verbose('>', line);
    }
    if (verb == "EHLO" && tlsPending_) {
        // curl greets again only after the handshake succeeded.
        tlsPending_ = false;
        tls_ = true;
        log_->Line("TLS established" +
                   (tlsVersion_.empty() ? std::string() : " (" + tlsVersion_ + ")"));
    }
    if (verb == "QUIT") {
        quitting_ = true;  // keep the failing command and its reply for the result
        quitSentMs_ = ElapsedMs();
        if (awaitingReply_) {
            // The server has not answered the last command: its answer to QUIT would be
            // one more wait for nothing.
            for (curl_socket_t fd : sockets_) shutdown(fd, SHUT_RDWR);
            if (logging_)
                log_->Line("QUIT sent; no wait for its reply from a server that went silent");
            quitAnswered_ = true;  // nothing more to say about it
        }
        return;
    }
    awaitingReply_ = true;
    command_ = verb;
    if (verb == "MAIL" || verb == "RCPT") {
        std::size_t open = line.find('<');
        std::size_t close = line.find('>', open == std::string_view::npos ? 0 : open);
        commandArgument_ = open != std::string_view::npos && close != std::string_view::npos
                               ? std::string(line.substr(open, close - open + 1))
                               : std::string();
    }
}

void Session::ServerLine(std::string_view line) {
    Verbose('<', line);
    replyLines_.emplace_back(line);
    int code = FinalReplyCode(line);
    if (code == 0) return;
    awaitingReply_ = code == 354;  // after 354 the reply to the message is still to come
    Reply(code);
    replyLines_.clear();
}

void Session::Reply(int code) {
    if (quitting_) {
        quitAnswered_ = true;
        if (logging_) log_->Line("QUIT: " + replyLines_.back());
        return;
    }
    lastCode_ = code;
    lastReply_ = replyLines_.back();
    if (!logging_) return;
    if (!greeted_) {
        greeted_ = true;
        if (options_.implicitTls) tls_ = true;
        log_->Line("Connected to " + options_.host + " port " + std::to_string(options_.port) +
                   (tls_ ? " over TLS" : "") + "; greeting: " + lastReply_);
        return;
    }
    if (command_ == "EHLO") {
        if (code / 100 == 2) {
            Capabilities();
        } else {
            log_->Line("EHLO refused: " + lastReply_);
            if (options_.requireTls || options_.auth || starttlsOffered_)
                Refuse("the server does not speak extended SMTP (" + lastReply_ + ")");
        }
    } else if (command_ == "HELO") {
        log_->Line("HELO: " + lastReply_);
        // Plain SMTP has no SMTPUTF8. A batch finds out message by message.
        offersUtf8_ = offersSize_ = false;
        sizeLimit_ = 0;
        if (code / 100 == 2 && options_.needsSmtpUtf8 && !keepOpen_)
            Refuse("the server cannot take this address (no SMTPUTF8)");
    } else if (command_ == "STARTTLS") {
        if (code == 220) {
            tlsPending_ = true;
            log_->Line("STARTTLS: " + lastReply_);
        } else {
            log_->Line("STARTTLS refused: " + lastReply_);
            if (options_.auth || options_.requireTls)
                Refuse("the server offered STARTTLS but refused it (" + lastReply_ +
                       "); the password is never sent in the clear to such a server");
        }
    } else if (command_ == "AUTH") {
        if (code == 334) return;  // challenge, nothing to log
        inAuth_ = false;
        log_->Line((code == 235 ? "Authentication accepted: " : "Authentication refused: ") +
                   lastReply_);
    } else if (command_ == "MAIL") {
        log_->Line("MAIL FROM " + commandArgument_ + ": " + lastReply_);
    } else if (command_ == "RCPT") {
        log_->Line("RCPT TO " + commandArgument_ + ": " + lastReply_);
    } else if (command_ == "DATA") {
        log_->Line("DATA: " + lastReply_);
        if (code == 354) command_ = ".";
    } else if (command_ == ".") {
        finalReply_ = lastReply_;
        log_->Line("End of message: " + lastReply_);
    } else {
        log_->Line(command_ + ": " + lastReply_);
    }
}

void Session::Capabilities() {
    // Each EHLO reply replaces what an earlier one said: after STARTTLS the first list
    // is no longer trusted.
    std::string summary;
    std::vector<std::string> mechanisms;
    bool offersStarttls = false;
    bool offersAuth = false;
    bool offersUtf8 = false;
    unsigned long long sizeLimit = 0;
    offersSize_ = false;
    for (std::size_t i = 1; i < replyLines_.size(); ++i) {
        std::string_view item = std::string_view(replyLines_[i])
                                    .substr(std::min<std::size_t>(4, replyLines_[i].size()));
        if (item.empty()) continue;
        std::string key = Upper(item);
        if (!summary.empty()) summary += ", ";
        summary += item;
        if (key == "STARTTLS") offersStarttls = true;
        if (key == "SMTPUTF8") offersUtf8 = true;
        if (key.rfind("SIZE ", 0) == 0) sizeLimit = std::strtoull(key.c_str() + 5, nullptr, 10);
        if (key == "SIZE" || key.rfind("SIZE ", 0) == 0) offersSize_ = true;
        if (key.rfind("AUTH ", 0) == 0) {
            offersAuth = true;
            std::size_t pos = 5;
            while (pos < key.size()) {
                std::size_t end = key.find(' ', pos);
                if (end == std::string::npos) end = key.size();
                if (end > pos) mechanisms.push_back(key.substr(pos, end - pos));
                pos = end + 1;
            }
        }
    }
    log_->Line(std::string(tls_ ? "Server offers over TLS: " : "Server offers: ") +
               (summary.empty() ? "nothing beyond plain SMTP" : summary));
    if (!tls_ && offersStarttls) {
        starttlsOffered_ = true;
        return;  // curl upgrades next; the list after TLS is the one that counts
    }
    if (!tls_ && options_.requireTls) {
        Refuse("the server offers no STARTTLS and TLS is required; nothing sent");
        return;
    }
    if (!tls_ && starttlsOffered_) {
        Refuse("STARTTLS was offered but the session is not encrypted");
        return;
    }
    offersUtf8_ = offersUtf8;
    sizeLimit_ = sizeLimit;
    // A batch checks these message by message: a refusal ends only that message.
    if (options_.needsSmtpUtf8 && !offersUtf8 && !keepOpen_) {
        Refuse("the server cannot take this address (no SMTPUTF8)");
        return;
    }
    if (sizeLimit > 0 && message_->Size() > sizeLimit && !keepOpen_) {
        Refuse("message too large: " + std::to_string(message_->Size()) +
               " bytes, the server takes at most " + std::to_string(sizeLimit));
        return;
    }
    if (!options_.auth) return;
    std::string usable;
    for (const char* ours : kMechanisms) {
        if (std::find(mechanisms.begin(), mechanisms.end(), ours) != mechanisms.end()) {
            usable = ours;
            break;
        }
    }
    if (usable.empty()) {
        std::string offered;
        for (const auto& m : mechanisms) offered += (offered.empty() ? "" : " ") + m;
        Refuse(
            offersAuth
                ? "the server offers no authentication mechanism this sender supports (offered: " +
                      (offered.empty() ? "none" : offered) +
                      "; supported: CRAM-MD5 LOGIN PLAIN); nothing sent"
                : "authentication is required (-auth) but the server offers none; nothing sent");
        return;
    }
    auto offered = [&](const char* m) {
        return std::find(mechanisms.begin(), mechanisms.end(), m) != mechanisms.end();
    };
    if (!pinned_.empty()) {
        if (usable != pinned_)
            Refuse("the server no longer offers " + pinned_ +
                   " on the second connection; nothing sent");
    } else if (usable == "LOGIN" && offered("PLAIN")) {
        // curl ranks PLAIN above LOGIN and can't be told otherwise for one connection, so
        // leave before AUTH and come back with LOGIN as the only choice.
        reconnect_ = usable;
        for (curl_socket_t fd : sockets_) shutdown(fd, SHUT_RDWR);
        log_->Line("Reconnecting to authenticate with " + usable + ", preferred over PLAIN");
        return;
    }
    if (!tls_) log_->Line("The server offers no TLS: the session goes unencrypted");
}

std::string Session::Phase() const {
    if (!greeted_) return "waiting for the server's greeting";
    if (tlsPending_) return "during the TLS handshake";
    if (command_.empty()) return "at the server's greeting";
    if (command_ == "EHLO" || command_ == "HELO") return "at " + command_;
    if (command_ == "STARTTLS") return "at STARTTLS";
    if (command_ == "AUTH") return "during authentication";
    if (command_ == "MAIL") return "at MAIL FROM " + commandArgument_;
    if (command_ == "RCPT") return "at RCPT TO " + commandArgument_;
    if (command_ == "DATA") return "at DATA";
    if (command_ == "RSET") return "at RSET";
    if (command_ == ".")
        return sent_ == message_->Size() ? "waiting for the reply to the message"
                                         : "while sending the message";
    return "after " + command_;
}

// The step a refusing reply answered, as the log names it.
std::string Session::RefusedStep() const {
    if (command_.empty()) return "the server refused the session at its greeting";
    if (command_ == "AUTH") return "authentication refused";
    if (command_ == "MAIL") return "MAIL FROM " + commandArgument_ + " refused";
    if (command_ == "RCPT") return "RCPT TO " + commandArgument_ + " refused";
    if (command_ == ".") return "message refused";
    return command_ + " refused";
}

long long Session::ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
}

SendResult Session::Failure(CURLcode code, const char* errorBuffer) const {
    std::string curlText = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    std::string where = options_.host + " port " + std::to_string(options_.port);
    auto temporary = [](std::string detail) { return SendResult{false, false, std::move(detail)}; };
    auto permanent = [](std::string detail) { return SendResult{false, true, std::move(detail)}; };
    // Every byte of the message went, and no reply to it came: it may have been taken.
    const bool afterData = command_ == "." && sent_ == message_->Size() && lastCode_ < 400;
    auto unsure = [afterData](SendResult result) {
        result.uncertain = afterData;
        return result;
    };
    if (g_stopSignal)
        return unsure(temporary("stopped by " + SignalName(g_stopSignal) + " " + Phase()));
    if (readFailed_)
        return permanent(message_->Changed()
                             ? message_->Error()
                             : "the message could not be read: " + message_->Error());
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
        case CURLE_SSL_CACERT:
#endif
            return permanent("TLS: the server's certificate is not trusted (" + where +
                             "): " + curlText);
        case CURLE_SSL_CONNECT_ERROR:
            return permanent("TLS handshake with " + where + " failed: " + curlText);
        case CURLE_USE_SSL_FAILED:
            return permanent("TLS is required but could not be started: " + curlText);
        case CURLE_OPERATION_TIMEDOUT:
            if (ElapsedMs() + 100 >= limitMs_)
                return unsure(temporary("timed out " + Phase() + ": the whole session is allowed " +
                                        std::to_string(limitMs_ / 1000) + " s for a message of " +
                                        std::to_string(message_->Size()) + " bytes"));
            return unsure(temporary("timed out " + Phase() + ": no reply within " +
                                    std::to_string(options_.replyTimeout) + " s"));
        default:
            break;
    }
    if (lastCode_ >= 400) {
        std::string detail = RefusedStep() + ": " + lastReply_;
        return lastCode_ < 500 ? temporary(detail) : permanent(detail);
    }
    if (code == CURLE_LOGIN_DENIED) return permanent("authentication failed: " + curlText);
    return unsure(temporary("connection lost " + Phase() + ": " + curlText));
}

CURLcode Session::Perform(const std::string& loginOptions, char* errorBuffer) {
    CURL* curl = curl_easy_init();
    if (!curl) return CURLE_FAILED_INIT;
    std::string host =
        options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
    std::string url = std::string(options_.implicitTls ? "smtps://" : "smtp://") + host + ":" +
                      std::to_string(options_.port) + "/" + HeloName();
    std::string from = "<" + options_.from + ">";
    curl_slist* recipients = nullptr;
    if (!keepOpen_) {
        for (const auto* list : {&options_.to, &options_.cc, &options_.bcc}) {
            for (const auto& address : *list)
                recipients = curl_slist_append(recipients, ("<" + address + ">").c_str());
        }
    }
    long long remainingMs = std::max<long long>(limitMs_ - ElapsedMs(), 1);
    performStartMs_ = ElapsedMs();
    connected_ = false;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);  // feeds the debug hook, prints nothing itself
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Session::OnDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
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
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     options_.requireTls || options_.implicitTls ? CURLUSESSL_ALL : CURLUSESSL_TRY);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.caFile.c_str());
    if (options_.auth) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, options_.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, options_.password->c_str());
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, loginOptions.c_str());
    }
    if (!keepOpen_) {
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message_->Size()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Session::OnRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
    }

    log_->Line("Connecting to " + options_.host + " port " + std::to_string(options_.port) +
               (options_.implicitTls  ? " (implicit TLS)"
                : options_.requireTls ? " (STARTTLS required)"
                                      : " (STARTTLS when offered)") +
               "; replies are waited for " + std::to_string(options_.replyTimeout) +
               " s, the session at most " + std::to_string(remainingMs / 1000) + " s");
    CURLcode code = curl_easy_perform(curl);
    if (keepOpen_ && code == CURLE_OK && refusal_.empty() && !g_stopSignal) {
        // The error buffer is the caller's and goes with this call.
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        kept_ = curl;
    } else {
        curl_easy_cleanup(curl);
    }
    curl_slist_free_all(recipients);
    return code;
}

Session::~Session() {
    Close();
}

SendResult Session::Run() {
    // Opening a batch's session sends no message yet.
    limitMs_ = SessionLimitMs(options_.replyTimeout, keepOpen_ ? 0 : message_->Size());
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURLcode code = Perform("AUTH=CRAM-MD5;AUTH=LOGIN;AUTH=PLAIN", errorBuffer);
    if (!reconnect_.empty() && refusal_.empty() && !g_stopSignal) {
        // A fresh session: nothing from the first one carries over.
        pinned_ = reconnect_;
        reconnect_.clear();
        sent_ = 0;
        command_.clear();
        commandArgument_.clear();
        lastCode_ = 0;
        lastReply_.clear();
        finalReply_.clear();
        greeted_ = tls_ = tlsPending_ = starttlsOffered_ = inAuth_ = quitting_ = false;
        awaitingReply_ = true;
        tlsVersion_.clear();
        errorBuffer[0] = '\0';
        if (message_->Rewind()) {
            code = Perform("AUTH=" + pinned_, errorBuffer);
        } else {
            readFailed_ = true;
            code = CURLE_ABORTED_BY_CALLBACK;
        }
    }
    if (quitting_ && !quitAnswered_ && !g_stopSignal)
        log_->Line("QUIT: no reply in time; the session is closed without it");
    logging_ = false;
    SendResult result;
    if (!refusal_.empty()) {
        result.permanent = true;
        result.detail = refusal_;
    } else if (keepOpen_ && code == CURLE_OK && kept_) {
        result.accepted = true;
        result.detail = "session open";
        logging_ = true;
    } else if (keepOpen_ && code == CURLE_OK) {
        result = Failure(CURLE_ABORTED_BY_CALLBACK, errorBuffer);  // stopped as it opened
    } else if (code == CURLE_OK && finalReply_.size() >= 3 && finalReply_[0] == '2') {
        result.accepted = true;
        result.detail = finalReply_;
    } else if (code == CURLE_OK) {
        result.detail = "the server did not confirm the message" +
                        (finalReply_.empty() ? std::string() : ": " + finalReply_);
    } else if (code == CURLE_FAILED_INIT) {
        result.detail = "cannot start the SMTP library";
    } else {
        result = Failure(code, errorBuffer);
    }
    return result;
}

void Session::Close() {
    if (kept_) curl_easy_cleanup(kept_);  // closes the socket, nothing said
    kept_ = nullptr;
    inbox_.clear();
}

Session::Io Session::Wait(short events, long long deadlineMs) {
    curl_socket_t fd = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(kept_, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD)
        return Io::Lost;
    pollfd waiter{fd, events, 0};
    while (true) {
        if (g_stopSignal) return Io::Stopped;
        long long left = deadlineMs - ElapsedMs();
        if (left <= 0) return Io::TimedOut;
        // A stop shuts the socket, which wakes the wait; the bound is only a fallback.
        int ready = poll(&waiter, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready > 0) return Io::Ok;  // a hang-up too: the read or write after it tells
        if (ready < 0 && errno != EINTR) return Io::Lost;
    }
}

// Sends all of `bytes`; each stall may last a reply wait, the whole no longer than
// `deadlineMs`.
Session::Io Session::Write(std::string_view bytes, long long deadlineMs) {
    while (!bytes.empty()) {
        if (g_stopSignal) return Io::Stopped;
        std::size_t n = 0;
        CURLcode code = curl_easy_send(kept_, bytes.data(), bytes.size(), &n);
        if (code == CURLE_AGAIN) {
            long long stall = std::min(deadlineMs, ElapsedMs() + options_.replyTimeout * 1000LL);
            if (Io io = Wait(POLLOUT, stall); io != Io::Ok) return io;
            continue;
        }
        if (code != CURLE_OK) return g_stopSignal ? Io::Stopped : Io::Lost;
        bytes.remove_prefix(n);
    }
    return Io::Ok;
}

// Reads one whole reply into replyLines_ and hands it to Reply(), which logs it.
Session::Io Session::ReadReply(long long deadlineMs) {
    replyLines_.clear();
    while (true) {
        for (std::size_t end; (end = inbox_.find('\n')) != std::string::npos;) {
            std::string line(TrimLineEnd(std::string_view(inbox_).substr(0, end + 1)));
            inbox_.erase(0, end + 1);
            Verbose('<', line);
            replyLines_.push_back(std::move(line));
            if (int code = FinalReplyCode(replyLines_.back()); code != 0) {
                Reply(code);
                replyLines_.clear();
                return Io::Ok;
            }
            if (replyLines_.size() > kMaxReplyLines) return Io::TooLong;
        }
        if (inbox_.size() > kMaxReplyLine) return Io::TooLong;  // no line end: not SMTP
        char buffer[16 * 1024];
        std::size_t n = 0;
        CURLcode code = curl_easy_recv(kept_, buffer, sizeof buffer, &n);
        if (code == CURLE_AGAIN) {
            if (Io io = Wait(POLLIN, deadlineMs); io != Io::Ok) return io;
            continue;
        }
        if (code != CURLE_OK || n == 0) return g_stopSignal ? Io::Stopped : Io::Lost;
        inbox_.append(buffer, n);
    }
}

// The session is gone or can no longer be trusted: what that means for the message.
SendResult Session::Broken(Io io, bool beforeData, bool& again) {
    Close();
    std::string detail;
    if (io == Io::Stopped) {
        detail = "stopped by " + SignalName(g_stopSignal) + " " + Phase();
    } else if (io == Io::TooLong) {
        detail = "the server's reply " + Phase() + " is longer than this sender reads (" +
                 std::to_string(kMaxReplyLines) + " lines of at most " +
                 std::to_string(kMaxReplyLine / 1024) + " KB); the session was closed";
    } else if (io == Io::TimedOut) {
        detail = "timed out " + Phase() + ": no reply within " +
                 std::to_string(options_.replyTimeout) + " s";
    } else {
        detail = "connection lost " + Phase() + ": the server closed the connection";
        // Nothing of this message was taken: it may go again over a new session.
        again = beforeData && messages_ > 1;
    }
    SendResult result{false, false, detail};
    // The end of the data went (or was going): the server may have taken the message.
    result.uncertain = !beforeData && command_ == "." && sent_ == message_->Size();
    return result;
}

SendResult Session::Transact(MessageSource& message, const std::vector<std::string>& recipients,
                             bool needsSmtpUtf8, SendLog& log, bool& again) {
    log_ = &log;
    message_ = &message;
    again = false;
    sent_ = 0;
    command_.clear();
    commandArgument_.clear();
    lastCode_ = 0;
    lastReply_.clear();
    finalReply_.clear();
    quitting_ = false;
    auto refuse = [&](const std::string& reason) {
        log_->Line("Refusing to go on: " + reason);
        return SendResult{false, true, reason};
    };
    if (sizeLimit_ > 0 && message.Size() > sizeLimit_)
        return refuse("message too large: " + std::to_string(message.Size()) +
                      " bytes, the server takes at most " + std::to_string(sizeLimit_));
    if (needsSmtpUtf8 && !offersUtf8_)
        return refuse("the server cannot take this address (no SMTPUTF8)");

    const long long limitMs = ElapsedMs() + SessionLimitMs(options_.replyTimeout, message.Size());
    auto replyDeadline = [&] {
        return std::min(limitMs, ElapsedMs() + options_.replyTimeout * 1000LL);
    };
    Io io = Io::Ok;
    // One command and its reply; false when the session is gone.
    auto command = [&](const std::string& verb, const std::string& line) {
        command_ = verb;
        std::size_t open = line.find('<');
        commandArgument_ = open == std::string::npos
                               ? std::string()
                               : line.substr(open, line.find('>', open) - open + 1);
        Verbose('>', line);
        io = Write(line + "\r\n", limitMs);
        if (io == Io::Ok) io = ReadReply(replyDeadline());
        return io == Io::Ok;
    };
    // A refusing reply ends the message; 421 ends the session too.
    auto refused = [&](bool beforeData) {
        std::string detail = RefusedStep() + ": " + lastReply_;
        if (lastCode_ == 421) {
            Close();
            again = beforeData && messages_ > 1;
            return SendResult{false, false, detail};
        }
        return SendResult{false, lastCode_ >= 500, detail};
    };

    if (messages_ > 0) {
        // A clean state for this message; and a session the server has ended since the
        // last one is found here, before anything of this message goes.
        ++messages_;
        if (!command("RSET", "RSET")) return Broken(io, true, again);
        if (lastCode_ / 100 != 2) {
            SendResult result = refused(true);
            Close();
            again = true;
            return result;
        }
    } else {
        ++messages_;
    }
    std::string mail = "MAIL FROM:<" + options_.from + ">";
    if (offersSize_) mail += " SIZE=" + std::to_string(message.Size());
    if (needsSmtpUtf8) mail += " SMTPUTF8";
    if (!command("MAIL", mail)) return Broken(io, true, again);
    if (lastCode_ / 100 != 2) return refused(true);
    for (const auto& address : recipients) {
        if (!command("RCPT", "RCPT TO:<" + address + ">")) return Broken(io, true, again);
        if (lastCode_ / 100 != 2) return refused(true);
    }
    if (!command("DATA", "DATA")) return Broken(io, true, again);
    if (lastCode_ != 354) return refused(true);

    // The message, dot-stuffed, in steps; Reply() turned the command into "." on the 354.
    std::string buffer(64 * 1024, '\0');
    std::string out;
    bool lineStart = true;
    while (true) {
        std::size_t n = message.Read(buffer.data(), buffer.size());
        if (!message.Error().empty()) {
            // Ending the data now would deliver half a message: the connection goes
            // without its end, and the server drops what it has.
            Close();
            return SendResult{false, true,
                              message.Changed()
                                  ? message.Error()
                                  : "the message could not be read: " + message.Error()};
        }
        if (n == 0) break;
        out.clear();
        for (std::size_t i = 0; i < n; ++i) {
            char c = buffer[i];
            if (lineStart && c == '.') out += '.';
            out += c;
            lineStart = c == '\n';
        }
        io = Write(out, limitMs);
        if (io != Io::Ok) return Broken(io, false, again);
        sent_ += n;
    }
    io = Write(lineStart ? ".\r\n" : "\r\n.\r\n", limitMs);
    if (io == Io::Ok) io = ReadReply(replyDeadline());
    if (io != Io::Ok) return Broken(io, false, again);
    if (lastCode_ / 100 != 2) return refused(false);
    return SendResult{true, false, finalReply_};
}

void Session::Quit(SendLog& log) {
    if (!kept_) return;
    log_ = &log;
    command_ = "QUIT";
    quitting_ = true;
    quitAnswered_ = false;
    Verbose('>', "QUIT");
    // QUIT only closes the session politely: its reply is worth a few seconds at most.
    long long deadline = ElapsedMs() + std::min(5000LL, options_.replyTimeout * 1000LL);
    if (Write("QUIT\r\n", deadline) != Io::Ok || ReadReply(deadline) != Io::Ok)
        log_->Line("QUIT: no reply in time; the session is closed without it");
    Close();
}

long long SessionLimitMs(int replyTimeoutSeconds, unsigned long long bytes) {
    // A floor of three reply waits, and a minute per megabyte: a link slower than
    // 17 KB/s is taken for a stalled one.
    return 3LL * replyTimeoutSeconds * 1000 +
           static_cast<long long>(bytes * 60000ULL / (1024ULL * 1024ULL));
}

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

SmtpSession::SmtpSession(const SenderOptions& options) : options_(options) {}
SmtpSession::~SmtpSession() = default;

bool SmtpSession::IsOpen() const {
    return session_ && session_->IsOpen();
}

int SmtpSession::Messages() const {
    return IsOpen() ? session_->Messages() : 0;
}

SendResult SmtpSession::Open(MessageSource& message, SendLog& log) {
    session_ = std::make_unique<Session>(options_, log, message, true);
    SendResult result = session_->Run();
    if (!session_->IsOpen()) session_.reset();
    return result;
}

SendResult SmtpSession::Send(MessageSource& message, const std::vector<std::string>& recipients,
                             bool needsSmtpUtf8, SendLog& log, bool& again) {
    again = false;
    if (!IsOpen()) return SendResult{false, false, "the session is not open"};
    SendResult result = session_->Transact(message, recipients, needsSmtpUtf8, log, again);
    if (!session_->IsOpen()) session_.reset();
    return result;
}

void SmtpSession::Quit(SendLog& log) {
    if (IsOpen()) session_->Quit(log);
    session_.reset();
}

}  // namespace varnolt::sender
