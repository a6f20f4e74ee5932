// The periodic report on generated books of 200 accounts and 60 categories with entries spread over
// five years: computePeriodicReport at 100,000 and 1,000,000 entries in every interval kind, and the
// itemized list's filter and sort over one period of 100,000 entries (it runs on every keystroke).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/format.h"
#include "platform/sql/value.h"
#include "reports/itemized_rules.h"
#include "reports/period_engine.h"

namespace {

using namespace kebro;
using reports::ReportIntervalMode;

struct Books {
    std::vector<store::Account> accounts;
    std::vector<store::Category> categories;
    std::vector<store::Transaction> entries;
};

const char* const kTypes[] = {"asset", "liability", "equity", "income", "expense"};
const char* const kPayees[] = {"Corner Market", "Acme Payroll", "City Power", "Landlord", "Fuel Stop", "Café Olé"};

// Entries newest first, as the stream delivers them, spread evenly over 2020 to 2024.
Books makeBooks(std::size_t count, std::int64_t spreadSeconds = 5LL * 365 * 86400) {
    Books b;
    for (int i = 1; i <= 200; ++i) {
        store::Account a;
        a.id = i;
        a.name = "Account " + std::to_string(i);
        a.accountType = kTypes[(i - 1) % 5];
        a.isRoot = i <= 5;
        b.accounts.push_back(a);
    }
    for (int i = 1; i <= 60; ++i) {
        store::Category c;
        c.id = i;
        c.name = "Category " + std::to_string(i);
        c.type = i % 3 == 0 ? "income" : (i % 7 == 0 ? "transfer" : "expense");
        c.color = "#6366f1";
        b.categories.push_back(c);
    }
    std::mt19937_64 rng(42);
    const std::int64_t end = format::localUnixSeconds(2025, 1, 1) - 1;
    b.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        store::Transaction t;
        t.id = static_cast<std::int64_t>(i + 1);
        t.sourceAccountId = static_cast<std::int64_t>(rng() % 200) + 1;
        t.destinationAccountId = static_cast<std::int64_t>(rng() % 200) + 1;
        if (rng() % 5 != 0) t.categoryId = static_cast<std::int64_t>(rng() % 60) + 1;
        t.amount = static_cast<std::int64_t>(rng() % 500000) + 1;
        t.date = sql::fromUnixSeconds(end - static_cast<std::int64_t>(i) * spreadSeconds / static_cast<std::int64_t>(count));
        t.payee = kPayees[rng() % 6];
        b.entries.push_back(std::move(t));
    }
    return b;
}

const Books& books(std::size_t count) {
    static const Books small = makeBooks(100'000);
    static const Books large = makeBooks(1'000'000);
    return count == 100'000 ? small : large;
}

void BM_ComputePeriodicReport(benchmark::State& state) {
    const Books& b = books(static_cast<std::size_t>(state.range(0)));
    const auto mode = static_cast<ReportIntervalMode>(state.range(1));
    const reports::AccountIdSet hidden;
    for (auto _ : state) {
        auto report = reports::computePeriodicReport(b.accounts, b.categories, b.entries, hidden, mode, std::nullopt, 2023);
        benchmark::DoNotOptimize(report);
    }
    state.SetLabel(reports::toString(mode));
}
BENCHMARK(BM_ComputePeriodicReport)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond);

// One month holding 100,000 entries: filter by a search text and sort, as one keystroke does.
void BM_FilterAndSortPeriod(benchmark::State& state) {
    static const Books b = makeBooks(100'000, 28LL * 86400);
    const reports::AccountIdSet hidden;
    const auto report = reports::computePeriodicReport(b.accounts, b.categories, b.entries, hidden,
                                                       ReportIntervalMode::monthly, std::nullopt, 2024);
    const reports::PeriodSummary& december = report.periods[11];
    const auto byId = reports::indexCategories(b.categories);
    const auto income = reports::incomeAccountIds(b.accounts);
    reports::ItemFilterFields fields;
    fields.searchQuery = state.range(0) == 0 ? "mar" : "12.5";
    const std::string key = state.range(1) == 0 ? "date_desc" : "payee_asc";
    for (auto _ : state) {
        auto rows = reports::visibleItems(december.transactions, fields, key, byId, income);
        benchmark::DoNotOptimize(rows);
    }
    state.SetLabel(std::to_string(december.transactionCount) + " entries, search \"" + fields.searchQuery + "\", " + key);
}
BENCHMARK(BM_FilterAndSortPeriod)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
