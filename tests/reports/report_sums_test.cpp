// The periodic reports and the statements summed by the books against the same pages computed
// entry by entry from every entry read into memory, on generated books in a real keyed file: every
// period, line, count, list, total and year to the cent; and the plans of the books' queries.
#include "reports/report_sums.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/format.h"
#include "platform/sql/value.h"
#include "reports/financial_statements_model.h"
#include "reports/income_vs_expenses_model.h"
#include "reports/period_engine.h"
#include "reports/periodic_reports_model.h"
#include "store/books_database.h"
#include "support/generated_flow_books.h"

namespace kebro::reports {
namespace {

using store::Transaction;
using test::GeneratedBooks;
using test::kNs;
using test::yearOf;

std::int64_t local(int y, int m, int d, int hh = 0) { return format::localUnixSeconds(y, m, d, hh); }

// A ring's slices as text, so that a difference reads as one.
std::vector<std::string> slicesText(const std::vector<CategorySlice>& slices) {
    std::vector<std::string> out;
    for (const auto& s : slices) out.push_back(s.label + " " + std::to_string(s.cents) + " " + std::to_string(s.color));
    return out;
}

// Keeps the order, so comparing two results compares the sequence as well. Ids are compared
// because the refs are pointers, and the two sides point at different copies of the same rows.
std::vector<std::int64_t> idsOf(const TransactionRefs& entries) {
    std::vector<std::int64_t> ids;
    for (const Transaction* e : entries) ids.push_back(e->id);
    return ids;
}

// Figures are compared through std::tie with plain equality and no tolerance, so both sides must
// derive averages and percentages to the same value. The entries of a period are not compared
// here; the test does that by id for the periods it focuses. A failed ASSERT leaves only this
// helper, and the caller goes on.
void expectSamePeriods(const PeriodicReport& got, const PeriodicReport& want) {
    ASSERT_EQ(got.periods.size(), want.periods.size());
    for (std::size_t i = 0; i < want.periods.size(); ++i) {
        const PeriodSummary& g = got.periods[i];
        const PeriodSummary& w = want.periods[i];
        SCOPED_TRACE(w.id);
        EXPECT_EQ(std::tie(g.id, g.label, g.subLabel, g.start, g.end, g.isCurrent),
                  std::tie(w.id, w.label, w.subLabel, w.start, w.end, w.isCurrent));
        EXPECT_EQ(std::tie(g.inflowCents, g.outflowCents, g.transactionCount, g.inflowCount),
                  std::tie(w.inflowCents, w.outflowCents, w.transactionCount, w.inflowCount));
        EXPECT_EQ(std::tie(g.inflow, g.outflow, g.net, g.retentionPercent), std::tie(w.inflow, w.outflow, w.net, w.retentionPercent));
        // Lines are matched by position, so the order of the categories counts as well as their
        // amounts. The size must agree first, because the loop indexes both lists.
        ASSERT_EQ(g.categories.size(), w.categories.size());
        for (std::size_t k = 0; k < w.categories.size(); ++k) {
            const CategoryFlow& gc = g.categories[k];
            const CategoryFlow& wc = w.categories[k];
            EXPECT_EQ(std::tie(gc.name, gc.type, gc.color, gc.amountCents, gc.amount),
                      std::tie(wc.name, wc.type, wc.color, wc.amountCents, wc.amount))
                << "line " << k;
        }
    }
    EXPECT_EQ(std::tie(got.totalInflowCents, got.totalOutflowCents, got.averageNet, got.bestPeriodIndex),
              std::tie(want.totalInflowCents, want.totalOutflowCents, want.averageNet, want.bestPeriodIndex));
}

void expectSameStatement(const StatementBody& got, const StatementBody& want) {
    ASSERT_EQ(got.kind, want.kind);
    const FinancialStatement& g = got.statement;
    const FinancialStatement& w = want.statement;
    EXPECT_EQ(std::tie(g.title, g.periodLine, g.note, g.rows), std::tie(w.title, w.periodLine, w.note, w.rows));
    ASSERT_EQ(g.sections.size(), w.sections.size());
    for (std::size_t i = 0; i < w.sections.size(); ++i) {
        EXPECT_EQ(std::tie(g.sections[i].title, g.sections[i].rows, g.sections[i].totalCents),
                  std::tie(w.sections[i].title, w.sections[i].rows, w.sections[i].totalCents));
    }
    // Asserted before the closing lines are read: once both sides agree on having one, testing the
    // wanted side is enough to dereference both.
    ASSERT_EQ(g.closing.has_value(), w.closing.has_value());
    if (w.closing) {
        EXPECT_EQ(std::tie(g.closing->label, g.closing->cents, g.closing->color),
                  std::tie(w.closing->label, w.closing->cents, w.closing->color));
    }
}

// The parameter is the seed of the generated books, so each seed gives a separate set of books,
// and the test's name tells which set failed.
class ReportSumsTest : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        books = std::make_unique<GeneratedBooks>(GetParam());
        books->addEntries(1500);
        // Read after the entries are added, so this vector is the full set from which the expected
        // side is computed. The expected reports hold pointers into it, so it has to stay
        // unchanged while they are in use.
        entries = std::make_shared<const std::vector<Transaction>>(books->db->allTransactions());
        balances = books->balances();
        for (const auto& a : balances) accounts.push_back(a.account);
        categories = books->db->allCategories();
        // Reads the same database as the vector above, so a difference between the two sides comes
        // from the summing and not from the data. Being declared after the books, the reader is
        // destroyed before the database it was built on.
        reader = std::make_shared<BooksReportReader>(*books->db, kNs);
    }

