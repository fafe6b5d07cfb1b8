#include "sender/smtp_client.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace varnolt::sender {

namespace {

constexpr const char* kMechanisms[] = {"CRAM-MD5", "LOGIN", "PLAIN"};  // our order of preference

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

std::string_view trimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

std::string heloName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(std::isalnum(c) || c == '.' || c == '-')) return "localhost";
    }
    return name;
}

class Session {
public:
    Session(const SenderOptions& options, SendLog& log, const std::string& message)
        : options_(options), log_(log), message_(message) {}

    SendResult run();

private:
    CURLcode perform(const std::string& loginOptions, char* errorBuffer);
    static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
    static size_t onRead(char* buffer, size_t size, size_t count, void* self);
    static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address);
    static int onCloseSocket(void* self, curl_socket_t socket);

    void serverLine(std::string_view line);
    void clientLine(std::string_view line);
    void reply(int code);
    void capabilities();
    void refuse(std::string reason);
    void verbose(char mark, std::string_view text) const;
    std::string failure(CURLcode code, const char* errorBuffer) const;
    std::string phase() const;

    const SenderOptions& options_;
    SendLog& log_;
    const std::string& message_;
    std::size_t sent_ = 0;
    std::vector<curl_socket_t> sockets_;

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
    std::string tlsVersion_;
    std::string refusal_;
    std::string pinned_;     // the one mechanism curl may use on this connection
    std::string reconnect_;  // mechanism to reconnect with; curl would have picked another
};

int Session::onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* session = static_cast<Session*>(self);
    std::string_view text(data, size);
    auto eachLine = [&](auto&& handle) {
        while (!text.empty()) {
            std::size_t end = text.find('\n');
            std::string_view line =
                text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
            text.remove_prefix(line.size());
            handle(trimLineEnd(line));
        }
    };
    switch (type) {
        case CURLINFO_HEADER_IN:
            eachLine([&](std::string_view line) { session->serverLine(line); });
            break;
        case CURLINFO_HEADER_OUT:
            eachLine([&](std::string_view line) { session->clientLine(line); });
            break;
        case CURLINFO_TEXT:
            eachLine([&](std::string_view line) {
                constexpr std::string_view tlsMark = "SSL connection using ";
                if (line.substr(0, tlsMark.size()) == tlsMark)
                    session->tlsVersion_ = line.substr(tlsMark.size());
                session->verbose('*', line);
            });
            break;
        default:
            break;  // message bytes and TLS records stay out of the output
    }
    return 0;
}

size_t Session::onRead(char* buffer, size_t size, size_t count, void* self) {
    auto* session = static_cast<Session*>(self);
    if (!session->refusal_.empty()) return CURL_READFUNC_ABORT;
    std::size_t n = std::min(size * count, session->message_.size() - session->sent_);
    std::memcpy(buffer, session->message_.data() + session->sent_, n);
    session->sent_ += n;
    return n;
}

curl_socket_t Session::onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
    if (fd != CURL_SOCKET_BAD) static_cast<Session*>(self)->sockets_.push_back(fd);
    return fd;
}

int Session::onCloseSocket(void* self, curl_socket_t fd) {
    auto& sockets = static_cast<Session*>(self)->sockets_;
    sockets.erase(std::remove(sockets.begin(), sockets.end(), fd), sockets.end());
    return close(fd);
}

void Session::verbose(char mark, std::string_view text) const {
    if (!options_.verbose) return;
    std::fprintf(stderr, "%c %.*s\n", mark, static_cast<int>(text.size()), text.data());
}

void Session::refuse(std::string reason) {
    if (!refusal_.empty()) return;
    refusal_ = std::move(reason);
    // curl sends its next command as soon as this hook returns; a shut socket makes that
    // send fail before a byte leaves.
    for (curl_socket_t fd : sockets_) shutdown(fd, SHUT_RDWR);
    log_.line("Refusing to go on: " + refusal_);
}

void Session::clientLine(std::string_view line) {
    if (inAuth_) {
        verbose('>', "[credentials hidden]");
        return;
    }
    std::size_t blank = line.find(' ');
    std::string verb = upper(line.substr(0, blank));
    std::string_view rest =
        blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    if (verb == "AUTH") {
        std::string mechanism(rest.substr(0, rest.find(' ')));
        verbose('>', "AUTH " + mechanism +
                         (mechanism.size() < rest.size() ? " [credentials hidden]" : ""));
        log_.line("Authenticating as " + options_.user + " with " + mechanism);
        inAuth_ = true;
    } else {
        verbose('>', line);
    }
    if (verb == "EHLO" && tlsPending_) {
        // curl greets again only after the handshake succeeded.
        tlsPending_ = false;
        tls_ = true;
        log_.line("TLS established" +
                  (tlsVersion_.empty() ? std::string() : " (" + tlsVersion_ + ")"));
    }
    if (verb == "QUIT") {
        quitting_ = true;  // keep the failing command and its reply for the result
        return;
    }
    command_ = verb;
    if (verb == "MAIL" || verb == "RCPT") {
        std::size_t open = line.find('<');
        std::size_t close = line.find('>', open == std::string_view::npos ? 0 : open);
        commandArgument_ = open != std::string_view::npos && close != std::string_view::npos
                               ? std::string(line.substr(open, close - open + 1))
                               : std::string();
    }
}

