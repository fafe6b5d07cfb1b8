/*
 * Keeps the list of files to send, with a copy of each in the attachment folder. A row holds the
 * shown name, the send name (the copy's file name) and the size. AddFile picks a send name, copies
 * the file, notes its source and appends the row; RemoveAttachment undoes this, deleting the copy
 * once no row uses it. The sources_ map remembers which original each copy came from, so choosing
 * a file again reuses its copy instead of making a second one.
 */
#include "mailing/attachments.h"

#include <algorithm>
#include <filesystem>

#include "support/file_utils.h"
#include "support/text.h"

namespace varnolt {

namespace fs = std::filesystem;

AttachmentTable::AttachmentTable() {
    data_.DefineField(1, "FIL", 512, FieldType::String);
    data_.DefineField(2, "OUT", 512, FieldType::String);
    // A float field holds sizes past 2 GiB exactly; an integer field stops at 32 bits.
    data_.DefineField(3, "SIZ", 0, FieldType::Float);
    data_.Open();
}

TextArray AttachmentTable::CopyPaths() const {
    TextArray paths;
    for (const std::string_view line : data_.Lines())
        paths.push_back(std::string(kAttachmentFolder) + "/" + ExtractToken(line, ColOut, "\t"));
    return paths;
}

double AttachmentTable::TotalSize() const {
    const int size = data_.FieldIndex("SIZ");
    double total = 0;
    for (int row = 0; row < data_.RecordCount(); ++row) {
        // A value that does not hold a double adds nothing to the total.
        const FieldValue value = data_.FieldValueAt(row, size);
        if (const auto* bytes = std::get_if<double>(&value)) total += *bytes;
    }
    return total;
}

namespace {

// Makes different spellings of one path comparable. The weak form accepts a path that does not
// exist, and on an error the path is compared as given.
std::string CanonicalPath(const std::string& path) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

}  // namespace

bool AttachmentTable::SendNameTaken(std::string_view sendName) const {
    return std::any_of(data_.Lines().begin(), data_.Lines().end(), [&](std::string_view line) {
        return ExtractTokenView(line, ColOut, "\t") == sendName;
    });
}

// Tries the plain name, then numbered ones: if report.pdf belongs to another file the next is
// report-2.pdf, then report-3.pdf. The loop ends because the rows can occupy only so many names.
std::string AttachmentTable::FreeSendName(const std::string& sourcePath) const {
    const std::string base = SendNameOf(fs::path(sourcePath).filename().string());
    const std::string source = CanonicalPath(sourcePath);
    const fs::path asPath(base);
    // Only the last extension is split off, so a.tar.gz becomes a.tar-2.gz.
    const std::string stem = asPath.stem().string();
    const std::string extension = asPath.extension().string();
    std::string candidate = base;
    for (int n = 2;; ++n) {
        if (!SendNameTaken(candidate)) return candidate;
        // Taken by this very file (chosen again, or its copy in Files/ chosen): share it.
        const auto known = sources_.find(candidate);
        if (known != sources_.end() && known->second == source) return candidate;
        if (CanonicalPath(std::string(kAttachmentFolder) + "/" + candidate) == source)
            return candidate;
        candidate = stem + "-" + std::to_string(n) + extension;
    }
}

void AttachmentTable::ForgetCopy(const std::string& sendName) {
    sources_.erase(sendName);
    std::error_code ec;
    // The error code overload keeps a missing or locked file from throwing; the row is already
    // gone by then.
    fs::remove(fs::path(kAttachmentFolder) / sendName, ec);
}

void AttachmentTable::NoteSource(const std::string& sendName, const std::string& sourcePath) {
    sources_[sendName] = CanonicalPath(sourcePath);
}

std::string SendNameOf(std::string_view fileName) {
    std::string name = Transliterate(fileName);
    // Replacing single bytes is sound in UTF-8, where these ASCII values do not occur inside a
    // longer character.
    for (char& c : name)
        if (c == '\t' || c == '\r' || c == '\n' || c == ';') c = '_';
    return name;
}

AttachmentCommands::AttachmentCommands(AttachmentTable& table, Operator& op,
                                       MailingWindowPort& window)
    : table_(table), op_(op), window_(window) {}

void AttachmentCommands::AddAttachment() {
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;
    window_.ShowAttachmentsTab();
    const std::string path = op_.ChooseFile("Выберите файл", "|*.*", "", 1);
    if (path.empty()) return;
    AddFile(path);
}

// Returns false, with no row added, when the copy fails.
bool AttachmentCommands::AddFile(const std::string& path) {
    const std::string chosenName = fs::path(path).filename().string();
    const std::string send = table_.FreeSendName(path);
    // The row is tab-separated: a tab or line break in a name would shift its columns.
    std::string name = chosenName;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    const std::string target = std::string(kAttachmentFolder) + "/" + send;

    std::error_code ec;
    // True when the chosen file is itself the copy in the folder, which must not be copied onto
    // itself.
    const bool same = fs::exists(target, ec) && fs::equivalent(path, target, ec);
    if (!same && !CopyFileOver(path, target)) {
        op_.ShowMessageBox(MessageKind::Error,
                           "Ошибка файла " + fs::absolute(path, ec).string() + "...");
        return false;
    }
    // Skipped for the copy itself, as it would replace the recorded original with the copy's own
    // path; choosing the original again would then no longer be recognised by its source.
    if (!same) table_.NoteSource(send, path);
    // The copy's own size: FileSizeOf reads its argument as a folder-listing pattern, which
    // skips names starting with "." and takes "*" and "?" as wildcards.
    const auto bytes = fs::file_size(target, ec);
    const std::int64_t size = ec ? 0 : static_cast<std::int64_t>(bytes);
    RecordStore& data = table_.Data();
    // The order must match the fields FIL, OUT and SIZ defined in the constructor.
    data.AppendLine(name + "\t" + send + "\t" + std::to_string(size));
    // Record numbers start at 1, so the count selects the row just added.
    data.SetRecordNumber(data.RecordCount());
    return true;
}

void AttachmentCommands::RemoveAttachment() {
    const ExclusiveCommand exclusive(window_);
    if (exclusive.Refused()) return;
    RecordStore& data = table_.Data();
    if (data.RecordCount() == 0) return;
    const int recNo = data.RecordNumber();
    // Read before the deletion, after which this index belongs to another row or to none.
    const std::string send = ExtractToken(data.ViewLine(recNo - 1), AttachmentTable::ColOut, "\t");
    data.DeleteRow(recNo - 1);
    // Keeps the selection in place: removing record 2 of 3 selects the former third, removing 3 of
    // 3 selects record 2.
    if (data.RecordCount() > 0) data.SetRecordNumber(std::min(recNo, data.RecordCount()));
    // The copy goes with the last row that sends it: a file of many megabytes would
    // otherwise stay in Files/ for nothing.
    if (!send.empty() && !table_.SendNameTaken(send)) table_.ForgetCopy(send);
}

}  // namespace varnolt
