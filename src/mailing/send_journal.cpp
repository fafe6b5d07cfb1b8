/*
 * Keeps a mailing run on disk as an append-only journal, so that a run cut short can be told from
 * a finished one and its rows recovered. SendJournal writes: StartRun puts the whole list into a
 * header, NoteSending goes before each send and NoteOutcome after it, EndRun closes. Reading goes
 * through ParseJournal, where RecordReader checks each record, Fields splits it and RowBook
 * applies it to the rows. The folder functions build on ScanFolder. A file lock held during the
 * run tells a running journal from an abandoned one, and whatever follows the last whole record is
 * ignored.
 */
#include "mailing/send_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "mailing/suppression_list.h"
#include "support/error_latch.h"
#include "support/file_descriptor.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "VARNOLT SEND JOURNAL 1\n";
// StartRun spells this prefix and suffix again in its format string. Change them together, or
// ScanFolder will not find new journals.
constexpr std::string_view kPrefix = "send-";
constexpr std::string_view kSuffix = ".journal";
// A header line is a kind, a length and eight hex digits, far shorter than this. The limit stops
// the search for a line end in damaged data.
constexpr std::size_t kMaxHeaderLine = 64;
// A list has at most five personal fields; a header claiming more is no journal of ours.
constexpr std::size_t kMaxJournalFields = 5;
// Checked before the body is allocated, so a damaged length cannot ask for an absurd amount of
// memory.
constexpr std::uint64_t kMaxBody = std::uint64_t{1} << 30;

// These words are stored in the files: renaming one makes existing journals unreadable or their
// records passed over. A kind must hold no blank, because the header line is split at blanks.
constexpr std::string_view kStart = "start";
constexpr std::string_view kSending = "sending";
constexpr std::string_view kOutcome = "outcome";
constexpr std::string_view kEnd = "end";
constexpr std::string_view kBounce = "bounce";

// Built at compile time: each entry is the effect of eight single-bit steps on that byte value,
// which lets Crc32 work a byte at a time.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