void Session::serverLine(std::string_view line) {
    verbose('<', line);
    replyLines_.emplace_back(line);
    bool isFinal = line.size() < 4 || line[3] != '-';
    if (!isFinal) return;
    int code = 0;
    if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])))
        code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    reply(code);
    replyLines_.clear();
}

void Session::reply(int code) {
    if (quitting_) {
        if (logging_) log_.line("QUIT: " + replyLines_.back());
        return;
    }
    lastCode_ = code;
    lastReply_ = replyLines_.back();
    if (!logging_) return;
    if (!greeted_) {
        greeted_ = true;
        if (options_.implicitTls) tls_ = true;
        log_.line("Connected to " + options_.host + " port " + std::to_string(options_.port) +
                  (tls_ ? " over TLS" : "") + ", server: " + lastReply_);
        if (code != 220) return;
        return;
    }
    if (command_ == "EHLO") {
        if (code / 100 == 2) {
            capabilities();
        } else {
            log_.line("EHLO refused: " + lastReply_);
            if (options_.requireTls || options_.auth || starttlsOffered_)
                refuse("the server does not speak extended SMTP (" + lastReply_ + ")");
        }
    } else if (command_ == "HELO") {
        log_.line("HELO: " + lastReply_);
    } else if (command_ == "STARTTLS") {
        if (code == 220) {
            tlsPending_ = true;
            log_.line("STARTTLS: " + lastReply_);
        } else {
            log_.line("STARTTLS refused: " + lastReply_);
            if (options_.auth || options_.requireTls)
                refuse("the server offered STARTTLS but refused it (" + lastReply_ +
                       "); the password is never sent in the clear to such a server");
        }
    } else if (command_ == "AUTH") {
        if (code == 334) return;  // challenge, nothing to log
        inAuth_ = false;
        log_.line((code == 235 ? "Authentication accepted: " : "Authentication refused: ") +
                  lastReply_);
    } else if (command_ == "MAIL") {
        log_.line("MAIL FROM " + commandArgument_ + ": " + lastReply_);
    } else if (command_ == "RCPT") {
        log_.line("RCPT TO " + commandArgument_ + ": " + lastReply_);
    } else if (command_ == "DATA") {
        log_.line("DATA: " + lastReply_);
        if (code == 354) command_ = ".";
    } else if (command_ == ".") {
        finalReply_ = lastReply_;
        log_.line("End of message: " + lastReply_);
    } else {
        log_.line(command_ + ": " + lastReply_);
    }
}

