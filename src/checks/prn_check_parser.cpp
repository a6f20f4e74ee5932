/*
 * Turns the text of a print spool into check records in three stages: line ends and printer
 * escapes are normalised, the text is cut at form feeds into pages and at line feeds into lines,
 * and each page is scanned for its fields. The page scan takes the first usable match of each
 * field from the top down, then picks the payee and the address lines by their position relative
 * to the amount. A page with nothing recognisable gives no record, while an unacceptable date or
 * amount throws and ends the whole parse, with the page number added on the way out. The compiled
 * patterns are the only shared state and are constant after they are built.
 */
#include "checks/prn_check_parser.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/message_text.h"
#include "platform/text.h"

namespace kebro::checks {

namespace {

struct Patterns {
    // Anchored at the line start, so the match end is where the payee's name begins.
    Regex payTo{R"(^(?:pay\s+to(?:\s+the\s+order\s+of)?\s*[:\-]?\s*))", {.caseInsensitive = true}};
    // Two decimals are required, so "1,500" alone is not an amount. The first alternative takes
    // grouped figures such as "1,234.56"; "1234.56" has no commas and falls to the second. Group 1
    // leaves out the "$" or "**".
    Regex amount{R"((?:\*\*|\$)?\s*(\d{1,3}(?:,\d{3})*\.\d{2}|\d+\.\d{2})\b)"};
    // Marks the line with the sum in words, by "dollars", by a fraction such as "and 45/100", or
    // by a filler of three or more asterisks.
    Regex amountWords{R"(\b(?:dollars?|and\s+\d{2}/100)\b|\*{3,})", {.caseInsensitive = true}};
    Regex memo{R"((?:memo|for)\s*[:\-]\s*(.+)$)", {.caseInsensitive = true}};
    // Groups 1 to 3 are month, day, year and groups 4 to 6 are year, month, day. parsePrnDate
    // tells the two forms apart by whether group 4 took part, so the numbering must stay in step
    // with it.
    Regex date{R"(\b(\d{1,2})[/-](\d{1,2})[/-](\d{2,4})\b|\b(\d{4})-(\d{2})-(\d{2})\b)"};
    Regex checkNumber{R"((?:check\s*(?:#|no\.?|number)?\s*[:#]?\s*|chk\s*#?\s*)(\d{3,10})\b)", {.caseInsensitive = true}};
    Regex bareCheckNumber{R"(^\d{3,8}$)"};
    Regex whitespaceRun{R"(\s{2,})"};
    Regex digitsOnly{R"(^\d+$)"};
};

// Built on the first call, so it does not depend on the order in which static objects are
// initialised.
const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// The whole string must be a number that fits an int; trailing characters, an empty string or an
// absent group give none.
std::optional<int> readInt(const std::optional<std::string>& s) {
    if (!s || s->empty()) return std::nullopt;
    int v = 0;
    const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
    if (ec != std::errc() || end != s->data() + s->size()) return std::nullopt;
    return v;
}

std::string removeAll(const Regex& pattern, const std::string& s) { return pattern.replaceAll(s, ""); }

// Strips the other fields that may share a line with the name: "Acme Corp $12.50" becomes "Acme
// Corp". The result is empty when the line held nothing else, and callers take that as no
// candidate.
std::string cleanPayee(const std::string& line) {
    const Patterns& p = patterns();
    // The check number goes last because its pattern would bite into the other two: from "check
    // 1234.56" it would take "check 1234" and leave ".56" behind.
    std::string s = removeAll(p.date, line);
    s = removeAll(p.amount, s);
    s = removeAll(p.checkNumber, s);
    // Removing a field from the middle of a line leaves the blanks of both sides together, so they
    // are joined into one.
    s = p.whitespaceRun.replaceAll(s, " ");
    return text::trimWhitespace(s);
}

// Leaves the left side alone, so the indentation of address lines survives.
std::string trimRight(const std::string& s) {
    std::size_t end = s.size();
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\r' || s[end - 1] == '\v' ||
                       s[end - 1] == '\f')) {
        --end;
    }
    return s.substr(0, end);
}