// The usual CRC-32, inverted at the start and at the end; "123456789" gives cbf43926 and an empty
// body gives 0.
std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Journal times are whole milliseconds; anything finer is cut off, so a time read back may be
// slightly earlier than the one written.
std::int64_t Millis(SendTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
SendTime FromMillis(std::int64_t ms) {
    return SendTime(std::chrono::milliseconds(ms));
}

// --- records and fields ---

void AddField(std::string& body, std::string_view value) {
    // The value "hello" becomes "5:hello" and a line feed. The length counts bytes, so values may
    // hold colons and line breaks without escaping.
    body += std::to_string(value.size());
    body += ':';
    body += value;
    body += '\n';
}
void AddNumber(std::string& body, std::int64_t n) {
    AddField(body, std::to_string(n));
}

// One header line "kind length crc", then the body and a closing line feed. The length leaves out
// that last line feed, and the checksum covers the body alone.
std::string Record(std::string_view kind, std::string_view body) {
    // Eight hex digits and the terminator.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(Crc32(body)));
    std::string record(kind);
    record += ' ';
    record += std::to_string(body.size());
    record += ' ';
    record += crc;
    record += '\n';
    record += body;
    record += '\n';
    return record;
}

// Takes fields off the front of a body in the order they were added. It holds only a view, and so
// do the string_view results: they are good only while the body string is unchanged, which in
// ParseJournal means until the next record is read.
class Fields {
public:
    explicit Fields(std::string_view body) : rest_(body) {}
    bool Text(std::string_view& out) {
        const std::size_t colon = rest_.find(':');
        // At most 18 digits, so the length computed below cannot overflow 64 bits.
        if (colon == std::string_view::npos || colon == 0 || colon > 18) return false;
        std::uint64_t length = 0;
        for (char c : rest_.substr(0, colon)) {
            if (c < '0' || c > '9') return false;
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // The first test must come first: it keeps the unsigned subtraction in the second from
        // wrapping. For "5:hello" and its line feed, colon is 1, six bytes follow it, and 6 - 5
        // leaves the one byte needed for the line feed.
        if (length > rest_.size() - colon - 1 || rest_.size() - colon - 1 - length < 1 ||
            rest_[colon + 1 + length] != '\n')
            return false;
        out = rest_.substr(colon + 1, length);
        // Drops the digits, the colon, the value and the line feed: 1 + 2 + 5 = 8 bytes for the
        // example above. On failure nothing is dropped.
        rest_.remove_prefix(colon + 2 + length);
        return true;
    }
    bool Text(std::string& out) {
        std::string_view view;
        if (!Text(view)) return false;
        out.assign(view);
        return true;
    }
    template <typename Int>
    bool Number(Int& out) {
        std::string_view text;
        if (!Text(text)) return false;
        // The whole text must be a number that fits the type of `out`: trailing characters,
        // overflow, or a minus sign for an unsigned type fail. The field is used up even then, so
        // callers give up on the record.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        return ec == std::errc() && end == text.data() + text.size();
    }
    bool Time(SendTime& out) {
        std::int64_t ms = 0;
        if (!Number(ms)) return false;
        out = FromMillis(ms);
        return true;
    }

    // ReadHeader asks this to tell a header that stops early by design from one that goes on.
    bool AtEnd() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// Returns 0 or the errno value. fdatasync may leave out metadata such as the modification time,
// but not the file size, which is needed to read the new bytes back.
int SyncData(int fd) {
#ifdef __APPLE__
    return ::fsync(fd) == 0 ? 0 : errno;
#else
    return ::fdatasync(fd) == 0 ? 0 : errno;
#endif
}

// Appends `data` to a file opened with O_APPEND whose first `size` bytes are whole
// records, and syncs it. A failed write is cut off again, so that the next record does
// not follow half of this one.
int AppendWhole(int fd, std::uint64_t& size, std::string_view data) {
    if (const int error = WriteAll(fd, data)) {
        // Cutting back works because the file is opened with O_APPEND: the next write goes to the
        // new end and leaves no gap. If the cut fails too, its error is the one returned.
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
        return error;
    }
    // Moves only after a whole write, so `size` stays the place to cut back to.
    size += data.size();
    return 0;
}

// When only the sync fails, the record is in the file and counted in `size`, yet the caller gets
// an error.
int AppendSynced(int fd, std::uint64_t& size, std::string_view data) {
    if (const int error = AppendWhole(fd, size, data)) return error;
    return SyncData(fd);
}

std::string ErrorText(std::string_view what, const std::string& path, int error) {
    return std::string(what) + " " + path + ":\r\n\r\n" + std::strerror(error);
}

// Stores the message and returns false, so a caller can refuse in one statement; NoteLaterBounces
// uses it for the message alone and goes on.
bool Refuse(const std::string& text) {
    SetError(text);
    return false;
}

// --- reading ---

class RecordReader {
public:
    RecordReader(std::FILE* file, std::uint64_t size, std::uint64_t offset)
        : file_(file), size_(size), offset_(offset) {}
    // The next whole record; false at the end or at a record cut off or damaged.
    bool Next(std::string& kind, std::string& body) {
        std::string header;
        int c = 0;
        while ((c = std::getc(file_)) != EOF && c != '\n') {
            if (header.size() >= kMaxHeaderLine) return false;
            header += static_cast<char>(c);
        }
        if (c != '\n') return false;
        const std::size_t blank1 = header.find(' ');
        const std::size_t blank2 = header.rfind(' ');
        // Needs two different blanks, a kind that is not empty, and exactly eight characters of
        // checksum.
        if (blank1 == std::string::npos || blank1 == 0 || blank2 == blank1 ||
            header.size() - blank2 - 1 != 8)
            return false;
        std::uint64_t length = 0;
        std::uint32_t crc = 0;
        const char* text = header.data();
        // Each number must reach exactly to its end; a third blank in the header stops the first
        // one early and fails here.
        if (std::from_chars(text + blank1 + 1, text + blank2, length).ptr != text + blank2 ||
            std::from_chars(text + blank2 + 1, text + header.size(), crc, 16).ptr !=
                text + header.size())
            return false;
        // A first record at offset 23, after the opening line, with an 18-character header has its
        // body at 42; with a length of 100 it ends at 143.
        const std::uint64_t start = offset_ + header.size() + 1;
        // The length limit is tested first, which keeps the sum from overflowing. The size was
        // taken when the file was opened, so records a running mailing adds later are left for the
        // next reading.
        if (length > kMaxBody || start + length + 1 > size_) return false;
        body.resize(length);
        if (std::fread(body.data(), 1, length, file_) != length || std::getc(file_) != '\n' ||
            Crc32(body) != crc)
            return false;
        kind = header.substr(0, blank1);
        offset_ = start + length + 1;
        return true;
    }
    std::uint64_t Offset() const { return offset_; }

private:
    std::FILE* file_;
    std::uint64_t size_;
    std::uint64_t offset_;
};

// Builds the rows as the records come.
class RowBook {
public:
    RowBook(JournalContents& out, bool keepComments) : out_(out), keep_(keepComments) {}
    void AddListed(int bookmark, std::string address) {
        // With a repeated bookmark the first row keeps the index entry; the second is listed, but
        // later records do not reach it.
        index_.emplace(bookmark, out_.rows.size());
        JournalRow row;
        row.bookmark = bookmark;
        row.address = std::move(address);
        out_.rows.push_back(std::move(row));
        accepted_.push_back(false);
    }
    // An unknown bookmark is an error here, unlike in Sending and Outcome: the header lists its
    // rows before it refers to them, so a miss means a damaged header.
    bool Fields(int bookmark, std::vector<std::string> fields) {
        const auto it = index_.find(bookmark);
        if (it == index_.end()) return false;
        out_.rows[it->second].fields = std::move(fields);
        return true;
    }
    // A row the run left as it was, with the comment it had.
    bool Kept(int bookmark, std::string_view comment) {
        const auto it = index_.find(bookmark);
        if (it == index_.end()) return false;
        JournalRow& row = out_.rows[it->second];
        row.state = JournalRowState::Kept;
        // The first line is kept in any case; the whole text, which may be long, only when the
        // caller asked for comments.
        row.outcome.assign(comment.substr(0, comment.find_first_of("\r\n")));
        if (keep_) row.comment.assign(comment);
        return true;
    }
    // A row sent again goes back to InFlight with the newer time, and its next outcome replaces
    // the earlier one.
    void Sending(int bookmark, std::string_view address, SendTime at) {
        const std::size_t i = Find(bookmark, address);
        out_.rows[i].state = JournalRowState::InFlight;
        out_.rows[i].at = at;
    }
    void Outcome(int bookmark, std::string_view address, SendTime at, std::string_view outcome,
                 std::string_view log) {
        const std::size_t i = Find(bookmark, address);
        JournalRow& row = out_.rows[i];
        row.state = JournalRowState::Done;
        row.at = at;
        row.outcome.assign(outcome);
        if (keep_) row.comment.assign(log);
        accepted_[i] = outcome.starts_with("Ok:");
    }
    // A report that came back after the run; rows it does not know are passed over.
    void Bounce(int bookmark, std::string_view comment) {
        const auto it = index_.find(bookmark);
        if (it != index_.end()) out_.rows[it->second].bounce.assign(comment);
    }
    // Settles what only the end of the file can tell: a row still InFlight has no outcome record,
    // so the message may have gone out. It gets the fixed comment and counts as a send. A second
    // call would count the sends twice.
    void Finish() {
        for (std::size_t i = 0; i < out_.rows.size(); ++i) {
            JournalRow& row = out_.rows[i];
            if (row.state == JournalRowState::InFlight) {
                row.outcome = kInFlightComment;
                if (keep_) row.comment = kInFlightComment;
                out_.countedSends.push_back(row.at);
            } else if (row.state == JournalRowState::Done && accepted_[i]) {
                out_.countedSends.push_back(row.at);
            }
        }
        // Rows stand in list order, not in time order. PruneSendJournals relies on the last
        // element being the newest.
        std::sort(out_.countedSends.begin(), out_.countedSends.end());
    }

private:
    // A row missing from the header is added at the end rather than lost. For a known bookmark the
    // address in the record is ignored and the header's stands.
    std::size_t Find(int bookmark, std::string_view address) {
        const auto it = index_.find(bookmark);
        if (it != index_.end()) return it->second;
        AddListed(bookmark, std::string(address));
        return out_.rows.size() - 1;
    }

    JournalContents& out_;
    bool keep_;
    std::unordered_map<int, std::size_t> index_;
    std::vector<bool> accepted_;
};

// Reads in exactly the order StartRun writes; the two must change together. New data belongs at
// the end, behind another AtEnd test, so that journals without it still read. On false the journal
// does not count as started, though `out` may already hold part of the header.
bool ReadHeader(Fields& fields, JournalContents& out, RowBook& book) {
    std::size_t attachments = 0, rows = 0;
    if (!fields.Time(out.startedAt) || !fields.Text(out.subject) || !fields.Text(out.page) ||
        !fields.Number(attachments))
        return false;
    // Nothing is reserved by the count: a false, huge one fails at the first field that is not
    // there.
    for (std::size_t i = 0; i < attachments; ++i) {
        std::string name;
        if (!fields.Text(name)) return false;
        out.attachments.push_back(std::move(name));
    }
    if (!fields.Number(rows)) return false;
    for (std::size_t i = 0; i < rows; ++i) {
        int bookmark = 0;
        std::string address;
        if (!fields.Number(bookmark) || !fields.Text(address)) return false;
        book.AddListed(bookmark, std::move(address));
    }
    // Journals of earlier versions end here.
    if (fields.AtEnd()) return true;
    std::size_t kept = 0, attachmentRows = 0;
    if (!fields.Text(out.messageDigest) || !fields.Number(kept)) return false;
    for (std::size_t i = 0; i < kept; ++i) {
        int bookmark = 0;
        std::string_view comment;
        if (!fields.Number(bookmark) || !fields.Text(comment) || !book.Kept(bookmark, comment))
            return false;
    }
    if (!fields.Number(attachmentRows)) return false;
    for (std::size_t i = 0; i < attachmentRows; ++i) {
        JournalAttachment row;
        if (!fields.Text(row.file) || !fields.Text(row.sendName) || !fields.Text(row.size))
            return false;
        out.attachmentRows.push_back(std::move(row));
    }
    // Journals written before personal fields end here; versions that know nothing of them
    // read no further.
    if (fields.AtEnd()) return true;
    std::size_t titles = 0, withFields = 0;
    if (!fields.Number(titles) || titles > kMaxJournalFields) return false;
    for (std::size_t i = 0; i < titles; ++i) {
        std::string title;
        if (!fields.Text(title)) return false;
        out.fieldTitles.push_back(std::move(title));
    }
    if (!fields.Text(out.listFolder) || !fields.Number(withFields)) return false;
    for (std::size_t i = 0; i < withFields; ++i) {
        int bookmark = 0;
        std::size_t count = 0;
        // The count is bounded by the titles, themselves at most five, before the vector is made.
        if (!fields.Number(bookmark) || !fields.Number(count) || count > titles) return false;
        std::vector<std::string> values(count);
        for (std::string& value : values)
            if (!fields.Text(value)) return false;
        if (!book.Fields(bookmark, std::move(values))) return false;
    }
    return true;
}

// Reads what is whole of a journal. An empty string, or why the file is no journal.
std::string ParseJournal(const std::string& path, bool keepComments, JournalContents& out) {
    out = JournalContents{};
    out.path = path;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    struct stat st {};
    if (!file || ::fstat(::fileno(file.get()), &st) != 0)
        return ErrorText("Не удалось прочитать журнал рассылки", path, errno);
    const auto size = static_cast<std::uint64_t>(st.st_size);

    std::string magic(kMagic.size(), '\0');
    // Shortened to what could be read, so a short file compares as the piece it is.
    magic.resize(std::fread(magic.data(), 1, magic.size(), file.get()));
    if (magic != kMagic) {
        // Cut off while it was being created: a journal with nothing in it.
        if (size < kMagic.size() && kMagic.starts_with(magic)) {
            out.ignoredBytes = size;
            return {};
        }
        return "Файл " + path + " не является журналом рассылки.";
    }

    // From here on this marks the end of the last record that was read and understood.
    // CloseUnfinishedRun and NoteLaterBounces cut the file there before they append.
    out.wholeBytes = kMagic.size();
    RowBook book(out, keepComments);
    RecordReader reader(file.get(), size, kMagic.size());
    std::string kind, body;
    while (reader.Next(kind, body)) {
        Fields fields(body);
        int bookmark = 0;
        SendTime at;
        std::string_view address, outcome, log;
        // After the end other kinds are passed over without stopping, so a bounce behind them is
        // still read.
        if (out.ended) {
            // Only what came back later follows the end.
            if (kind == kBounce) {
                if (!fields.Time(at) || !fields.Number(bookmark) || !fields.Text(address) ||
                    !fields.Text(outcome))
                    break;
                book.Bounce(bookmark, outcome);
            }
        } else if (!out.started) {
            // Nothing counts before the header.
            if (kind != kStart || !ReadHeader(fields, out, book)) break;
            out.started = true;
        } else if (kind == kSending) {
            // A record with a good checksum but unreadable fields ends the reading like a torn
            // one: the break skips the update of wholeBytes below.
            if (!fields.Time(at) || !fields.Number(bookmark) || !fields.Text(address)) break;
            book.Sending(bookmark, address, at);
        } else if (kind == kOutcome) {
            if (!fields.Time(at) || !fields.Number(bookmark) || !fields.Text(address) ||
                !fields.Text(outcome) || !fields.Text(log))
                break;
            book.Outcome(bookmark, address, at, outcome, log);
        } else if (kind == kEnd) {
            if (!fields.Time(out.endedAt) || !fields.Text(out.summary)) break;
            out.ended = true;
        } else if (kind == kStart) {
            // A second header cannot belong to this run, so reading stops in front of it.
            break;
        }
        // Other kinds come from a later version and are passed over.
        out.wholeBytes = reader.Offset();
    }
    // Above zero when the tail is torn or not understood.
    out.ignoredBytes = size - out.wholeBytes;
    book.Finish();
    return {};
}

// The strict comparison asks for something between the prefix and the suffix.
bool IsJournalName(std::string_view name) {
    return name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
           name.ends_with(kSuffix);
}

// True while some run holds the file's lock.
bool IsLive(const std::string& path) {
    // Asks for a shared lock without waiting, which fails while another descriptor holds the
    // exclusive one. These locks belong to the open file, not to the process, so this program's
    // own running journal is live too. A lock obtained here goes when `fd` closes, and a file that
    // cannot be opened counts as not live.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.Valid() && ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

struct Entry {
    std::string path;
    bool live = false;
    JournalContents contents;
};

// Every journal of the folder, newest first, without the logs; files that are no journal
// are left out.
std::vector<Entry> ScanFolder(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code ec;
    // A folder that is missing or cannot be read gives an empty list, not an error.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsJournalName(it->path().filename().string()) && it->is_regular_file(ec))
            paths.push_back(it->path().string());
    }
    // The stamps in the names have a fixed width, so descending text order is newest first.
    // Callers such as NoteLaterBounces and PruneSendJournals depend on it.
    std::sort(paths.begin(), paths.end(), std::greater<>());
    std::vector<Entry> entries;
    for (std::string& path : paths) {
        Entry entry;
        // Asked before the file is read. The other way round, a run ending in between would be
        // read without its end, then found unlocked, and look abandoned.
        entry.live = IsLive(path);
        if (!ParseJournal(path, false, entry.contents).empty()) continue;
        entry.path = std::move(path);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

// --- writing ---

SendJournal::SendJournal(std::string folder, Clock clock)
    : folder_(std::move(folder)), clock_(std::move(clock)) {
    // An empty clock means the system's; a caller can pass its own to control the times written.
    if (!clock_) clock_ = [] { return SendClock::now(); };
}

// Writes no end record: a journal dropped without EndRun loses its lock and is found as
// unfinished.
SendJournal::~SendJournal() {
    if (fd_ >= 0) ::close(fd_);
}

// Names the folder while there is no file yet, which is why StartRun clears `path_` in some places
// before this call and in others after it.
bool SendJournal::Fail(std::string_view what, int error) {
    SetError(ErrorText(what, path_.empty() ? folder_ : path_, error));
    return false;
}

bool SendJournal::StartRun(const JournalRunInfo& run) {
    if (fd_ >= 0) return Refuse("Журнал рассылки " + path_ + " уже начат.");
    // Taken once, so the header and the file name carry the same time.
    const SendTime now = clock_();
    // The order of the fields is the file format, and ReadHeader takes them back in the same
    // order.
    std::string body;
    AddNumber(body, Millis(now));
    AddField(body, run.subject);
    AddField(body, run.page);
    AddNumber(body, static_cast<std::int64_t>(run.attachments.size()));
    for (const std::string& name : run.attachments) AddField(body, name);
    AddNumber(body, static_cast<std::int64_t>(run.rows.size()));
    for (const JournalListRow& row : run.rows) {
        AddNumber(body, row.bookmark);
        AddField(body, row.address);
    }
    AddField(body, run.messageDigest);
    std::int64_t kept = 0;
    // The count stands before the entries, so it needs a pass of its own. It must use the same
    // test as the loop below, or the reader takes the following fields for the wrong thing.
    for (const JournalListRow& row : run.rows) kept += !row.keptComment.empty();
    AddNumber(body, kept);
    for (const JournalListRow& row : run.rows) {
        if (row.keptComment.empty()) continue;
        AddNumber(body, row.bookmark);
        AddField(body, row.keptComment);
    }
    AddNumber(body, static_cast<std::int64_t>(run.attachmentRows.size()));
    for (const JournalAttachment& row : run.attachmentRows) {
        AddField(body, row.file);
        AddField(body, row.sendName);
        AddField(body, row.size);
    }
    AddNumber(body, static_cast<std::int64_t>(run.fieldTitles.size()));
    for (const std::string& title : run.fieldTitles) AddField(body, title);
    AddField(body, run.listFolder);
    std::int64_t withFields = 0;
    for (const JournalListRow& row : run.rows) withFields += !row.fields.empty();
    AddNumber(body, withFields);
    for (const JournalListRow& row : run.rows) {
        if (row.fields.empty()) continue;
        AddNumber(body, row.bookmark);
        AddNumber(body, static_cast<std::int64_t>(row.fields.size()));
        for (const std::string& value : row.fields) AddField(body, value);
    }

    // UTC, so that the names keep sorting by start when local clocks are set back.
    const std::time_t seconds = SendClock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    char name[64];
    // Up to 100 names are tried for runs starting in the same millisecond. Only a name already
    // taken leads to another try; other errors end the loop.
    for (int n = 0; n < 100 && fd_ < 0; ++n) {
        // A start 42 ms into its second gives "-042-00.journal" at the end, and "-042-01.journal"
        // on the next try. The zero padding keeps text order equal to time order.
        std::snprintf(name, sizeof name, "send-%s-%03d-%02d.journal", stamp,
                      static_cast<int>(Millis(now) % 1000), n);
        path_ = (fs::path(folder_) / name).string();
        // O_EXCL keeps an existing journal from being reused, O_APPEND is what AppendWhole needs
        // after a cut, and O_CLOEXEC keeps started programs from inheriting the descriptor and
        // with it the lock.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        // Saved before other calls can change errno.
        const int error = errno;
        path_.clear();
        return Fail("Не удалось создать журнал рассылки в папке", error);
    }
    ::flock(fd_, LOCK_EX | LOCK_NB);  // a new file: nobody else holds it
    size_ = 0;
    // The opening line and the header go out in one append and are synced before the run may send
    // anything.
    if (const int error = AppendSynced(fd_, size_, std::string(kMagic) + Record(kStart, body))) {
        // Nothing was sent under it: no trace is left.
        ::close(fd_);
        // Lets StartRun be tried again on the same object.
        fd_ = -1;
        ::unlink(path_.c_str());
        Fail("Не удалось записать журнал рассылки", error);
        path_.clear();
        return false;
    }
    // Syncing the file does not secure its name in the folder; without this a power cut could lose
    // the whole journal.
    SyncFolder(folder_);
    return true;
}

// The record is written at once; `sync` decides whether it must also have reached the disk before
// the return. If that sync fails, `unsynced_` stays set and a later Flush tries again.
bool SendJournal::Append(std::string_view kind, const std::string& body, bool sync) {
    if (fd_ < 0) return Refuse("Журнал рассылки не начат или уже закончен.");
    if (const int error = AppendWhole(fd_, size_, Record(kind, body)))
        return Fail("Не удалось записать журнал рассылки", error);
    unsynced_ = true;
    return !sync || Flush();
}

bool SendJournal::Flush() {
    // With no run open or nothing new there is nothing to do, and that is a success.
    if (fd_ < 0 || !unsynced_) return true;
    if (const int error = SyncData(fd_)) return Fail("Не удалось записать журнал рассылки", error);
    unsynced_ = false;
    return true;
}

// Must return true before the message is handed over. The record is then on disk, so a crash
// during the send leaves the row InFlight rather than NotSent. The sync also carries down outcomes
// written before it.
bool SendJournal::NoteSending(int bookmark, std::string_view address) {
    std::string body;
    AddNumber(body, Millis(clock_()));
    AddNumber(body, bookmark);
    AddField(body, address);
    return Append(kSending, body, true);
}

// Not synced, which saves one wait per message. If a power cut loses the record, the row's synced
// sending record remains and it reads as a send under way, not as unsent. The next NoteSending,
// Flush or EndRun brings it to disk.
bool SendJournal::NoteOutcome(int bookmark, std::string_view address, std::string_view log) {
    std::string body;
    AddNumber(body, Millis(clock_()));
    AddNumber(body, bookmark);
    AddField(body, address);
    // The first line is stored on its own as the outcome, and the whole log after it for readers
    // that ask for logs.
    AddField(body, log.substr(0, log.find_first_of("\r\n")));
    AddField(body, log);
    return Append(kOutcome, body, false);
}

bool SendJournal::EndRun(std::string_view summary) {
    const SendTime now = clock_();
    std::string body;
    AddNumber(body, Millis(now));
    AddField(body, summary);
    const bool written = Append(kEnd, body, true);
    // Closed whether or not the end was written, which releases the lock. Without its end record
    // the journal will be found as unfinished.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // After the close, since pruning passes over locked journals and would otherwise not count
    // this one among the finished.
    PruneSendJournals(folder_, kKeptSendJournals, now);
    return written;
}

// --- the folder ---

std::optional<JournalContents> ReadSendJournal(const std::string& path, bool withLogs) {
    JournalContents contents;
    const std::string error = ParseJournal(path, withLogs, contents);
    if (!error.empty()) {
        SetError(error);
        return std::nullopt;
    }
    return contents;
}

std::vector<std::string> FindUnfinishedRuns(const std::string& folder) {
    std::vector<std::string> paths;
    // A running mailing has no end record either; the lock is what keeps it out of this list.
    for (Entry& entry : ScanFolder(folder))
        if (!entry.live && entry.contents.started && !entry.contents.ended)
            paths.push_back(std::move(entry.path));
    return paths;
}

std::vector<std::string> FinishedRuns(const std::string& folder) {
    std::vector<std::string> paths;
    for (Entry& entry : ScanFolder(folder))
        if (entry.contents.ended) paths.push_back(std::move(entry.path));
    return paths;
}

// Ends an abandoned run by adding the missing end record. The lock is taken before reading, so no
// run can append in between, and a run still going is refused.
bool CloseUnfinishedRun(const std::string& path, std::string_view summary, SendTime now) {
    const FileDescriptor fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    if (!fd.Valid()) return Refuse(ErrorText("Не удалось открыть журнал рассылки", path, errno));
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return Refuse("Журнал рассылки " + path + " сейчас ведёт другая рассылка.");
    JournalContents contents;
    if (std::string error = ParseJournal(path, false, contents); !error.empty())
        return Refuse(error);
    // Nothing to close counts as done, so a second call on the same file changes nothing.
    if (contents.ended || !contents.started) return true;

    std::uint64_t size = contents.wholeBytes;
    // The torn tail goes first: reading stops at it, so an end record behind it would never be
    // seen.
    if (::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0)
        return Refuse(ErrorText("Не удалось записать журнал рассылки", path, errno));
    std::string body;
    AddNumber(body, Millis(now));
    AddField(body, summary);
    if (const int error = AppendSynced(fd.Get(), size, Record(kEnd, body)))
        return Refuse(ErrorText("Не удалось записать журнал рассылки", path, error));
    return true;
}

// Adds each report to the newest finished run that sent to its address, and returns how many
// records were written. A journal that cannot be locked, read or written is passed over, with the
// error set where locking or writing failed.
int NoteLaterBounces(const std::string& folder, const std::vector<LaterBounce>& bounces,
                     SendTime now) {
    std::unordered_map<std::string, const LaterBounce*> pending;
    // Holds pointers into `bounces`. When two reports have the same mailbox key, the later one in
    // the vector is used.
    for (const LaterBounce& bounce : bounces) pending[MailboxKey(bounce.address)] = &bounce;
    int noted = 0;
    for (const std::string& path : FinishedRuns(folder)) {
        if (pending.empty()) break;
        // Read under the lock, so two copies of the program noting at once append whole
        // records after whole records.
        const FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (!fd.Valid() || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            Refuse(ErrorText("Не удалось записать журнал рассылки", path, errno));
            continue;
        }
        JournalContents contents;
        if (!ParseJournal(path, false, contents).empty()) continue;
        std::string records;
        int here = 0;
        for (const JournalRow& row : contents.rows) {
            // The run that sent it; a row the run left alone had it from an earlier one.
            if (row.state == JournalRowState::Kept || !row.HasTheMessage()) continue;
            const auto found = pending.find(MailboxKey(row.address));
            if (found == pending.end()) continue;
            const LaterBounce& bounce = *found->second;
            // Removed even if the comment turns out to be there already, so that the report does
            // not move on to an older run. `bounce` stays good after this, as it refers to the
            // caller's vector.
            pending.erase(found);
            if (row.bounce == bounce.comment) continue;  // read before
            std::string body;
            AddNumber(body, Millis(now));
            AddNumber(body, row.bookmark);
            AddField(body, row.address);
            AddField(body, bounce.comment);
            // Collected and appended in one go, so each journal needs a single sync.
            records += Record(kBounce, body);
            ++here;
        }
        if (records.empty()) continue;
        std::uint64_t size = contents.wholeBytes;
        // A torn record at the end would hide what follows it.
        int error = 0;
        if (contents.ignoredBytes > 0 && ::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0)
            error = errno;
        if (error == 0) error = AppendSynced(fd.Get(), size, records);
        if (error != 0) {
            Refuse(ErrorText("Не удалось записать журнал рассылки", path, error));
            continue;
        }
        // Counted only once the records are on disk.
        noted += here;
    }
    return noted;
}

// Takes in running and unfinished journals too. A send exactly at `since` counts, and so do sends
// whose outcome was never written.
std::vector<SendTime> CountedSendsSince(const std::string& folder, SendTime since) {
    std::vector<SendTime> times;
    for (const Entry& entry : ScanFolder(folder))
        for (SendTime t : entry.contents.countedSends)
            if (t >= since) times.push_back(t);
    std::sort(times.begin(), times.end());
    return times;
}

// True also when the result of the send is not known: a message that may have arrived is treated
// as having arrived.
bool OutcomeHasTheMessage(std::string_view comment) {
    return comment.starts_with("Ok:") || comment.starts_with("Unknown:") ||
           comment.starts_with(kOldInFlightComment);
}

// A Kept row is judged by the comment it brought from before this run. A later bounce is not
// looked at: the server had taken the message.
bool JournalRow::HasTheMessage() const {
    switch (state) {
        case JournalRowState::InFlight:
            return true;
        case JournalRowState::Done:
        case JournalRowState::Kept:
            return OutcomeHasTheMessage(outcome);
        default:
            return false;
    }
}

// Counts what the run itself saw; later bounces do not change it. Rows with "Ok:", "Unknown:" and
// "Error:" outcomes and one still InFlight give sent 1, unknown 2, failed 1. A "Skipped:" outcome
// falls under failed.
JournalCounts CountJournalRows(const JournalContents& run) {
    JournalCounts counts;
    for (const JournalRow& row : run.rows) {
        switch (row.state) {
            case JournalRowState::NotSent:
                ++counts.notSent;
                break;
            case JournalRowState::Kept:
                ++counts.kept;
                break;
            case JournalRowState::InFlight:
                ++counts.unknown;
                break;
            case JournalRowState::Done:
                if (row.outcome.starts_with("Ok:"))
                    ++counts.sent;
                else if (OutcomeHasTheMessage(row.outcome))
                    ++counts.unknown;
                else
                    ++counts.failed;
                break;
        }
    }
    return counts;
}

EarlierSends FindEarlierSends(const std::string& folder, std::string_view messageDigest) {
    EarlierSends found;
    // Journals from before the digest was stored have none; without this return they would all
    // match.
    if (messageDigest.empty()) return found;
    for (Entry& entry : ScanFolder(folder)) {
        JournalContents& run = entry.contents;
        if (!run.started || run.messageDigest != messageDigest) continue;
        bool any = false;
        for (const JournalRow& row : run.rows) {
            if (!row.HasTheMessage()) continue;
            any = true;
            // The newest run's word stands: journals come newest first.
            found.addresses.emplace(LowerText(row.address), row.outcome);
        }
        if (any) found.runs.push_back(entry.path);
        // A running journal is in `runs` but not here. The move comes last, after the rows have
        // been read.
        if (!run.ended && !entry.live) found.unfinished.push_back(std::move(run));
    }
    return found;
}

// Running mailings are included, unlike in FindUnfinishedRuns, since they still use their page and
// attachments.
std::vector<std::string> FilesOfUnfinishedRuns(const std::string& folder) {
    std::vector<std::string> files;
    for (const Entry& entry : ScanFolder(folder)) {
        const JournalContents& run = entry.contents;
        if (!run.started || run.ended) continue;
        if (!run.page.empty()) files.push_back(run.page);
        files.insert(files.end(), run.attachments.begin(), run.attachments.end());
    }
    return files;
}

// Removes journals without a whole header and finished ones beyond the newest `keep`. Running and
// unfinished journals stay, however old they are.
void PruneSendJournals(const std::string& folder, int keep, SendTime now) {
    const SendTime dayAgo = now - std::chrono::hours(24);
    int finished = 0;
    std::error_code ec;
    for (const Entry& entry : ScanFolder(folder)) {
        const JournalContents& c = entry.contents;
        if (entry.live) continue;
        bool remove = false;
        if (!c.started) {
            // Counts finished journals only, newest first. With `keep` at 2 and five of them, the
            // third to fifth are looked at here.
            remove = true;
        } else if (c.ended && ++finished > keep) {
            // A journal with a send in the last 24 hours stays beyond the limit, because
            // CountedSendsSince reads the times from these files. The last element is the newest
            // send, as Finish sorted them.
            const bool sentToday = !c.countedSends.empty() && c.countedSends.back() >= dayAgo;
            remove = !sentToday;
        }
        // A file that cannot be removed is left for the next pruning.
        if (remove) fs::remove(entry.path, ec);
    }
}

}  // namespace varnolt
