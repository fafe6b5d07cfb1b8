/*
 * Speaks a small part of IMAP over a raw libcurl TLS connection and hands a folder's new messages
 * to a visitor. ReadImapFolder drives one Connection in a fixed order: open, greeting, login
 * unless the session is already authenticated, EXAMINE, a listing of UIDs and sizes, one fetch per
 * message, logout. Commands go out through Command, and ReadResponse builds the replies from lines
 * and counted blocks taken off one shared buffer, inbox_. The first failure recorded in the
 * Connection becomes the result's error, while the checkpoint advances message by message so that
 * a broken run can be resumed.
 */
#include "mailing/imap_mailbox.h"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "support/utf8.h"

namespace varnolt {

namespace {

// Checked only while inbox_ holds no CRLF, so a stream that never ends its line cannot grow the
// buffer without limit. Literals have a limit of their own in ReadResponse.
constexpr std::size_t kMaxLineBytes = 1u << 20;  // a reply line longer than this is hostile

// Prepares server text for an error message: at most 200 bytes, with CR and LF turned into blanks
// so that the message stays on one line.
std::string Cut(std::string_view text) {
    std::string line(text.substr(0, 200));
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return line;
}

// Only text is raised to upper case, so prefix has to be given in capitals; a small letter in it
// would never match.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Reads decimal digits from pos up to the first other character: "1234)" gives 1234. pos may equal
// the text's size but not exceed it. No digit at pos, or a value beyond 64 bits, gives nullopt
// rather than zero.
std::optional<std::uint64_t> NumberAt(std::string_view text, std::size_t pos) {
    std::uint64_t value = 0;
    const char* begin = text.data() + pos;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || end == begin) return std::nullopt;
    return value;
}

// The number after `item ` inside a FETCH reply ("UID 7", "RFC822.SIZE 1234").
std::optional<std::uint64_t> FetchItem(std::string_view line, std::string_view item) {
    // The item must open the line or follow a blank or "(", and a blank must follow it. In "* 3
    // FETCH (UID 7 RFC822.SIZE 1234)" the item "UID" gives 7. The loop bound keeps one character
    // after the item, so testing for that blank stays inside the line.
    for (std::size_t pos = 0; pos + item.size() < line.size(); ++pos) {
        if ((pos == 0 || line[pos - 1] == ' ' || line[pos - 1] == '(') &&
            StartsWithNoCase(line.substr(pos), item) && line[pos + item.size()] == ' ')
            return NumberAt(line, pos + item.size() + 1);
    }
    return std::nullopt;
}

// A response: its lines joined, and the literals ({n} followed by n bytes) it carried.
struct Response {
    // Keeps the "{n}" marker where a literal stood: "* 3 FETCH (UID 7 BODY[] {5}", five bytes and
    // ")" give a text ending in "{5})" and one literal.
    std::string text;
    std::vector<std::string> literals;
};

// One session with the server. It owns the curl handle, so it cannot be copied: two copies would
// free the same handle. It only refers to the account, which has to outlive it. Open must succeed
// before anything is sent or read, and a false from its methods means that Fail has recorded why.
class Connection {
public:
    explicit Connection(const ImapAccount& account) : account_(account) {}
    ~Connection() {
        if (curl_ != nullptr) curl_easy_cleanup(curl_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& Error() const { return error_; }

    bool Open() {
        static std::once_flag global;
        // libcurl's global set-up has to come before the first handle; call_once also covers
        // Connections opened from several threads at the same moment.
        std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        curl_ = curl_easy_init();
        if (curl_ == nullptr) return Fail("Не удалось начать соединение (libcurl).");
        // TLS only: libcurl connects and checks the certificate, sends nothing of its own.
        const std::string url =
            "https://" + HostForUrl() + ":" + std::to_string(account_.port) + "/";
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        // In this mode the handle stays usable for curl_easy_send and curl_easy_recv after the
        // perform, and those carry the IMAP traffic. The "https" scheme is there to get TLS, not
        // HTTP.
        curl_easy_setopt(curl_, CURLOPT_CONNECT_ONLY, 1L);
        // "*" turns proxies off for every host, including a proxy named in the environment, so the
        // connection goes straight to the mail server.
        curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
        // Otherwise libcurl would offer HTTP protocol names in the TLS handshake, which mean
        // nothing to an IMAP server.
        curl_easy_setopt(curl_, CURLOPT_SSL_ENABLE_ALPN, 0L);
        curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(account_.timeoutSeconds));
        // Keeps libcurl from using signals for its timeouts, which would disturb a program with
        // several threads.
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        if (!account_.caFile.empty())
            curl_easy_setopt(curl_, CURLOPT_CAINFO, account_.caFile.c_str());
        char detail[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, detail);
        const CURLcode code = curl_easy_perform(curl_);
        // detail is local to this method while the handle lives on, so libcurl must let go of the
        // buffer before the return.
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);
        if (code != CURLE_OK) {
            return Fail("Не удалось соединиться с сервером входящей почты " + account_.host + ":" +
                        std::to_string(account_.port) + ": " +
                        (detail[0] != '\0' ? std::string(detail) : curl_easy_strerror(code)));
        }
        // The socket is wanted for poll alone. Its bytes are encrypted, so reading or writing goes
        // through libcurl.
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
            socket == CURL_SOCKET_BAD)
            return Fail("Не удалось соединиться с сервером входящей почты.");
        socket_ = socket;
        return true;
    }

