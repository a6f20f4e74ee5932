// The dashboard showing on generated books of 1,000,000 journal entries (the year 2024 chosen, some
// 200,000 entries in it): one new entry, income into an everyday account, written and committed as
// the entry dialogs write it, and the time from its commit until every key figure shows it (net
// worth, revenue, net cash flow), the income-versus-expenses report with its ring and breakdowns
// agrees with them, the years menu has been asked again, and the page has painted all of it. The counter gives the process's resident
// memory once the page is drawn.
//
// Needs an X display; without one it runs itself again under xvfb-run.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtkmm.h>

#include <malloc.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/dashboard_drawn.h"
#include "bench/display_bench.h"
#include "bench/generated_books.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/providers.h"
#include "platform/sql/value.h"
#include "shell/dashboard/dashboard_page.h"
#include "store/books_database.h"
#include "store/books_providers.h"
#include "store/sidecar_manager.h"

namespace {

using namespace kebro;
using bench::spinUntil;
using bench::statusMiB;
using bench::waitForPaint;

void BM_DashboardFiguresAfterOneNewEntry(benchmark::State& state) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    double rssDrawn = 0;
    {
        // The books where the lock screen would find them, removed with their folder at the end.
        const bench::BooksFile books(entries);
        const std::string target = paths::join(paths::applicationSupportDirectory(), store::kBooksFileName);
        bench::copyFile(books.path(), target);
        malloc_trim(0);

        resetAppScope();
        appScope().set(store::databasePasswordProvider, std::optional<std::string>(bench::kBenchPassword));
        SidecarManager sidecar;
        auto window = std::make_unique<Gtk::Window>();
        window->set_default_size(1511, 850);
        auto page = std::make_unique<shell::DashboardPage>(
            shell::DashboardActions{[] {}, {}, [] {}},
            shell::DashboardEnvironment{.clock = [] { return format::localUnixSeconds(2024, 12, 15, 12); },
                                        .sidecar = &sidecar});
        window->add(*page);
        window->show_all();
        // The years menu is asked again after each write; it is drawn once that answer is in.
        int yearsRuns = 0;
        sigc::connection yearsWatch =
            appScope().watch(store::entryYearsProvider, [&yearsRuns](const AsyncValue<std::vector<int>>&) { ++yearsRuns; });
        if (!bench::waitForDashboardDrawn(*window, *page, appScope(), {}, 60000)) {
            state.SkipWithError("the dashboard was not drawn");
            yearsWatch.disconnect();
            return;
        }
        rssDrawn = statusMiB("VmRSS");

        store::BooksDatabase& db = appScope().read(store::databaseProvider);
        const std::int64_t checking = books.ids().accounts[0];  // Account 1, an asset
        const std::int64_t salary = books.ids().accounts[3];    // Account 4, income
        const std::int64_t date = format::localUnixSeconds(2024, 12, 14, 9);
        std::int64_t transfer = 900'000'000;
        for (auto _ : state) {
            const shell::DashboardKpis before = *page->kpis();
            const int yearsBefore = yearsRuns;
            const std::int64_t cents = 1234;
            db.insert(store::TransactionsCompanion::insert(++transfer, salary, checking, cents, sql::fromUnixSeconds(date),
                                                           "Bench Payroll"));
            const auto committed = std::chrono::steady_clock::now();
            const bool painted = bench::waitForDashboardDrawn(
                *window, *page, appScope(),
                [&] {
                    const auto& now = page->kpis();
                    return yearsRuns > yearsBefore && now->netWorth == before.netWorth + cents &&
                           now->periodRevenue == before.periodRevenue + cents &&
                           now->netCashFlow == before.netCashFlow + cents;
                },
                30000);
            const auto elapsed = std::chrono::steady_clock::now() - committed;
            if (!painted) {
                state.SkipWithError("the new entry never reached the figures");
                break;
            }
            state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        }
        yearsWatch.disconnect();
        page.reset();
        window.reset();
        bench::spinOnce();
        resetAppScope();
        for (const char* suffix : {"", "-wal", "-shm", ".lock"}) g_remove((target + suffix).c_str());
    }
    state.counters["rss_drawn_MiB"] = rssDrawn;
}
BENCHMARK(BM_DashboardFiguresAfterOneNewEntry)
    ->ArgName("entries")
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return kebro::bench::runBenchmarksWithDisplay(argc, argv, "bench_dashboard"); }
