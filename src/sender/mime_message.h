// The message: multipart/mixed, the page as an inline text/html part in its own
// character set, attachments in base64. It is produced piece by piece while it is sent,
// straight from the files, so memory does not grow with the attachments; its exact size
// is known before the first byte goes out, for the server's SIZE limit.
//
// Every header value is kept to one logical line: control characters in the subject and
// in file names become blanks (addresses are checked before they get here), so nothing
// can add a header. Header lines stay within 76 characters.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt::sender {

struct MessagePart {
    std::string path;      // the file to read
    std::string fileName;  // the name the recipient sees
    std::string mimeType;  // empty: guessed from the file name
    bool isInline = false;
};

struct MessageHeaders {
    std::string from;
    std::vector<std::string> to, cc;
    std::string subject;  // UTF-8
    std::time_t date = 0;
    std::string messageId;  // with angle brackets
};

class MessageSource {
public:
    MessageSource();
    ~MessageSource();
    MessageSource(const MessageSource&) = delete;
    MessageSource& operator=(const MessageSource&) = delete;

    // Opens every file and works out the message; false with error() when a file cannot
    // be opened or read.
    bool open(const MessageHeaders& headers, const std::vector<MessagePart>& parts,
              std::string_view boundary);
    // The size of the whole message with CRLF line ends, before dot-stuffing.
    std::uint64_t size() const { return size_; }
    // The next bytes, at most `capacity`; 0 at the end. A file that changed since open()
    // stops the message: 0 with error() set.
    std::size_t read(char* buffer, std::size_t capacity);
    // Back to the first byte, for a second connection.
    bool rewind();
    const std::string& error() const { return error_; }

private:
    struct Segment;
    bool refill(Segment& segment);

    std::vector<std::unique_ptr<Segment>> segments_;
    std::size_t current_ = 0;
    std::string raw_;    // file bytes of one step
    std::string chunk_;  // encoded bytes of the current file segment not yet handed out
    std::size_t chunkPos_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t produced_ = 0;
    std::string error_;
};

// Building blocks, exposed for the composer's own checks.
void appendBase64(std::string& out, std::string_view bytes, std::size_t lineLength);
std::string base64Encode(std::string_view bytes, std::size_t lineLength);
// RFC 2047 encoded words (UTF-8, B) folded with CRLF SP so that no line passes 76
// characters: the first line already holds `firstLineUsed`, and every line keeps
// `reserve` characters free for what follows the value. Plain text when it is short ASCII.
std::string encodeHeaderText(std::string_view text, std::size_t firstLineUsed,
                             std::size_t reserve = 0);
// The same, always as encoded words (for values that must not stay plain).
std::string encodeWords(std::string_view text, std::size_t firstLineUsed, std::size_t reserve);
std::string detectHtmlCharset(std::string_view page);
std::string guessMimeType(std::string_view fileName);
std::string stripControls(std::string_view text);
std::string formatRfc5322Date(std::time_t when);

}  // namespace varnolt::sender
