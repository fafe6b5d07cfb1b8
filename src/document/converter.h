// The document converter: turns a word-processor document into the message page. It
// keeps the four operations, states and latch texts of the automation client it replaces
// (connect, open, save as a filtered web page, disconnect), so the message command drives
// it the same way. .docx/.docm and .odt are read by our own code; .doc and .rtf go through
// LibreOffice in headless mode when it is installed.
//
// Every operation returns the error latch flag after the call; the text is in the latch.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "document/readers.h"
#include "document/zip.h"
#include "support/operator.h"

namespace varnolt {

// The format code of a filtered web page, the only one SaveDocumentAs writes.
inline constexpr int kFilteredWebPageFormat = 10;

inline constexpr std::string_view kConverterName = "Varnolt.DocumentConverter";
inline constexpr std::string_view kConverterVersion = "1.0";

inline constexpr std::string_view kConnectErrorText =
    "Ошибка подключения к OLE-серверу: 'Word.Application'!";
inline constexpr std::string_view kServerErrorText = "Ошибка OLE-сервера: 'Word.Application'!";
// The extra line under the open error when an old-format file meets a machine without
// LibreOffice.
inline constexpr std::string_view kOfficeMissingText =
    "Для старых файлов Word (.doc) и файлов RTF нужна программа LibreOffice (soffice): "
    "установите её или сохраните документ в формате .docx.";

enum class ConverterState { Disconnected, Connected, DocumentOpen };

struct ConverterOptions {
    std::chrono::milliseconds officeTimeLimit{120000};  // one LibreOffice conversion
    std::uint64_t maxFileBytes = 256ull << 20;          // the document file itself
    document::ZipLimits zip;
    document::ReadLimits read;
};

// Process-wide, like the connection; tests shorten the limits.
ConverterOptions& DocumentConverterOptions();

// Disconnects any earlier connection, clears the latch and connects. `visible` has no
// meaning for our own converter and is accepted as the callers pass it.
bool WordConnect(bool visible);
// Without a connection: nothing, the latch unchanged. Otherwise clears the latch and reads
// the document at the path made absolute against the current directory. The document is
// only read, never written. `op` keeps the window alive while LibreOffice works.
bool OpenDocument(const std::string& path, bool readOnly, Operator& op = NullOperator());
// With an open document: writes the page (format 10), and its pictures into the folder
// "<stem>.files" beside it.
bool SaveDocumentAs(const std::string& path, int format);
// Releases the document and the connection; the latch is not cleared.
bool WordDisconnect(bool close, bool minimize);

ConverterState DocumentConverterState();
// kConverterName + " " + kConverterVersion once connected; kept after disconnecting.
const std::string& ConverterDescription();
// Back to the start state with default options (tests).
void ResetDocumentConverter();

// "<folder>/<stem>.files" for a page path.
std::string PictureFolderFor(const std::string& pagePath);

}  // namespace varnolt
