/*
 * Turns the text of a row filter into a list of conditions and tests tab-separated lines against
 * them. Compile puts a one-byte code in place of each operator outside quotes, then cuts the text
 * into words: field, operator, one or two values, link. MatchRow walks the conditions in order,
 * compares by field type and hands the like operators to MatchLike, which builds a wildcard
 * matcher or a PCRE2 pattern on first use. These are kept by condition index, so Release drops
 * both lists together. Matching writes to the caches and to scratch_, so one object must not match
 * on two threads at once.
 */
#include "table/compiled_filter.h"

// PCRE2 needs this before its header; it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

#include "support/text.h"
#include "table/wildcard_match.h"

namespace varnolt {

namespace {

constexpr std::string_view kFilterDateFormat = "DD.MM.YYYY";

// Indexed by operator code, so the order must follow the Op constants. A text that contains
// another must also stand after it, because Compile replaces from the last entry to the first.
constexpr std::array<std::string_view, 15> kOperatorTexts = {
    "",        "=",           "<",        ">",        "<>",           "<=",
    ">=",      "like",        "likecase", "not like", "not likecase", "between",
    "inrange", "not between", "outrange",
};

bool IsLikeCode(int code) {
    return code >= OpLike && code <= OpNotLikeCase;
}

// Replaces every occurrence of pattern that starts outside a quoted section ('...' or
// "...") by the single byte code. Like the quote-aware search it mirrors, the walk ends at
// a zero byte.
void ReplaceOutsideQuotes(std::string& text, std::string_view pattern, char code) {
    std::string out;
    out.reserve(text.size());
    char quote = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != '\0';) {
        const char ch = text[i];
        if (quote) {
            // A doubled quote inside a value closes the section and reopens it at once, so nothing
            // between is exposed to replacement.
            if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (std::string_view(text).substr(i, pattern.size()) == pattern) {
            out += code;
            i += pattern.size();
            continue;
        }
        out += ch;
        ++i;
    }
    // Copies whatever follows a zero byte unchanged; after a full walk there is nothing left to
    // add.
    out.append(text, i, std::string::npos);
    text = std::move(out);
}

std::string_view TrimView(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

// The text up to the first space outside quotes; rest keeps what follows that space.
std::string_view TakeWord(std::string_view& rest) {
    // The position is 1-based: for "a b" it is 2, so the word is one byte and two are removed. A
    // space at the very front gives an empty word, hence words inside a condition are parted by
    // exactly one space.
    const int pos = FindOutsideQuotes(" ", rest, true);
    if (pos <= 0) {
        const std::string_view word = rest;
        rest = {};
        return word;
    }
    const std::string_view word = rest.substr(0, static_cast<std::size_t>(pos) - 1);
    rest.remove_prefix(static_cast<std::size_t>(pos));
    return word;
}

// 'it''s' gives it's; a word without a leading quote, or never closed, stays as it is.
std::string Unquote(std::string_view word) {
    // Double quotes hold a word together for TakeWord but remain part of the value; only
    // apostrophes are removed here.
    if (word.empty() || word.front() != '\'') return std::string(word);
    std::string value;
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (word[i] != '\'') {
            value += word[i];
        } else if (i + 1 < word.size() && word[i + 1] == '\'') {
            value += '\'';
            ++i;
        } else {
            // Anything after the closing apostrophe in the same word is dropped.
            return value;
        }
    }
    return std::string(word);
}

// Drops the last character (a whole UTF-8 sequence).
void DropLastCharacter(std::string& text) {
    if (text.empty()) return;
    // Steps back over continuation bytes to the lead byte: in 61 D0 96 it stops at D0 and only 61
    // is kept.
    std::size_t end = text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // A stray continuation byte without its lead byte counts as one character.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0xC0 && end != text.size() - 1) {
        end = text.size() - 1;
    }
    text.resize(end);
}

// In these locales strcoll orders by bytes, so the callers can compare views directly and save the
// zero-terminated copies. The null argument only queries the locale.
bool ByteOrderCollation() {
    const char* name = std::setlocale(LC_COLLATE, nullptr);
    if (!name) return true;
    const std::string_view n(name);
    return n == "C" || n == "POSIX" || n.starts_with("C.");
}

// A word of the compiled text as the person wrote it: the operator codes back as their texts.
std::string AsWritten(std::string_view word) {
    std::string text;
    for (const char ch : word) {
        const auto code = static_cast<unsigned char>(ch);
        if (code >= OpEqual && code <= OpOutRange)
            text += kOperatorTexts[code];
        else
            text += ch;
    }
    return text;
}

// strcoll and compare promise only the sign of their result, not its size.
int Sign(int value) {
    return (value > 0) - (value < 0);
}

// The ordered comparisons on the signs of c against x and of c against y (y only when
// the operator needs it).
template <class CompareY>
bool MatchOrder(int code, int cx, CompareY cy) {
    switch (code) {
        case OpEqual:
            return cx == 0;
        case OpLess:
            return cx < 0;
        case OpGreater:
            return cx > 0;
        case OpNotEqual:
            return cx != 0;
        case OpLessEqual:
            return cx <= 0;
        case OpGreaterEqual:
            return cx >= 0;
        case OpBetween:
            // between includes its bounds and inrange does not: with bounds 3 and 7, the value 7
            // is between but not in range. The two negated operators are the exact complements, so
            // 7 also satisfies outrange.
            return cx >= 0 && cy() <= 0;
        case OpInRange:
            return cx > 0 && cy() < 0;
        case OpNotBetween:
            return cx < 0 || cy() > 0;
        case OpOutRange:
            return cx <= 0 || cy() >= 0;
        default:
            return false;
    }
}

// The same operators on numbers. A NaN in c fails every one of them except <>.
template <class T>
bool MatchValues(int code, T c, T x, T y) {
    switch (code) {
        case OpEqual:
            return c == x;
        case OpLess:
            return c < x;
        case OpGreater:
            return c > x;
        case OpNotEqual:
            return c != x;
        case OpLessEqual:
            return c <= x;
        case OpGreaterEqual:
            return c >= x;
        case OpBetween:
            return x <= c && c <= y;
        case OpInRange:
            return x < c && c < y;
        case OpNotBetween:
            return c < x || c > y;
        case OpOutRange:
            return c <= x || c >= y;
        // A like operator on an integer, float or date column ends here, so that condition is
        // false for every line.
        default:
            return false;
    }
}

// strcoll needs terminated strings, which views need not be. The caller supplies the buffers so
// that a second comparison can reuse their memory; bytes after an embedded zero do not count.
int CollateViews(std::string_view a, std::string_view b, std::string& bufA, std::string& bufB) {
    bufA.assign(a);
    bufB.assign(b);
    return Sign(std::strcoll(bufA.c_str(), bufB.c_str()));
}

// Column (1-based) of a line, as ExtractTokenView gives it for a tab, one memchr a column.
std::string_view CellOf(std::string_view line, int column) {
    // An empty view may have a null pointer, which must not reach memchr.
    if (column < 1 || line.empty()) return {};
    const char* p = line.data();
    const char* const end = p + line.size();
    for (int k = 1; k < column; ++k) {
        const void* tab = std::memchr(p, '\t', static_cast<std::size_t>(end - p));
        // The line has fewer columns than asked for; the missing one reads as an empty cell.
        if (!tab) return {};
        p = static_cast<const char*>(tab) + 1;
    }
    const void* tab = std::memchr(p, '\t', static_cast<std::size_t>(end - p));
    const char* stop = tab ? static_cast<const char*>(tab) : end;
    return {p, static_cast<std::size_t>(stop - p)};
}

// TextToInt, with the usual cell (a few digits) read without the general parse.
int CellInt(std::string_view cell) {
    // Nine digits reach at most 999999999, which fits an int; ten could overflow. Signs, blanks
    // and anything else that is no digit go to the general parse.
    if (cell.empty() || cell.size() > 9) return TextToInt(cell);
    int value = 0;
    for (const char c : cell) {
        if (c < '0' || c > '9') return TextToInt(cell);
        value = value * 10 + (c - '0');
    }
    return value;
}

// Bytes compare as unsigned, which for valid UTF-8 is the order of the code points.
int CompareBytes(std::string_view a, std::string_view b) {
    return Sign(a.compare(b));
}

// A date cell as the filter counts it: days since 1899-12-31, 0 for none.
std::int64_t FilterDay(std::string_view cell) {
    const double date = std::ceil(TextToDate(cell, kFilterDateFormat));
    // Written as a negated range so that a NaN fails it too; converting such a value to an integer
    // would be undefined.
    if (!(date > -1e15 && date < 1e15)) return 0;
    const auto day = static_cast<std::int64_t>(date);
    // 01.01.1900 is 2 days after 1899-12-30 and becomes 1. 31.12.1899 becomes 0, the same as no
    // date.
    return day == 0 ? 0 : day - 1;
}

}  // namespace

