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

constexpr int kEntries = 100'000;
constexpr const char* kPassword = bench::kBenchPassword;

// The books in the application-support directory of a private XDG_DATA_HOME.
void makeBooks() {
    bench::BooksFile books(kEntries, paths::join(paths::applicationSupportDirectory(), store::kBooksFileName));
}

void spinOnce() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// Waits for the next frame the window paints.
bool waitForPaint(Gtk::Window& window) {
    bool painted = false;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    if (clock == nullptr) return false;
    auto onPaint = +[](GdkFrameClock*, gpointer flag) { *static_cast<bool*>(flag) = true; };
    const gulong id = g_signal_connect(clock, "after-paint", G_CALLBACK(onPaint), &painted);
    window.queue_draw();
    const bool ok = spinUntil([&] { return painted; }, 5000);
    g_signal_handler_disconnect(clock, id);
    return ok;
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
    if (g_getenv("DISPLAY") == nullptr && g_getenv("KEBRO_BENCH_UNDER_XVFB") == nullptr) {
        g_setenv("KEBRO_BENCH_UNDER_XVFB", "1", TRUE);
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        g_printerr("bench_unlock needs an X display, and xvfb-run could not be started\n");
        return 1;
    }
    gchar* home = g_dir_make_tmp("kebro-bench-unlock-XXXXXX", nullptr);
    const std::string root = home;
    g_free(home);
    g_setenv("HOME", root.c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (root + "/data").c_str(), TRUE);
    g_setenv("TMPDIR", root.c_str(), TRUE);
    if (!gtk_init_check(&argc, &argv)) {
        g_printerr("bench_unlock needs an X display\n");
        return 1;
    }
    Gtk::Main::init_gtkmm_internals();
    makeBooks();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The private folder holds only what this run made.
    nftw(root.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
    return 0;
}
