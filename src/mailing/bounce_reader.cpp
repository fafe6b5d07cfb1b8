/*
 * Decides whether a mail message reports failed delivery, for which addresses, and with what
 * status, reason and permanence. ReadBounce normalises and parses the message; ReadReport sorts
 * its parts, weighs its headers and tries its evidence in order: a sending service's JSON,
 * standard status fields, addresses in the notice's words, a header of failed recipients, a report
 * inside the report and last the returned message's recipients. The JSON ends the search even when
 * it names nobody; after it, a later source is used when the earlier ones name no address, so
 * stricter evidence has to stay ahead of looser.
 */
#include "mailing/bounce_reader.h"

#include <algorithm>
#include <array>
#include <optional>

#include "mailing/mail_message.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varnolt {

namespace {

using mail::Headers;
using mail::MimePart;

// A reason longer than this is cut: it goes into a row's comment and onto one line.
constexpr std::size_t kMaxReasonBytes = 400;
// How far below its address a plain-text report explains it.
constexpr std::size_t kMaxBlockLines = 14;

bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Only ASCII letters change, so the result has the same length and the same offsets as the input.
// ReadPlainText relies on that when it cuts the lower-case line at a position found in the
// original.
std::string Lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool Contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

template <std::size_t N>
bool ContainsAny(std::string_view text, const std::string_view (&needles)[N]) {
    return std::any_of(std::begin(needles), std::end(needles),
                       [&](std::string_view needle) { return Contains(text, needle); });
}

// A line break at the very end adds no empty last line, and empty text gives no lines; blank lines
// in between are kept, since ReadPlainText ends a reason at them.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            if (pos < text.size()) lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// The words that tell a report from other mail; tables, kept as tables.
// clang-format off
// Who sends delivery reports.
constexpr std::string_view kSystemSenders[] = {
    "mailer-daemon", "mailer_daemon", "mailerdaemon", "mail-daemon", "maildaemon", "postmaster",
    "mail delivery", "delivery subsystem", "mail system", "post_master", "mdaemon"};

// Subjects of delivery reports, in lower case.
constexpr std::string_view kBounceSubjects[] = {
    "undeliver", "undelivered", "not delivered", "delivery status", "delivery failure",
    "delivery failed", "delivery has failed", "failure notice", "returned mail", "mail delivery",
    "returning message", "non-delivery", "nondeliver", "non delivery", "could not be delivered",
    "couldn't be delivered", "mail system error", "delivery notification", "delayed mail",
    "delivery delayed", "delivery is delayed", "message delayed", "delivery problem",
    "mail failure", "returned to sender", "unable to deliver", "delivery report", "bounce",
    "rejected", "delivery error", "failed delivery", "delivery warning", "mail failed",
    "недостав", "не доставлен", "не может быть доставлено", "ошибка доставки", "возвращ",
    "unzustellbar", "non remis", "non recapitabile", "onbestelbaar", "no se pudo entregar",
    "message could not"};

// Subjects of automatic replies.
constexpr std::string_view kAutoReplySubjects[] = {
    "automatic reply", "auto reply", "auto-reply", "autoreply", "autorespon", "auto response",
    "auto-response", "out of office", "out of the office", "away from", "on vacation", "vacation",
    "abwesenheit", "automatische antwort", "réponse automatique", "respuesta automática",
    "risposta automatica", "автоответ", "автоматический ответ", "отпуск", "вне офиса", "autosvar"};

// A person's reply or forward.
constexpr std::string_view kReplyPrefixes[] = {
    "re:", "fw:", "fwd:", "aw:", "wg:", "sv:", "tr:", "ответ:"};

// Words only mail systems write in a report.
constexpr std::string_view kStrongReportWords[] = {
    "could not be delivered to", "couldn't be delivered to", "wasn't delivered to",
    "was not delivered to", "did not reach the following recipient", "permanent fatal errors",
    "failed permanently", "delivery to the following recipient", "qmail-send program",
    "sorry to have to inform you", "mail delivery software", "delivery has failed to",
    "transcript of session follows", "the following addresses had", "has not yet been delivered",
    "delivery attempts will continue", "this is a permanent error", "failed addresses follow",
    "following address(es) failed", "could not deliver the message",
    "unable to deliver your message", "delivery status notification", "не может быть доставлено",
    "не было доставлено", "не удалось доставить", "сообщение не доставлено", "undeliverable"};

// Words of a report that a person might write too.
constexpr std::string_view kWeakReportWords[] = {
    "could not be delivered", "not be delivered", "permanent error", "unable to deliver",
    "delivery failed", "undelivered", "user unknown", "unknown user", "no such user",
    "mailbox unavailable", "does not exist", "failed to deliver", "rejected", "недоставлено"};

// Words of a report that delivery is still being tried.
constexpr std::string_view kDelayWords[] = {
    "has not yet been delivered", "not yet been delivered", "delivery attempts will continue",
    "will continue to try", "will retry", "will be retried", "still trying",
    "still being retried", "delivery is delayed", "message has been delayed"};

// Lines before the copy of the returned message in a plain-text report...
constexpr std::string_view kPlainMarkers[] = {
    "original message follows", "below this line is a copy of the message",
    "the original message was as follows", "a copy of the original message follows"};

// ...and, in a line of dashes or stars, words of such a line.
constexpr std::string_view kDashedMarkers[] = {
    "copy of the message", "original message", "returned message", "unsent message",
    "undelivered message", "message follows", "original mail", "message header", "headers of",
    "copy of your message", "message text follows", "rejected message"};
// clang-format on

// --- addresses ---

bool IsLocalChar(char c) {
    return IsAsciiAlnum(c) ||
           std::string_view("._%+-=!#$&'*/?^`{|}~").find(c) != std::string_view::npos;
}

bool IsDomainChar(char c) {
    return IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_';
}

// A Cyrillic letter, as in addresses of the .рф zone: U+0400..U+04FF, two bytes.
bool IsCyrillicAt(std::string_view text, std::size_t pos) {
    if (pos + 1 >= text.size()) return false;
    const auto lead = static_cast<unsigned char>(text[pos]);
    const auto next = static_cast<unsigned char>(text[pos + 1]);
    return lead >= 0xD0 && lead <= 0xD3 && (next & 0xC0u) == 0x80u;
}

struct AddressAt {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string address;
};

bool PlausibleDomain(std::string_view domain) {
    if (domain.empty() || domain.front() == '.' || domain.front() == '-') return false;
    const std::size_t dot = domain.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= domain.size()) return false;
    const std::string_view top = domain.substr(dot + 1);
    if (top.starts_with("xn--")) return true;
    if (top.size() < 2) return false;
    return std::all_of(top.begin(), top.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    });
}

