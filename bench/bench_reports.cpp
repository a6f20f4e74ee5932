// The periodic report on generated books of 200 accounts and 60 categories with entries spread over
// five years: computePeriodicReport at 100,000 and 1,000,000 entries in every interval kind, and the
// itemized list's filter and sort over one period of 100,000 entries (it runs on every keystroke).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/generated_books.h"
#include "platform/format.h"
#include "platform/sql/value.h"
#include "reports/itemized_rules.h"
#include "reports/period_engine.h"

namespace {

using namespace kebro;
using reports::ReportIntervalMode;

using Books = bench::BookRows;

// Entries newest first, as the stream delivers them, spread evenly over 2020 to 2024.
Books makeBooks(std::size_t count) { return bench::generateRows(count); }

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
    static const Books b = bench::generateRows(100'000, 42, bench::Spread{28});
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
