/*
 * Builds a multipart mail message as a list of segments, fixed text or a file to encode, and hands
 * it out in pieces of whatever size the caller asks for. Open() composes the segments and works
 * out the exact size, running a page once through the same encoder that later sends it. Read()
 * then walks the list, copying text directly and calling Refill() whenever the encoded chunk of
 * the current file is used up. Rewind() takes all segments back to their start, and Readdress()
 * first swaps the head at the front of the first segment. Files are compared with the size and
 * time noted at composing, because the announced size holds only while they stay the same.
 */
#include "sender/mime_message.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "sender/page_pictures.h"

namespace varnolt::sender {

namespace {

// File bytes per step: a whole number of 57-byte base64 lines, about 64 KB.
constexpr std::size_t kBase64Step = 57 * 1150;
// Needs no multiple of 57: a page's incomplete base64 line waits in `pending`, and the
// quoted-printable encoder carries its own state between pieces.
constexpr std::size_t kPageStep = 64 * 1024;

// Decides whether a name can go out as a simple quoted string. The limit of 60 keeps the longest
// line, a blank, `filename=`, two quotes and the name, at 1 + 9 + 2 + 60 = 72 characters. An empty
// name is not plain and takes the encoded form.
bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name.size() > 60) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("._-+() ", c) != nullptr;
    });
}

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Inside a quoted string these two characters would end it or escape the next one, so each
        // gets a backslash.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// The head of a part that carries a file in base64; `contentId` (without brackets) is
// what the page's cid: links name.
std::string FilePartHead(const std::string& type, const std::string& fileName, bool isInline,
                         const std::string& contentId) {
    // Done before the plain test, so that a line break in a file name can neither end the header
    // nor decide which form is used.
    std::string name = StripControls(fileName);
    bool plain = IsPlainFileName(name);
    std::string head = "Content-Type: " + type + ";\r\n name=";
    // The 7 counts the blank, `name=` and the opening quote already on the line; the 1 keeps room
    // for the closing quote.
    head += plain ? Quoted(name) : "\"" + EncodeWords(name, 7, 1) + "\"";
    head += "\r\nContent-Transfer-Encoding: base64\r\n";
    if (!contentId.empty()) head += "Content-ID: <" + contentId + ">\r\n";
    // The file name parameter starts on a folded line of its own, which gives it the full line
    // length in both the plain and the extended form.
    head +=
        isInline ? "Content-Disposition: inline;\r\n " : "Content-Disposition: attachment;\r\n ";
    head += plain ? "filename=" + Quoted(name) : Rfc2231Parameter("filename", name);
    return head + "\r\n\r\n";
}

