// Composes the message: multipart/mixed, the page as an inline text/html part in its
// own character set, attachments in base64. Every header value is kept to one logical
// line: control characters in the subject and in file names become blanks (addresses
// are checked before they get here), so nothing can add a header.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt::sender {

struct MessagePart {
    std::string fileName;  // the name the recipient sees
    std::string mimeType;
    bool isInline = false;
    std::string content;  // raw bytes
};

struct MessageHeaders {
    std::string from;
    std::vector<std::string> to, cc;
    std::string subject;  // UTF-8
    std::time_t date = 0;
    std::string messageId;  // with angle brackets
};

// The whole message with CRLF line ends, ready for DATA (unstuffed).
std::string composeMessage(const MessageHeaders& headers, const std::vector<MessagePart>& parts,
                           std::string_view boundary);

// Building blocks, exposed for the composer's own checks.
std::string base64Encode(std::string_view bytes, std::size_t lineLength);
void appendBase64(std::string& out, std::string_view bytes, std::size_t lineLength);
std::string encodeQuotedPrintable(std::string_view bytes);
// RFC 2047 encoded words (UTF-8, B) folded with CRLF SP; plain text when it is ASCII.
std::string encodeHeaderText(std::string_view text, std::size_t firstLineUsed);
std::string detectHtmlCharset(std::string_view page);
std::string guessMimeType(std::string_view fileName);
std::string stripControls(std::string_view text);
std::string formatRfc5322Date(std::time_t when);

}  // namespace varnolt::sender
