// Which reader a file needs, told from its first bytes rather than from its extension:
// a workbook saved under another format's extension, or a text file named .xls, is
// common, and is read for what it is.
#include <filesystem>
#include <fstream>

#include "workbook/biff.h"
#include "workbook/file.h"
#include "workbook/zip.h"

namespace varnolt::workbook {
namespace {

bool IsZip(std::string_view bytes) {
    return bytes.starts_with("PK\x03\x04") || bytes.starts_with("PK\x05\x06") ||
           bytes.starts_with("PK\x07\x08");
}

// Text has no NUL bytes, unless it is UTF-16 with its byte-order mark.
bool LooksLikeText(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return true;
    return bytes.substr(0, 1 << 16).find('\0') == std::string_view::npos;
}

// .xls, .xlsx, .xlsm, .xlsb, .xlt... and .ods
bool IsWorkbookName(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    for (char& c : extension)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return extension.starts_with(".XL") || extension == ".ODS";
}

}  // namespace

std::unique_ptr<WorkbookFile> OpenWorkbookBytes(std::string bytes, std::string_view name,
                                                const ArchiveLimits& limits) {
    if (bytes.size() > limits.maxFileBytes) throw WorkbookError(TooBigText(limits.maxFileBytes));
    if (IsZip(bytes)) {
        auto zip = std::make_unique<ZipArchive>(std::move(bytes), limits);
        if (zip->Has("content.xml") && !zip->Has("[Content_Types].xml"))
            return OpenOdsArchive(std::move(zip));
        return OpenXlsxArchive(std::move(zip));
    }
    if (bytes.starts_with(kCompoundFileMagic)) {
        if (HoldsEncryptionInfo(bytes)) throw WorkbookError(std::string(kPasswordText));
        throw WorkbookError(std::string(kNotWorkbookText));
    }
    if (!LooksLikeText(bytes)) throw WorkbookError(std::string(kNotWorkbookText));
    return OpenDelimitedText(bytes, std::string(name));
}

std::unique_ptr<WorkbookFile> OpenWorkbookFile(const std::string& path,
                                               const ArchiveLimits& limits) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file(path);
    if (!fs::is_regular_file(file, ec)) throw FileUnreadable(path);
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) throw FileUnreadable(path);
    if (size > limits.maxFileBytes) throw WorkbookError(TooBigText(limits.maxFileBytes));
    // An empty text file is an empty list, but a workbook always holds something: an empty
    // file under a workbook's name is a save that never finished, not a blank sheet.
    if (size == 0 && IsWorkbookName(file)) throw WorkbookError(std::string(kEmptyFileText));
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(size)))
        throw FileUnreadable(path);
    if (bytes.starts_with(kCompoundFileMagic)) return OpenXls(path, bytes);
    return OpenWorkbookBytes(std::move(bytes), file.stem().string(), limits);
}

}  // namespace varnolt::workbook
