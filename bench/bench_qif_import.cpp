// The QIF imports at scale: reading a workspace of 100,000 and 1,000,000 transactions; the bulk
// import of 10,000 and 100,000 workspace transactions into books of 100,000 entries opened through
// the program's providers with the shared streams subscribed (until the streams show the new
// entries); and the Quicken import of 10,000 statement rows into one account of those books.
//
// Needs an X display (the providers run on GTK's loop); without one it runs itself again under xvfb-run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/display_bench.h"
#include "bench/generated_books.h"
#include "intake/bulk_qif_import_model.h"
#include "intake/ofx_qfx_parser.h"
#include "intake/qif_workspace_parser.h"
#include "intake/quicken_import_model.h"
#include "platform/async/paced_pause.h"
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

// The number of entries in the books before an import. The bulk benchmark adds its own count to
// this to know when every row has arrived.
constexpr int kEntries = 100'000;

// A workspace of `count` transactions over ten accounts, with a category list.
std::string workspaceText(std::size_t count, const std::string& prefix = "Account") {
    std::string text = "!Type:Cat\nNFood\n^\nNSalary\nI\n^\n!Account\n";
    for (int a = 0; a < 10; ++a) text += "N" + prefix + " " + std::to_string(a) + "\nTBank\n^\n";
    // Rounded up, so ten accounts always have room for every row; the second loop condition stops
    // at the exact count. For 25 rows this gives 3 per account: eight accounts get 3, the ninth
    // gets 1 and the tenth is listed without transactions.
    const std::size_t perAccount = (count + 9) / 10;
    std::size_t written = 0;
    for (int a = 0; a < 10 && written < count; ++a) {
        // The account is named again before its transactions, because in QIF the bank entries that
        // follow belong to the account given last.
        text += "!Account\nN" + prefix + " " + std::to_string(a) + "\nTBank\n^\n!Type:Bank\n";
        for (std::size_t i = 0; i < perAccount && written < count; ++i, ++written) {
            // Days stop at 28 so that each month has them all. Row 30 becomes 2/3/2025, and the
            // dates repeat after 336 rows.
            const std::size_t day = 1 + i % 28, month = 1 + (i / 28) % 12;
            // Every fifth row is money in under Salary, the others money out under Food. Cents run
            // from 10 to 99, so they always have two digits: row 7 reads -8.17. The index restarts
            // with each account, so accounts share the same dates, amounts and check numbers.
            text += "D" + std::to_string(month) + "/" + std::to_string(day) + "/2025\nT" +
                    (i % 5 == 0 ? "" : "-") + std::to_string(1 + i % 900) + "." + std::to_string(10 + i % 90) +
                    "\nPPayee " + std::to_string(i % 700) + "\nN" + std::to_string(1000 + i) + "\nL" +
                    (i % 5 == 0 ? "Salary" : "Food") + "\nMmemo " + std::to_string(i) + "\n^\n";
        }
    }
    return text;
}

void BM_ParseQifWorkspace(benchmark::State& state) {
    const std::string text = workspaceText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        intake::QifWorkspace w = intake::parseQifWorkspace(text);
        // A parser that drops or doubles rows would give a meaningless time, so a wrong count
        // fails the benchmark.
        if (w.transactionCount() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("rows lost");
        benchmark::DoNotOptimize(w);
    }
}
BENCHMARK(BM_ParseQifWorkspace)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Built on first use and shared by all import runs. They import into copies, so each one starts
// from the same 100,000 entries.
bench::BooksFile& masterBooks() {
    static bench::BooksFile books(kEntries);
    return books;
}

std::string programBooksPath() { return paths::join(paths::applicationSupportDirectory(), store::kBooksFileName); }

// The program's providers over a fresh copy of the books, with the shared streams subscribed.
struct SubscribedBooks {
    ProviderScope scope;
    std::vector<sigc::connection> watches;
    int entryRuns = 0;

