// The compound file container and the few BIFF records the general .xls reader leaves
// out. Every offset and count comes from the file, so each is checked against the bytes
// there are before it is used, and every chain is bounded by the number of sectors.
#include "workbook/biff.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>

#include "support/text.h"

namespace varnolt::workbook {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// The header's list starts at byte 76, and 76 + 4 * 109 = 512, so it ends exactly with the 512
// bytes Open asks for.
constexpr std::size_t kHeaderFatEntries = 109;
constexpr std::size_t kDirectoryEntrySize = 128;

// Low byte first: the bytes 34 12 give 0x1234. The caller must have checked that both bytes exist.
// The casts keep a byte above 0x7F from being widened as a negative number.
std::uint16_t U16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t U32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2))
                                                        << 16;
}

// Both halves are widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t U64(std::string_view b, std::size_t at) {
    return static_cast<std::uint64_t>(U32(b, at)) | static_cast<std::uint64_t>(U32(b, at + 4))
                                                        << 32;
}

// Reads named streams out of a compound file. Open must have returned true before Stream is
// called, and the bytes given to Open must outlive the object, which keeps only a view of them.
class CompoundFile {
public:
    bool Open(std::string_view file) {
        if (file.size() < 512 || !file.starts_with(kCompoundFileMagic)) return false;
        file_ = file;
        sectorShift_ = U16(file, 30);
        miniShift_ = U16(file, 32);
        // Only sectors of 512 or 4096 bytes and mini sectors of 64 bytes are accepted, so the
        // shifts below stay in range.
        if ((sectorShift_ != 9 && sectorShift_ != 12) || miniShift_ != 6) return false;
        const std::size_t sectorSize = std::size_t{1} << sectorShift_;
        // The header takes the place of one sector, and a short last sector counts: 1124 bytes
        // with 512-byte sectors give 1123 / 512 = 2.
        sectorCount_ = file.size() <= sectorSize ? 0 : (file.size() - 1) / sectorSize;
        miniCutoff_ = U32(file, 56);

        // The sectors that hold the allocation table: 109 named in the header, the rest in
        // a chain of their own. More than the file's sectors need is never read.
        const std::size_t perSector = sectorSize / 4;
        // One table sector of 512 bytes describes 128 sectors, so 300 sectors need 300 / 128 + 1 =
        // 3. The cap keeps a wild count in the header from growing the list.
        const std::size_t needed = sectorCount_ / perSector + 1;
        const std::size_t listed = std::min<std::size_t>(U32(file, 44), needed);
        std::vector<std::uint32_t> fatSectors;
        for (std::size_t i = 0; i < kHeaderFatEntries && fatSectors.size() < listed; ++i)
            fatSectors.push_back(U32(file, 76 + 4 * i));
        std::uint32_t next = U32(file, 68);
        // The hop limit ends a chain that runs in a circle.
        for (std::size_t hops = 0; fatSectors.size() < listed && hops <= sectorCount_; ++hops) {
            // A whole sector is required, as the reads below go up to its last four bytes.
            if (next >= sectorCount_ || Sector(next).size() < sectorSize) return false;
            const std::string_view sector = Sector(next);
            // The last entry of each sector is the link to the next one, so a 512-byte sector
            // lists 127 table sectors, not 128.
            for (std::size_t i = 0; i + 1 < perSector && fatSectors.size() < listed; ++i)
                fatSectors.push_back(U32(sector, 4 * i));
            next = U32(sector, sectorSize - 4);
        }
        if (fatSectors.size() < listed) return false;
        for (const std::uint32_t s : fatSectors) {
            if (s >= sectorCount_ || Sector(s).size() < sectorSize) return false;
            const std::string_view sector = Sector(s);
            // The table sectors are joined in list order, so that fat_[n] names the sector that
            // follows sector n.
            for (std::size_t i = 0; i < perSector; ++i) fat_.push_back(U32(sector, 4 * i));
        }

        // No length is used for the directory, so its whole chain is read.
        const auto directory = Chain(fat_, U32(file, 48), UINT64_MAX, false);
        if (!directory) return false;
        directory_ = *directory;
        // At least one entry must be there, because MiniStream reads the first one without a
        // check.
        if (directory_.size() < kDirectoryEntrySize) return false;
        return true;
    }