// Every address in a line of text, left to right. Letters are ASCII or Cyrillic.
std::vector<AddressAt> FindAddresses(std::string_view text) {
    std::vector<AddressAt> found;
    std::size_t searchFrom = 0;
    while (searchFrom < text.size()) {
        const std::size_t at = text.find('@', searchFrom);
        if (at == std::string_view::npos) break;
        // From the '@' the scan walks left over the local part and right over the domain, as far
        // as the allowed characters reach. It steps two bytes at a time over Cyrillic letters, so
        // none is cut in half.
        std::size_t begin = at;
        for (;;) {
            if (begin > 0 && IsLocalChar(text[begin - 1])) {
                --begin;
            } else if (begin > 1 && IsCyrillicAt(text, begin - 2)) {
                begin -= 2;
            } else {
                break;
            }
        }
        while (begin < at && (text[begin] == '.' || text[begin] == '\'' || text[begin] == '='))
            ++begin;
        std::size_t end = at + 1;
        for (;;) {
            if (end < text.size() && IsDomainChar(text[end])) {
                ++end;
            } else if (IsCyrillicAt(text, end)) {
                end += 2;
            } else {
                break;
            }
        }
        while (end > at + 1 && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
        // "smtp.mailfrom=user@host" of an authentication result: the key is no address.
        if (const std::size_t eq = text.substr(begin, at - begin).find('=');
            eq != std::string_view::npos &&
            text.substr(begin, eq).find('.') != std::string_view::npos)
            begin += eq + 1;
        const std::string_view local = text.substr(begin, at - begin);
        const std::string_view domain = text.substr(at + 1, end - at - 1);
        if (!local.empty() && local.back() != '.' && PlausibleDomain(domain))
            found.push_back({begin, end, std::string(text.substr(begin, end - begin))});
        searchFrom = std::max(end, at + 1);
    }
    return found;
}

std::string FirstAddress(std::string_view text) {
    const std::vector<AddressAt> found = FindAddresses(text);
    return found.empty() ? std::string() : found.front().address;
}

// Makes addresses comparable without regard to ASCII case, the local part included; Cyrillic
// letters stay as written. Lists such as excluded hold this form, so anything looked up in them
// has to pass through here.
std::string AddressKey(std::string_view address) {
    return Lower(address);
}

// --- codes ---

// The SMTP reply code of a failure in text ("550"), or 0. Only 4xx and 5xx count: a
// report of failure has no use for a success code, and "222 bytes" is none.
int FindReplyCode(std::string_view text) {
    // A code is three digits set off on both sides. "550 5.1.1" and "550-5.1.1" give 550; in
    // "1550" the digits are preceded by another digit, and in "5.1.1" there are no three in a row.
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
        const char c = text[i];
        if (c != '4' && c != '5') continue;
        if (!IsDigit(text[i + 1]) || !IsDigit(text[i + 2])) continue;
        if (i > 0 && std::string_view(" \t:('\"[<>;=#").find(text[i - 1]) == std::string_view::npos)
            continue;
        if (i + 3 < text.size()) {
            const char next = text[i + 3];
            if (std::string_view(" -\t.,;)'\"").find(next) == std::string_view::npos) continue;
            if (next == '.' && i + 4 < text.size() && IsDigit(text[i + 4])) continue;
        }
        return (c - '0') * 100 + (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
    }
    return 0;
}

// --- the message's parts ---

struct Collected {
    // The text parts in message order, each closed by a line break so that the last line of one
    // and the first of the next stay separate lines.
    std::string plain;
    std::string html;
    std::vector<const MimePart*> statusParts;  // message/delivery-status
    const MimePart* returned = nullptr;        // the first part that holds a message
    std::string returnedText;                  // a returned message written as text
    bool otherReport = false;                  // abuse report, read receipt
};

// A text part that is really the returned message: it starts with its header.
bool LooksLikeMessage(std::string_view text) {
    const auto [header, body] = mail::SplitHeaderAndBody(text);
    if (header.empty()) return false;
    const Headers headers = Headers::Parse(header);
    // Three of these fields are asked for because a report may itself open with a line or two such
    // as "To:" and "Subject:".
    int known = 0;
    for (const std::string_view name :
         {"From", "To", "Subject", "Date", "Message-ID", "Received", "Return-Path"}) {
        if (headers.Has(name)) ++known;
    }
    return known >= 3;
}

// Walks the tree depth first and puts each part where ReadReport expects it. It does not go down
// into a part that holds a message: the returned mail's own text must not be read as words of the
// report.
void Collect(const MimePart& part, Collected& out) {
    const std::string& type = part.contentType.type;
    if (type == "message/delivery-status" || type == "message/global-delivery-status") {
        out.statusParts.push_back(&part);
        return;
    }
    if (type == "message/feedback-report" || type == "message/disposition-notification" ||
        type == "message/global-disposition-notification") {
        out.otherReport = true;
        return;
    }
    if (part.HoldsMessage()) {
        if (out.returned == nullptr) out.returned = &part;
        return;
    }
    if (part.IsMultipart()) {
        if (part.children.empty()) {
            out.plain += part.Text();
            out.plain += '\n';
        }
        for (const MimePart& child : part.children) Collect(child, out);
        return;
    }
    // HTML is kept apart because ReadReport turns to it when there is no plain text; the two are
    // often the same notice twice.
    if (type == "text/html") {
        out.html += part.Text();
        out.html += '\n';
        return;
    }
    if (type == "text/plain" || type == "text/enriched" || type.starts_with("text/x-")) {
        std::string text = part.Text();
        // The test waits until some plain text has been gathered, so the first text part is taken
        // as the report even when it begins with header-like lines. Of several look-alikes the
        // first is kept and the rest are dropped.
        if (!out.plain.empty() && LooksLikeMessage(text)) {
            if (out.returnedText.empty()) out.returnedText = std::move(text);
            return;
        }
        out.plain += text;
        out.plain += '\n';
    }
}

// The line where a plain-text report starts its copy of the returned message.
bool IsCopyMarker(std::string_view lowerLine) {
    // A phrase such as "original message" inside an ordinary sentence is no marker: it needs the
    // line of dashes, as in "----- original message -----", or has to be the whole line "original
    // message:". The caller passes the line in lower case.
    const std::string_view line = Trim(lowerLine);
    if (ContainsAny(line, kPlainMarkers) || line == "original message:") return true;
    if (!(line.starts_with("---") || line.starts_with("===") || line.starts_with("***")))
        return false;
    return ContainsAny(line, kDashedMarkers);
}

// --- standard reports ---

struct StatusRecord {
    // ReadReport prefers this address to final, because it is the one the sender wrote, while
    // final may be where the mail was forwarded.
    std::string original;
    std::string final;
    std::string action;
    std::string status;
    std::string diagnostic;
};

// The address of "rfc822; <addr>" as written: the report's fields are exact, so an
// unusual local part ("a..b."@host) is kept.
std::string RecipientOf(std::string_view value) {
    const std::size_t semicolon = value.find(';');
    std::string_view address =
        Trim(semicolon == std::string_view::npos ? value : value.substr(semicolon + 1));
    if (address.starts_with("<") && address.ends_with(">"))
        address = Trim(address.substr(1, address.size() - 2));
    const std::size_t at = address.rfind('@');
    if (at != std::string_view::npos && at > 0 &&
        address.find_first_of(" \t,<>") == std::string_view::npos &&
        PlausibleDomain(address.substr(at + 1)) && address.front() != '@')
        return std::string(address);
    return FirstAddress(address);
}

// The per-recipient records of a delivery-status body: groups of fields between blank
// lines, the first for the whole message. Servers that leave out the blank lines get a new
// record where a recipient field repeats.
std::vector<StatusRecord> ParseStatusFields(std::string_view text) {
    std::vector<StatusRecord> records;
    auto readGroup = [&](std::string_view group) {
        const Headers fields = Headers::Parse(group);
        StatusRecord current;
        bool hasOriginal = false;
        bool hasFinal = false;
        // Closes the record being built. A group without a recipient field, such as the first one
        // about the whole message, is dropped here.
        auto flush = [&] {
            if (hasOriginal || hasFinal) records.push_back(current);
            current = {};
            hasOriginal = hasFinal = false;
        };
        for (const mail::HeaderField& field : fields.Fields()) {
            const std::string name = Lower(field.name);
            if (name == "original-recipient") {
                // The same field a second time means that the next recipient has begun. An
                // Original-Recipient followed by a Final-Recipient stays one record, as they are
                // tracked apart.
                if (hasOriginal) flush();
                current.original = RecipientOf(field.value);
                hasOriginal = true;
            } else if (name == "final-recipient") {
                if (hasFinal) flush();
                current.final = RecipientOf(field.value);
                hasFinal = true;
            } else if (name == "action") {
                current.action = Lower(Trim(field.value));
            } else if (name == "status") {
                current.status = field.value;
            } else if (name == "diagnostic-code") {
                current.diagnostic = field.value;
            }
        }
        flush();
    };
    std::size_t groupStart = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        if (Trim(text.substr(pos, end - pos)).empty()) {
            readGroup(text.substr(groupStart, pos - groupStart));
            groupStart = end + 1;
        }
        if (end == text.size()) break;
        pos = end + 1;
    }
    // The last group need not be followed by a blank line. When the text did end with one,
    // groupStart already lies past the end.
    if (groupStart < text.size()) readGroup(text.substr(groupStart));
    return records;
}

