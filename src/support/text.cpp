/*
 * Works on UTF-8 text passed in as views: picking and replacing delimited tokens, replacing text,
 * searching past quotes, expanding environment references and cutting by characters. The token
 * functions that need a position go through LocateToken, which steps from one delimiter to the
 * next with FindDelimiter, while the character functions turn character counts into byte offsets
 * with the utf8 helpers. Token numbers and character positions count from 1. Bad arguments raise
 * no error here: they give an empty result, a zero or the text unchanged. No state is kept between
 * calls, but ExpandEnvironmentRefs depends on the process environment.
 */
#include "support/text.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "support/utf8.h"

namespace varnolt {

namespace {

// Texts built by repetition or expansion stop growing here; beyond it the input is
// treated as bad and the function's default comes back.
constexpr std::size_t kMaxBuiltText = std::size_t{64} << 20;

// Non-overlapping left-to-right search for the delimiter from pos; npos when absent.
inline std::size_t FindDelimiter(std::string_view text, std::string_view delimiter,
                                 std::size_t pos) {
    if (delimiter.size() == 1) {
        // After a trailing delimiter pos equals the size; leaving here also keeps the unsigned
        // length below from wrapping if pos lies beyond the end.
        if (pos >= text.size()) return std::string_view::npos;
        const void* hit = std::memchr(text.data() + pos, delimiter[0], text.size() - pos);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
                   : std::string_view::npos;
    }
    return text.find(delimiter, pos);
}

// Span of token n (1-based) as [start, end); found = false when there are fewer tokens.
// `count` receives the number of tokens seen (the total when not found).
struct TokenSpan {
    bool found = false;
    std::size_t start = 0;
    std::size_t end = 0;
    int count = 0;
};

// Needs n of at least 1 and a delimiter that is not empty: an empty one would match at start again
// and again without advancing. Callers check both first. Adjacent delimiters enclose an empty
// token, and a trailing one is followed by an empty token, so "a;" has a second token at [2, 2).
TokenSpan LocateToken(std::string_view text, int n, std::string_view delimiter) {
    TokenSpan span;
    std::size_t start = 0;
    for (;;) {
        const std::size_t hit = FindDelimiter(text, delimiter, start);
        // Counted before the test for n, so when the text runs out the count is the total, which
        // ReplaceToken needs for its padding.
        ++span.count;
        const std::size_t end = hit == std::string_view::npos ? text.size() : hit;
        if (span.count == n) {
            span.found = true;
            span.start = start;
            span.end = end;
            return span;
        }
        if (hit == std::string_view::npos) return span;
        start = hit + delimiter.size();
    }
}

}  // namespace

// --- tokens ---

std::string_view ExtractTokenView(std::string_view text, int n, std::string_view delimiter) {
    // The result points into text and lives no longer than its characters do. An empty token and a
    // missing one look the same to the caller.
    if (n < 1 || text.empty() || delimiter.empty()) return {};
    const TokenSpan span = LocateToken(text, n, delimiter);
    if (!span.found) return {};
    return text.substr(span.start, span.end - span.start);
}

std::string ExtractToken(std::string_view text, int n, std::string_view delimiter) {
    return std::string(ExtractTokenView(text, n, delimiter));
}

std::string TokenRange(std::string_view text, int first, std::string_view delimiter, int last) {
    if (text.empty() || delimiter.empty() || first < 1) return {};
    if (last != 0 && last < first) return {};
    const TokenSpan from = LocateToken(text, first, delimiter);
    if (!from.found) return {};
    // A last of 0 means through the end of the text, later delimiters included.
    if (last == 0 || last == first) {
        return std::string(
            text.substr(from.start, last == 0 ? std::string_view::npos : from.end - from.start));
    }
    // Continue from the end of token `first` to the occurrence ending token `last`.
    std::size_t end = from.end;
    // With "a;b;c;d", first 2 and last 3, end starts at 3, the search from 4 hits 5, and the
    // result is "b;c". When last exceeds the number of tokens, end stops at the text size and the
    // range is simply shorter.
    for (int k = first; k < last && end < text.size(); ++k) {
        const std::size_t hit = FindDelimiter(text, delimiter, end + delimiter.size());
        end = hit == std::string_view::npos ? text.size() : hit;
    }
    return std::string(text.substr(from.start, end - from.start));
}

int TokenCount(std::string_view text, std::string_view delimiter) {
    // Empty text counts as no tokens here, although LocateToken would see one empty token in it.
    if (text.empty()) return 0;
    if (delimiter.empty()) return 1;
    int count = 1;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = FindDelimiter(text, delimiter, pos);
        if (hit == std::string_view::npos) return count;
        if (count == std::numeric_limits<int>::max()) return count;
        ++count;
        pos = hit + delimiter.size();
    }
}

