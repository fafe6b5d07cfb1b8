// What `mailsend -batch` writes on its standard output, and a reader for it. Plain C++,
// header only, so that the program that starts the sender can include it as it is.
//
// The sender reads recipients from standard input, one line each (what -to takes:
// addresses separated by ","), and answers every line, in the order read, with exactly
// one frame:
//
//   "RESULT " <recipient> " " <length> "\n" <body: exactly <length> bytes>
//
// <recipient> is the line as read, without surrounding blanks and its CR, with every
// byte that is not printable UTF-8 shown as \xNN: it never holds a line break, and it
// may hold blanks, so the length is the last word of the header line. <length> is
// decimal. The body is the recipient's whole log, the same text a single send leaves in
// its -log file: the outcome on the first line ("Ok: <reply>", "Unknown: the server may
// have accepted the message: ...", "Error: temporary: ...", "Error: permanent: ..."), then the
// time-stamped steps, the result line last. Nothing but frames ever goes to standard output, and a
// reader takes the header line and then exactly <length> bytes, so no log text can be taken for a
// frame.
//
// Each frame is written whole before the next recipient is started. Stopped by a
// signal, the sender finishes the frame of the recipient in flight (its outcome says it
// was stopped) and writes no other. Only a sender killed outright can leave a frame
// short; a reader that meets the end of the stream inside a frame has no result for that
// recipient (Pending() is then not empty).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace varnolt::sender {

inline constexpr std::string_view kBatchFrameMark = "RESULT ";
// Bounds a reader holds a stream to: a longer header line or body is not ours.
inline constexpr std::size_t kBatchMaxHeader = 16 * 1024;
inline constexpr std::size_t kBatchMaxBody = 64 * 1024 * 1024;

struct BatchResult {
    std::string recipient;
    std::string log;  // the body: outcome line first

    std::string Outcome() const { return log.substr(0, log.find('\n')); }
    bool Accepted() const { return log.compare(0, 4, "Ok: ") == 0; }
    bool Unknown() const { return log.compare(0, 8, "Unknown:") == 0; }
    bool Permanent() const { return log.compare(0, 17, "Error: permanent:") == 0; }
};

// One frame, as the sender writes it. `recipient` must already be printable text
// without line breaks.
inline std::string FormatBatchFrame(std::string_view recipient, std::string_view log) {
    std::string frame(kBatchFrameMark);
    frame += recipient;
    frame += ' ';
    frame += std::to_string(log.size());
    frame += '\n';
    frame += log;
    return frame;
}

// Reads frames from a stream fed in pieces of any size.
class BatchResultReader {
public:
    // Adds bytes as they arrive.
    void Feed(std::string_view bytes) { buffer_.append(bytes); }

    // The next whole frame; false when none is complete yet, or the stream is broken.
    bool Next(BatchResult& out) {
        if (!error_.empty()) return false;
        Compact();
        std::size_t end = buffer_.find('\n', start_);
        if (end == std::string::npos) {
            if (buffer_.size() - start_ > kBatchMaxHeader) Fail("a header line without end");
            return false;
        }
        std::string_view header(buffer_.data() + start_, end - start_);
        std::size_t blank = header.rfind(' ');
        if (header.substr(0, kBatchFrameMark.size()) != kBatchFrameMark ||
            header.size() > kBatchMaxHeader || blank < kBatchFrameMark.size() ||
            blank + 1 == header.size()) {
            Fail("not a frame header: \"" + std::string(header.substr(0, 200)) + "\"");
            return false;
        }
        std::size_t length = 0;
        for (char c : header.substr(blank + 1)) {
            if (c < '0' || c > '9' || length > kBatchMaxBody) {
                Fail("bad frame length: \"" + std::string(header.substr(blank + 1, 40)) + "\"");
                return false;
            }
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        if (length > kBatchMaxBody) {
            Fail("frame too long: " + std::to_string(length) + " bytes");
            return false;
        }
        if (buffer_.size() - (end + 1) < length) return false;
        std::size_t recipientStart = kBatchFrameMark.size();
        out.recipient = blank > recipientStart
                            ? std::string(header.substr(recipientStart, blank - recipientStart))
                            : std::string();
        out.log.assign(buffer_, end + 1, length);
        start_ = end + 1 + length;
        return true;
    }

    // Bytes of a frame not yet complete: after the end of the stream, a recipient whose
    // frame was cut off.
    std::string_view Pending() const {
        return std::string_view(buffer_).substr(std::min(start_, buffer_.size()));
    }
    // Not empty once the stream held something that is not a frame; nothing more is read.
    const std::string& Error() const { return error_; }

private:
    void Fail(std::string why) { error_ = "the sender's output is broken: " + std::move(why); }
    void Compact() {
        if (start_ > 0 && start_ * 2 >= buffer_.size()) {
            buffer_.erase(0, start_);
            start_ = 0;
        }
    }

    std::string buffer_;
    std::size_t start_ = 0;
    std::string error_;
};

}  // namespace varnolt::sender
