/*
 * Holds one process-wide conversion of a word-processor file into a web page. WordConnect must
 * come first, then OpenDocument parses the file into the shared connection, and SaveDocumentAs
 * renders that parsed model without reading the source's text again. Zipped files go straight to
 * the reader; old formats first pass through LibreOffice in a temporary folder and come back as
 * .docx bytes. Opening or saving in a state that does not allow it returns the latch flag and
 * leaves the latch as it was. The connection is a plain static without a lock, so calls must not
 * overlap between threads.
 */
#include "document/converter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <system_error>

#include "desktop/process_runner.h"
#include "document/model.h"
#include "document/page.h"
#include "support/error_latch.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace varnolt {

namespace fs = std::filesystem;

namespace {

// The document is non-null exactly while state is DocumentOpen. After a failed open sourcePath may
// still name the previous file, so read it only in that state.
struct ConverterConnection {
    ConverterState state = ConverterState::Disconnected;
    std::string description;
    std::string sourcePath;  // absolute path of the open document
    std::unique_ptr<document::Document> document;
    ConverterOptions options;
};

// Built on first use, so options can be set before the first connect. A reset assigns over the
// same object, which keeps references to it valid.
ConverterConnection& Connection() {
    static ConverterConnection connection;
    return connection;
}

// The converter's own description of a failure, as a server describes its exceptions.
bool SetServerError(const std::string& why) {
    // The description is filled in by WordConnect, so this prefix is only meaningful once
    // connected.
    return SetError(Connection().description + ":\r\n\r\n" + why);
}

bool SetOpenError(const std::string& path, std::string_view extraLine = {}) {
    std::string text = "Ошибка открытия файла " + path + "!";
    if (!extraLine.empty()) text += "\r\n" + std::string(extraLine);
    return SetError(text);
}

enum class SourceKind { Zipped, OldOffice, Unknown };

// Content is tested before the name: a zip archive called letter.doc is read directly and never
// reaches LibreOffice.
SourceKind KindOf(const std::string& bytes, const fs::path& path) {
    if (bytes.rfind("PK\x03\x04", 0) == 0 || bytes.rfind("PK\x05\x06", 0) == 0) {
        return SourceKind::Zipped;
    }
    if (bytes.rfind("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 0) == 0 || bytes.rfind("{\\rtf", 0) == 0) {
        return SourceKind::OldOffice;
    }
    // Old word processors wrote other things under these names (plain text, HTML); the
    // office suite sorts them out.
    const std::string extension = AsciiLowerText(path.extension().string());
    if (extension == ".doc" || extension == ".dot" || extension == ".rtf") {
        return SourceKind::OldOffice;
    }
    // A .docx name does not help here: without a known signature such a file is refused.
    return SourceKind::Unknown;
}

// A private folder for one office conversion, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset; otherwise the pattern would point into the root folder.
        std::string pattern = (base != nullptr && *base != '\0' ? std::string(base) : "/tmp");
        pattern += "/varnolt-convert-XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern then holds the real name. On
        // failure path_ stays empty, which the user of the class has to test.
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryFolder() {
        if (path_.empty()) return;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would delete the same folder a second time, while the other object still used it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// An old-format document converted to .docx by LibreOffice. The source is copied into a
// private folder first, so the office suite never touches it, not even with a lock file.
bool ConvertWithOffice(const std::string& officeProgram, const fs::path& source,
                       const std::string& bytes, std::string& docx, std::string& why,
                       Operator& op) {
    // Every return below removes the copy, the profile, the log and the output, so the result has
    // to be in memory before leaving.
    TemporaryFolder folder;
    if (folder.Path().empty()) {
        why = "Не удалось создать временную папку для преобразования документа.";
        return false;
    }
    // The copy has the fixed stem "document", which makes the output name predictable. A file
    // recognised by content under another name gets a fitting extension: notes.txt starting with
    // the RTF mark is copied as document.rtf.
    std::string extension = AsciiLowerText(source.extension().string());
    if (extension != ".doc" && extension != ".dot" && extension != ".rtf") {
        extension = bytes.rfind("{\\rtf", 0) == 0 ? ".rtf" : ".doc";
    }
    const std::string input = folder.Path() + "/document" + extension;
    const std::string outFolder = folder.Path() + "/out";
    std::error_code error;
    // A failure here is not tested at once; it is reported together with that of the copy below.
    fs::create_directories(outFolder, error);
    {
        const int fd = open(input.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && WriteAll(fd, bytes) == 0;
        if (fd >= 0) close(fd);
        if (!written || error) {
            why = "Не удалось подготовить документ к преобразованию во временной папке.";
            return false;
        }
    }
    ProgramRun run;
    run.program = officeProgram;
    // A profile inside the private folder keeps this run apart from an office session the user may
    // have open, and it disappears with the folder.
    run.arguments = {"--headless",
                     "--invisible",
                     "--norestore",
                     "--nologo",
                     "--nolockcheck",
                     "-env:UserInstallation=file://" + folder.Path() + "/profile",
                     "--convert-to",
                     "docx",
                     "--outdir",
                     outFolder,
                     input};
    run.outputFile = folder.Path() + "/office.log";
    const auto limit = Connection().options.officeTimeLimit;
    // The steady clock is unaffected by changes of the system time. The limit includes the
    // program's start-up.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const ProgramRunResult result =
        RunAndWait(run, op, [deadline] { return std::chrono::steady_clock::now() >= deadline; });
    if (!result.started) {
        why = "Не удалось запустить LibreOffice (" + officeProgram + ").";
        return false;
    }
    if (result.stopped) {
        why = "LibreOffice не закончил преобразование за " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
              " с и был остановлен: документ не открыт.";
        return false;
    }
    // Success is judged by the output file; the exit code only goes into the message.
    if (!ReadFileText(outFolder + "/document.docx", docx)) {
        why = "LibreOffice не смог преобразовать документ (код завершения " +
              std::to_string(result.exitCode) + ").";
        return false;
    }
    return true;
}

// Writes beside the target and renames over it, so a failed write leaves the earlier file whole.
// Being in the same folder keeps the rename within one file system.
bool WriteWholeFile(const fs::path& path, const std::string& bytes) {
    const fs::path temporary = path.string() + ".part";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes) == 0;
    // A delayed write error may only show up at close, so it has to be checked before the rename.
    if (close(fd) != 0) ok = false;
    std::error_code error;
    if (ok) fs::rename(temporary, path, error);
    if (!ok || error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

// Matches image001.png, but not image1.png (too few digits) or Image001.png (upper case).
bool IsOurPictureName(const std::string& name) {
    static const std::regex pattern("image[0-9]{3,}\\.[a-z0-9]{1,5}");
    return std::regex_match(name, pattern);
}

// Pictures of an earlier conversion go first, so the folder shows this document only;
// files that we did not write are left alone.
void ClearOldPictures(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && IsOurPictureName(entry.path().filename().string())) {
            fs::remove(entry.path(), error);
        }
    }
    // A folder that still holds other files stays; SaveDocumentAs creates it again when there are
    // pictures.
    if (fs::is_empty(folder, error)) fs::remove(folder, error);
}

}  // namespace

ConverterOptions& DocumentConverterOptions() {
    return Connection().options;
}

ConverterState DocumentConverterState() {
    return Connection().state;
}

const std::string& ConverterDescription() {
    return Connection().description;
}

// Also returns the options to their defaults, which neither connecting nor disconnecting does.
void ResetDocumentConverter() {
    Connection() = ConverterConnection();
}

// Only the last extension is dropped: out/a.b.html gives out/a.b.files.
std::string PictureFolderFor(const std::string& pagePath) {
    const fs::path page(pagePath);
    return (page.parent_path() / (page.stem().string() + ".files")).string();
}

bool WordConnect(bool /*visible*/) {
    // Releases a document left open by an earlier connection. The latch is cleared afterwards
    // because disconnecting leaves it alone.
    WordDisconnect(true, true);
    SetError("");
    ConverterConnection& c = Connection();
    c.description = std::string(kConverterName) + " " + std::string(kConverterVersion);
    c.state = ConverterState::Connected;
    return ErrorLatch().ErrorFlag;
}

bool OpenDocument(const std::string& path, bool /*readOnly*/, Operator& op) {
    ConverterConnection& c = Connection();
    if (c.state == ConverterState::Disconnected) return ErrorLatch().ErrorFlag;
    SetError("");
    // The old document goes before the new path is even checked, so after a failed open there is
    // nothing to save, rather than the wrong document.
    c.document.reset();
    c.state = ConverterState::Connected;
    std::error_code error;
    const fs::path absolute = path.empty() ? fs::path() : fs::absolute(path, error);
    if (path.empty() || error || !fs::is_regular_file(absolute, error)) return SetOpenError(path);
    const auto size = fs::file_size(absolute, error);
    if (error) return SetOpenError(path);
    // Checked before reading, so an oversized file is never loaded into memory.
    if (size > c.options.maxFileBytes) {
        return SetServerError("Файл " + path + " слишком велик для документа (" +
                              std::to_string(size >> 20) + " МБ; допустимо " +
                              std::to_string(c.options.maxFileBytes >> 20) + " МБ).");
    }
    std::string bytes;
    if (!ReadFileText(absolute.string(), bytes)) return SetOpenError(path);
    std::string why;
    switch (KindOf(bytes, absolute)) {
        case SourceKind::Zipped:
            break;
        case SourceKind::OldOffice: {
            const std::string office = FindProgramPath("soffice");
            if (office.empty()) return SetOpenError(path, kOfficeMissingText);
            std::string docx;
            if (!ConvertWithOffice(office, absolute, bytes, docx, why, op)) {
                return SetServerError(why);
            }
            // From here the converted bytes take the same way as a .docx opened directly.
            bytes = std::move(docx);
            break;
        }
        case SourceKind::Unknown:
            return SetServerError("Файл " + path +
                                  " не является документом Word (.docx, .docm, .doc), RTF или "
                                  "OpenDocument (.odt), или он повреждён.");
    }
    // Parsed into a separate object that is stored only on success, since a failed read may leave
    // it half filled.
    auto doc = std::make_unique<document::Document>();
    if (!document::ReadZippedDocument(std::move(bytes), *doc, why, c.options.zip, c.options.read)) {
        return SetServerError(why);
    }
    c.document = std::move(doc);
    c.sourcePath = absolute.string();
    c.state = ConverterState::DocumentOpen;
    return ErrorLatch().ErrorFlag;
}

bool SaveDocumentAs(const std::string& path, int format) {
    ConverterConnection& c = Connection();
    // The latch stays as it was, so the text of a failed open survives a save called after it.
    if (c.state != ConverterState::DocumentOpen || !c.document) return ErrorLatch().ErrorFlag;
    if (format != kFilteredWebPageFormat) {
        return SetServerError("Формат " + std::to_string(format) +
                              " не поддерживается: документ сохраняется только как веб-страница (" +
                              std::to_string(kFilteredWebPageFormat) + ").");
    }
    std::error_code error;
    const fs::path page = fs::absolute(path, error);
    if (path.empty() || error) return SetError(std::string(kServerErrorText));
    // The page never replaces the document it was made from.
    if (fs::equivalent(page, c.sourcePath, error)) {
        return SetServerError("Страница не может быть записана поверх исходного документа " +
                              c.sourcePath + ".");
    }
    const fs::path folder = PictureFolderFor(page.string());
    // Only the folder's name goes into the page, so page and pictures can be moved together.
    const std::string folderRef = document::UrlEscapeSegment(folder.filename().string());
    const std::string html = document::RenderPage(*c.document, folderRef);
    ClearOldPictures(folder);
    if (!c.document->pictures.empty()) {
        fs::create_directories(folder, error);
        // Pictures are written before the page, so a page is never put in place when one of its
        // pictures failed.
        for (const document::Picture& picture : c.document->pictures) {
            if (error || !WriteWholeFile(folder / picture.fileName, picture.bytes)) {
                return SetServerError("Не удалось записать рисунок документа в папку " +
                                      folder.string() + ".");
            }
        }
    }
    if (!WriteWholeFile(page, html)) {
        return SetServerError("Не удалось записать файл " + page.string() + ".");
    }
    return ErrorLatch().ErrorFlag;
}

// Description and options are kept, and a second call changes nothing.
bool WordDisconnect(bool /*close*/, bool /*minimize*/) {
    ConverterConnection& c = Connection();
    if (c.state != ConverterState::Disconnected) {
        c.document.reset();
        c.sourcePath.clear();
        c.state = ConverterState::Disconnected;
    }
    return ErrorLatch().ErrorFlag;
}

}  // namespace varnolt