    // Goes through the directory entries in file order and does not follow the tree of storages,
    // so the first stream with this name wins wherever it belongs.
    std::optional<std::string> Stream(std::string_view wanted) const {
        for (std::size_t at = 0; at + kDirectoryEntrySize <= directory_.size();
             at += kDirectoryEntrySize) {
            const std::string_view entry = std::string_view(directory_).substr(at, 128);
            if (entry[66] != 2 || !NameIs(entry, wanted)) continue;  // 2: a stream
            const std::uint64_t size = EntrySize(entry);
            // A stream cannot be longer than its file; refusing it here also bounds what Chain may
            // have to build.
            if (size > file_.size()) return std::nullopt;
            // The size decides where a stream lives: from the cutoff up in regular sectors, below
            // it in the mini stream. The start number means a different thing in each.
            if (size >= miniCutoff_) return Chain(fat_, U32(entry, 116), size, false);
            return MiniStream(U32(entry, 116), size);
        }
        return std::nullopt;
    }

private:
    std::string_view Sector(std::uint32_t n) const {
        // Sector 0 starts after the header, at byte 512 or 4096. The view is shorter than a sector
        // when the file ends inside it, and n must be below sectorCount_.
        const std::size_t size = std::size_t{1} << sectorShift_;
        return file_.substr((static_cast<std::size_t>(n) + 1) * size, size);
    }

    // Version 3 files (512-byte sectors) may leave junk in the high half of a size.
    std::uint64_t EntrySize(std::string_view entry) const {
        return sectorShift_ == 9 ? U32(entry, 120) : U64(entry, 120);
    }

    static bool NameIs(std::string_view entry, std::string_view wanted) {
        // The stored length is in bytes and includes a two-byte terminator: "Book" has 10, and (10
        // - 2) / 2 = 4. More than 64 would run past the name field.
        const std::size_t bytes = U16(entry, 64);
        if (bytes < 2 || bytes > 64 || (bytes - 2) / 2 != wanted.size()) return false;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const std::uint16_t c = U16(entry, 2 * i);
            const auto w = static_cast<unsigned char>(wanted[i]);
            // Only A to Z are folded; other characters must be equal as they are.
            const auto lower = [](std::uint16_t x) {
                return x >= 'A' && x <= 'Z' ? static_cast<std::uint16_t>(x + 32) : x;
            };
            if (lower(c) != lower(w)) return false;
        }
        return true;
    }

    // `size` bytes (or the whole chain for UINT64_MAX) from a chain of sectors, regular or
    // mini; nothing when the chain leaves the table, loops, or ends too early.
    std::optional<std::string> Chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                     std::uint64_t size, bool mini) const {
        const unsigned shift = mini ? miniShift_ : sectorShift_;
        const std::size_t unit = std::size_t{1} << shift;
        // Mini sectors are counted in the loaded mini stream, 64 bytes each, so miniStream_ must
        // be filled before a mini chain is read.
        const std::size_t available = mini ? miniStream_.size() >> shift : sectorCount_;
        std::string out;
        std::vector<bool> seen(available, false);
        for (std::uint32_t s = start; s != kEndOfChain && out.size() < size;) {
            // Each sector may be visited once, so the loop ends after at most as many steps as
            // there are sectors. Special table values other than the end mark fail the range test
            // too.
            if (s >= available || s >= table.size() || seen[s]) return std::nullopt;
            seen[s] = true;
            const std::string_view piece =
                mini ? std::string_view(miniStream_)
                           .substr(static_cast<std::size_t>(s) << shift, unit)
                     : Sector(s);
            out.append(piece);
            out.append(unit - piece.size(), '\0');  // a short last sector of the file
            s = table[s];
        }
        if (size == UINT64_MAX) return out;
        if (out.size() < size) return std::nullopt;
        // Sectors come whole: a stream of 1000 bytes is gathered as 1024 and cut back here.
        out.resize(static_cast<std::size_t>(size));
        return out;
    }

    std::optional<std::string> MiniStream(std::uint32_t start, std::uint64_t size) const {
        // An empty stream needs no sector, so its start number is not looked at.
        if (size == 0) return std::string();
        if (!miniLoaded_) {
            // Set before the work, so a failed load is not tried again. Both tables then stay
            // empty, and every later mini chain of nonzero size yields nothing.
            miniLoaded_ = true;
            const std::string_view root = std::string_view(directory_).substr(0, 128);
            if (root[66] != 5) return std::nullopt;  // 5: the root storage
            const std::uint64_t rootSize = EntrySize(root);
            if (rootSize > file_.size()) return std::nullopt;
            // The root entry's own chain holds the bytes of all mini sectors, kept in regular
            // sectors; the header's entry at byte 60 starts the table that links them.
            const auto stream = Chain(fat_, U32(root, 116), rootSize, false);
            const auto table = Chain(fat_, U32(file_, 60), UINT64_MAX, false);
            if (!stream || !table) return std::nullopt;
            miniStream_ = *stream;
            for (std::size_t i = 0; i + 4 <= table->size(); i += 4)
                miniFat_.push_back(U32(*table, i));
        }
        return Chain(miniFat_, start, size, true);
    }

    std::string_view file_;
    unsigned sectorShift_ = 9;
    unsigned miniShift_ = 6;
    std::size_t sectorCount_ = 0;
    std::uint32_t miniCutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::string directory_;
    // Filled by the first small stream asked for, from within a const method, so the object must
    // not be shared between threads without a lock.
    mutable bool miniLoaded_ = false;
    mutable std::string miniStream_;
    mutable std::vector<std::uint32_t> miniFat_;
};

