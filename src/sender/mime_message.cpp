#include "sender/mime_message.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace varnolt::sender {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";

bool isAsciiPrintable(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c >= ' ' && c < 0x7f; });
}

// Cuts UTF-8 text into pieces of at most maxBytes without splitting a character.
std::vector<std::string_view> utf8Chunks(std::string_view text, std::size_t maxBytes) {
    std::vector<std::string_view> chunks;
    while (!text.empty()) {
        std::size_t n = std::min(maxBytes, text.size());
        if (n < text.size()) {
            std::size_t back = n;
            while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
            if (back > 0) n = back;  // invalid input: cut anyway
        }
        chunks.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return chunks;
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name.size() > 60) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("._-+() ", c) != nullptr;
    });
}

// RFC 2231 extended parameter, split into continuations that keep lines short.
std::string rfc2231Parameter(std::string_view name, std::string_view value) {
    std::string encoded;
    for (unsigned char c : value) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::strchr("!#$&+-.^_`|~", c) != nullptr;
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    const std::size_t piece = 60;
    if (encoded.size() + 8 <= piece) return std::string(name) + "*=UTF-8''" + encoded;
    std::string out;
    std::size_t pos = 0;
    for (int index = 0; pos < encoded.size(); ++index) {
        std::size_t n = std::min(piece, encoded.size() - pos);
        // never split a %XX escape
        if (pos + n < encoded.size()) {
            if (encoded[pos + n - 1] == '%')
                n -= 1;
            else if (n >= 2 && encoded[pos + n - 2] == '%')
                n -= 2;
        }
        if (index > 0) out += ";\r\n ";
        out += std::string(name) + "*" + std::to_string(index) + "*=";
        if (index == 0) out += "UTF-8''";
        out.append(encoded, pos, n);
        pos += n;
    }
    return out;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

}  // namespace

std::string base64Encode(std::string_view bytes, std::size_t lineLength) {
    std::string out;
    appendBase64(out, bytes, lineLength);
    return out;
}

void appendBase64(std::string& out, std::string_view bytes, std::size_t lineLength) {
    out.reserve(out.size() + bytes.size() * 4 / 3 + bytes.size() / 38 + 8);
    std::size_t column = 0;
    auto put = [&](char c) {
        out += c;
        if (lineLength && ++column == lineLength) {
            out += "\r\n";
            column = 0;
        }
    };
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                     static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        put(kBase64[v >> 18]);
        put(kBase64[(v >> 12) & 63]);
        put(kBase64[(v >> 6) & 63]);
        put(kBase64[v & 63]);
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        put(kBase64[v >> 18]);
        put(kBase64[(v >> 12) & 63]);
        put(i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=');
        put('=');
    }
    if (lineLength && column != 0) out += "\r\n";
}

std::string encodeQuotedPrintable(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    std::size_t column = 0;
    auto emit = [&](std::string_view token) {
        if (column + token.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += token;
        column += token.size();
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            out += "\r\n";
            column = 0;
            continue;
        }
        bool atLineEnd = i + 1 == bytes.size() || bytes[i + 1] == '\r' || bytes[i + 1] == '\n';
        bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atLineEnd);
        if (literal) {
            char one = static_cast<char>(c);
            emit(std::string_view(&one, 1));
        } else {
            char escape[3] = {'=', kHex[c >> 4], kHex[c & 15]};
            emit(std::string_view(escape, 3));
        }
    }
    return out;
}

std::string stripControls(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < ' ' || u == 0x7f) c = ' ';
    }
    return out;
}

std::string encodeHeaderText(std::string_view text, std::size_t firstLineUsed) {
    if (isAsciiPrintable(text) && firstLineUsed + text.size() <= 78 &&
        text.find("=?") == std::string_view::npos)
        return std::string(text);
    // 45 bytes give 60 base64 characters: the word stays within 75 characters.
    std::string out;
    for (std::string_view chunk : utf8Chunks(text, 45)) {
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + base64Encode(chunk, 0) + "?=";
    }
    return out;
}

