/*
 * Matches a cell against a like value by cutting the value at its stars into segments and giving
 * each segment a table of bit masks, one mask per character. The constructor builds the ASCII
 * masks; masks for other characters are added as cells bring them. Matches chooses between bytes
 * and decoded code points, then MatchCharacters pins the first and last segments to the ends of
 * the cell and has Find place the middle ones from left to right. The matcher changes its own
 * buffers and tables as it works, so one object must not serve two threads at once.
 */
#include "table/wildcard_match.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/text.h"
#include "support/utf8.h"

namespace varnolt {

// Caseless equality of two characters as the pattern engine decides it: one compiled
// one-character pattern per character of the like value.
struct WildcardMatcher::CaselessTest {
    std::unordered_map<char32_t, pcre2_code*> codes;
    pcre2_match_data* matchData = nullptr;

    ~CaselessTest() {
        for (auto& [c, code] : codes) pcre2_code_free(code);
        pcre2_match_data_free(matchData);
    }

    // Compiles the pattern for patternChar on first use and runs it on c alone. A failed compile
    // or a match error counts as two different characters.
    bool Same(char32_t patternChar, char32_t c) {
        pcre2_code*& code = codes[patternChar];
        if (!code) {
            char pattern[32];
            // The hexadecimal form needs no escaping: for U+00E9 the pattern reads (?i)^\x{E9}$.
            std::snprintf(pattern, sizeof pattern, "(?i)^\\x{%X}$",
                          static_cast<unsigned>(patternChar));
            int error = 0;
            PCRE2_SIZE offset = 0;
            code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                 PCRE2_UTF, &error, &offset, nullptr);
            if (!code) return false;
            if (!matchData) matchData = pcre2_match_data_create(1, nullptr);
        }
        if (!code) return false;
        std::string subject;
        utf8::Append(subject, c);
        return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                           PCRE2_NO_UTF_CHECK, matchData, nullptr) >= 0;
    }
};

bool WildcardMatcher::Suits(std::string_view likeValue) {
    // The characters a like pattern leaves to the pattern engine (see LikeToPattern).
    return likeValue.find_first_of("\\^$|+]}") == std::string_view::npos && IsValidUtf8(likeValue);
}

// Expects a value that passed Suits, since decoding errors are not looked at here. The value ab*c?
// gives the segments "ab" and "c?", and a lone * gives two empty ones.
WildcardMatcher::WildcardMatcher(std::string_view likeValue, bool caseless) : caseless_(caseless) {
    // Must exist before the masks are filled below, because SameCharacter may ask it.
    if (caseless_) caselessTest_ = std::make_unique<CaselessTest>();
    segments_.emplace_back();
    for (std::size_t pos = 0; pos < likeValue.size();) {
        const utf8::Decoded d = utf8::DecodeAt(likeValue, pos);
        pos += d.length;
        if (d.codePoint == '*') {
            hasStar_ = true;
            segments_.emplace_back();
        } else {
            segments_.back().items.push_back(d.codePoint == '?' ? kAnyCharacter : d.codePoint);
        }
    }
    for (Segment& segment : segments_) {
        // The mark for ? lies above 127 too, so a segment with a ? also loses the direct byte
        // search.
        segment.asciiLiteral = !caseless_;
        for (const char32_t c : segment.items) {
            if (c >= 128) segment.asciiLiteral = false;
            if (segment.asciiLiteral) segment.asciiText.push_back(static_cast<char>(c));
        }
        // 64 items need one word and 65 need two. An empty segment still gets one, so that its
        // masks can be indexed.
        segment.words = std::max<std::size_t>(1, (segment.items.size() + 63) / 64);
        segment.asciiMasks.assign(128 * segment.words, 0);
        for (char32_t c = 0; c < 128; ++c) {
            std::uint64_t* mask = &segment.asciiMasks[c * segment.words];
            // Item i owns bit i % 64 of word i / 64. For the segment "aba" the mask of a is binary
            // 101 and that of b is 010.
            for (std::size_t i = 0; i < segment.items.size(); ++i)
                if (segment.items[i] == kAnyCharacter || SameCharacter(segment.items[i], c))
                    mask[i / 64] |= std::uint64_t{1} << (i % 64);
        }
    }
}

// Defined here because the unique_ptr needs the complete CaselessTest to delete it.
WildcardMatcher::~WildcardMatcher() = default;

bool WildcardMatcher::SameCharacter(char32_t patternChar, char32_t c) {
    if (patternChar == c) return true;
    if (!caseless_) return false;
    auto isAsciiLetter = [](char32_t x) {
        return (x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'z');
    };
    if (patternChar < 128 && c < 128) {
        auto lower = [](char32_t x) { return x >= 'A' && x <= 'Z' ? x + 32 : x; };
        return lower(patternChar) == lower(c);
    }
    // Digits, signs and controls have no other case; letters beyond ASCII may have ASCII
    // partners (the Kelvin sign and k), so those ask the engine.
    if ((patternChar < 128 && !isAsciiLetter(patternChar)) || (c < 128 && !isAsciiLetter(c)))
        return false;
    return caselessTest_->Same(patternChar, c);
}