// "smtp; 550 5.1.1 ..." without its type.
std::string_view WithoutDiagnosticType(std::string_view diagnostic) {
    const std::size_t semicolon = diagnostic.find(';');
    // The part before the semicolon is a type when it is short and has no blank inside: "smtp; 550
    // Denied" loses "smtp", while "550 Denied; try later" is kept whole.
    if (semicolon != std::string_view::npos && semicolon < 24) {
        const std::string_view type = Trim(diagnostic.substr(0, semicolon));
        if (!type.empty() && type.find(' ') == std::string_view::npos)
            return Trim(diagnostic.substr(semicolon + 1));
    }
    return Trim(diagnostic);
}

// One line of readable text: controls and runs of blanks become one blank; cut at a
// character boundary.
std::string CleanReason(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), kMaxReasonBytes + 8));
    bool blank = true;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            if (!blank) out.push_back(' ');
            blank = true;
            continue;
        }
        if (c == ' ') {
            if (!blank) out.push_back(' ');
            blank = true;
            continue;
        }
        out.push_back(c);
        blank = false;
        // The limit counts bytes, not characters: a reason in Cyrillic, two bytes a letter, is cut
        // after about 200 letters.
        if (out.size() >= kMaxReasonBytes) break;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.size() >= kMaxReasonBytes) {
        std::size_t cut = std::min(out.size(), kMaxReasonBytes);
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0u) == 0x80u) --cut;
        out.resize(cut);
    }
    return SanitizeUtf8(out);
}

// --- what the message is ---

struct Signals {
    bool systemSender = false;
    bool machineSent = false;  // null sender, Auto-Submitted, a no-reply address
    bool bounceSubject = false;
    bool autoReply = false;
    bool replyOrForward = false;
    bool delaySubject = false;
};

