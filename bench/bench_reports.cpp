// The periodic report on generated books of 200 accounts and 60 categories with entries spread over
// five years: computePeriodicReport at 100,000 and 1,000,000 entries in every interval kind, and the
// itemized list's filter and sort over one period of 100,000 entries (it runs on every keystroke).
// The page's state: its first build, a period pick and a filter change over 1,000,000 entries, the
// card of a period holding 100,000 entries and a search keystroke on it; and the cash-flow chart's
// 53 weekly groups drawn.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/generated_books.h"
#include "platform/format.h"
#include "platform/sql/value.h"
#include <cairomm/cairomm.h>
#include <pangomm/init.h>

#include "reports/cash_flow_chart.h"
#include "reports/period_card_rules.h"
#include "reports/itemized_rules.h"
#include "reports/period_engine.h"
#include "reports/periodic_reports_model.h"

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
    const store::FlowIndex flows(b.categories, b.accounts);
    reports::ItemFilterFields fields;
    fields.searchQuery = state.range(0) == 0 ? "mar" : "12.5";
    const std::string key = state.range(1) == 0 ? "date_desc" : "payee_asc";
    for (auto _ : state) {
        auto rows = reports::visibleItems(december.transactions, fields, key, flows);
        benchmark::DoNotOptimize(rows);
    }
    state.SetLabel(std::to_string(december.transactionCount) + " entries, search \"" + fields.searchQuery + "\", " + key);
}
BENCHMARK(BM_FilterAndSortPeriod)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

std::vector<store::AccountWithBalance> withBalances(const std::vector<store::Account>& accounts) {
    std::vector<store::AccountWithBalance> out;
    for (const auto& a : accounts) out.push_back({a, 0});
    return out;
}

reports::ReportClock midDecember() {
    return [] { return format::localUnixSeconds(2024, 12, 15, 12); };
}

// The page's first build: years, ledgers, the report of the current month's year and the card.
void BM_PageModelFirstBuild(benchmark::State& state) {
    const Books& b = books(static_cast<std::size_t>(state.range(0)));
    const auto accounts = withBalances(b.accounts);
    const auto entries = std::make_shared<const std::vector<store::Transaction>>(b.entries);
    for (auto _ : state) {
        reports::PeriodicReportsScreenState page(midDecember());
        page.setBooks(accounts, b.categories, entries);
        benchmark::DoNotOptimize(page.card().visibleItems.size());
    }
}
BENCHMARK(BM_PageModelFirstBuild)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// A period pick and a category filter on 1,000,000 entries reuse the report.
void BM_PageSelectionChange(benchmark::State& state) {
    const Books& b = books(1'000'000);
    reports::PeriodicReportsScreenState page(midDecember());
    page.setBooks(withBalances(b.accounts), b.categories, std::make_shared<const std::vector<store::Transaction>>(b.entries));
    int month = 0;
    for (auto _ : state) {
        page.selectPeriod("2024-" + std::string(month < 9 ? "0" : "") + std::to_string(month + 1));
        page.toggleCategoryFilter("Category 3");
        month = (month + 1) % 12;
    }
}
BENCHMARK(BM_PageSelectionChange)->Unit(benchmark::kMillisecond);

// The card of one month holding 100,000 entries, and one search keystroke on it.
void BM_PeriodCardOfAFullMonth(benchmark::State& state) {
    static const Books b = bench::generateRows(100'000, 42, bench::Spread{28});
    reports::PeriodicReportsScreenState page(midDecember());
    page.setBooks(withBalances(b.accounts), b.categories, std::make_shared<const std::vector<store::Transaction>>(b.entries));
    const bool keystroke = state.range(0) == 1;
    int i = 0;
    for (auto _ : state) {
        if (keystroke) {
            page.storeSearchQuery(i++ % 2 ? "cor" : "corn");
        } else {
            page.selectPeriod(i++ % 2 ? "2024-11" : "2024-12");
        }
        benchmark::DoNotOptimize(page.card().visibleItems.size());
    }
    state.SetLabel(keystroke ? "search keystroke" : "period picked");
}
BENCHMARK(BM_PeriodCardOfAFullMonth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 53 weekly groups painted on an image the size of the chart.
void BM_CashFlowChart53Groups(benchmark::State& state) {
    Pango::init();
    const Books& b = books(100'000);
    const auto report = reports::computePeriodicReport(b.accounts, b.categories, b.entries, {},
                                                       ReportIntervalMode::weekly, std::nullopt, 2023);
    const double max = reports::chartMaxValue(report.periods);
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 53 * 46, 220);
    auto cr = Cairo::Context::create(surface);
    for (auto _ : state) {
        for (std::size_t i = 0; i < report.periods.size(); ++i) {
            cr->save();
            cr->translate(static_cast<double>(i) * 46, 0);
            reports::paintBarGroup(cr, reports::barGroupLook(report.periods[i], report.periods.size(), max));
            cr->restore();
        }
        surface->flush();
    }
}
BENCHMARK(BM_CashFlowChart53Groups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