// Removes printer escapes as the pattern "\x1B\[[0-9;]*[A-Za-z]|\x1B." does: ESC [ digits and
// semicolons and a letter, or ESC and any one character but a line break. Scanned by hand: a regular
// expression search over the whole spool checks the UTF-8 of all the rest of the text at every
// match, which is quadratic on a large spool.
std::string removeEscapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] != '\x1B') {
            out += text[i];
            continue;
        }
        if (i + 1 < n && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < n && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
            // With "ESC[1;31mPAID" j stops on the "m" and the loop goes on at "P". Without a
            // closing letter the code falls through, and just ESC and "[" are dropped while the
            // digits stay as text.
            if (j < n && ((text[j] >= 'A' && text[j] <= 'Z') || (text[j] >= 'a' && text[j] <= 'z'))) {
                i = j;
                continue;
            }
        }
        // An ESC at the end of the text or before a line break is kept, so the break still divides
        // lines.
        if (i + 1 >= n || text[i + 1] == '\n') {
            out += text[i];
            continue;
        }
        // ESC and one whole character; U+2028 and U+2029 end a line too.
        const auto lead = static_cast<unsigned char>(text[i + 1]);
        // The UTF-8 lead byte gives the length of the character, so no half of one is left behind.
        // A stray continuation byte counts as one, and the length is cut to what remains of the
        // text.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        const std::string_view next(text.data() + i + 1, std::min(length, n - i - 1));
        if (next == "\u2028" || next == "\u2029") {
            out += text[i];
            continue;
        }
        i += next.size();
    }
    return out;
}

// Gives at least one part, and an empty one after a trailing separator: "a\f" yields "a" and "".
std::vector<std::string> splitAt(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(separator, from);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(from));
            return parts;
        }
        parts.emplace_back(text.substr(from, at - from));
        from = at + 1;
    }
}

}  // namespace

// parsePrnDate reads groups by number, so a match handed to it must come from this pattern.
const Regex& prnDatePattern() { return patterns().date; }

namespace {

constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2199;
// The largest amount every figure of the books keeps to the cent: reports sum in floating-point
// dollars, exact up to 2^53 cents.
constexpr std::int64_t kLargestCents = (std::int64_t(1) << 53) - 1;

// The amount the match found as written with its sign, when it is written as negative: a minus sign
// before it (past any "$", "*" or blanks), a minus right after it, or parentheses around it.
std::optional<std::string> writtenNegative(const std::string& line, const RegexMatch& match) {
    // The match may begin at the "$": in "-$5.00" it starts at 1, the character before it is the
    // minus, and the text returned is "-$5.00".
    std::size_t before = match.start();
    while (before > 0 && (line[before - 1] == ' ' || line[before - 1] == '\t' || line[before - 1] == '$' ||
                          line[before - 1] == '*'))
        --before;
    const std::string_view head = std::string_view(line).substr(0, before);
    const std::string_view tail = std::string_view(line).substr(match.end());
    std::size_t from = match.start(), to = match.end();
    if (head.ends_with("-"))
        from = before - 1;
    else if (head.ends_with("\u2212"))
        from = before - std::string_view("\u2212").size();
    else if (tail.starts_with("-"))
        to += 1;
    else if (tail.starts_with("\u2212"))
        to += std::string_view("\u2212").size();
    else if (head.ends_with("(") && tail.starts_with(")"))
        from = before - 1, to += 1;
    else
        return std::nullopt;
    return text::trimWhitespace(std::string_view(line).substr(from, to - from));
}

Error dateOutOfRange(const RegexMatch& match) {
    return Error("the date \"" + match.text() + "\" lies outside the years " + std::to_string(kFirstYear) + " to " +
                 std::to_string(kLastYear));
}

}  // namespace

