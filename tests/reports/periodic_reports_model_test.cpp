/*
 * Checks PeriodicReportsScreenState, which holds the books, selections and filters of the reports
 * screen and derives the report, the period card and the year sums from them. Tests call load()
 * first, change a selection and read the result back. The clock is fixed, so the period shown
 * without a valid pick is May 2024, or week 20 in weekly mode. The last test needs no state: it
 * fills a PeriodicReport by hand and checks the texts and widths of the totals cards.
 */
#include "reports/periodic_reports_model.h"

#include <gtest/gtest.h>

#include "platform/sql/value.h"
#include "reports/report_fixtures.h"

namespace kebro::reports {
namespace {

using namespace kebro::test;
using store::Transaction;

constexpr std::int64_t kChecking = 10;
constexpr std::int64_t kSavings = 11;
constexpr std::int64_t kStore = 14;

store::AccountWithBalance withBalance(store::Account a) { return {std::move(a), 0}; }

std::vector<store::AccountWithBalance> sampleAccounts(bool savingsHidden = false) {
    std::vector<store::AccountWithBalance> out;
    for (std::int64_t id = 1; id <= 5; ++id) {
        // Ids 1 to 5 are the roots, one per type in this order, so id - 1 is the index.
        static const char* types[] = {"asset", "liability", "equity", "income", "expense"};
        out.push_back(withBalance(account(id, types[id - 1])));
    }
    out.push_back(withBalance(account(kChecking, "asset", "Checking")));
    out.push_back(withBalance(account(kSavings, "asset", "Savings", savingsHidden)));
    out.push_back(withBalance(account(kStore, "expense", "Store")));
    return out;
}

std::vector<store::Category> sampleCategories() {
    return {category(1, "Salary", "income", "#10b981"), category(2, "Rent", "expense", "#ef4444"),
            category(3, "Food", "expense", "#f97316")};
}

class PeriodicReportsModel : public ::testing::Test {
protected:
    // 15 May 2024, noon.
    PeriodicReportsScreenState state{[] { return local(2024, 5, 15, 12); }};

