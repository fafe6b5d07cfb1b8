/*
 * Turns the command line into a SenderOptions and checks it before anything is sent.
 * ParseArguments collects the texts as given; CheckOptions must run after it, and rewrites
 * addresses in place and derives the port, limits, attachments and unsubscribe header from those
 * texts. Both return an empty string for success or a message for the user. CheckRecipientLine
 * puts one line of recipients through the same address check as the command line's lists, and
 * MessageIdDomain works out the domain for a message id from a sender address.
 */
#include "sender/sender_options.h"

#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "sender/send_log.h"

namespace varnolt::sender {

namespace {

std::vector<std::string> SplitList(std::string_view text, std::string_view separators) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // With `<=` a trailing separator yields one last empty item, which is dropped; then start
    // passes the size and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view item = text.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) items.emplace_back(item);
        start = end + 1;
    }
    return items;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
}

// `domain` and `ascii` may be the same string, as in MessageIdDomain: the input is fully read
// before the output is assigned, and a failure leaves `ascii` untouched.
bool ToIdna(const std::string& domain, std::string& ascii, std::string& error) {
    char* converted = nullptr;
    // The input is UTF-8 and is normalised to NFC first. Non-transitional processing keeps letters
    // such as "ß" instead of turning them into "ss".
    int rc = idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
        error = idn2_strerror(rc);
        return false;
    }
    ascii = converted;
    // The library allocated this string, so it is copied first and then given back through
    // idn2_free.
    idn2_free(converted);
    return true;
}

// The ranges are spelled out so that the answer does not hang on the locale, as std::isalnum
// would.
bool IsTypeCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$&^_.+-", c) != nullptr;
}

// "text/plain", "application/vnd.ms-excel": a registered top-level type, a subtype.
bool LooksLikeMimeType(std::string_view text) {
    // The fixed list tells a type from a path: "photos/cat" is no type, though "image/cat" passes
    // as one.
    static const char* const topLevel[] = {"application", "audio",     "font", "image", "message",
                                           "model",       "multipart", "text", "video"};
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || slash + 1 == text.size()) return false;
    std::string top(text.substr(0, slash));
    std::transform(top.begin(), top.end(), top.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(std::begin(topLevel), std::end(topLevel), top) == std::end(topLevel))
        return false;
    std::string_view sub = text.substr(slash + 1);
    // A second slash, a space or a ';' fails here, so "image/a/b" and a type with parameters are
    // refused.
    return std::all_of(sub.begin(), sub.end(), [](unsigned char c) { return IsTypeCharacter(c); });
}

bool IsDisposition(std::string_view text) {
    return text == "i" || text == "I" || text == "a" || text == "A";
}

// Checks one address and brings it into the form it is sent in; `role` names it in errors.
std::string CheckAddress(std::string& address, const char* role, bool& needsSmtpUtf8,
                         std::vector<std::string>& notes) {
    if (!IsValidUtf8(address))
        return std::string("invalid ") + role + " address (not UTF-8 text): \"" + address + "\"";
    if (!IsSafeAddress(address))
        return std::string("invalid ") + role + " address: \"" + address + "\"";
    // IsSafeAddress has made sure that there is an '@' with text on both sides, so both cuts are
    // valid.
    std::size_t at = address.rfind('@');
    std::string local = address.substr(0, at);
    std::string domain = address.substr(at + 1);
    if (IsAscii(address)) return {};
    std::string asciiDomain = domain;
    // The conversion runs even when the local part is not ASCII either; its result is then unused,
    // but a domain without an IDNA form is still refused.
    if (!IsAscii(domain)) {
        std::string error;
        if (!ToIdna(domain, asciiDomain, error)) {
            return std::string("invalid ") + role + " address: \"" + address +
                   "\": the domain has no IDNA form (" + error + ")";
        }
    }
    if (!IsAscii(local)) {
        // Only SMTPUTF8 carries such a local part; the domain may then stay as written.
        needsSmtpUtf8 = true;
        notes.push_back("The address " + address + " needs a server that offers SMTPUTF8");
        return {};
    }
    std::string sent = local + "@" + asciiDomain;
    notes.push_back("The address " + address + " goes as " + sent);
    address = sent;
    return {};
}

// Gathers the flag and the notes in the options; CheckUnsubscribe and CheckRecipientLine use the
// longer form with variables of their own.
std::string CheckAddress(std::string& address, const char* role, SenderOptions& out) {
    return CheckAddress(address, role, out.needsSmtpUtf8, out.notes);
}

