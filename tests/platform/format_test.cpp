/*
 * Compares the formatting and parsing of money, numbers and dates with exact expected results. The
 * number tables sit in one function that runs under two locales, since the process's locale must
 * not change a result. The date tests set the time zone through a fixture. Locale and TZ belong to
 * the whole process, so a test that changes one puts it back for those that follow.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "platform/error.h"

namespace kebro::format {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// The lowest value lies one cent further from zero than the highest and has no positive
// counterpart, so code that simply negates it would overflow.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Every formatting and parsing expectation, checked once in the C locale and once under a locale
// whose decimal point is a comma.
void checkNumberTables() {
    struct CentsCase {
        std::int64_t cents;
        const char* text;
    };
    // Only the first entry names its type, from which the type of the whole list is deduced. 99999
    // and 100000 stand on either side of the first thousands comma.
    for (const CentsCase& c : {CentsCase{0, "$0.00"}, {5, "$0.05"}, {-5, "-$0.05"}, {123450, "$1,234.50"},
                               {-1230, "-$12.30"}, {99999, "$999.99"}, {100000, "$1,000.00"},
                               {123456789012, "$1,234,567,890.12"}, {kMax, "$92,233,720,368,547,758.07"},
                               {kMin, "-$92,233,720,368,547,758.08"}})
        EXPECT_EQ(formatCents(c.cents), c.text) << c.cents;

    struct DollarCase {
        double amount;
        const char* text;
    };
    // Halves round away from zero, judged by the decimal number as written: the double for 1.005
    // lies slightly below it, yet $1.01 is expected. A result that rounds to zero loses its minus
    // sign.
    for (const DollarCase& c : {DollarCase{1234.5, "$1,234.50"}, {0.0, "$0.00"}, {-0.0, "$0.00"}, {-12.3, "-$12.30"},
                                {0.125, "$0.13"}, {-0.125, "-$0.13"}, {1.005, "$1.01"}, {2.675, "$2.68"},
                                {0.004, "$0.00"}, {-0.004, "$0.00"}, {999999.995, "$1,000,000.00"},
                                {1e15, "$1,000,000,000,000,000.00"}, {0.1 + 0.2, "$0.30"}})
        EXPECT_EQ(formatDollars(c.amount), c.text) << c.amount;
    EXPECT_EQ(formatDollars(std::nan("")), "NaN");

    struct ShortestCase {
        double value;
        const char* text;
    };
    // The fewest digits that read back as the same double, with at least one decimal and no
    // exponent: 0.1 + 0.2 needs 17 digits, and 1e21 is written out.
    for (const ShortestCase& c : {ShortestCase{12.5, "12.5"}, {100.0, "100.0"}, {19.99, "19.99"},
                                  {100000.0, "100000.0"}, {-0.5, "-0.5"}, {0.0, "0.0"}, {1e21, "1000000000000000000000.0"},
                                  {0.1 + 0.2, "0.30000000000000004"}})
        EXPECT_EQ(formatShortest(c.value), c.text) << c.value;
    EXPECT_EQ(formatShortest(INFINITY), "Infinity");

    EXPECT_EQ(formatFixed(2.5, 2), "2.50");
    EXPECT_EQ(formatFixed(0.125, 2), "0.13");
    EXPECT_EQ(formatFixed(-0.001, 2), "0.00");
    EXPECT_EQ(formatFixed(-1234.5678, 3), "-1234.568");
    EXPECT_EQ(formatFixed(9.5, 0), "10");
    EXPECT_EQ(formatGrouped(-1234567), "-1,234,567");
    EXPECT_EQ(formatGrouped(999), "999");

    struct ParseCase {
        const char* text;
        std::optional<double> value;
    };
    // The whole text must be one finite number, with blanks allowed around it. "nan", "inf" and
    // "0x10", which strtod would take, are refused, as is 1e400, which is beyond a double.
    for (const ParseCase& c : {ParseCase{"12.5", 12.5}, {" -3 ", -3.0}, {"+4.25", 4.25}, {".5", 0.5}, {"5.", 5.0},
                               {"1e3", 1000.0}, {"2.5E-1", 0.25}, {"", std::nullopt}, {"-", std::nullopt},
                               {".", std::nullopt}, {"1,5", std::nullopt}, {"1.2.3", std::nullopt},
                               {"nan", std::nullopt}, {"NaN", std::nullopt}, {"inf", std::nullopt},
                               {"-Infinity", std::nullopt}, {"0x10", std::nullopt}, {"1e", std::nullopt},
                               {"1e400", std::nullopt}, {"12abc", std::nullopt}, {"--1", std::nullopt}})
        EXPECT_EQ(parseDecimal(c.text), c.value) << '"' << c.text << '"';

    struct CentsParseCase {
        const char* text;
        std::optional<std::int64_t> cents;
    };
    // The largest amounts must come out exact to the cent, which a double cannot hold at that
    // size. 92233720368547758.08 is one cent too many, but fits with a minus sign.
    for (const CentsParseCase& c :
         {CentsParseCase{"12.345", 1235}, {"-12.345", -1235}, {"0.125", 13}, {"1.005", 101}, {"0.004", 0},
          {"1234.5", 123450}, {"1e2", 10000}, {"0.00000000000000000000000001", 0}, {"92233720368547758.07", kMax},
          {"-92233720368547758.08", kMin}, {"92233720368547758.08", std::nullopt}, {"1e400", std::nullopt},
          {"1e999999999999", std::nullopt}, {"abc", std::nullopt}, {"1,000", std::nullopt}})
        EXPECT_EQ(parseAmountCents(c.text), c.cents) << '"' << c.text << '"';

    EXPECT_EQ(centsFromAmount(0.125), 13);
    EXPECT_EQ(centsFromAmount(1.005), 101);
    EXPECT_EQ(centsFromAmount(-19.995), -2000);
    EXPECT_EQ(centsFromAmount(std::nan("")), std::nullopt);
    EXPECT_EQ(centsFromAmount(INFINITY), std::nullopt);
    // 1e17 dollars are 1e19 cents, more than the 9.2e18 or so that 64 signed bits hold.
    EXPECT_EQ(centsFromAmount(1e17), std::nullopt);
}

TEST(Format, NumbersInTheCLocale) { checkNumberTables(); }

TEST(Format, NumbersIgnoreACommaDecimalLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied, because later setlocale calls may overwrite the text that the pointer refers to.
    std::string saved = previous ? previous : "C";
    bool found = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8", "nl_NL.UTF-8",
                             "ru_RU.UTF-8", "pt_BR.UTF-8"}) {
        // A locale may be installed and still not use a comma, so the decimal point itself is
        // checked.
        if (std::setlocale(LC_ALL, name) && std::string(std::localeconv()->decimal_point) == ",") {
            found = true;
            break;
        }
    }
    if (!found) {
        // A candidate without a comma may already have been set, so the old locale is restored
        // before skipping too.
        std::setlocale(LC_ALL, saved.c_str());
        GTEST_SKIP() << "no locale with a comma decimal point is installed";
    }
    checkNumberTables();
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Format, AddCentsRefusesOverflow) {
    EXPECT_EQ(addCents(150, -200), -50);
    EXPECT_THROW(addCents(kMax, 1), Error);
    EXPECT_THROW(addCents(kMin, -1), Error);
}

class DateFormat : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // An unset TZ is kept apart from an empty one, so that TearDown can remove the variable
        // again. The value is copied because setenv may invalidate the pointer.
        savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    }
    void TearDown() override {
        if (savedTz_)
            setenv("TZ", savedTz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void useZone(const char* zone) {
        setenv("TZ", zone, 1);
        // The C library need not notice a changed TZ until tzset is called.
        tzset();
    }

private:
    std::optional<std::string> savedTz_;
};

TEST_F(DateFormat, PatternsInLocalTime) {
    // 2024-03-05 14:25:01 UTC, a Tuesday.
    const std::int64_t t = 1709648701;
    useZone("UTC0");
    EXPECT_EQ(formatIsoDate(t), "2024-03-05");
    EXPECT_EQ(formatMediumDate(t), "Mar 05, 2024");
    EXPECT_EQ(formatUsDate(t), "03/05/2024");
    EXPECT_EQ(formatFileStamp(t), "20240305_142501");
    // Text in single quotes is copied as it is, and a doubled quote inside it stands for one
    // apostrophe.
    EXPECT_EQ(formatDateTime(t, "EEEE, MMMM d, y h:mm a 'o''clock'"), "Tuesday, March 5, 2024 2:25 PM o'clock");
    EXPECT_EQ(formatDateTime(t, "EEE yy MM / dd"), "Tue 24 03 / 05");

    // Six hours west of UTC the same instant is still the 5th, at 8 in the morning...
    useZone("CST6");
    // In such a zone string a positive number means hours west of UTC, so 14:25:01 becomes
    // 08:25:01.
    EXPECT_EQ(formatDateTime(t, "yyyy-MM-dd HH:mm:ss"), "2024-03-05 08:25:01");
    // ...while 02:00 UTC is the evening before.
    EXPECT_EQ(formatIsoDate(1709604000), "2024-03-04");
    EXPECT_EQ(formatDateTimeUtc(1709604000, "yyyyMMddHHmmss"), "20240305020000");
    // Second 0 is midnight UTC, thus 18:00 the day before in this zone. The next line shows
    // midnight as 12, not 00.
    EXPECT_EQ(formatDateTime(0, "h a"), "6 PM");
    EXPECT_EQ(formatDateTimeUtc(0, "hh a"), "12 AM");
}

TEST_F(DateFormat, MonthNamesAreEnglishUnderAnyLocale) {
    useZone("UTC0");
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // may fail; the names must not depend on it either way
    // 300 days after 5 March is 30 December; 300 is 42 weeks and 6 days, so Tuesday becomes
    // Monday.
    EXPECT_EQ(formatMediumDate(1709648701 + 86400 * 300), "Dec 30, 2024");
    EXPECT_EQ(formatDateTime(1709648701 + 86400 * 300, "MMMM EEEE"), "December Monday");
    std::setlocale(LC_ALL, saved.c_str());
    // Numbers outside the range give an empty text instead of reading past the names.
    EXPECT_EQ(monthName(0), "");
    EXPECT_EQ(weekdayName(7), "");
}

TEST(Format, CompactDollars) {
    // Three significant digits, without trailing zeros. Rounding can carry into the next unit:
    // 999,499 stays $999K, while 999,500 rounds to 1000K and is shown as $1M.
    const std::pair<double, const char*> cases[] = {
        {0.0, "$0"},          {1234.5, "$1.23K"},   {15000.0, "$15K"},     {-150.0, "-$150"},
        {12.5, "$12.5"},      {999.5, "$1K"},       {999499.0, "$999K"},   {999500.0, "$1M"},
        {1250000.0, "$1.25M"}, {-2.5e9, "-$2.5B"},  {3.456e12, "$3.46T"},  {0.05, "$0.05"},
        {100.0, "$100"},      {1000.0, "$1K"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(formatCompactDollars(value), text) << value;
}

}  // namespace
}  // namespace kebro::format
