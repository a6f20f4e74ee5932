#pragma once
// Numbers, money and dates as the program shows and reads them, in the en_US convention whatever the
// process locale is (GTK calls setlocale, so strtod, printf("%f"), streams and std::locale could
// write "1,5" or read "1.5" as 1). Nothing here consults the locale.
//
// Money rounding: an amount held as a double is turned into cents through its shortest decimal form
// (the digits a person typed or sees), rounded half away from zero there. So 0.125 gives 13 cents
// and 1.005 gives 101, although 1.005 * 100 in binary is 100.4999...
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kebro::format {

// --- money

// "$1,234.50", "$0.00", "-$12.30": "$", grouping by thousands, exactly two decimals, the minus sign
// before the "$".
std::string formatCents(std::int64_t cents);
// The same for an amount in dollars, rounded to cents half away from zero. An amount that rounds
// to zero shows "$0.00" without sign. NaN shows "NaN", infinities "$∞" and "-$∞".
std::string formatDollars(double amount);

// The short compact currency form of en_US with at most three significant digits and no grouping:
// "$1.23K" for 1,234.5, "$15K" for 15,000, "-$150", "$12.5", "$0"; K, M, B and T for thousands,
// millions, billions and trillions. NaN shows "NaN", infinities "$∞" and "-$∞".
std::string formatCompactDollars(double amount);

// amount × 100 rounded half away from zero (see the header comment); none for NaN, infinities and
// results outside the 64-bit range.
std::optional<std::int64_t> centsFromAmount(double amount);
// Reads a decimal amount text (see parseDecimal) straight into cents, rounding half away from zero
// on the exact decimal digits; none when the text is no finite number or the cents overflow.
std::optional<std::int64_t> parseAmountCents(std::string_view text);
// a + b; throws kebro::Error("Amount out of range") when the sum leaves the 64-bit range.
std::int64_t addCents(std::int64_t a, std::int64_t b);

// --- decimals

// A strict decimal number: surrounding ASCII blanks allowed, an optional "+" or "-", digits with at
// most one ".", at least one digit, an optional exponent ("e" or "E", optional sign, digits). No
// grouping, no hexadecimal, no "inf" or "nan". Values beyond the double range are refused.
std::optional<double> parseDecimal(std::string_view text);
// The shortest text that reads back as the same double, in fixed notation, with ".0" added when it
// has no fraction: 12.5, 100.0, 19.99, 100000.0, -0.5. NaN gives "NaN", infinities "Infinity" and
// "-Infinity".
std::string formatShortest(double value);
// Exactly `decimals` decimals (0 to 20), rounded half away from zero on the shortest decimal form,
// no grouping: formatFixed(2.5, 2) = "2.50", formatFixed(0.125, 2) = "0.13", formatFixed(-0.001, 2)
// = "0.00".
std::string formatFixed(double value, int decimals);
// Digits of a whole number with a "," between groups of thousands: "1,234,567", "-12".
std::string formatGrouped(std::int64_t value);

// --- dates

// Formats Unix seconds in the machine's local time zone by a pattern of letters:
//   y (year, as many digits as needed), yy (two digits), yyyy (four digits, zero-padded),
//   M, MM (month number), MMM ("Jan"), MMMM ("January"), d, dd (day of month),
//   E, EEE ("Mon"), EEEE ("Monday"), H, HH (hour 0-23), h, hh (hour 1-12), m, mm, s, ss, a ("AM"/"PM").
// Text in single quotes is copied as it stands ('' is one quote); any other character too.
std::string formatDateTime(std::int64_t unixSeconds, std::string_view pattern);
// The Unix seconds of a wall-clock time in the machine's local time zone (summer time as the zone's
// rules have it that day).
std::int64_t localUnixSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// The same in UTC.
std::string formatDateTimeUtc(std::int64_t unixSeconds, std::string_view pattern);

// "2024-03-05"
std::string formatIsoDate(std::int64_t unixSeconds);
// "Mar 05, 2024"
std::string formatMediumDate(std::int64_t unixSeconds);
// "03/05/2024"
std::string formatUsDate(std::int64_t unixSeconds);
// "20240305_142501", for file names.
std::string formatFileStamp(std::int64_t unixSeconds);

// English month names by number 1 to 12 ("January"); an empty text outside that range.
std::string_view monthName(int month);
// English weekday names by number 0 (Sunday) to 6 ("Sunday"); an empty text outside that range.
std::string_view weekdayName(int weekday);

}  // namespace kebro::format
