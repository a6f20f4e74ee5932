/*
 * Turns the date and amount texts of statements into calendar days and whole cents, answering none
 * for what does not fit. Dates are cut into three tokens, the tokens are assigned to year, month
 * and day by their shape and the given order, and the result is checked against the calendar.
 * Amounts try a quick reader for the common form, then a full one that strips currency signs and
 * sign notation before it works out grouping and decimals. The evidence functions use the same
 * splitting and reading code on single texts, so a caller can settle a file's date order or
 * decimal mark first and pass it to the readers.
 */
#include "intake/statement_fields.h"

#include <array>
#include <limits>
#include <string>

#include "platform/text.h"

namespace kebro::intake {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table directly, so it must be 1 to 12; validDay checks that before
// calling.
int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// Every path of readCalendarDay that yields a date ends here, so 31 April or month 13 gives none.
// It also means an order that does not fit is not swapped: "31/01/24" read month-first has month
// 31 and is refused.
std::optional<CalendarDay> validDay(long year, long month, long day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
    if (day > daysInMonth(static_cast<int>(year), static_cast<int>(month))) return std::nullopt;
    return CalendarDay{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

// A run of at most four digits as a number; none for anything else.
std::optional<long> number(std::string_view digits) {
    // Four digits keep the value within 9999, so it cannot overflow. Callers that dereference the
    // result directly have already checked that the token is all digits and short enough.
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    long v = 0;
    for (char c : digits) {
        if (!isDigit(c)) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// January to December by their English names or the first three letters of them.
std::optional<long> monthByName(std::string_view word) {
    static constexpr std::array<std::string_view, 12> names{"january", "february", "march",     "april",
                                                            "may",     "june",     "july",      "august",
                                                            "september", "october", "november", "december"};
    if (word.size() < 3) return std::nullopt;
    std::string w;
    for (char c : word) w.push_back(lower(c));
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Any prefix of three letters or more matches, so "janua" reads as January. Three letters
        // are enough to tell the English names apart: "jun" and "jul" differ in the third.
        if (w.size() <= names[i].size() && names[i].substr(0, w.size()) == w) return static_cast<long>(i + 1);
        if (w == "sept" && i == 8) return 9;
    }
    return std::nullopt;
}

struct DateParts {
    std::array<std::string_view, 3> tokens;
    char firstSeparator = 0;
};

// Three runs of digits or letters, separated by one of "/-.'," or blanks; a time of day may follow
// after a blank or "T". None for any other shape.
std::optional<DateParts> splitDate(std::string_view s) {
    // The tokens are views into `s`, so the text must outlive the result; readCalendarDay keeps
    // its trimmed copy in a local for that reason.
    DateParts parts;
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        std::size_t n = 0;
        while (i < s.size() && s[i] == ' ') ++i, ++n;
        return n;
    };
    for (std::size_t t = 0; t < 3; ++t) {
        const std::size_t blanks = skipBlanks();
        if (t > 0) {
            char separator = ' ';
            // Blanks may stand on both sides of a mark, and blanks alone also separate. In "1/
            // 5'98" the tokens are 1, 5 and 98, with "/" as the first separator. Without blank or
            // mark, as in "31Jan2024", the text is refused.
            if (i < s.size() && (s[i] == '/' || s[i] == '-' || s[i] == '.' || s[i] == '\'' || s[i] == ',')) {
                separator = s[i++];
                skipBlanks();
            } else if (blanks == 0) {
                return std::nullopt;
            }
            if (t == 1) parts.firstSeparator = separator;
        }
        const std::size_t start = i;
        if (i < s.size() && isDigit(s[i])) {
            while (i < s.size() && isDigit(s[i])) ++i;
        } else {
            while (i < s.size() && isLetter(s[i])) ++i;
        }
        if (i == start) return std::nullopt;
        parts.tokens[t] = s.substr(start, i - start);
    }
    // A full stop may close a dotted date ("1.12.08.").
    if (i < s.size() && s[i] == '.' && parts.firstSeparator == '.') ++i;
    // The date must end here, or be followed by a blank or by "T" and a digit. "2024-01-31T10:00"
    // passes while "1/2/2024x" does not. The time itself is not checked.
    if (i < s.size() && s[i] != ' ' && !(s[i] == 'T' && i + 1 < s.size() && isDigit(s[i + 1]))) return std::nullopt;
    return parts;
}

// Four digits are taken as written, and one or two go by the pivot: with 71, "70" becomes 2070 and
// "71" becomes 1971. Three digits name no year here and give none.
std::optional<long> yearOf(std::string_view token, int pivot) {
    const auto y = number(token);
    if (!y) return std::nullopt;
    if (token.size() == 4) return *y;
    if (token.size() <= 2) return *y < pivot ? 2000 + *y : 1900 + *y;
    return std::nullopt;
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}

}  // namespace

std::optional<CalendarDay> readCalendarDay(std::string_view raw, std::optional<DateOrder> order, int yearPivot) {
    const std::string trimmed = text::trimWhitespace(raw);
    const std::string_view s = trimmed;
    std::size_t leadingDigits = 0;
    while (leadingDigits < s.size() && isDigit(s[leadingDigits])) ++leadingDigits;
    // Eight leading digits guarantee that the three slices below are numbers, so dereferencing
    // them holds. Only the first eight count: "20240131120000" gives 31 January 2024 whatever
    // follows. The century test keeps other digit runs out of this branch, and splitDate then
    // refuses them for want of separators.
    if (leadingDigits >= 8 && (s.starts_with("19") || s.starts_with("20"))) {
        return validDay(*number(s.substr(0, 4)), *number(s.substr(4, 2)), *number(s.substr(6, 2)));
    }
    const auto parts = splitDate(s);
    if (!parts) return std::nullopt;
    const auto& [a, b, c] = parts->tokens;
    if (!allDigits(a) && !allDigits(b)) return std::nullopt;
    if (!allDigits(a)) {  // "Jan 31, 2024"
        const auto month = monthByName(a), day = number(b), year = yearOf(c, yearPivot);
        if (!month || !day || !year || b.size() > 2) return std::nullopt;
        return validDay(*year, *month, *day);
    }
    if (!allDigits(b)) {  // "31 Jan 2024", "2024-Jan-31"
        const auto month = monthByName(b);
        if (!month || !allDigits(c)) return std::nullopt;
        // A four-digit first token is the year, which leaves the last one as the day. Otherwise
        // the first is the day and the last goes through the pivot.
        if (a.size() == 4) return c.size() <= 2 ? validDay(*number(a), *month, *number(c)) : std::nullopt;
        const auto year = yearOf(c, yearPivot);
        if (a.size() > 2 || !year) return std::nullopt;
        return validDay(*year, *month, *number(a));
    }
    if (!allDigits(c)) return std::nullopt;
    if (a.size() == 4) {
        if (b.size() > 2 || c.size() > 2) return std::nullopt;
        return validDay(*number(a), *number(b), *number(c));
    }
    if (a.size() > 2 || b.size() > 2) return std::nullopt;
    const auto year = yearOf(c, yearPivot);
    if (!year) return std::nullopt;
    // A given order wins over the separator. Without one, "1.12.08" is 1 December and "1/12/08" is
    // 12 January. `first` and `second` below are positions in the text, and validDay takes month
    // before day, hence the swapped arguments.
    const DateOrder o = order.value_or(parts->firstSeparator == '.' ? DateOrder::dayFirst : DateOrder::monthFirst);
    const long first = *number(a), second = *number(b);
    return o == DateOrder::dayFirst ? validDay(*year, second, first) : validDay(*year, first, second);
}

// Trims by narrowing the view, so testing each date of a large file copies nothing. One number
// must be 13 to 31 and the other at most 12: "31/01/2024" shows day-first, "03/04/2024" shows
// nothing, and "13/13/2024" shows nothing either. Year-first dates and dates with month names drop
// out at the token check.
std::optional<DateOrder> dateOrderEvidence(std::string_view raw) {
    while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.remove_suffix(1);
    const auto parts = splitDate(raw);
    if (!parts) return std::nullopt;
    const auto& [a, b, c] = parts->tokens;
    if (!allDigits(a) || !allDigits(b) || a.size() > 2 || b.size() > 2) return std::nullopt;
    const long first = *number(a), second = *number(b);
    if (first > 12 && first <= 31 && second <= 12) return DateOrder::dayFirst;
    if (second > 12 && second <= 31 && first <= 12) return DateOrder::monthFirst;
    return std::nullopt;
}

std::optional<DateOrder> qifDateOrderOf(std::string_view text) {
    constexpr std::size_t kEnough = 50;
    std::size_t dayFirst = 0, monthFirst = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // Six characters are the least a "D" line with a three-part date can have, as in "D1/1/1".
        // The empty piece between "\r" and "\n" is skipped here too, so either line ending works.
        if (line.size() < 6 || (line.front() != 'D' && line.front() != 'd')) continue;
        const auto e = dateOrderEvidence(line.substr(1));
        if (e == DateOrder::dayFirst) ++dayFirst;
        if (e == DateOrder::monthFirst) ++monthFirst;
        // Stops early only while the evidence is unanimous. Once both orders have appeared, the
        // whole text is read and the larger count decides.
        if ((dayFirst >= kEnough && monthFirst == 0) || (monthFirst >= kEnough && dayFirst == 0)) break;
    }
    if (dayFirst > monthFirst) return DateOrder::dayFirst;
    if (monthFirst > dayFirst) return DateOrder::monthFirst;
    return std::nullopt;
}

namespace {

DecimalMark markOf(char c) { return c == '.' ? DecimalMark::point : DecimalMark::comma; }
DecimalMark otherMark(DecimalMark m) { return m == DecimalMark::point ? DecimalMark::comma : DecimalMark::point; }

// What reading one amount text found: its cents, why it is refused, and the decimal mark it shows by
// itself.
struct AmountReading {
    std::optional<std::int64_t> cents;
    AmountFault fault = AmountFault::none;
    std::optional<DecimalMark> shown;
};

AmountReading refused(AmountFault fault) { return AmountReading{std::nullopt, fault, std::nullopt}; }

// The amount most files write, "-1234.56" or "-1234,56" (an optional sign, digits, a point or a
// comma and at most two decimals), read without making a copy; none for anything else, which the
// full reader then takes.
std::optional<AmountReading> plainAmount(std::string_view s) {
    std::size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative || (!s.empty() && s[0] == '+')) i = 1;
    std::int64_t whole = 0;
    std::size_t digits = 0;
    for (; i < s.size() && isDigit(s[i]); ++i, ++digits) {
        // Fifteen digits times 100 stay far below the 64-bit limit, so no step here needs an
        // overflow check. Longer numbers go to the full reader, which checks every digit.
        if (digits == 15) return std::nullopt;
        whole = whole * 10 + (s[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    std::int64_t cents = whole * 100;
    std::optional<DecimalMark> shown;
    if (i < s.size()) {
        if (s[i] != '.' && s[i] != ',') return std::nullopt;
        shown = markOf(s[i]);
        ++i;
        const std::size_t decimals = s.size() - i;
        // Three decimals are left to the full reader, because "1.000" may be grouped; so is a mark
        // with nothing after it.
        if (decimals == 0 || decimals > 2) return std::nullopt;
        for (std::size_t k = 0; k < decimals; ++k) {
            if (!isDigit(s[i + k])) return std::nullopt;
            // The first decimal counts tens of cents, so "5.4" gives 540 and "5.04" gives 504.
            cents += (s[i + k] - '0') * (k == 0 ? 10 : 1);
        }
    }
    return AmountReading{negative ? -cents : cents, AmountFault::none, shown};
}

bool isMark(char c) { return c == ',' || c == '.' || c == ' ' || c == '\''; }

// Appends `digit` to `value`, false when it would pass what 64 bits hold.
bool pushDigit(std::uint64_t& value, char digit) {
    const auto d = static_cast<std::uint64_t>(digit - '0');
    // The limit is divided instead of the value multiplied, since the multiplication could wrap
    // before a comparison saw it.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    value = value * 10 + d;
    return true;
}

// Whether the "." or "," at `last`, the last such mark of `s` and followed by exactly three digits,
// is the decimal mark: yes when another mark before it differs or grouping by it is impossible (the
// digits before it are no first group of one to three); no when the marks before it are the same;
// else the file's mark decides, and without one the text is ambiguous (none).
std::optional<bool> threeDigitMarkIsDecimal(std::string_view s, std::size_t last, std::optional<DecimalMark> fileMark,
                                            bool& decided) {
    const std::string_view before = s.substr(0, last);
    decided = true;
    if (const std::size_t other = before.find_last_of(",."); other != std::string_view::npos)
        return before[other] != s[last];
    const bool groupable = allDigits(before) && before.size() <= 3 && before != "0";
    if (!groupable) return true;
    decided = false;
    if (!fileMark) return std::nullopt;
    return markOf(s[last]) == *fileMark;
}

// The magnitude in cents of an unsigned number: digits, perhaps grouped in threes by one of
// ",", ".", " " or "'", perhaps closed by a decimal mark ("," or ".") and its decimals (see
// readAmountCents for which mark is which).
AmountReading unsignedCents(std::string_view s, std::optional<DecimalMark> fileMark) {
    if (s.empty()) return refused(AmountFault::notAnAmount);
    std::string_view whole = s;
    std::string_view fraction;
    char decimalMark = 0;
    bool decided = true;
    const std::size_t last = s.find_last_of(",.");
    if (last != std::string_view::npos) {
        const std::string_view after = s.substr(last + 1);
        // The default is grouping, not refusal, and the loop below then judges the group sizes.
        // "1.2345" and "12." come through here as grouped and fail there, because their last group
        // does not have three digits.
        std::optional<bool> decimal = false;
        if (!after.empty() && after.size() <= 2 && allDigits(after))
            decimal = true;
        else if (after.size() == 3 && allDigits(after))
            decimal = threeDigitMarkIsDecimal(s, last, fileMark, decided);
        if (!decimal) return refused(AmountFault::ambiguous);
        if (*decimal) {
            // The books hold cents: a third decimal must be a zero.
            if (after.size() == 3 && after[2] != '0') return refused(AmountFault::pastCents);
            decimalMark = s[last];
            whole = s.substr(0, last);
            fraction = after.substr(0, 2);
        }
    }
    std::uint64_t value = 0;
    char groupMark = 0;
    std::size_t groupDigits = 0, groups = 0;
    bool leadingZero = false;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const char c = whole[i];
        if (isDigit(c)) {
            if (!pushDigit(value, c)) return refused(AmountFault::notAnAmount);
            if (groups == 0 && groupDigits == 0) leadingZero = c == '0';
            ++groupDigits;
            continue;
        }
        // Grouping must use one mark throughout, and it cannot be the decimal mark as well:
        // "1,234,56" takes its last comma as decimal and is refused at the first one.
        if (!isMark(c) || c == decimalMark || (groupMark && c != groupMark)) return refused(AmountFault::notAnAmount);
        // The first group has one to three digits and is no lone zero; every later one has three.
        if (groups == 0 ? (groupDigits == 0 || groupDigits > 3 || (groupDigits == 1 && leadingZero)) : groupDigits != 3)
            return refused(AmountFault::notAnAmount);
        groupMark = c;
        ++groups;
        groupDigits = 0;
    }
    // The loop checks a group only when a mark follows it, so the last group needs its own check:
    // "12 34" is refused here.
    if (groups > 0 && groupDigits != 3) return refused(AmountFault::notAnAmount);
    if (whole.empty() && fraction.empty()) return refused(AmountFault::notAnAmount);
    // Two more digits are pushed, with zeros for missing decimals, which scales to cents: "12"
    // becomes 1200, "12.5" becomes 1250 and ".5" becomes 50.
    for (std::size_t k = 0; k < 2; ++k)
        if (!pushDigit(value, k < fraction.size() ? fraction[k] : '0')) return refused(AmountFault::notAnAmount);
    // The magnitude is held to the signed maximum, so the caller can negate it without overflow.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return refused(AmountFault::notAnAmount);
    AmountReading out{static_cast<std::int64_t>(value), AmountFault::none, std::nullopt};
    // A decimal mark counts as shown only if the text settled it alone. Failing that, grouping
    // shows the opposite mark: "1,234,567" implies a decimal point. Grouping by blanks or
    // apostrophes shows nothing.
    if (decimalMark && decided) out.shown = markOf(decimalMark);
    else if (groupMark == ',' || groupMark == '.') out.shown = otherMark(markOf(groupMark));
    return out;
}

// The order of steps matters. Currency signs and special blanks go first, so that "-$12.00" and
// "$-12.00" look alike and the tests on the first and last characters see the sign. Each sign
// notation is then peeled off, and unsignedCents gets the bare number.
AmountReading readAmount(std::string_view raw, std::optional<DecimalMark> fileMark) {
    std::string_view bare = raw;
    while (!bare.empty() && (bare.front() == ' ' || bare.front() == '\t')) bare.remove_prefix(1);
    while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t' || bare.back() == '\r')) bare.remove_suffix(1);
    if (auto plain = plainAmount(bare)) return *plain;
    // Currency signs go; the blanks banks group digits with become plain blanks, which may group.
    std::string s;
    const std::string trimmed = text::trimWhitespace(raw);
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const std::string_view rest = std::string_view(trimmed).substr(i);
        if (rest.starts_with("\xE2\x82\xAC")) {  // €
            // The loop adds one more, so this steps over all three bytes of the sign; the two-byte
            // cases below add one.
            i += 2;
        } else if (rest.starts_with("\xE2\x80\xAF") || rest.starts_with("\xE2\x80\x89")) {  // narrow, thin space
            s.push_back(' ');
            i += 2;
        } else if (rest.starts_with("\xC2\xA0")) {  // no-break space
            s.push_back(' ');
            i += 1;
        } else if (rest.starts_with("\xC2\xA3")) {  // £
            i += 1;
        } else if (trimmed[i] == '\t') {
            s.push_back(' ');
        } else if (trimmed[i] != '$') {
            s.push_back(trimmed[i]);
        }
    }
    const auto trim = [&s] {
        while (!s.empty() && s.front() == ' ') s.erase(s.begin());
        while (!s.empty() && s.back() == ' ') s.pop_back();
    };
    trim();
    int sign = 1;
    // Set once a sign notation has been taken, so that a second one is refused instead of
    // combined: "-12.00 DR" and "(-12.00)" are not amounts.
    bool signed_ = false;
    const auto endsWithWord = [&s](std::string_view word) {
        // The text must be longer than the word, which keeps both index operations in range and
        // leaves a bare "CR" to be refused as no number.
        return s.size() > word.size() && lower(s[s.size() - 2]) == word[0] && lower(s.back()) == word[1];
    };
    if (endsWithWord("cr") || endsWithWord("dr")) {
        sign = lower(s[s.size() - 2]) == 'd' ? -1 : 1;
        signed_ = true;
        s.resize(s.size() - 2);
        trim();
    }
    if (s.size() > 2 && s.front() == '(' && s.back() == ')') {
        if (signed_) return refused(AmountFault::notAnAmount);
        s = s.substr(1, s.size() - 2);
        sign = -1;
        signed_ = true;
    } else if (s.size() > 1 && s.back() == '-') {
        if (signed_) return refused(AmountFault::notAnAmount);
        s.pop_back();
        sign = -1;
        signed_ = true;
    }
    trim();
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        if (signed_) return refused(AmountFault::notAnAmount);
        if (s.front() == '-') sign = -1;
        s.erase(s.begin());
        trim();
    }
    AmountReading out = unsignedCents(s, fileMark);
    if (out.cents && sign < 0) out.cents = -*out.cents;
    return out;
}

}  // namespace

