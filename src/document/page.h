// The page writer: a document model becomes a page in the form of a filtered web page
// (MsoNormal paragraphs, single-quoted inline styles, every run with its font size), in
// code page 1251 with numeric character references for what the code page lacks. The
// message-page rewrite and the people who touch the page up rely on that form.
#pragma once

#include <string>
#include <string_view>

#include "document/model.h"

namespace varnolt::document {

// `pictureFolderRef` is the picture folder as the page refers to it ("Text.files"),
// already escaped for a URL.
std::string RenderPage(const Document& doc, std::string_view pictureFolderRef);

// UTF-8 text as page text in code page 1251: markup characters escaped, characters the
// code page lacks as "&#N;", control characters dropped, invalid bytes as U+FFFD.
void AppendPageText(std::string& out, std::string_view utf8);

// "14.0pt", "14.5pt": sizes the way the page writes them.
std::string PointsText(double points);

// A file name made safe for a URL path segment: bytes other than letters, digits and
// ".-_" become %XX.
std::string UrlEscapeSegment(std::string_view name);

}  // namespace varnolt::document