// The List-Unsubscribe value for a mail address or an https link (RFC 2369, RFC 8058).
std::string CheckUnsubscribe(SenderOptions& out) {
    const std::string& target = out.unsubscribe;
    // The target becomes part of a header value, where a line break would end the line early.
    for (unsigned char c : target) {
        if (c < ' ' || c == 0x7f)
            return "invalid unsubscribe target (a control character or line break): \"" +
                   PrintableText(target) + "\"";
    }
    // The value is wrapped in angle brackets below, so one inside it would close it too soon.
    if (target.find('>') != std::string::npos || target.find('<') != std::string::npos)
        return "invalid unsubscribe target (angle brackets): \"" + target + "\"";
    std::string lower = target.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.rfind("https://", 0) == 0) {
        bool plain = std::all_of(target.begin(), target.end(),
                                 [](unsigned char c) { return c > ' ' && c < 0x7f && c != '"'; });
        std::size_t hostEnd = target.find_first_of("/?#", 8);
        if (!plain || target.size() > 900 || hostEnd == 8 || target.size() == 8)
            return "invalid unsubscribe link (an https link of printable ASCII, at most 900 "
                   "characters, with a host): \"" +
                   target + "\"";
        out.listUnsubscribe = "<" + target + ">";
        out.oneClickUnsubscribe = true;
        return {};
    }
    // A colon within the first eight characters marks some other scheme, such as "http:" or
    // "ftp:".
    if (lower.find(':') != std::string::npos && lower.rfind("mailto:", 0) != 0)
        return "invalid unsubscribe target (a mail address or an https link): \"" + target + "\"";
    std::string address = lower.rfind("mailto:", 0) == 0 ? target.substr(7) : target;
    bool needsUtf8 = false;
    // The flag and notes are thrown away: an address that is merely named in a header does not
    // decide what the server must offer.
    std::vector<std::string> ignored;
    if (std::string error = CheckAddress(address, "unsubscribe", needsUtf8, ignored);
        !error.empty())
        return error;
    // RFC 6068: anything but unreserved characters and "@" is percent-encoded, UTF-8
    // bytes included.
    std::string uri = "mailto:";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : address) {
        // '%', '?' and '&' are not in the list and get encoded, so the address cannot run into the
        // "?subject=" part. "ü" is the bytes C3 BC and becomes "%C3%BC".
        if (std::isalnum(c) || std::strchr("-._~!$'()*+,;=:@", c) != nullptr) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    out.listUnsubscribe = "<" + uri + "?subject=unsubscribe>";
    out.oneClickUnsubscribe = false;
    return {};
}

bool IsSafeHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (unsigned char c : host) {
        // The colon lets an IPv6 address through, written without brackets. A host name outside
        // ASCII is refused, not converted.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// Bytes above 0x7F pass here, so CheckAddress tests for valid UTF-8 beforehand.
bool IsSafeAddress(std::string_view address) {
    if (address.empty() || address.size() > 320) return false;
    // The last '@' divides the address; an earlier one counts as part of the local part.
    std::size_t at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
    for (unsigned char c : address) {
        if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"')
            return false;
    }
    return true;
}

// Reads "path", "path,type" or "path,type,disposition" from the end, here with "," as separator.
// The separator must not be empty, or the splitting loop would never move on; CheckOptions refuses
// an empty one first.
std::string ParseAttachItem(const std::string& text, const std::string& separator,
                            AttachItem& item) {
    std::vector<std::string> pieces;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + separator.size();
    }
    std::size_t fileEnd = pieces.size();
    item = AttachItem{};
    // The type may be left empty, as in "a.png,,i". In "a,b,i" the middle piece is no type, so the
    // whole text stays the path.
    if (fileEnd >= 3 && IsDisposition(pieces[fileEnd - 1]) &&
        (pieces[fileEnd - 2].empty() || LooksLikeMimeType(pieces[fileEnd - 2]))) {
        item.isInline = pieces[fileEnd - 1] == "i" || pieces[fileEnd - 1] == "I";
        item.mimeType = pieces[fileEnd - 2];
        fileEnd -= 2;
    } else if (fileEnd >= 2 && LooksLikeMimeType(pieces[fileEnd - 1])) {
        item.mimeType = pieces[fileEnd - 1];
        fileEnd -= 1;
    }
    // Pieces not taken as type or disposition are joined again, so a file name may hold the
    // separator: "a,b.txt,text/plain" gives the path "a,b.txt".
    for (std::size_t i = 0; i < fileEnd; ++i) {
        if (i > 0) item.path += separator;
        item.path += pieces[i];
    }
    if (item.path.empty()) return "attachment without a file name: \"" + text + "\"";
    return {};
}