Signals ReadSignals(const Headers& headers) {
    Signals s;
    const std::string from = LowerText(mail::DecodeHeaderText(headers.Get("From")));
    s.systemSender = ContainsAny(from, kSystemSenders);
    const std::string autoSubmitted = Lower(Trim(headers.Get("Auto-Submitted")));
    // A null return path "<>" is how mail systems mark messages that must not be answered.
    // machineSent by itself makes no report; it lets strong wording count under a subject that
    // says nothing.
    s.machineSent = s.systemSender || Trim(headers.Get("Return-Path")) == "<>" ||
                    (!autoSubmitted.empty() && autoSubmitted != "no") ||
                    Contains(from, "no-reply") || Contains(from, "noreply");

    const std::string subject = LowerText(Trim(mail::DecodeHeaderText(headers.Get("Subject"))));
    s.bounceSubject = ContainsAny(subject, kBounceSubjects);
    s.delaySubject = Contains(subject, "delay") || subject.starts_with("warning") ||
                     Contains(subject, "still being retried") || Contains(subject, "задерж");

    const bool autoSubject =
        ContainsAny(subject, kAutoReplySubjects) || subject.starts_with("auto:");
    const std::string apple = Lower(headers.Get("X-Apple-Action"));
    const bool autoHeader = headers.Has("X-Autoreply") || headers.Has("X-Autorespond") ||
                            headers.Has("X-Autoresponder") || headers.Has("X-Vacation") ||
                            Contains(apple, "vacation") ||
                            Lower(Trim(headers.Get("Precedence"))) == "auto_reply";
    // A mail system's own message is not an automatic reply, whatever its subject. Some servers
    // mark bounces "auto-replied", so that value counts when the subject does not sound like a
    // bounce.
    s.autoReply =
        ((autoSubject || autoHeader) && !s.systemSender) ||
        (autoSubmitted.starts_with("auto-replied") && !s.systemSender && !s.bounceSubject);

    // This blocks a report told in words unless a mail system sent it: a person forwarding or
    // answering a bounce quotes its wording. Status fields are read regardless.
    s.replyOrForward = std::any_of(std::begin(kReplyPrefixes), std::end(kReplyPrefixes),
                                   [&](std::string_view p) { return subject.starts_with(p); });
    return s;
}

// Strong wording suffices in a message that a machine sent. Weak wording needs a mail system as
// sender or a bounce subject beside it.
enum class ReportWords { None, Weak, Strong };

// Whether the words are those of a delivery report: phrases only mail systems write, or
// ones a person might write too.
ReportWords WordsOfReport(std::string_view lowerNotice) {
    // Strong phrases are tried first because some contain weak ones: "could not be delivered to"
    // includes "could not be delivered".
    if (ContainsAny(lowerNotice, kStrongReportWords)) return ReportWords::Strong;
    return ContainsAny(lowerNotice, kWeakReportWords) ? ReportWords::Weak : ReportWords::None;
}

bool NoticeSaysDelay(std::string_view lowerNotice) {
    return ContainsAny(lowerNotice, kDelayWords);
}

// --- plain-text reports ---

// Text before an address that leaves it the failed recipient: nothing, a label ("Failed
// recipient:", "Final-Recipient: rfc822;"), a phrase ending in "to" ("could not be
// delivered to"), or the reply code of a sendmail transcript line ("550 addr... User
// unknown").
bool RecipientPrefix(std::string_view lowerPrefix, std::string_view suffix) {
    // Works inwards from both ends: from "* Failed recipient: <" first the bracket goes, then the
    // star, which leaves "failed recipient:" and passes by its colon.
    std::string_view prefix = Trim(lowerPrefix);
    while (!prefix.empty() &&
           std::string_view("<\"'([").find(prefix.back()) != std::string_view::npos)
        prefix = Trim(prefix.substr(0, prefix.size() - 1));
    while (!prefix.empty() &&
           std::string_view("-*>").find(prefix.front()) != std::string_view::npos)
        prefix = Trim(prefix.substr(1));
    if (prefix.empty()) return true;
    static constexpr std::array<std::string_view, 22> kSenderLabels = {
        "from:",      "from",           "sender:",      "reply-to:",   "return-path:", "errors-to:",
        "cc:",        "bcc:",           "message-id:",  "mailto:",     "by",           "helo",
        "ehlo",       "envelope-from:", "in-reply-to:", "references:", "sent by",      "sender",
        "mail from:", "from:<",         "owner",        "list"};
    // Sender labels are tested before the colon rule below, which would accept "from:". The
    // character before the label must not be a letter or digit, so "rejected by" matches "by" and
    // "nearby" does not.
    for (const std::string_view label : kSenderLabels) {
        if (prefix.ends_with(label) && (prefix.size() == label.size() ||
                                        !IsAsciiAlnum(prefix[prefix.size() - label.size() - 1])))
            return false;
    }
    // "To:" alone is the summary of the returned message, which names every recipient.
    if (prefix == "to:") return false;
    if (prefix.back() == ':' || prefix.back() == ';') return true;
    if (prefix == "to" || prefix.ends_with(" to") || prefix.ends_with("\tto")) return true;
    // "550", "550-5.1.1", "<<< 550 5.1.1": a transcript line about this address.
    const bool transcript = suffix.starts_with("...") || suffix.starts_with(":");
    if (transcript) {
        std::string_view rest = prefix;
        while (!rest.empty() && (rest.front() == '<' || rest.front() == ' ')) rest.remove_prefix(1);
        if (rest.size() >= 3 && IsDigit(rest[0]) && IsDigit(rest[1]) && IsDigit(rest[2]) &&
            (rest[0] == '4' || rest[0] == '5')) {
            rest.remove_prefix(3);
            return std::all_of(rest.begin(), rest.end(), [](char c) {
                return IsDigit(c) || c == '.' || c == '-' || c == ' ' || c == '#';
            });
        }
    }
    return false;
}

// An address first on its line ("<addr>:", "addr [User unknown]", "addr on <date>") is the
// subject of that line, whatever follows.
bool LineStartsWithAddress(std::string_view lowerPrefix) {
    // Bullets, quotes and opening brackets may still stand before the address. ReadPlainText asks
    // this first, and on success neither RecipientPrefix nor RecipientSuffix is consulted.
    std::string_view prefix = Trim(lowerPrefix);
    while (!prefix.empty() &&
           std::string_view("<\"'([-*>").find(prefix.back()) != std::string_view::npos)
        prefix = Trim(prefix.substr(0, prefix.size() - 1));
    return prefix.empty();
}

// Text after an address that leaves it a line about that address.
bool RecipientSuffix(std::string_view suffix) {
    std::string_view s = Trim(suffix);
    while (!s.empty() &&
           (s.front() == '>' || s.front() == '"' || s.front() == '\'' || s.front() == ']'))
        s = Trim(s.substr(1));
    if (s.empty()) return true;
    const std::string lower = Lower(s.substr(0, std::min<std::size_t>(s.size(), 16)));
    static constexpr std::array<std::string_view, 11> kStarts = {
        ":", "...", "(", ",", ";", "on ", "because", "<", "[", ". ", "- "};
    for (const std::string_view start : kStarts) {
        if (lower.starts_with(start)) return true;
    }
    return lower == "." || lower.starts_with("--");
}

