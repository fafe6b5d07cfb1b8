// Calendar dates as whole days counted from 1899-12-30 (day 0), the count of the program's
// date values and of spreadsheets; proleptic Gregorian, so any year converts both ways.
#pragma once

#include <cstdint>

namespace varnolt {

struct CivilDate {
    int year = 1899;
    int month = 12;  // 1..12
    int day = 30;    // 1..31
};

// 1970-01-01, the first day of the Unix clock.
inline constexpr std::int64_t kUnixEpochDay = 25569;

// The day of a date; month and day are taken as given, without a check.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
CivilDate CivilFromDays(std::int64_t days);

}  // namespace varnolt