std::string_view FilterOperatorText(int code) {
    if (code < OpEqual || code > OpOutRange) return {};
    return kOperatorTexts[static_cast<std::size_t>(code)];
}

// Builds an anchored expression, so the value must cover the whole cell: a?b* without case gives
// (?i)^a.{1}b.*$. The question mark stands for exactly one character, the asterisk for any number,
// including none.
std::string LikeToPattern(std::string_view value, bool caseless) {
    std::string pattern = caseless ? "(?i)^" : "^";
    for (const char ch : value) {
        switch (ch) {
            case '?':
                pattern += ".{1}";
                break;
            case '*':
                pattern += ".*";
                break;
            case '.':
                // A one-character class takes away the special meaning of the character inside it.
                pattern += "[.]{1}";
                break;
            case '(':
                pattern += "[(]{1}";
                break;
            case ')':
                pattern += "[)]{1}";
                break;
            case '{':
                pattern += "[{]{1}";
                break;
            case '[':
                pattern += "[[]{1}";
                break;
            default:
                pattern += ch;
        }
    }
    pattern += '$';
    return pattern;
}

// Asks for the locale on each call, whereas MatchRow uses the answer Compile stored. The
// comparison with y runs only if a range operator still needs it.
bool MatchString(int code, std::string_view c, std::string_view x, std::string_view y) {
    if (ByteOrderCollation()) {
        return MatchOrder(code, CompareBytes(c, x), [&] { return CompareBytes(c, y); });
    }
    std::string a, b;
    const int cx = CollateViews(c, x, a, b);
    return MatchOrder(code, cx, [&] { return CollateViews(c, y, a, b); });
}

