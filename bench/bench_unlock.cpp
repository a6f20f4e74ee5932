// Unlocking books of 100,000 journal entries, as the user sees it: from the press on "Unlock Database"
// to the main screen drawn with its figures (the sidebar's net worth and tree, the dashboard's key
// figures). Both key derivations are included: the lock screen's probe and the books' real
// connection, opened by the main screen's first query. The ledger server's start is left out: it
// runs beside the first frame, never before it.
//
// Needs an X display; without one it runs itself again under xvfb-run.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtkmm.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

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
using bench::waitForPaint;

constexpr int kEntries = 100'000;
constexpr const char* kPassword = bench::kBenchPassword;

// The books in the application-support directory of a private XDG_DATA_HOME.
void makeBooks() {
    bench::BooksFile books(kEntries, paths::join(paths::applicationSupportDirectory(), store::kBooksFileName));
}




void BM_UnlockToDrawnMainScreen(benchmark::State& state) {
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
        const bool drawn = spinUntil(
            [&] {
                if (main == nullptr || !main->accounts().hasData()) return false;
                auto* dashboard = dynamic_cast<shell::DashboardPage*>(main->pageWidget());
                return dashboard != nullptr && dashboard->kpis().has_value();
            },
            30000);
        const bool painted = drawn && waitForPaint(*window);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (!painted) {
            state.SkipWithError("the main screen was not drawn");
            break;
        }
        if (main->netWorthLabel().get_text().empty()) state.SkipWithError("no net worth shown");
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());

        window.reset();
        spinOnce();
    }
    resetAppScope();
}
BENCHMARK(BM_UnlockToDrawnMainScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    const std::string root = bench::startWithDisplay(argc, argv, "bench_unlock");
    if (root.empty()) return 1;
    makeBooks();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The private folder holds only what this run made.
    bench::removeFolder(root);
    return 0;
}
