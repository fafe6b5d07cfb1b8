// The pictures a message page shows from its own folder. The page is read piece by
// piece, so a page of any size costs no more memory than the places its <img> tags name;
// which of those places may go into the message is decided apart from the reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt::sender {

// Where an <img> tag's src value stands in the page, as written (quotes left out).
struct ImageSource {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string value;
};

// Finds the src of every <img> tag in the pieces fed to it, in page order. Comments and
// the contents of <script> and <style> are passed over; values longer than any file name
// (a picture written into the page itself, say) are not kept.
class ImageSourceScanner {
public:
    void Feed(std::string_view bytes);
    const std::vector<ImageSource>& Sources() const { return sources_; }

private:
    enum class State {
        Text,
        TagOpen,
        EndTag,
        TagName,
        MarkupStart,
        Comment,
        Declaration,
        BeforeAttribute,
        AttributeName,
        AfterAttributeName,
        BeforeValue,
        QuotedValue,
        UnquotedValue,
        RawText,
    };
    void Step(char c);
    void StartValue(std::uint64_t at);
    void EndValue();

    State state_ = State::Text;
    std::uint64_t position_ = 0;
    std::string tagName_;
    std::string attributeName_;
    std::string rawEnd_;  // "</style" while inside a style element
    std::size_t rawMatched_ = 0;
    int dashes_ = 0;
    char quote_ = 0;
    bool isImage_ = false;
    bool sourceSeen_ = false;  // a second src in the same tag counts for nothing
    bool keepValue_ = false;
    bool valueTooLong_ = false;
    std::uint64_t valueStart_ = 0;
    std::string value_;
    std::vector<ImageSource> sources_;
};

enum class SourceKind {
    LocalFile,      // a file in the page's folder or below it
    NotAFile,       // empty, a fragment, "//host/...", or a URL with a scheme (http:, cid:,
                    // data:): left alone
    OutsideFolder,  // an absolute path or one that climbs out with ".."
};

// Decides what an src value names. For a local file, `relativePath` is the file's path
// below the page's folder, with character references and %XX escapes decoded; only "/"
// separates folders.
SourceKind ClassifyImageSource(std::string_view value, std::string& relativePath);

}  // namespace varnolt::sender
