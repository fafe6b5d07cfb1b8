// A pull reader for the big XML parts of a workbook (worksheets, shared strings, the
// content of a spreadsheet). It keeps only the piece being read in memory, so a sheet of a
// million rows costs its cells, not a tree of its XML. Names are compared with their
// prefixes as written; no document type is read and no entity but the five predefined
// ones and character references is expanded.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt::workbook {

class XmlReader {
public:
    // Fills the buffer with up to `capacity` bytes; 0 at the end of the input.
    using Source = std::function<std::size_t(char* buffer, std::size_t capacity)>;

    // `part` names the input in error texts.
    XmlReader(Source source, std::string part);

    enum class Node { Start, End, Text, Finished };
    // The next node; an empty element <a/> gives a Start and then an End. Throws
    // WorkbookError when the input is no well-formed XML as far as this reader can tell.
    Node Next();

    // Start and End: the element's name as written ("table:table-cell").
    std::string_view Name() const { return name_; }
    // The name without its prefix ("table-cell").
    std::string_view LocalName() const;
    // Start: an attribute's value, entities expanded; matched on the name as written.
    std::optional<std::string_view> Attribute(std::string_view name) const;
    // Start: the first attribute whose name without prefix is `localName`.
    std::optional<std::string_view> LocalAttribute(std::string_view localName) const;
    // Text: the characters, entities expanded (a CDATA section is text as it stands).
    std::string_view Text() const { return text_; }
    // Elements open around the current node; a Start counts itself.
    int Depth() const { return depth_; }
    // After a Start: reads up to and including the element's End.
    void SkipElement();

private:
    bool ReadMore();
    // Index of `what` at or after `from`, reading more input as needed; npos at the end.
    std::size_t Find(std::size_t from, std::string_view what);
    bool Ensure(std::size_t count);
    [[noreturn]] void Fail() const;
    void ParseTag(std::size_t begin, std::size_t end);
    static std::string_view Decode(std::string_view raw, std::string& storage);

    struct Attr {
        std::string_view name;
        std::string_view value;
    };

    Source source_;
    std::string part_;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::size_t chunk_ = 4096;  // bytes asked of the source at the next read
    bool eof_ = false;
    int depth_ = 0;
    bool pendingEnd_ = false;
    bool seenRoot_ = false;
    std::string_view name_;
    std::string nameCopy_;  // the name of an empty element, kept for its End
    std::string_view text_;
    std::string textStorage_;
    std::vector<Attr> attributes_;
    std::deque<std::string> decoded_;  // expanded attribute values; stable addresses
};

// Reads whole XML text held in memory.
XmlReader::Source SourceOf(std::string_view text);

}  // namespace varnolt::workbook
