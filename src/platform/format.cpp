/*
 * Turns amounts, numbers and dates into text and back, without consulting the locale for digits,
 * separators or names. Doubles and typed text are first broken into a Decimal, whose digit string
 * is then rounded by scaledRounded, so rounding works on decimal digits instead of binary
 * fractions. The result is a scaled string, such as "1234" for 12.34 at two decimals, which either
 * becomes an integer through toInt64 or is cut into whole and fraction by splitScaled. An empty
 * digit string means zero throughout. Dates go through a broken-down tm and the small pattern
 * language of formatTm.
 */
#include "platform/format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <system_error>

#include "platform/error.h"

namespace kebro::format {

namespace {

// A finite decimal number: (-1)^negative × digits × 10^exponent, digits without leading zeros
// (empty for zero).
struct Decimal {
    // Stays set for a negative zero, so whoever prints a sign must first check that digits are
    // left after rounding.
    bool negative = false;
    std::string digits;
    long exponent = 0;
};

// "007" becomes "7", and a text of zeros only becomes empty, the form the other helpers take for
// zero.
void stripLeadingZeros(std::string& digits) {
    std::size_t first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() : first);
}

// The shortest decimal digits that read back as `value` (finite only).
Decimal decimalOf(double value) {
    std::array<char, 64> buf{};
    // Scientific form puts one digit before the point, which makes digits and exponent easy to
    // separate; its shortest form fits the buffer with much room to spare.
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view text(buf.data(), ec == std::errc() ? std::size_t(end - buf.data()) : 0);
    Decimal d;
    if (!text.empty() && text.front() == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    int exp10 = 0;
    std::string_view expText = text.substr(e + 1);
    // from_chars refuses a leading "+", which to_chars writes for exponents of zero and above.
    if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
    for (char c : mantissa)
        if (c != '.') d.digits.push_back(c);
    std::size_t point = mantissa.find('.');
    long fractionDigits = point == std::string_view::npos ? 0 : long(mantissa.size() - point - 1);
    // Dropping the point multiplies the mantissa by ten per fraction digit, so the exponent falls
    // by as many. 1234.5 is written "1.2345e+03", giving digits "12345" and exponent 3 − 4 = −1.
    d.exponent = exp10 - fractionDigits;
    stripLeadingZeros(d.digits);
    return d;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the strict decimal grammar of parseDecimal; none when the text does not follow it.
// `body` receives the text without surrounding blanks and without a leading "+".
std::optional<Decimal> readDecimalText(std::string_view text, std::string_view* body = nullptr) {
    text = trimBlanks(text);
    Decimal d;
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        d.negative = rest.front() == '-';
        // Only the plus is cut from what `body` will receive: from_chars in parseDecimal takes a
        // minus but not a plus.
        if (rest.front() == '+') text.remove_prefix(1);
        rest.remove_prefix(1);
    }
    long fractionDigits = 0;
    bool seenPoint = false;
    bool anyDigit = false;
    // A second point ends the loop and is then refused as leftover text. "5." and ".5" both pass,
    // while "." alone fails for want of a digit.
    while (!rest.empty() && (isDigit(rest.front()) || (rest.front() == '.' && !seenPoint))) {
        if (rest.front() == '.') {
            seenPoint = true;
        } else {
            anyDigit = true;
            d.digits.push_back(rest.front());
            if (seenPoint) ++fractionDigits;
        }
        rest.remove_prefix(1);
    }
    if (!anyDigit) return std::nullopt;
    long exp10 = 0;
    if (!rest.empty() && (rest.front() == 'e' || rest.front() == 'E')) {
        rest.remove_prefix(1);
        bool negativeExp = false;
        if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
            negativeExp = rest.front() == '-';
            rest.remove_prefix(1);
        }
        // An "e" must be followed by at least one digit, so "1e" and "1e+" are refused as a whole
        // instead of being read as 1.
        if (rest.empty() || !isDigit(rest.front())) return std::nullopt;
        while (!rest.empty() && isDigit(rest.front())) {
            // Saturate: an exponent this large already means overflow or zero.
            if (exp10 < 1'000'000'000L) exp10 = exp10 * 10 + (rest.front() - '0');
            rest.remove_prefix(1);
        }
        if (negativeExp) exp10 = -exp10;
    }
    // Anything left over, such as a grouping comma or a unit, makes the whole text invalid.
    if (!rest.empty()) return std::nullopt;
    // "12.50e1" gives digits "1250" and exponent 1 − 2 = −1, which is 125.0.
    d.exponent = exp10 - fractionDigits;
    stripLeadingZeros(d.digits);
    if (body) *body = text;
    return d;
}

// round(|d| × 10^decimals), half away from zero, as a digit string without leading zeros ("" = 0).
std::string scaledRounded(const Decimal& d, int decimals) {
    if (d.digits.empty()) return {};
    // The power of ten still to apply once the value is counted in units of the last wanted
    // decimal. At zero or above nothing is cut off, so no rounding is needed.
    long shift = d.exponent + decimals;
    if (shift >= 0) {
        // Anything this long is far past every range we print or store.
        if (shift > 400) return std::string(401, '9');
        return d.digits + std::string(std::size_t(shift), '0');
    }
    // The number of leading digits that survive. For 1.005 at two decimals the digits are "1005"
    // and shift is −1, so three are kept: "100", and the dropped 5 rounds them up to "101", or
    // 1.01.
    long keep = long(d.digits.size()) + shift;
    // Below zero the value is less than a tenth of the last unit and rounds to nothing. Exactly
    // zero must go on, since the first digit can still round up: 0.005 at two decimals becomes
    // "1".
    if (keep < 0) return {};
    std::string whole = d.digits.substr(0, std::size_t(keep));
    bool roundUp = d.digits[std::size_t(keep)] >= '5';
    if (roundUp) {
        // The carry runs leftwards through the nines. 9.995 at two decimals keeps "999", which
        // turns to "000" and gets a 1 in front: "1000", or 10.00. An empty `whole` takes the same
        // path and becomes "1".
        int i = int(whole.size()) - 1;
        while (i >= 0 && whole[std::size_t(i)] == '9') whole[std::size_t(i--)] = '0';
        if (i < 0)
            whole.insert(whole.begin(), '1');
        else
            ++whole[std::size_t(i)];
    }
    stripLeadingZeros(whole);
    return whole;
}

std::optional<std::int64_t> toInt64(const std::string& digits, bool negative) {
    // Nineteen digits stay below 10^19 and so fit the unsigned 64-bit magnitude; this check must
    // come before the loop, which has no overflow test of its own. It relies on leading zeros
    // being stripped. An empty string gives 0.
    if (digits.size() > 19) return std::nullopt;
    unsigned long long magnitude = 0;
    for (char c : digits) magnitude = magnitude * 10 + unsigned(c - '0');
    constexpr unsigned long long maxPositive = std::numeric_limits<std::int64_t>::max();
    if (!negative) {
        if (magnitude > maxPositive) return std::nullopt;
        return std::int64_t(magnitude);
    }
    // The negative range reaches one further than the positive. That lowest value is returned by
    // name, because its magnitude does not fit std::int64_t and could not be negated there.
    if (magnitude > maxPositive + 1) return std::nullopt;
    return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
}

std::string groupDigits(std::string_view digits) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    std::size_t lead = digits.size() % 3;
    // The first group is the one that may be short: "1234567" starts with "1" and gives
    // "1,234,567". When the length divides by three it is a full group, otherwise "123456" would
    // begin with a comma.
    if (lead == 0) lead = 3;
    out.append(digits.substr(0, lead));
    for (std::size_t i = lead; i < digits.size(); i += 3) {
        out.push_back(',');
        out.append(digits.substr(i, 3));
    }
    return out;
}

// A scaled digit string as "whole.fraction" with `decimals` fraction digits.
void splitScaled(std::string scaled, int decimals, std::string& whole, std::string& fraction) {
    // Pads so that at least one whole digit remains: at two decimals "5" becomes "005" and splits
    // into "0" and "05". An empty string gives "0" and "00".
    if (scaled.size() < std::size_t(decimals) + 1) scaled.insert(0, std::size_t(decimals) + 1 - scaled.size(), '0');
    whole = scaled.substr(0, scaled.size() - std::size_t(decimals));
    fraction = scaled.substr(scaled.size() - std::size_t(decimals));
}

std::string dollarsFromScaled(const std::string& scaledCents, bool negative) {
    std::string whole, fraction;
    splitScaled(scaledCents, 2, whole, fraction);
    // An amount that rounded away to nothing loses its minus, so −0.001 shows as "$0.00".
    bool zero = scaledCents.empty();
    return std::string(negative && !zero ? "-$" : "$") + groupDigits(whole) + "." + fraction;
}

std::string unsignedDigits(std::int64_t value) {
    // Negating in unsigned arithmetic also works for the lowest std::int64_t, whose positive
    // counterpart does not exist in the signed type.
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    return std::to_string(magnitude);  // integers only: to_string of an integer ignores the locale
}

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// `width` is a minimum and longer numbers are not cut. A minus goes in front of the padding and is
// not counted in it.
std::string padded(long value, std::size_t width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

// Walks the pattern in runs of one repeated character, where the length of the run chooses the
// width or form. Text in single quotes is copied as it stands.
std::string formatTm(const std::tm& tm, std::string_view pattern) {
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '\'') {
            std::size_t j = i + 1;
            // Two quotes in a row stand for one apostrophe, outside quoted text and inside it. At
            // 15:00 "h 'o''clock'" gives "3 o'clock".
            if (j < pattern.size() && pattern[j] == '\'') {
                out.push_back('\'');
                i = j + 1;
                continue;
            }
            while (j < pattern.size()) {
                if (pattern[j] == '\'') {
                    if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
                        out.push_back('\'');
                        j += 2;
                        continue;
                    }
                    break;
                }
                out.push_back(pattern[j++]);
            }
            // Steps over the closing quote. If there was none, the rest of the pattern has been
            // copied and this ends the outer loop.
            i = j + 1;
            continue;
        }
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c) ++run;
        // tm counts years from 1900 and months from 0.
        const long year = long(tm.tm_year) + 1900;
        const int month = tm.tm_mon + 1;
        switch (c) {
            case 'y':
                // Two letters give the last two digits, 2024 as "24"; the added 100 keeps the
                // remainder from being negative for years before 0. Other lengths print the full
                // year, padded.
                if (run == 2)
                    out += padded(((year % 100) + 100) % 100, 2);
                else
                    out += padded(year, run);
                break;
            case 'M':
                // For March: "MMMM" gives "March", "MMM" gives "Mar", "MM" gives "03" and "M"
                // gives "3".
                if (run >= 4)
                    out += monthName(month);
                else if (run == 3)
                    out += monthName(month).substr(0, 3);
                else
                    out += padded(month, run);
                break;
            case 'd':
                out += padded(tm.tm_mday, run);
                break;
            case 'E':
                out += run >= 4 ? weekdayName(tm.tm_wday) : weekdayName(tm.tm_wday).substr(0, 3);
                break;
            case 'H':
                out += padded(tm.tm_hour, run);
                break;
            case 'h':
                // On the twelve-hour clock both midnight and noon read 12, and 13 reads 1.
                out += padded(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, run);
                break;
            case 'm':
                out += padded(tm.tm_min, run);
                break;
            case 's':
                out += padded(tm.tm_sec, run);
                break;
            case 'a':
                out += tm.tm_hour < 12 ? "AM" : "PM";
                break;
            // Spaces, punctuation and letters without a meaning here are copied unchanged.
            default:
                out.append(run, c);
                break;
        }
        i += run;
    }
    return out;
}

}  // namespace