std::string ReplaceToken(std::string_view text, std::string_view value, int n,
                         std::string_view delimiter) {
    // Tested before the delimiter check, so setting the first token of an empty text works even
    // with an empty delimiter.
    if (n == 1 && text.empty()) return std::string(value);
    if (n < 1 || delimiter.empty()) return {};
    const TokenSpan span = LocateToken(text, n, delimiter);
    std::string result;
    if (span.found) {
        result.reserve(text.size() - (span.end - span.start) + value.size());
        result.append(text.substr(0, span.start));
        result.append(value);
        result.append(text.substr(span.end));
        return result;
    }
    // Missing tokens are made up with delimiters: for "a;b" and n = 5 the count is 2, so three are
    // added and the result is "a;b;;;" followed by the value.
    const std::size_t pads = static_cast<std::size_t>(n - span.count);
    // Dividing the limit instead of multiplying pads keeps the check itself from overflowing.
    if (pads > kMaxBuiltText / delimiter.size()) return {};
    result.reserve(text.size() + pads * delimiter.size() + value.size());
    result.append(text);
    for (std::size_t i = 0; i < pads; ++i) result.append(delimiter);
    result.append(value);
    return result;
}

// --- replacement and search ---

std::string ReplaceText(std::string_view text, std::string_view pattern,
                        std::string_view replacement, int count) {
    // A negative count changes nothing; zero replaces every match in one pass; a positive count is
    // the number of successive replacements.
    if (count < 0 || pattern.empty() || text.empty()) return std::string(text);
    std::string result;
    if (count == 0) {
        std::size_t pos = 0;
        for (;;) {
            const std::size_t hit = text.find(pattern, pos);
            if (hit == std::string_view::npos) break;
            result.append(text.substr(pos, hit - pos));
            result.append(replacement);
            if (result.size() > kMaxBuiltText) return std::string(text);
            // Continues behind the match in the source text, so inserted text is not searched
            // again. Replacing "ab" by "b" in "aab" gives "ab" here, while a count of 2 goes on to
            // "b".
            pos = hit + pattern.size();
        }
        result.append(text.substr(pos));
        return result;
    }
    // Each step works on the result of the previous one. Text before the last match is
    // unchanged, so a new match cannot start earlier than pattern.size() - 1 bytes before
    // the inserted replacement.
    result.assign(text);
    std::size_t from = 0;
    for (int step = 0; step < count; ++step) {
        const std::size_t hit = result.find(pattern, from);
        if (hit == std::string::npos) break;
        result.replace(hit, pattern.size(), replacement);
        if (result.size() > kMaxBuiltText) return std::string(text);
        // Backs up far enough to catch a match that the replacement completes with the bytes
        // before it. In "aab" the hit at 1 sets from to 0, where the new "ab" begins.
        from = hit >= pattern.size() - 1 ? hit - (pattern.size() - 1) : 0;
    }
    return result;
}

std::string ReplaceAll(std::string_view text, std::string_view pattern,
                       std::string_view replacement) {
    return ReplaceText(text, pattern, replacement, 0);
}

// Makes one full pass over the text for each character of from, so a later pair also changes what
// an earlier one produced: from "ab" to "bc" turns "a" into "b" and then into "c".
std::string TranslateChars(std::string_view text, std::string_view from, std::string_view to) {
    std::string current(text);
    std::size_t fromPos = 0;
    std::size_t toPos = 0;
    while (fromPos < from.size()) {
        const auto f = utf8::DecodeAt(from, fromPos);
        const std::string_view fromChar = from.substr(fromPos, f.length);
        fromPos += f.length;
        // Stays empty once to has run out, so the remaining characters of from are deleted from
        // the text.
        std::string_view toChar;
        if (toPos < to.size()) {
            const auto t = utf8::DecodeAt(to, toPos);
            toChar = to.substr(toPos, t.length);
            toPos += t.length;
        }
        // Replace whole characters only: a match must start on a character boundary.
        std::string next;
        next.reserve(current.size());
        std::size_t pos = 0;
        while (pos < current.size()) {
            const auto c = utf8::DecodeAt(current, pos);
            const std::string_view ch = std::string_view(current).substr(pos, c.length);
            if (ch == fromChar) {
                next.append(toChar);
            } else {
                next.append(ch);
            }
            pos += c.length;
        }
        current.swap(next);
    }
    return current;
}

std::string UnescapeControls(std::string_view text) {
    // Codes are matched without regard to what follows them: "#130" becomes a carriage return and
    // "0", and "#95" a tab and "5".
    std::string result = ReplaceAll(text, "#13", "\r");
    result = ReplaceAll(result, "#09", "\t");
    return ReplaceAll(result, "#9", "\t");
}

