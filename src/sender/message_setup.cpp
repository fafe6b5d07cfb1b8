/*
 * Turns checked options into the parts and headers a message is composed from, then lays one
 * recipient's own data over them. PartsOf and HeadersOf give the common message, while
 * ApplyOwnHeaders and ApplyOwnParts change such a result in place and so come after them. For a
 * single send with -personal, ReadOwnRecord has to succeed before either is called. Part files are
 * only named here, not opened.
 */
#include "sender/message_setup.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "sender/send_log.h"

namespace varnolt::sender {

namespace {

// The name the recipient sees: a backslash is an ordinary character here.
std::string BaseName(const std::string& path) {
    // "docs/a.txt" gives "a.txt"; a path without a slash is returned whole.
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Gives two digits per byte, so 8 bytes make 16 characters. Requests above 32 bytes are cut to the
// buffer's size.
std::string RandomHex(std::size_t bytes) {
    unsigned char buffer[32] = {};
    bytes = std::min(bytes, sizeof buffer);
    if (getrandom(buffer, bytes, 0) != static_cast<ssize_t>(bytes)) {
        // Uniqueness is all that matters here; time and pid still give it.
        unsigned long long seed = static_cast<unsigned long long>(std::time(nullptr)) ^
                                  (static_cast<unsigned long long>(getpid()) << 32);
        // The seed has eight bytes, so longer requests repeat it; the modulo also keeps the shift
        // below 64 bits, where it would be undefined.
        for (std::size_t i = 0; i < bytes; ++i)
            buffer[i] = static_cast<unsigned char>(seed >> (8 * (i % 8)));
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        out += hex[buffer[i] >> 4];
        out += hex[buffer[i] & 15];
    }
    return out;
}

std::vector<MessagePart> PartsOf(const SenderOptions& options) {
    std::vector<MessagePart> parts;
    for (const auto& item : options.attachments) {
        MessagePart part;
        part.path = item.path;
        part.fileName = BaseName(item.path);
        part.mimeType = item.mimeType;
        part.isInline = item.isInline;
        part.embedPictures = options.embedPictures;
        parts.push_back(std::move(part));
    }
    return parts;
}

// `to` is separate from the options because in a batch it differs per message, while the copies
// and the subject start out common.
MessageHeaders HeadersOf(const SenderOptions& options, const std::vector<std::string>& to) {
    MessageHeaders headers;
    headers.from = options.from;
    headers.to = to;
    headers.cc = options.cc;
    headers.subject = options.subject;
    headers.date = std::time(nullptr);
    headers.messageId = "<" + std::to_string(headers.date) + "." + RandomHex(8) + "@" +
                        MessageIdDomain(options.from) + ">";
    headers.listUnsubscribe = options.listUnsubscribe;
    headers.oneClickUnsubscribe = options.oneClickUnsubscribe;
    return headers;
}

// The "=_" start cannot occur in the output of QuotedPrintableEncoder, where "=" is followed by a
// hex digit or a line break, nor in base64.
std::string NewBoundary() {
    return "=_mailsend_" + RandomHex(12);
}

// A missing subject keeps the common one, but the name is assigned in either case.
void ApplyOwnHeaders(const BatchRecipient& own, MessageHeaders& headers) {
    if (own.subject) headers.subject = *own.subject;
    headers.toName = own.name;
}

// Changes `parts` itself, so a caller that needs the common parts again must pass a copy.
void ApplyOwnParts(const BatchRecipient& own, std::vector<MessagePart>& parts) {
    if (own.page) {
        for (auto& part : parts) {
            // Only the first inline HTML part takes the page. A type given in the options decides;
            // the file name is consulted only when there is none.
            if (part.isInline &&
                (part.mimeType.empty() ? GuessMimeType(part.fileName) == "text/html"
                                       : part.mimeType == "text/html")) {
                part.content = *own.page;
                break;
            }
        }
    }
    for (const auto& file : own.attachments) {
        MessagePart part;
        part.path = file.path;
        part.fileName = file.name.empty() ? BaseName(file.path) : file.name;
        parts.push_back(std::move(part));
    }
}

std::string ReadOwnRecord(const SenderOptions& options, BatchRecipient& own) {
    const std::string& path = options.personalPath;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "cannot read the -personal file " + path;
    std::string record;
    char buffer[65536];
    std::size_t n = 0;
    // Stops soon after the limit is passed, so a huge file is not read into memory whole; a record
    // of exactly kBatchMaxBody bytes is still accepted.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && record.size() <= kBatchMaxBody)
        record.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return "cannot read the -personal file " + path;
    if (record.size() > kBatchMaxBody) return "the -personal file is too long: " + path;
    if (std::string error = ParseBatchRecipient(record, own); !error.empty())
        return error + " (-personal " + path + ")";
    std::vector<std::string> addresses;
    bool needsSmtpUtf8 = false;
    std::vector<std::string> notes;
    // The check fills `addresses` before the comparison reads it. The lists must match in order
    // too.
    if (!CheckRecipientLine(own.to, addresses, needsSmtpUtf8, notes).empty() ||
        addresses != options.to)
        return "the -personal record is for \"" + PrintableText(own.to) +
               "\", not for the -to recipients";
    if (own.subject && !IsValidUtf8(*own.subject)) return "the -personal subject is not UTF-8 text";
    return {};
}

}  // namespace varnolt::sender
