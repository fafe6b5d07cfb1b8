#include "sender/sender_options.h"

#include <cstdlib>
#include <cstring>

namespace varnolt::sender {

namespace {

std::vector<std::string> splitList(std::string_view text, std::string_view separators) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view item = text.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) items.emplace_back(item);
        start = end + 1;
    }
    return items;
}

bool isSafeHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (unsigned char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool isSafeAddress(std::string_view address) {
    if (address.empty() || address.size() > 320) return false;
    std::size_t at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
    for (unsigned char c : address) {
        if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"')
            return false;
    }
    return true;
}

std::string parseArguments(int argc, const char* const* argv, SenderOptions& out) {
    struct ValueOption {
        const char* name;
        std::string* target;
    };
    std::string error;
    std::string toText, ccText, bccText, passText;
    bool passGiven = false;
    const ValueOption valueOptions[] = {
        {"-to", &toText},       {"-cc", &ccText},
        {"-bc", &bccText},      {"-user", &out.user},
        {"-pass", &passText},   {"-from", &out.from},
        {"-smtp", &out.host},   {"-port", &out.portText},
        {"-sub", &out.subject}, {"-separate", &out.separator},
        {"-log", &out.logPath}, {"-cafile", &out.caFile},
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-auth") {
            out.auth = true;
        } else if (arg == "+cc" || arg == "+bc") {
            // Never asked for anyway: the sender reads nothing from the console.
        } else if (arg == "-q") {
            out.quiet = true;
        } else if (arg == "-v") {
            out.verbose = true;
        } else if (arg == "-starttls") {
            out.requireTls = true;
        } else if (arg == "-ssl") {
            out.implicitTls = true;
        } else if (arg == "-attach") {
            if (i + 1 >= argc) return "option -attach needs a value";
            out.attachTexts.emplace_back(argv[++i]);
        } else {
            const ValueOption* match = nullptr;
            for (const auto& option : valueOptions) {
                if (arg == option.name) match = &option;
            }
            if (!match) {
                // Keep reading: the log's name may still follow.
                if (error.empty()) error = "unknown option: " + std::string(arg);
                continue;
            }
            if (i + 1 >= argc) return "option " + std::string(arg) + " needs a value";
            *match->target = argv[++i];
            if (arg == "-pass") passGiven = true;
        }
    }
    out.to = splitList(toText, ",");
    out.cc = splitList(ccText, ",");
    out.bcc = splitList(bccText, ",");
    if (passGiven) {
        out.password = passText;
    } else if (const char* env = std::getenv("SMTP_USER_PASS")) {
        out.password = std::string(env);
    }
    return error;
}

std::string checkOptions(SenderOptions& out) {
    if (out.to.empty()) return "no recipient (-to)";
    for (const auto* list : {&out.to, &out.cc, &out.bcc}) {
        for (const auto& address : *list) {
            if (!isSafeAddress(address)) return "invalid recipient address: \"" + address + "\"";
        }
    }
    if (out.from.empty()) out.from = out.user;
    if (out.from.empty()) return "no sender address (-from)";
    if (!isSafeAddress(out.from)) return "invalid sender address: \"" + out.from + "\"";
    if (out.host.empty()) return "no SMTP server (-smtp)";
    if (!isSafeHost(out.host)) return "invalid SMTP server name: \"" + out.host + "\"";
    if (out.portText.empty()) {
        out.port = out.implicitTls ? 465 : 25;
    } else {
        char* end = nullptr;
        long port = std::strtol(out.portText.c_str(), &end, 10);
        if (*end != '\0' || port < 1 || port > 65535)
            return "invalid port: \"" + out.portText + "\"";
        out.port = static_cast<int>(port);
    }
    if (out.port == 465) out.implicitTls = true;
    if (out.auth) {
        if (out.user.empty()) return "-auth given without a user name (-user)";
        for (unsigned char c : out.user) {
            if (c < ' ' || c == 0x7f) return "invalid user name";
        }
        if (!out.password || out.password->empty())
            return "-auth given without a password (-pass or SMTP_USER_PASS)";
    }
    if (out.separator.empty()) return "empty separator (-separate)";
    out.attachments.clear();
    for (const auto& text : out.attachTexts) {
        AttachItem item;
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (true) {
            std::size_t end = text.find(out.separator, start);
            if (end == std::string::npos) {
                fields.push_back(text.substr(start));
                break;
            }
            fields.push_back(text.substr(start, end - start));
            start = end + out.separator.size();
        }
        item.path = fields[0];
        if (item.path.empty()) return "attachment without a file name: \"" + text + "\"";
        if (fields.size() > 1) item.mimeType = fields[1];
        if (fields.size() > 2) {
            if (fields[2] == "i" || fields[2] == "I") {
                item.isInline = true;
            } else if (!(fields[2] == "a" || fields[2] == "A" || fields[2].empty())) {
                return "attachment disposition must be i or a: \"" + text + "\"";
            }
        }
        if (fields.size() > 3) return "too many fields in attachment item: \"" + text + "\"";
        for (unsigned char c : item.mimeType) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::strchr("/.+-_", c) != nullptr;
            if (!ok) return "invalid MIME type in attachment item: \"" + text + "\"";
        }
        if (!item.mimeType.empty() && item.mimeType.find('/') == std::string::npos)
            return "invalid MIME type in attachment item: \"" + text + "\"";
        out.attachments.push_back(std::move(item));
    }
    return {};
}

}  // namespace varnolt::sender
