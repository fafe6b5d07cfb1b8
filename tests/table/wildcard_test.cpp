// Like patterns of literal text, * and ?: the one-pass matcher gives the pattern engine's
// answers, and no cell is too long for it.
#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <random>
#include <string>
#include <vector>

#include "table/compiled_filter.h"
#include "table/record_store.h"
#include "table/wildcard_match.h"

namespace varnolt {
namespace {

// The answer of the regular expression the filter makes of a like value, with the
// filter's own options.
bool EngineMatches(std::string_view likeValue, bool caseless, std::string_view cell) {
    const std::string pattern = LikeToPattern(likeValue, caseless);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY,
                      &error, &offset, nullptr);
    EXPECT_NE(code, nullptr) << pattern;
    if (!code) return false;
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    static const char kEmpty = 0;
    const int rc =
        pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(cell.empty() ? &kEmpty : cell.data()),
                    cell.size(), 0, 0, data, nullptr);
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    EXPECT_TRUE(rc >= 0 || rc == PCRE2_ERROR_NOMATCH) << rc;
    return rc >= 0;
}

TEST(WildcardMatcher, TakesOnlyValuesWithoutOtherPatternCharacters) {
    for (const char* value : {"", "abc", "*a?b*", "a.b(c){d[e", "Привет*", "a b#%&"})
        EXPECT_TRUE(WildcardMatcher::Suits(value)) << value;
    for (const char* value : {"a+b", "a|b", "^a", "a$", "\\w", "a]", "a}", "a\xFF"})
        EXPECT_FALSE(WildcardMatcher::Suits(value)) << value;
}

TEST(WildcardMatcher, AnswersAsThePatternEngineDoes) {
    // Characters whose case the engine folds in more than pairs (k, K and the Kelvin sign;
    // s, S and the long s; the three sigmas), Cyrillic with Ё, the pattern characters,
    // a line break and a byte that is not UTF-8.
    const std::vector<std::string> patternChars = {"a", "A", "б", "Б", "ё", "Ё", "k", "K", "s",
                                                   "ſ", "σ", "Σ", ".", "(", "*", "*", "?", "?"};
    const std::vector<std::string> cellChars = {"a", "A",      "б", "Б",  "ё",   "Ё", "k",
                                                "K", "\u212A", "s", "S",  "ſ",   "σ", "ς",
                                                "Σ", ".",      "(", "\n", "\xFF"};
    std::mt19937 rng(20240615);
    int matches = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string value, cell;
        for (int i = static_cast<int>(rng() % 7); i > 0; --i)
            value += patternChars[rng() % patternChars.size()];
        for (int i = static_cast<int>(rng() % 10); i > 0; --i) {
            const std::size_t pick = rng() % cellChars.size();
            if (pick == cellChars.size() - 1 && rng() % 4 != 0)
                continue;  // invalid bytes now and then
            cell += cellChars[pick];
        }
        for (bool caseless : {false, true}) {
            WildcardMatcher matcher(value, caseless);
            const bool expected = EngineMatches(value, caseless, cell);
            matches += expected;
            ASSERT_EQ(matcher.Matches(cell), expected)
                << "value '" << value << "' cell '" << cell << "' caseless " << caseless;
            ASSERT_EQ(matcher.Matches(cell), expected) << "second use of the same matcher";
        }
    }
    EXPECT_GT(matches, 200);  // the cases reach both answers
}

// ASCII cells take a path of their own (bytes, and a plain search for a segment matched
// with case); longer cells of few letters give the searches many near misses.
TEST(WildcardMatcher, AsciiCellsAnswerAsThePatternEngineDoes) {
    const std::string patternChars = "aAbB.**??";
    const std::string cellChars = "aAbB.\n";
    std::mt19937 rng(7);
    int matches = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string value, cell;
        for (int i = static_cast<int>(rng() % 8); i > 0; --i)
            value += patternChars[rng() % patternChars.size()];
        for (int i = static_cast<int>(rng() % 24); i > 0; --i)
            cell += cellChars[rng() % cellChars.size()];
        for (bool caseless : {false, true}) {
            WildcardMatcher matcher(value, caseless);
            const bool expected = EngineMatches(value, caseless, cell);
            matches += expected;
            ASSERT_EQ(matcher.Matches(cell), expected)
                << "value '" << value << "' cell '" << cell << "' caseless " << caseless;
        }
    }
    EXPECT_GT(matches, 300);
}

TEST(WildcardMatcher, SegmentsLongerThanOneMaskWord) {
    const std::string part(150, 'q');
    const std::string value = "*" + part + "?" + part + "*";
    WildcardMatcher matcher(value, false);
    EXPECT_TRUE(matcher.Matches("xx" + part + "Ж" + part + "yy"));
    EXPECT_FALSE(matcher.Matches("xx" + part + part + "yy"));
    EXPECT_FALSE(matcher.Matches("xx" + part + "Ж" + part.substr(1) + "yy"));
    EXPECT_TRUE(matcher.Matches(part + part + "q"));
}

// A comment of about `size` bytes made of sender-log lines.
std::string LogCell(std::size_t size, std::string_view last) {
    std::string cell;
    while (cell.size() < size) cell += "Error: 550 mail server rejected user a@b.ru, abba\r\n";
    cell += last;
    return cell;
}

TEST(LongCells, AValidPatternNeverFailsOnACellOfUpToOneMegabyte) {
    struct Case {
        const char* filter;
        std::size_t size;
        std::string last;
        bool kept;
    };
    const Case cases[] = {
        {"TEXT like '*a*a*b'", 4'500, "c", false},
        {"TEXT like '*a*a*b'", 4'500, "b", true},
        {"TEXT like '*mail*server*rejected*u'", 10'000, "x", false},
        {"TEXT like '*mail*server*rejected*u'", 10'000, "u", true},
        {"TEXT like '*a*a*b'", 1 << 20, "c", false},
        {"TEXT likecase '*MAIL*SERVER*REJECTED*U'", 1 << 20, "u", true},
        {"TEXT not like '*?*?*?*x'", 1 << 20, "", true},
        {"TEXT like 'Error*abba?\?'", 1 << 20, "", true},
        // Patterns that keep regular-expression characters go to the engine, with room
        // for long cells.
        {"TEXT like '*a|b*'", 1 << 20, "", true},
        {"TEXT like 'Error: \\d+*'", 1 << 20, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " on " + std::to_string(c.size));
        RecordStore table;
        table.DefineField(1, "TEXT", 150, FieldType::String);
        table.Open();
        table.AppendLine(LogCell(c.size, c.last));
        EXPECT_NO_THROW(table.ApplyFilter(c.filter));
        EXPECT_TRUE(table.Active());
        EXPECT_EQ(table.RecordCount(), c.kept ? 1 : 0);
    }
}

}  // namespace
}  // namespace varnolt
