/*
 * Asks the system for the computer's name and the resolver for the first IPv4 address of a name;
 * an empty name from a failed first step gives an empty address in the second.
 */
#include "platform/host_info.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

#include "support/utf8.h"

namespace varnolt {

std::string ComputerName() {
    char name[HOST_NAME_MAX + 2] = {};
    // The last byte is kept out of the call, so the zeroed buffer stays terminated even for a name
    // that fills it.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    std::string text(name);
    const std::size_t cut = utf8::OffsetOfChar(text, 255);
    if (cut < text.size()) text.resize(cut);
    return text;
}

std::string HostAddress(const std::string& hostName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing an address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // An empty name would ask for the loopback address; the look-up of nothing fails.
    if (hostName.empty() || getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0) return {};
    std::string address;
    for (const addrinfo* item = found; item != nullptr && address.empty(); item = item->ai_next) {
        if (item->ai_family != AF_INET || item->ai_addr == nullptr) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(item->ai_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) address = text;
    }
    freeaddrinfo(found);
    return address;
}

}  // namespace varnolt
