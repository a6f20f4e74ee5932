/*
 * Checks the calculations behind the dashboard: turning a period's name into a local date range,
 * building the period menu, keeping the chosen period, and adding up the key figures. The current
 * time is passed in as a value or through a clock function, so each date is fixed by the test. For
 * the figures, withBalances() stands in for the books and derives balances from entries, while the
 * period's income and expense sums are written by hand. computeDashboardKpis() then combines the
 * two.
 */
#include "shell/dashboard/dashboard_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/sql/value.h"

namespace kebro::shell {
namespace {

using store::Account;
using store::Category;
using store::Transaction;

// Periods are local: run in a zone with summer time and an offset from UTC, so that a computation
// made in UTC, or one that ignores the change of offset, shows.
class DashboardModelTest : public ::testing::Test {
protected:
    // The zone rule is spelled out in full, so no zone database is needed: five hours behind UTC,
    // with summer time from the second Sunday in March to the first Sunday in November. In 2026
    // those are 8 March and 1 November.
    void SetUp() override {
        const char* old = std::getenv("TZ");
        // Copied into a string at once, because the pointer from getenv() may no longer be valid
        // after setenv().
        if (old) oldTz_ = old;
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        // Makes the C library read the changed variable before local times are computed.
        tzset();
    }
    void TearDown() override {
        if (oldTz_) {
            setenv("TZ", oldTz_->c_str(), 1);
        } else {
            // The variable was not set before the test, and setting it to an empty text would not
            // be the same as removing it.
            unsetenv("TZ");
        }
        tzset();
    }

    // Shows a time in the local zone, so the range edges can be compared as readable text.
    static std::string text(std::int64_t seconds) { return format::formatDateTime(seconds, "yyyy-MM-dd HH:mm:ss"); }