// --- BIFF records ---

constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kDateMode = 0x0022;
constexpr std::uint16_t kFormat = 0x041E;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kString = 0x0207;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kSharedFormula = 0x04BC;
constexpr std::uint16_t kArray = 0x0221;
constexpr std::uint16_t kTable = 0x0236;

// The body leaves out the four header bytes and is a view into the stream, valid as long as the
// stream's bytes are.
struct Record {
    std::uint16_t type = 0;
    std::string_view body;
};

class Records {
public:
    Records(std::string_view stream, std::size_t at) : stream_(stream), at_(at) {}
    // False at the end of the stream or at a record cut short.
    bool Next(Record& r) {
        // The position is compared first, as the subtraction would wrap for an offset beyond the
        // end, and sheet offsets come from the file.
        if (at_ > stream_.size() || stream_.size() - at_ < 4) return false;
        const std::uint16_t length = U16(stream_, at_ + 2);
        if (stream_.size() - at_ - 4 < length) return false;
        r.type = U16(stream_, at_);
        r.body = stream_.substr(at_ + 4, length);
        // A record with a 10-byte body moves the position by 14.
        at_ += 4 + length;
        return true;
    }
    std::uint16_t PeekType() const {
        // Gives 0 when no header is left, which is none of the types asked for. The body's length
        // is not checked here, so a caller still has to look at what Next returns.
        return at_ <= stream_.size() && stream_.size() - at_ >= 4 ? U16(stream_, at_) : 0;
    }

private:
    std::string_view stream_;
    std::size_t at_;
};

// 8-bit text of a BIFF5 file in its code page: Windows-1251 for Cyrillic, else Latin-1.
std::string ByteText(std::string_view bytes, int codePage) {
    if (codePage == 1251) return Cp1251ToUtf8(bytes);
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out.push_back(c);
        } else {
            // Two UTF-8 bytes hold every value from 0x80 to 0xFF: 0xE9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | u >> 6));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

// BIFF8 characters: one byte each (the high bytes of UTF-16 left out) or UTF-16.
void AppendChars(std::string_view bytes, bool wide, std::string& utf16) {
    for (const char c : bytes) {
        utf16.push_back(c);
        // The missing high byte is zero and comes second: the byte 41 becomes 41 00.
        if (!wide) utf16.push_back('\0');
    }
}

// A BIFF8 string at `at`: `count` characters after a flags byte. Characters that a record
// cannot hold go on in the CONTINUE records given, each starting with its own flags byte.
std::string UnicodeText(std::string_view body, std::size_t at, std::size_t count,
                        const std::vector<std::string_view>& continued = {}) {
    std::string utf16;
    std::string_view piece = at < body.size() ? body.substr(at) : std::string_view();
    std::size_t next = 0;
    while (count > 0 && !piece.empty()) {
        // The width is read anew for each piece, since a text may go from one-byte to two-byte
        // characters at a record border.
        const bool wide = (piece[0] & 1) != 0;
        piece.remove_prefix(1);
        // Never takes more than the piece holds; half a wide character at its end is dropped.
        const std::size_t take = std::min(count, wide ? piece.size() / 2 : piece.size());
        AppendChars(piece.substr(0, wide ? take * 2 : take), wide, utf16);
        count -= take;
        // A text cut short gives the characters there are, not an error.
        if (count == 0 || next >= continued.size()) break;
        piece = continued[next++];
    }
    return DecodeUtf16(utf16, false);
}

std::string_view ErrorText(unsigned char code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        case 0x2A:
            return "#N/A";
        case 0x2B:
            return "#GETTING_DATA";
        default:
            // An unknown code gives an empty text, which ReadSheet takes as the sign to leave the
            // cell out.
            return {};
    }
}