std::optional<std::int64_t> parsePrnDate(const RegexMatch& match) {
    int year = 0, month = 0, day = 0;
    if (match.group(4)) {
        const auto y = readInt(match.group(4)), m = readInt(match.group(5)), d = readInt(match.group(6));
        if (!y || !m || !d) return std::nullopt;
        year = *y, month = *m, day = *d;
    } else {
        const auto y = readInt(match.group(3)), m = readInt(match.group(1)), d = readInt(match.group(2));
        if (!y || !m || !d) return std::nullopt;
        // Two-digit years turn at 70: 69 becomes 2069 and 70 becomes 1970.
        year = *y < 100 ? (*y < 70 ? 2000 + *y : 1900 + *y) : *y;
        month = *m, day = *d;
    }
    // A year the books cannot mean is refused, never carried into another.
    if (year < kFirstYear || year > kLastYear) throw dateOutOfRange(match);
    // mktime carries days and months past their range into the next month or year.
    const std::int64_t seconds = format::localUnixSeconds(year, month, day);
    // -1 is the failure value of mktime but also a real moment just before the epoch, so it is
    // accepted for the one date that can produce it.
    if (seconds == -1 && !(year == 1969 && month == 12 && day == 31)) return std::nullopt;
    const std::time_t at = static_cast<std::time_t>(seconds);
    std::tm local{};
    // The written year was checked above, but carrying can leave the range: month 13 of 2199 lands
    // in January 2200 and is refused here.
    if (!localtime_r(&at, &local) || local.tm_year + 1900 > kLastYear) throw dateOutOfRange(match);
    return seconds;
}

