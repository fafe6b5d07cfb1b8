/*
 * Lays text out by an edit mask. SplitMask parts the mask into layout and blank character;
 * LayOutByMask then walks the layout and the text side by side, and MaskBlank returns the blank
 * alone. Text is taken by whole UTF-8 characters. Placeholders only mark positions: a letter
 * standing where the mask has a digit is taken as it is.
 */
#include "filter/edit_mask.h"

#include "support/text.h"
#include "support/utf8.h"

namespace varnolt {

namespace {

constexpr std::string_view kPlaceholders = "AaNnXx90Dd#HhBb";

// The layout part of the mask (without the leading mark and the blank) and the blank.
struct MaskParts {
    // Both are views into the mask given to SplitMask and are valid only while its characters
    // live.
    std::string_view layout;
    std::string_view blank;
};

MaskParts SplitMask(std::string_view mask) {
    if (!mask.empty() && mask.front() == '!') mask.remove_prefix(1);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] == '\\') {
            // Steps over the escaped character, so an escaped semicolon does not end the layout.
            ++i;
        } else if (mask[i] == ';') {
            std::string_view blank = mask.substr(i + 1);
            if (!blank.empty()) blank = blank.substr(0, utf8::DecodeAt(blank, 0).length);
            return {mask.substr(0, i), blank};
        }
    }
    return {mask, {}};
}

}  // namespace

std::string MaskBlank(std::string_view mask) {
    const std::string_view blank = SplitMask(mask).blank;
    return blank.empty() ? std::string(" ") : std::string(blank);
}

std::string LayOutByMask(std::string_view mask, std::string_view text, bool pad) {
    const std::string_view layout = SplitMask(mask).layout;
    enum class Case { Keep, Upper, Lower } letterCase = Case::Keep;
    std::string out;
    std::size_t pos = 0;  // byte position in text
    for (std::size_t i = 0; i < layout.size();) {
        const char m = layout[i];
        if (m == '>' || m == '<' || m == '!') {
            letterCase = m == '>' ? Case::Upper : m == '<' ? Case::Lower : Case::Keep;
            ++i;
            continue;
        }
        const bool escaped = m == '\\' && i + 1 < layout.size();
        if (escaped) ++i;
        const std::size_t length = utf8::DecodeAt(layout, i).length;
        const std::string_view element = layout.substr(i, length);
        i += length;
        const bool exhausted = pos >= text.size();
        // Tested before literals as well, so without pad "12" on the mask "99.99" stays "12"; with
        // pad the point and two spaces follow.
        if (exhausted && !pad) break;
        if (!escaped && element.size() == 1 && kPlaceholders.find(m) != std::string_view::npos) {
            if (exhausted) {
                out.push_back(' ');
                continue;
            }
            const std::size_t charLength = utf8::DecodeAt(text, pos).length;
            const std::string_view c = text.substr(pos, charLength);
            pos += charLength;
            out += letterCase == Case::Upper   ? UpperText(c)
                   : letterCase == Case::Lower ? LowerText(c)
                                               : std::string(c);
        } else {
            out.append(element);
            // A literal already present in the text is consumed, so on "99.99" both "1234" and
            // "12.34" give "12.34".
            if (text.substr(pos).starts_with(element)) pos += element.size();
        }
    }
    return out;
}

}  // namespace varnolt