    // The server's first line.
    bool Greeting(std::string& line) { return ReadLine(line); }

    // Sends one command; `parts` alternate between plain text and literals (odd indexes),
    // each literal sent after the server's "+" go-ahead. Collects the untagged responses
    // and returns the tagged one's text after the tag.
    bool Command(const std::vector<std::string>& parts, std::vector<Response>& untagged,
                 std::string& status) {
        // Tags count up within the connection, "a1", "a2" and so on, which lets the loop below
        // tell this command's closing reply from untagged ones.
        const std::string tag = "a" + std::to_string(++tagNumber_);
        std::string pending = tag + " ";
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i % 2 == 0) {
                pending += parts[i];
                continue;
            }
            pending += "{" + std::to_string(parts[i].size()) + "}\r\n";
            if (!Send(pending)) return false;
            pending.clear();
            Response goAhead;
            if (!ReadResponse(goAhead)) return false;
            // Without "+" the server does not take the literal and the command ends here.
            // Returning true means only that an answer came; whether it was a good one is for the
            // caller to test on status with IsOk.
            if (!goAhead.text.starts_with("+")) {
                status = goAhead.text.starts_with(tag + " ") ? goAhead.text.substr(tag.size() + 1)
                                                             : goAhead.text;
                return true;
            }
            // The literal is not sent yet: it goes out together with the plain text after it or
            // with the closing CRLF.
            pending = parts[i];
        }
        if (!Send(pending + "\r\n")) return false;
        for (;;) {
            Response response;
            if (!ReadResponse(response)) return false;
            if (response.text.starts_with(tag + " ")) {
                status = response.text.substr(tag.size() + 1);
                return true;
            }
            // BYE announces that the server is closing, which is an error in the middle of a
            // session but the normal reply to LOGOUT.
            if (response.text.starts_with("* BYE") && !StartsWithNoCase(parts.front(), "LOGOUT"))
                return Fail("Сервер входящей почты закрыл соединение: " + Cut(response.text));
            // Responses are appended and the vector is not emptied here, so callers clear it
            // between commands. A response that starts with neither the tag nor "*" is dropped.
            if (response.text.starts_with("*")) untagged.push_back(std::move(response));
        }
    }

    // Keeps the first message only, since later failures tend to follow from it. The constant
    // false allows `return Fail(...)`.
    bool Fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

