// Arbitrary bytes as a message from the mailbox: read as a delivery report. Every
// recipient must have an address, a status of the form X.Y.Z or none, and a reason that
// is valid UTF-8 on one line without tabs (the console prints it as a column).
#include "mailing/bounce_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/text.h"

using namespace varnolt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const BounceReport report = ReadBounce(bytes);
    for (const BouncedRecipient& r : report.recipients) {
        if (r.address.find('@') == std::string::npos) std::abort();
        if (!r.status.empty() && FindStatusCode(r.status) != r.status) std::abort();
        if (!IsValidUtf8(r.reason)) std::abort();
        for (const char c : r.reason + r.address) {
            if (c == '\t' || c == '\n' || c == '\r') std::abort();
        }
    }
    const std::string& id = report.originalMessageId;
    if (!id.empty() && (id.front() != '<' || id.back() != '>')) std::abort();
    return 0;
}
