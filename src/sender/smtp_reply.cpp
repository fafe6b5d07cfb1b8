/*
 * Cuts a server's bytes into lines, lines into replies and an EHLO reply into offers. Fed bytes
 * wait in inbox_ until Take finds a line end, and lines gather until FinalReplyCode returns a
 * code. SmtpDialogue uses the same FinalReplyCode for the lines curl reads, so both paths agree on
 * where a reply ends.
 */
#include "sender/smtp_reply.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace varnolt::sender {

std::string_view TrimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

int FinalReplyCode(std::string_view line) {
    // isdigit needs the cast: a byte above 127 can be negative as a char, which is undefined
    // there.
    bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                 std::isdigit(static_cast<unsigned char>(line[1])) &&
                 std::isdigit(static_cast<unsigned char>(line[2]));
    if (!coded || (line.size() > 3 && line[3] != ' ')) return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

std::string Upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

ReplyReader::Status ReplyReader::Take(const std::function<void(std::string_view)>& onLine) {
    // A code left from the last Complete means its lines were handed out and can go; after
    // NeedMore it is 0, so a half-read reply stays.
    if (code_ != 0) {
        lines_.clear();
        code_ = 0;
    }
    for (std::size_t end; (end = inbox_.find('\n')) != std::string::npos;) {
        std::string line(TrimLineEnd(std::string_view(inbox_).substr(0, end + 1)));
        inbox_.erase(0, end + 1);
        if (onLine) onLine(line);
        lines_.push_back(std::move(line));
        if (int code = FinalReplyCode(lines_.back()); code != 0) {
            code_ = code;
            return Status::Complete;
        }
        if (lines_.size() > kMaxReplyLines) return Status::TooLong;
    }
    if (inbox_.size() > kMaxReplyLine) return Status::TooLong;  // no line end: not SMTP
    return Status::NeedMore;
}

void ReplyReader::Clear() {
    inbox_.clear();
    lines_.clear();
    code_ = 0;
}

ServerOffer ReadEhloReply(const std::vector<std::string>& lines) {
    ServerOffer offer;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // The four characters are the code and its separator; min keeps a bare "250" from making
        // substr throw.
        std::string_view item =
            std::string_view(lines[i]).substr(std::min<std::size_t>(4, lines[i].size()));
        if (item.empty()) continue;
        std::string key = Upper(item);
        if (!offer.summary.empty()) offer.summary += ", ";
        offer.summary += item;
        if (key == "STARTTLS") offer.starttls = true;
        if (key == "SMTPUTF8") offer.smtpUtf8 = true;
        if (key.rfind("SIZE ", 0) == 0)
            offer.sizeLimit = std::strtoull(key.c_str() + 5, nullptr, 10);
        if (key == "SIZE" || key.rfind("SIZE ", 0) == 0) offer.size = true;
        if (key.rfind("AUTH ", 0) == 0) {
            offer.auth = true;
            std::size_t pos = 5;
            while (pos < key.size()) {
                std::size_t end = key.find(' ', pos);
                if (end == std::string::npos) end = key.size();
                // In "AUTH PLAIN  LOGIN" the second blank gives end == pos, so no empty name is
                // added.
                if (end > pos) offer.mechanisms.push_back(key.substr(pos, end - pos));
                pos = end + 1;
            }
        }
    }
    return offer;
}

}  // namespace varnolt::sender