// Collects without judging the values; a repeated option overwrites its earlier value, except
// -attach, which adds up in order.
std::string ParseArguments(int argc, const char* const* argv, SenderOptions& out) {
    struct ValueOption {
        const char* name;
        std::string* target;
    };
    std::string error;
    std::string toText, ccText, bccText, passText;
    bool passGiven = false;
    const ValueOption valueOptions[] = {
        {"-to", &toText},
        {"-cc", &ccText},
        {"-bc", &bccText},
        {"-user", &out.user},
        {"-pass", &passText},
        {"-from", &out.from},
        {"-smtp", &out.host},
        {"-port", &out.portText},
        {"-sub", &out.subject},
        {"-separate", &out.separator},
        {"-log", &out.logPath},
        {"-cafile", &out.caFile},
        {"-timeout", &out.timeoutText},
        {"-per-session", &out.perSessionText},
        {"-unsubscribe", &out.unsubscribe},
        {"-save", &out.savePath},
        {"-personal", &out.personalPath},
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-auth") {
            out.auth = true;
        } else if (arg == "+cc" || arg == "+bc") {
            // Never asked for anyway: the sender reads nothing from the console.
        } else if (arg == "-q") {
            out.quiet = true;
        } else if (arg == "-v") {
            out.verbose = true;
        } else if (arg == "-starttls") {
            out.requireTls = true;
        } else if (arg == "-ssl") {
            out.implicitTls = true;
        } else if (arg == "-related") {
            out.embedPictures = true;
        } else if (arg == "-batch") {
            out.batch = true;
        } else if (arg == "-attach") {
            // The next argument is taken as the value whatever it looks like, even if it starts
            // with '-'.
            if (i + 1 >= argc) return "option -attach needs a value";
            out.attachTexts.emplace_back(argv[++i]);
        } else {
            const ValueOption* match = nullptr;
            for (const auto& option : valueOptions) {
                if (arg == option.name) match = &option;
            }
            if (!match) {
                // Keep reading: the log's name may still follow.
                if (error.empty()) error = "unknown option: " + std::string(arg);
                // Just the option is skipped; a value after it is read as an argument of its own,
                // and the first error is the one kept.
                continue;
            }
            // Returns at once, so the address lists and the password are not filled in this case.
            if (i + 1 >= argc) return "option " + std::string(arg) + " needs a value";
            *match->target = argv[++i];
            // Tells an empty -pass from none at all, which the text alone could not.
            if (arg == "-pass") passGiven = true;
        }
    }
    out.to = SplitList(toText, ",");
    out.cc = SplitList(ccText, ",");
    out.bcc = SplitList(bccText, ",");
    out.passGiven = passGiven;
    // A given -pass wins over the environment even when it is empty. With neither, the password
    // stays unset.
    if (passGiven) {
        out.password = passText;
    } else if (const char* env = std::getenv("SMTP_USER_PASS")) {
        out.password = std::string(env);
    }
    // Even when an unknown option is reported, the known ones have been filled in by now.
    return error;
}

