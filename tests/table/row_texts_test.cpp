#include "table/row_texts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace varnolt {
namespace {

void ExpectSame(const RowTexts& rows, const std::vector<std::string>& model) {
    ASSERT_EQ(rows.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(rows[i], model[i]) << "row " << i;
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.end()), model);
}

// Every change, against a vector of strings doing the same: rewrites, rewrites from the
// row's own text, erasures, keeps and clears.
TEST(RowTexts, FollowsEveryChangeLikeAVectorOfStrings) {
    std::mt19937 rng(7);
    RowTexts rows;
    std::vector<std::string> model;
    const auto text = [&](std::size_t size) {
        std::string t(size, 'a');
        for (char& c : t) c = static_cast<char>('a' + rng() % 26);
        return t;
    };
    rows.reserve(100, 1000);
    for (int step = 0; step < 4000; ++step) {
        const unsigned op = rng() % 100;
        const std::size_t at = model.empty() ? 0 : rng() % model.size();
        if (op < 45 || model.empty()) {
            const std::string t = text(rng() % 40);
            rows.push_back(t);
            model.push_back(t);
        } else if (op < 70) {
            const std::string t = text(rng() % 10 == 0 ? 70000 : rng() % 60);
            rows.set(at, t);
            model[at] = t;
        } else if (op < 80) {
            // A rewrite from the row's own text, as a cell edit makes it.
            const std::string_view own = rows[at];
            const std::string expected = model[at].substr(model[at].size() / 2);
            rows.set(at, own.substr(own.size() / 2));
            model[at] = expected;
        } else if (op < 95) {
            rows.erase(at);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (op < 99) {
            const std::size_t modulus = 2 + rng() % 3;
            rows.keep_if([&](std::size_t i) { return i % modulus != 0; });
            std::vector<std::string> kept;
            for (std::size_t i = 0; i < model.size(); ++i)
                if (i % modulus != 0) kept.push_back(model[i]);
            model = kept;
        } else {
            rows.clear();
            model.clear();
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSame(rows, model)) << "after step " << step;
    }
}

// A row rewritten again and again leaves its old copies behind until they outgrow the live
// text; then every row moves into one new block, and reads as before.
TEST(RowTexts, PacksTheRowsWhenOldCopiesOutgrowThem) {
    RowTexts rows;
    std::vector<std::string> model;
    for (int i = 0; i < 1000; ++i) {
        model.push_back("row" + std::to_string(i) + "@example.org\t0\t");
        rows.push_back(model.back());
    }
    const char* before = rows[500].data();
    for (int round = 0; round < 40; ++round) {
        model[0] = std::string(1 << 20, static_cast<char>('a' + round % 26));
        rows.set(0, model[0]);
        rows.set(1, rows[1]);
    }
    EXPECT_NE(rows[500].data(), before) << "the rows were never packed";
    ExpectSame(rows, model);
    rows.push_back("after@example.org");
    model.push_back("after@example.org");
    ExpectSame(rows, model);
}

TEST(RowTexts, ViewsOfRowsLastThroughAppends) {
    RowTexts rows;
    rows.push_back("first@example.org\t0\t");
    const std::string_view first = rows[0];
    // Far more than any block holds: new blocks come, the old ones stay.
    for (int i = 0; i < 200000; ++i) rows.push_back("user" + std::to_string(i) + "@example.org");
    EXPECT_EQ(first, "first@example.org\t0\t");
    EXPECT_EQ(rows.back(), "user199999@example.org");
}

}  // namespace
}  // namespace varnolt
