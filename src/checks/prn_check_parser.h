#pragma once
// PrnCheckParser: checks printed to a PRN spool file as plain text, one check per page, pages
// divided by form feeds, printer escape sequences mixed in. Each page is scanned with a fixed set of
// patterns and line rules for the check number, date, payee, amount, memo and the payee's address
// block. It has no state and no side effects; the encoding of the file is the reader's concern.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regex.h"

namespace kebro::checks {

struct PrnCheckRecord {
    // Local date at midnight as Unix seconds; the parse time when the page has no date.
    std::int64_t date = 0;
    // "Unknown Payee" when none is found.
    std::string payee;
    // The first positive amount on the page; zero when none is found.
    std::int64_t amountCents = 0;
    std::optional<std::string> memo;
    // Digits as written, leading zeros kept.
    std::optional<std::string> checkNumber;
    // The lines after the amount block, trailing blanks removed, empty ones dropped.
    std::vector<std::string> addressLines;
};

// Every check of a spool text, in page order. `nowSeconds` dates the checks without a date.
std::vector<PrnCheckRecord> parsePrnFile(std::string_view text, std::int64_t nowSeconds);
std::vector<PrnCheckRecord> parsePrnFile(std::string_view text);
// One page's lines (untrimmed); none when it holds no amount, payee or date. A date outside the
// years 1900–2199, an amount past what the books hold, a negative amount, or a zero amount on a page
// with no other is refused with a kebro::Error naming it (parsePrnFile adds the page), never read as
// another year, as no amount or without its sign.
std::optional<PrnCheckRecord> parsePrnPage(const std::vector<std::string>& lines, std::int64_t nowSeconds);
// The date of a match of the date pattern: year-first or month-first with two-digit years as
// 2000–2069 and 1970–1999; days and months past their range carry over. None when unreadable;
// throws kebro::Error naming the date when its year, written or carried, is outside 1900–2199.
std::optional<std::int64_t> parsePrnDate(const RegexMatch& match);

// The patterns, compiled once for the process.
const Regex& prnDatePattern();

}  // namespace kebro::checks
