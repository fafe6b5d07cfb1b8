// The message page: a word-processor document becomes the HTML body of every message.
// The converter writes the page in code page 1251 in the form of a filtered web page; the
// rewrite here gives it the program's own short UTF-8 head and sets the first run of the
// first paragraph in large red type, the greeting line people expect to stand out.
#pragma once

#include <string>
#include <string_view>

#include "support/operator.h"

namespace varnolt {

// The head every rewritten page starts with, up to the rest of its body tag.
inline constexpr std::string_view kMessagePageHead =
    "<html>\r\n<head><meta charset=utf-8></head>\r\n<body";
inline constexpr std::string_view kFirstRunStyle = "font-size:33.0pt;color:red'>";

inline constexpr std::string_view kChooseDocumentTitle = "Выберите файл с текстом";
// The word-processor filter, with OpenDocument and RTF files listed too.
inline constexpr std::string_view kChooseDocumentFilter = "WinWord  files     |*.doc*;*.odt;*.rtf";
inline constexpr int kChooseDocumentFilterIndex = 1;
inline constexpr int kMessageTabIndex = 1;

// Part k (from 1) of text between occurrences of the delimiter; empty when there are
// fewer parts or either text is empty.
std::string TextPart(std::string_view text, int k, std::string_view delimiter);
// What follows the first occurrence of the delimiter; empty when it does not occur.
std::string TextAfter(std::string_view text, std::string_view delimiter);

struct RewrittenPage {
    std::string text;       // UTF-8, without the final CR LF
    bool restyled = false;  // false: only the head was replaced
};

// The rewrite of a page as the converter wrote it (code page 1251). A page without "<body",
// or whose first paragraph has no "font-size:", keeps its body as written, with only the
// head replaced: restyling it would leave the new style as visible text.
RewrittenPage RewriteMessagePage(std::string_view page);

// Replaces the file with the text and CR LF. False when it cannot be written; the old
// file then stays as it was.
bool WriteMessagePage(const std::string& path, std::string_view text);

// What the message tab needs from the window.
class MessagePagePort {
public:
    virtual ~MessagePagePort() = default;
    virtual void ShowMessageTab() = 0;
    // Shows the page text; relative references in it (its picture folder) resolve against
    // `baseFolder`.
    virtual void ShowPageText(const std::string& html, const std::string& baseFolder) = 0;
};

class MessagePageCommands {
public:
    MessagePageCommands(Operator& op, MessagePagePort& port);

    // The Word button: choose a document, convert it into the page file, rewrite the page
    // and show it. True when a new page was written and shown.
    bool LoadFromDocument();
    // Converts the chosen document into the page file (or another page, its pictures
    // beside it) and rewrites it; false with the error box shown when that fails.
    bool ConvertDocument(const std::string& documentPath, const std::string& pagePath = PagePath());
    // Reads the page file (empty when it cannot be read) and shows it.
    void ShowMessagePage(const std::string& path);
    // The first visit of the message tab shows the page, or the template before any page.
    void TabChanged(int index);
    bool PageShown() const { return pageShown_; }
    // The page file that the message tab edits and the sender sends, as an absolute path.
    static std::string PagePath();
    // The edit item is offered exactly when the page file exists.
    static bool CanEditPage();

private:
    Operator& op_;
    MessagePagePort& port_;
    bool pageShown_ = false;
};

}  // namespace varnolt