// Returns the 1-based byte position of the first match, or 0 for none. Searching for "{" in a "{"
// { skips the quoted brace at index 3 and returns 7 for the one at index 6.
int FindOutsideQuotes(std::string_view pattern, std::string_view text, bool apostrophes) {
    if (pattern.empty() || text.empty()) return 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A NUL byte ends the search, even inside quotes.
        if (c == '\0') return 0;
        // An unclosed quote hides the rest of the text. There is no escape sign: the next equal
        // quote closes it.
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        // Comes before the pattern test, so a pattern that begins with an active quote sign is not
        // found.
        if (c == '"' || (apostrophes && c == '\'')) {
            quote = c;
            continue;
        }
        if (c == pattern[0] && text.substr(i, pattern.size()) == pattern) {
            if (i + 1 > static_cast<std::size_t>(std::numeric_limits<int>::max())) return 0;
            return static_cast<int>(i + 1);
        }
    }
    return 0;
}

std::string ExpandEnvironmentRefs(std::string_view input) {
    // One pass from left to right over the text as given: each "%name%" is replaced by
    // the value, and the value is copied as it stands, so a "%" inside it neither pairs
    // with a later sign of the text nor makes a reference of its own. An unset variable
    // and an empty name give nothing; a last "%" without a partner stays.
    std::string text;
    text.reserve(input.size());
    std::size_t pos = 0;
    while (pos < input.size()) {
        const std::size_t open = input.find('%', pos);
        if (open == std::string_view::npos) break;
        const std::size_t close = input.find('%', open + 1);
        if (close == std::string_view::npos) break;
        text.append(input, pos, open - pos);
        // Signs pair strictly from the left: in "50% of %HOME%" the first name is " of ", and with
        // no such variable set the result is "50HOME%".
        const std::string name(input.substr(open + 1, close - open - 1));
        // getenv reads up to the first NUL and would look up a shortened name, and "=" separates
        // name from value in the environment. Such references are dropped like unset ones.
        if (!name.empty() && name.find('\0') == std::string::npos &&
            name.find('=') == std::string::npos) {
            if (const char* value = std::getenv(name.c_str())) text.append(value);
        }
        pos = close + 1;
    }
    // An unpaired "%" left pos before it, so the sign is copied along with the tail.
    text.append(input, pos);
    return text;
}

// --- small helpers ---

std::size_t Utf8Length(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t len = utf8::SequenceLength(text, pos);
        // A zero length from SequenceLength still moves on by one byte, so the loop ends and that
        // byte counts as one character.
        pos += len ? len : 1;
        ++count;
    }
    return count;
}

bool IsEmptyText(std::string_view text) {
    return text.empty();
}

std::string LeftText(std::string_view text, int n) {
    // Zero gives an empty text here, whereas a count of 0 in CopyText means the whole rest.
    if (n <= 0) return {};
    return std::string(text.substr(0, utf8::OffsetOfChar(text, static_cast<std::size_t>(n))));
}

std::string CopyText(std::string_view text, int from, int count) {
    if (count < 0) return {};
    // A start below 1 is moved to 1 without shortening count: from -2 with count 3 still takes the
    // first three characters.
    if (from < 1) from = 1;
    const std::size_t start = utf8::OffsetOfChar(text, static_cast<std::size_t>(from - 1));
    if (start >= text.size()) return {};
    const std::string_view rest = text.substr(start);
    if (count == 0) return std::string(rest);
    return std::string(rest.substr(0, utf8::OffsetOfChar(rest, static_cast<std::size_t>(count))));
}

// Strips control characters as well as spaces. The casts to unsigned matter where char is signed:
// bytes of non-ASCII letters would be negative and be trimmed too.
std::string TrimText(std::string_view text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
    return std::string(text.substr(b, e - b));
}

bool SameTextExact(std::string_view a, std::string_view b) {
    return a == b;
}

std::string AsciiLowerText(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        // Bytes of multi-byte UTF-8 characters lie outside A..Z, so letters such as Cyrillic ones
        // keep their case.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// Unlike the bare conditional operator, a call evaluates both alternatives first, so neither may
// depend on the condition to be valid.
std::string ChooseText(bool condition, std::string_view a, std::string_view b) {
    return std::string(condition ? a : b);
}

int ChooseInt(bool condition, int a, int b) {
    return condition ? a : b;
}

std::string RepeatText(std::string_view text, int n) {
    if (n <= 0 || text.empty()) return {};
    // Written as a division so that the product cannot overflow before it is compared; a result
    // over the limit comes back empty, not cut short.
    if (static_cast<std::size_t>(n) > kMaxBuiltText / text.size()) return {};
    std::string result;
    result.reserve(text.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) result.append(text);
    return result;
}

// Takes the array by value: a caller's array stays as it was unless moved in, and the extended one
// is the return value.
TextArray AppendText(TextArray array, std::string_view text) {
    array.emplace_back(text);
    return array;
}

}  // namespace varnolt