// The path with every link and "." resolved; empty with errno set when it names nothing.
std::string RealPath(const std::string& path) {
    // With a null buffer realpath allocates the result itself, so it has to be freed here. The
    // errno it sets is what callers put in their notes.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// Must agree to the byte with what AppendBase64 writes at kMaxLine, since Read() compares the
// total with the announced size. 57 bytes give 76 characters on one line, 78 with CRLF; 58 bytes
// give 80 characters on two lines, 84 in all; an empty file gives 0.
std::uint64_t Base64Size(std::uint64_t bytes) {
    std::uint64_t chars = (bytes + 2) / 3 * 4;
    std::uint64_t lines = (chars + kMaxLine - 1) / kMaxLine;
    return chars + 2 * lines;
}

// Reads up to `want` bytes; fewer only at the end of the file or on an error.
std::size_t ReadFully(int fd, char* buffer, std::size_t want) {
    std::size_t done = 0;
    while (done < want) {
        ssize_t n = ::read(fd, buffer + done, want - done);
        // A signal may interrupt a read before any byte arrives; that is neither an error nor the
        // end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

namespace {
// One number in nanoseconds, so that a rewrite within the same second can still be told apart
// where the file system records it.
std::int64_t ModifiedNs(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}
}  // namespace

// One stretch of the message with its own read position. Text lives in `text`; a file is read
// through `fd` in steps and encoded by `kind`. Everything that moves during sending is reset by
// Restart(), so a new position field has to be reset there too.
struct MessageSource::Segment {
    enum class Kind { Text, Base64, QuotedPrintable };
    // A stretch of the page replaced while it is sent: a picture's src by its cid: URL.
    struct Edit {
        // Counted in the bytes of the page as it is on disk, not in the rewritten output.
        std::uint64_t offset = 0, length = 0;
        std::string replacement;
    };
    Kind kind = Kind::Text;
    std::string text;
    std::size_t textPos = 0;
    std::string path;
    // -1 means not open. Attachments and pages keep theirs from Open() on; pictures get one in
    // Refill().
    int fd = -1;
    // Opened only while it is being sent: a page may show more pictures than a process
    // may hold files open.
    bool openWhileSent = false;
    std::uint64_t fileSize = 0;
    // The file as composed: a file rewritten since then must not go out cut or mixed.
    std::string shownName;
    std::int64_t modifiedNs = 0;
    // File bytes read so far, before edits and encoding; the segment is at its last step when this
    // reaches `fileSize`.
    std::uint64_t consumed = 0;
    bool finished = false;
    bool isPage = false;    // read through `edits`
    bool inMemory = false;  // a page given as bytes: no file on disk to change under it
    std::vector<Edit> edits;
    std::size_t nextEdit = 0;
    // Page offset up to which bytes are dropped. It outlives one call of ApplyEdits, because a
    // replaced stretch may run on into the next piece.
    std::uint64_t skipTo = 0;
    std::string pending;  // page bytes short of a whole base64 line
    QuotedPrintableEncoder qp;

    // Closes the file when Open() gives up halfway or the message is composed anew.
    ~Segment() { CloseFile(); }

    void CloseFile() {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    // Back to the first byte; false when the file can no longer be read from there.
    bool Restart() {
        textPos = 0;
        consumed = 0;
        finished = false;
        nextEdit = 0;
        skipTo = 0;
        pending.clear();
        qp.Reset();
        // The next Refill() opens the picture again, so after a rewind no picture holds a
        // descriptor. Text segments have none either, and both pass the test below without a seek.
        if (openWhileSent) CloseFile();
        return fd < 0 || lseek(fd, 0, SEEK_SET) == 0;
    }

    // The page bytes that start at `offset`, with the edits made.
    void ApplyEdits(std::string_view bytes, std::uint64_t offset, std::string& out) {
        // Works across piece borders. With an edit at offset 10, length 5, and a first piece of 12
        // bytes, 10 bytes are copied, the replacement is written and 2 bytes dropped; the next
        // piece starts at 12 and loses 3 more before copying goes on.
        while (!bytes.empty()) {
            if (skipTo > offset) {
                std::size_t n = static_cast<std::size_t>(
                    std::min<std::uint64_t>(skipTo - offset, bytes.size()));
                bytes.remove_prefix(n);
                offset += n;
                continue;
            }
            // An edit that starts just past this piece waits for the next one, where its offset is
            // the first byte.
            if (nextEdit == edits.size() || edits[nextEdit].offset >= offset + bytes.size()) {
                out.append(bytes);
                return;
            }
            const Edit& edit = edits[nextEdit++];
            // The difference is unsigned, so `edits` must be in rising order and must not overlap:
            // an edit behind `offset` would wrap to a huge count.
            std::size_t n = static_cast<std::size_t>(edit.offset - offset);
            out.append(bytes.substr(0, n));
            out += edit.replacement;
            bytes.remove_prefix(n);
            offset += n;
            skipTo = edit.offset + edit.length;
        }
    }
};

// Constructor and destructor are defined here because destroying the segment pointers needs the
// full Segment type, which the header only declares.
MessageSource::MessageSource() = default;
MessageSource::~MessageSource() = default;

// Finds the character set a page declares. A UTF-8 byte order mark wins over any meta tag, and a
// page that names nothing usable counts as UTF-8.
std::string DetectHtmlCharset(std::string_view page) {
    if (page.substr(0, 3) == "\xEF\xBB\xBF") return "UTF-8";
    std::string head(page.substr(0, 64 * 1024));
    // The search runs on the lower-case copy, which has the same length, so a position found there
    // cuts the name in its own spelling out of `head`.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    });
    std::size_t pos = 0;
    while ((pos = lower.find("<meta", pos)) != std::string::npos) {
        std::size_t end = lower.find('>', pos);
        // A tag without its ">" within the first 64 KB ends the search, as no complete meta tag
        // can follow.
        if (end == std::string::npos) break;
        std::size_t at = lower.find("charset", pos);
        // Matches both `<meta charset="x">` and the form where `charset=x` stands inside a content
        // attribute. A hit beyond this tag's ">" belongs to something else.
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
                // The name is put into a quoted header parameter, so it stops at the first quote,
                // blank or line break.
                while (at < end && (std::isalnum(static_cast<unsigned char>(lower[at])) ||
                                    std::strchr("-_.:", lower[at]) != nullptr))
                    ++at;
                // An empty or overlong name is passed over and the next meta tag gets its turn.
                if (at > start && at - start <= 40) return head.substr(start, at - start);
            }
        }
        pos = end;
    }
    return "UTF-8";
}

std::string GuessMimeType(std::string_view fileName) {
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
        {"bmp", "image/bmp"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"emf", "image/emf"},
        {"wmf", "image/wmf"},
        {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    };
    // Only the part after the last dot counts: "a.tar.gz" is looked up as "gz", is not in the
    // table and gets the general binary type. "PHOTO.JPG" is found because the extension is
    // lowered first.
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

// The day and month names come from fixed tables, since the mail format wants them in English
// whatever the locale is.
std::string FormatRfc5322Date(std::time_t when) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&when, &local);
    // The zone offset in minutes. The sign is taken before the split into hours and minutes:
    // -12600 seconds become -210, then "-" with 3 and 30, written "-0330".
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  days[local.tm_wday], local.tm_mday, months[local.tm_mon], local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 60, offset % 60);
    return buffer;
}

