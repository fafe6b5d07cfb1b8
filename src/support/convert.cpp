// Tolerant conversions between texts, numbers, dates and variants. The parsers are our
// own and ignore the process locale; only Formats() says which separators apply.
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include "support/civil_date.h"
#include "support/text.h"

namespace varnolt {

// Returns a reference to the one shared object, created on first use. A change of its separator
// affects later calls of TextToFloat and FloatToText; nothing here locks it.
FormatSettings& Formats() {
    static FormatSettings settings;
    return settings;
}

namespace {

// Line breaks do not count as blanks, so a number with one at its end is rejected by the parsers
// below.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view SkipLeadingBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

// Optional sign and decimal digits, the whole text; false otherwise.
bool ParseInt64(std::string_view text, std::int64_t& out) {
    // Only leading blanks are skipped; "12 " fails, unlike in ParseFloat. On failure out is left
    // untouched.
    text = SkipLeadingBlanks(text);
    if (text.empty()) return false;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    // Unsigned, because the magnitude of the smallest 64-bit value, 2^63, does not fit the signed
    // type.
    std::uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication so that it cannot wrap; the test after it then applies
        // the exact limit of 2^63.
        if (magnitude > (std::uint64_t{1} << 63) / 10) return false;
        magnitude = magnitude * 10 + digit;
        if (magnitude > (std::uint64_t{1} << 63)) return false;
    }
    // A magnitude of exactly 2^63 is valid only with a minus sign.
    if (!negative && magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
    // Negating in unsigned arithmetic avoids signed overflow for 2^63.
    out =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// Blanks, optional sign, digits with at most one separator, optional exponent, blanks.
// At least one digit is required before the exponent.
bool ParseFloat(std::string_view text, char separator, double& out) {
    // Rebuilds the number in the form from_chars reads: a point as separator and no leading plus,
    // which from_chars does not accept.
    std::string plain;
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    std::size_t end = text.size();
    while (end > i && IsBlank(text[end - 1])) --end;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') plain.push_back('-');
        ++i;
    }
    // Counts digits on both sides of the separator, so ".5" and "5." pass while "." alone does
    // not.
    int digits = 0;
    bool seenSeparator = false;
    for (; i < end; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            plain.push_back(c);
            ++digits;
        } else if (c == separator && !seenSeparator) {
            plain.push_back('.');
            seenSeparator = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        plain.push_back('e');
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) plain.push_back(text[i++]);
        int expDigits = 0;
        for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i, ++expDigits)
            plain.push_back(text[i]);
        // "1e" and "1e+" are errors rather than the number 1.
        if (expDigits == 0) return false;
    }
    // Anything left over, such as a unit or a second separator, rejects the whole text.
    if (i != end) return false;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // A value out of range, such as "1e999", is a failure and not infinity.
    if (ec != std::errc() || ptr != plain.data() + plain.size() || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

std::string Replaced(std::string_view text, char from, char to) {
    std::string result(text);
    for (char& c : result) {
        if (c == from) c = to;
    }
    return result;
}

// 2000 is a leap year, 1900 is not.
bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If local time cannot be had, a fixed year keeps the two-digit year rule in TextToDate
    // working.
    if (localtime_r(&now, &local) == nullptr) return 2000;
    return local.tm_year + 1900;
}

}  // namespace

