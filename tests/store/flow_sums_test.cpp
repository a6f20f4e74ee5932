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
#include "support/test_env.h"

namespace kebro::store {
namespace {

constexpr const char* kNs = "kebro";

int yearOf(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts.tm_year + 1900;
}

// Books of many kinds of entry: hidden accounts, an account of another namespace, equity, transfers
// between own accounts, refunds against their flow, voided and zero entries, categories of every
// type (one spelt in capitals) and none, over four years with several entries on one second.
class GeneratedBooks {
public:
    explicit GeneratedBooks(unsigned seed) : rng_(seed) {
        db = std::make_unique<BooksDatabase>(
            EncryptedConnection("sums", kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite"));
        struct Made {
            const char* name;
            const char* type;
            bool hidden;
            const char* ns;
        };
        const Made made[] = {
            {"Checking", "asset", false, kNs},      {"Savings", "asset", false, kNs},
            {"Card", "liability", false, kNs},      {"Hidden Cash", "asset", true, kNs},
            {"Hidden Loan", "liability", true, kNs}, {"Owner", "equity", false, kNs},
            {"Salary", "income", false, kNs},       {"Rent", "expense", false, kNs},
            {"Other Books", "asset", false, "other"}, {"Odd", "receivable", false, kNs},
        };
        std::int64_t low = 100;
        for (const auto& m : made)
            accounts.push_back(db->insert(AccountsCompanion::insert(
                ++low, m.name, m.type, {.isHidden = m.hidden, .projectNamespace = std::string(m.ns)})));
        for (std::int64_t root = 1; root <= 5; ++root) accounts.push_back(root);
        for (const char* type : {"income", "expense", "transfer", "Income", "asset"})
            categories.push_back(db->insert(CategoriesCompanion::insert(std::string("Cat ") + type, {.type = type})));
        for (const auto& c : db->allCategories()) categories.push_back(c.id);
    }

    void addEntries(int n) {
        const std::int64_t firstDay = format::localUnixSeconds(2022, 1, 1);
        std::uniform_int_distribution<int> pick(0, 1000);
        for (int i = 0; i < n; ++i) {
            const std::int64_t source = accounts[pick(rng_) % accounts.size()];
            const std::int64_t destination = accounts[pick(rng_) % accounts.size()];
            std::int64_t amount = pick(rng_) * 137 % 100000;
            if (pick(rng_) % 25 == 0) amount = 0;
            if (pick(rng_) % 30 == 0) amount = -amount;
            // Days over four years, a few entries sharing the same second.
            const std::int64_t date = firstDay + (pick(rng_) % 1460) * 86400 + (pick(rng_) % 3) * 3600;
            std::optional<std::int64_t> category;
            if (pick(rng_) % 3 != 0) category = categories[pick(rng_) % categories.size()];
            const std::int64_t id = db->insert(TransactionsCompanion::insert(
                ++transfer_, source, destination, amount, sql::fromUnixSeconds(date), "Payee", {.categoryId = category}));
            if (pick(rng_) % 10 == 0)
                db->update(TransactionsCompanion{.voided = true}, sql::equals(db->transactions().col("id"), id));
        }
    }

    std::unique_ptr<BooksDatabase> db;
    std::vector<std::int64_t> accounts;
    std::vector<std::int64_t> categories;

private:
    std::mt19937 rng_;
    std::int64_t transfer_ = 0;
};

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

TEST(FlowSumsTest, APeriodsSumsAndEntriesUseTheDateIndexNeverTheVoidedFlags) {
    GeneratedBooks books(9);
    for (const std::string& query : {std::string(kFlowSumsInSpanSql),
                                  // the shape of entriesInSpan's select
                                  std::string("SELECT * FROM transactions WHERE date >= ?2 AND date <= ?3 "
                                              "ORDER BY date DESC, id DESC LIMIT 500")}) {
        std::string plan;
        for (const auto& row : books.db->customSelect("EXPLAIN QUERY PLAN " + query,
                                                      {sql::Value{std::string(kNs)}, sql::Value{0}, sql::Value{1}}))
            plan += *row.text("detail") + "\n";
        SCOPED_TRACE(plan);
        EXPECT_NE(plan.find("USING INDEX idx_tx_date (date>? AND date<?)"), std::string::npos);
        EXPECT_EQ(plan.find("idx_tx_voided"), std::string::npos);
        EXPECT_EQ(plan.find("SCAN t\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace kebro::store