private:
    // The colons of an IPv6 address would be taken for the port separator in the URL: "::1"
    // becomes "[::1]".
    std::string HostForUrl() const {
        return account_.host.find(':') != std::string::npos ? "[" + account_.host + "]"
                                                            : account_.host;
    }

    // True does not promise that bytes can move: an interrupted poll and a socket in error both
    // return true, and the caller's next curl call finds out which it was.
    bool Wait(short events) {
        const auto left = deadline_ - std::chrono::steady_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        if (ms <= 0) return TimedOut();
        pollfd fd{static_cast<int>(socket_), events, 0};
        const int ready = poll(&fd, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
        if (ready == 0) return TimedOut();
        if (ready < 0 && errno != EINTR)
            return Fail("Соединение с сервером входящей почты прервалось.");
        return true;
    }

    bool TimedOut() {
        return Fail("Сервер входящей почты не ответил за " +
                    std::to_string(account_.timeoutSeconds) + " с.");
    }

    // Restarted for each send, line and literal, so timeoutSeconds limits one such step and not
    // the whole session.
    void StartClock() {
        deadline_ =
            std::chrono::steady_clock::now() + std::chrono::seconds(account_.timeoutSeconds);
    }

    bool Send(std::string_view bytes) {
        StartClock();
        while (!bytes.empty()) {
            std::size_t sent = 0;
            const CURLcode code = curl_easy_send(curl_, bytes.data(), bytes.size(), &sent);
            if (code == CURLE_AGAIN) {
                if (!Wait(POLLOUT)) return false;
                continue;
            }
            if (code != CURLE_OK)
                return Fail(std::string("Соединение с сервером входящей почты прервалось: ") +
                            curl_easy_strerror(code));
            // libcurl may accept only part of the bytes; the loop goes on with the rest under the
            // same deadline.
            bytes.remove_prefix(sent);
        }
        return true;
    }

    // More bytes into inbox_; false at the end of the stream or on an error.
    bool Receive() {
        char buffer[16384];
        for (;;) {
            std::size_t got = 0;
            // Reads first and waits only on CURLE_AGAIN: decrypted bytes can already lie inside
            // the TLS layer while the socket is quiet, and polling first would wait for data that
            // has arrived.
            const CURLcode code = curl_easy_recv(curl_, buffer, sizeof buffer, &got);
            if (code == CURLE_AGAIN) {
                if (!Wait(POLLIN)) return false;
                continue;
            }
            if (code != CURLE_OK)
                return Fail(std::string("Соединение с сервером входящей почты прервалось: ") +
                            curl_easy_strerror(code));
            if (got == 0) return Fail("Сервер входящей почты закрыл соединение.");
            inbox_.append(buffer, got);
            return true;
        }
    }

    bool ReadLine(std::string& line) {
        StartClock();
        std::size_t searched = 0;
        for (;;) {
            // Starts one byte before the new data, because a CR may have ended the last chunk and
            // its LF opened the next. With 10 bytes already searched, the search resumes at 9.
            const std::size_t end = inbox_.find("\r\n", searched > 0 ? searched - 1 : 0);
            if (end != std::string::npos) {
                line.assign(inbox_, 0, end);
                inbox_.erase(0, end + 2);
                return true;
            }
            if (inbox_.size() > kMaxLineBytes)
                return Fail("Сервер входящей почты прислал слишком длинную строку.");
            searched = inbox_.size();
            if (!Receive()) return false;
        }
    }

    // Takes exactly count bytes whatever they hold, as line ends inside a literal have no meaning
    // here. Anything beyond them stays in inbox_ for the next ReadLine.
    bool ReadBytes(std::size_t count, std::string& out) {
        StartClock();
        while (inbox_.size() < count) {
            if (!Receive()) return false;
        }
        out.assign(inbox_, 0, count);
        inbox_.erase(0, count);
        return true;
    }

    // A line and, while it ends in a literal's size, the literal and the line that goes on.
    bool ReadResponse(Response& response) {
        std::string line;
        if (!ReadLine(line)) return false;
        for (;;) {
            response.text += line;
            if (line.empty() || line.back() != '}') return true;
            const std::size_t open = line.rfind('{');
            if (open == std::string::npos) return true;
            const auto size = NumberAt(line, open + 1);
            if (!size) return true;
            // Tested before any of the bytes are awaited. The extra 1 MiB leaves room for a
            // message that turns out somewhat larger than the size the server listed.
            if (*size > kMaxMessageBytes + (1u << 20))
                return Fail("Сервер входящей почты прислал слишком большой ответ.");
            std::string literal;
            if (!ReadBytes(static_cast<std::size_t>(*size), literal)) return false;
            response.literals.push_back(std::move(literal));
            if (!ReadLine(line)) return false;
        }
    }

    const ImapAccount& account_;
    CURL* curl_ = nullptr;
    curl_socket_t socket_ = CURL_SOCKET_BAD;
    std::string inbox_;
    std::string error_;
    int tagNumber_ = 0;
    std::chrono::steady_clock::time_point deadline_;
};

// An argument as a quoted string, or as a literal when it holds what quotes cannot.
void AddString(std::vector<std::string>& parts, std::string_view text) {
    const bool quotable = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
    if (quotable) {
        std::string quoted = "\"";
        for (char c : text) {
            // Inside quotes these two characters need a backslash: a"b is sent as "a\"b".
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        parts.back() += quoted + "\"";
        return;
    }
    parts.emplace_back(text);
    // The empty part keeps literals at odd indexes and gives the caller plain text to extend. A
    // non-ASCII user makes "LOGIN ", the user and "", and the blank before the password is then
    // added to that last part.
    parts.emplace_back();
}

// The status after the tag: "OK ..." is success.
bool IsOk(std::string_view status) {
    return StartsWithNoCase(status, "OK");
}

// The server's own words without the result word: "NO bad login" gives "bad login", and a lone
// "NO" gives nothing.
std::string AfterWord(std::string_view status) {
    const std::size_t space = status.find(' ');
    return space == std::string_view::npos ? std::string() : Cut(status.substr(space + 1));
}

}  // namespace

