/*
 * Pins down string helpers that number tokens from 1, replace text, translate characters, decode
 * control escapes, search outside quotes and expand %NAME% references. The larger tables share one
 * pattern: a case struct holds the arguments and the expected result, TEST_P passes them to the
 * helper, and PrintTo renders the case when it is reported. The other tests call the helpers
 * directly. Out-of-range numbers and empty delimiters must give defined results instead of errors.
 * The environment tests set their variables before they expand anything, since the expected text
 * depends on them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/text.h"

namespace varnolt {
namespace {

// Cases are filled by position, and text, delimiter and expected share one type, so swapping two
// of these fields still compiles and silently changes what the cases mean.
struct ExtractCase {
    std::string text;
    int n;
    std::string delimiter;
    std::string expected;
};
// Readable parameters in the test output.
void PrintTo(const ExtractCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.text) << " token " << c.n << " of "
        << ::testing::PrintToString(c.delimiter);
}

class ExtractTokenTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractTokenTest, GivesTokenOrEmpty) {
    const auto& c = GetParam();
    // Both variants get the same input and one expected value, so their edge cases cannot drift
    // apart.
    EXPECT_EQ(ExtractToken(c.text, c.n, c.delimiter), c.expected);
    EXPECT_EQ(ExtractTokenView(c.text, c.n, c.delimiter), c.expected);
}

// Tokens count from 1, so 0 and -1 give an empty result, as does a number past the last token. An
// empty result therefore does not tell an empty token from an absent one: "a;" has an empty token
// 2 and no token 3. Delimiters are taken from the left without overlap, so ":::" split by "::"
// leaves ":" as token 2. An empty delimiter gives nothing, even for token 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractTokenTest,
    ::testing::Values(ExtractCase{"a;;c", 2, ";", ""}, ExtractCase{"a;;c", 3, ";", "c"},
                      ExtractCase{";a", 1, ";", ""}, ExtractCase{";a", 2, ";", "a"},
                      ExtractCase{"a;", 2, ";", ""}, ExtractCase{"a;", 3, ";", ""},
                      ExtractCase{"abc", 1, ";", "abc"}, ExtractCase{"abc", 2, ";", ""},
                      ExtractCase{"x::y::z", 2, "::", "y"}, ExtractCase{"x::y::z", 3, "::", "z"},
                      ExtractCase{":::", 2, "::", ":"}, ExtractCase{"a;b", 0, ";", ""},
                      ExtractCase{"a;b", -1, ";", ""}, ExtractCase{"", 1, ";", ""},
                      ExtractCase{"abc", 1, "", ""},
                      ExtractCase{"Иван\tПётр\tМария", 2, "\t", "Пётр"}));

// Both first and last belong to the span; last = 0 stands for the end of the text.
struct RangeCase {
    std::string text;
    int first;
    std::string delimiter;
    int last;
    std::string expected;
};
// Found through argument-dependent lookup, so it has to stay in the namespace of its struct;
// otherwise the test library falls back to a raw byte dump.
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.text) << " tokens " << c.first << ".." << c.last << " of "
        << ::testing::PrintToString(c.delimiter);
}

class TokenRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(TokenRangeTest, GivesSpan) {
    const auto& c = GetParam();
    EXPECT_EQ(TokenRange(c.text, c.first, c.delimiter, c.last), c.expected);
}

// The span keeps the delimiters between its tokens. A last beyond the end is cut back, so 2..5 of
// "a;b" is "b", while a last below first gives nothing. In "a;b;" token 3 is empty but still
// counts, which is why 2..3 keeps the closing delimiter.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenRangeTest,
    ::testing::Values(RangeCase{"a;b;c;d", 2, ";", 3, "b;c"}, RangeCase{"a;b", 2, ";", 5, "b"},
                      RangeCase{"a;b;c;d", 2, ";", 0, "b;c;d"},
                      RangeCase{"a;b;c;d", 3, ";", 3, "c"}, RangeCase{"a;b;c;d", 3, ";", 2, ""},
                      RangeCase{"a;b", 3, ";", 0, ""}, RangeCase{"a;b;", 2, ";", 3, "b;"},
                      RangeCase{"x::y::z", 1, "::", 2, "x::y"}, RangeCase{"", 1, ";", 0, ""},
                      RangeCase{"a;b", 0, ";", 2, ""}, RangeCase{"a;b", 1, "", 2, ""}));

TEST(TokenCountTest, CountsNonOverlappingOccurrences) {
    EXPECT_EQ(TokenCount("", ";"), 0);
    // With no delimiter to split by, the whole text counts as one token, although ExtractToken
    // returns nothing for the same pair.
    EXPECT_EQ(TokenCount("abc", ""), 1);
    EXPECT_EQ(TokenCount("abc", ";"), 1);
    EXPECT_EQ(TokenCount("a;b;", ";"), 3);
    EXPECT_EQ(TokenCount(":::", "::"), 2);
    EXPECT_EQ(TokenCount(";;", ";"), 3);
    EXPECT_EQ(TokenCount("a\tb\tc\td", "\t"), 4);
}

struct ReplaceTokenCase {
    std::string text;
    std::string value;
    int n;
    std::string delimiter;
    std::string expected;
};
void PrintTo(const ReplaceTokenCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.text) << " token " << c.n
        << " := " << ::testing::PrintToString(c.value);
}

class ReplaceTokenTest : public ::testing::TestWithParam<ReplaceTokenCase> {};

TEST_P(ReplaceTokenTest, ReplacesOrPads) {
    const auto& c = GetParam();
    EXPECT_EQ(ReplaceToken(c.text, c.value, c.n, c.delimiter), c.expected);
}

// Missing positions are padded with delimiters: token 3 of "a" needs two, giving "a;;X". "a;b;"
// already has an empty token 3, so X fills it without another delimiter. A number of 0 or an empty
// delimiter returns an empty string, not the original text.
INSTANTIATE_TEST_SUITE_P(Cases, ReplaceTokenTest,
                         ::testing::Values(ReplaceTokenCase{"a;b;c", "X", 2, ";", "a;X;c"},
                                           ReplaceTokenCase{"a;b;c", "X", 1, ";", "X;b;c"},
                                           ReplaceTokenCase{"a;b;c", "X", 3, ";", "a;b;X"},
                                           ReplaceTokenCase{"a", "X", 3, ";", "a;;X"},
                                           ReplaceTokenCase{"", "X", 3, ";", ";;X"},
                                           ReplaceTokenCase{"", "X", 1, ";", "X"},
                                           ReplaceTokenCase{"a;b;", "X", 3, ";", "a;b;X"},
                                           ReplaceTokenCase{"a;b", "X", 0, ";", ""},
                                           ReplaceTokenCase{"a;b", "X", 2, "", ""},
                                           ReplaceTokenCase{"x::y", "Z", 3, "::", "x::y::Z"},
                                           ReplaceTokenCase{"a;b;c", "", 2, ";", "a;;c"}));

struct ReplaceTextCase {
    std::string text;
    std::string pattern;
    std::string replacement;
    int count;
    std::string expected;
};
void PrintTo(const ReplaceTextCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.text) << ": " << ::testing::PrintToString(c.pattern) << " -> "
        << ::testing::PrintToString(c.replacement) << " x" << c.count;
}

class ReplaceTextTest : public ::testing::TestWithParam<ReplaceTextCase> {};

TEST_P(ReplaceTextTest, Replaces) {
    const auto& c = GetParam();
    EXPECT_EQ(ReplaceText(c.text, c.pattern, c.replacement, c.count), c.expected);
}

// Count 0 replaces in one pass and does not look at inserted text again. A positive count runs up
// to that many steps, each searching the text as the last step left it: "aa" becomes "aba", then
// "abba", because the first a is found again. Steps without a match change nothing, so "xaab" goes
// to "xab", then "xb", and stays there. A negative count or an empty pattern leaves the text
// alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTextTest,
    ::testing::Values(
        ReplaceTextCase{"a%b%c%", "%", "", 2, "abc%"}, ReplaceTextCase{"aa", "a", "ab", 2, "abba"},
        ReplaceTextCase{"aa", "a", "ab", 0, "abab"}, ReplaceTextCase{"aaa", "aa", "b", 0, "ba"},
        ReplaceTextCase{"abc", "b", "x", -1, "abc"}, ReplaceTextCase{"abc", "", "x", 0, "abc"},
        ReplaceTextCase{"Abc", "a", "x", 0, "Abc"},
        // the second step finds a match that straddles the insertion
        ReplaceTextCase{"aab", "ab", "b", 2, "b"}, ReplaceTextCase{"xaab", "ab", "b", 5, "xb"}));

TEST(ReplaceTextTest, SelfFeedingCountStopsAtSizeLimit) {
    // Every step re-finds the inserted "a", so a huge count would grow without end;
    // past the size limit the text comes back unchanged.
    const std::string text(1000, 'a');
    // Each step would add 8 MiB less one byte, and 1 << 30 steps would come to about 8 PiB, so the
    // test can finish only if the growth is cut off early.
    const std::string result = ReplaceText(text, "a", std::string(8 << 20, 'a'), 1 << 30);
    EXPECT_EQ(result, text);
}

TEST(TranslateCharsTest, WorksByCharactersInOrder) {
    EXPECT_EQ(TranslateChars("a-b_c", "-_", ".."), "a.b.c");
    // The "_" has no partner in the shorter target list, so it is removed.
    EXPECT_EQ(TranslateChars("a-b_c", "-_", "."), "a.bc");
    EXPECT_EQ(TranslateChars("abc", "ab", "bc"), "ccc");  // a->b, then every b->c
    // These letters take two bytes each in UTF-8, so the two lists have to be paired by character,
    // not by byte.
    EXPECT_EQ(TranslateChars("Ёжик ёж", "Ёё", "Ее"), "Ежик еж");
    EXPECT_EQ(TranslateChars("мир", "и", ""), "мр");
    // Only whole characters match: "р" (D1 80) must not hit inside another letter.
    EXPECT_EQ(TranslateChars("Ѐр", "\xD0\x80", "E"), "Eр");
}

TEST(UnescapeControlsTest, ConvertsOnlyTheKnownEscapes) {
    EXPECT_EQ(UnescapeControls("a#13b"), "a\rb");
    EXPECT_EQ(UnescapeControls("a#9b#09c"), "a\tb\tc");
    EXPECT_EQ(UnescapeControls("a#10b"), "a#10b");
    // The escape ends after #13, so the 9 behind it stays text.
    EXPECT_EQ(UnescapeControls("#139"), "\r9");
}

TEST(FindOutsideQuotesTest, SkipsQuotedSections) {
    // Positions count from 1 and 0 means not found: the first { stands inside the quotes, the
    // second is the seventh character. The last argument decides whether single quotes hide text
    // too, hence 2 and then 7 for the same input below.
    EXPECT_EQ(FindOutsideQuotes("{", "\"{x}\" {y}", false), 7);
    EXPECT_EQ(FindOutsideQuotes("{", "'{x}' {y}", false), 2);
    EXPECT_EQ(FindOutsideQuotes("{", "'{x}' {y}", true), 7);
    EXPECT_EQ(FindOutsideQuotes("{", "\"{x} {y}", false), 0);  // never closed
    // A match cannot start on the quote sign itself.
    EXPECT_EQ(FindOutsideQuotes("\"", "a\"b", false), 0);
    EXPECT_EQ(FindOutsideQuotes("ab", "xa\"ab\"b", false), 0);
    EXPECT_EQ(FindOutsideQuotes("a\"", "xa\"b\"", false), 2);  // only the start must be outside
    EXPECT_EQ(FindOutsideQuotes("", "abc", false), 0);
    EXPECT_EQ(FindOutsideQuotes("b", std::string("a\0b", 3), false), 0);  // NUL ends the walk
}

TEST(ExpandEnvironmentRefsTest, ExpandsLeftmostFirst) {
    ::setenv("VARNOLT_T_A", "alpha", 1);
    ::unsetenv("VARNOLT_T_UNSET");
    EXPECT_EQ(ExpandEnvironmentRefs("x%VARNOLT_T_A%y"), "xalphay");
    EXPECT_EQ(ExpandEnvironmentRefs("%VARNOLT_T_A%%VARNOLT_T_A%"), "alphaalpha");
    EXPECT_EQ(ExpandEnvironmentRefs("a%VARNOLT_T_UNSET%b"), "ab");
    // Two adjacent signs form a reference with an empty name, which expands to nothing; a lone
    // sign has no partner and stays.
    EXPECT_EQ(ExpandEnvironmentRefs("50%%"), "50");
    EXPECT_EQ(ExpandEnvironmentRefs("50%"), "50%");
    // Signs pair from the left, which leaves VARNOLT_T_A with a single sign. The result relies on
    // no variable named b being set.
    EXPECT_EQ(ExpandEnvironmentRefs("a%b%VARNOLT_T_A%"), "aVARNOLT_T_A%");  // %b% is a reference
    EXPECT_EQ(ExpandEnvironmentRefs("no refs"), "no refs");
    EXPECT_EQ(ExpandEnvironmentRefs(""), "");
}

// Inserted values are taken as they stand: a "%" inside one neither pairs with the next
// sign of the text nor makes a reference of its own.
TEST(ExpandEnvironmentRefsTest, InsertedValuesAreNeverScannedAgain) {
    ::setenv("VARNOLT_T_X", "1%2", 1);
    ::setenv("VARNOLT_T_Y", "y", 1);
    ::setenv("VARNOLT_T_A", "alpha", 1);
    ::setenv("VARNOLT_T_B", "%VARNOLT_T_A%!", 1);
    ::setenv("VARNOLT_T_SELF", "x%VARNOLT_T_SELF%%VARNOLT_T_SELF%", 1);
    EXPECT_EQ(ExpandEnvironmentRefs("%VARNOLT_T_X% and %VARNOLT_T_Y%"), "1%2 and y");
    EXPECT_EQ(ExpandEnvironmentRefs("%VARNOLT_T_B%"), "%VARNOLT_T_A%!");
    // The value holds its own reference twice, so scanning it again would make the text grow
    // without end.
    EXPECT_EQ(ExpandEnvironmentRefs("a%VARNOLT_T_SELF%b"), "ax%VARNOLT_T_SELF%%VARNOLT_T_SELF%b");
    // Many references in one text are all expanded, however many there are.
    std::string text;
    std::string expected;
    // Input and expectation grow together, so a cap on the number of expansions would show up as a
    // mismatch.
    for (int i = 0; i < 3000; ++i) {
        text += "%VARNOLT_T_Y%-";
        expected += "y-";
    }
    EXPECT_EQ(ExpandEnvironmentRefs(text), expected);
}

}  // namespace
}  // namespace varnolt
