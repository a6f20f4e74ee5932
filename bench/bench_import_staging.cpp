// The statement staging dialog at scale, on books of 100,000 generated journal entries opened through
// the program's providers, with the shared streams subscribed as the main screen has them: the commit
// of 10,000 and 100,000 ticked rows (ledger chunks with their pauses, the one books transaction, and
// the streams' re-runs that follow), the staging state and its drawn dialog for 10,000 and 100,000
// rows, and "Select All" over 100,000.
//
// Needs an X display for the dialog; without one it runs itself again under xvfb-run.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtkmm.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/display_bench.h"
#include "bench/generated_books.h"
#include "intake/import_preview_dialog.h"
#include "intake/import_preview_model.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/paths.h"
#include "platform/providers.h"
#include "store/books_database.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"

namespace {

using namespace kebro;
using bench::spinOnce;
using bench::spinUntil;
using bench::waitForPaint;
using intake::ImportPreviewDialogState;
using intake::StatementRows;
using intake::StatementTransaction;

constexpr int kEntries = 100'000;
constexpr const char* kPassword = bench::kBenchPassword;

// The untouched books every commit starts from, beside the program's own books file.
bench::BooksFile& masterBooks() {
    static bench::BooksFile books(kEntries);
    return books;
}

std::string programBooksPath() { return paths::join(paths::applicationSupportDirectory(), store::kBooksFileName); }




// A statement of `count` rows, none stored yet: mostly money out, some in, a few marked duplicate.
StatementRows statementRows(std::size_t count) {
    StatementRows rows;
    rows.reserve(count);
    const std::int64_t start = 1'735'689'600;  // 2025-01-01
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = static_cast<std::int64_t>(i);
        const std::int64_t cents = i % 7 == 0 ? 150'000 + n : -(1'000 + (n * 37) % 90'000);
        rows.emplace_back("STMT" + std::to_string(i), sql::fromUnixSeconds(start + n * 60), "Payee " + std::to_string(i % 500),
                          std::optional<std::string>("Card purchase " + std::to_string(i)), std::nullopt, cents,
                          i % 50 == 49, std::nullopt);
    }
    return rows;
}

// The accounts with balances the dialog is opened with, read once from the untouched books.
const std::vector<store::AccountWithBalance>& stagingAccounts() {
    static const std::vector<store::AccountWithBalance> accounts = [] {
        store::BooksDatabase db(store::EncryptedConnection(kPassword, masterBooks().path()));
        store::TigerBeetleClient ledger;
        store::DataBridgeRepository repo(db, ledger);
        return repo.accountsWithBalances();
    }();
    return accounts;
}

std::shared_ptr<ImportPreviewDialogState> stage(std::size_t count, intake::ImportPostingServices services = {}) {
    return std::make_shared<ImportPreviewDialogState>(std::make_shared<StatementRows>(statementRows(count)),
                                                      stagingAccounts(), masterBooks().busiestAccount(),
                                                      std::move(services));
}

// The program's providers over a fresh copy of the books, with the shared streams subscribed and run
// once, as the main screen and its pages keep them.
struct SubscribedBooks {
    ProviderScope scope;
    std::vector<sigc::connection> watches;
    int entryRuns = 0;
    int balanceRuns = 0;

    SubscribedBooks() {
        bench::copyFile(masterBooks().path(), programBooksPath());
        scope.set(store::databasePasswordProvider, std::optional<std::string>(kPassword));
        watches.push_back(scope.watch(store::visibleAccountsProvider, [](const auto&) {}));
        watches.push_back(scope.watch(store::categoriesProvider, [](const auto&) {}));
        watches.push_back(scope.watch(store::accountTransactionsProvider({std::nullopt, 500}), [this](const auto&) { ++entryRuns; }));
        watches.push_back(scope.watch(store::accountsWithBalancesProvider, [this](const auto&) { ++balanceRuns; }));
        scope.read(store::visibleAccountsProvider);
        scope.read(store::categoriesProvider);
        scope.read(store::accountTransactionsProvider({std::nullopt, 500}));
        spinUntil([this] { return ready(); }, 60000);
    }
    ~SubscribedBooks() {
        for (auto& c : watches) c.disconnect();
    }
    bool ready() {
        return scope.read(store::accountTransactionsProvider({std::nullopt, 500})).hasData() &&
               scope.read(store::accountsWithBalancesProvider).hasData() &&
               scope.read(store::visibleAccountsProvider).hasData() && scope.read(store::categoriesProvider).hasData();
    }
};