// Returns 0 for unreadable text as well as for "0"; a caller cannot tell them apart.
int TextToInt(std::string_view text) {
    std::int64_t value = 0;
    if (!ParseInt64(text, value)) return 0;
    // Values beyond 32 bits give 0; they are not clamped.
    if (value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<int>(value);
}

double TextToFloat(std::string_view text) {
    const char separator = Formats().decimalSeparator;
    double value = 0;
    // Tries the text with commas, then with points, so both "3.5" and "3,5" are read whichever of
    // the two is set. "1,234.5" has two separators in either form and gives 0.
    if (ParseFloat(Replaced(text, '.', ','), separator, value)) return value;
    if (ParseFloat(Replaced(text, ',', '.'), separator, value)) return value;
    return 0;
}

std::string FloatToText(double value) {
    if (!std::isfinite(value)) return {};
    // Also catches negative zero, which would otherwise get a minus sign.
    if (value == 0) return "0";
    // 15 significant digits, then trailing zeros dropped; to_chars ignores the locale.
    char buf[64];
    // One digit before the point and 14 after it make 15. For 1234.5 the buffer holds
    // "1.23450000000000e+03", which leaves the digits "12345" and the exponent 3.
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    if (ec != std::errc()) return {};
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const std::size_t ePos = sci.find('e');
    const bool negative = sci.front() == '-';
    std::string digits;
    for (char c : sci.substr(0, ePos)) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exponent = 0;
    // from_chars rejects a plus sign but reads a minus, so only the plus is stepped over.
    std::from_chars(sci.data() + ePos + (sci[ePos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exponent);
    const char separator = Formats().decimalSeparator;
    std::string result = negative ? "-" : "";
    const int count = static_cast<int>(digits.size());
    // Outside this range the exponent form is used: 1e15 gives "1E15" and 0.000001 gives "1E-6",
    // while 0.00001 is still written out.
    if (exponent >= 15 || exponent < -5) {
        result.push_back(digits[0]);
        if (count > 1) {
            result.push_back(separator);
            result.append(digits, 1);
        }
        result.push_back('E');
        result.append(std::to_string(exponent));
        return result;
    }
    if (exponent < 0) {
        result.push_back('0');
        result.push_back(separator);
        // For 0.00123 the exponent is -3, so two zeros go between the separator and "123".
        result.append(static_cast<std::size_t>(-exponent - 1), '0');
        result.append(digits);
        return result;
    }
    // 1200 has the digits "12" and needs four places, so two zeros are added; 1234.5 has five
    // digits and is split after the fourth.
    const int intDigits = exponent + 1;
    if (count <= intDigits) {
        result.append(digits);
        result.append(static_cast<std::size_t>(intDigits - count), '0');
    } else {
        result.append(digits, 0, static_cast<std::size_t>(intDigits));
        result.push_back(separator);
        result.append(digits, static_cast<std::size_t>(intDigits));
    }
    return result;
}

// Returns 0 for anything it cannot read, which is also the value of 1899-12-30.
double TextToDate(std::string_view text, std::string_view shortDateFormat) {
    // The length check also protects the access to the third character below.
    if (text.empty() || shortDateFormat.size() < 3) return 0;
    // The third character separates the fields ("DD.MM.YYYY"); a format that starts with a
    // longer field ("YYYY-MM-DD") uses its first character that is no field letter.
    auto isField = [](char c) {
        return std::string_view("DMYdmy").find(c) != std::string_view::npos;
    };
    char separator = shortDateFormat[2];
    // For "YYYY-MM-DD" the third character is a field letter, so the scan runs from the start to
    // the first '-'.
    for (std::size_t i = 0; isField(separator) && i < shortDateFormat.size(); ++i) {
        separator = shortDateFormat[i];
    }
    if (isField(separator)) return 0;
    // Order of the three fields from the format's letters.
    char order[3] = {0, 0, 0};
    int found = 0;
    char last = 0;
    for (char c : shortDateFormat) {
        const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        // A run of the same letter counts as one field, so "DD" and "D" mean the same.
        if ((u == 'D' || u == 'M' || u == 'Y') && u != last) {
            if (found == 3) return 0;
            for (int k = 0; k < found; ++k) {
                if (order[k] == u) return 0;
            }
            order[found++] = u;
        }
        // Any other character ends the run, so "D.D.M" meets the duplicate check instead of
        // merging its two D fields.
        last = (u == 'D' || u == 'M' || u == 'Y') ? u : 0;
    }
    if (found != 3) return 0;

    std::string_view rest = text;
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
    int fields[3] = {0, 0, 0};
    int yearDigits = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (rest.empty() || rest.front() != separator) return 0;
            rest.remove_prefix(1);
        }
        int digits = 0;
        int value = 0;
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
            // At most four digits per field, which also keeps value from overflowing.
            if (++digits > 4) return 0;
            value = value * 10 + (rest.front() - '0');
            rest.remove_prefix(1);
        }
        if (digits == 0) return 0;
        fields[k] = value;
        if (order[k] == 'Y') yearDigits = digits;
    }
    if (!rest.empty()) return 0;
    int day = 0, month = 0, year = 0;
    for (int k = 0; k < 3; ++k) {
        (order[k] == 'D' ? day : order[k] == 'M' ? month : year) = fields[k];
    }
    // The digits typed decide, not the value: "0025" is the year 25, while "25" is moved into the
    // window.
    if (yearDigits <= 2) {
        // Two-digit years fall into the 100 years that start 50 years ago.
        const int base = CurrentYear() - 50;
        // If the current year is 2030, base is 1980: 80 becomes 1980, while 79 first becomes 1979
        // and then 2079.
        year += base / 100 * 100;
        if (year < base) year += 100;
    }
    return EncodeDate(year, month, day);
}

// Checks the whole date because DaysFromCivil does not. 1899-12-31 gives 1, and earlier dates than
// 1899-12-30 give negative values.
double EncodeDate(int year, int month, int day) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it is used as an index into kDays.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return 0;
    const int monthDays = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
    if (day > monthDays) return 0;
    return static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
}

// An empty variant and Bytes both give an empty text; a double is written with the separator from
// Formats().
std::string VariantToText(const Variant& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(std::uint32_t v) const { return std::to_string(v); }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return FloatToText(v); }
        std::string operator()(const Bytes&) const { return {}; }
    };
    return std::visit(Visitor{}, value);
}

namespace {

// The value as a 64-bit integer; false when it has none.
bool VariantToInt64(const Variant& value, std::int64_t& out) {
    // Text must be a whole number: "12.5" has no value here, whereas the double 12.5 is rounded to
    // 12.
    if (const auto* s = std::get_if<std::string>(&value)) return ParseInt64(*s, out);
    if (const auto* u = std::get_if<std::uint32_t>(&value)) {
        out = *u;
        return true;
    }
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        out = *i;
        return true;
    }
    if (const auto* d = std::get_if<double>(&value)) {
        // Rounded half to even (banker's rounding).
        const double r = std::nearbyint(*d);
        // The bounds stay just inside the 64-bit range, about 9.22e18, since casting a double
        // beyond it is undefined.
        if (!std::isfinite(r) || r < -9.2e18 || r > 9.2e18) return false;
        out = static_cast<std::int64_t>(r);
        return true;
    }
    return false;
}

}  // namespace

// Gives 0 when the value does not fit 32 bits; VariantToInt32 wraps instead.
int VariantToInt(const Variant& value) {
    std::int64_t v = 0;
    if (!VariantToInt64(value, v) || v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int>(v);
}

int VariantToInt32(const Variant& value) {
    std::int64_t v = 0;
    if (!VariantToInt64(value, v)) return 0;
    // Keeps the low 32 bits: 4294967295 becomes -1 and 4294967296 becomes 0.
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

}  // namespace varnolt
