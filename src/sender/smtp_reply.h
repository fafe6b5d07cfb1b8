// Reading what an SMTP server says: replies made of lines, the last of which carries the
// code ("250-..." continues, "250 ..." or a bare "250" ends), and the list of extensions
// an EHLO reply offers. Nothing here trusts the server: a reply too long to be SMTP is
// refused rather than read to its end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt::sender {

// A reply longer than this is not read to its end: no server needs more.
constexpr std::size_t kMaxReplyLines = 1000;
constexpr std::size_t kMaxReplyLine = 64 * 1024;

std::string_view TrimLineEnd(std::string_view line);
// The code of a reply's last line: "NNN text" or a bare "NNN", as curl reads it; 0 for
// any other line.
int FinalReplyCode(std::string_view line);
// ASCII letters in upper case, every other byte as it is.
std::string Upper(std::string_view text);

// Bytes from the connection in, whole replies out.
class ReplyReader {
public:
    enum class Status { NeedMore, Complete, TooLong };

    void Feed(std::string_view bytes) { inbox_.append(bytes); }
    // Reads lines from what was fed until a reply is whole: Complete, with Lines() and
    // Code() until the next call. NeedMore: feed more bytes and call again. TooLong: more
    // than kMaxReplyLines lines, or kMaxReplyLine bytes with no line end; the reader is
    // of no further use. Each line read goes to `onLine` as well.
    Status Take(const std::function<void(std::string_view)>& onLine = {});
    const std::vector<std::string>& Lines() const { return lines_; }
    int Code() const { return code_; }
    // Bytes fed and not yet read as lines.
    std::size_t Buffered() const { return inbox_.size(); }
    void Clear();

private:
    std::string inbox_;
    std::vector<std::string> lines_;
    int code_ = 0;
};

// What an EHLO reply offers.
struct ServerOffer {
    std::string summary;                  // the items as written, joined by ", "
    std::vector<std::string> mechanisms;  // of AUTH, in upper case
    bool starttls = false;
    bool auth = false;
    bool smtpUtf8 = false;
    bool size = false;
    unsigned long long sizeLimit = 0;  // 0: none given
};

// The lines after the first (the greeting line of the reply) name one extension each.
ServerOffer ReadEhloReply(const std::vector<std::string>& lines);

}  // namespace varnolt::sender