// From "Import & Link Selected" to the streams showing the new entries: every row ticked but the
// duplicates, posted to the opener's account against the root accounts.
void BM_CommitTickedRows(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    double commitSeconds = 0;
    for (auto _ : state) {
        auto books = std::make_unique<SubscribedBooks>();
        if (!books->ready()) {
            state.SkipWithError("the streams did not load");
            break;
        }
        auto staged = stage(count, intake::ImportPostingServices::forScope(books->scope));
        const std::size_t ticked = staged->tickedCount();
        const int entryRuns = books->entryRuns;
        const int balanceRuns = books->balanceRuns;
        Alive alive;

        const auto started = std::chrono::steady_clock::now();
        auto result = runSync(intake::commitImportPreview(staged, alive.watch()), 600'000);
        const auto committed = std::chrono::steady_clock::now();
        const bool rerun = spinUntil(
            [&] { return books->entryRuns > entryRuns && books->balanceRuns > balanceRuns; }, 60000);
        const auto settled = std::chrono::steady_clock::now();

        if (!result || result->posted != ticked) {
            state.SkipWithError("the commit did not post every ticked row");
            break;
        }
        const auto counted = books->scope.read(store::databaseProvider).customSelect("SELECT count(*) AS n FROM transactions");
        if (!rerun || counted.at(0).integer("n").value_or(0) != static_cast<std::int64_t>(kEntries + ticked)) {
            state.SkipWithError("the streams did not show the new entries");
            break;
        }
        commitSeconds += std::chrono::duration<double>(committed - started).count();
        state.SetIterationTime(std::chrono::duration<double>(settled - started).count());
        books.reset();
        spinOnce();
    }
    state.counters["commit_ms"] = benchmark::Counter(commitSeconds * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CommitTickedRows)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CommitTickedRows)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The staging state for a parsed statement: default account, offered accounts, tick counts.
void BM_StagingModel(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const StatementRows parsed = statementRows(count);
    stagingAccounts();
    for (auto _ : state) {
        state.PauseTiming();
        auto rows = std::make_shared<StatementRows>(parsed);
        state.ResumeTiming();
        ImportPreviewDialogState staged(std::move(rows), stagingAccounts(), masterBooks().busiestAccount(), {});
        benchmark::DoNotOptimize(staged.tickedCount());
    }
}
BENCHMARK(BM_StagingModel)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The state and its dialog in a window, until the first frame is painted.
void BM_StagingDialogDrawn(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const StatementRows parsed = statementRows(count);
    stagingAccounts();
    for (auto _ : state) {
        auto rows = std::make_shared<StatementRows>(parsed);
        auto window = std::make_unique<Gtk::Window>();
        window->set_default_size(1511, 850);
        window->show_all();
        spinUntil([&] { return window->get_mapped(); }, 5000);
        waitForPaint(*window);

        const auto started = std::chrono::steady_clock::now();
        auto staged = std::make_shared<ImportPreviewDialogState>(std::move(rows), stagingAccounts(),
                                                                 masterBooks().busiestAccount(),
                                                                 intake::ImportPostingServices{});
        std::unique_ptr<Gtk::Widget> dialog = intake::makeImportPreviewDialog(staged, false);
        window->add(*dialog);
        window->show_all();
        const bool painted = waitForPaint(*window);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (!painted) {
            state.SkipWithError("the dialog was not drawn");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        window->remove();
        dialog.reset();
        window.reset();
        spinOnce();
    }
}
BENCHMARK(BM_StagingDialogDrawn)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// "Select All" over 100,000 rows with nothing ticked: the state alone (model0), and pressed in the
// shown dialog until the next frame is painted (dialog1).
void BM_SelectAll100k(benchmark::State& state) {
    auto staged = stage(100'000);
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<Gtk::Widget> dialog;
    if (state.range(0) == 1) {
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(1511, 850);
        dialog = intake::makeImportPreviewDialog(staged, false);
        window->add(*dialog);
        window->show_all();
        spinUntil([&] { return window->get_mapped(); }, 5000);
        waitForPaint(*window);
    }
    for (auto _ : state) {
        staged->deselectAll();
        if (window) waitForPaint(*window);

        const auto started = std::chrono::steady_clock::now();
        staged->selectAll();
        if (window && !waitForPaint(*window)) {
            state.SkipWithError("the dialog was not drawn");
            break;
        }
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (staged->tickedCount() != 100'000) {
            state.SkipWithError("not every row was ticked");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    if (window) {
        window->remove();
        dialog.reset();
        window.reset();
        spinOnce();
    }
}
BENCHMARK(BM_SelectAll100k)->ArgName("model0_dialog1")->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kebro::bench::runBenchmarksWithDisplay(argc, argv, "bench_import_staging"); }