bool MatchInteger(int code, std::int64_t c, std::int64_t x, std::int64_t y) {
    return MatchValues(code, c, x, y);
}

bool MatchFloat(int code, double c, double x, double y) {
    return MatchValues(code, c, x, y);
}

// The like patterns of one filter, compiled on first use, and the one match block they
// share.
struct CompiledFilter::Patterns {
    // Both vectors run parallel to conditions_. A used slot holds either a matcher in wildcards or
    // a code here, never both.
    std::vector<pcre2_code*> codes;
    std::vector<std::unique_ptr<WildcardMatcher>> wildcards;
    pcre2_match_data* matchData = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jitStack = nullptr;

    // The PCRE2 free functions accept null, so a filter that never needed a pattern goes the same
    // way.
    ~Patterns() {
        for (pcre2_code* code : codes) pcre2_code_free(code);
        pcre2_match_data_free(matchData);
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(jitStack);
    }

    // The defaults (32 KiB of JIT stack, a nesting depth of ten million) are made for short
    // subjects; a comment may hold a whole log. The step limit stays, so a pattern that
    // backtracks without end still ends with an error.
    void MakeContext() {
        // One context serves all patterns of the filter, so later calls find it ready.
        if (context) return;
        context = pcre2_match_context_create(nullptr);
        jitStack = pcre2_jit_stack_create(32 * 1024, kJitStackLimit, nullptr);
        // With a null callback the last argument is itself the stack. Where PCRE2 has no JIT
        // support the creation returns null, and matching runs in the interpreter under the two
        // limits below.
        if (jitStack) pcre2_jit_stack_assign(context, nullptr, jitStack);
        pcre2_set_depth_limit(context, 0xFFFFFFFFu);
        pcre2_set_heap_limit(context, kHeapLimitKib);
    }
    // An upper bound, not a reservation: the stack starts at 32 KiB and may grow to 64 MiB.
    static constexpr std::size_t kJitStackLimit = 64u << 20;
    static constexpr std::uint32_t kHeapLimitKib = 0xFFFFFFFFu;
};

namespace {

[[noreturn]] void ThrowPatternError(int error, std::size_t offset, bool compiling) {
    PCRE2_UCHAR message[256];
    // A negative result means there is no complete message for this code, so the bare number is
    // shown.
    if (pcre2_get_error_message(error, message, sizeof message) < 0) {
        std::snprintf(reinterpret_cast<char*>(message), sizeof message, "error %d", error);
    }
    std::string text = reinterpret_cast<const char*>(message);
    // The offset counts in the expression LikeToPattern built, prefix included, not in the value
    // the person typed.
    if (compiling) text += " at offset " + std::to_string(offset);
    throw TableError(TableError::Kind::Pattern, text);
}

}  // namespace