    SubscribedBooks() {
        // The copy has to be in place before any provider is read, since the database provider
        // opens the program's own books file.
        bench::copyFile(masterBooks().path(), programBooksPath());
        scope.set(store::databasePasswordProvider, std::optional<std::string>(bench::kBenchPassword));
        watches.push_back(scope.watch(store::visibleAccountsProvider, [](const auto&) {}));
        watches.push_back(scope.watch(store::categoriesProvider, [](const auto&) {}));
        // The callback captures this object's address, so the struct must stay where it was built;
        // the benchmarks hold it through a unique_ptr.
        watches.push_back(scope.watch(store::accountTransactionsProvider({std::nullopt, 500}), [this](const auto&) { ++entryRuns; }));
        watches.push_back(scope.watch(store::accountsWithBalancesProvider, [](const auto&) {}));
        // Waits for the entries to load, which keeps that first query out of the time measured
        // later.
        spinUntil([this] { return scope.read(store::accountTransactionsProvider({std::nullopt, 500})).hasData(); }, 60000);
    }
    // The watches are cut before the members are destroyed, so no callback can reach a counter or
    // scope that is going away.
    ~SubscribedBooks() {
        for (auto& c : watches) c.disconnect();
    }
    // Asks the transactions table itself, not a stream. A count query returns one row even for an
    // empty table, so reading row 0 holds.
    std::size_t entries() {
        const auto rows = scope.read(store::databaseProvider).customSelect("SELECT count(*) AS n FROM transactions");
        return static_cast<std::size_t>(rows.at(0).integer("n").value_or(0));
    }
};

void BM_BulkQifImport(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::string text = workspaceText(count, "Bulk");
    for (auto _ : state) {
        auto books = std::make_unique<SubscribedBooks>();
        ProviderScope* scope = &books->scope;
        intake::BulkQifImportServices s;
        // The services look up the database and repository at each call, through the scope of this
        // iteration's books.
        s.database = [scope]() -> store::BooksDatabase& { return scope->read(store::databaseProvider); };
        s.repository = [scope]() -> store::DataBridgeRepository& { return scope->read(store::repositoryProvider); };
        s.recordBatch = [scope](std::vector<store::TransactionsCompanion> entries) {
            return scope->read(store::repositoryProvider).recordTransactionBatch(std::move(entries));
        };
        s.invalidateProviders = [scope] {
            scope->invalidate(store::accountsWithBalancesProvider);
            scope->invalidate(store::categoriesProvider);
        };
        s.pause = pacedPause();  // as the dialog pauses
        intake::BulkQifImportDialogState dialog(std::move(s));
        // Parsing finishes before the clock starts, so the time covers the import alone.
        runSync(dialog.parseBulkQifFile(text), 600'000);

        const auto started = std::chrono::steady_clock::now();
        runSync(dialog.runBulkQifImport(), 600'000);
        // The count has to match exactly: an import of 10,000 ends at 110,000 rows. A lost or
        // doubled row never matches, and the wait runs out into the error below.
        const bool shown = spinUntil([&] { return books->entries() == kEntries + count; }, 120'000);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (!dialog.isComplete() || !shown) {
            state.SkipWithError("the import did not complete");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        // Drops the subscriptions and the scope, then gives the loop a turn, before another run
        // copies fresh books over the same path.
        books.reset();
        spinOnce();
    }
}
BENCHMARK(BM_BulkQifImport)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_QuickenImport10k(benchmark::State& state) {
    std::string text = "!Type:Bank\n";
    // One statement with no account header, all money out. Row 13 is dated 2/14/2025, for -14.25,
    // and its numbered payee keeps it distinct from every other row.
    for (int i = 0; i < 10'000; ++i)
        text += "D" + std::to_string(1 + i % 12) + "/" + std::to_string(1 + i % 28) + "/2025\nT-" +
                std::to_string(1 + i % 500) + ".25\nPQuicken Payee " + std::to_string(i) + "\n^\n";
    for (auto _ : state) {
        auto books = std::make_unique<SubscribedBooks>();
        ProviderScope* scope = &books->scope;
        intake::QuickenImportServices s;
        s.parse = [scope](std::string t) {
            return intake::parseStatement(&scope->read(store::databaseProvider), std::move(t));
        };
        s.posting = intake::ImportPostingServices::forScope(*scope);
        bool finished = false;
        // The import reports success only through this callback; if it was not called, the
        // dialog's error message becomes the benchmark's error.
        s.finish = [&finished](const intake::QuickenImportResult&) { finished = true; };
        // The account id comes from the master books and is valid here because the program's books
        // are a copy of that file.
        intake::QuickenImportDialogState dialog(masterBooks().busiestAccount(), "Busiest", std::move(s));
        dialog.setPasteText(text);

        const auto started = std::chrono::steady_clock::now();
        runSync(dialog.runQuickenImport(), 600'000);
        // The clock stops when the import task returns; unlike the bulk run, there is no wait for
        // a row count.
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (!finished) {
            state.SkipWithError(dialog.errorMessage().value_or("the import did not finish").c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        books.reset();
        spinOnce();
    }
}
BENCHMARK(BM_QuickenImport10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return kebro::bench::runBenchmarksWithDisplay(argc, argv, "bench_qif_import"); }
