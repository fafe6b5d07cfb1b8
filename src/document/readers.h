// Readers of zipped word-processor documents into the document model: WordprocessingML
// (.docx, .docm) and OpenDocument text (.odt).
#pragma once

#include <string>

#include "document/model.h"
#include "document/zip.h"

namespace varnolt::document {

// Thrown inside a reader where a document nests deeper than it follows.
class DepthError {};

struct ReadLimits {
    int maxTableDepth = 32;     // tables inside tables
    int maxElementDepth = 256;  // XML elements inside one another
    std::size_t maxPictures = 2000;
    std::size_t maxCells = 1000000;  // table cells, repeated ones counted
};

enum class ZipKind { Unknown, WordProcessingML, OpenDocumentText, OtherOffice };

// What the archive holds, judged by its parts rather than by the file's extension.
ZipKind DetectZipKind(DocumentZip& zip);

// False with `why` (a sentence for the person) when the document cannot be read.
bool ReadDocx(DocumentZip& zip, Document& doc, std::string& why, const ReadLimits& limits = {});
bool ReadOdt(DocumentZip& zip, Document& doc, std::string& why, const ReadLimits& limits = {});

// Reads whichever of the two the bytes hold.
bool ReadZippedDocument(std::string bytes, Document& doc, std::string& why,
                        const ZipLimits& zipLimits = {}, const ReadLimits& limits = {});

}  // namespace varnolt::document
