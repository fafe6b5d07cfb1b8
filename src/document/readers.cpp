/*
 * Looks at the part names inside a zipped document to decide its kind, then passes the opened
 * archive to the matching reader. ReadZippedDocument opens the archive first, because
 * DetectZipKind asks it for names and the readers go on with the same object. A refusal at any
 * stage returns false with a sentence in `why`.
 */
#include "document/readers.h"

namespace varnolt::document {

ZipKind DetectZipKind(DocumentZip& zip) {
    if (zip.Has("word/document.xml")) return ZipKind::WordProcessingML;
    if (zip.Has("content.xml")) {
        // The mimetype part names the kind; without it a content part with a text body is
        // still taken for text (the reader checks the body).
        std::string mime;
        std::string why;
        // A spreadsheet type passes the first prefix test and fails the second, so it is refused;
        // "opendocument.text-template" passes both and counts as text. A mimetype part that cannot
        // be read also leads to text, and its error text is dropped.
        if (zip.Has("mimetype") && zip.Read("mimetype", mime, why) &&
            mime.rfind("application/vnd.oasis.opendocument.", 0) == 0 &&
            mime.rfind("application/vnd.oasis.opendocument.text", 0) != 0) {
            return ZipKind::OtherOffice;
        }
        return ZipKind::OpenDocumentText;
    }
    if (zip.Has("[Content_Types].xml")) {
        return zip.Has("xl/workbook.xml") || zip.Has("ppt/presentation.xml")
                   ? ZipKind::OtherOffice
                   : ZipKind::WordProcessingML;  // a main part under another name
    }
    return ZipKind::Unknown;
}

bool ReadZippedDocument(std::string bytes, Document& doc, std::string& why,
                        const ZipLimits& zipLimits, const ReadLimits& limits) {
    DocumentZip zip;
    if (!zip.Open(std::move(bytes), why, zipLimits)) return false;
    switch (DetectZipKind(zip)) {
        case ZipKind::WordProcessingML:
            return ReadDocx(zip, doc, why, limits);
        case ZipKind::OpenDocumentText:
            return ReadOdt(zip, doc, why, limits);
        case ZipKind::OtherOffice:
            why =
                "Файл не является текстовым документом (это таблица, презентация или иной "
                "документ).";
            return false;
        // Leaves the switch for the shared message below it.
        case ZipKind::Unknown:
            break;
    }
    why = "Файл не является документом Word или OpenDocument (в архиве нет текста документа).";
    return false;
}

}  // namespace varnolt::document
