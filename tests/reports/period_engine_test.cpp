/*
 * Checks computePeriodicReport(): how a year is cut into weeks, months, quarters, halves and
 * seasons, which entries land in which period, and whether an entry counts as inflow, outflow or
 * neither. The tests build accounts, categories and entries in memory, pass them through the
 * report() helper and read the returned PeriodicReport. Periods point back at the caller's
 * entries, so a test keeps its entry vector alive while it reads them. Tests that depend on a zone
 * set it with ZoneScope before they compute any local time.
 */
#include "reports/period_engine.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/error.h"

#include "reports/report_fixtures.h"

namespace kebro::reports {
namespace {

using namespace kebro::test;
using store::Account;
using store::Category;
using store::Transaction;

// These ids start at 10 to stay clear of the root accounts, which take 1 to 5 in sampleAccounts().
constexpr std::int64_t kChecking = 10;
constexpr std::int64_t kCard = 11;
constexpr std::int64_t kOwner = 12;
constexpr std::int64_t kSalary = 13;
constexpr std::int64_t kStore = 14;
constexpr std::int64_t kHiddenBank = 15;

// One root per account type under ids 1 to 5, then the named accounts. Old Bank alone carries the
// hidden flag, which report() turns into the set of hidden ids. No account has the id 77, so a
// test can use it for an unknown account.
std::vector<Account> sampleAccounts() {
    return {account(1, "asset"),        account(2, "liability"),  account(3, "equity"),
            account(4, "income"),       account(5, "expense"),    account(kChecking, "asset", "Checking"),
            account(kCard, "liability", "Card"), account(kOwner, "equity", "Owner"),
            account(kSalary, "income", "Salary Co"), account(kStore, "expense", "Store"),
            account(kHiddenBank, "asset", "Old Bank", true)};
}

// The time is captured by value, so the clock stays usable after this call has returned.
ReportClock fixedClock(std::int64_t now) {
    return [now] { return now; };
}

// Runs the engine over the sample accounts. The result holds pointers into entries, so the vector
// passed in must outlive any reading of a period's transactions. The default time of 0 lies around
// the start of 1970, outside the years tested here, so a test about the current period has to pass
// its own time.
PeriodicReport report(const std::vector<Transaction>& entries, ReportIntervalMode mode, int year,
                      std::optional<std::int64_t> ledger = std::nullopt, std::vector<Category> categories = {},
                      std::int64_t now = 0) {
    const std::vector<Account> accounts = sampleAccounts();
    return computePeriodicReport(accounts, categories, entries, hiddenAccountIds(accounts), mode, ledger, year,
                                 fixedClock(now));
}

// Position of the period holding the entry, or -1.
int periodOf(const PeriodicReport& r, const Transaction& t) {
    for (std::size_t i = 0; i < r.periods.size(); ++i) {
        for (const Transaction* e : r.periods[i].transactions) {
            // Compares addresses, not contents, so two entries with equal fields are still told
            // apart. It works only because the report points at the caller's own objects.
            if (e == &t) return static_cast<int>(i);
        }
    }
    return -1;
}

class PeriodEngineZones : public ::testing::TestWithParam<const char*> {
protected:
    // Members are built before the test body runs, so the zone is already in force when the body
    // computes its first local time.
    ZoneScope zone_{GetParam()};
};

// UTC has no clock changes, Berlin changes in the small hours of a Sunday, and Santiago can skip
// midnight itself, so that a local day starts at 01:00.
INSTANTIATE_TEST_SUITE_P(Zones, PeriodEngineZones, ::testing::Values("UTC", "Europe/Berlin", "America/Santiago"));

// Weeks run from Monday to Sunday, and week 1 is the one holding 1 January, so it may start in the
// year before. The start and end fields keep the whole week, while subLabel is cut to the days
// inside the report year.
TEST_P(PeriodEngineZones, WeeklyBoundsAndLabelsOfThreeYears) {
    const PeriodicReport y2024 = report({}, ReportIntervalMode::weekly, 2024);
    // 1 January 2024 was a Monday, so 52 full weeks end on Sunday 29 December and the last two
    // days of the year need a 53rd.
    ASSERT_EQ(y2024.periods.size(), 53u);
    const PeriodSummary& w1 = y2024.periods[0];
    EXPECT_EQ(w1.id, "2024-W01");
    EXPECT_EQ(w1.label, "Week 1");
    EXPECT_EQ(w1.subLabel, "Jan 01 - Jan 07");
    EXPECT_EQ(w1.start, startOfLocalDay(2024, 1, 1));
    // The end is inclusive: it is the last second of the period, one before the next period
    // starts.
    EXPECT_EQ(w1.end, startOfLocalDay(2024, 1, 8) - 1);
    EXPECT_EQ(y2024.periods[6].id, "2024-W07");
    EXPECT_EQ(y2024.periods[6].label, "Week 7");
    const PeriodSummary& w53 = y2024.periods[52];
    EXPECT_EQ(w53.subLabel, "Dec 30 - Dec 31");
    EXPECT_EQ(w53.start, startOfLocalDay(2024, 12, 30));
    EXPECT_EQ(w53.end, startOfLocalDay(2025, 1, 6) - 1);

    const PeriodicReport y2023 = report({}, ReportIntervalMode::weekly, 2023);
    // 1 January 2023 was a Sunday, the last day of a week begun on 26 December 2022. Only that one
    // day lies in 2023, hence a label that starts and ends on Jan 01.
    EXPECT_EQ(y2023.periods[0].start, startOfLocalDay(2022, 12, 26));
    EXPECT_EQ(y2023.periods[0].end, startOfLocalDay(2023, 1, 2) - 1);
    EXPECT_EQ(y2023.periods[0].subLabel, "Jan 01 - Jan 01");

    const PeriodicReport y2012 = report({}, ReportIntervalMode::weekly, 2012);
    // 2012 began on a Sunday, so week 1 started on 26 December 2011 and week 53 starts 52 weeks
    // later, on 24 December 2012. The list ends there, although Monday 31 December is then in no
    // week of this year.
    ASSERT_EQ(y2012.periods.size(), 53u);
    EXPECT_EQ(y2012.periods.back().subLabel, "Dec 24 - Dec 30");
}

// Every kind of period, every year from 2000 to 2040: periods touch, and each starts at the first
// second of its local day.
TEST_P(PeriodEngineZones, PeriodsTouchAndStartAtLocalMidnight) {
    const ReportIntervalMode modes[] = {ReportIntervalMode::weekly, ReportIntervalMode::monthly,
                                        ReportIntervalMode::quarterly, ReportIntervalMode::semiannual,
                                        ReportIntervalMode::astronomicalSeason};
    // Gives the local calendar day of a second. If two neighbouring seconds give different days, a
    // day boundary lies between them. Testing for a clock reading of 00:00 instead would fail in
    // Santiago on days that start at 01:00.
    auto dayOf = [](std::int64_t s) { return format::formatDateTime(s, "yyyy-MM-dd"); };
    for (ReportIntervalMode mode : modes) {
        for (int year = 2000; year <= 2040; ++year) {
            const PeriodicReport r = report({}, mode, year);
            for (std::size_t i = 0; i < r.periods.size(); ++i) {
                const PeriodSummary& p = r.periods[i];
                SCOPED_TRACE(p.id);
                EXPECT_NE(dayOf(p.start - 1), dayOf(p.start));
                EXPECT_NE(dayOf(p.end), dayOf(p.end + 1));
                // The last period has no successor in the same report, so only its own bounds are
                // checked.
                if (i + 1 < r.periods.size()) {
                    EXPECT_EQ(p.end + 1, r.periods[i + 1].start);
                }
            }
        }
    }
}

// Each entry sits on or near one boundary. The expected numbers are zero-based positions, so March
// is 2, week 53 is 52 and winter is 3.
TEST_P(PeriodEngineZones, EntriesOnTheBoundsAndAcrossYears) {
    const std::int64_t marchStart = startOfLocalDay(2024, 3, 1);
    // Taken back from 1 April instead of adding 31 times 24 hours to 1 March, because a month with
    // a clock change is an hour shorter or longer than that.
    const std::int64_t marchEnd = startOfLocalDay(2024, 4, 1) - 1;
    const std::vector<Transaction> entries{
        entryAt(marchStart, 4, kChecking, 100),      // 0: first second of March
        entryAt(marchEnd, 4, kChecking, 100),        // 1: last second of March
        entryAt(marchEnd + 1, 4, kChecking, 100),    // 2: first second of April
        entryAt(local(2025, 1, 3, 12), 4, kChecking, 100),  // 3: in week 53 of 2024 and week 1 of 2025
        entryAt(local(2012, 12, 31, 12), 4, kChecking, 100),  // 4: in no week of 2012
        entryAt(local(2024, 2, 10, 12), 4, kChecking, 100),   // 5: winter of 2023, no season of 2024
        entryAt(local(2025, 2, 10, 12), 4, kChecking, 100),   // 6: winter of 2024
        entryAt(local(2024, 2, 29, 23, 59, 59), 4, kChecking, 100),  // 7: last second of a leap February
    };
    const PeriodicReport months = report(entries, ReportIntervalMode::monthly, 2024);
    EXPECT_EQ(periodOf(months, entries[0]), 2);
    EXPECT_EQ(periodOf(months, entries[1]), 2);
    EXPECT_EQ(periodOf(months, entries[2]), 3);
    EXPECT_EQ(periodOf(months, entries[7]), 1);
    EXPECT_EQ(months.periods[1].subLabel, "Feb 01 - Feb 29, 2024");
    EXPECT_EQ(months.periods[1].end, local(2024, 2, 29, 23, 59, 59));

    // Weekly reports of neighbouring years can overlap: week 53 of 2024 runs to 5 January 2025,
    // while week 1 of 2025 starts on 30 December 2024. The same entry therefore counts in both,
    // and adding two weekly years together would count it twice.
    EXPECT_EQ(periodOf(report(entries, ReportIntervalMode::weekly, 2024), entries[3]), 52);
    EXPECT_EQ(periodOf(report(entries, ReportIntervalMode::weekly, 2025), entries[3]), 0);
    // The opposite case: 31 December 2012 was a Monday, one day after week 53 of 2012 ended, and
    // it opens week 1 of 2013.
    EXPECT_EQ(periodOf(report(entries, ReportIntervalMode::weekly, 2012), entries[4]), -1);
    EXPECT_EQ(periodOf(report(entries, ReportIntervalMode::weekly, 2013), entries[4]), 0);

    // A season year runs from spring to the end of the following winter, in March of the next
    // calendar year. An entry of February 2024 is thus found in the report for 2023.
    const PeriodicReport seasons = report(entries, ReportIntervalMode::astronomicalSeason, 2024);
    EXPECT_EQ(periodOf(seasons, entries[5]), -1);
    EXPECT_EQ(periodOf(seasons, entries[6]), 3);
    EXPECT_EQ(periodOf(report(entries, ReportIntervalMode::astronomicalSeason, 2023), entries[5]), 3);
}

// Weeks have to be counted in calendar days. Thirteen weeks of 7 times 24 hours from 1 January
// would end at 01:00 summer time on 1 April, because 31 March had only 23 hours, and the 00:30
// entry would slip into week 13.
TEST(PeriodEngine, WeekAfterTheSpringChangeStartsAtMidnight) {
    // Must come before the first local() call, since the entry's time is worked out in this zone.
    ZoneScope zone("Europe/Berlin");
    // Summer time began on Sunday 31 March 2024; Monday 1 April 00:30 belongs to week 14.
    const std::vector<Transaction> entries{entryAt(local(2024, 4, 1, 0, 30), 4, kChecking, 100)};
    const PeriodicReport r = report(entries, ReportIntervalMode::weekly, 2024);
    EXPECT_EQ(periodOf(r, entries[0]), 13);
    EXPECT_EQ(r.periods[13].start, local(2024, 4, 1));
    EXPECT_EQ(r.periods[12].end, local(2024, 3, 31, 23, 59, 59));
}

TEST(PeriodEngine, MidnightThatDoesNotExist) {
    ZoneScope zone("America/Santiago");
    // Summer time began at midnight on Sunday 8 September 2024: that day starts at 01:00.
    EXPECT_EQ(format::formatDateTime(startOfLocalDay(2024, 9, 8), "yyyy-MM-dd HH:mm:ss"), "2024-09-08 01:00:00");
    // The day starts in the very second after 23:59:59 of the day before, so the jump of the clock
    // leaves no gap between the two days.
    EXPECT_EQ(startOfLocalDay(2024, 9, 8), local(2024, 9, 7, 23, 59, 59) + 1);
}

TEST(PeriodEngine, FixedLabelsOfQuartersHalvesAndSeasons) {
    struct Case {
        ReportIntervalMode mode;
        std::vector<std::array<std::string, 3>> periods;  // id, label, subLabel
    };
    // Winter is the one period here whose label names a year at both ends, because it crosses New
    // Year.
    const Case cases[] = {
        {ReportIntervalMode::quarterly,
         {{"2024-Q1", "Q1 (First Quarter)", "Jan 01 - Mar 31, 2024"},
          {"2024-Q2", "Q2 (Second Quarter)", "Apr 01 - Jun 30, 2024"},
          {"2024-Q3", "Q3 (Third Quarter)", "Jul 01 - Sep 30, 2024"},
          {"2024-Q4", "Q4 (Fourth Quarter)", "Oct 01 - Dec 31, 2024"}}},
        {ReportIntervalMode::semiannual,
         {{"2024-H1", "H1 (First Half)", "Jan 01 - Jun 30, 2024"}, {"2024-H2", "H2 (Second Half)", "Jul 01 - Dec 31, 2024"}}},
        {ReportIntervalMode::astronomicalSeason,
         {{"2024-Spring", "\U0001F331 Spring (Vernal Equinox)", "Mar 20 - Jun 20, 2024"},
          {"2024-Summer", "\u2600\uFE0F Summer (Solstice)", "Jun 21 - Sep 21, 2024"},
          {"2024-Autumn", "\U0001F341 Autumn / Fall (Equinox)", "Sep 22 - Dec 20, 2024"},
          {"2024-Winter", "\u2744\uFE0F Winter (Solstice)", "Dec 21, 2024 - Mar 19, 2025"}}},
        {ReportIntervalMode::monthly, {{"2024-01", "January", "Jan 01 - Jan 31, 2024"}}},
    };
    for (const Case& c : cases) {
        const PeriodicReport r = report({}, c.mode, 2024);
        // Only the listed periods are compared: the monthly case names January alone, though the
        // report holds twelve months.
        for (std::size_t i = 0; i < c.periods.size(); ++i) {
            EXPECT_EQ(r.periods[i].id, c.periods[i][0]);
            EXPECT_EQ(r.periods[i].label, c.periods[i][1]);
            EXPECT_EQ(r.periods[i].subLabel, c.periods[i][2]);
        }
    }
    EXPECT_EQ(toString(ReportIntervalMode::astronomicalSeason), "ReportIntervalMode.astronomicalSeason");
}

TEST(PeriodEngine, CurrentPeriodFollowsTheClock) {
    const std::int64_t now = local(2024, 5, 15, 12);
    // Gathers all periods marked as current instead of stopping at the first, so a second mark set
    // by mistake fails the comparison too.
    auto currentIds = [&](ReportIntervalMode mode, int year) {
        std::vector<std::string> ids;
        // The report is a temporary. Binding the loop's range directly to its periods member keeps
        // the whole object alive until the loop ends.
        for (const auto& p : report({}, mode, year, std::nullopt, {}, now).periods) {
            if (p.isCurrent) ids.push_back(p.id);
        }
        return ids;
    };
    // Week 20 starts 19 times 7 = 133 days after Monday 1 January, on 13 May, and so holds
    // Wednesday 15 May.
    EXPECT_EQ(currentIds(ReportIntervalMode::weekly, 2024), std::vector<std::string>{"2024-W20"});
    EXPECT_EQ(currentIds(ReportIntervalMode::monthly, 2024), std::vector<std::string>{"2024-05"});
    EXPECT_EQ(currentIds(ReportIntervalMode::quarterly, 2024), std::vector<std::string>{"2024-Q2"});
    EXPECT_EQ(currentIds(ReportIntervalMode::semiannual, 2024), std::vector<std::string>{"2024-H1"});
    EXPECT_EQ(currentIds(ReportIntervalMode::astronomicalSeason, 2024), std::vector<std::string>{"2024-Spring"});
    // The clock stands in 2024, so a report for another year marks no month.
    EXPECT_TRUE(currentIds(ReportIntervalMode::monthly, 2023).empty());
}

// One row of the classification table. An empty type or color means the row does not check that
// field, whereas an empty flow is a real expectation of zero.
struct ClassCase {
    const char* what;
    Transaction entry;
    // Without a value the row runs over all accounts together; with one, the entry is seen from
    // that account's side.
    std::optional<std::int64_t> ledger;
    // The one flow expected, or none when the entry adds nothing.
    std::optional<std::pair<std::string, bool>> flow;  // name, inflow
    std::string type = {};
    std::string color = {};
};

// Over all accounts, transfers, moves between own accounts and money from equity add nothing;
// otherwise the category type decides the side, or the accounts do if there is no category. With a
// ledger the direction decides: money arriving is inflow and money leaving is outflow, whatever
// the category type says. Opening balances from equity and entries from the ledger to itself still
// add nothing.
TEST(PeriodEngine, ClassifiesEachEntry) {
    const std::int64_t d = local(2024, 6, 10, 12);
    const std::vector<Category> categories{category(1, "Salary", "income", "#22c55e"),
                                           category(2, "Groceries", "expense", "#f97316"),
                                           category(3, "Card Payment", "transfer", "#64748b"),
                                           category(4, "Refund", "other")};
    // The arguments of entryAt() are the time, the account the money leaves, the account it
    // reaches, the cents and an optional category id.
    const ClassCase cases[] = {
        {"transfer category", entryAt(d, kChecking, kStore, 500, 3), {}, {}},
        {"asset to liability with an expense category", entryAt(d, kChecking, kCard, 500, 2), {}, {}},
        {"asset to expense account with a category", entryAt(d, kChecking, kStore, 500, 2), {}, {{"Groceries", false}}, "expense", "#f97316"},
        {"income category", entryAt(d, kSalary, kChecking, 500, 1), {}, {{"Salary", true}}, "income", "#22c55e"},
        {"other category type is an expense", entryAt(d, kChecking, kStore, 500, 4), {}, {{"Refund", false}}, "expense"},
        {"unknown category counts as none", entryAt(d, 4, kChecking, 500, 99), {}, {{"Uncategorized Income", true}}, "income", "#10b981"},
        {"uncategorized from the Income root", entryAt(d, 4, kChecking, 500), {}, {{"Uncategorized Income", true}}},
        {"uncategorized from an income account", entryAt(d, kSalary, kChecking, 500), {}, {{"Uncategorized Income", true}}},
        {"uncategorized from an unknown account", entryAt(d, 77, kChecking, 500), {}, {{"Uncategorized Income", true}}},
        {"uncategorized to a store", entryAt(d, kChecking, kStore, 500), {}, {{"Uncategorized Expense", false}}, "expense", "#ef4444"},
        {"opening balance from equity", entryAt(d, kOwner, kChecking, 500), {}, {}},
        {"opening balance with a category", entryAt(d, kOwner, kChecking, 500, 1), {}, {}},
        {"ledger: out with an income category", entryAt(d, kChecking, kStore, 500, 1), kChecking, {{"Salary", false}}, "income"},
        {"ledger: transfer category counted", entryAt(d, kCard, kChecking, 500, 3), kChecking, {{"Card Payment", true}}, "transfer"},
        {"ledger: uncategorized out", entryAt(d, kChecking, kCard, 500), kChecking, {{"Transfer / Payment Out", false}}, "expense", "#ef4444"},
        {"ledger: uncategorized in", entryAt(d, kCard, kChecking, 500), kChecking, {{"Deposit / Transfer In", true}}, "income", "#10b981"},
        {"ledger: to itself moves nothing", entryAt(d, kChecking, kChecking, 500), kChecking, {}},
        {"ledger: opening balance is the starting point", entryAt(d, kOwner, kChecking, 500), kChecking, {}},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Transaction> entries{c.entry};
        const PeriodicReport r = report(entries, ReportIntervalMode::monthly, 2024, c.ledger, categories);
        const PeriodSummary& june = r.periods[5];
        // An entry is listed in its period even when it adds no flow, so the count is 1 for every
        // row.
        EXPECT_EQ(june.transactionCount, 1);
        if (!c.flow) {
            EXPECT_EQ(june.inflowCents + june.outflowCents, 0);
            EXPECT_TRUE(june.categories.empty());
            continue;
        }
        // The 500 cents must appear on the expected side only. The category amount below is the
        // same sum in whole currency units, 500 / 100 = 5.0.
        EXPECT_EQ(c.flow->second ? june.inflowCents : june.outflowCents, 500);
        EXPECT_EQ(c.flow->second ? june.outflowCents : june.inflowCents, 0);
        ASSERT_EQ(june.categories.size(), 1u);
        EXPECT_EQ(june.categories[0].name, c.flow->first);
        EXPECT_DOUBLE_EQ(june.categories[0].amount, 5.0);
        if (!c.type.empty()) {
            EXPECT_EQ(june.categories[0].type, c.type);
        }
        if (!c.color.empty()) {
            EXPECT_EQ(june.categories[0].color, c.color);
        }
    }
}

TEST(PeriodEngine, HiddenVoidedAndOtherLedgersStayOut) {
    const std::int64_t d = local(2024, 6, 10, 12);
    std::vector<Transaction> entries{entryAt(d, 4, kChecking, 100), entryAt(d, 4, kHiddenBank, 200),
                                     entryAt(d, 4, kChecking, 300), entryAt(d, kOwner, kCard, 400)};
    entries[2].voided = true;
    const PeriodicReport all = report(entries, ReportIntervalMode::monthly, 2024);
    EXPECT_EQ(all.periods[5].transactionCount, 2);  // the hidden and the voided entries appear nowhere
    // Entries 0 and 3 are the two counted above. Entry 3 goes from equity to the card, so it is
    // listed but brings no inflow, and 100 cents remain.
    EXPECT_EQ(all.periods[5].inflowCents, 100);
    const PeriodicReport ledger = report(entries, ReportIntervalMode::monthly, 2024, kChecking);
    EXPECT_EQ(ledger.periods[5].transactionCount, 1);  // only entries touching the ledger
    // Checks identity, not equality: the report must point at the caller's entry.
    EXPECT_EQ(ledger.periods[5].transactions[0], &entries[0]);
}

TEST(PeriodEngine, FlowsShareANameAndSortLargestFirst) {
    const std::int64_t d = local(2024, 6, 10, 12);
    const std::vector<Category> categories{category(1, "Food", "expense", "#111111"),
                                           category(2, "Food", "expense", "#222222"),
                                           category(3, "Rent", "expense", "#333333"),
                                           category(4, "Fuel", "expense", "#444444")};
    // In order of entry: Fuel 100, Rent 300, Food 200, Food 200, Fuel 300. That makes Fuel 400,
    // Rent 300 and Food 400. The two Food categories have different ids but share a name, so they
    // merge and three flows remain.
    const std::vector<Transaction> entries{entryAt(d, kChecking, kStore, 100, 4), entryAt(d, kChecking, kStore, 300, 3),
                                           entryAt(d, kChecking, kStore, 200, 1), entryAt(d, kChecking, kStore, 200, 2),
                                           entryAt(d, kChecking, kStore, 300, 4)};
    const PeriodicReport r = report(entries, ReportIntervalMode::monthly, 2024, {}, categories);
    const auto& flows = r.periods[5].categories;
    ASSERT_EQ(flows.size(), 3u);
    // Food and Fuel both reach 4.00: the one met first comes first; Food keeps its first colour.
    EXPECT_EQ(flows[0].name, "Fuel");
    EXPECT_EQ(flows[1].name, "Food");
    EXPECT_EQ(flows[1].color, "#111111");
    EXPECT_EQ(flows[2].name, "Rent");
}

TEST(PeriodEngine, RetentionTotalsAndBestPeriod) {
    const std::vector<Transaction> entries{
        entryAt(local(2024, 1, 5), 4, kChecking, 10000),      entryAt(local(2024, 1, 6), kChecking, kStore, 15000),
        entryAt(local(2024, 2, 5), kChecking, kStore, 2500),  entryAt(local(2024, 3, 5), 4, kChecking, 3000),
        entryAt(local(2024, 4, 5), 4, kChecking, 3000),
    };
    const PeriodicReport r = report(entries, ReportIntervalMode::monthly, 2024);
    // January takes in 10000 and pays out 15000 cents, so (10000 - 15000) / 10000 gives -50
    // percent. The net below is -50.0 as well, but in currency units, from -5000 cents.
    EXPECT_DOUBLE_EQ(r.periods[0].retentionPercent, -50.0);
    EXPECT_DOUBLE_EQ(r.periods[0].net, -50.0);
    // February has an outflow and no inflow. With nothing to divide by, the percentage is 0 and
    // not a negative number.
    EXPECT_DOUBLE_EQ(r.periods[1].retentionPercent, 0.0);
    EXPECT_DOUBLE_EQ(r.periods[2].retentionPercent, 100.0);
    EXPECT_EQ(r.bestPeriodIndex, 2u);  // March and April tie: the earlier wins
    // Inflows are 10000 + 3000 + 3000 = 16000 cents, outflows 15000 + 2500 = 17500.
    EXPECT_DOUBLE_EQ(r.totalInflow, 160.0);
    EXPECT_DOUBLE_EQ(r.totalOutflow, 175.0);
    EXPECT_DOUBLE_EQ(r.net, -15.0);
    // The average divides by all twelve months, including the eight without entries.
    EXPECT_DOUBLE_EQ(r.averageNet, -15.0 / 12);

    const PeriodicReport empty = report({}, ReportIntervalMode::monthly, 2024);
    ASSERT_EQ(empty.periods.size(), 12u);
    // A year without entries still lists its months. All of them tie at a net of zero, so the
    // first is the best and the index stays valid.
    EXPECT_EQ(empty.bestPeriodIndex, 0u);
    EXPECT_EQ(empty.averageNet, 0.0);
    for (const auto& p : empty.periods) EXPECT_EQ(p.transactionCount + p.inflowCents + static_cast<std::int64_t>(p.categories.size()), 0);
}

// Each amount fits into 64 bits, but both fall in January and their sum does not. Signed overflow
// is undefined in C++, so the engine has to detect it and throw.
TEST(PeriodEngine, SumsTooLargeAreAnError) {
    const std::vector<Transaction> entries{entryAt(local(2024, 1, 5), 4, kChecking, INT64_MAX),
                                           entryAt(local(2024, 1, 6), 4, kChecking, INT64_MAX)};
    EXPECT_THROW(report(entries, ReportIntervalMode::monthly, 2024), Error);
}

}  // namespace
}  // namespace kebro::reports