    // Empty when TZ was not set, which TearDown() takes as the sign to remove it.
    std::optional<std::string> oldTz_;
};

// The default accounts are 4 and 10, the income root and the main checking account in the key
// figures test. Amounts are in cents.
Transaction entryAt(std::int64_t seconds, std::int64_t source = 4, std::int64_t destination = 10, std::int64_t cents = 100) {
    Transaction t;
    t.sourceAccountId = source;
    t.destinationAccountId = destination;
    t.amount = cents;
    t.date = sql::fromUnixSeconds(seconds);
    return t;
}

Account account(std::int64_t id, std::string name, std::string type, bool hidden = false) {
    Account a;
    a.id = id;
    a.name = std::move(name);
    a.accountType = std::move(type);
    a.isHidden = hidden;
    return a;
}

// The accounts with the balances the books would deliver for `entries`: every entry that is not
// voided, those of hidden accounts included.
std::vector<store::AccountWithBalance> withBalances(const std::vector<Account>& accounts,
                                                    const std::vector<Transaction>& entries) {
    std::vector<store::AccountWithBalance> out;
    for (const auto& a : accounts) {
        std::int64_t debits = 0;
        std::int64_t credits = 0;
        for (const auto& e : entries) {
            if (e.voided) continue;
            // The destination is debited and the source credited. The two tests are independent,
            // so an entry from an account to itself would count on both sides.
            if (e.destinationAccountId == a.id) debits += e.amount;
            if (e.sourceAccountId == a.id) credits += e.amount;
        }
        // The account type decides the sign. The card below has 2000 of debits and 7000 of
        // credits, which as a liability gives 5000, while an asset counts debits minus credits.
        out.push_back({a, store::balanceFor(a.accountType, debits, credits)});
    }
    return out;
}

TEST_F(DashboardModelTest, PeriodRangesOnThreeDays) {
    struct Case {
        int month, day;
        std::string_view period;
        const char* start;
        const char* end;
    };
    // The dates cover steps back over New Year, as from 10 January to December 2025, and both
    // calendar halves. March 2026 is one hour short: 31 × 86400 − 3600 = 2674800 seconds. Adding
    // 31 full days to its start would therefore end the range at 00:59:59 on 1 April.
    const Case cases[] = {
        {3, 15, kThisMonth, "2026-03-01 00:00:00", "2026-03-31 23:59:59"},
        {3, 15, kPreviousMonth, "2026-02-01 00:00:00", "2026-02-28 23:59:59"},
        {3, 15, kCurrentQuarter, "2026-01-01 00:00:00", "2026-03-31 23:59:59"},
        {3, 15, kPreviousQuarter, "2025-10-01 00:00:00", "2025-12-31 23:59:59"},
        {3, 15, kCurrentSixMonths, "2026-01-01 00:00:00", "2026-06-30 23:59:59"},
        {3, 15, "Year 2026", "2026-01-01 00:00:00", "2026-12-31 23:59:59"},
        {3, 15, "Year 2024", "2024-01-01 00:00:00", "2024-12-31 23:59:59"},
        {1, 10, kPreviousMonth, "2025-12-01 00:00:00", "2025-12-31 23:59:59"},
        {1, 10, kPreviousQuarter, "2025-10-01 00:00:00", "2025-12-31 23:59:59"},
        {11, 3, kPreviousQuarter, "2026-07-01 00:00:00", "2026-09-30 23:59:59"},
        {11, 3, kCurrentSixMonths, "2026-07-01 00:00:00", "2026-12-31 23:59:59"},
        {11, 3, kCurrentQuarter, "2026-10-01 00:00:00", "2026-12-31 23:59:59"},
        {11, 3, kPreviousMonth, "2026-10-01 00:00:00", "2026-10-31 23:59:59"},
        {5, 20, kPreviousQuarter, "2026-01-01 00:00:00", "2026-03-31 23:59:59"},
        {2, 28, kThisMonth, "2026-02-01 00:00:00", "2026-02-28 23:59:59"},
    };
    for (const auto& c : cases) {
        // Late in the evening, when UTC is already on the next day.
        const std::int64_t now = localDateTime(2026, c.month, c.day, 22, 30, 0);
        const auto range = dashboardPeriodRange(c.period, now);
        // Stops here when there is no range, since the next lines dereference it.
        ASSERT_TRUE(range) << c.period;
        EXPECT_EQ(text(range->start), c.start) << c.period << " on " << c.month << "/" << c.day;
        EXPECT_EQ(text(range->end), c.end) << c.period << " on " << c.month << "/" << c.day;
    }
    // In a leap year February must end on the 29th; the table above has February just with 28
    // days.
    const std::int64_t leapDay = localDateTime(2024, 2, 29, 12);
    EXPECT_EQ(text(dashboardPeriodRange(kThisMonth, leapDay)->end), "2024-02-29 23:59:59");
}

TEST_F(DashboardModelTest, TextsWithoutAPeriodHaveNoLimit) {
    const std::int64_t now = localDateTime(2026, 3, 15, 12);
    // A year period needs the word, one space and then nothing but the number. Trailing letters, a
    // gap in the digits or a missing space yield no range instead of a guessed year.
    for (std::string_view p : {"All Time", "", "Year ", "Year x", "Year 2025x", "Year 20 25", "Year2025", "Fiscal 2025"}) {
        EXPECT_FALSE(dashboardPeriodRange(p, now)) << p;
    }
}

TEST_F(DashboardModelTest, PeriodEdgesToTheSecond) {
    const std::int64_t now = localDateTime(2026, 3, 15, 12);
    const auto march = dashboardPeriodRange(kThisMonth, now);
    // A date without a time means midnight. The change to summer time on 8 March lies between this
    // edge and the last one.
    const std::int64_t first = localDateTime(2026, 3, 1);
    const std::int64_t last = localDateTime(2026, 3, 31, 23, 59, 59);
    // The books sum from the first second to the last, both included; no range is every date.
    const auto span = dashboardSpan(march);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->start, first);
    EXPECT_EQ(span->end, last);
    EXPECT_FALSE(dashboardSpan(std::nullopt));
}

TEST_F(DashboardModelTest, YearsOffered) {
    const std::int64_t now = localDateTime(2026, 3, 15, 12);
    // The current year leads the menu and is offered even when there are no entries at all.
    const std::vector<std::string> fixed{"Year 2026",       "All Time",         "This Month",      "Previous Month",
                                         "Current Quarter", "Previous Quarter", "Current 6 Months"};
    EXPECT_EQ(dashboardPeriodOptions(now, {}), fixed);

    // Years with entries, this one among them, in any order and once each in the menu.
    std::vector<std::string> expected = fixed;
    expected.insert(expected.end(), {"Year 2025", "Year 2023", "Year 2022"});
    // 2025 is passed twice but listed once, and 2026 is not repeated because it already stands
    // first. The other years follow the fixed options, newest first.
    EXPECT_EQ(dashboardPeriodOptions(now, {2025, 2023, 2026, 2022, 2025}), expected);
}

TEST_F(DashboardModelTest, StateStartsAtTheYearAndFallsBackToTheFirstOption) {
    std::int64_t now = localDateTime(2026, 12, 31, 23, 59, 0);
    // The clock refers to the local variable, so the test moves time forward simply by assigning
    // to it.
    DashboardPageState state([&] { return now; });
    EXPECT_EQ(state.dashboardPeriod(), "Year 2026");

    const std::vector<int> years{2025};
    state.selectPeriod("Year 2025");
    auto options = state.periodOptions(years);
    // shownOption() returns an index into the list it is given, so it has to be used with that
    // same list.
    EXPECT_EQ(options[state.shownOption(options)], "Year 2025");

    // A new year begins: "Year 2026" now has no entries and is no longer offered, yet it stays chosen.
    state.selectPeriod("Year 2026");
    now = localDateTime(2027, 1, 1, 0, 0, 30);
    options = state.periodOptions(years);
    EXPECT_EQ(options.front(), "Year 2027");
    // The chosen text is not in the list, so the first entry is shown. That affects the display
    // alone: range() still starts in 2026.
    EXPECT_EQ(state.shownOption(options), 0u);
    EXPECT_EQ(text(state.range()->start), "2026-01-01 00:00:00");
}

TEST_F(DashboardModelTest, LiquidCashByAccountName) {
    struct Case {
        const char* name;
        const char* type;
        bool liquid;
    };
    // The results fit a search for checking, savings or bank anywhere in the name, whatever the
    // letter case, so "Embankment Fund" counts. The type must be exactly "asset": a loan with a
    // bank's name is out, and so is "Asset" with a capital.
    const Case cases[] = {
        {"Main Checking", "asset", true}, {"Savings Reserve", "asset", true},   {"FIRST BANK", "asset", true},
        {"Brokerage", "asset", false},    {"Bank Loan", "liability", false},   {"Embankment Fund", "asset", true},
        {"ÜBERSAVINGS", "asset", true},   {"Checking", "Asset", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isLiquidCashAccount(account(1, c.name, c.type)), c.liquid) << c.name;
    }
}

TEST_F(DashboardModelTest, KeyFigures) {
    // Accounts 1 to 5 are the roots. The hidden bank ends at −123456, so counting it would visibly
    // lower the assets.
    const std::vector<Account> accounts{
        account(1, "Assets", "asset"),          account(2, "Liabilities", "liability"), account(3, "Equity", "equity"),
        account(4, "Income", "income"),         account(5, "Expenses", "expense"),      account(10, "Main Checking", "asset"),
        account(11, "Savings Reserve", "asset"), account(12, "Brokerage", "asset"),     account(13, "Visa", "liability"),
        account(14, "Hidden Bank", "asset", true),
    };
    const std::int64_t inMarch = localDateTime(2026, 3, 2);
    // The large amount makes it obvious if a voided entry slips into a balance.
    Transaction voided = entryAt(inMarch, 4, 10, 999999);
    voided.voided = true;
    const std::vector<Transaction> all{
        entryAt(localDateTime(2026, 1, 5), 3, 10, 100000),  // opening deposit from Equity
        entryAt(inMarch, 4, 10, 250010),    // income root to bank
        entryAt(inMarch, 10, 5, 1),         // bank to expenses root
        entryAt(inMarch, 10, 13, 2000),     // bank to credit card: lowers both balances
        entryAt(inMarch, 13, 5, 7000),      // card purchase
        entryAt(inMarch, 10, 12, 30000),    // bank to bank
        entryAt(inMarch, 10, 11, 5000),     // to savings
        voided,
        entryAt(inMarch, 14, 10, 123456),   // from a hidden account
    };
    const auto balances = withBalances(accounts, all);
    // The books' sums of the period: revenue, two expense lines and a refund that lowers expenses.
    const std::vector<store::FlowSum> sums{
        {.flow = store::Flow::income, .cents = 250010},
        {.flow = store::Flow::expense, .cents = 1},
        {.flow = store::Flow::expense, .categoryId = 3, .cents = 7500},
        {.flow = store::Flow::expense, .categoryId = 4, .cents = -500},
    };

    const DashboardKpis month = computeDashboardKpis(balances, sums);
    // Checking at its true balance: 100000 + 250010 − 1 − 2000 − 30000 − 5000, and the 123456 that
    // came from the hidden account; savings 5000; brokerage 30000; the hidden account left out.
    EXPECT_EQ(month.totalAssets, 436465 + 5000 + 30000);
    // Brokerage is an asset, but its name does not mark it as cash, so its 30000 is missing here.
    EXPECT_EQ(month.liquidCash, 436465 + 5000);
    // The card purchase raises the debt by 7000 and the payment from the bank lowers it by 2000,
    // which leaves 5000.
    EXPECT_EQ(month.totalLiabilities, 7000 - 2000);
    EXPECT_EQ(month.netWorth, 471465 - 5000);
    EXPECT_EQ(month.hiddenLeftOut, 1);
    EXPECT_EQ(month.periodRevenue, 250010);
    // The expense lines add up with their signs: 1 + 7500 − 500 = 7001. The refund reduces
    // expenses and is not counted as revenue.
    EXPECT_EQ(month.periodExpenses, 1 + 7000);
    EXPECT_EQ(month.netCashFlow, 250010 - 7001);

    const DashboardKpis none = computeDashboardKpis(withBalances(accounts, {}), {});
    // Without entries every amount is zero, yet the hidden account is still counted as left out,
    // whatever its balance.
    EXPECT_EQ(none, DashboardKpis{.hiddenLeftOut = 1});
    EXPECT_EQ(format::formatCents(none.netCashFlow), "$0.00");

    // With no revenue the flow is 0 − 4550 cents, and the minus sign goes before the dollar sign.
    EXPECT_EQ(format::formatCents(computeDashboardKpis(balances, {{.flow = store::Flow::expense, .cents = 4550}}).netCashFlow),
              "-$45.50");
    // One cent more than the largest 64-bit value cannot be represented, and signed overflow is
    // undefined in C++. The sum must end in an Error and not in a wrong figure.
    EXPECT_THROW(computeDashboardKpis(balances, {{.flow = store::Flow::income, .cents = INT64_MAX},
                                                 {.flow = store::Flow::income, .cents = 1}}),
                 Error);
}

TEST_F(DashboardModelTest, HiddenLeftOutNote) {
    // No hidden accounts give an empty text, and the singular is used for exactly one.
    EXPECT_EQ(hiddenLeftOutNote(0), "");
    EXPECT_EQ(hiddenLeftOutNote(1), "1 hidden account left out");
    EXPECT_EQ(hiddenLeftOutNote(3), "3 hidden accounts left out");
}

}  // namespace
}  // namespace kebro::shell
