#include "mailing/recipient_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>

#include "support/error_latch.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace varnolt {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Repaints and clicks are let through this often during a load, not once per line: a
// million lines would otherwise spend most of their time in the event loop.
constexpr auto kEventInterval = std::chrono::milliseconds(40);

std::string FileNamePart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtensionOf(const std::string& path) {
    const std::string name = FileNamePart(path);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Without leading and trailing blanks and control characters.
std::string_view TrimmedView(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

// UTF-16 by its byte-order mark or its zero bytes; its line breaks are two bytes wide, so
// such a file is decoded whole before it is split.
bool IsUtf16File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(64 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return Utf16ByteOrder(head) != 0;
}

// A row as the saved list holds it: MAIL, tab, ST, tab, the comment. A comment (a
// sender's log) spans several lines and may hold tabs; saved as they are, one recipient
// would load back as many rows, or as more columns than the three. Every break and every
// tab after the status becomes a blank.
// With personal fields the tabs after the comment are the fields' own, and stay.
std::string SavedLine(std::string_view row, bool withFields) {
    std::string line(row);
    int tabs = 0;
    for (char& c : line) {
        if (c == '\r' || c == '\n') c = ' ';
        if (c == '\t' && ++tabs > 2 && !withFields) c = ' ';
    }
    return line;
}

// A list file's lines as a load reads them: a byte-order mark off the first, and each
// line that is not UTF-8 decoded as 1251 into a buffer reused for the few that need it.
class DecodingLineReader {
public:
    explicit DecodingLineReader(std::string_view bytes) : reader_(bytes) {}
    bool operator()(std::string_view& line) {
        if (!reader_.Next(line)) return false;
        if (first_ && line.starts_with(kUtf8Bom)) line.remove_prefix(kUtf8Bom.size());
        first_ = false;
        if (!IsValidUtf8(line)) {
            decoded_ = Cp1251ToUtf8(line);
            line = decoded_;
        }
        return true;
    }

private:
    TextLineReader reader_;
    bool first_ = true;
    std::string decoded_;
};

// Whether a list's text may bring personal fields at all: a plain list of addresses is
// passed over without a second look at each line.
bool MayBringFields(std::string_view text) {
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    return text.starts_with('#') || text.find('\t') != std::string_view::npos ||
           text.find('<') != std::string_view::npos;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// Addresses between two looks at the clock inside one line: a line of a million
// addresses must not hold the window and the Stop button for its whole length.
constexpr int kPiecesBetweenChecks = 1024;
// Lines between two looks at the clock.
constexpr unsigned kLinesBetweenClockReads = 16;

}  // namespace

TextArray SplitTextLines(std::string_view text) {
    TextArray lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::size_t TextLineReader::Count() const {
    std::size_t count = 0;
    const std::size_t n = text_.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text_[i];
        if (c != '\r' && c != '\n') continue;
        ++count;
        if (c == '\r' && i + 1 < n && text_[i + 1] == '\n') ++i;
        if (i + 1 == n) return count;
    }
    return count + (n > 0 ? 1 : 0);
}

bool TextLineReader::Next(std::string_view& line) {
    const std::size_t n = text_.size();
    if (pos_ >= n) return false;
    std::size_t i = pos_;
    while (i < n && text_[i] != '\r' && text_[i] != '\n') ++i;
    line = text_.substr(pos_, i - pos_);
    if (i < n && text_[i] == '\r' && i + 1 < n && text_[i + 1] == '\n') ++i;
    pos_ = i + 1;
    return true;
}

TextArray RecipientCommands::DecodeLines(TextArray rawLines) {
    if (!rawLines.empty() && rawLines.front().starts_with(kUtf8Bom))
        rawLines.front().erase(0, kUtf8Bom.size());
    // Line by line: a list put together from several files may hold a few lines in 1251
    // among UTF-8 ones, and those must not turn the others into garbage.
    for (std::string& line : rawLines)
        if (!IsValidUtf8(line)) line = Cp1251ToUtf8(line);
    return rawLines;
}

RecipientCommands::RecipientCommands(RecipientTable& table, Operator& op, MailingWindowPort& window)
    : table_(table), op_(op), window_(window) {}

void RecipientCommands::ReapplyFilter() {
    if (!table_.Data().CurrentFilter().empty()) table_.Data().ApplyFilter(window_.FilterText());
}

void RecipientCommands::MakeCurrentAfterRemoval(int rememberedRecNo) {
    RecordStore& data = table_.Data();
    if (data.RecordCount() > 0) data.SetRecordNumber(std::min(rememberedRecNo, data.RecordCount()));
}

void RecipientCommands::InsertRecipient() {
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;
    window_.HideFilterPanel();
    table_.AddRecipient("");
    window_.RecipientsChanged();
}

void RecipientCommands::CommitMailEdit(std::string_view text) {
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;
    if (table_.CurrentRow() < 0) return;
    const int recNo = table_.Data().RecordNumber();
    // A pasted block keeps its first line in the edited row; the lines after it become
    // rows of their own, as a paste from the clipboard makes them.
    const TextArray lines = SplitTextLines(text);
    table_.ReplaceRecipient(lines.empty() ? std::string_view() : std::string_view(lines.front()));
    if (lines.size() > 1) AddAddressesOf(lines, 1, false);
    ReapplyFilter();
    MakeCurrentAfterRemoval(recNo);
    window_.RecipientsChanged();
}

void RecipientCommands::DeleteCurrentRecipient() {
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;
    if (table_.Data().RecordCount() == 0) return;
    const int recNo = table_.Data().RecordNumber();
    table_.DeleteRecipient();
    ReapplyFilter();
    MakeCurrentAfterRemoval(recNo);
    window_.RecipientsChanged();
}

void RecipientCommands::DeleteRecipientList() {
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;
    RecordStore& data = table_.Data();
    if (data.RecordCount() == 0) return;
    if (data.IsFiltered()) {
        table_.DeleteVisibleRecipients();
        data.ApplyFilter(window_.FilterText());
    } else if (op_.AskQuestion(false, "Удалить все адреса?") == AnswerYes) {
        table_.DeleteVisibleRecipients();
    }
    window_.RecipientsChanged();
}

template <class NextLine>
bool RecipientCommands::PrepareLayout(ListLayout& layout, NextLine&& nextLine, bool scan) {
    // A list loaded into an empty table brings its own titles, whatever the last one had.
    if (table_.Data().Lines().empty()) table_.SetFieldTitles({});
    if (!scan) return true;
    std::string_view line;
    while (nextLine(line)) layout.Scan(line);
    if (!layout.Active()) return true;
    std::vector<std::string> titles = table_.FieldTitles();
    const std::string refusal = layout.Resolve(titles);
    if (!refusal.empty()) {
        op_.ShowMessageBox(MessageKind::Error, refusal);
        return false;
    }
    table_.SetFieldTitles(std::move(titles));
    return true;
}

template <class NextLine>
RecipientCommands::Added RecipientCommands::AddAddresses(std::size_t count, NextLine&& nextLine,
                                                         bool asLoad, const ListLayout* layout) {
    Added result;
    if (count == 0) return result;
    if (layout && !layout->Active()) layout = nullptr;
    table_.ReserveAddresses(count);
    // Each address waits for the next before it is added: the index fetches its slot
    // meanwhile, so a large table's cache misses overlap with the work on the next line.
    // An empty address is never held.
    struct Held {
        std::string address;
        std::string fields;
        std::uint64_t hash = 0;
    } waiting;
    auto addWaiting = [&] {
        if (waiting.address.empty()) return;
        if (table_.AddIfAbsent(waiting.address, waiting.fields, waiting.hash)) ++result.count;
        waiting.address.clear();
    };
    auto lastEvents = std::chrono::steady_clock::now();
    int position = 0;
    unsigned lines = 0;
    // Lets the window repaint and take clicks now and then; true once Stop was pressed.
    // Inside a long line every call reads the clock; between lines every few calls do: for
    // short lines reading it cost as much as the rest of the line.
    auto stopRequested = [&](bool insideLine) {
        if (!asLoad) return false;
        if (insideLine || ++lines % kLinesBetweenClockReads == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastEvents >= kEventInterval) {
                lastEvents = now;
                // The window shows, and Stop keeps, every address read so far.
                addWaiting();
                window_.SetProgressPosition(position);
                op_.ProcessPendingEvents();
            }
        }
        return op_.StopRequested();
    };
    auto add = [&](std::string_view address, std::string_view rowFields) {
        if (address.empty()) return;
        const std::uint64_t hash = table_.PrepareAddress(address);
        addWaiting();
        waiting.address.assign(address);
        waiting.fields.assign(rowFields);
        waiting.hash = hash;
    };
    // Buffers reused from line to line: a load allocates only the rows it keeps.
    std::string part;
    std::string mended;
    std::string fields;
    std::vector<NamedAddress> named;
    std::string_view line;
    // "ru" typed with the second key still in the Russian layout.
    auto mend = [&mended](std::string_view address) {
        if (!address.ends_with("r\xD0\xB3")) return address;
        mended.assign(address.substr(0, address.size() - 2)).append("u");
        return std::string_view(mended);
    };
    for (std::size_t index = 0; !result.stopped && nextLine(line); ++index) {
        ++position;
        const std::string_view addressPart = RecipientTable::AddressPart(line);
        if (layout) {
            if (layout->IsHeader(index)) continue;
            if (MayHoldDisplayNames(addressPart)) {
                // "Анна Петрова <anna@example.org>": each piece with its own name.
                SplitNamedAddresses(addressPart, named);
                for (const NamedAddress& piece : named) {
                    LowerTextInto(part, piece.address);
                    const std::string_view address = mend(part);
                    layout->RowTail(line, piece.name, fields);
                    add(address, fields);
                }
                if (stopRequested(false)) result.stopped = true;
                continue;
            }
            layout->RowTail(line, {}, fields);
        }
        LowerTextInto(part, addressPart);
        // One pass over the pieces: a line of many thousand addresses costs its length.
        std::string_view rest = part;
        for (std::size_t pieces = 1;; ++pieces) {
            const std::size_t semicolon = rest.find(';');
            const std::string_view address = mend(TrimmedView(rest.substr(0, semicolon)));
            add(address, fields);
            if (semicolon == std::string_view::npos) break;
            rest.remove_prefix(semicolon + 1);
            if (pieces % kPiecesBetweenChecks == 0 && stopRequested(true)) {
                result.stopped = true;
                break;
            }
        }
        if (!result.stopped && stopRequested(false)) result.stopped = true;
    }
    addWaiting();
    if (asLoad) window_.SetProgressPosition(position);
    return result;
}

RecipientCommands::Added RecipientCommands::AddAddressesOf(const TextArray& lines,
                                                           std::size_t first, bool asLoad) {
    if (first >= lines.size()) return {};
    std::size_t next = first;
    return AddAddresses(
        lines.size() - first,
        [&](std::string_view& line) {
            if (next >= lines.size()) return false;
            line = lines[next++];
            return true;
        },
        asLoad);
}

template <class NextLine>
int RecipientCommands::AddLines(std::size_t count, NextLine&& nextLine, const ListLayout* layout) {
    window_.ShowProgressBar(static_cast<int>(std::min<std::size_t>(count, INT32_MAX)));
    window_.BusyMode(true);
    const int added = AddAddresses(count, nextLine, true, layout).count;
    // The last row added becomes current, as after adding a single address.
    if (added > 0) table_.Data().SetRecordNumber(table_.Data().RecordCount());
    window_.HideProgressBar();
    window_.BusyMode(false);
    window_.RecipientsChanged();
    op_.ShowMessageBox(MessageKind::Information,
                       "Загружено " + std::to_string(added) + " адрес(а/ов).");
    return added;
}

int RecipientCommands::AddRecipientLines(const TextArray& lines) {
    auto reader = [&lines] {
        return [&lines, next = std::size_t{0}](std::string_view& line) mutable {
            if (next >= lines.size()) return false;
            line = lines[next++];
            return true;
        };
    };
    ListLayout layout;
    if (!PrepareLayout(layout, reader())) return -1;
    return AddLines(lines.size(), reader(), &layout);
}

void RecipientCommands::LoadRecipientList() {
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;
    window_.HideFilterPanel();
    window_.ShowRecipientsTab();
    SetError("");
    const std::string path =
        op_.ChooseFile("Выберите файл с адресами",
                       "Списки и книги|*.xls*;*.ods;*.csv;*.txt|XLS  files     |*.xls*|"
                       "ODS  files|*.ods|CSV  files|*.csv|TXT   files|*.txt|Все  файлы *.*|*.*",
                       "", 1);
    if (path.empty()) return;

    // Relative personal attachments are found beside the list that filled the table.
    const bool intoEmptyTable = table_.Data().Lines().empty();
    TextArray lines;
    bool fromWorkbook = false;
    const std::string extension = UpperText(ExtensionOf(path));
    if (extension.starts_with(".XLS") || extension == ".ODS" || extension == ".CSV") {
        fromWorkbook = true;
        if (workbookReader_)
            lines = workbookReader_(path);
        else
            SetError("Чтение книг Excel в этой сборке программы недоступно.");
    } else if (IsUtf16File(path)) {
        std::string bytes;
        if (!ReadFileText(path, bytes)) {
            op_.ShowMessageBox(MessageKind::Error, "Файл '" + path + "' не удалось прочитать!");
            return;
        }
        lines = SplitTextLines(DecodeIncomingText(bytes));
    } else {
        // A text file stays one block of bytes; its lines are decoded one at a time as
        // DecodeLines would, into a buffer reused for the few that are not UTF-8.
        const auto bytes = LoadTextBytes(op_, path, true);
        if (!bytes) return;
        if (ErrorLatch().ErrorFlag) {
            op_.ShowMessageBox(MessageKind::Error, ErrorLatch().ErrorText);
            return;
        }
        ListLayout layout;
        if (!PrepareLayout(layout, DecodingLineReader(*bytes), MayBringFields(*bytes))) return;
        if (intoEmptyTable) table_.SetListFolder(FolderOf(path));
        AddLines(TextLineReader(*bytes).Count(), DecodingLineReader(*bytes), &layout);
        return;
    }
    if (ErrorLatch().ErrorFlag) {
        op_.ShowMessageBox(MessageKind::Error, ErrorLatch().ErrorText);
        return;
    }
    if (intoEmptyTable) table_.SetListFolder(FolderOf(path));
    if (!fromWorkbook) {
        AddRecipientLines(lines);
        return;
    }
    // A workbook's cells are addresses only; the data columns the person ticked come as a
    // list with a title line, which only those make (the reader turns tabs in cells to
    // blanks).
    if (!lines.empty() && lines.front().starts_with('#') &&
        lines.front().find('\t') != std::string::npos) {
        AddRecipientLines(lines);
        return;
    }
    std::size_t next = 0;
    AddLines(
        lines.size(),
        [&](std::string_view& line) {
            if (next >= lines.size()) return false;
            line = lines[next++];
            return true;
        },
        nullptr);
}

void RecipientCommands::PasteRecipients() {
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;
    window_.HideFilterPanel();
    const std::string text = op_.ClipboardText();
    if (text.empty()) return;
    auto reader = [&text] {
        return [reader = TextLineReader(text)](std::string_view& line) mutable {
            return reader.Next(line);
        };
    };
    ListLayout layout;
    if (!PrepareLayout(layout, reader(), MayBringFields(text))) return;
    if (table_.Data().Lines().empty()) table_.SetListFolder("");
    AddLines(TextLineReader(text).Count(), reader(), &layout);
}

void RecipientCommands::SaveRecipientList() {
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;
    window_.HideFilterPanel();
    std::string name = op_.ChooseSaveFile("Укажите имя текстового файлa",
                                          "TXT files   (*.txt)|*.txt|All files  (*.*)|*.*", "", 1);
    if (name.empty()) return;
    if (ExtensionOf(name).empty()) name += ".txt";

    // The list is written in code page 1251; a list holding characters that code page
    // cannot carry is written as UTF-8 with a byte-order mark instead, so nothing is lost
    // (loading decodes by content either way).
    // With personal fields the first line titles the columns, so that the list loads back
    // with them (personal_fields.h).
    const auto& rows = table_.Data().Lines();
    const std::vector<std::string>& titles = table_.FieldTitles();
    TextArray out;
    out.reserve(rows.size() + 1);
    bool fits1251 = true;
    TextArray flat;
    flat.reserve(rows.size() + 1);
    if (!titles.empty()) {
        std::string header = "#" + std::string(kAddressFieldTitle) + "\t" +
                             std::string(kStatusColumnTitle) + "\t" +
                             std::string(kCommentColumnTitle);
        for (const std::string& title : titles) header += "\t" + title;
        flat.push_back(SavedLine(header, true));
    }
    for (const std::string_view row : rows) flat.push_back(SavedLine(row, !titles.empty()));
    for (const std::string& row : flat) {
        std::string bytes = Utf8ToCp1251(row);
        if (fits1251 && Cp1251ToUtf8(bytes) != row) fits1251 = false;
        out.push_back(std::move(bytes));
    }
    if (!fits1251) {
        out = std::move(flat);
        if (!out.empty()) out.front().insert(0, kUtf8Bom);
    }
    if (!SaveTextLines(op_, name, out, false, true))
        op_.ShowMessageBox(MessageKind::Error, "Список не сохранён в файл '" + name +
                                                   "'. Проверьте папку и права на запись.");
}

RecipientStatusTexts RecipientCommands::StatusTexts() const {
    const RecordStore& data = table_.Data();
    RecipientStatusTexts texts;
    texts.position = std::to_string(data.RecordNumber()) + ":" + std::to_string(data.RecordCount());
    const int row = table_.CurrentRow();
    if (row >= 0 && data.RecordCount() > 0)
        texts.address =
            LeftText(ExtractTokenView(data.ViewLine(row), RecipientTable::ColMail, "\t"), 50);
    texts.emptyCount = std::to_string(table_.EmptyCount());
    texts.invalidCount = std::to_string(table_.InvalidCount());
    return texts;
}

}  // namespace varnolt