    // Replaces the whole book. The entries arrive by value, so a test that changes its own vector
    // afterwards must load again for the state to see it.
    void load(std::vector<Transaction> entries, bool savingsHidden = false) {
        state.setBooks(sampleAccounts(savingsHidden), sampleCategories(),
                       std::make_shared<const std::vector<Transaction>>(std::move(entries)));
    }
};

TEST_F(PeriodicReportsModel, FirstOpeningWithoutEntries) {
    load({});
    // Without entries the list of years still offers the clock's year.
    EXPECT_EQ(state.reportYears(), std::vector<int>{2024});
    ASSERT_EQ(state.report().periods.size(), 12u);
    ASSERT_NE(state.selectedPeriod(), nullptr);
    EXPECT_EQ(state.selectedPeriod()->id, "2024-05");
    EXPECT_TRUE(state.selectedPeriod()->categories.empty());
    EXPECT_EQ(state.ledgerTitle(), "All Accounts (Consolidated)");
    // Roots and hidden accounts are no ledgers.
    ASSERT_EQ(state.ledgerAccounts().size(), 3u);
    EXPECT_EQ(state.ledgerAccounts()[0].name, "Checking");
}

TEST_F(PeriodicReportsModel, YearsFollowTheEntries) {
    std::vector<Transaction> entries{entryAt(local(2026, 2, 1), 4, kChecking, 100),
                                     entryAt(local(2021, 2, 1), 4, kChecking, 100),
                                     entryAt(local(2019, 2, 1), 4, kSavings, 100)};
    entries[1].voided = true;
    load(entries, /*savingsHidden=*/true);
    // 2026 and 2019 come from entries and 2024 from the clock, sorted newest first.
    EXPECT_EQ(state.reportYears(), (std::vector<int>{2026, 2024, 2019}));  // hidden accounts count, voided do not
    state.selectYear(2019);
    EXPECT_EQ(state.selectedYear(), 2019);
    // Changes only the test's own vector; 2019 leaves the list with the load that follows.
    entries[2].voided = true;
    load(entries, /*savingsHidden=*/true);
    EXPECT_EQ(state.selectedYear(), 2026);  // the year without entries gives way to the newest
    // An empty choice still gives a definite year, here the newest one in the list.
    state.selectYear(std::nullopt);
    EXPECT_EQ(state.selectedYear(), 2026);
}

TEST_F(PeriodicReportsModel, SelectionsAndTheCategoryFilter) {
    load({entryAt(local(2024, 3, 5), kChecking, kStore, 5000, 2)});
    state.selectPeriod("2024-03");
    state.toggleCategoryFilter("Rent");
    EXPECT_EQ(state.selectedPeriod()->id, "2024-03");
    EXPECT_EQ(state.categoryFilter(), "Rent");

    // The selectors clear the picked period and keep the filter.
    state.selectIntervalMode(ReportIntervalMode::weekly);
    EXPECT_FALSE(state.selectedPeriodId());
    EXPECT_EQ(state.selectedPeriod()->id, "2024-W20");
    state.selectIntervalMode(ReportIntervalMode::monthly);
    EXPECT_EQ(state.selectedPeriod()->id, "2024-05");
    state.selectLedgerAccount(kChecking);
    state.selectYear(2024);
    EXPECT_EQ(state.categoryFilter(), "Rent");
    EXPECT_EQ(state.ledgerTitle(), "Checking");

    // Picking the active name again turns the filter off, while another name replaces it: Food
    // followed by Rent leaves Rent.
    state.toggleCategoryFilter("Rent");
    EXPECT_FALSE(state.categoryFilter());
    state.toggleCategoryFilter("Food");
    state.toggleCategoryFilter("Rent");
    EXPECT_EQ(state.categoryFilter(), "Rent");
    // Unlike the selectors above, picking a period drops the category filter.
    state.selectPeriod("2024-04");
    EXPECT_FALSE(state.categoryFilter());

    // A stale id falls back to the current period without being cleared.
    state.selectPeriod("2024-W03");
    // The id names a week while the report is monthly, so no period matches it.
    EXPECT_EQ(state.selectedPeriodId(), "2024-W03");
    EXPECT_EQ(state.selectedPeriod()->id, "2024-05");
}

TEST_F(PeriodicReportsModel, ResetsKeepWhatTheyShould) {
    load({});
    state.selectPeriod("2024-02");
    state.toggleCategoryFilter("Rent");
    state.setItemTypeFilter("outflows");
    state.storeSearchQuery("abc");
    state.storeItemSortKey("payee_asc");
    // Storing no key leaves the last one in place, as the later checks for payee_asc show.
    state.storeItemSortKey(std::nullopt);
    // Drops the picked period, the category and the search text but keeps the item type and the
    // sort key. The item type alone then keeps filterActive() true.
    state.resetInspector();
    EXPECT_EQ(state.selectedPeriod()->id, "2024-05");
    EXPECT_FALSE(state.categoryFilter());
    EXPECT_EQ(state.searchQuery(), "");
    EXPECT_EQ(state.itemTypeFilter(), "outflows");
    EXPECT_EQ(state.itemSortKey(), "payee_asc");
    EXPECT_TRUE(state.filterActive());

    state.toggleCategoryFilter("Rent");
    state.storeSearchQuery("abc");
    // Clears the item type together with the category and the search. The sort key is no filter,
    // so it survives and does not count as active.
    state.resetItemFilters();
    EXPECT_FALSE(state.filterActive());
    EXPECT_EQ(state.itemSortKey(), "payee_asc");
}

TEST_F(PeriodicReportsModel, HiddenLedgerShowsZeros) {
    const std::vector<Transaction> entries{entryAt(local(2024, 5, 2), 4, kSavings, 100000)};
    load(entries);
    state.selectLedgerAccount(kSavings);
    EXPECT_EQ(state.report().totalInflowCents, 100000);
    // Hiding the account takes it off the ledger list, so the title falls back to a general text.
    // The selection itself stays, and the report counts nothing for it.
    load(entries, /*savingsHidden=*/true);
    EXPECT_EQ(state.ledgerTitle(), "Selected Ledger");
    EXPECT_EQ(state.selectedLedgerId(), kSavings);
    EXPECT_EQ(state.report().totalInflowCents, 0);
}

TEST_F(PeriodicReportsModel, CardValuesAndNeighbours) {
    load({entryAt(local(2024, 5, 2), 4, kChecking, 100000, 1, "Acme"), entryAt(local(2024, 5, 3), kChecking, kStore, 25000, 2, "Landlord"),
          entryAt(local(2024, 5, 4), kChecking, kSavings, 1, std::nullopt, "Move")});
    const PeriodCard& card = state.card();
    EXPECT_EQ(card.itemInflowCount, 1);
    // The move to Savings counts as an outflow item here, yet it adds nothing to the total, which
    // is 100000 + 25000 = 125000 cents.
    EXPECT_EQ(card.itemOutflowCount, 2);
    EXPECT_EQ(card.totalFlowCents, 125000);
    // 125000 / 3 is 41666.67, rounded to the nearest cent. The move counts in the divisor although
    // it adds no flow.
    EXPECT_EQ(card.averagePerTransactionCents, 41667);  // 1,250.00 over 3 entries
    EXPECT_EQ(card.previousPeriod->id, "2024-04");
    EXPECT_EQ(card.nextPeriod->id, "2024-06");
    ASSERT_EQ(card.visibleItems.size(), 3u);
    EXPECT_EQ(card.visibleItems[0]->payee, "Move");  // newest first

    // Part of a payee is enough, and case is ignored: "acm" finds Acme. The card depends on the
    // search and the period, so the test asks for it again after each change.
    state.storeSearchQuery("acm");
    ASSERT_EQ(state.card().visibleItems.size(), 1u);
    state.selectPeriod("2024-01");
    EXPECT_EQ(state.card().previousPeriod, nullptr);
    // January has no entries, so the average is 0 and nothing is divided by zero.
    EXPECT_EQ(state.card().averagePerTransactionCents, 0);
    state.selectPeriod("2024-12");
    EXPECT_EQ(state.card().nextPeriod, nullptr);

    // A period pick never computes the report again.
    const auto generation = state.reportGeneration();
    state.selectPeriod("2024-03");
    state.toggleCategoryFilter("Rent");
    EXPECT_EQ(state.reportGeneration(), generation);
}

TEST_F(PeriodicReportsModel, YearSumsForTheEmbeddedReport) {
    // Two entries must stay out of the sums for 2024: the one in the last second of 2023 and the
    // one to Savings, which is hidden. Income of 100 and rent of 2500 cents remain.
    std::vector<Transaction> entries{entryAt(local(2024, 1, 1), 4, kChecking, 100),
                                     entryAt(local(2023, 12, 31, 23, 59, 59), 4, kChecking, 100),
                                     entryAt(local(2024, 6, 1), 4, kSavings, 100),
                                     entryAt(local(2024, 6, 2), kChecking, kStore, 2500, 2)};
    load(entries, /*savingsHidden=*/true);
    using store::Flow;
    const auto date = [](const Transaction& e) { return sql::toUnixSeconds(e.date); };
    // Each sum covers a single entry here, so both pairs of date and id name that same entry.
    const store::FlowSum rent{Flow::expense, 2, 2500, date(entries[3]), entries[3].id, date(entries[3]), entries[3].id};
    const store::FlowSum income{Flow::income, std::nullopt, 100, date(entries[0]), entries[0].id, date(entries[0]), entries[0].id};
    EXPECT_EQ(state.selectYearFlows(), (std::vector<store::FlowSum>{rent, income}));
    // Of the entries loaded, only the rent touches Store, so the income sum drops out.
    state.selectLedgerAccount(kStore);
    EXPECT_EQ(state.selectYearFlows(), (std::vector<store::FlowSum>{rent}));
}

TEST(PeriodicTotals, CardsCaptionsAndWidths) {
    PeriodicReport r;
    // A report without periods has no best one, so that card shows N/A and a zero amount. A net of
    // exactly zero counts as a surplus, not as a deficit.
    const auto empty = totalsCards(r, ReportIntervalMode::monthly, 2024);
    ASSERT_EQ(empty.size(), 5u);
    EXPECT_EQ(empty[0].caption, "2024 gross deposits & revenue");
    EXPECT_EQ(empty[2].value, "$0.00");
    EXPECT_EQ(empty[2].caption, "Surplus / Positive retained");
    EXPECT_EQ(empty[2].color, "#10b981");
    EXPECT_EQ(empty[3].value, "$0.00");
    EXPECT_EQ(empty[3].caption, "N/A");
    EXPECT_EQ(empty[4].caption, "Average per Month");

    const std::pair<ReportIntervalMode, const char*> titles[] = {
        {ReportIntervalMode::weekly, "BEST WEEK"}, {ReportIntervalMode::monthly, "BEST MONTH"},
        {ReportIntervalMode::quarterly, "BEST QUARTER"}, {ReportIntervalMode::semiannual, "BEST HALF"},
        {ReportIntervalMode::astronomicalSeason, "BEST SEASON"}};
    // The report is still empty, so the title must follow from the mode alone.
    for (const auto& [mode, title] : titles) EXPECT_EQ(totalsCards(r, mode, 2024)[3].title, title);

    PeriodSummary march;
    march.label = "March";
    march.inflowCents = 10000;
    march.outflowCents = 15000;
    // Set by hand to match the sums: (10000 - 15000) / 10000 = -50 percent.
    march.retentionPercent = -50.0;
    r.periods.push_back(march);
    r.bestPeriodIndex = 0;
    r.totalInflowCents = 10000;
    r.totalOutflowCents = 15000;
    const auto deficit = totalsCards(r, ReportIntervalMode::monthly, 2024);
    EXPECT_EQ(deficit[2].value, "-$50.00");
    EXPECT_EQ(deficit[2].caption, "Deficit / In the red");
    EXPECT_EQ(deficit[2].color, "#f59e0b");
    // The caption shows the percentage without decimals, while retentionText() keeps one.
    EXPECT_EQ(deficit[3].caption, "March (-50% ret)");
    EXPECT_EQ(retentionText(march), "-50.0%");
    march.inflowCents = 0;
    // The stored percentage is still -50, but without inflow the text ignores it and shows zero.
    EXPECT_EQ(retentionText(march), "0.0%");

    // At 900 five cards of 168.8 take 844, so all fit in one row. At 850 a card is 415 wide and
    // only two fit side by side, so the layout switches somewhere between these widths.
    EXPECT_DOUBLE_EQ(totalsCardWidth(900), 168.8);
    EXPECT_DOUBLE_EQ(totalsCardWidth(850), 415.0);
}

}  // namespace
}  // namespace kebro::reports