// Builds the mask of a non-ASCII character the first time a cell holds it. The returned pointer
// outlasts later insertions, as unordered_map does not move its elements when it grows.
const std::uint64_t* WildcardMatcher::MaskOf(Segment& segment, char32_t c) {
    if (c < 128) return &segment.asciiMasks[c * segment.words];
    auto [it, inserted] = segment.otherMasks.try_emplace(c);
    if (inserted) {
        it->second.assign(segment.words, 0);
        for (std::size_t i = 0; i < segment.items.size(); ++i)
            if (segment.items[i] == kAnyCharacter || SameCharacter(segment.items[i], c))
                it->second[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    return it->second.data();
}

namespace {

// True when every byte is below 0x80, eight at a time.
bool IsAscii(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

}  // namespace

template <class Char>
bool WildcardMatcher::MatchesAt(Segment& segment, const Char* at) {
    // The caller must have made sure that at least items.size() characters follow; there is no
    // bound check here.
    for (std::size_t i = 0; i < segment.items.size(); ++i) {
        const std::uint64_t* mask = MaskFor(segment, static_cast<char32_t>(at[i]));
        if (!((mask[i / 64] >> (i % 64)) & 1)) return false;
    }
    return true;
}

template <class Char>
std::size_t WildcardMatcher::Find(Segment& segment, const Char* cell, std::size_t from,
                                  std::size_t to) {
    // The segment must not be empty, or length - 1 would wrap around. MatchCharacters skips empty
    // ones for this reason.
    const std::size_t length = segment.items.size();
    const std::size_t lastWord = (length - 1) / 64;
    const std::uint64_t lastBit = std::uint64_t{1} << ((length - 1) % 64);
    if constexpr (sizeof(Char) == 1) {
        if (segment.asciiLiteral) {
            const std::string_view range(reinterpret_cast<const char*>(cell) + from, to - from);
            const std::size_t at = range.find(segment.asciiText);
            // The position found is relative to from, so from is added back; the length makes it
            // the end of the occurrence.
            return at == std::string_view::npos ? at : from + at + length;
        }
    }
    if (segment.words == 1) {
        // The usual segment of up to 64 characters: the state stays in a register.
        std::uint64_t state = 0;
        for (std::size_t j = from; j < to; ++j) {
            // Bit i of the state says that items 0 to i match the characters ending at j.
            // Searching "ab" in "xab" gives the states 0, 1 and 2; the last holds lastBit at j =
            // 2, so 3 is returned.
            state = ((state << 1) | 1) & *MaskFor(segment, static_cast<char32_t>(cell[j]));
            if (state & lastBit) return j + 1;
        }
        return std::string_view::npos;
    }
    state_.assign(segment.words, 0);
    for (std::size_t j = from; j < to; ++j) {
        const std::uint64_t* mask = MaskFor(segment, static_cast<char32_t>(cell[j]));
        std::uint64_t carry = 1;  // a match may start at every character
        for (std::size_t w = 0; w < segment.words; ++w) {
            const std::uint64_t old = state_[w];
            state_[w] = ((old << 1) | carry) & mask[w];
            // The top bit moves into the lowest bit of the next word. A segment of 65 items thus
            // ends in bit 0 of word 1.
            carry = old >> 63;
        }
        if (state_[lastWord] & lastBit) return j + 1;
    }
    return std::string_view::npos;
}

template <class Char>
bool WildcardMatcher::MatchCharacters(const Char* cell, std::size_t n) {
    Segment& head = segments_.front();
    if (!hasStar_) return n == head.items.size() && MatchesAt(head, cell);

    // Between the fixed head and tail, each middle segment at its leftmost place: a later
    // place never leaves more room for the segments after it.
    Segment& tail = segments_.back();
    const std::size_t headLength = head.items.size();
    const std::size_t tailLength = tail.items.size();
    // Head and tail may not share characters: ab*ba needs at least four, so "aba" fails here.
    if (n < headLength + tailLength) return false;
    if (!MatchesAt(head, cell) || !MatchesAt(tail, cell + (n - tailLength))) return false;
    std::size_t pos = headLength;
    const std::size_t end = n - tailLength;
    for (std::size_t i = 1; i + 1 < segments_.size(); ++i) {
        // Two stars in a row leave an empty segment between them, which asks for nothing.
        if (segments_[i].items.empty()) continue;
        pos = Find(segments_[i], cell, pos, end);
        if (pos == std::string_view::npos) return false;
    }
    // Whatever lies between the last placed segment and the tail belongs to the last star.
    return true;
}

bool WildcardMatcher::Matches(std::string_view cell) {
    // Most cells are ASCII, where a byte is a character: no decoding, no copy.
    if (IsAscii(cell))
        return MatchCharacters(reinterpret_cast<const unsigned char*>(cell.data()), cell.size());
    cell_.clear();
    for (std::size_t pos = 0; pos < cell.size();) {
        const auto b = static_cast<unsigned char>(cell[pos]);
        if (b < 0x80) {
            cell_.push_back(b);
            ++pos;
            continue;
        }
        const utf8::Decoded d = utf8::DecodeAt(cell, pos);
        // The pattern engine never matches across bytes that are not UTF-8, and every
        // pattern spans the whole cell.
        if (d.invalid) return false;
        cell_.push_back(d.codePoint);
        pos += d.length;
    }
    return MatchCharacters(cell_.data(), cell_.size());
}

}  // namespace varnolt
