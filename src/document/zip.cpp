/*
 * Wraps the general zip reader for documents, turning its fault codes into sentences for the
 * person. Open must succeed before parts are read, and it keeps the limits that Read later applies
 * to each part and quotes in its messages.
 */
#include "document/zip.h"

namespace varnolt::document {

namespace {

constexpr const char* kNotArchive = "Файл повреждён или не является документом (это не zip-архив).";

// The shift divides by 1048576 and rounds down, so the default part limit shows as 128, and a
// limit below one megabyte would show as 0.
std::string Megabytes(std::uint64_t bytes) {
    return std::to_string(bytes >> 20) + " МБ";
}

}  // namespace

bool DocumentZip::Open(std::string bytes, std::string& why, const ZipLimits& limits) {
    limits_ = limits;
    const ZipBounds bounds{.maxEntries = limits.maxEntries,
                           .maxTotalBytes = limits.maxTotalBytes,
                           .maxRatio = limits.maxRatio,
                           .ratioFloorBytes = limits.ratioFloorBytes};
    // The entry count and the inflation bounds go to the reader here; maxEntryBytes is not among
    // them, because Read passes it with each request. Part names are matched with their exact
    // case.
    switch (reader_.Open(std::move(bytes), bounds, ZipNames::ExactCase)) {
        case ZipFault::None:
            return true;
        case ZipFault::TooManyEntries:
            why = "В архиве документа слишком много частей (" +
                  std::to_string(reader_.EntryCount()) + ", допустимо не более " +
                  std::to_string(limits_.maxEntries) + ").";
            return false;
        default:
            why = kNotArchive;
            return false;
    }
}

bool DocumentZip::Has(std::string_view name) const {
    return reader_.Has(name);
}

bool DocumentZip::Read(std::string_view name, std::string& out, std::string& why) {
    const std::string part(name);
    // The faults are listed by name with no default, so a new ZipFault value needs a case here;
    // without one, Read would return false and leave `why` unchanged.
    switch (reader_.ReadPart(name, limits_.maxEntryBytes, out)) {
        case ZipFault::None:
            return true;
        case ZipFault::NotArchive:
        case ZipFault::TooManyEntries:
            why = kNotArchive;
            break;
        case ZipFault::Missing:
            why = "В документе нет части " + part + ".";
            break;
        case ZipFault::Damaged:
            why = "Часть " + part + " документа повреждена.";
            break;
        case ZipFault::Encrypted:
        case ZipFault::Unreadable:
            why = "Часть " + part + " документа не читается (архив повреждён или зашифрован).";
            break;
        case ZipFault::TotalTooLarge:
        case ZipFault::PartTooLarge:
        // A part over its own limit, an exhausted total and a suspicious ratio share one message,
        // which quotes both size limits but not the ratio.
        case ZipFault::Bomb:
            why = "Документ распаковывается в слишком большой объём (часть " + part +
                  "; допустимо " + Megabytes(limits_.maxEntryBytes) + " на часть и " +
                  Megabytes(limits_.maxTotalBytes) + " всего): файл не открыт.";
            break;
    }
    return false;
}

}  // namespace varnolt::document
