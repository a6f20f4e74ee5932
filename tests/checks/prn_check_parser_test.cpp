#include "checks/prn_check_parser.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/format.h"

using namespace kebro;
using namespace kebro::checks;

namespace {

constexpr std::int64_t kNow = 1765000000;

std::optional<PrnCheckRecord> page(const std::vector<std::string>& lines) { return parsePrnPage(lines, kNow); }

std::int64_t day(int y, int m, int d) { return format::localUnixSeconds(y, m, d); }

}  // namespace

TEST(PrnCheckParser, SplitsCrLfPagesAtFormFeedsAndDropsEscapes) {
    const std::string text =
        "\x1B[1mCheck No. 1001\x1B[0m\r\n03/05/2024\r\nPAY TO THE ORDER OF: Acme  Supply   Co.\r\n"
        "**1,234.56\r\nOne Thousand Two Hundred Thirty Four and 56/100 Dollars\r\n\r\nAcme Supply Co.\r\n"
        "  12 Main St   \r\n  Springfield\r\nMemo: Invoice 77\r\n\f"
        "\x1B" "Echk# 001002\r2024-03-15\rPay to Bob Builder\r$15.00\r\f"
        "   \r\n\r\n\f"
        "CHECK 1003\nDate 12-31-69\nCarol Corp\n0.00\n250.00\n\f";
    const auto records = parsePrnFile(text, kNow);
    ASSERT_EQ(records.size(), 3u);

    const PrnCheckRecord& a = records[0];
    EXPECT_EQ(a.checkNumber, "1001");
    EXPECT_EQ(a.date, day(2024, 3, 5));
    EXPECT_EQ(a.payee, "Acme Supply Co.");
    EXPECT_EQ(a.amountCents, 123456);
    EXPECT_EQ(a.memo, "Invoice 77");
    // Words line at index 4: the address starts at index 6; trailing blanks go, leading ones stay.
    EXPECT_EQ(a.addressLines, (std::vector<std::string>{"Acme Supply Co.", "  12 Main St", "  Springfield",
                                                        "Memo: Invoice 77"}));

    const PrnCheckRecord& b = records[1];
    EXPECT_EQ(b.checkNumber, "001002");
    EXPECT_EQ(b.date, day(2024, 3, 15));
    EXPECT_EQ(b.payee, "Bob Builder");
    EXPECT_EQ(b.amountCents, 1500);

    const PrnCheckRecord& c = records[2];
    EXPECT_EQ(c.checkNumber, "1003");
    EXPECT_EQ(c.date, day(2069, 12, 31));
    EXPECT_EQ(c.payee, "Date");  // the first cleaned line left: the positional rule is crude
    EXPECT_EQ(c.amountCents, 25000);
    EXPECT_EQ(c.memo, std::nullopt);
}

TEST(PrnCheckParser, EscapesOfEitherFormGoWholeCharactersIncluded) {
    const auto records = parsePrnFile("\x1B(Payee\x1B[12;3H Name\x1B\xC3\xA9\n$5.00\x1B\n", kNow);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].payee, "Payee Name");
    EXPECT_EQ(records[0].amountCents, 500);
}

TEST(PrnCheckParser, PageRules) {
    // Only a memo line: nothing to make a check of.
    EXPECT_FALSE(page({"Memo: rent"}));
    EXPECT_TRUE(parsePrnFile("\n  \n\f\n", kNow).empty());

    // Only a company name: payee by position, amount zero, dated now.
    auto company = page({"Globex Corporation"});
    ASSERT_TRUE(company);
    EXPECT_EQ(company->payee, "Globex Corporation");
    EXPECT_EQ(company->amountCents, 0);
    EXPECT_EQ(company->date, kNow);
    EXPECT_FALSE(company->checkNumber);

    const std::pair<const char*, std::int64_t> amounts[] = {
        {"**1,234.56", 123456}, {"$1234.56", 123456}, {"1234.56", 123456}, {"$ 1,234.56", 123456}, {"12.5", 0}};
    for (auto [line, cents] : amounts) EXPECT_EQ(page({"X", line}).value().amountCents, cents) << line;
    EXPECT_EQ(page({"X", "$0.00", "$15.00"}).value().amountCents, 1500);

    // Bare numbers count as the check number only among the first six lines, blank ones counted.
    EXPECT_EQ(page({"", "", "", "", "", "1234", "Payee"}).value().checkNumber, "1234");
    EXPECT_FALSE(page({"", "", "", "", "", "", "1234", "Payee"}).value().checkNumber);
    EXPECT_EQ(page({"Paycheck 2025"}).value().checkNumber, "2025");
    EXPECT_EQ(page({"CHK# 001234", "Payee"}).value().checkNumber, "001234");
    // A number alone is no check.
    EXPECT_FALSE(page({"CHK# 001234"}));
}