std::optional<std::int64_t> readAmountCents(std::string_view text, std::optional<DecimalMark> fileMark,
                                            AmountFault* fault) {
    const AmountReading reading = readAmount(text, fileMark);
    // The fault is written on success too, so a variable reused across rows does not keep an
    // earlier row's fault.
    if (fault) *fault = reading.fault;
    return reading.cents;
}

// Without a file mark, a text such as "1.000" is refused as ambiguous and shows nothing, so it
// cannot sway the mark chosen for the file.
std::optional<DecimalMark> decimalMarkEvidence(std::string_view text) { return readAmount(text, std::nullopt).shown; }

std::optional<DecimalMark> qifDecimalMarkOf(std::string_view text) {
    bool point = false, comma = false;
    std::size_t at = 0;
    // Two contradicting marks already fix the answer at none, so reading stops there. Unlike the
    // date order, no majority is taken.
    while (at < text.size() && !(point && comma)) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() < 2) continue;
        const char code = line.front();
        if (code != 'T' && code != 't' && code != 'U' && code != 'u' && code != '$') continue;
        const auto e = decimalMarkEvidence(line.substr(1));
        point = point || e == DecimalMark::point;
        comma = comma || e == DecimalMark::comma;
    }
    // Equal flags mean that no mark was shown or that both were.
    if (point == comma) return std::nullopt;
    return point ? DecimalMark::point : DecimalMark::comma;
}

