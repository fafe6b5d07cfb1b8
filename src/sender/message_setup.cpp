#include "sender/message_setup.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace varnolt::sender {

namespace {

// The name the recipient sees: a backslash is an ordinary character here.
std::string BaseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string RandomHex(std::size_t bytes) {
    unsigned char buffer[32] = {};
    bytes = std::min(bytes, sizeof buffer);
    if (getrandom(buffer, bytes, 0) != static_cast<ssize_t>(bytes)) {
        // Uniqueness is all that matters here; time and pid still give it.
        unsigned long long seed = static_cast<unsigned long long>(std::time(nullptr)) ^
                                  (static_cast<unsigned long long>(getpid()) << 32);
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

std::string NewBoundary() {
    return "=_mailsend_" + RandomHex(12);
}

}  // namespace varnolt::sender
