#pragma once
// Folder intake: statement import and bank link; includes platform, store, widgets, accounts and register.
// Reading the date and the amount of a statement row, as every statement reader shares it.
//
// What it does not do: guess. A text that is no calendar day or no amount in cents is answered with
// none, never with today or zero; a day or month out of range is no date (no rolling over, no
// clamping). Whether "03/04/2024" is day-first or month-first is not decided here from the one text
// but once per file, from all its dates (dateOrderOf); so is whether "1.000" is one or a thousand,
// from all its amounts (decimalMarkOf).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kebro::intake {

enum class DateOrder { monthFirst, dayFirst };

struct CalendarDay {
    int year = 0;
    int month = 0;
    int day = 0;
    bool operator==(const CalendarDay&) const = default;
};

// Two-digit years below the pivot are 20xx, the others 19xx.
inline constexpr int kStatementYearPivot = 71;
inline constexpr int kQifYearPivot = 50;

// A calendar day from a date text: compact "20240131" (a longer OFX stamp with its time included),
// year first "2024-01-31", or day and month in `order` ("31/01/2024", "01/31/24", "1.12.08",
// "1/15'24", " 1/ 5'98", "31 Jan 2024", "Jan 31, 2024"), a time of day after a blank or "T"
// ignored. Without an order, dotted dates are day-first and the others month-first.
std::optional<CalendarDay> readCalendarDay(std::string_view text, std::optional<DateOrder> order, int yearPivot);

// What one date text tells of the order: day-first when its first number is above 12, month-first
// when its second is; none when it tells nothing.
std::optional<DateOrder> dateOrderEvidence(std::string_view text);

// The order of a file's dates, from all of them: the one their numbers show, or none when every
// date could be read either way (or they disagree without a majority).
template <class Texts>
std::optional<DateOrder> dateOrderOf(const Texts& texts) {
    std::size_t dayFirst = 0, monthFirst = 0;
    for (const auto& t : texts) {
        const auto e = dateOrderEvidence(t);
        if (e == DateOrder::dayFirst) ++dayFirst;
        if (e == DateOrder::monthFirst) ++monthFirst;
    }
    if (dayFirst > monthFirst) return DateOrder::dayFirst;
    if (monthFirst > dayFirst) return DateOrder::monthFirst;
    return std::nullopt;
}

// The order of a QIF text's dates, from its "D" lines (see dateOrderOf); it stops reading once one
// order has shown itself often and the other never.
std::optional<DateOrder> qifDateOrderOf(std::string_view text);

// The mark a file writes before its cents.
enum class DecimalMark { point, comma };

// Why an amount text does not read, when there is more to say than that it is no amount.
enum class AmountFault {
    none,
    // No amount at all (letters, marks that do not fit, past 64 bits).
    notAnAmount,
    // One "." or "," followed by three digits, in a file whose other amounts do not show which of
    // the two marks is its decimal mark: 1.000 may be one or a thousand.
    ambiguous,
    // A digit other than zero past the cents.
    pastCents,
    // An OFX amount with more than one mark: OFX writes no grouping.
    severalMarks,
};

// Cents of an amount text: "$1,234.56", "-84.50", "(12.00)" and "12.00-" (money out), "12.00 CR"
// and "12.00 DR", "€ 1.234,56", "1 234,56", "1'234.56". A value whose mark cannot be mistaken reads
// by itself: two different marks (the last is the decimal mark), one mark followed by one or two
// final digits, marks repeated in groups of three. A single "." or "," followed by exactly three
// digits may be either; it takes `fileMark`, the decimal mark the file's other amounts show
// (decimalMarkOf), and without one it is not read (AmountFault::ambiguous). As a decimal mark,
// digits past the cents must be zeros. None for anything else and for amounts past 64 bits: never
// rounded or scaled. `fault` is set to why a text is refused (none when it reads).
std::optional<std::int64_t> readAmountCents(std::string_view text, std::optional<DecimalMark> fileMark = std::nullopt,
                                            AmountFault* fault = nullptr);

// The decimal mark one amount text shows by itself: the mark before its cents, or the other one
// when it groups by "." or ","; none when it shows neither (no mark, or one that may be either).
std::optional<DecimalMark> decimalMarkEvidence(std::string_view text);

// The decimal mark of a file's amounts, from all of them: the one they show, or none when they show
// no mark or both (a value that may be either is then not guessed).
template <class Texts>
std::optional<DecimalMark> decimalMarkOf(const Texts& texts) {
    bool point = false, comma = false;
    for (const auto& t : texts) {
        const auto e = decimalMarkEvidence(t);
        point = point || e == DecimalMark::point;
        comma = comma || e == DecimalMark::comma;
        if (point && comma) return std::nullopt;
    }
    if (point) return DecimalMark::point;
    if (comma) return DecimalMark::comma;
    return std::nullopt;
}

// The decimal mark of a QIF text's amounts, from its "T", "U" and "$" lines (see decimalMarkOf).
std::optional<DecimalMark> qifDecimalMarkOf(std::string_view text);

// Cents of an OFX amount ("-12.50", "-12,50", "-12.500"). OFX writes no grouping, so a single "."
// or "," is always the decimal mark; digits past the second must be zeros, since the books hold
// cents. A text with several marks is refused (AmountFault::severalMarks), as is one with a nonzero
// digit past the cents (AmountFault::pastCents); `fault` tells which.
std::optional<std::int64_t> readOfxAmountCents(std::string_view text, AmountFault* fault = nullptr);

// |cents| for any amount, INT64_MIN included.
inline std::uint64_t centsMagnitude(std::int64_t cents) {
    return cents < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
}

}  // namespace kebro::intake
