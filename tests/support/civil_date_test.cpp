/*
 * Checks the conversion between calendar dates and day counts in both directions, with day 0 at
 * 1899-12-30. A table fixes known pairs, then a sweep over consecutive days checks that the two
 * functions undo each other and that the dates advance without a break.
 */
#include "support/civil_date.h"

#include <gtest/gtest.h>

namespace varnolt {
namespace {

// The rows sit where leap rules matter: 1900-01-01 is day 2, and 2 + 31 + 28 = 61 for 1 March, so
// 1900 has no 29 February, while 2000 has one at 36585. Earlier dates give negative counts.
TEST(CivilDate, KnownDaysBothWays) {
    struct Case {
        int year, month, day;
        std::int64_t days;
    } cases[] = {
        {1899, 12, 30, 0},   {1899, 12, 31, 1},       {1900, 1, 1, 2},
        {1900, 3, 1, 61},    {1970, 1, 1, 25569},     {2000, 2, 29, 36585},
        {2000, 3, 1, 36586}, {2100, 3, 1, 73110},     {2024, 12, 31, 45657},
        {1, 1, 1, -693593},  {9999, 12, 31, 2958465}, {1600, 2, 29, -109512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day));
        EXPECT_EQ(
            DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)),
            c.days);
        const CivilDate date = CivilFromDays(c.days);
        EXPECT_EQ(date.year, c.year);
        EXPECT_EQ(date.month, c.month);
        EXPECT_EQ(date.day, c.day);
    }
}

// Every day of four centuries comes back as itself, and consecutive days are consecutive
// dates: no gap or double at month, year, leap-day and century ends.
TEST(CivilDate, EveryDayOfFourCenturiesRoundTrips) {
    // Day -1 is 1899-12-29, which gives day 0 a predecessor to be compared with.
    CivilDate previous = CivilFromDays(-1);
    // 400 * 365 + 97 leap days = 146097, after which the Gregorian calendar repeats.
    for (std::int64_t days = 0; days < 146097; ++days) {
        const CivilDate date = CivilFromDays(days);
        ASSERT_EQ(DaysFromCivil(date.year, static_cast<unsigned>(date.month),
                                static_cast<unsigned>(date.day)),
                  days);
        const bool nextDay = date.year == previous.year && date.month == previous.month &&
                             date.day == previous.day + 1;
        const bool nextMonth =
            date.day == 1 &&
            ((date.year == previous.year && date.month == previous.month + 1) ||
             (date.year == previous.year + 1 && date.month == 1 && previous.month == 12));
        ASSERT_TRUE(nextDay || nextMonth) << days;
        previous = date;
    }
}

}  // namespace
}  // namespace varnolt
