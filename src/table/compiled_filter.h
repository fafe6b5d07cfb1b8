// The filter language of RecordStore::ApplyFilter, compiled once and then matched row by row.
//
// A filter text is a flat list of conditions read strictly from left to right:
//     FIELD op value [and|or FIELD op value ...]
// optionally wrapped as a whole in "not ( ... )". The range operators take two values with
// one word between them: "ST between 0 and 1". Words are split at single spaces outside
// quoted sections; a value is a bare word or a single-quoted text ('' stands for one quote).
// Field names ignore letter case; operators and link words do not. There is no precedence:
// "A and B or C" stops at the first false before an "and" and the first true before an "or".
//
// Like values are patterns: ? is one character, * any run of characters; . ( ) { [ are
// literal; every other regular-expression character keeps its meaning. They are matched
// with PCRE2 against the whole cell (UTF mode, dot matches line breaks, $ only at the very
// end, \w ASCII only; likecase ignores letter case for Latin and Cyrillic). A value of
// literal text, * and ? only is matched by WildcardMatcher instead, in one pass with the
// same answers, since backtracking over a long cell (a sender's log) can exhaust the
// engine's limits; the rest run with a large stack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table/record_store.h"

namespace varnolt {

// Operator codes; a word that is not an operator compiles to its first byte's value,
// which matches nothing.
enum FilterOperator : int {
    OpEqual = 1,
    OpLess = 2,
    OpGreater = 3,
    OpNotEqual = 4,
    OpLessEqual = 5,
    OpGreaterEqual = 6,
    OpLike = 7,
    OpLikeCase = 8,
    OpNotLike = 9,
    OpNotLikeCase = 10,
    OpBetween = 11,
    OpInRange = 12,
    OpNotBetween = 13,
    OpOutRange = 14,
};

// The operator's text, or empty for a code outside 1..14.
std::string_view FilterOperatorText(int code);

enum FilterLink : int { LinkEnd = 0, LinkAnd = 1, LinkOr = 2 };

struct FilterCondition {
    FieldType type = FieldType::String;
    std::string field;  // as written in the text
    int column = 0;
    int op = 0;
    std::string value1;     // quotes removed; for like operators the finished pattern
    std::string likeValue;  // like operators: the value as written, quotes removed
    std::string value2;     // range operators only
    int link = LinkEnd;
    // values converted for integer, float and date fields
    std::int32_t int1 = 0, int2 = 0;
    double float1 = 0, float2 = 0;
};

// Turns a like value (quotes already removed) into the anchored regular expression.
std::string LikeToPattern(std::string_view value, bool caseless);

// The comparisons for operator codes 1..6 and 11..14; any other code gives false.
// MatchString compares in the user's collation (the C library's LC_COLLATE), case-sensitive.
bool MatchString(int code, std::string_view c, std::string_view x, std::string_view y);
bool MatchInteger(int code, std::int64_t c, std::int64_t x, std::int64_t y);
bool MatchFloat(int code, double c, double x, double y);

// A compiled filter. Like patterns are compiled on first use and kept until Release(), so
// a pattern error surfaces while matching, from the first row that reaches that condition.
class CompiledFilter {
public:
    CompiledFilter();
    ~CompiledFilter();
    CompiledFilter(const CompiledFilter&) = delete;
    CompiledFilter& operator=(const CompiledFilter&) = delete;

    // Throws TableError for an unknown field or a condition without operator word.
    void Compile(const RecordStore& table, std::string_view text);
    // Throws TableError (Pattern) when a like pattern does not compile or cannot be matched.
    bool MatchRow(std::string_view line);
    void Release();

    bool Inverted() const { return inverted_; }
    const std::vector<FilterCondition>& Conditions() const { return conditions_; }

private:
    struct Patterns;
    bool MatchLike(std::size_t index, std::string_view cell);

    bool inverted_ = false;
    std::vector<FilterCondition> conditions_;
    std::unique_ptr<Patterns> patterns_;
    bool bytewiseCollation_ = true;
    std::string scratch_;  // cell copy for strcoll, reused across rows
};

}  // namespace varnolt