    std::unique_ptr<GeneratedBooks> books;
    std::shared_ptr<const std::vector<Transaction>> entries;
    std::vector<store::AccountWithBalance> balances;
    std::vector<store::Account> accounts;
    std::vector<store::Category> categories;
    std::shared_ptr<BooksReportReader> reader;
    // 15 May 2024, noon: a current period inside the books.
    const ReportClock clock = [] { return local(2024, 5, 15, 12); };
};

// One page state is driven through every ledger, interval and year listed and compared each time
// with a report computed from the entries in memory. Because the page is reused, whatever a round
// changes must be set again or put back before the next.
TEST_P(ReportSumsTest, PeriodicReportsEqualTheEntryByEntryReports) {
    PeriodicReportsScreenState page(clock);
    page.setBooks(balances, categories, reader);
    const AccountIdSet hidden = hiddenAccountIds(accounts);

    // Sorted newest first, the order the page's list is expected to have. 2024 is the clock's year
    // and belongs to the list even if no entry falls in it.
    std::set<int, std::greater<>> years{2024};
    for (const auto& e : *entries)
        if (!e.voided) years.insert(yearOf(sql::toUnixSeconds(e.date)));
    EXPECT_EQ(page.reportYears(), std::vector<int>(years.begin(), years.end())) << "hidden accounts count, voided do not";

    // An empty ledger means the whole books; value_or(0) below serves only the trace text.
    const std::optional<std::int64_t> ledgers[] = {std::nullopt, books->account("Checking"), books->account("Card"),
                                                   books->account("Owner"), books->account("Salary")};
    for (const auto ledger : ledgers) {
        page.selectLedgerAccount(ledger);
        for (const ReportIntervalMode mode : kIntervalModes) {
            page.selectIntervalMode(mode);
            for (const int year : {2022, 2024, 2025, 2026}) {
                SCOPED_TRACE(toString(mode) + " " + std::to_string(year) + " ledger " + std::to_string(ledger.value_or(0)));
                page.selectYear(year);
                const PeriodicReport want =
                    computePeriodicReport(accounts, categories, *entries, hidden, mode, ledger, year, clock);
                expectSamePeriods(page.report(), want);

                // The focused period lists the entries the entry-by-entry report lists, in its order.
                const std::size_t at = static_cast<std::size_t>(page.card().selectedPeriodIndex);
                EXPECT_EQ(idsOf(page.selectedPeriod()->transactions), idsOf(want.periods[at].transactions));
                // A second period from the middle of the year: of twelve the one at index 6, of
                // four the one at index 2, and of a single one index 0 again.
                const std::size_t other = want.periods.size() / 2;
                page.selectPeriod(want.periods[other].id);
                EXPECT_EQ(idsOf(page.selectedPeriod()->transactions), idsOf(want.periods[other].transactions));
                // The expected list goes through the same filter and sort step with no filter but
                // the ledger, newest first, so the rows of the card are checked apart from the
                // period's raw entries.
                EXPECT_EQ(idsOf(page.card().visibleItems), idsOf(visibleItems(want.periods[other].transactions, {.selectedLedgerId = ledger}, "date_desc", page.flows())));

                // Read three at a time (entries share seconds, so pages end inside one): the counts
                // stand at once, and the pages add up to the same list in the same order.
                PeriodicReportsScreenState paged(clock);
                // Set before the books are handed over, so that the first read is already limited
                // to three entries.
                paged.setFocusPageSize(3);
                paged.setBooks(balances, categories, reader);
                paged.selectLedgerAccount(ledger);
                paged.selectIntervalMode(mode);
                paged.selectYear(year);
                paged.selectPeriod(want.periods[other].id);
                EXPECT_EQ(std::tie(paged.card().itemInflowCount, paged.card().itemOutflowCount, paged.card().visibleCount),
                          std::tie(page.card().itemInflowCount, page.card().itemOutflowCount, page.card().visibleCount));
                // At most three, not exactly three: a period may hold fewer entries, or none.
                EXPECT_LE(paged.card().visibleItems.size(), 3u);
                while (!paged.focusEntriesComplete()) paged.readMoreFocusEntries(3);
                EXPECT_EQ(idsOf(paged.card().visibleItems), idsOf(page.card().visibleItems));
                // The paged count is set against the number of rows in the full list, which ties
                // the summed count to real entries.
                EXPECT_EQ(paged.card().visibleCount, page.card().visibleItems.size());
                // A filter reads the rest at once.
                paged.selectPeriod(want.periods[at].id);
                page.selectPeriod(want.periods[at].id);
                paged.setItemTypeFilter("inflows");
                page.setItemTypeFilter("inflows");
                EXPECT_TRUE(paged.focusEntriesComplete());
                EXPECT_EQ(idsOf(paged.card().visibleItems), idsOf(page.card().visibleItems));
                // The page lives on into the next round, where its list is compared unfiltered, so
                // the filter has to go back to "all". The paged state is dropped at the end of
                // this round and needs no such step.
                page.setItemTypeFilter("all");
                page.selectPeriod(want.periods[other].id);

                // The year's income and expenses as the embedded report shows them.
                TransactionRefs yearEntries;
                // Picks the year's entries by hand: voided ones and those touching a hidden
                // account are left out, and with a ledger chosen an entry stays if the ledger is
                // on either side of it.
                for (const auto& e : *entries) {
                    const std::int64_t date = sql::toUnixSeconds(e.date);
                    if (!isCountedTransaction(e, hidden) || yearOf(date) != year) continue;
                    if (ledger && e.sourceAccountId != *ledger && e.destinationAccountId != *ledger) continue;
                    yearEntries.push_back(&e);
                }
                // The same analysis from two sources: the entries just picked, and the sums the
                // page reads for the selected year. Labels, cents, colours and order of all three
                // rings must agree.
                const auto ring = analyseIncomeVsExpenses(yearEntries, page.flows());
                const auto fromSums = analyseFlowSums(page.selectYearFlows(), page.flows());
                EXPECT_EQ(slicesText(fromSums.incomeSlices), slicesText(ring.incomeSlices));
                EXPECT_EQ(slicesText(fromSums.expenseSlices), slicesText(ring.expenseSlices));
                EXPECT_EQ(slicesText(fromSums.summarySlices), slicesText(ring.summarySlices));
            }
        }
    }
}