std::string formatCents(std::int64_t cents) {
    std::string digits = unsignedDigits(cents);
    // Turns the "0" of a zero amount into the empty string that dollarsFromScaled recognises as
    // zero.
    stripLeadingZeros(digits);
    return dollarsFromScaled(digits, cents < 0);
}

std::string formatCompactDollars(double amount) {
    if (std::isnan(amount)) return "NaN";
    if (std::isinf(amount)) return amount < 0 ? "-$\u221E" : "$\u221E";
    const std::string sign = amount < 0 ? "-" : "";
    double a = std::fabs(amount);
    if (a == 0.0) return "$0";
    // Three significant digits: n has three digits and the value is n × 10^(exponent − 2).
    int exponent = static_cast<int>(std::floor(std::log10(a)));
    // For 1234567 the exponent is 6 and n is 1234567 / 10^4, rounded to 123.
    long long n = std::llround(a / std::pow(10.0, exponent - 2));
    // Rounding can carry into a fourth digit: 999.9 gives n = 1000, which becomes 100 with
    // exponent 3, so it shows as "$1K" and not "$1000". The other branch restores three digits
    // when the estimated exponent was one too high.
    if (n >= 1000) {
        n /= 10;
        ++exponent;
    } else if (n < 100) {
        n *= 10;
        --exponent;
    }
    if (n == 0) return "$0";
    static constexpr const char* kUnits[] = {"", "K", "M", "B", "T"};
    // The clamp keeps amounts below a dollar in plain dollars and leaves everything from 10^15 up
    // in "T".
    const int unit = std::clamp(exponent / 3, 0, 4);
    const int shift = exponent - 2 - unit * 3;  // n × 10^shift in the unit
    std::string digits = std::to_string(n);
    std::string text;
    if (shift >= 0) {
        text = digits + std::string(static_cast<std::size_t>(shift), '0');
    } else {
        // How many of the three digits stand before the point. 1234567 has shift −2, so one does:
        // "1" and "23" make "$1.23M". For 0.05, n is 500 and shift −4, so whole is −1: one zero
        // goes before the digits, and trimming leaves "$0.05".
        const int whole = 3 + shift;
        std::string fraction;
        if (whole > 0) {
            text = digits.substr(0, static_cast<std::size_t>(whole));
            fraction = digits.substr(static_cast<std::size_t>(whole));
        } else {
            text = "0";
            fraction = std::string(static_cast<std::size_t>(-whole), '0') + digits;
        }
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (!fraction.empty()) text += "." + fraction;
    }
    return sign + "$" + text + kUnits[unit];
}

