// Opening the "Analytics & Periodic Reports" page and the "Financial Statements" page on generated
// books of 1,000,000 journal entries (the current year 2024 holding some 200,000 of them): from the
// page's construction, with the accounts and categories already delivered as the sidebar keeps them,
// until its figures for the year are computed and the window has painted them. Each iteration opens
// a fresh page; "cold" first drops the books' page cache, so the year's pages are read and decrypted
// again, as when the page is opened after other work. The counter gives the process's resident
// memory once the last page is drawn.
//
// Before the first timed page the other page is drawn once, untimed, in the same window: in the
// program the main window has been drawn before any report opens in it, so GTK has loaded its icon
// theme, the icons' SVG loader and the fonts, which in a bare process the first page drawn would pay
// for, and the window's own buffers exist.
//
// Needs an X display; without one it runs itself again under xvfb-run.
#include <benchmark/benchmark.h>
#include <glib/gstdio.h>
#include <gtkmm.h>
#include <malloc.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/display_bench.h"
#include "bench/generated_books.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/providers.h"
#include "reports/financial_statements_screen.h"
#include "reports/periodic_reports_screen.h"
#include "store/books_database.h"
#include "store/books_providers.h"

namespace {

using namespace kebro;
using bench::spinUntil;
using bench::statusMiB;
using bench::waitForPaint;

std::int64_t midDecember() { return format::localUnixSeconds(2024, 12, 15, 12); }

// The books of the run where the lock screen would find them, unlocked, with the streams the
// sidebar keeps delivered; removed with their files at the end.
class OpenBooks {
public:
    explicit OpenBooks(std::size_t entries) : file_(entries) {
        target_ = paths::join(paths::applicationSupportDirectory(), store::kBooksFileName);
        bench::copyFile(file_.path(), target_);
        malloc_trim(0);
        resetAppScope();
        appScope().set(store::databasePasswordProvider, std::optional<std::string>(bench::kBenchPassword));
        watches_.push_back(appScope().watch(store::accountsWithBalancesProvider, [](const auto&) {}));
        watches_.push_back(appScope().watch(store::categoriesProvider, [](const auto&) {}));
        ready_ = spinUntil(
            [] {
                return appScope().read(store::accountsWithBalancesProvider).hasData() &&
                       appScope().read(store::categoriesProvider).hasData();
            },
            120'000);
    }
    ~OpenBooks() {
        for (auto& w : watches_) w.disconnect();
        bench::spinOnce();
        resetAppScope();
        for (const char* suffix : {"", "-wal", "-shm", ".lock"}) g_remove((target_ + suffix).c_str());
    }
    bool ready() const { return ready_; }
    // Every page the books' connection keeps in memory given back, as after other work.
    void dropPageCache() { appScope().read(store::databaseProvider).customSelect("PRAGMA shrink_memory"); }

private:
    bench::BooksFile file_;
    std::string target_;
    std::vector<sigc::connection> watches_;
    bool ready_ = false;
};

// Draws a page once in the window and takes it out again.
template <class Make>
bool drawOnce(Gtk::Window& window, Make make) {
    auto page = make();
    window.add(*page);
    window.show_all();
    const bool drawn = waitForPaint(window);
    window.remove();
    page.reset();
    bench::spinOnce();
    return drawn;
}

std::unique_ptr<reports::PeriodicReportsScreen> makePeriodicPage() {
    return std::make_unique<reports::PeriodicReportsScreen>(reports::PeriodicReportsHooks{},
                                                            reports::PeriodicReportsEnvironment{.clock = midDecember});
}

std::unique_ptr<reports::FinancialStatementsScreen> makeStatementsPage() {
    return std::make_unique<reports::FinancialStatementsScreen>(
        reports::FinancialStatementsEnvironment{.clock = midDecember});
}

// Times one page from construction until `shown` holds and the window has painted it, after the
// other page (`warm`) was drawn once.
template <class Page, class Make, class Warm, class Shown>
void timePage(benchmark::State& state, Make make, Warm warm, Shown shown) {
    const bool cold = state.range(1) == 1;
    double rss = 0;
    {
        OpenBooks books(static_cast<std::size_t>(state.range(0)));
        if (!books.ready()) {
            state.SkipWithError("the books did not open");
            return;
        }
        // One window for the run: the program opens every page in its main window.
        Gtk::Window window;
        window.set_default_size(1511, 850);
        if (!drawOnce(window, warm)) {
            state.SkipWithError("the other page was never drawn");
            return;
        }
        for (auto _ : state) {
            if (cold) books.dropPageCache();
            const auto started = std::chrono::steady_clock::now();
            std::unique_ptr<Page> page = make();
            window.add(*page);
            window.show_all();
            const bool drawn = spinUntil([&] { return shown(*page); }, 30'000) && waitForPaint(window);
            const auto elapsed = std::chrono::steady_clock::now() - started;
            if (!drawn) {
                state.SkipWithError("the page never showed the year's figures");
                break;
            }
            state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
            rss = statusMiB("VmRSS");
            window.remove();
            page.reset();
            bench::spinOnce();
        }
    }
    state.counters["rss_drawn_MiB"] = rss;
    state.SetLabel(cold ? "cold page cache" : "warm page cache");
}

void BM_OpenPeriodicReportsPage(benchmark::State& state) {
    timePage<reports::PeriodicReportsScreen>(
        state, makePeriodicPage, makeStatementsPage,
        [](reports::PeriodicReportsScreen& page) {
            // The year's twelve months summed, the current one focused with its entries.
            const auto& s = page.state();
            return s.report().periods.size() == 12 && s.selectedPeriod() != nullptr &&
                   s.selectedPeriod()->transactionCount > 0;
        });
}
BENCHMARK(BM_OpenPeriodicReportsPage)
    ->ArgNames({"entries", "cold"})
    ->ArgsProduct({{1'000'000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_OpenFinancialStatementsPage(benchmark::State& state) {
    timePage<reports::FinancialStatementsScreen>(
        state, makeStatementsPage, makePeriodicPage,
        [](reports::FinancialStatementsScreen& page) {
            // Banking Summary for the current year: its heading and rows laid out (while an input is
            // missing the area holds one progress indicator).
            return page.statementArea().get_children().size() > 1;
        });
}
BENCHMARK(BM_OpenFinancialStatementsPage)
    ->ArgNames({"entries", "cold"})
    ->ArgsProduct({{1'000'000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return kebro::bench::runBenchmarksWithDisplay(argc, argv, "bench_report_pages"); }