std::string detectHtmlCharset(std::string_view page) {
    if (page.substr(0, 3) == "\xEF\xBB\xBF") return "UTF-8";
    std::string head(page.substr(0, 64 * 1024));
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    });
    std::size_t pos = 0;
    while ((pos = lower.find("<meta", pos)) != std::string::npos) {
        std::size_t end = lower.find('>', pos);
        if (end == std::string::npos) break;
        std::size_t at = lower.find("charset", pos);
        if (at != std::string::npos && at < end) {
            at += 7;
            while (at < end && (lower[at] == ' ' || lower[at] == '\t' || lower[at] == '\r' ||
                                lower[at] == '\n'))
                ++at;
            if (at < end && lower[at] == '=') {
                ++at;
                while (at < end && (lower[at] == ' ' || lower[at] == '"' || lower[at] == '\''))
                    ++at;
                std::size_t start = at;
                while (at < end && (std::isalnum(static_cast<unsigned char>(lower[at])) ||
                                    std::strchr("-_.:", lower[at]) != nullptr))
                    ++at;
                if (at > start && at - start <= 40) return head.substr(start, at - start);
            }
        }
        pos = end;
    }
    return "UTF-8";
}

std::string guessMimeType(std::string_view fileName) {
    static const struct {
        const char* ext;
        const char* type;
    } table[] = {
        {"htm", "text/html"},
        {"html", "text/html"},
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"pdf", "application/pdf"},
        {"rtf", "application/rtf"},
        {"zip", "application/zip"},
        {"xml", "application/xml"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    };
    std::size_t dot = fileName.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext(fileName.substr(dot + 1));
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& entry : table) {
            if (ext == entry.ext) return entry.type;
        }
    }
    return "application/octet-stream";
}

std::string formatRfc5322Date(std::time_t when) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&when, &local);
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  days[local.tm_wday], local.tm_mday, months[local.tm_mon], local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 60, offset % 60);
    return buffer;
}

std::string composeMessage(const MessageHeaders& headers, const std::vector<MessagePart>& parts,
                           std::string_view boundary) {
    std::size_t total = 4096;
    for (const auto& part : parts) total += part.content.size() * 4 / 3 + 512;
    std::string out;
    out.reserve(total);
    auto joinAddresses = [](const std::vector<std::string>& list) {
        std::string text;
        for (const auto& address : list) {
            if (!text.empty()) text += ",\r\n ";
            text += stripControls(address);
        }
        return text;
    };
    out += "From: " + stripControls(headers.from) + "\r\n";
    out += "To: " + joinAddresses(headers.to) + "\r\n";
    if (!headers.cc.empty()) out += "Cc: " + joinAddresses(headers.cc) + "\r\n";
    out += "Subject: " + encodeHeaderText(stripControls(headers.subject), 9) + "\r\n";
    out += "Date: " + formatRfc5322Date(headers.date) + "\r\n";
    out += "Message-ID: " + stripControls(headers.messageId) + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/mixed;\r\n boundary=\"" + std::string(boundary) + "\"\r\n";
    out += "\r\nThis is a multi-part message in MIME format.\r\n";
    for (const auto& part : parts) {
        out += "\r\n--";
        out += boundary;
        out += "\r\n";
        std::string type = part.mimeType.empty() ? guessMimeType(part.fileName) : part.mimeType;
        bool isHtml = type == "text/html";
        std::string name = stripControls(part.fileName);
        if (isHtml && part.isInline) {
            // Quoted-printable keeps a mostly Latin page readable; a page in another
            // script grows three times that way, so it goes in base64.
            std::size_t high = static_cast<std::size_t>(
                std::count_if(part.content.begin(), part.content.end(),
                              [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
            bool useBase64 = high * 6 > part.content.size();
            out +=
                "Content-Type: text/html; charset=\"" + detectHtmlCharset(part.content) +
                "\"\r\nContent-Transfer-Encoding: " + (useBase64 ? "base64" : "quoted-printable") +
                "\r\nContent-Disposition: inline\r\n\r\n";
            // The line break before the next delimiter belongs to the delimiter.
            if (useBase64) {
                appendBase64(out, part.content, 76);
            } else {
                out += encodeQuotedPrintable(part.content);
            }
            continue;
        }
        out += "Content-Type: " + type;
        if (isPlainFileName(name)) {
            out += "; name=" + quoted(name) + "\r\n";
        } else {
            out += ";\r\n name=\"" + encodeHeaderText(name, 1000) + "\"\r\n";
        }
        out += "Content-Transfer-Encoding: base64\r\n";
        out += part.isInline ? "Content-Disposition: inline" : "Content-Disposition: attachment";
        if (isPlainFileName(name)) {
            out += "; filename=" + quoted(name) + "\r\n\r\n";
        } else {
            out += ";\r\n " + rfc2231Parameter("filename", name) + "\r\n\r\n";
        }
        appendBase64(out, part.content, 76);
    }
    out += "\r\n--";
    out += boundary;
    out += "--\r\n";
    return out;
}

}  // namespace varnolt::sender
