// Arbitrary bytes as what an SMTP server sends, cut into reads where the input says:
// multi-line replies, over-long lines, lines with no end, garbage. Every reply read must
// end in its one coded line, stay within the limits, and come out the same however the
// bytes were cut; an EHLO reading of any reply must hold together.
#include "sender/smtp_reply.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace varnolt::sender;

namespace {

struct Reading {
    std::vector<std::vector<std::string>> replies;
    bool tooLong = false;
};

// Feeds `bytes` in pieces of the given sizes (cycled), taking every reply as it becomes
// whole, as the transaction does between reads.
Reading Read(std::string_view bytes, std::string_view cuts) {
    Reading reading;
    ReplyReader reader;
    std::size_t next = 0;
    while (!reading.tooLong) {
        ReplyReader::Status status = ReplyReader::Status::Complete;
        while (status == ReplyReader::Status::Complete) {
            status = reader.Take([&](std::string_view line) {
                if (line.find('\n') != std::string_view::npos) std::abort();
                if (!line.empty() && line.back() == '\r') std::abort();
            });
            if (status == ReplyReader::Status::Complete) {
                const auto& lines = reader.Lines();
                if (lines.empty() || lines.size() > kMaxReplyLines + 1) std::abort();
                if (reader.Code() < 0 || reader.Code() > 999) std::abort();
                if (FinalReplyCode(lines.back()) != reader.Code()) std::abort();
                for (std::size_t i = 0; i + 1 < lines.size(); ++i)
                    if (FinalReplyCode(lines[i]) != 0) std::abort();
                reading.replies.push_back(lines);
            } else if (status == ReplyReader::Status::TooLong) {
                reading.tooLong = true;
            } else if (reader.Buffered() > kMaxReplyLine) {
                std::abort();  // more to wait for, with more held than a line may be
            }
        }
        if (reading.tooLong || bytes.empty()) break;
        std::size_t piece = cuts.empty()
                                ? bytes.size()
                                : 1 + static_cast<unsigned char>(cuts[next++ % cuts.size()]);
        piece = std::min(piece, bytes.size());
        reader.Feed(bytes.substr(0, piece));
        bytes.remove_prefix(piece);
    }
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first bytes say where the reads end, the rest is what the server sent.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) return 0;
    std::size_t cutBytes =
        std::min<std::size_t>(static_cast<unsigned char>(input[0]) % 8 + 1, input.size());
    std::string_view cuts = input.substr(1, cutBytes - 1);
    std::string_view bytes = input.substr(cutBytes);

    Reading pieces = Read(bytes, cuts);
    Reading whole = Read(bytes, {});
    // A reply is the same whichever reads brought it; only the point where a line grows
    // too long without an end depends on how much had come.
    std::size_t common = std::min(pieces.replies.size(), whole.replies.size());
    for (std::size_t i = 0; i < common; ++i)
        if (pieces.replies[i] != whole.replies[i]) std::abort();
    if (!pieces.tooLong && !whole.tooLong && pieces.replies.size() != whole.replies.size())
        std::abort();

    for (const auto& lines : whole.replies) {
        ServerOffer offer = ReadEhloReply(lines);
        if (!offer.auth && !offer.mechanisms.empty()) std::abort();
        if (offer.sizeLimit != 0 && !offer.size) std::abort();
        for (const auto& mechanism : offer.mechanisms)
            if (mechanism.empty() || mechanism.find(' ') != std::string::npos ||
                Upper(mechanism) != mechanism)
                std::abort();
    }
    return 0;
}
