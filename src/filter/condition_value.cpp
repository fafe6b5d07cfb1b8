/*
 * Turns typed text into condition values, converts values between kinds, and writes them as grid
 * text or filter text. ParseValue and ValueToText choose the route by the condition's type, while
 * the ValueAs functions visit the stored variant, so a value of another kind can still be read.
 * Currency is held as whole ten-thousandths and rounded to the currency decimals when parsed from
 * text and again when written. The results depend on the shared Formats() and CurrencyDecimals()
 * settings, which are read at the time of the call.
 */
#include "filter/condition_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "filter/condition_error.h"
#include "support/civil_date.h"
#include "support/text.h"

namespace varnolt {

namespace {

// Wide enough for a currency amount times any multiplier, with one decimal more.
__extension__ typedef __int128 Wide;

constexpr std::string_view kNoDateText = "00.00.0000";

// The result is a view into the caller's text and copies nothing. Only spaces and tabs go, so a
// line break stays and makes the number parsers refuse the text.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsDecimalMark(char c) {
    // There is no grouping mark: "1,234" reads as 1.234, and "1.234,5" is refused because the
    // parsers take one mark at most.
    return c == Formats().decimalSeparator || c == '.' || c == ',';
}

int CurrencyDigits() {
    // CurrencyDecimals() hands out a writable reference, so any number may be stored there. The
    // clamp keeps the exponent in RoundedAmount from going negative and the decimals within what
    // units can hold.
    return std::clamp(CurrencyDecimals(), 0, kCurrencyScale);
}

std::int64_t PowerOfTen(int n) {
    std::int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// An optional sign and decimal digits; 32-bit.
bool ParseInteger(std::string_view text, std::int32_t& out) {
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    std::int64_t magnitude = 0;
    for (const char c : text) {
        if (!IsDigit(c)) return false;
        magnitude = magnitude * 10 + (c - '0');
        // Checked after each digit, so magnitude cannot overflow 64 bits however long the text is.
        // One above INT32_MAX passes here because -2147483648 is valid; without the minus it is
        // refused below.
        if (magnitude > std::int64_t{INT32_MAX} + 1) return false;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

// Sign, digits with at most one decimal mark (at least one digit), optional exponent.
bool ParseFloat(std::string_view text, double& out) {
    text = TrimBlanks(text);
    // std::from_chars takes no leading plus and knows only the point as decimal mark, so the text
    // is rebuilt in that form: "+1,5e3" becomes "1.5e3".
    std::string plain;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') plain.push_back('-');
        ++i;
    }
    int digits = 0;
    bool mark = false;
    for (; i < text.size(); ++i) {
        if (IsDigit(text[i])) {
            plain.push_back(text[i]);
            ++digits;
        } else if (IsDecimalMark(text[i]) && !mark) {
            plain.push_back('.');
            mark = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        plain.push_back('e');
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) plain.push_back(text[i++]);
        int expDigits = 0;
        for (; i < text.size() && IsDigit(text[i]); ++i, ++expDigits) plain.push_back(text[i]);
        if (expDigits == 0) return false;
    }
    if (i != text.size()) return false;
    double value = 0;
    const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // A number too large for a double, such as "1e999", is well formed up to this point and is
    // caught here. On every failure out keeps its old value.
    if (ec != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

// The amount in steps of the currency decimals, rounded half to even.
Wide RoundedAmount(std::int64_t units) {
    // With 2 decimals step is 100. 12350 units give q 123 and r 50, an exact half on an odd q, so
    // the result is 124; 12450 stays at 124. The remainder has the sign of units, hence the
    // absolute value, and the correction goes away from zero.
    const std::int64_t step = PowerOfTen(kCurrencyScale - CurrencyDigits());
    Wide q = units / step;
    const std::int64_t r = units % step;
    const std::int64_t twice = 2 * (r < 0 ? -r : r);
    if (twice > step || (twice == step && q % 2 != 0)) q += units < 0 ? -1 : 1;
    return q;
}

// Sign and digits with at most one decimal mark; rounded half to even to the currency
// decimals from every typed digit; within the range of 64-bit ten-thousandths.
bool ParseCurrency(std::string_view text, std::int64_t& units) {
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::string whole, fraction;
    bool mark = false;
    for (const char c : text) {
        if (IsDigit(c)) {
            (mark ? fraction : whole).push_back(c);
        } else if (IsDecimalMark(c) && !mark) {
            mark = true;
        } else {
            return false;
        }
    }
    if (whole.empty() && fraction.empty()) return false;
    // Leading zeros go before the length check, so they do not count towards the 15 digits. For
    // zeros only, find_first_not_of gives npos and min turns that into erasing the whole string.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (whole.size() > 15) return false;  // beyond 922337203685477
    const int decimals = CurrencyDigits();
    Wide value = 0;
    for (const char c : whole) value = value * 10 + (c - '0');
    for (int k = 0; k < decimals; ++k) {
        value = value * 10 + (k < static_cast<int>(fraction.size()) ? fraction[k] - '0' : 0);
    }
    if (static_cast<int>(fraction.size()) > decimals) {
        const char first = fraction[static_cast<std::size_t>(decimals)];
        // The tail tells an exact half from more than a half: with 2 decimals "1,005" is a half on
        // the even 100 and stays, while "1,0051" becomes 101. The sign is applied later, so
        // negative amounts round the same way.
        const bool tail = fraction.find_first_not_of('0', static_cast<std::size_t>(decimals) + 1) !=
                          std::string::npos;
        if (first > '5' || (first == '5' && (tail || value % 2 != 0))) ++value;
    }
    value *= PowerOfTen(kCurrencyScale - decimals);
    // The negative side reaches one unit further, down to INT64_MIN. That is why the negation
    // below happens in Wide, before narrowing.
    const Wide limit = negative ? Wide{INT64_MAX} + 1 : Wide{INT64_MAX};
    if (value > limit) return false;
    units = static_cast<std::int64_t>(negative ? -value : value);
    return true;
}

// Digits of a scaled integer with a decimal mark before the last `decimals` digits.
std::string FixedText(Wide value, int decimals, char mark) {
    const bool negative = value < 0;
    if (negative) value = -value;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    if (static_cast<int>(digits.size()) <= decimals) {
        // Zeros are added until one digit stands before the mark: 5 with 2 decimals becomes "005",
        // then "0.05".
        digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    }
    if (decimals > 0) digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, mark);
    return negative ? "-" + digits : digits;
}

std::string CurrencyText(std::int64_t units, char mark) {
    return FixedText(RoundedAmount(units), CurrencyDigits(), mark);
}

std::string Padded(int value, std::size_t width) {
    std::string text = std::to_string(value < 0 ? -value : value);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return value < 0 ? "-" + text : text;
}

}  // namespace

int& CurrencyDecimals() {
    static int decimals = 2;
    return decimals;
}

ConditionValue EmptyValueOf(ValueType type) {
    switch (type) {
        case ValueType::Date:
            return CalendarDay{};
        case ValueType::Integer:
            return std::int32_t{0};
        case ValueType::Float:
            return 0.0;
        case ValueType::Currency:
            return CurrencyAmount{};
        case ValueType::Char:
        case ValueType::Array:
            break;
    }
    return std::string();
}

ConditionValue ParseValue(ValueType type, std::string_view text) {
    using Kind = ConditionError::Kind;
    switch (type) {
        case ValueType::Date: {
            const std::string_view trimmed = TrimBlanks(text);
            // No date is shown as "00.00.0000"; taking that text back must not fail.
            if (trimmed.empty() || trimmed == kNoDateText) return CalendarDay{};
            const double date = TextToDate(trimmed, Formats().shortDateFormat);
            // A result of 0 counts as failure unless the text is exactly how day 0 itself is
            // written; that date passes and becomes no date below.
            if (date == 0 && trimmed != FormatDay(0))
                throw ConditionError::BadValue(Kind::NotADate, text);
            const auto day = static_cast<std::int32_t>(date);
            return CalendarDay{day >= 2 ? day : 0};
        }
        case ValueType::Integer: {
            std::int32_t value = 0;
            if (!ParseInteger(text, value)) throw ConditionError::BadValue(Kind::NotANumber, text);
            return value;
        }
        case ValueType::Float: {
            double value = 0;
            if (!ParseFloat(text, value)) throw ConditionError::BadValue(Kind::NotANumber, text);
            return value;
        }
        case ValueType::Currency: {
            std::int64_t units = 0;
            if (!ParseCurrency(text, units)) throw ConditionError::BadValue(Kind::NotANumber, text);
            return CurrencyAmount{units};
        }
        case ValueType::Char:
        case ValueType::Array:
            break;
    }
    // Text is kept as typed, outer blanks included, unlike numbers and dates.
    return std::string(text);
}

std::string ValueToText(ValueType type, const ConditionValue& value) {
    switch (type) {
        case ValueType::Date: {
            // The condition's type decides the form, not the stored kind, so an integer 2 in a
            // Date row is shown as the date 1900-01-01.
            const std::int32_t day = ValueAsDay(value);
            return day < 1 ? std::string(kNoDateText) : FormatDay(day);
        }
        case ValueType::Integer:
            return std::to_string(ValueAsInteger(value));
        case ValueType::Float:
            return FloatToText(ValueAsFloat(value));
        case ValueType::Currency:
            return CurrencyText(ValueAsCurrencyUnits(value), Formats().decimalSeparator);
        case ValueType::Char:
        case ValueType::Array:
            break;
    }
    return ValueAsText(value);
}

std::string ValueAsText(const ConditionValue& value) {
    struct Visitor {
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(std::int32_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return FloatToText(v); }
        std::string operator()(CalendarDay d) const { return d.day < 1 ? "" : FormatDay(d.day); }
        std::string operator()(CurrencyAmount c) const {
            return CurrencyText(c.units, Formats().decimalSeparator);
        }
    };
    return std::visit(Visitor{}, value);
}

std::int32_t ValueAsInteger(const ConditionValue& value) {
    struct Visitor {
        std::int32_t operator()(const std::string& s) const { return TextToInt(s); }
        std::int32_t operator()(std::int32_t v) const { return v; }
        std::int32_t operator()(double v) const {
            // In the default rounding mode halves go to the even neighbour: 2.5 gives 2, 3.5 gives
            // 4. The range test must precede the cast, which is undefined outside 32 bits; NaN
            // fails it too and gives 0.
            const double r = std::nearbyint(v);
            return r >= INT32_MIN && r <= INT32_MAX ? static_cast<std::int32_t>(r) : 0;
        }
        std::int32_t operator()(CalendarDay d) const { return d.day; }
        std::int32_t operator()(CurrencyAmount c) const {
            return (*this)(static_cast<double>(c.units) / 1e4);
        }
    };
    return std::visit(Visitor{}, value);
}

double ValueAsFloat(const ConditionValue& value) {
    struct Visitor {
        double operator()(const std::string& s) const { return TextToFloat(s); }
        double operator()(std::int32_t v) const { return v; }
        double operator()(double v) const { return v; }
        double operator()(CalendarDay d) const { return d.day; }
        double operator()(CurrencyAmount c) const { return static_cast<double>(c.units) / 1e4; }
    };
    return std::visit(Visitor{}, value);
}

std::int32_t ValueAsDay(const ConditionValue& value) {
    struct Visitor {
        std::int32_t operator()(const std::string& s) const {
            return static_cast<std::int32_t>(TextToDate(s, Formats().shortDateFormat));
        }
        std::int32_t operator()(std::int32_t v) const { return v; }
        std::int32_t operator()(double v) const {
            // Cuts toward zero instead of rounding, so a time of day in the fraction does not move
            // the date: 45000.75 is day 45000. NaN and values beyond the limits give 0.
            return v > -1e7 && v < 1e7 ? static_cast<std::int32_t>(v) : 0;
        }
        std::int32_t operator()(CalendarDay d) const { return d.day; }
        std::int32_t operator()(CurrencyAmount c) const {
            return (*this)(static_cast<double>(c.units) / 1e4);
        }
    };
    return std::visit(Visitor{}, value);
}

std::int64_t ValueAsCurrencyUnits(const ConditionValue& value) {
    struct Visitor {
        std::int64_t operator()(const std::string& s) const {
            std::int64_t units = 0;
            // ParseCurrency rounds text to the currency decimals; a stored double is rounded only
            // to four decimals below, so 1.23456 becomes 12346 units.
            return ParseCurrency(s, units) ? units : 0;
        }
        std::int64_t operator()(std::int32_t v) const { return std::int64_t{v} * 10000; }
        std::int64_t operator()(double v) const {
            const double units = std::nearbyint(v * 1e4);
            // The limits lie just inside the 64-bit range of about 9.22e18, so the cast is
            // defined; NaN fails the test and gives 0.
            return units > -9.2e18 && units < 9.2e18 ? static_cast<std::int64_t>(units) : 0;
        }
        std::int64_t operator()(CalendarDay d) const { return std::int64_t{d.day} * 10000; }
        std::int64_t operator()(CurrencyAmount c) const { return c.units; }
    };
    return std::visit(Visitor{}, value);
}

std::string FormatDay(std::int32_t day) {
    const CivilDate date = CivilFromDays(day);
    const std::string& format = Formats().shortDateFormat;
    std::string out;
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i];
        const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        // Only field letters form runs, in either case, so "Dd" is one field and the run length
        // picks its form. Other characters keep run at 1 and are copied singly, so the loop
        // advances on every pass.
        const bool field = u == 'D' || u == 'M' || u == 'Y';
        std::size_t run = 1;
        while (field && i + run < format.size() &&
               (format[i + run] == u || format[i + run] == u + ('a' - 'A'))) {
            ++run;
        }
        if (u == 'D') {
            out += Padded(date.day, run == 1 ? 1 : 2);
        } else if (u == 'M') {
            out += Padded(date.month, run == 1 ? 1 : 2);
        } else if (u == 'Y') {
            out += run <= 2 ? Padded(date.year % 100, 2) : Padded(date.year, 4);
        } else {
            out.append(format, i, run);
        }
        i += run;
    }
    return out;
}

std::string FilterDayText(std::int32_t day, FilterTextStyle style) {
    if (day <= 1) return "0";
    // The condition model counts from 1899-12-30 but this text from 1899-12-31, hence one less:
    // day 2 is written as 1.
    if (style == FilterTextStyle::DayCounts) return std::to_string(day - 1);
    std::string date = FormatDay(day);
    std::replace(date.begin(), date.end(), '.', '-');
    return "$" + date;
}

std::string FilterFloatText(double value) {
    std::string text = FloatToText(value);
    std::replace(text.begin(), text.end(), Formats().decimalSeparator, '.');
    return text;
}

std::string FilterCurrencyText(std::int64_t units, int multiplier, int offset) {
    const int decimals = CurrencyDigits();
    const Wide amount = RoundedAmount(units);
    // Rounding comes first, so the multiplier scales the amount as shown: 123400 units at 2
    // decimals are 1234, and times 100 they are written "1234.00".
    if (offset == 0) return FixedText(amount * multiplier, decimals, '.');
    // The factor 10 opens one more decimal for offset, which is multiplied along with the amount:
    // 1234 with offset -5 and multiplier 1 gives 12335, written "12.335". Wide is needed, as the
    // products can exceed 64 bits.
    return FixedText((amount * 10 + offset) * multiplier, decimals + 1, '.');
}

std::string QuoteFilterText(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted.push_back(c);
        if (c == '\'') quoted.push_back('\'');
    }
    quoted.push_back('\'');
    return quoted;
}

}  // namespace varnolt