// Stops at the first problem, so after an error `out` may be partly rewritten and its later fields
// not yet derived.
std::string CheckOptions(SenderOptions& out) {
    if (out.batch) {
        // The recipients come one by one from standard input; the password only from
        // the environment, so that it never shows in the list of processes.
        if (!out.to.empty())
            return "-to is not used with -batch: the recipients come from standard input";
        // Tests passGiven and not the password, which the environment may have filled as well.
        if (out.passGiven)
            return "-pass is not used with -batch: the password comes from SMTP_USER_PASS";
        if (!out.personalPath.empty())
            return "-personal is not used with -batch: a recipient's own record comes on "
                   "standard input";
        if (!out.perSessionText.empty()) {
            char* end = nullptr;
            long count = std::strtol(out.perSessionText.c_str(), &end, 10);
            // `end` catches trailing text as in "10x"; a number too large for long comes back as
            // LONG_MAX and fails the range.
            if (*end != '\0' || count < 1 || count > 100000)
                return "invalid number of messages per session (1 to 100000): \"" +
                       out.perSessionText + "\"";
            out.perSession = static_cast<int>(count);
        }
    } else {
        if (out.to.empty()) return "no recipient (-to)";
        if (!out.perSessionText.empty()) return "-per-session is only used with -batch";
    }
    // CheckAddress can set the flag and add notes but never takes them back, so both start afresh
    // here.
    out.needsSmtpUtf8 = false;
    out.notes.clear();
    for (auto* list : {&out.to, &out.cc, &out.bcc}) {
        for (auto& address : *list) {
            if (std::string error = CheckAddress(address, "recipient", out); !error.empty())
                return error;
        }
    }
    // Falls back before the address check, so a user name that stands in as sender must itself be
    // a full address.
    if (out.from.empty()) out.from = out.user;
    if (out.from.empty()) return "no sender address (-from)";
    if (std::string error = CheckAddress(out.from, "sender", out); !error.empty()) return error;
    if (!IsValidUtf8(out.subject)) return "the subject is not UTF-8 text: \"" + out.subject + "\"";
    if (out.host.empty()) return "no SMTP server (-smtp)";
    if (!IsSafeHost(out.host)) return "invalid SMTP server name: \"" + out.host + "\"";
    if (out.portText.empty()) {
        // An empty port text means 465 with implicit TLS and 25 without.
        out.port = out.implicitTls ? 465 : 25;
    } else {
        char* end = nullptr;
        long port = std::strtol(out.portText.c_str(), &end, 10);
        if (*end != '\0' || port < 1 || port > 65535)
            return "invalid port: \"" + out.portText + "\"";
        out.port = static_cast<int>(port);
    }
    // Port 465 turns on implicit TLS even without -ssl. The reverse does not hold: -ssl with
    // another port keeps that port.
    if (out.port == 465) out.implicitTls = true;
    if (!out.timeoutText.empty()) {
        char* end = nullptr;
        long seconds = std::strtol(out.timeoutText.c_str(), &end, 10);
        if (*end != '\0' || seconds < 1 || seconds > 3600)
            return "invalid time-out (1 to 3600 seconds): \"" + out.timeoutText + "\"";
        out.replyTimeout = static_cast<int>(seconds);
    }
    if (out.auth) {
        if (out.user.empty()) return "-auth given without a user name (-user)";
        for (unsigned char c : out.user) {
            if (c < ' ' || c == 0x7f) return "invalid user name";
        }
        // Catches both a password that was never set and one that is empty.
        if (!out.password || out.password->empty())
            return "-auth given without a password (-pass or SMTP_USER_PASS)";
    }
    out.listUnsubscribe.clear();
    out.oneClickUnsubscribe = false;
    if (!out.unsubscribe.empty()) {
        if (std::string error = CheckUnsubscribe(out); !error.empty()) return error;
    }
    // Has to come before the attachments are parsed, since ParseAttachItem cannot work with an
    // empty separator.
    if (out.separator.empty()) return "empty separator (-separate)";
    out.attachments.clear();
    for (const auto& text : out.attachTexts) {
        AttachItem item;
        if (std::string error = ParseAttachItem(text, out.separator, item); !error.empty())
            return error;
        out.attachments.push_back(std::move(item));
    }
    return {};
}

// Replaces `addresses` but only adds to `notes` and never clears needsSmtpUtf8, so a caller who
// wants them for one line resets them first. One bad address fails the whole line.
std::string CheckRecipientLine(std::string_view line, std::vector<std::string>& addresses,
                               bool& needsSmtpUtf8, std::vector<std::string>& notes) {
    addresses = SplitList(line, ",");
    if (addresses.empty()) return "no recipient on the line";
    for (auto& address : addresses) {
        if (std::string error = CheckAddress(address, "recipient", needsSmtpUtf8, notes);
            !error.empty())
            return error;
    }
    return {};
}

std::string MessageIdDomain(const std::string& from) {
    // Without an '@', rfind gives npos, and adding 1 wraps to 0, so the whole text is taken as the
    // domain.
    std::string domain = from.substr(from.rfind('@') + 1);
    std::string error;
    if (!IsAscii(domain) && !ToIdna(domain, domain, error)) return "localhost";
    // A dot-atom or an address literal; anything else would need quoting in a msg-id.
    bool dotAtom =
        !domain.empty() && std::all_of(domain.begin(), domain.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '.' || c == '-' || c == '_';
        });
    bool literal = domain.size() > 2 && domain.front() == '[' && domain.back() == ']' &&
                   std::all_of(domain.begin() + 1, domain.end() - 1, [](unsigned char c) {
                       return std::isalnum(c) || c == '.' || c == ':';
                   });
    // An empty domain fits neither form and ends up as "localhost" too.
    return dotAtom || literal ? domain : "localhost";
}

}  // namespace varnolt::sender
