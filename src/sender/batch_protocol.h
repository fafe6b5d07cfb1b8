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
// A recipient with a message of their own (personal fields filled by the program that
// starts the sender) comes as a record instead of a plain line:
//
//   "PERSONAL " <length> "\n" <record: exactly <length> bytes>
//
// The record is a run of items, each "<key> " <length> "\n" <value: exactly <length>
// bytes> "\n", so values may hold any byte, line breaks included. Keys: "to" (the addresses,
// as a plain line holds them; exactly once), "name" (the display name the To: header
// shows), "subject" (the filled subject, UTF-8), "page" (the filled page, in its own code
// page; pictures are still looked up beside the -attach page) and "attach" (a file of this
// recipient's, attached beside the common ones; may repeat, each optionally followed by
// "as", the name the recipient sees it under). A missing subject or page
// leaves the -subject or the page file as they are. A plain line is never a record: no
// address starts with "PERSONAL ". The frame answering a record names its "to" value.
//
// Each frame is written whole before the next recipient is started. Stopped by a
// signal, the sender finishes the frame of the recipient in flight (its outcome says it
// was stopped) and writes no other. Only a sender killed outright can leave a frame
// short; a reader that meets the end of the stream inside a frame has no result for that
// recipient (Pending() is then not empty).
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

inline constexpr std::string_view kBatchRecordMark = "PERSONAL ";

// One recipient's own message, as the record above carries it.
struct BatchRecipient {
    std::string to;
    std::string name;
    std::optional<std::string> subject, page;
    struct Attachment {
        std::string path;
        std::string name;  // what the recipient sees; empty: the file's own name
    };
    std::vector<Attachment> attachments;
};

// Nothing of their own: the plain line says as much as a record would.
inline bool IsPlainRecipient(const BatchRecipient& recipient) {
    return recipient.name.empty() && !recipient.subject && !recipient.page &&
           recipient.attachments.empty();
}

// The record's items alone, as the record carries them after its "PERSONAL" line (and as
// mailsend -personal reads them from a file).
inline std::string FormatBatchRecord(const BatchRecipient& recipient) {
    std::string record;
    auto item = [&record](std::string_view key, std::string_view value) {
        record += key;
        record += ' ';
        record += std::to_string(value.size());
        record += '\n';
        record += value;
        record += '\n';
    };
    item("to", recipient.to);
    if (!recipient.name.empty()) item("name", recipient.name);
    if (recipient.subject) item("subject", *recipient.subject);
    if (recipient.page) item("page", *recipient.page);
    for (const auto& attachment : recipient.attachments) {
        item("attach", attachment.path);
        if (!attachment.name.empty()) item("as", attachment.name);
    }
    return record;
}

// The recipient's input: a plain line when it has nothing of its own, else the framed
// record. `to` must not hold a line break.
inline std::string FormatBatchRecipient(const BatchRecipient& recipient) {
    if (IsPlainRecipient(recipient)) return recipient.to + "\n";
    const std::string record = FormatBatchRecord(recipient);
    return std::string(kBatchRecordMark) + std::to_string(record.size()) + "\n" + record;
}

// The record's length from its header line ("PERSONAL 123"); nullopt when the line is
// a plain recipient line, `error` set when it is a record header that is broken.
inline std::optional<std::size_t> BatchRecordLength(std::string_view line, std::string& error) {
    error.clear();
    if (line.substr(0, kBatchRecordMark.size()) != kBatchRecordMark) return std::nullopt;
    std::string_view digits = line.substr(kBatchRecordMark.size());
    while (!digits.empty() && (digits.back() == '\r' || digits.back() == ' '))
        digits.remove_suffix(1);
    std::size_t length = 0;
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        error = "bad recipient record length";
        return 0;
    }
    for (char c : digits) length = length * 10 + static_cast<std::size_t>(c - '0');
    if (length > kBatchMaxBody) error = "recipient record too long";
    return length;
}

// Reads a record's bytes; an error text, empty when it is whole and well formed.
inline std::string ParseBatchRecipient(std::string_view record, BatchRecipient& out) {
    out = BatchRecipient{};
    bool haveTo = false;
    while (!record.empty()) {
        std::size_t end = record.find('\n');
        std::size_t blank = record.substr(0, end).find(' ');
        if (end == std::string_view::npos || blank == std::string_view::npos)
            return "broken recipient record";
        std::string_view key = record.substr(0, blank);
        std::string_view digits = record.substr(blank + 1, end - blank - 1);
        std::size_t length = 0;
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            return "broken recipient record";
        for (char c : digits) length = length * 10 + static_cast<std::size_t>(c - '0');
        if (record.size() - (end + 1) < length + 1) return "recipient record cut short";
        if (record[end + 1 + length] != '\n') return "broken recipient record";
        std::string value(record.substr(end + 1, length));
        record.remove_prefix(end + 1 + length + 1);
        if (key == "to" && !haveTo) {
            out.to = std::move(value);
            haveTo = true;
        } else if (key == "name" && out.name.empty()) {
            out.name = std::move(value);
        } else if (key == "subject" && !out.subject) {
            out.subject = std::move(value);
        } else if (key == "page" && !out.page) {
            out.page = std::move(value);
        } else if (key == "attach") {
            out.attachments.push_back({std::move(value), {}});
        } else if (key == "as" && !out.attachments.empty() && out.attachments.back().name.empty()) {
            out.attachments.back().name = std::move(value);
        } else {
            return "unexpected item \"" + std::string(key.substr(0, 40)) +
                   "\" in the recipient record";
        }
    }
    if (!haveTo) return "no recipient in the record";
    if (out.to.find_first_of("\r\n") != std::string::npos) return "a line break in the recipient";
    return {};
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