TEST(PrnCheckParser, Dates) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"3/5/24", day(2024, 3, 5)},       {"12-31-69", day(2069, 12, 31)}, {"1/1/70", day(1970, 1, 1)},
        {"2024-03-15", day(2024, 3, 15)},  {"2/30/2024", day(2024, 3, 1)},  {"13/01/2024", day(2025, 1, 1)},
        {"12/31/2199", day(2199, 12, 31)}, {"1/1/1900", day(1900, 1, 1)},
    };
    for (auto [textDate, expected] : cases) {
        const auto m = prnDatePattern().find(textDate);
        ASSERT_TRUE(m) << textDate;
        EXPECT_EQ(parsePrnDate(*m), expected) << textDate;
    }
}

// A date the books cannot mean and an amount they cannot hold (too large, negative, zero) are refused
// by name, never read as another year, as no amount or without its sign.
TEST(PrnCheckParser, DatesAndAmountsOutOfRangeAreRefusedByName) {
    const std::pair<std::string, std::string> cases[] = {
        {"99-99-9999", "Page 2 of the file: the date \"99-99-9999\" lies outside the years 1900 to 2199"},
        {"01/02/123", "Page 2 of the file: the date \"01/02/123\" lies outside the years 1900 to 2199"},
        {"13/31/2199", "Page 2 of the file: the date \"13/31/2199\" lies outside the years 1900 to 2199"},
        {"$99999999999999999999.00",
         "Page 2 of the file: the amount \"99999999999999999999.00\" is more than the books hold"},
        {"$1,234,567,890,123,456.78",
         "Page 2 of the file: the amount \"1,234,567,890,123,456.78\" is more than the books hold"},
        {"-250.00", "Page 2 of the file: the amount \"-250.00\" is negative; a check is written for more than 0.00"},
        {"Amount: -$1,250.00", "Page 2 of the file: the amount \"-$1,250.00\" is negative; a check is written for more than 0.00"},
        {"**250.00-", "Page 2 of the file: the amount \"**250.00-\" is negative; a check is written for more than 0.00"},
        {"($250.00)", "Page 2 of the file: the amount \"($250.00)\" is negative; a check is written for more than 0.00"},
        {"$0.00", "Page 2 of the file: the amount \"$0.00\" is zero; a check is written for more than 0.00"},
    };
    for (const auto& [line, expected] : cases) {
        try {
            parsePrnFile("Pay to: A\n$1.00\n\fPay to: B\n" + line + "\n", kNow);
            ADD_FAILURE() << line << " was read";
        } catch (const kebro::Error& e) {
            EXPECT_EQ(e.message(), expected);
        }
    }
    EXPECT_EQ(page({"X", "$90,071,992,547,409.91"}).value().amountCents, (std::int64_t(1) << 53) - 1);
}

TEST(PrnCheckParser, PayeeFromPayToLinesElsePosition) {
    auto cleaned = page({"Pay to the order of:  John  Q   Public  03/05/2024  $45.10"});
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->payee, "John Q Public");

    // An empty pay-to line is passed over for the next one ...
    EXPECT_EQ(page({"PAY TO: 03/05/2024", "pay to the order of Second Name", "Other"}).value().payee, "Second Name");
    // ... and without another, position decides, skipping digits, words and memo lines.
    EXPECT_EQ(page({"1001", "Memo: x", "Positional Inc", "PAY TO:", "$10.00"}).value().payee, "Positional Inc");
    // Lines after the words line are not considered.
    EXPECT_EQ(page({"", "Ten and 00/100", "After Words", "$10.00"}).value().payee, "Unknown Payee");
}

TEST(PrnCheckParser, AddressLinesStartTwoAfterTheAmountBlock) {
    std::vector<std::string> lines{"Name", "$5.00", "skip", "", "", "Ten and 00/100 Dollars", "skipped", "Addr 1", "Addr 2"};
    EXPECT_EQ(page(lines).value().addressLines, (std::vector<std::string>{"Addr 1", "Addr 2"}));
    // No words line and no amount: from index 2.
    EXPECT_EQ(page({"Name", "b", "c", "d"}).value().addressLines, (std::vector<std::string>{"c", "d"}));
    EXPECT_TRUE(page({"Name", "$5.00"}).value().addressLines.empty());
}