// A line of the report that names a failed recipient. The text from one anchor to the next is
// searched for the reason, so the anchors have to stay in line order.
struct Anchor {
    std::size_t line = 0;
    std::string address;
    std::string rest;       // the text after the address on its line
    bool excluded = false;  // the sender's or the reporting system's own address
};

struct TextRecipient {
    std::string address;
    std::string reason;
    std::string status;
    int replyCode = 0;
};

struct Notice {
    std::string text;   // the report's own words, up to the copy of the returned message
    std::string copy;   // what follows the copy marker
    std::string lower;  // text in ASCII lower case, byte for byte beside text
    std::string words;  // text in lower case, Cyrillic too, for finding phrases
};

// Cuts the text at the first copy marker, leaving out the marker line itself. Without a marker
// everything is notice and the copy stays empty. The split keeps addresses of the returned message
// from being taken for failed recipients.
Notice SplitNotice(const std::string& text) {
    Notice notice;
    const std::string lower = Lower(text);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (IsCopyMarker(std::string_view(lower).substr(pos, end - pos))) {
            notice.text = text.substr(0, pos);
            // A marker on the last line with no line break after it puts end + 1 one past the
            // text's size, where substr would throw; the limit gives an empty copy.
            notice.copy = text.substr(std::min(end + 1, text.size()));
            notice.lower = Lower(notice.text);
            notice.words = LowerText(notice.text);
            return notice;
        }
        pos = end + 1;
    }
    notice.text = text;
    notice.lower = lower;
    notice.words = LowerText(text);
    return notice;
}

// Works in two passes: the first finds the lines that name a failed recipient, the second gives
// each the text down to the next one as its reason. The excluded addresses have to be in
// AddressKey form, as AddExcluded makes them.
std::vector<TextRecipient> ReadPlainText(const Notice& notice,
                                         const std::vector<std::string>& excluded) {
    const std::vector<std::string_view> lines = SplitLines(notice.text);
    const std::vector<std::string_view> lowerLines = SplitLines(notice.lower);
    std::vector<Anchor> anchors;
    for (std::size_t i = 0; i < lines.size() && i < lowerLines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string_view trimmed = Trim(line);
        // A quoted line is someone's text, not the server's.
        if (trimmed.starts_with("> ") || trimmed == ">") continue;
        for (const AddressAt& found : FindAddresses(line)) {
            const std::string key = AddressKey(found.address);
            if (key.starts_with("mailer-daemon@") || key.starts_with("mailer_daemon@")) continue;
            std::string_view after = Trim(line.substr(found.end));
            while (!after.empty() &&
                   std::string_view(">\"']").find(after.front()) != std::string_view::npos)
                after = Trim(after.substr(1));
            // found.begin was measured in the original line; it fits here because Lower keeps
            // every byte in place.
            const std::string_view lowerPrefix = lowerLines[i].substr(0, found.begin);
            if (!LineStartsWithAddress(lowerPrefix) &&
                (!RecipientSuffix(after) || !RecipientPrefix(lowerPrefix, after)))
                continue;
            std::string_view rest = after;
            while (!rest.empty() &&
                   std::string_view(":.)").find(rest.front()) != std::string_view::npos)
                rest = Trim(rest.substr(1));
            const bool isExcluded =
                std::find(excluded.begin(), excluded.end(), key) != excluded.end();
            // The sender's address counts only on a line of its own ("<addr>:"), never in a
            // greeting or a summary.
            if (isExcluded && !(after.empty() || after.front() == ':')) continue;
            // One anchor per line is enough: the first address that qualifies is the subject, and
            // what follows it, further addresses included, remains as rest.
            anchors.push_back({i, found.address, std::string(rest), isExcluded});
            break;
        }
    }
    // The sender's own address is only taken when the report names no other.
    if (std::any_of(anchors.begin(), anchors.end(), [](const Anchor& a) { return !a.excluded; }))
        std::erase_if(anchors, [](const Anchor& a) { return a.excluded; });

    std::vector<TextRecipient> recipients;
    for (std::size_t a = 0; a < anchors.size(); ++a) {
        const Anchor& anchor = anchors[a];
        // The block ends where the next anchor begins, so a reason is not borrowed from the
        // following recipient. Two anchors on adjacent lines leave the first with just the rest of
        // its own line.
        const std::size_t stop = a + 1 < anchors.size() ? anchors[a + 1].line : lines.size();
        std::string block = anchor.rest;
        bool hasText = !Trim(block).empty();
        for (std::size_t j = anchor.line + 1; j < stop && j <= anchor.line + kMaxBlockLines; ++j) {
            const std::string_view line = Trim(lines[j]);
            if (line.empty()) {
                // Blank lines between an address and its explanation are skipped; once some text
                // has been found, a blank line closes it.
                if (hasText) break;
                continue;
            }
            block += ' ';
            block.append(line);
            hasText = true;
        }
        const std::string key = AddressKey(anchor.address);
        // A report may list the failed addresses first and explain them below. The later mention
        // fills in fields that are still empty and overwrites none, so the first reason found
        // stays.
        auto same = std::find_if(recipients.begin(), recipients.end(), [&](const TextRecipient& r) {
            return AddressKey(r.address) == key;
        });
        const std::string status = FindStatusCode(block);
        const int reply = FindReplyCode(block);
        if (same == recipients.end()) {
            recipients.push_back({anchor.address, CleanReason(block), status, reply});
            continue;
        }
        // The same address again further down (a summary, then the details).
        if (same->status.empty()) same->status = status;
        if (same->replyCode == 0) same->replyCode = reply;
        if (same->reason.empty()) same->reason = CleanReason(block);
    }

    // One recipient: the status or reply anywhere in the report is about it.
    if (recipients.size() == 1) {
        // With several recipients a code elsewhere in the text could belong to another, so this
        // wider search is made for a single one.
        TextRecipient& only = recipients.front();
        if (only.status.empty() || only.replyCode == 0) {
            for (const std::string_view line : lines) {
                const std::string status = FindStatusCode(line);
                const int reply = FindReplyCode(line);
                if (status.empty() && reply == 0) continue;
                // While neither code is known, the line that brings the first one also joins the
                // reason. An empty reason and "Remote host said: 550 5.1.1 User unknown" give that
                // whole line, status 5.1.1 and reply 550.
                if (only.status.empty() && only.replyCode == 0) {
                    const std::string more = CleanReason(line);
                    if (!Contains(only.reason, more))
                        only.reason = CleanReason(only.reason + " " + more);
                }
                if (only.status.empty()) only.status = status;
                if (only.replyCode == 0) only.replyCode = reply;
                // A reply code alone does not end the search, because a more exact status may
                // follow.
                if (!only.status.empty()) break;
            }
        }
    }
    return recipients;
}

