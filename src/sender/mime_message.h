// The message: multipart/mixed, the page as an inline text/html part in its own
// character set, attachments in base64. A page may bring the pictures it shows from its
// own folder: it then goes as multipart/related, the page first and each picture after
// it as an inline part that the page's <img> links name by Content-ID. The message is
// produced piece by piece while it is sent, straight from the files, so memory does not
// grow with the attachments or the pictures; its exact size is known before the first
// byte goes out, for the server's SIZE limit.
//
// Every header value is kept to one logical line: control characters in the subject and
// in file names become blanks (addresses are checked before they get here), so nothing
// can add a header. Header lines stay within 76 characters, but for a long unsubscribe
// link, which may not be folded.
//
// In batch mode the message is composed once and only its head changes from recipient
// to recipient (To, Date, Message-ID): the parts and their sizes stay as worked out.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sender/mime_encoding.h"

namespace varnolt::sender {

struct MessagePart {
    std::string path;      // the file to read
    std::string fileName;  // the name the recipient sees
    std::string mimeType;  // empty: guessed from the file name
    bool isInline = false;
    // For an inline page: its <img> links to files in its folder (or below) become cid:
    // links to parts of their own. Links elsewhere and files that cannot be read stay
    // as they are; each such link is a line of Notes().
    bool embedPictures = false;
    // The page's bytes for this message (one recipient's own); `path` then only says
    // where its pictures are.
    std::optional<std::string> content;
};

struct ImageSource;

struct MessageHeaders {
    std::string from;
    std::vector<std::string> to, cc;
    // The display name of the one address in `to` (UTF-8); empty: the bare address.
    std::string toName;
    std::string subject;  // UTF-8
    std::time_t date = 0;
    std::string messageId;  // with angle brackets
    // List-Unsubscribe value with its angle brackets; empty: no such header. With
    // `oneClickUnsubscribe`, List-Unsubscribe-Post for an https link goes too.
    std::string listUnsubscribe;
    bool oneClickUnsubscribe = false;
};

class MessageSource {
public:
    MessageSource();
    ~MessageSource();
    MessageSource(const MessageSource&) = delete;
    MessageSource& operator=(const MessageSource&) = delete;

    // Opens every file and works out the message; false with Error() when a file cannot
    // be opened or read.
    bool Open(const MessageHeaders& headers, const std::vector<MessagePart>& parts,
              std::string_view boundary);
    // The size of the whole message with CRLF line ends, before dot-stuffing.
    std::uint64_t Size() const { return size_; }
    // The next bytes, at most `capacity`; 0 at the end. A file that changed since Open()
    // stops the message: 0 with Error() set.
    std::size_t Read(char* buffer, std::size_t capacity);
    // Back to the first byte, for a second connection.
    bool Rewind();
    // The same message with another head (the next recipient of a batch); back to the
    // first byte, Size() updated.
    bool Readdress(const MessageHeaders& headers);
    const std::string& Error() const { return error_; }
    // The error is a file that changed (size or time) since it was composed.
    bool Changed() const { return changed_; }
    // What Open() left out that the log should tell.
    const std::vector<std::string>& Notes() const { return notes_; }
    std::size_t PictureCount() const { return pictureCount_; }

private:
    struct Segment;
    using Pictures = std::vector<std::pair<std::string, std::unique_ptr<Segment>>>;  // head, file
    bool Refill(Segment& segment);
    bool SameAsComposed(const Segment& segment);
    Pictures FindPictures(const std::string& pagePath, const std::vector<ImageSource>& sources,
                          const std::string& messageId, Segment& page);

    std::vector<std::unique_ptr<Segment>> segments_;
    std::string boundary_;
    std::size_t headSize_ = 0;  // the head's bytes at the start of the first segment
    std::size_t current_ = 0;
    std::string raw_;        // file bytes of one step
    std::string rewritten_;  // page bytes of one step with their edits made
    std::string chunk_;      // encoded bytes of the current file segment not yet handed out
    std::size_t chunkPos_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t produced_ = 0;
    std::string error_;
    bool changed_ = false;
    std::vector<std::string> notes_;
    std::size_t pictureCount_ = 0;
};

// What the composer reads from the page and the file names.
std::string DetectHtmlCharset(std::string_view page);
std::string GuessMimeType(std::string_view fileName);
std::string FormatRfc5322Date(std::time_t when);

}  // namespace varnolt::sender