std::optional<std::int64_t> readOfxAmountCents(std::string_view text, AmountFault* fault) {
    const std::size_t mark = text.find_first_of(",.");
    // Without a mark there are no decimals to settle, so the general reader takes the text as it
    // is.
    if (mark == std::string_view::npos) return readAmountCents(text, std::nullopt, fault);
    if (text.find_first_of(",.", mark + 1) != std::string_view::npos) {
        if (fault) *fault = AmountFault::severalMarks;
        return std::nullopt;
    }
    std::size_t digitsEnd = mark + 1;
    while (digitsEnd < text.size() && isDigit(text[digitsEnd])) ++digitsEnd;
    const std::string_view decimals = text.substr(mark + 1, digitsEnd - mark - 1);
    // Zeros past the cents lose nothing and are dropped, so "-12.500" goes on as "-12.50";
    // "12.505" would lose half a cent and is refused.
    if (decimals.size() > 2 && decimals.substr(2).find_first_not_of('0') != std::string_view::npos) {
        if (fault) *fault = AmountFault::pastCents;
        return std::nullopt;
    }
    // The mark becomes a point followed by at most two decimals, which the general reader can only
    // take as the decimal mark; signs and words after the number stay as written.
    std::string rewritten(text.substr(0, mark));
    // With at most two decimals the general reader has no ambiguity left: "1.000" becomes "1.00"
    // and gives 100 cents. A mark without decimals is dropped, so "12." is read as "12".
    if (!decimals.empty()) rewritten += "." + std::string(decimals.substr(0, 2));
    rewritten += text.substr(digitsEnd);
    return readAmountCents(rewritten, std::nullopt, fault);
}

}  // namespace kebro::intake