std::string formatDollars(double amount) {
    if (std::isnan(amount)) return "NaN";
    if (std::isinf(amount)) return amount < 0 ? "-$∞" : "$∞";
    Decimal d = decimalOf(amount);
    // Rounds the shortest decimal form and not the exact binary value, so 1.005 shows as "$1.01".
    return dollarsFromScaled(scaledRounded(d, 2), d.negative);
}

std::optional<std::int64_t> centsFromAmount(double amount) {
    // NaN and the infinities have no digits to read, so they are turned away before decimalOf.
    if (!std::isfinite(amount)) return std::nullopt;
    Decimal d = decimalOf(amount);
    return toInt64(scaledRounded(d, 2), d.negative);
}

std::optional<std::int64_t> parseAmountCents(std::string_view text) {
    // The text never passes through a double, so "12345678901234567.89" keeps its last cent.
    // Further decimals round half away from zero, and amounts outside std::int64_t give none.
    std::optional<Decimal> d = readDecimalText(text);
    if (!d) return std::nullopt;
    return toInt64(scaledRounded(*d, 2), d->negative);
}

std::int64_t addCents(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // An overflowing sum throws instead of wrapping round to a wrong amount.
    if (__builtin_add_overflow(a, b, &sum)) throw Error("Amount out of range");
    return sum;
}