// What the workbook's opening records say about all sheets. ReadGlobals fills it and ReadSheet
// only reads it.
struct Globals {
    bool biff8 = true;
    int codePage = 1252;
    bool date1904 = false;
    std::map<std::uint16_t, std::string> formats;
    // Indexed by the number a cell carries for its format; each entry is a key into formats.
    std::vector<std::uint16_t> xfFormats;
    struct Sheet {
        std::uint32_t offset;
        std::string name;
    };
    std::vector<Sheet> sheets;

    bool IsDate(std::uint16_t xf) const {
        if (xf >= xfFormats.size()) return false;
        const std::uint16_t id = xfFormats[xf];
        const auto code = formats.find(id);
        // A format without a FORMAT record of its own is passed on with its number and an empty
        // code.
        return IsDateFormat(id, code == formats.end() ? std::string_view() : code->second);
    }

    // Reads a text whose length field, of one or two bytes, stands at `at`. In BIFF8 the length
    // counts characters and a flags byte follows; before that it counts bytes and the text follows
    // at once.
    std::string Text(std::string_view body, std::size_t at, bool wideLength) const {
        const std::size_t lengthBytes = wideLength ? 2 : 1;
        if (body.size() < at + lengthBytes) return {};
        const std::size_t count = wideLength ? U16(body, at) : static_cast<unsigned char>(body[at]);
        if (biff8) return UnicodeText(body, at + lengthBytes, count);
        // The start is held to the end of the body because substr throws beyond it; a count that
        // is too large is simply cut.
        return ByteText(body.substr(std::min(body.size(), at + lengthBytes), count), codePage);
    }
};

bool ReadGlobals(std::string_view stream, Globals& g) {
    Records records(stream, 0);
    Record r;
    if (!records.Next(r) || r.type != kBof || r.body.size() < 4) return false;
    const std::uint16_t version = U16(r.body, 0);
    if (version != 0x0600 && version != 0x0500) return false;
    g.biff8 = version == 0x0600;
    while (records.Next(r) && r.type != kEof) {
        const std::string_view b = r.body;
        switch (r.type) {
            case kFilePass:
                return false;  // encrypted: the general reader says so
            case kCodePage:
                // Applies to the texts read after this record, so the order of the records matters
                // for BIFF5 names and formats.
                if (b.size() >= 2) g.codePage = U16(b, 0);
                break;
            case kDateMode:
                if (b.size() >= 2) g.date1904 = U16(b, 0) == 1;
                break;
            case kFormat:
                if (b.size() >= 3) g.formats[U16(b, 0)] = g.Text(b, 2, g.biff8);
                break;
            case kXf:
                // Kept in file order, as cells refer to these records by position.
                if (b.size() >= 4) g.xfFormats.push_back(U16(b, 2));
                break;
            case kBoundSheet:
                if (b.size() >= 7)
                    g.sheets.push_back({U32(b, 0), CleanCellText(g.Text(b, 6, false))});
                break;
            default:
                break;
        }
    }
    return true;
}

// The file counts rows and columns from 0 and BiffCell from 1. The body must hold at least four
// bytes; both callers check for more.
BiffCell CellAt(std::string_view body) {
    BiffCell cell;
    cell.row = U16(body, 0) + 1;
    cell.column = U16(body, 2) + 1;
    return cell;
}