// The constructor and destructor are defined here because Patterns is complete only in this
// source, and deleting it needs the full type.
CompiledFilter::CompiledFilter() = default;
CompiledFilter::~CompiledFilter() = default;

// Leaves a filter without conditions, which MatchRow answers with true for every line.
void CompiledFilter::Release() {
    patterns_.reset();
    conditions_.clear();
    inverted_ = false;
}

// Replaces the former filter entirely. It throws for an unknown field or an absent operator; the
// conditions read before that stay until the next Release or Compile.
void CompiledFilter::Compile(const RecordStore& table, std::string_view text) {
    Release();
    // Fixed once here, so every row is compared in the same way and no cell costs a locale query.
    bytewiseCollation_ = ByteOrderCollation();
    std::string source(text);
    // Only a "not (" at the very start negates the whole filter. The last character is taken as
    // its closing parenthesis.
    if (source.starts_with("not (")) {
        inverted_ = true;
        source.erase(0, 5);
        DropLastCharacter(source);
    }
    // Longer operator texts first, so "not like" is not read as "like".
    for (int code = OpOutRange; code >= OpEqual; --code) {
        // In "price >= 10" the two characters become the single code 6. Were ">" replaced first, a
        // code 3 followed by "=" would be left. A code is never matched again, as no operator text
        // contains control bytes.
        ReplaceOutsideQuotes(source, kOperatorTexts[static_cast<std::size_t>(code)],
                             static_cast<char>(code));
    }

    std::string_view rest = source;
    // The codes lie below 0x20, so trimming also removes one at the very end: a filter that stops
    // after its operator reaches the check for an empty operator below.
    for (rest = TrimView(rest); !rest.empty(); rest = TrimView(rest)) {
        FilterCondition condition;
        condition.field = std::string(TakeWord(rest));
        const int field = table.FieldIndex(condition.field);
        if (field < 0) throw TableError::FieldNotFound(AsWritten(condition.field));
        condition.type = table.Fields()[static_cast<std::size_t>(field)].type;
        condition.column = table.Fields()[static_cast<std::size_t>(field)].column;

        const std::string_view op = TakeWord(rest);
        if (op.empty()) {
            throw TableError(TableError::Kind::Syntax, "В условии фильтра для поля '" +
                                                           AsWritten(condition.field) +
                                                           "' не указана операция сравнения.");
        }
        condition.op = static_cast<unsigned char>(op.front());

        condition.value1 = Unquote(TakeWord(rest));
        if (IsLikeCode(condition.op)) {
            const bool caseless = condition.op == OpLikeCase || condition.op == OpNotLikeCase;
            // WildcardMatcher works from the value as written, PCRE2 from the expression, so both
            // are kept.
            condition.likeValue = condition.value1;
            condition.value1 = LikeToPattern(condition.value1, caseless);
        }
        // The codes above OpNotLikeCase are the four range operators; a new operator with a single
        // value must not be numbered among them.
        if (condition.op > OpNotLikeCase) {
            TakeWord(rest);  // the "and" between the two bounds
            condition.value2 = Unquote(TakeWord(rest));
        }
        const std::string_view link = TakeWord(rest);
        // Only lower-case "and" and "or" link. Any other word, or none, gives LinkEnd, at which
        // MatchRow stops.
        condition.link = link == "and" ? LinkAnd : link == "or" ? LinkOr : LinkEnd;

        // Numbers are parsed once here instead of for every row. For a date column the value is a
        // day number on the scale of FilterDay.
        if (condition.type == FieldType::Float) {
            condition.float1 = TextToFloat(condition.value1);
            condition.float2 = TextToFloat(condition.value2);
        } else if (!IsLikeCode(condition.op)) {
            condition.int1 = TextToInt(condition.value1);
            condition.int2 = TextToInt(condition.value2);
        }
        conditions_.push_back(std::move(condition));
    }
}