void Session::capabilities() {
    // Each EHLO reply replaces what an earlier one said: after STARTTLS the first list
    // is no longer trusted.
    std::string summary;
    std::vector<std::string> mechanisms;
    bool offersStarttls = false;
    bool offersAuth = false;
    for (std::size_t i = 1; i < replyLines_.size(); ++i) {
        std::string_view item = std::string_view(replyLines_[i])
                                    .substr(std::min<std::size_t>(4, replyLines_[i].size()));
        std::string key = upper(item);
        if (!summary.empty()) summary += ", ";
        summary += item;
        if (key == "STARTTLS") offersStarttls = true;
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
    log_.line(std::string(tls_ ? "Server offers over TLS: " : "Server offers: ") +
              (summary.empty() ? "nothing beyond plain SMTP" : summary));
    if (!tls_ && offersStarttls) {
        starttlsOffered_ = true;
        return;  // curl upgrades next; the list after TLS is the one that counts
    }
    if (!tls_ && options_.requireTls) {
        refuse("the server offers no STARTTLS and TLS is required; nothing sent");
        return;
    }
    if (!tls_ && starttlsOffered_) {
        refuse("STARTTLS was offered but the session is not encrypted");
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
        refuse(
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
            refuse("the server no longer offers " + pinned_ +
                   " on the second connection; nothing sent");
    } else if (usable == "LOGIN" && offered("PLAIN")) {
        // curl ranks PLAIN above LOGIN and can't be told otherwise for one connection, so
        // leave before AUTH and come back with LOGIN as the only choice.
        reconnect_ = usable;
        for (curl_socket_t fd : sockets_) shutdown(fd, SHUT_RDWR);
        log_.line("Reconnecting to authenticate with " + usable + ", preferred over PLAIN");
        return;
    }
    if (!tls_) log_.line("The server offers no TLS: the session goes unencrypted");
}

std::string Session::phase() const {
    if (!greeted_) return "waiting for the server's greeting";
    if (tlsPending_) return "during the TLS handshake";
    if (command_ == "EHLO" || command_ == "HELO") return "at the greeting (" + command_ + ")";
    if (command_ == "STARTTLS") return "at STARTTLS";
    if (command_ == "AUTH") return "during authentication";
    if (command_ == "MAIL") return "at MAIL FROM " + commandArgument_;
    if (command_ == "RCPT") return "at RCPT TO " + commandArgument_;
    if (command_ == "DATA") return "at DATA";
    if (command_ == ".") return "while sending the message";
    return "after " + command_;
}

std::string Session::failure(CURLcode code, const char* errorBuffer) const {
    std::string curlText = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    std::string where = options_.host + " port " + std::to_string(options_.port);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return "cannot resolve the server name " + options_.host + ": " + curlText;
        case CURLE_COULDNT_CONNECT:
            return "cannot connect to " + where + ": " + curlText;
        case CURLE_PEER_FAILED_VERIFICATION:
#if LIBCURL_VERSION_NUM < 0x073e00
        case CURLE_SSL_CACERT:
#endif
            return "TLS: the server's certificate is not trusted (" + where + "): " + curlText;
        case CURLE_SSL_CONNECT_ERROR:
            return "TLS handshake with " + where + " failed: " + curlText;
        case CURLE_USE_SSL_FAILED:
            return "TLS is required but could not be started: " + curlText;
        case CURLE_LOGIN_DENIED:
            if (lastCode_ >= 400) return "authentication refused: " + lastReply_;
            return "authentication failed: " + curlText;
        case CURLE_OPERATION_TIMEDOUT:
            return "timed out " + phase() + ": " + curlText;
        default:
            break;
    }
    if (lastCode_ >= 400 && command_ != ".") return phase() + ": server replied " + lastReply_;
    if (command_ == "." && finalReply_.empty() && lastCode_ >= 400)
        return "message refused: " + lastReply_;
    return "connection failed " + phase() + ": " + curlText;
}

CURLcode Session::perform(const std::string& loginOptions, char* errorBuffer) {
    CURL* curl = curl_easy_init();
    if (!curl) return CURLE_FAILED_INIT;
    std::string host =
        options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
    std::string url = std::string(options_.implicitTls ? "smtps://" : "smtp://") + host + ":" +
                      std::to_string(options_.port) + "/" + heloName();
    std::string from = "<" + options_.from + ">";
    curl_slist* recipients = nullptr;
    for (const auto* list : {&options_.to, &options_.cc, &options_.bcc}) {
        for (const auto& address : *list)
            recipients = curl_slist_append(recipients, ("<" + address + ">").c_str());
    }

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);  // feeds the debug hook, prints nothing itself
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Session::onDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &Session::onOpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &Session::onCloseSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 1800L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE,
                     1L);  // QUIT inside perform, before the last log line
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
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message_.size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Session::onRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, this);

    log_.line("Connecting to " + options_.host + " port " + std::to_string(options_.port) +
              (options_.implicitTls  ? " (implicit TLS)"
               : options_.requireTls ? " (STARTTLS required)"
                                     : " (STARTTLS when offered)"));
    CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    curl_slist_free_all(recipients);
    return code;
}

SendResult Session::run() {
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURLcode code = perform("AUTH=CRAM-MD5;AUTH=LOGIN;AUTH=PLAIN", errorBuffer);
    if (!reconnect_.empty() && refusal_.empty()) {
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
        tlsVersion_.clear();
        errorBuffer[0] = '\0';
        code = perform("AUTH=" + pinned_, errorBuffer);
    }
    logging_ = false;
    SendResult result;
    if (!refusal_.empty()) {
        result.detail = refusal_;
    } else if (code == CURLE_OK && finalReply_.size() >= 3 && finalReply_[0] == '2') {
        result.accepted = true;
        result.detail = finalReply_;
    } else if (code == CURLE_OK) {
        result.detail = "the server did not confirm the message" +
                        (finalReply_.empty() ? std::string() : ": " + finalReply_);
    } else if (code == CURLE_FAILED_INIT) {
        result.detail = "cannot start the SMTP library";
    } else {
        result.detail = failure(code, errorBuffer);
    }
    return result;
}

}  // namespace

SendResult sendMessage(const SenderOptions& options, const std::string& message, SendLog& log) {
    Session session(options, log, message);
    return session.run();
}

}  // namespace varnolt::sender
