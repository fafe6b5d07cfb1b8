/*
 * Opens a zip archive held in memory and hands out its parts whole or piece by piece, turning the
 * reader's ZipFault codes into WorkbookError texts. Read inflates a part in one call, while Open
 * returns a Stream whose own Read pulls the next piece. Their faults all go through Refuse, which
 * picks the text and the limit it names. A Stream keeps a reference to its archive for this, so
 * the archive must outlive it.
 */
#include "workbook/zip.h"

namespace varnolt::workbook {

ZipArchive::ZipArchive(std::string bytes, const ArchiveLimits& limits) : limits_(limits) {
    const ZipBounds bounds{.maxEntries = limits.maxEntries,
                           .maxTotalBytes = limits.maxTotalBytes,
                           .maxRatio = limits.maxRatio,
                           .ratioFloorBytes = limits.ratioFloorBytes};
    const ZipFault fault = reader_.Open(std::move(bytes), bounds, ZipNames::AnyCase);
    if (fault == ZipFault::TooManyEntries)
        throw WorkbookError(TooManyEntriesText(limits_.maxEntries));
    if (fault != ZipFault::None) throw WorkbookError(std::string(kDamagedArchiveText));
}

bool ZipArchive::Has(std::string_view name) const {
    return reader_.Has(name);
}

void ZipArchive::Refuse(ZipFault fault, const std::string& part, std::uint64_t partLimit) const {
    switch (fault) {
        case ZipFault::Encrypted:
            throw WorkbookError(std::string(kPasswordText));
        case ZipFault::TotalTooLarge:
            throw WorkbookError(TooBigText(limits_.maxTotalBytes));
        case ZipFault::PartTooLarge:
            // Unlike the total, this limit depends on the caller: maxPartBytes from a whole read,
            // maxTotalBytes from a stream.
            throw WorkbookError(TooBigText(partLimit));
        case ZipFault::Bomb:
            throw WorkbookError(BombText(part, limits_.maxRatio));
        // Any fault without a text of its own, a missing part included, is reported as a damaged
        // part.
        default:
            throw WorkbookError(DamagedPartText(part));
    }
}

std::unique_ptr<ZipArchive::Stream> ZipArchive::Open(std::string_view name) {
    std::unique_ptr<ZipReader::Part> part;
    // A streamed part is bounded by what the whole archive may inflate.
    const ZipFault fault = reader_.OpenPart(name, limits_.maxTotalBytes, part);
    if (fault != ZipFault::None) Refuse(fault, std::string(name), limits_.maxTotalBytes);
    // Stream's constructor is private, open to ZipArchive as a friend; std::make_unique could not
    // call it.
    return std::unique_ptr<Stream>(new Stream(*this, std::move(part), std::string(name)));
}

std::string ZipArchive::Read(std::string_view name) {
    std::string out;
    const ZipFault fault = reader_.ReadPart(name, limits_.maxPartBytes, out);
    if (fault != ZipFault::None) Refuse(fault, std::string(name), limits_.maxPartBytes);
    return out;
}

ZipArchive::Stream::Stream(const ZipArchive& owner, std::unique_ptr<ZipReader::Part> part,
                           std::string name)
    : owner_(owner), part_(std::move(part)), name_(std::move(name)) {}

std::size_t ZipArchive::Stream::Read(char* buffer, std::size_t capacity) {
    std::size_t got = 0;
    const ZipFault fault = part_->Read(buffer, capacity, got);
    if (fault != ZipFault::None) owner_.Refuse(fault, name_, owner_.limits_.maxTotalBytes);
    return got;
}

}  // namespace varnolt::workbook