// Works in two passes, since the payee fallback and the address block need the line of the amount
// or its words, which is known only after the whole page was scanned.
std::optional<PrnCheckRecord> parsePrnPage(const std::vector<std::string>& lines, std::int64_t nowSeconds) {
    const Patterns& p = patterns();
    std::optional<std::string> checkNumber;
    std::optional<std::int64_t> date;
    std::optional<std::string> memo;
    std::optional<std::size_t> wordsLine;
    std::optional<std::int64_t> amount;
    std::optional<std::size_t> amountLine;
    // The first amount of zero, as written: a page with no other amount is refused for it.
    std::optional<std::string> zeroAmount;

    // Matching uses a trimmed copy, but the index counts every raw line, blank ones included, so
    // the stored positions apply to the page as given.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = text::trimWhitespace(lines[i]);
        if (line.empty()) continue;
        if (!checkNumber) {
            if (auto m = p.checkNumber.find(line)) {
                checkNumber = m->group(1);
            } else if (i < 6 && p.bareCheckNumber.test(line)) {
                // A number standing alone counts only within the first six lines; lower down it
                // needs a "check" or "chk" label.
                checkNumber = line;
            }
        }
        if (!date) {
            // An unreadable date leaves the field empty, so later lines are still tried. Once a
            // date is set, later ones are not examined and cannot cause a refusal.
            if (auto m = p.date.find(line)) date = parsePrnDate(*m);
        }
        if (!memo) {
            if (auto m = p.memo.find(line)) memo = text::trimWhitespace(m->group(1).value_or(""));
        }
        if (!wordsLine && p.amountWords.test(line)) wordsLine = i;
        if (!amount) {
            if (auto m = p.amount.find(line)) {
                std::string digits = m->group(1).value_or("");
                digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
                const auto cents = format::parseAmountCents(digits);
                if (!cents || *cents > kLargestCents)
                    throw Error("the amount \"" + clipForMessage(m->group(1).value_or("")) + "\" is more than the books hold");
                // A check is written for a positive sum: a minus dropped here would print money owed
                // as money paid.
                if (const auto negative = writtenNegative(line, *m))
                    throw Error("the amount \"" + clipForMessage(*negative) +
                                "\" is negative; a check is written for more than 0.00");
                // A zero does not end the search: with "0.00" above "125.00" the page is worth
                // 12500 cents.
                if (*cents > 0) {
                    amount = cents;
                    amountLine = i;
                } else if (!zeroAmount) {
                    zeroAmount = text::trimWhitespace(m->text());
                }
            }
        }
    }

    if (!amount && zeroAmount)
        throw Error("the amount \"" + clipForMessage(*zeroAmount) + "\" is zero; a check is written for more than 0.00");

    // A name on a labelled "pay to" line wins over position, wherever on the page it stands.
    std::optional<std::string> payee;
    for (const std::string& raw : lines) {
        const std::string line = text::trimWhitespace(raw);
        if (line.empty()) continue;
        const auto m = p.payTo.find(line);
        if (!m) continue;
        const std::string candidate = cleanPayee(line.substr(m->end()));
        if (!candidate.empty()) {
            payee = candidate;
            break;
        }
    }
    if (!payee && !lines.empty()) {
        // Without such a name, the first plausible line from the top is taken, down to and
        // including the line of the words, else of the amount, else the end of the page. The
        // amount's own line is included because the name may share it.
        const std::size_t last = wordsLine.value_or(amountLine.value_or(lines.size() - 1));
        for (std::size_t i = 0; i <= last && i < lines.size(); ++i) {
            const std::string candidate = cleanPayee(lines[i]);
            if (candidate.empty() || p.digitsOnly.test(candidate) || p.amountWords.test(candidate) ||
                p.memo.test(candidate)) {
                continue;
            }
            payee = candidate;
            break;
        }
    }

    // A check number or a memo alone does not make a check; such a page is skipped without an
    // error.
    if (!amount && !payee && !date) return std::nullopt;

    PrnCheckRecord record;
    // With the words on index 8 the address starts at 10, so the line right after the words is
    // passed over. The clamp keeps the start within the page when the words are on its last line.
    const std::size_t start = std::min(wordsLine.value_or(amountLine.value_or(0)) + 2, lines.size());
    for (std::size_t i = start; i < lines.size(); ++i) {
        std::string line = trimRight(lines[i]);
        if (!line.empty()) record.addressLines.push_back(std::move(line));
    }
    record.date = date.value_or(nowSeconds);
    record.payee = payee.value_or("Unknown Payee");
    // Zero here means no amount was found at all, since a page with just a written zero has
    // already thrown.
    record.amountCents = amount.value_or(0);
    record.memo = memo;
    record.checkNumber = checkNumber;
    return record;
}

std::vector<PrnCheckRecord> parsePrnFile(std::string_view text, std::int64_t nowSeconds) {
    // Line ends come first because removeEscapes recognises only a line feed as the break it must
    // keep after an ESC. A CR LF pair becomes one line feed, a lone CR becomes one too.
    std::string normalised;
    normalised.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            normalised += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            normalised += text[i];
        }
    }
    if (normalised.find('\x1B') != std::string::npos) normalised = removeEscapes(normalised);

    std::vector<PrnCheckRecord> records;
    std::size_t number = 0;
    for (const std::string& page : splitAt(normalised, '\f')) {
        // Counted before blank pages are skipped, so the number in an error matches the page's
        // place in the file.
        ++number;
        std::vector<std::string> lines = splitAt(page, '\n');
        const bool blank = std::all_of(lines.begin(), lines.end(),
                                       [](const std::string& l) { return text::trimWhitespace(l).empty(); });
        if (blank) continue;
        try {
            if (auto record = parsePrnPage(lines, nowSeconds)) records.push_back(std::move(*record));
        } catch (const Error& e) {
            throw Error("Page " + std::to_string(number) + " of the file: " + e.message());
        }
    }
    return records;
}

// Reads the clock once, so all undated checks of a file carry the same time.
std::vector<PrnCheckRecord> parsePrnFile(std::string_view text) {
    return parsePrnFile(text, std::int64_t(std::time(nullptr)));
}

}  // namespace kebro::checks
