// The values of a condition row: how a typed text becomes a value of the condition's type,
// how a value is shown, and how it is written into the filter text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "filter/condition_list.h"

namespace varnolt {

// A date as the condition model keeps it: days since 1899-12-30 (1900-01-01 is day 2);
// 0 for no date.
struct CalendarDay {
    std::int32_t day = 0;
    bool operator==(const CalendarDay&) const = default;
};

// A currency amount in ten-thousandths, so rounding to the currency decimals is exact.
struct CurrencyAmount {
    std::int64_t units = 0;
    bool operator==(const CurrencyAmount&) const = default;
};
inline constexpr int kCurrencyScale = 4;

// One stored value: text (Char, Array), integer, float, date or currency. A value is read
// by the type of its condition; a stored kind that does not fit is converted.
using ConditionValue = std::variant<std::string, std::int32_t, double, CalendarDay, CurrencyAmount>;

// The program's number of currency decimals (2); values are rounded to it and shown with
// it. Used clamped to 0..4.
int& CurrencyDecimals();

// The value a row starts with when its condition is chosen: empty text for Char and
// Array, else zero of the type.
ConditionValue EmptyValueOf(ValueType type);

// The typed text as a value of the type. Dates are read in the program's short date
// format; one before 1900-01-01, an empty text and "00.00.0000" are no date. Numbers take
// the decimal separator of the program (a point or comma also passes). Integers are
// 32-bit. Currency is rounded half to even to the currency decimals and must lie within
// +-922337203685477.5807. Throws ConditionError "%s не является числом." or "%s не
// является датой." with the text.
ConditionValue ParseValue(ValueType type, std::string_view text);

// The value as the grid shows it: "00.00.0000" for no date, else the short date format;
// numbers with the program's decimal separator, currency with the currency decimals.
std::string ValueToText(ValueType type, const ConditionValue& value);

// The value kinds, converted when the stored kind differs (text that is no number
// reads as 0).
std::string ValueAsText(const ConditionValue& value);
std::int32_t ValueAsInteger(const ConditionValue& value);
double ValueAsFloat(const ConditionValue& value);
std::int32_t ValueAsDay(const ConditionValue& value);
std::int64_t ValueAsCurrencyUnits(const ConditionValue& value);

// The date of a day number in the program's short date format.
std::string FormatDay(std::int32_t day);

// How dates are written into the filter text: as day counts since 1899-12-31, which the
// record store reads, or as "$" and the short date with "-" for "." for other readers.
enum class FilterTextStyle { DayCounts, DollarDates };

// Filter-text forms of single values (decimal mark always a point).
std::string FilterDayText(std::int32_t day, FilterTextStyle style);
std::string FilterFloatText(double value);
// A currency amount times the multiplier, as a fixed-point text. offset moves the amount
// by that many steps of 10^-(decimals + 1) before multiplying, and is then written with
// one decimal more: the written bounds of a currency comparison.
std::string FilterCurrencyText(std::int64_t units, int multiplier, int offset);
// Between single quotes, every inner single quote doubled.
std::string QuoteFilterText(std::string_view text);

}  // namespace varnolt
