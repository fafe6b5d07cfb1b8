// Small UTF-8 helpers shared by the support sources. A byte that does not start a valid
// sequence counts as one character of its own, so counting and copying never lose bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnolt::utf8 {

// Length in bytes of the valid sequence starting at text[pos], or 0 when it is not valid.
std::size_t SequenceLength(std::string_view text, std::size_t pos);

// Decodes one character at pos; returns its length (1 for an invalid byte, whose value
// is then returned as codePoint with invalid set).
struct Decoded {
    char32_t codePoint = 0;
    std::size_t length = 0;
    bool invalid = false;
};
Decoded DecodeAt(std::string_view text, std::size_t pos);

void Append(std::string& out, char32_t codePoint);

// Byte offset of character index (0-based) `chars`, or text.size() when beyond.
std::size_t OffsetOfChar(std::string_view text, std::size_t chars);

}  // namespace varnolt::utf8