std::string ImapCheckpoint::ToText() const {
    return std::to_string(uidValidity) + ":" + std::to_string(lastUid);
}

ImapCheckpoint ImapCheckpoint::FromText(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {};
    std::uint32_t validity = 0, uid = 0;
    const auto a = std::from_chars(text.data(), text.data() + colon, validity);
    const auto b = std::from_chars(text.data() + colon + 1, text.data() + text.size(), uid);
    // Each number must fill its side of the colon: "12:34" is taken, while "12:", "12:3x" or a
    // number beyond 32 bits gives the zero checkpoint, and the folder is then read from its start.
    if (a.ec != std::errc() || a.ptr != text.data() + colon || b.ec != std::errc() ||
        b.ptr != text.data() + text.size())
        return {};
    return {validity, uid};
}

// Also the base of the `where` text given to the visitor. A change of its form would orphan
// checkpoints remembered under the old key.
std::string ImapMailboxKey(const ImapAccount& account) {
    return account.user + "@" + account.host + ":" + std::to_string(account.port) + "/" +
           account.folder;
}

// Printable ASCII passes through, with "&" written as "&-". Other characters gather in run as
// UTF-16 units, which flush writes as base64 between "&" and "-". For "я" (U+044F) the bits 000001
// 000100 1111 are filled up to 111100 at the end and give "&BE8-".
std::string ImapFolderName(std::string_view utf8) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    std::string out;
    std::vector<std::uint16_t> run;
    const auto flush = [&] {
        if (run.empty()) return;
        out += '&';
        std::uint32_t bits = 0;
        int count = 0;
        for (std::uint16_t unit : run) {
            // Older bits may fall off the top of the 32: at most four are still unwritten when the
            // next unit arrives.
            bits = (bits << 16) | unit;
            count += 16;
            while (count >= 6) {
                count -= 6;
                out += kAlphabet[(bits >> count) & 0x3f];
            }
        }
        if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3f];
        out += '-';
        run.clear();
    };
    for (std::size_t pos = 0; pos < utf8.size();) {
        const utf8::Decoded d = utf8::DecodeAt(utf8, pos);
        pos += d.length;
        const char32_t c = d.invalid ? U'\uFFFD' : d.codePoint;
        if (c >= 0x20 && c < 0x7f) {
            // The waiting run has to be written before this character, or the two would change
            // places.
            flush();
            out += c == '&' ? std::string("&-") : std::string(1, static_cast<char>(c));
        } else if (c >= 0x10000) {
            // Above U+FFFF a character takes two units: U+1F600 leaves 0xF600 here and becomes
            // 0xD83D, 0xDE00.
            const char32_t v = c - 0x10000;
            run.push_back(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            run.push_back(static_cast<std::uint16_t>(0xDC00 + (v & 0x3ff)));
        } else {
            run.push_back(static_cast<std::uint16_t>(c));
        }
    }
    flush();
    return out;
}

