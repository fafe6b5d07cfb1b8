// Text comparisons in a real Russian collation, where the order differs from the byte order
// (scripts/setup-deps.sh test generates the ru_RU.UTF-8 locale).
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "table/compiled_filter.h"
#include "table/record_store.h"

namespace varnolt {
namespace {

class RussianCollation : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = std::setlocale(LC_COLLATE, nullptr);
        ASSERT_NE(std::setlocale(LC_COLLATE, "ru_RU.UTF-8"), nullptr)
            << "the ru_RU.UTF-8 locale is missing: run scripts/setup-deps.sh test";
        table.DefineField(1, "TEXT", 150, FieldType::String);
        table.Open();
        // In this collation: абв < Бык < ёж < ель < жук < Яма.
        // In byte order:     Бык < Яма < абв < ель < жук < ёж.
        for (const char* text : {"ёж", "жук", "Яма", "абв", "Бык", "ель"}) table.AppendLine(text);
    }
    void TearDown() override { std::setlocale(LC_COLLATE, old_.c_str()); }

    std::vector<int> Kept() const {
        std::vector<int> rows;
        for (int row = 0; row < table.RecordCount(); ++row) rows.push_back(table.Bookmark(row) - 1);
        return rows;
    }

    RecordStore table;

private:
    std::string old_;
};

TEST_F(RussianCollation, FiltersOrderCyrillicTextByTheLocale) {
    struct Case {
        const char* filter;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {"TEXT < 'ж'", {0, 3, 4, 5}},
        {"TEXT > 'в'", {0, 1, 2, 5}},
        {"TEXT <= 'Бык'", {3, 4}},
        {"TEXT >= 'ель'", {1, 2, 5}},
        {"TEXT between 'б' and 'ёж'", {0, 4}},
        {"TEXT inrange 'Бык' and 'жук'", {0, 5}},
        {"TEXT not between 'б' and 'ёж'", {1, 2, 3, 5}},
        {"TEXT outrange 'Бык' and 'жук'", {1, 2, 3, 4}},
        {"TEXT = 'ёж'", {0}},
        {"TEXT <> 'ёж'", {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        table.ApplyFilter(c.filter);
        EXPECT_EQ(Kept(), c.kept);
    }
}

TEST_F(RussianCollation, MatchStringUsesTheLocaleToo) {
    EXPECT_TRUE(MatchString(OpLess, "а", "А", ""));  // lower case first
    EXPECT_TRUE(MatchString(OpGreater, "Z", "z", ""));
    EXPECT_TRUE(MatchString(OpLess, "ёж", "ж", ""));  // ё sorts with е
    EXPECT_TRUE(MatchString(OpBetween, "Бык", "абв", "ёж"));
    EXPECT_FALSE(MatchString(OpInRange, "Яма", "абв", "ёж"));
    EXPECT_TRUE(MatchString(OpOutRange, "Яма", "абв", "ёж"));
}

}  // namespace
}  // namespace varnolt