BounceKind KindOf(std::string_view status, int reply, bool delayed) {
    // The status outranks the reply, and both outrank the wording: 4.2.2 beside 550 is temporary.
    // Anything not beginning with 4 is permanent here, so callers sort out 2.x.x with IsSuccess
    // beforehand.
    if (!status.empty())
        return status.front() == '4' ? BounceKind::Temporary : BounceKind::Permanent;
    if (reply >= 400 && reply < 500) return BounceKind::Temporary;
    if (reply >= 500) return BounceKind::Permanent;
    return delayed ? BounceKind::Temporary : BounceKind::Permanent;
}

bool IsSuccess(std::string_view status) {
    return !status.empty() && status.front() == '2';
}

// The Message-ID in the header block at the start of text (blank lines first are skipped),
// or on a "Message-ID:" line near the start when the copy is no clean header.
std::string MessageIdIn(std::string_view text) {
    const auto [header, body] = mail::SplitHeaderAndBody(text);
    const Headers headers = Headers::Parse(header);
    if (const std::string_view id = headers.Get("Message-ID"); !id.empty()) return std::string(id);
    std::size_t pos = 0;
    for (int n = 0; n < 200 && pos < text.size(); ++n) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = Trim(text.substr(pos, end - pos));
        if (Lower(line.substr(0, std::min<std::size_t>(line.size(), 11))) == "message-id:")
            return std::string(Trim(line.substr(11)));
        pos = end + 1;
    }
    return {};
}

// Brings identifiers to one form, so that two can be compared as text: "<a@b> (note)" and "a@b"
// both become "<a@b>", and an empty value stays empty.
std::string CleanMessageId(std::string_view id) {
    id = Trim(id);
    const std::size_t open = id.find('<');
    const std::size_t close = id.find('>', open == std::string_view::npos ? 0 : open);
    if (open != std::string_view::npos && close != std::string_view::npos)
        return std::string(id.substr(open, close - open + 1));
    const std::size_t space = id.find_first_of(" \t");
    id = id.substr(0, space);
    return id.empty() ? std::string() : "<" + std::string(id) + ">";
}

// --- notifications of a sending service, forwarded as mail (JSON) ---

// The string value of "key" at or after pos in JSON text; pos moves past it.
std::optional<std::string> JsonString(std::string_view json, std::string_view key, std::size_t& pos,
                                      std::size_t limit) {
    const std::string quoted = "\"" + std::string(key) + "\"";
    std::size_t at = json.find(quoted, pos);
    // The limit is what keeps the fields of one recipient apart: a key found past it belongs to a
    // later object and counts as absent.
    if (at == std::string_view::npos || at >= limit) return std::nullopt;
    at += quoted.size();
    while (at < json.size() && (IsSpace(json[at]) || json[at] == ':')) ++at;
    if (at >= json.size() || json[at] != '"') return std::nullopt;
    std::string value;
    for (++at; at < json.size() && json[at] != '"'; ++at) {
        if (json[at] == '\\' && at + 1 < json.size()) ++at;
        value.push_back(json[at]);
    }
    pos = at;
    return value;
}

// A bounce notification of a sending service: {"notificationType":"Bounce", "bounce":
// {"bounceType":"Permanent", "bouncedRecipients":[{"emailAddress":..., "status":...,
// "diagnosticCode":...}]}}, often itself escaped inside another notification.
std::optional<std::vector<BouncedRecipient>> ReadServiceNotification(std::string_view text) {
    // The two kinds of empty answer differ. No value means this is no notification and ReadReport
    // goes on; an empty list means a notification that names no bounced address, and ReadReport
    // stops there.
    if (!Contains(text, "notificationType")) return std::nullopt;
    std::string json;
    json.reserve(text.size());
    // Dropping the backslash before quotes and slashes lets a notification wrapped as a string in
    // another be searched by the same plain keys.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '/'))
            continue;
        json.push_back(text[i]);
    }
    std::size_t pos = 0;
    const std::optional<std::string> type = JsonString(json, "notificationType", pos, json.size());
    if (!type) return std::nullopt;
    std::vector<BouncedRecipient> recipients;
    if (*type != "Bounce") return recipients;
    // A separate position is used because bounceType may stand after the recipient list; moving
    // pos there would make the search for the list miss it.
    std::size_t kindPos = pos;
    const std::optional<std::string> bounceType =
        JsonString(json, "bounceType", kindPos, json.size());
    const std::size_t list = json.find("\"bouncedRecipients\"", pos);
    if (list == std::string::npos) return recipients;
    const std::size_t open = json.find('[', list);
    const std::size_t close = open == std::string::npos ? open : json.find(']', open);
    if (close == std::string::npos) return recipients;
    std::size_t at = open;
    while (at < close) {
        const std::size_t objectEnd = json.find('}', at);
        // Each recipient object ends at its first closing brace, or at the end of the list if that
        // comes sooner. The position goes back to at before each field, so their order within the
        // object is free.
        const std::size_t limit =
            objectEnd == std::string::npos ? close : std::min(objectEnd, close);
        std::size_t field = at;
        const std::optional<std::string> address = JsonString(json, "emailAddress", field, limit);
        if (!address) break;
        BouncedRecipient r;
        r.address = FirstAddress(*address);
        field = at;
        if (auto status = JsonString(json, "status", field, limit))
            r.status = FindStatusCode(*status);
        field = at;
        if (auto diagnostic = JsonString(json, "diagnosticCode", field, limit))
            r.reason = CleanReason(WithoutDiagnosticType(*diagnostic));
        // The recipient's own status decides first: 5.1.1 is permanent even under another
        // bounceType. Without a status, anything but "Permanent", a missing bounceType included,
        // is temporary.
        r.kind = r.status.starts_with("4") || (r.status.empty() && bounceType != "Permanent")
                     ? BounceKind::Temporary
                     : BounceKind::Permanent;
        if (!r.address.empty()) recipients.push_back(std::move(r));
        at = limit + 1;
    }
    return recipients;
}