namespace {

// Each address after the first starts a folded line, so a long list never makes one long line.
std::string JoinAddresses(const std::vector<std::string>& list) {
    std::string text;
    for (const auto& address : list) {
        if (!text.empty()) text += ",\r\n ";
        text += StripControls(address);
    }
    return text;
}

std::string ComposeHead(const MessageHeaders& headers, const std::string& boundary) {
    std::string head;
    head += "From: " + StripControls(headers.from) + "\r\n";
    if (!headers.toName.empty() && headers.to.size() == 1) {
        // Always encoded words: a name's commas, quotes or brackets cannot be read as
        // syntax. The address goes on a line of its own when the name leaves it no room,
        // so a short name stays one encoded word.
        std::string name = EncodeWords(StripControls(headers.toName), 4, 0);
        std::string address = "<" + StripControls(headers.to.front()) + ">";
        // After a fold only the text behind the last line break shares a line with the address.
        // Unfolded, a name of 40 characters ends at 44 with "To: "; an address of 31 then just
        // fits at 76, and one of 32 goes to the next line.
        std::size_t fold = name.rfind('\n');
        std::size_t lastLine = fold == std::string::npos ? 4 + name.size() : name.size() - fold;
        head +=
            "To: " + name + (lastLine + 1 + address.size() > 76 ? "\r\n " : " ") + address + "\r\n";
    } else {
        head += "To: " + JoinAddresses(headers.to) + "\r\n";
    }
    if (!headers.cc.empty()) head += "Cc: " + JoinAddresses(headers.cc) + "\r\n";
    // The 9 is the length of "Subject: ", which the first line already holds.
    head += "Subject: " + EncodeHeaderText(StripControls(headers.subject), 9) + "\r\n";
    head += "Date: " + FormatRfc5322Date(headers.date) + "\r\n";
    head += "Message-ID: " + StripControls(headers.messageId) + "\r\n";
    if (!headers.listUnsubscribe.empty()) {
        head += "List-Unsubscribe: " + StripControls(headers.listUnsubscribe) + "\r\n";
        if (headers.oneClickUnsubscribe)
            head += "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n";
    }
    head += "MIME-Version: 1.0\r\n";
    head += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n";
    head += "\r\nThis is a multi-part message in MIME format.\r\n";
    return head;
}

}  // namespace