TEST_P(ReportSumsTest, StatementsEqualTheEntryByEntryStatements) {
    const AccountBalances& all = balances;
    // A fixed moment, so that presets relative to today give the same span on both sides and on
    // every run.
    const std::int64_t now = local(2024, 8, 20, 12);
    const StatementBooks fromEntries{{entries.get(), false}, {&all, false}, &categories};
    // The entries pointer is null here, so the body can be built only from the reader's sums.
    // Balances and categories are the same objects as on the other side.
    const StatementBooks fromSums{{nullptr, false}, {&all, false}, &categories, reader.get()};
    // Hidden Cash is among the choices, so a statement for a hidden account picked by name is
    // compared too.
    const std::optional<std::int64_t> chosen[] = {std::nullopt, books->account("Checking"), books->account("Card"),
                                                  books->account("Hidden Cash"), books->account("Owner")};
    for (const int index : {0, 1, 2}) {
        for (const std::string preset : {"All Time", "Year 2023", "Year 2025", "Previous Month", "Current Quarter",
                                         "Previous 6 Months"}) {
            for (const auto account : chosen) {
                SCOPED_TRACE(std::to_string(index) + " " + preset + " " + std::to_string(account.value_or(0)));
                const FinancialStatementsScreenState choice{index, account, preset};
                expectSameStatement(buildStatementBody(fromSums, choice, now), buildStatementBody(fromEntries, choice, now));
            }
        }
    }

    const AccountIdSet hidden = hiddenAccountIds(accounts);
    std::set<int, std::greater<>> years;
    for (const auto& e : *entries)
        if (isCountedTransaction(e, hidden)) years.insert(yearOf(sql::toUnixSeconds(e.date)));
    // With false the years of entries touching a hidden account are left out, unlike the page's
    // years in the test above, which count them. No year is added by hand either, since the reader
    // is given no clock.
    EXPECT_EQ(reader->entryYears(false), std::vector<int>(years.begin(), years.end()));
}

// Each value runs both fixture tests on books of its own.
INSTANTIATE_TEST_SUITE_P(Seeds, ReportSumsTest, ::testing::Values(1u, 2u, 3u));