ImapReadResult ReadImapFolder(const ImapAccount& account, const ImapCheckpoint& since,
                              const MessageVisitor& each) {
    ImapReadResult result;
    // A failure before the folder is open thus returns the caller's checkpoint unchanged.
    result.next = since;
    Connection imap(account);
    const auto failed = [&] {
        result.error =
            imap.Error().empty() ? "Сервер входящей почты ответил непонятно." : imap.Error();
        return result;
    };
    if (!imap.Open()) return failed();

    std::string line;
    if (!imap.Greeting(line)) return failed();
    // PREAUTH means that the session is already logged in, so LOGIN is left out below. Any other
    // greeting, "* BYE" among them, counts as a refusal.
    if (!line.starts_with("* OK") && !line.starts_with("* PREAUTH")) {
        imap.Fail("Сервер входящей почты отказал в соединении: " + Cut(line));
        return failed();
    }

    std::vector<Response> untagged;
    std::string status;
    if (!line.starts_with("* PREAUTH")) {
        std::vector<std::string> login{"LOGIN "};
        AddString(login, account.user);
        login.back() += " ";
        AddString(login, account.password);
        if (!imap.Command(login, untagged, status)) return failed();
        if (!IsOk(status)) {
            imap.Fail("Сервер входящей почты не принял имя пользователя или пароль: " +
                      AfterWord(status));
            return failed();
        }
    }

    std::vector<std::string> examine{"EXAMINE "};
    AddString(examine, ImapFolderName(account.folder));
    untagged.clear();
    if (!imap.Command(examine, untagged, status)) return failed();
    if (!IsOk(status)) {
        imap.Fail("Не удалось открыть папку \"" + account.folder +
                  "\" на сервере входящей почты: " + AfterWord(status));
        return failed();
    }
    std::uint32_t validity = 0;
    std::uint64_t exists = 0;
    // Picks two numbers out of the untagged replies: the one after "[UIDVALIDITY ", which is 13
    // characters long, and the message count in "* 23 EXISTS", which starts at index 2.
    for (const Response& r : untagged) {
        const std::size_t at = r.text.find("[UIDVALIDITY ");
        if (at != std::string::npos) {
            if (auto v = NumberAt(r.text, at + 13)) validity = static_cast<std::uint32_t>(*v);
        }
        if (r.text.size() > 2 && r.text.ends_with(" EXISTS")) {
            if (auto v = NumberAt(r.text, 2)) exists = *v;
        }
    }
    // The stored UID counts only under the same UIDVALIDITY. When the server reports none,
    // validity stays 0 and the folder is read from the beginning at each check.
    const std::uint32_t after = validity != 0 && validity == since.uidValidity ? since.lastUid : 0;
    result.next = {validity, after};

    struct Listed {
        std::uint32_t uid;
        std::uint64_t size;
    };
    std::vector<Listed> listed;
    if (exists > 0) {
        untagged.clear();
        // Added in 64 bits, since 4294967295 + 1 would wrap to 0 in 32. After UID 41 the range is
        // "42:*".
        if (!imap.Command(
                {"UID FETCH " + std::to_string(std::uint64_t{after} + 1) + ":* (UID RFC822.SIZE)"},
                untagged, status))
            return failed();
        if (!IsOk(status)) {
            imap.Fail("Сервер входящей почты не дал список писем: " + AfterWord(status));
            return failed();
        }
        for (const Response& r : untagged) {
            if (r.text.find(" FETCH ") == std::string::npos) continue;
            const auto uid = FetchItem(r.text, "UID");
            const auto size = FetchItem(r.text, "RFC822.SIZE");
            // "n:*" also names the newest message when it is older than n.
            if (!uid || *uid <= after || *uid > 0xffffffffu) continue;
            // A missing size counts as 0, so the message is still fetched and the limit in
            // ReadResponse applies to it.
            listed.push_back({static_cast<std::uint32_t>(*uid), size.value_or(0)});
        }
        // Rising order is what makes lastUid a usable checkpoint. If UIDs 7, 9 and 12 are listed
        // and 12 fails, the checkpoint says 9 and nothing below it was left out.
        std::sort(listed.begin(), listed.end(),
                  [](const Listed& a, const Listed& b) { return a.uid < b.uid; });
    }

    const std::string whereBase = "imap://" + ImapMailboxKey(account) + ";UID=";
    for (const Listed& message : listed) {
        // The checkpoint moves over a message that is too large, so later checks do not meet and
        // count it again.
        if (message.size > kMaxMessageBytes) {
            ++result.skipped;
            result.next.lastUid = message.uid;
            continue;
        }
        untagged.clear();
        if (!imap.Command({"UID FETCH " + std::to_string(message.uid) + " (BODY.PEEK[])"}, untagged,
                          status))
            return failed();
        if (!IsOk(status)) {
            imap.Fail("Сервер входящей почты не отдал письмо " + std::to_string(message.uid) +
                      ": " + AfterWord(status));
            return failed();
        }
        // Other untagged replies may be mixed in, so the first FETCH with a literal is taken. A
        // message removed since the listing brings none: it is not counted, yet the checkpoint
        // passes it.
        for (const Response& r : untagged) {
            if (r.literals.empty() || r.text.find(" FETCH ") == std::string::npos) continue;
            each(r.literals.front(), whereBase + std::to_string(message.uid));
            ++result.messages;
            break;
        }
        // Set only after the visitor has returned; a failed fetch leaves the message for the next
        // check.
        result.next.lastUid = message.uid;
    }

    untagged.clear();
    imap.Command({"LOGOUT"}, untagged, status);  // the answer changes nothing
    return result;
}

}  // namespace varnolt