// Tests one cell against the like value of condition index, which must be below
// conditions_.size(). The caller applies the "not" of the negated operators.
bool CompiledFilter::MatchLike(std::size_t index, std::string_view cell) {
    // The usual case, after the first row: a wildcard matcher made for this condition.
    if (patterns_ && index < patterns_->wildcards.size() && patterns_->wildcards[index])
        return patterns_->wildcards[index]->Matches(cell);
    if (!patterns_) patterns_ = std::make_unique<Patterns>();
    // Sized for all conditions at once, so the references taken below stay valid.
    if (patterns_->codes.size() < conditions_.size()) {
        patterns_->codes.resize(conditions_.size(), nullptr);
    }
    if (patterns_->wildcards.size() < conditions_.size())
        patterns_->wildcards.resize(conditions_.size());
    const FilterCondition& condition = conditions_[index];
    std::unique_ptr<WildcardMatcher>& wildcard = patterns_->wildcards[index];
    if (!wildcard && !patterns_->codes[index] && WildcardMatcher::Suits(condition.likeValue)) {
        const bool caseless = condition.op == OpLikeCase || condition.op == OpNotLikeCase;
        wildcard = std::make_unique<WildcardMatcher>(condition.likeValue, caseless);
    }
    if (wildcard) return wildcard->Matches(cell);

    pcre2_code*& code = patterns_->codes[index];
    if (!code) {
        const std::string& pattern = condition.value1;
        int error = 0;
        PCRE2_SIZE offset = 0;
        // DOTALL lets an asterisk run across line breaks, and DOLLAR_ENDONLY stops $ from matching
        // before a final one, so the whole cell is covered. MATCH_INVALID_UTF lets a cell with
        // broken UTF-8 be searched instead of ending in an error.
        code =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY,
                          &error, &offset, nullptr);
        if (!code) ThrowPatternError(error, offset, true);
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter
        // One offset pair is enough, since only whether it matched is asked, and each match may
        // overwrite the last.
        if (!patterns_->matchData) patterns_->matchData = pcre2_match_data_create(1, nullptr);
        patterns_->MakeContext();
    }
    // Gives PCRE2 a real address when the empty cell's view has a null pointer.
    static const char kEmpty = 0;
    const char* subject = cell.empty() ? &kEmpty : cell.data();
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), cell.size(), 0, 0,
                               patterns_->matchData, patterns_->context);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    // Reaching a limit is an error, not a mismatch: it throws, so a row is not silently left out.
    if (rc < 0) ThrowPatternError(rc, 0, false);
    return true;
}

bool CompiledFilter::MatchRow(std::string_view line) {
    bool result = true;
    for (std::size_t i = 0; i < conditions_.size(); ++i) {
        const FilterCondition& c = conditions_[i];
        const std::string_view cell = CellOf(line, c.column);
        switch (c.type) {
            case FieldType::String:
                if (IsLikeCode(c.op)) {
                    const bool matched = MatchLike(i, cell);
                    result = (c.op == OpNotLike || c.op == OpNotLikeCase) ? !matched : matched;
                } else if (bytewiseCollation_) {
                    result = MatchOrder(c.op, CompareBytes(cell, c.value1),
                                        [&] { return CompareBytes(cell, c.value2); });
                } else {
                    // The copy of the cell also serves the second bound, and its memory is reused
                    // from row to row.
                    scratch_.assign(cell);
                    const int cx = Sign(std::strcoll(scratch_.c_str(), c.value1.c_str()));
                    result = MatchOrder(c.op, cx, [&] {
                        return Sign(std::strcoll(scratch_.c_str(), c.value2.c_str()));
                    });
                }
                break;
            case FieldType::Integer:
                result = MatchInteger(c.op, CellInt(cell), c.int1, c.int2);
                break;
            case FieldType::Float:
                result = MatchFloat(c.op, TextToFloat(cell), c.float1, c.float2);
                break;
            case FieldType::Date:
                result = MatchInteger(c.op, FilterDay(cell), c.int1, c.int2);
                break;
            default:
                result = false;
        }
        // No results are combined: the walk goes on only while the outcome is open, so the last
        // result is that of the whole. Grouping therefore runs from the right, and "a and b or c"
        // means a and (b or c): with a false, c is not looked at.
        if (c.link == LinkEnd || (c.link == LinkAnd && !result) || (c.link == LinkOr && result)) {
            break;
        }
    }
    // The negation covers the whole chain, not its first condition. "not ()" has no conditions, so
    // the initial true turns into false for every line.
    return inverted_ ? !result : result;
}

}  // namespace varnolt
