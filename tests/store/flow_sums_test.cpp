// The books' own sums of income and expenses against the entry-by-entry rule, on generated books in
// a real keyed file: every figure to the cent, for every year, a month and all time.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/format.h"
#include "store/books_database.h"
#include "store/flow_sums.h"
#include "support/generated_flow_books.h"

namespace kebro::store {
namespace {

using test::GeneratedBooks;
using test::kNs;
using test::yearOf;

// What the entry-by-entry reading gives: the counted entries of the span, newest first, classified
// one by one with the namespace's accounts, summed per flow and known category.
std::vector<FlowSum> entryByEntry(BooksDatabase& db, const std::optional<DateSpan>& span) {
    std::vector<Account> accounts;
    for (const auto& a : db.getAllAccounts())
        if (a.projectNamespace == kNs) accounts.push_back(a);
    const FlowIndex index(db.allCategories(), accounts);
    const AccountIdSet hidden = hiddenAccountIds(accounts);
    std::vector<FlowSum> out;
    std::map<std::pair<Flow, std::optional<std::int64_t>>, std::size_t> at;
    for (const auto& entry : db.allTransactions()) {
        const std::int64_t date = sql::toUnixSeconds(entry.date);
        if (span && (date < span->start || date > span->end)) continue;
        if (!isCountedTransaction(entry, hidden)) continue;
        const FlowClassification c = classifyFlow(entry, index);
        if (c.flow == Flow::neither) continue;
        const std::optional<std::int64_t> category = c.category ? std::optional(c.category->id) : std::nullopt;
        auto [it, added] = at.try_emplace({c.flow, category}, out.size());
        if (added) out.push_back({c.flow, category, 0, date, entry.id});
        out[it->second].cents += c.cents;
        out[it->second].oldestDate = date;
        out[it->second].oldestId = entry.id;
    }
    return out;
}

TEST(FlowSumsTest, EverySumEqualsTheEntryByEntryRuleToTheCent) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        GeneratedBooks books(seed);
        books.addEntries(1500);
        BooksDatabase& db = *books.db;

        std::vector<std::optional<DateSpan>> spans{std::nullopt};
        for (int year = 2021; year <= 2026; ++year)
            spans.push_back(DateSpan{format::localUnixSeconds(year, 1, 1), format::localUnixSeconds(year, 12, 31, 23, 59, 59)});
        spans.push_back(DateSpan{format::localUnixSeconds(2023, 3, 1), format::localUnixSeconds(2023, 3, 31, 23, 59, 59)});
        for (const auto& span : spans) {
            SCOPED_TRACE(span ? span->start : -1);
            const std::vector<FlowSum> expected = entryByEntry(db, span);
            EXPECT_EQ(flowSumsByCategory(db, kNs, span), expected) << "the same groups, sums and order";
            const FlowTotals want = flowTotalsOf(expected);
            FlowTotals direct;
            // The totals as the dashboard adds them, from the classification itself.
            for (const auto& s : expected) direct.add({.flow = s.flow, .category = nullptr, .cents = s.cents});
            EXPECT_EQ(flowTotalsOf(flowSumsByCategory(db, kNs, span)).netCents(), direct.netCents());
            EXPECT_EQ(want.incomeCents, direct.incomeCents);
        }
        if (seed == 1u) {
            // All time over every account of the namespace, as the chart of accounts shows it.
            std::vector<Account> accounts;
            for (const auto& a : db.getAllAccounts())
                if (a.projectNamespace == kNs) accounts.push_back(a);
            EXPECT_EQ(flowTotalsOf(flowSumsByCategory(db, kNs, std::nullopt)).netCents(),
                      allTimeNetIncomeCents(db.allTransactions(), accounts, db.allCategories()));
        }

        // The years: every entry's, voided and hidden ones too, newest first.
        std::set<int, std::greater<>> years;
        for (const auto& entry : db.allTransactions()) years.insert(yearOf(sql::toUnixSeconds(entry.date)));
        EXPECT_EQ(entryYears(db), std::vector<int>(years.begin(), years.end()));

        // A month's entries, newest first, and its newest few.
        const DateSpan march{format::localUnixSeconds(2024, 3, 1), format::localUnixSeconds(2024, 3, 31, 23, 59, 59)};
        std::vector<std::int64_t> want;
        for (const auto& entry : db.allTransactions()) {
            const std::int64_t date = sql::toUnixSeconds(entry.date);
            if (date >= march.start && date <= march.end) want.push_back(entry.id);
        }
        ASSERT_GT(want.size(), 5u);
        std::vector<std::int64_t> got;
        for (const auto& entry : entriesInSpan(db, march, std::nullopt)) got.push_back(entry.id);
        EXPECT_EQ(got, want);
        got.clear();
        for (const auto& entry : entriesInSpan(db, march, 5)) got.push_back(entry.id);
        EXPECT_EQ(got, std::vector<std::int64_t>(want.begin(), want.begin() + 5));
    }
}

TEST(FlowSumsTest, EmptyBooksHaveNoSumsAndNoYears) {
    GeneratedBooks books(7);
    EXPECT_TRUE(flowSumsByCategory(*books.db, kNs, std::nullopt).empty());
    EXPECT_TRUE(entryYears(*books.db).empty());
}

TEST(FlowSumsTest, APeriodsSumsAndEntriesUseTheirIndexesNeverTheVoidedFlags) {
    GeneratedBooks books(9);
    const std::vector<sql::Value> span{sql::Value{0}, sql::Value{1}};
    struct Query {
        std::string sql;
        const std::vector<sql::Value>* args;
        std::string index;
    };
    // The sums read the index by week and category alone; the entries visit their rows.
    const Query queries[] = {
        {kFlowEntriesInSpanSql, &span, "USING COVERING INDEX idx_tx_week_flow (<expr>>? AND <expr><?)"},
        {kFlowEntriesAllTimeSql, nullptr, "USING COVERING INDEX idx_tx_week_flow"},
        // the shape of entriesInSpan's select
        {"SELECT * FROM transactions WHERE date >= ?1 AND date <= ?2 ORDER BY date DESC, id DESC LIMIT 500", &span,
         "USING INDEX idx_tx_date_span (date>? AND date<?)"},
    };
    for (const auto& [query, args, index] : queries) {
        std::string plan;
        for (const auto& row : books.db->customSelect("EXPLAIN QUERY PLAN " + query, args ? *args : std::vector<sql::Value>{}))
            plan += *row.text("detail") + "\n";
        SCOPED_TRACE(plan);
        EXPECT_NE(plan.find(index), std::string::npos);
        EXPECT_EQ(plan.find("idx_tx_voided"), std::string::npos);
    }
}

}  // namespace
}  // namespace kebro::store