std::optional<double> parseDecimal(std::string_view text) {
    std::string_view body;
    // The grammar is checked first because from_chars by itself would also accept words such as
    // "inf" and "nan", or stop early at trailing text.
    if (!readDecimalText(text, &body)) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::string formatShortest(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    // Fixed notation: the general shortest form would write 100000.0 as "1e+05".
    std::array<char, 400> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    std::string out(buf.data(), ec == std::errc() ? std::size_t(end - buf.data()) : 0);
    // A whole number keeps a decimal point: 5 is written "5.0".
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

std::string formatFixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    if (decimals < 0) decimals = 0;
    if (decimals > 20) decimals = 20;
    Decimal d = decimalOf(value);
    std::string scaled = scaledRounded(d, decimals);
    std::string whole, fraction;
    splitScaled(scaled, decimals, whole, fraction);
    // The sign is decided after rounding, so −0.001 at two decimals is "0.00" without a minus.
    std::string out = d.negative && !scaled.empty() ? "-" : "";
    out += whole;
    if (decimals > 0) out += "." + fraction;
    return out;
}

std::string formatGrouped(std::int64_t value) {
    return (value < 0 ? "-" : "") + groupDigits(unsignedDigits(value));
}

std::string formatDateTime(std::int64_t unixSeconds, std::string_view pattern) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    // localtime_r answers null when the year does not fit tm's int field.
    if (!localtime_r(&t, &tm)) throw Error("Date out of range");
    return formatTm(tm, pattern);
}

std::string formatDateTimeUtc(std::int64_t unixSeconds, std::string_view pattern) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) throw Error("Date out of range");
    return formatTm(tm, pattern);
}

// These four fixed styles use the machine's local time zone; month names stay English whatever the
// locale.
std::string formatIsoDate(std::int64_t unixSeconds) { return formatDateTime(unixSeconds, "yyyy-MM-dd"); }
std::string formatMediumDate(std::int64_t unixSeconds) { return formatDateTime(unixSeconds, "MMM dd, yyyy"); }
std::string formatUsDate(std::int64_t unixSeconds) { return formatDateTime(unixSeconds, "MM/dd/yyyy"); }
std::string formatFileStamp(std::int64_t unixSeconds) { return formatDateTime(unixSeconds, "yyyyMMdd_HHmmss"); }

std::string_view monthName(int month) {
    // Other numbers give an empty view, which formatTm can still shorten with substr(0, 3) without
    // an exception.
    return month >= 1 && month <= 12 ? kMonths[std::size_t(month - 1)] : std::string_view();
}

std::string_view weekdayName(int weekday) {
    return weekday >= 0 && weekday <= 6 ? kWeekdays[std::size_t(weekday)] : std::string_view();
}

std::int64_t localUnixSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // let the zone's rules say whether summer time applies that day
    // mktime carries fields past their range over to the next larger one: day 0 is the last day of
    // the month before. Its failure value, −1, is also the second before the epoch.
    return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace kebro::format
