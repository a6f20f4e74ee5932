// Unlocking generated books of no, 100,000 and 1,000,000 journal entries, as the user sees it: from the press on "Unlock Database"
// to the main screen drawn with all it shows (the sidebar's net worth and tree, the dashboard's key
// figures, its income-versus-expenses report with the ring and the breakdowns, and its years menu). Both key derivations are included: the lock screen's probe and the books' real
// connection, opened by the main screen's first query. The ledger server's start is left out: it
// runs beside the first frame, never before it. The counters give the process's resident memory once
// the screen is drawn and its peak during the runs.
//
// Needs an X display; without one it runs itself again under xvfb-run.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtkmm.h>
#include <ftw.h>
#include <unistd.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/dashboard_drawn.h"
#include "bench/display_bench.h"
#include "bench/generated_books.h"
#include "platform/async/task.h"
#include "platform/paths.h"
#include "platform/providers.h"
#include "shell/app/root_app.h"
#include "shell/dashboard/dashboard_page.h"
#include "shell/lock/lock_screen.h"
#include "shell/main/main_screen.h"
#include "store/books_database.h"
#include "store/books_providers.h"

namespace {

using namespace kebro;
using bench::spinOnce;
using bench::spinUntil;
using bench::statusMiB;
using bench::waitForPaint;

constexpr const char* kPassword = bench::kBenchPassword;

// Generated books of each size, made once in a folder of their own.
const bench::BooksFile& generated(int entries) {
    static std::map<int, std::unique_ptr<bench::BooksFile>> made;
    auto& slot = made[entries];
    if (!slot) slot = std::make_unique<bench::BooksFile>(static_cast<std::size_t>(entries));
    return *slot;
}

// Lays the generated books of that size in the application-support directory of the private
// XDG_DATA_HOME, where the lock screen looks for them.
void installBooks(int entries) {
    const std::string target = paths::join(paths::applicationSupportDirectory(), store::kBooksFileName);
    for (const char* suffix : {"-wal", "-shm"}) g_remove((target + suffix).c_str());
    bench::copyFile(generated(entries).path(), target);
    // What generating the books took is handed back, so that the counters see the program alone.
    malloc_trim(0);
}

// Starts a new peak for VmHWM.
void resetPeakMemory() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}




void BM_UnlockToDrawnMainScreen(benchmark::State& state) {
    installBooks(static_cast<int>(state.range(0)));
    resetPeakMemory();
    double rssAfterUnlock = 0;
    for (auto _ : state) {
        resetAppScope();
        shell::LockScreen* lock = nullptr;
        shell::MainScreen* main = nullptr;
        shell::HomeScreens screens{
            .lockScreen =
                [&lock] {
                    auto screen = std::make_unique<shell::LockScreen>(appScope());
                    lock = screen.get();
                    return screen;
                },
            .mainScreen =
                [&main] {
                    shell::MainScreenOptions options;
                    options.startLedgerEngine = [] { return Task<void>([]() -> Task<void> { co_return; }()); };
                    auto screen = std::make_unique<shell::MainScreen>(appScope(), shell::defaultMainScreenServices(),
                                                                      std::move(options));
                    main = screen.get();
                    return screen;
                },
        };
        auto window = std::make_unique<Gtk::Window>();
        window->set_default_size(1511, 850);
        auto* root = Gtk::manage(new shell::RootApp(appScope(), store::databasePasswordProvider, screens));
        window->add(*root);
        window->show_all();
        spinUntil([&] { return window->get_mapped() && lock != nullptr; }, 5000);
        waitForPaint(*window);
        lock->passwordField().set_text(kPassword);

        const auto started = std::chrono::steady_clock::now();
        lock->unlockButton().clicked();
        shell::DashboardPage* dashboard = nullptr;
        const bool shown = spinUntil(
            [&] {
                if (main == nullptr || !main->accounts().hasData()) return false;
                dashboard = dynamic_cast<shell::DashboardPage*>(main->pageWidget());
                return dashboard != nullptr;
            },
            30000);
        const bool painted = shown && bench::waitForDashboardDrawn(*window, *dashboard, appScope(), {}, 30000);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (!painted) {
            state.SkipWithError("the main screen was not drawn");
            break;
        }
        if (main->netWorthLabel().get_text().empty()) state.SkipWithError("no net worth shown");
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        rssAfterUnlock = statusMiB("VmRSS");

        window.reset();
        spinOnce();
    }
    resetAppScope();
    state.counters["rss_drawn_MiB"] = rssAfterUnlock;
    state.counters["peak_rss_MiB"] = statusMiB("VmHWM");
}
BENCHMARK(BM_UnlockToDrawnMainScreen)
    ->ArgName("entries")
    ->Arg(0)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return kebro::bench::runBenchmarksWithDisplay(argc, argv, "bench_unlock"); }
