// Like values made of literal text, * and ? only, matched without backtracking: the cell is
// read once, whatever the pattern, so no cell is too long for a filter.
//
// The answers are those of the regular expression LikeToPattern makes of the value: the
// whole cell must match, ? is one character (a code point), * any run of them; a cell that
// is not valid UTF-8 matches nothing; the caseless form compares characters as the pattern
// engine's caseless mode does (all of Unicode, one character against one character).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varnolt {

class WildcardMatcher {
public:
    // True when the like value (quotes removed) holds no character that keeps a regular-
    // expression meaning in a like pattern, and is valid UTF-8.
    static bool Suits(std::string_view likeValue);

    WildcardMatcher(std::string_view likeValue, bool caseless);
    ~WildcardMatcher();
    WildcardMatcher(const WildcardMatcher&) = delete;
    WildcardMatcher& operator=(const WildcardMatcher&) = delete;

    bool Matches(std::string_view cell);

private:
    static constexpr char32_t kAnyCharacter = 0xFFFFFFFF;

    // The characters between two stars, and for each character of the cell the positions
    // of the segment it can stand at, as bit masks (a shift-and search).
    struct Segment {
        std::vector<char32_t> items;
        std::size_t words = 0;                  // 64-bit words of a mask
        std::vector<std::uint64_t> asciiMasks;  // 128 masks
        std::unordered_map<char32_t, std::vector<std::uint64_t>> otherMasks;  // met so far
        // Set when the segment is plain ASCII text matched with case: an ASCII cell is then
        // searched for these bytes directly.
        std::string asciiText;
        bool asciiLiteral = false;
    };

    const std::uint64_t* MaskOf(Segment& segment, char32_t c);
    const std::uint64_t* MaskFor(Segment& segment, char32_t c) {
        return c < 128 ? &segment.asciiMasks[c * segment.words] : MaskOf(segment, c);
    }
    bool SameCharacter(char32_t patternChar, char32_t c);
    // The match over the cell's characters: its bytes when it is ASCII, else cell_.
    template <class Char>
    bool MatchCharacters(const Char* cell, std::size_t n);
    template <class Char>
    bool MatchesAt(Segment& segment, const Char* at);
    // End of the leftmost occurrence within [from, to), or npos.
    template <class Char>
    std::size_t Find(Segment& segment, const Char* cell, std::size_t from, std::size_t to);

    bool caseless_;
    bool hasStar_ = false;
    std::vector<Segment> segments_;  // one more than the stars
    std::vector<char32_t> cell_;     // the decoded cell, reused
    std::vector<std::uint64_t> state_;
    struct CaselessTest;
    std::unique_ptr<CaselessTest> caselessTest_;
};

}  // namespace varnolt