// Changes the head without composing the parts again. The boundary stays, because the delimiters
// in the later text contain it, and pictures keep the Content-IDs that the page's edits refer to.
bool MessageSource::Readdress(const MessageHeaders& headers) {
    // Without a composed message there is no head to replace.
    if (segments_.empty()) return false;
    std::string head = ComposeHead(headers, boundary_);
    Segment& first = *segments_.front();
    // Uses the old head length, so it has to come before `headSize_` is updated.
    size_ = size_ - headSize_ + head.size();
    // The first segment also holds the first delimiter and part header behind the head; only the
    // first `headSize_` bytes may be replaced.
    first.text.replace(0, headSize_, head);
    headSize_ = head.size();
    return Rewind();
}

bool MessageSource::Open(const MessageHeaders& headers, const std::vector<MessagePart>& parts,
                         std::string_view boundary) {
    segments_.clear();
    error_.clear();
    notes_.clear();
    pictureCount_ = 0;
    size_ = 0;
    // Text that follows text joins the same segment, so sizes of text are added only at the end,
    // when no segment can grow any more.
    auto addText = [&](const std::string& text) {
        if (segments_.empty() || segments_.back()->kind != Segment::Kind::Text)
            segments_.push_back(std::make_unique<Segment>());
        segments_.back()->text += text;
    };
    boundary_ = std::string(boundary);
    std::string head = ComposeHead(headers, boundary_);
    // Taken before anything else is appended, as Readdress() relies on this exact length.
    headSize_ = head.size();
    addText(head);

    int relatedCount = 0;
    std::string buffer;
    for (const auto& part : parts) {
        auto file = std::make_unique<Segment>();
        file->path = part.path;
        if (part.content) {
            file->inMemory = true;
            // The page in memory becomes an anonymous file, so that reading, seeking and rewinding
            // work just as for a page on disk.
            file->fd = memfd_create("page", MFD_CLOEXEC);
            if (file->fd >= 0 && (::write(file->fd, part.content->data(), part.content->size()) !=
                                      static_cast<ssize_t>(part.content->size()) ||
                                  lseek(file->fd, 0, SEEK_SET) != 0)) {
                error_ = "cannot keep the recipient's page: " + std::string(std::strerror(errno));
                return false;
            }
        } else {
            file->fd = ::open(part.path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        struct stat info {};
        // Only a regular file has a size known in advance and can be read again from its start,
        // and the message depends on both.
        if (file->fd < 0 || fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            error_ = "cannot open \"" + part.path + "\": " +
                     (file->fd >= 0 && !S_ISREG(info.st_mode) ? "not a regular file"
                                                              : std::strerror(errno));
            return false;
        }
        file->fileSize = static_cast<std::uint64_t>(info.st_size);
        file->modifiedNs = ModifiedNs(info);
        file->shownName = part.fileName.empty() ? part.path : part.fileName;
        std::string delimiter = "\r\n--" + std::string(boundary) + "\r\n";
        std::string type = part.mimeType.empty() ? GuessMimeType(part.fileName) : part.mimeType;
        // Only an inline HTML part is treated as a page. HTML sent as an attachment goes out
        // unchanged, like any other file.
        if (!(type == "text/html" && part.isInline)) {
            // The line break before the next delimiter belongs to the delimiter.
            addText(delimiter + FilePartHead(type, part.fileName, part.isInline, {}));
            file->kind = Segment::Kind::Base64;
            // An attachment is not read here: its encoded size follows from its length alone.
            size_ += Base64Size(file->fileSize);
            segments_.push_back(std::move(file));
            continue;
        }
        // One pass over the page: its charset, how much of it is not Latin, and the
        // pictures it shows. Quoted-printable keeps a mostly Latin page readable; a page in
        // another script grows three times that way, so it goes in base64.
        std::string pageHead;
        std::uint64_t high = 0, seen = 0;
        ImageSourceScanner scanner;
        buffer.resize(kPageStep);
        while (true) {
            std::size_t n = ReadFully(file->fd, buffer.data(), buffer.size());
            if (n == 0) break;
            std::string_view piece(buffer.data(), n);
            if (pageHead.size() < 64 * 1024)
                pageHead.append(piece.substr(0, 64 * 1024 - pageHead.size()));
            high +=
                static_cast<std::uint64_t>(std::count_if(piece.begin(), piece.end(), [](char c) {
                    return static_cast<unsigned char>(c) >= 0x80;
                }));
            if (part.embedPictures) scanner.Feed(piece);
            seen += n;
        }
        // A count other than the size noted at the start means the file changed or a read failed.
        // The seek makes the page ready for the measuring run below.
        if (seen != file->fileSize || lseek(file->fd, 0, SEEK_SET) != 0) {
            error_ = "cannot read \"" + part.path + "\"";
            return false;
        }
        // One sixth is about where the two encodings cost the same. In a page of 6000 bytes with
        // 1000 non-ASCII ones, quoted-printable adds 2 bytes for each, 8000 in all, and base64
        // also gives 8000. At 1000 the page stays quoted-printable; at 1001 it goes in base64.
        bool useBase64 = high * 6 > file->fileSize;
        file->kind = useBase64 ? Segment::Kind::Base64 : Segment::Kind::QuotedPrintable;
        file->isPage = true;
        // The pictures have to be found before the size is measured, because finding them fills
        // the page's `edits`.
        Pictures pictures;
        if (part.embedPictures)
            pictures = FindPictures(part.path, scanner.Sources(), headers.messageId, *file);
        // The page goes out rewritten, so its size is what the encoder makes of it.
        std::uint64_t pageSize = 0;
        // Encodes the whole page and keeps only the length. An empty page also takes one round,
        // which marks it finished.
        while (!file->finished) {
            if (!Refill(*file)) return false;
            pageSize += chunk_.size();
        }
        // The measuring run left output and positions behind; both must go, or sending would start
        // at the end of the page.
        chunk_.clear();
        if (!file->Restart()) {
            error_ = "cannot read \"" + part.path + "\"";
            return false;
        }
        size_ += pageSize;
        std::string pageHeaders =
            "Content-Type: text/html; charset=\"" + DetectHtmlCharset(pageHead) +
            "\"\r\nContent-Transfer-Encoding: " + (useBase64 ? "base64" : "quoted-printable") +
            "\r\nContent-Disposition: inline\r\n\r\n";
        if (pictures.empty()) {
            addText(delimiter + pageHeaders);
            segments_.push_back(std::move(file));
            continue;
        }
        // Not a prefix of the outer boundary, nor the outer one of it.
        std::string inner = "=_r" + std::to_string(++relatedCount) + "_" + std::string(boundary);
        // The blank line ends the related part's own header; the line break after it already
        // belongs to the first inner delimiter.
        addText(delimiter +
                "Content-Type: multipart/related;\r\n type=\"text/html\";\r\n boundary=\"" + inner +
                "\"\r\n\r\n\r\n--" + inner + "\r\n" + pageHeaders);
        // The page goes before its pictures: it is the root of the related part, whose `type`
        // names text/html.
        segments_.push_back(std::move(file));
        for (auto& [pictureHead, picture] : pictures) {
            addText("\r\n--" + inner + "\r\n" + pictureHead);
            size_ += Base64Size(picture->fileSize);
            segments_.push_back(std::move(picture));
        }
        addText("\r\n--" + inner + "--\r\n");
    }
    addText("\r\n--" + std::string(boundary) + "--\r\n");
    for (const auto& segment : segments_) {
        if (segment->kind == Segment::Kind::Text) size_ += segment->text.size();
    }
    return Rewind();
}

// Turns the page's picture links into parts. It returns the header and file of each picture and
// adds one edit per replaced link to `page`. A picture that cannot be used leaves its link alone
// and never fails the message.
MessageSource::Pictures MessageSource::FindPictures(const std::string& pagePath,
                                                    const std::vector<ImageSource>& sources,
                                                    const std::string& messageId, Segment& page) {
    Pictures pictures;
    if (sources.empty()) return pictures;
    std::size_t slash = pagePath.rfind('/');
    // "a/b.html" gives "a", "/b.html" gives "/", and a bare "b.html" gives the current folder.
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : pagePath.substr(0, slash);
    std::set<std::string> reported;
    auto leave = [&](const std::string& source, const std::string& why) {
        // A link used several times on the page is noted once.
        if (reported.insert(source).second)
            notes_.push_back("Picture not embedded, its link left as it is: \"" + source +
                             "\": " + why);
    };
    std::string inside = RealPath(folder);
    if (inside.empty()) {
        for (const auto& source : sources) leave(source.value, std::strerror(errno));
        return pictures;
    }
    // With the slash, "/data/page/" does not match a neighbour such as "/data/page2/x.png" in the
    // prefix test below.
    if (inside.back() != '/') inside += '/';
    // "image1.<the left side of the Message-ID>@<its domain>": unique to this message and
    // plain in a cid: URL. The domain only while the Content-ID line stays within 76
    // characters ("Content-ID: <image" + six digits + "." + left + "@" + domain + ">").
    std::string idLeft;
    // Dropping everything but letters, digits and dots also removes the opening "<".
    for (unsigned char c : messageId.substr(0, messageId.rfind('@'))) {
        if (std::isalnum(c) || c == '.') idLeft += static_cast<char>(c);
    }
    // Without an "@", rfind gives npos and adding 1 wraps to 0, so the whole ID is taken.
    std::string idRight = messageId.substr(messageId.rfind('@') + 1);
    idRight.erase(std::remove(idRight.begin(), idRight.end(), '>'), idRight.end());
    // With 20 characters on the left, a domain of up to 29 fits: 18 + 7 + 20 + 1 + 29 + 1 = 76.
    bool plainDomain = !idRight.empty() && 18 + 7 + idLeft.size() + 1 + idRight.size() + 1 <= 76 &&
                       std::all_of(idRight.begin(), idRight.end(), [](unsigned char c) {
                           return std::isalnum(c) || c == '.' || c == '-';
                       });
    if (!plainDomain) idRight = "localhost";
    std::map<std::string, std::string> contentIds;  // real path: its Content-ID
    for (const auto& source : sources) {
        std::string relative;
        SourceKind kind = ClassifyImageSource(source.value, relative);
        // Such a source names no file, so its link stays without a note.
        if (kind == SourceKind::NotAFile) continue;
        if (kind == SourceKind::OutsideFolder) {
            leave(source.value, "outside the page's folder");
            continue;
        }
        std::string real = RealPath(folder + "/" + relative);
        if (real.empty()) {
            leave(source.value, std::strerror(errno));
            continue;
        }
        // Tested on the resolved path, because a symbolic link inside the folder may lead out of
        // it.
        if (real.rfind(inside, 0) != 0) {
            leave(source.value, "outside the page's folder");
            continue;
        }
        // Links that reach the same real file, even under different names, share one part and one
        // Content-ID.
        auto known = contentIds.find(real);
        if (known == contentIds.end()) {
            // Read now, so that a picture nobody may read stays a link instead of failing
            // the send.
            int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat info {};
            bool readable = fd >= 0 && fstat(fd, &info) == 0;
            // The reason is taken before close(), which could overwrite errno.
            std::string why = readable ? "not a regular file" : std::strerror(errno);
            if (fd >= 0) close(fd);
            if (!readable || !S_ISREG(info.st_mode)) {
                leave(source.value, why);
                continue;
            }
            // The count goes on from earlier pages of the same message, so two pages never give
            // out the same ID.
            std::string contentId = "image" + std::to_string(pictureCount_ + pictures.size() + 1) +
                                    "." + idLeft + "@" + idRight;
            // The recipient sees the name used in the link, not the one a symbolic link points to.
            // Without a slash the whole text is the name.
            std::string name = relative.substr(relative.rfind('/') + 1);
            auto picture = std::make_unique<Segment>();
            picture->kind = Segment::Kind::Base64;
            picture->path = real;
            picture->openWhileSent = true;
            picture->fileSize = static_cast<std::uint64_t>(info.st_size);
            picture->modifiedNs = ModifiedNs(info);
            picture->shownName = name;
            pictures.emplace_back(FilePartHead(GuessMimeType(name), name, true, contentId),
                                  std::move(picture));
            known = contentIds.emplace(real, contentId).first;
        }
        // Done for repeated pictures as well: each link needs its own edit even when the part
        // already exists.
        page.edits.push_back({source.offset, source.length, "cid:" + known->second});
    }
    pictureCount_ += pictures.size();
    return pictures;
}

// Clears the last error as well, so a message that stopped halfway can be sent again, provided its
// files are still as composed.
bool MessageSource::Rewind() {
    current_ = 0;
    chunk_.clear();
    chunkPos_ = 0;
    produced_ = 0;
    error_.clear();
    changed_ = false;
    for (auto& segment : segments_) {
        // Text segments have no path and nothing to compare. Checking here finds a changed file
        // before any byte of the new run goes out.
        if (!segment->path.empty() && !SameAsComposed(*segment)) return false;
        if (!segment->Restart()) {
            error_ = "cannot read \"" + segment->path + "\"";
            return false;
        }
    }
    return true;
}

// Reads one step of the segment's file and leaves its encoded form in `chunk_`. Open() uses it to
// measure a page and Read() to send, so both see the same bytes.
bool MessageSource::Refill(Segment& segment) {
    chunk_.clear();
    chunkPos_ = 0;
    // The case of a picture: its file is opened at its first step and closed after its last.
    if (segment.fd < 0) {
        segment.fd = ::open(segment.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (segment.fd < 0) {
            error_ = "cannot open \"" + segment.path + "\": " + std::strerror(errno);
            return false;
        }
    }
    // A page's base64 keeps its own line carry, so it is read in plain steps too.
    std::size_t step = segment.isPage ? kPageStep : kBase64Step;
    // Never asks for more than the size noted at composing, so bytes added to the file later are
    // not sent. For an empty file this is 0.
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(step, segment.fileSize - segment.consumed));
    raw_.resize(step);
    std::size_t got = want ? ReadFully(segment.fd, raw_.data(), want) : 0;
    if (got != want) {
        // SameAsComposed() sets the error itself when it sees a change; this message covers a
        // short read with size and time unchanged.
        if (SameAsComposed(segment))
            error_ = "the file \"" + segment.path + "\" changed while it was being sent";
        return false;
    }
    // ApplyEdits() needs the offset of the first byte of this step, so it is saved before
    // `consumed` moves on.
    std::uint64_t offset = segment.consumed;
    segment.consumed += got;
    bool last = segment.consumed == segment.fileSize;
    std::string_view bytes(raw_.data(), got);
    if (segment.isPage) {
        rewritten_.clear();
        segment.ApplyEdits(bytes, offset, rewritten_);
        bytes = rewritten_;
    }
    if (segment.kind == Segment::Kind::Base64 && segment.isPage) {
        // The edits change the length: whole lines go now, the rest with the next piece.
        segment.pending.append(bytes);
        // 57 bytes make one full line of 76 characters. Of 130 pending bytes 114 go out and 16
        // wait; the last step sends what is left, with padding if needed.
        std::size_t whole = last ? segment.pending.size() : segment.pending.size() / 57 * 57;
        AppendBase64(chunk_, std::string_view(segment.pending).substr(0, whole), kMaxLine);
        segment.pending.erase(0, whole);
    } else if (segment.kind == Segment::Kind::Base64) {
        // Every step but the last is a whole number of lines, so no short line or padding appears
        // in the middle of the file.
        AppendBase64(chunk_, bytes, kMaxLine);
    } else {
        segment.qp.Add(bytes, chunk_);
        // The encoder holds back the last byte of each piece; without this call the page would
        // lose its final one.
        if (last) segment.qp.Finish(chunk_);
    }
    if (last) {
        // A file that grew was read only up to its old size: it must not go out cut.
        if (!SameAsComposed(segment)) return false;
        segment.finished = true;
        if (segment.openWhileSent) segment.CloseFile();
    }
    return true;
}

// Looks at the path rather than the open descriptor, so a file replaced by another under the same
// name is noticed too. A page given as bytes has no file to compare, and its path serves only to
// find pictures.
bool MessageSource::SameAsComposed(const Segment& segment) {
    if (segment.inMemory) return true;
    struct stat info {};
    const bool same = ::stat(segment.path.c_str(), &info) == 0 &&
                      static_cast<std::uint64_t>(info.st_size) == segment.fileSize &&
                      ModifiedNs(info) == segment.modifiedNs;
    if (same) return true;
    changed_ = true;
    error_ = "the attachment " + segment.shownName + " changed during the run";
    return false;
}

// Fills the buffer across segment borders. After an error it keeps returning 0 until Rewind()
// succeeds, so a 0 means the end only when Error() is empty.
std::size_t MessageSource::Read(char* buffer, std::size_t capacity) {
    if (!error_.empty()) return 0;
    std::size_t total = 0;
    while (total < capacity && current_ < segments_.size()) {
        Segment& segment = *segments_[current_];
        if (segment.kind == Segment::Kind::Text) {
            std::size_t n = std::min(capacity - total, segment.text.size() - segment.textPos);
            std::memcpy(buffer + total, segment.text.data() + segment.textPos, n);
            segment.textPos += n;
            total += n;
            if (segment.textPos == segment.text.size()) ++current_;
            continue;
        }
        // Comes before the `finished` test: the last Refill() sets that flag while its chunk has
        // still to be handed out.
        if (chunkPos_ < chunk_.size()) {
            std::size_t n = std::min(capacity - total, chunk_.size() - chunkPos_);
            std::memcpy(buffer + total, chunk_.data() + chunkPos_, n);
            chunkPos_ += n;
            total += n;
            continue;
        }
        if (segment.finished) {
            ++current_;
            continue;
        }
        // Bytes already copied in this call are given up, as a broken message must not be
        // continued.
        if (!Refill(segment)) return 0;
    }
    produced_ += total;
    // Checks the promise made by Size(): too many bytes at any point, or too few at the end, stop
    // the message with an error.
    if (produced_ > size_ || (current_ == segments_.size() && produced_ != size_)) {
        error_ =
            "the message came out at a size other than announced: a file changed while it "
            "was being sent";
        return 0;
    }
    return total;
}

}  // namespace varnolt::sender