TEST(ReportSumsEdges, EmptyBooksHaveNoGroupsAndNoYears) {
    GeneratedBooks books(7);
    BooksReportReader reader(*books.db, kNs);
    // A query without spans still answers with one group list, here an empty one, so a caller may
    // read the first element.
    EXPECT_EQ(reader.flowGroups({}), std::vector<std::vector<FlowGroup>>{{}});
    // One list per span, even where nothing is found. The spans overlap from 5 to 10, which is
    // allowed.
    EXPECT_EQ(reader.flowGroups({.spans = {DateSpan{0, 10}, DateSpan{5, local(2030, 1, 1)}}}),
              (std::vector<std::vector<FlowGroup>>{{}, {}}));
    EXPECT_TRUE(reader.entryYears(true).empty());
}

// One entry of INT64_MAX still fits in 64 bits; two of them add up to 2^64 - 2, past the limit of
// 2^63 - 1. Both lie on the same day between the same accounts, so they fall into the same sum,
// which must end in an error and not in a wrapped figure.
TEST(ReportSumsEdges, ASumPastSixtyFourBitsIsRefused) {
    GeneratedBooks books(8);
    const std::int64_t checking = books.account("Checking");
    for (int i = 0; i < 2; ++i)
        books.db->insert(store::TransactionsCompanion::insert(i + 1, 4, checking, INT64_MAX,
                                                              sql::fromUnixSeconds(local(2024, 3, 1)), "Big"));
    BooksReportReader reader(*books.db, kNs);
    try {
        reader.flowGroups({.spans = {DateSpan{local(2024, 1, 1), local(2024, 12, 31)}}});
        // Reached only when the call returns normally; the error expected here jumps past it to
        // the handler.
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Amount out of range");
    }
}

TEST(ReportSumsPlans, TheSpanQueriesWalkTheirIndexesNeverTheVoidedFlags) {
    GeneratedBooks books(9);
    // EXPLAIN QUERY PLAN lists the plan without running the query, so these values select no
    // entries and only fill the parameters in their order.
    const std::vector<sql::Value> spanArgs{sql::Value{std::int64_t{0}}, sql::Value{std::int64_t{1}}};
    const std::vector<sql::Value> accountArgs{sql::Value{std::int64_t{0}}, sql::Value{std::int64_t{1}}, sql::Value{std::int64_t{10}}};
    const std::vector<sql::Value> yearArgs{sql::Value{std::string(kNs)}, sql::Value{std::int64_t{1}}, sql::Value{std::int64_t{0}}};
    struct Query {
        std::string sql;
        const std::vector<sql::Value>* args;
        std::vector<std::string> indexes;
    };
    // Each listed text must occur in the plan. COVERING means SQLite answers from the index
    // without visiting the table, and <expr> is how it prints an indexed expression. The account
    // query needs two searches, one for each side of an entry. The last text leaves out the word
    // USING, so a covering use of that index matches as well.
    const Query queries[] = {
        {kSpanEntriesSql, &spanArgs, {"USING COVERING INDEX idx_tx_week_flow (<expr>>? AND <expr><?)"}},
        {kAccountSpanEntriesSql,
         &accountArgs,
         {"USING INDEX idx_tx_source_date_id (source_account_id=? AND date>? AND date<?)",
          "USING INDEX idx_tx_dest_date_id (destination_account_id=? AND date>? AND date<?)"}},
        {kNewestEntryDateSql, &yearArgs, {"INDEX idx_tx_date_span (date<?)"}},
    };
    // The first scan gives the connection the function the span queries hand their entries to.
    readFlowGroups(*books.db, kNs, FlowGroupQuery{});
    for (const auto& [query, args, indexes] : queries) {
        std::string plan;
        // SQLite gives one row per step of the plan; their detail texts are joined so that one
        // search covers every step.
        for (const auto& row : books.db->customSelect(std::string("EXPLAIN QUERY PLAN ") + query, *args))
            plan += *row.text("detail") + "\n";
        SCOPED_TRACE(plan);
        for (const auto& index : indexes) EXPECT_NE(plan.find(index), std::string::npos) << index;
        EXPECT_EQ(plan.find("idx_tx_voided"), std::string::npos);
        // SQLite writes SCAN for a walk over a whole table or index and SEARCH for a bounded
        // range. An entry query has to stay with SEARCH, or its cost would grow with all the books
        // instead of the span asked for.
        EXPECT_EQ(plan.find("SCAN t"), std::string::npos);
        EXPECT_EQ(plan.find("SCAN transactions"), std::string::npos);
    }
}

}  // namespace
}  // namespace kebro::reports