void AddExcluded(std::vector<std::string>& excluded, std::string_view value) {
    for (const AddressAt& found : FindAddresses(value))
        excluded.push_back(AddressKey(found.address));
}

}  // namespace

std::string_view BounceKindName(BounceKind kind) {
    return kind == BounceKind::Temporary ? "temporary" : "permanent";
}

std::string FindStatusCode(std::string_view text) {
    // Looks for class, subject and detail, such as 5.1.1, which needs at least five bytes. The
    // class is 2, 4 or 5; the callers have to deal with a success code themselves.
    for (std::size_t i = 0; i + 5 <= text.size(); ++i) {
        const char c = text[i];
        if (c != '2' && c != '4' && c != '5') continue;
        if (text[i + 1] != '.') continue;
        // What stands before must not make it part of a longer token: "15.1.1", "v5.1.1" and
        // "name/2.4.6" are refused, while "550-5.1.1" and "#5.1.1" are accepted.
        if (i > 0 && (IsAsciiAlnum(text[i - 1]) || text[i - 1] == '.' || text[i - 1] == '/'))
            continue;
        std::size_t j = i + 2;
        std::size_t digits = 0;
        while (j < text.size() && IsDigit(text[j]) && digits < 4) ++j, ++digits;
        if (digits == 0 || digits > 3 || j >= text.size() || text[j] != '.') continue;
        ++j;
        digits = 0;
        while (j < text.size() && IsDigit(text[j]) && digits < 4) ++j, ++digits;
        if (digits == 0 || digits > 3) continue;
        if (j < text.size() && (IsAsciiAlnum(text[j]) ||
                                (text[j] == '.' && j + 1 < text.size() && IsDigit(text[j + 1]))))
            continue;
        return std::string(text.substr(i, j - i));
    }
    return {};
}