// The cells of the sheet whose BOF is at `offset`. Charts and other substreams inside it
// are passed over.
std::vector<BiffCell> ReadSheet(std::string_view stream, std::uint32_t offset, const Globals& g) {
    std::vector<BiffCell> cells;
    Records records(stream, offset);
    Record r;
    // An offset that does not lead to a BOF record gives a sheet without cells.
    if (!records.Next(r) || r.type != kBof) return cells;
    // The sheet itself is level 1. A chart's BOF raises it to 2 and its EOF brings it back; the
    // sheet's own EOF makes it 0 and ends the loop.
    int depth = 1;
    std::size_t pending = SIZE_MAX;  // the formula cell whose text the next STRING gives
    while (depth > 0 && records.Next(r)) {
        const std::string_view b = r.body;
        if (r.type == kBof) {
            ++depth;
            continue;
        }
        if (r.type == kEof) {
            --depth;
            continue;
        }
        if (depth != 1) continue;
        if (r.type == kString) {
            // SIZE_MAX is never below the cell count, so this one test also covers the case that
            // no formula is waiting.
            if (pending < cells.size()) {
                std::vector<std::string_view> continued;
                Record c;
                // Peeking first leaves a record of another type unread for the main loop.
                while (records.PeekType() == kContinue && records.Next(c))
                    continued.push_back(c.body);
                std::string text;
                if (g.biff8 && b.size() >= 3)
                    text = UnicodeText(b, 2, U16(b, 0), continued);
                else if (!g.biff8 && b.size() >= 2)
                    text = ByteText(b.substr(2, U16(b, 0)), g.codePage);
                cells[pending].text = CleanCellText(text);
            }
            pending = SIZE_MAX;
            continue;
        }
        if (r.type == kSharedFormula || r.type == kArray || r.type == kTable || r.type == kContinue)
            continue;  // they may stand between a formula and its text
        // Any other record ends the wait, so a later STRING cannot land in the wrong cell.
        pending = SIZE_MAX;
        if (r.type == kFormula && b.size() >= 14) {
            BiffCell cell = CellAt(b);
            // The result fills bytes 6 to 13. With FF FF at its end it would be a NaN as a double,
            // so the mark cannot hide a finite number; byte 6 then gives the kind and byte 8 the
            // value.
            if (U16(b, 12) == 0xFFFF) {
                const auto detail = static_cast<unsigned char>(b[8]);
                switch (b[6]) {
                    case 0:  // a text, in the STRING record that follows
                        // The index the cell will have once it is added below.
                        pending = cells.size();
                        break;
                    case 1:
                        cell.kind = CellKind::Boolean;
                        cell.boolean = detail != 0;
                        break;
                    case 2:
                        cell.kind = CellKind::Error;
                        cell.text = ErrorText(detail);
                        // Leaves the switch and goes on to the next record, so the cell is not
                        // added.
                        if (cell.text.empty()) continue;
                        break;
                    case 3:  // the empty text
                        break;
                    default:
                        continue;
                }
            } else {
                const double value = std::bit_cast<double>(U64(b, 6));
                if (!std::isfinite(value)) continue;
                // A negative number stays a number even under a date format.
                const bool date = value >= 0 && g.IsDate(U16(b, 4));
                cell.kind = date ? CellKind::Date : CellKind::Number;
                cell.number = date ? SerialToDays(value, g.date1904) : value;
            }
            if (cell.column <= kMaxColumns) {
                cells.push_back(std::move(cell));
            } else {
                // The cell was dropped, so the index noted above would point at the next cell
                // added.
                pending = SIZE_MAX;
            }
        } else if (r.type == kBoolErr && b.size() >= 8) {
            BiffCell cell = CellAt(b);
            const auto value = static_cast<unsigned char>(b[6]);
            // Byte 7 tells whether byte 6 is a truth value (0) or an error code.
            if (b[7] == 0) {
                cell.kind = CellKind::Boolean;
                cell.boolean = value != 0;
            } else {
                cell.kind = CellKind::Error;
                cell.text = ErrorText(value);
                if (cell.text.empty()) continue;
            }
            if (cell.column <= kMaxColumns) cells.push_back(std::move(cell));
        }
    }
    return cells;
}

}  // namespace

// Opens the container anew on each call. The result is a copy that does not depend on file;
// nothing comes back when the container cannot be opened or the stream is absent or broken.
std::optional<std::string> CompoundFileStream(std::string_view file, std::string_view name) {
    CompoundFile compound;
    if (!compound.Open(file)) return std::nullopt;
    return compound.Stream(name);
}

// Takes the workbook stream itself, not the container around it. An encrypted stream or one of
// another version gives an empty list.
std::vector<BiffSheet> ReadBiffValues(std::string_view stream) {
    Globals globals;
    if (!ReadGlobals(stream, globals)) return {};
    std::vector<BiffSheet> sheets;
    // The globals come first because each sheet needs their formats, code page and date base. A
    // sheet that cannot be read stays in the list without cells, so the order of the sheets is
    // kept.
    for (const Globals::Sheet& s : globals.sheets)
        sheets.push_back({s.name, ReadSheet(stream, s.offset, globals)});
    return sheets;
}

}  // namespace varnolt::workbook
