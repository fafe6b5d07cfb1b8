/*
 * Turns a chosen document into the HTML page file and hands that page to the window for display.
 * LoadFromDocument drives the chain: ConvertDocument has the converter write the page, reads it
 * back and puts it through RewriteMessagePage, WriteMessagePage replaces the file, and
 * ShowMessagePage then loads it from disk again. Conversion failures are read from ErrorLatch once
 * the converter has been disconnected. TabChanged takes the short way to a page that already
 * exists, and pageShown_ keeps it from loading after a page has been shown.
 */
#include "mailing/message_page.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "document/converter.h"
#include "support/error_latch.h"
#include "support/file_utils.h"
#include "support/program.h"
#include "support/text.h"

namespace varnolt {

namespace fs = std::filesystem;

// Skips k - 1 delimiters, then cuts at the next one or at the end of the text: with ";" as
// delimiter, part 2 of "a;b;c" is "b", part 3 is "c" and part 4 is empty. A text without the
// delimiter is its own part 1.
std::string TextPart(std::string_view text, int k, std::string_view delimiter) {
    if (text.empty() || delimiter.empty() || k < 1) return {};
    std::size_t start = 0;
    for (int part = 1; part < k; ++part) {
        const std::size_t hit = text.find(delimiter, start);
        if (hit == std::string_view::npos) return {};
        start = hit + delimiter.size();
    }
    const std::size_t end = text.find(delimiter, start);
    return std::string(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string TextAfter(std::string_view text, std::string_view delimiter) {
    if (delimiter.empty()) return {};
    const std::size_t hit = text.find(delimiter);
    return hit == std::string_view::npos ? std::string()
                                         : std::string(text.substr(hit + delimiter.size()));
}

namespace {

// A page without a body tag: what follows its own head (or its html tag) is its content.
std::string WithNewHeadOnly(std::string_view page) {
    std::string_view content = page;
    if (const auto head = content.find("</head>"); head != std::string_view::npos) {
        content.remove_prefix(head + 7);
    } else if (content.rfind("<html>", 0) == 0) {
        content.remove_prefix(6);
    }
    // kMessagePageHead stops inside the body tag, so the ">" added here closes it.
    return std::string(kMessagePageHead) + ">\r\n" + Cp1251ToUtf8(content);
}

}  // namespace

RewrittenPage RewriteMessagePage(std::string_view page) {
    RewrittenPage result;
    if (page.find("<body") == std::string_view::npos) {
        result.text = WithNewHeadOnly(page);
        return result;
    }
    // Part 2 starts right after "<body" and still carries that tag's attributes and ">". The head
    // ends in "<body", so joining the two gives one whole tag.
    const std::string a = TextPart(page, 2, "<body");
    const std::string u = Cp1251ToUtf8(std::string(kMessagePageHead) + a);
    const std::string p = TextPart(u, 1, "</p>");
    if (p.find("font-size:") == std::string::npos) {
        result.text = u;
        return result;
    }
    // The text from "font-size:" to the next ">" is dropped, and kFirstRunStyle supplies its own
    // closing quote and bracket: "<span style='font-size:12.0pt;color:black'>Hi" becomes "<span
    // style='font-size:33.0pt;color:red'>Hi".
    const std::string f = TextPart(p, 1, "font-size:");
    const std::string g = TextAfter(TextAfter(p, "font-size:"), ">");
    result.text = f + std::string(kFirstRunStyle) + g + "</p>" + TextAfter(u, "</p>");
    result.restyled = true;
    return result;
}

bool WriteMessagePage(const std::string& path, std::string_view text) {
    // The text goes to a neighbouring file first and is renamed over the page only after a
    // successful write, so a failure halfway leaves the old page in place.
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text << "\r\n";
        // Flushing before the test brings out errors of data still in the buffer, such as a full
        // disk.
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

MessagePageCommands::MessagePageCommands(Operator& op, MessagePagePort& port)
    : op_(op), port_(port) {}

std::string MessagePageCommands::PagePath() {
    std::error_code error;
    const fs::path absolute = fs::absolute(Program().MessagePageFile, error);
    return error ? Program().MessagePageFile : absolute.string();
}

bool MessagePageCommands::CanEditPage() {
    std::error_code error;
    return fs::is_regular_file(Program().MessagePageFile, error);
}

bool MessagePageCommands::LoadFromDocument() {
    port_.ShowMessageTab();
    const std::string chosen =
        op_.ChooseFile(std::string(kChooseDocumentTitle), std::string(kChooseDocumentFilter), "",
                       kChooseDocumentFilterIndex);
    if (chosen.empty()) return false;
    if (!ConvertDocument(chosen)) return false;
    ShowMessagePage(PagePath());
    return true;
}

bool MessagePageCommands::ConvertDocument(const std::string& documentPath,
                                          const std::string& pagePath) {
    // A false result from WordConnect or OpenDocument is what lets the next step run. The
    // disconnect below happens on every path.
    if (!WordConnect(false)) {
        if (!OpenDocument(documentPath, false, op_))
            SaveDocumentAs(pagePath, kFilteredWebPageFormat);
    }
    WordDisconnect(true, true);
    if (ErrorLatch().ErrorFlag) {
        op_.ShowMessageBox(MessageKind::Error, ErrorLatch().ErrorText);
        return false;
    }
    std::string page;
    ReadFileText(pagePath, page);
    const RewrittenPage rewritten = RewriteMessagePage(page);
    // A page that could not be written would leave the previous one to be sent.
    if (!WriteMessagePage(pagePath, rewritten.text)) {
        op_.ShowMessageBox(MessageKind::Error, "Ошибка записи файла " + pagePath +
                                                   "!\r\n\r\nТекст сообщения не обновлён.");
        return false;
    }
    return true;
}

void MessagePageCommands::ShowMessagePage(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    std::string text;
    if (!ReadFileText(absolute.string(), text)) text.clear();
    port_.ShowPageText(text, absolute.parent_path().string());
    // Set even when the file could not be read and an empty page was shown, so TabChanged will not
    // try again.
    pageShown_ = true;
}

void MessagePageCommands::TabChanged(int index) {
    if (index != kMessageTabIndex || pageShown_) return;
    ShowMessagePage(CanEditPage() ? Program().MessagePageFile : Program().ProgramName + ".htm");
}

}  // namespace varnolt