namespace {

// depth counts how far inside other reports this message lies. ReadReport calls itself while depth
// is below 2, so three levels are read at most.
BounceReport ReadReport(const MimePart& root, int depth) {
    BounceReport report;
    const Headers& headers = root.headers;

    Collected parts;
    Collect(root, parts);
    // Abuse reports and read receipts may carry a returned message and system wording too; they
    // are told by part type or by this parameter and leave with an empty report before any of that
    // is weighed.
    const std::string reportType = Lower(root.contentType.Param("report-type"));
    if (parts.otherReport || reportType == "feedback-report" ||
        reportType == "disposition-notification")
        return report;

    const Signals signals = ReadSignals(headers);
    const Notice notice =
        SplitNotice(parts.plain.empty() ? mail::HtmlToText(parts.html) : parts.plain);

    // A sending service's notification, forwarded as mail.
    if (auto service = ReadServiceNotification(notice.text)) {
        report.recipients = std::move(*service);
        return report;
    }

    // The returned message: its own part, a text copy below the report, or the copy of a
    // plain-text report.
    const std::string ownId = CleanMessageId(headers.Get("Message-ID"));
    std::string originalId;
    // The report's sender, its addressee and the sender of the returned mail may be named in a
    // notice without having failed, so ReadPlainText treats these addresses with reserve.
    std::vector<std::string> excluded;
    std::vector<std::string> returnedTo;
    AddExcluded(excluded, headers.Get("From"));
    AddExcluded(excluded, headers.Get("To"));
    AddExcluded(excluded, headers.Get("Return-Path"));
    // With a real message part the header is already parsed and copyText is empty. For a copy in
    // the text, MessageIdIn also looks through the lines, because such a copy may have no clean
    // header.
    auto takeReturned = [&](const Headers& returned, std::string_view copyText) {
        originalId = CleanMessageId(copyText.empty() ? std::string(returned.Get("Message-ID"))
                                                     : MessageIdIn(copyText));
        for (const std::string_view name : {"From", "Sender", "Return-Path"})
            AddExcluded(excluded, returned.Get(name));
        for (const std::string_view name : {"To", "Cc"}) {
            for (const AddressAt& found : FindAddresses(returned.Get(name)))
                returnedTo.push_back(found.address);
        }
    };
    // A parsed part is better evidence than a copy in the text. Failing that, the separate text
    // part comes before what followed the marker, and the first that is not empty is used.
    if (parts.returned != nullptr && !parts.returned->children.empty()) {
        takeReturned(parts.returned->children.front().headers, {});
    } else {
        for (const std::string* copy :
             std::array<const std::string*, 2>{&parts.returnedText, &notice.copy}) {
            if (copy->empty()) continue;
            const auto [header, body] = mail::SplitHeaderAndBody(*copy);
            takeReturned(Headers::Parse(header), *copy);
            break;
        }
    }
    if (originalId == ownId) originalId.clear();

    // Addresses in an automatic reply, such as a colleague to write to, are not failures. Status
    // fields are still read below.
    const std::vector<TextRecipient> fromText =
        signals.autoReply ? std::vector<TextRecipient>() : ReadPlainText(notice, excluded);
    const bool delayed = signals.delaySubject || NoticeSaysDelay(notice.words);
    auto textFor = [&](std::string_view address) -> const TextRecipient* {
        const std::string key = AddressKey(address);
        for (const TextRecipient& r : fromText) {
            if (AddressKey(r.address) == key) return &r;
        }
        return nullptr;
    };
    // The first entry for an address wins, so a later source or record cannot change its kind or
    // reason.
    auto add = [&](BouncedRecipient recipient) {
        const std::string key = AddressKey(recipient.address);
        for (const BouncedRecipient& r : report.recipients) {
            if (AddressKey(r.address) == key) return;
        }
        report.recipients.push_back(std::move(recipient));
    };

    // A standard report: its fields decide. Status fields written into the text, as some
    // servers do without the report's own part, count as well.
    std::vector<StatusRecord> records;
    for (const MimePart* part : parts.statusParts) {
        std::vector<StatusRecord> more = ParseStatusFields(part->Text());
        records.insert(records.end(), more.begin(), more.end());
    }
    // A recipient field alone might be quoted in passing; an Action or Status at the start of a
    // line has to go with it before the notice is parsed as fields.
    if (records.empty() && Contains(notice.lower, "final-recipient:") &&
        (Contains(notice.lower, "\naction:") || Contains(notice.lower, "\nstatus:")))
        records = ParseStatusFields(notice.text);
    if (!records.empty()) {
        // Set before delivered recipients are passed over, so a report of nothing but successes
        // ends below with no bounce instead of being judged by its words.
        bool anyAddress = false;
        for (const StatusRecord& record : records) {
            BouncedRecipient recipient;
            recipient.address = record.original.empty() ? record.final : record.original;
            if (recipient.address.empty()) continue;
            anyAddress = true;
            if (record.action.starts_with("delivered") || record.action.starts_with("relayed") ||
                record.action.starts_with("expanded"))
                continue;
            const std::string_view diagnostic = WithoutDiagnosticType(record.diagnostic);
            std::string status = FindStatusCode(record.status);
            // The two have to be of one class: 5.0.0 beside "550 5.1.1 User unknown" becomes
            // 5.1.1, but 4.0.0 beside it stays 4.0.0.
            const std::string diagnosticStatus = FindStatusCode(diagnostic);
            // "5.0.0" says little when the server's reply beside it is exact.
            if (!diagnosticStatus.empty() &&
                (status.empty() || (status.ends_with(".0.0") && diagnosticStatus[0] == status[0])))
                status = diagnosticStatus;
            const int reply = FindReplyCode(diagnostic);
            const TextRecipient* text = textFor(recipient.address);
            if (text == nullptr && !record.final.empty()) text = textFor(record.final);
            // The words of the report may be more exact than its fields.
            if (text != nullptr && !text->status.empty() &&
                (status.empty() || (status.ends_with(".0.0") && text->status[0] == status[0])))
                status = text->status;
            // Tested after the status has been refined, because KindOf would take a final value
            // that begins with 2 for a permanent failure.
            if (IsSuccess(status)) continue;
            recipient.status = status;
            // An Action of "delayed" makes it temporary whatever the codes say. The delay wording
            // is passed on when there is no Action at all, so it cannot soften an explicit
            // "failed".
            recipient.kind = record.action.starts_with("delayed")
                                 ? BounceKind::Temporary
                                 : KindOf(status, reply != 0 ? reply : (text ? text->replyCode : 0),
                                          record.action.empty() && delayed);
            recipient.reason = CleanReason(diagnostic);
            if (recipient.reason.empty() && text != nullptr) recipient.reason = text->reason;
            add(std::move(recipient));
        }
        // Fields without a usable address ("rfc822; @host") leave the words to decide.
        if (anyAddress) {
            if (report.IsBounce()) report.originalMessageId = originalId;
            return report;
        }
    }

    // A report in words only.
    if (signals.autoReply || (signals.replyOrForward && !signals.systemSender)) return report;
    // Ordinary mail names addresses too: words alone count only from a mail system or
    // under the subject of a report, and a mail system's note needs the words of one.
    const ReportWords words = WordsOfReport(notice.words);
    // A bounce subject is enough to pass the test below. A mail system as sender needs report
    // wording or such a subject, and strong wording needs a message that a machine sent. A person
    // writing under an ordinary subject that a parcel could not be delivered to them meets none of
    // these.
    const bool reportWords = words != ReportWords::None;
    const bool strong = words == ReportWords::Strong && signals.machineSent;
    if (!strong && (!(signals.systemSender || signals.bounceSubject) ||
                    !(signals.bounceSubject || reportWords)))
        return report;
    for (const TextRecipient& text : fromText) {
        if (IsSuccess(text.status)) continue;
        add({text.address, KindOf(text.status, text.replyCode, delayed), text.status, text.reason});
    }
    // Without an address in the words: Exim's header of failed recipients, a report that
    // returns another report, or the recipients of the returned message.
    const bool clearReport = signals.systemSender || (signals.bounceSubject && reportWords);
    std::vector<std::string> named;
    if (report.recipients.empty()) {
        for (const std::string_view value : headers.GetAll("X-Failed-Recipients")) {
            for (const AddressAt& found : FindAddresses(value)) named.push_back(found.address);
        }
    }
    if (report.recipients.empty() && named.empty() && clearReport && parts.returned != nullptr &&
        !parts.returned->children.empty() && depth < 2) {
        // A report may come wrapped in another. The inner result is returned whole, its identifier
        // included, because that one belongs to the message that failed.
        BounceReport inner = ReadReport(parts.returned->children.front(), depth + 1);
        if (inner.IsBounce()) return inner;
    }
    // The returned message names everyone it was sent to, not just those who failed, so this needs
    // a clear report: a mail system as sender, or a bounce subject together with report wording.
    if (report.recipients.empty() && named.empty() && clearReport) named = returnedTo;
    if (!named.empty()) {
        // Its one code and reply are about them.
        std::string status;
        int reply = 0;
        std::string reason;
        // The first line with a status or a reply provides all three values, so they belong
        // together; with none, the reason stays empty and KindOf goes by the wording.
        for (const std::string_view line : SplitLines(notice.text)) {
            status = FindStatusCode(line);
            reply = FindReplyCode(line);
            if (!status.empty() || reply != 0) {
                reason = CleanReason(line);
                break;
            }
        }
        for (const std::string& address : named) {
            if (!IsSuccess(status)) add({address, KindOf(status, reply, delayed), status, reason});
        }
    }
    if (report.IsBounce()) report.originalMessageId = originalId;
    return report;
}

}  // namespace

// Line ends are normalised before parsing because the code here splits lines at the line feed
// alone. A message that is no delivery report gives a BounceReport without recipients.
BounceReport ReadBounce(std::string_view message) {
    const std::string text = mail::NormaliseLineEnds(message);
    return ReadReport(mail::ParseMessage(text), 0);
}

}  // namespace varnolt
