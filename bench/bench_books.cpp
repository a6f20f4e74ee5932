// The books at scale: a keyed file of 100,000 generated journal entries, opened from cold (key derivation
// included) and read through the four shared streams' queries.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <memory>
#include <string>

#include "bench/generated_books.h"
#include "store/books_database.h"
#include "store/data_bridge_repository.h"

namespace {

using kebro::store::BooksBatch;
using kebro::store::BooksDatabase;
using kebro::store::DataBridgeRepository;
using kebro::store::EncryptedConnection;
using kebro::store::TigerBeetleClient;
using kebro::store::TransactionsCompanion;

constexpr int kEntries = 100'000;
constexpr const char* kPassword = kebro::bench::kBenchPassword;

kebro::bench::BooksFile& books() {
    static kebro::bench::BooksFile b(kEntries);
    return b;
}

// Cold open (key derivation, version read, before-open step) and one run of each stream.
void BM_OpenAndRunTheFourStreams(benchmark::State& state) {
    kebro::bench::BooksFile& b = books();
    for (auto _ : state) {
        BooksDatabase db(EncryptedConnection(kPassword, b.path()));
        benchmark::DoNotOptimize(db.visibleAccounts());
        benchmark::DoNotOptimize(db.allCategories());
        auto all = db.allTransactions();
        if (all.size() != static_cast<std::size_t>(kEntries)) state.SkipWithError("wrong number of entries");
        benchmark::DoNotOptimize(db.accountTransactions(b.busiestAccount(), 500));
    }
}
BENCHMARK(BM_OpenAndRunTheFourStreams)->Unit(benchmark::kMillisecond)->Iterations(5);

// The cold open alone.
void BM_Open(benchmark::State& state) {
    kebro::bench::BooksFile& b = books();
    for (auto _ : state) {
        BooksDatabase db(EncryptedConnection(kPassword, b.path()));
        benchmark::DoNotOptimize(db.visibleAccounts());
    }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(5);

// The books' side of unlocking: the lock screen's probe (open, read the accounts, close), the books
// opened again for the run, then what the main screen and its dashboard read first: the balances,
// the visible accounts, the categories and every entry. Drawing the screen is not included.
void BM_UnlockToMainScreenData(benchmark::State& state) {
    kebro::bench::BooksFile& b = books();
    for (auto _ : state) {
        {
            BooksDatabase probe(EncryptedConnection(kPassword, b.path()));
            benchmark::DoNotOptimize(probe.getAllAccounts());
            probe.closeDatabase();
        }
        BooksDatabase db(EncryptedConnection(kPassword, b.path()));
        TigerBeetleClient ledger;
        DataBridgeRepository repo(db, ledger);
        benchmark::DoNotOptimize(repo.accountsWithBalances());
        benchmark::DoNotOptimize(db.visibleAccounts());
        benchmark::DoNotOptimize(db.allCategories());
        benchmark::DoNotOptimize(db.allTransactions());
    }
}
BENCHMARK(BM_UnlockToMainScreenData)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first opening of books written before the balances query's two covering indexes existed,
// which builds them once.
void BM_OpenBuildingTheCoveringIndexes(benchmark::State& state) {
    kebro::bench::BooksFile& b = books();
    const std::string copy = b.folder() + "/older.sqlite";
    for (auto _ : state) {
        state.PauseTiming();
        kebro::bench::copyFile(b.path(), copy);
        {
            BooksDatabase older(EncryptedConnection(kPassword, copy));
            older.customStatement("DROP INDEX idx_tx_voided_dest_id", {}, {});
            older.customStatement("DROP INDEX idx_tx_voided_source_id", {}, {});
            older.closeDatabase();
        }
        state.ResumeTiming();
        BooksDatabase db(EncryptedConnection(kPassword, copy));
        benchmark::DoNotOptimize(db.visibleAccounts());
        state.PauseTiming();
        db.closeDatabase();
        state.ResumeTiming();
    }
    for (const char* suffix : {"", "-wal", "-shm"}) g_remove((copy + suffix).c_str());
}
BENCHMARK(BM_OpenBuildingTheCoveringIndexes)->Unit(benchmark::kMillisecond)->Iterations(3);

// One stream each on an open file, as a re-run after a write costs.
void BM_Stream(benchmark::State& state) {
    kebro::bench::BooksFile& b = books();
    BooksDatabase db(EncryptedConnection(kPassword, b.path()));
    db.visibleAccounts();
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0:
                benchmark::DoNotOptimize(db.visibleAccounts());
                break;
            case 1:
                benchmark::DoNotOptimize(db.allCategories());
                break;
            case 2:
                benchmark::DoNotOptimize(db.allTransactions());
                break;
            default:
                benchmark::DoNotOptimize(db.accountTransactions(b.busiestAccount(), 500));
                break;
        }
    }
}
BENCHMARK(BM_Stream)->ArgName("visible0_categories1_all2_account3")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Every entry read again on books already open and read once (warm), at 100,000 and 1,000,000
// entries, with the process's resident memory once the list is held.
void BM_AllTransactionsWarm(benchmark::State& state) {
    static std::unique_ptr<kebro::bench::BooksFile> large;
    const auto entries = static_cast<std::size_t>(state.range(0));
    kebro::bench::BooksFile* b = &books();
    if (entries != static_cast<std::size_t>(kEntries)) {
        if (!large) large = std::make_unique<kebro::bench::BooksFile>(entries);
        b = large.get();
    }
    BooksDatabase db(EncryptedConnection(kPassword, b->path()));
    db.allTransactions();
    for (auto _ : state) {
        auto all = db.allTransactions();
        if (all.size() != entries) state.SkipWithError("wrong number of entries");
        state.PauseTiming();
        all = std::vector<kebro::store::Transaction>();  // freeing the list is not part of reading it
        state.ResumeTiming();
    }
    large.reset();
}
BENCHMARK(BM_AllTransactionsWarm)->ArgName("entries")->Arg(kEntries)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Writing 100,000 more entries as one batch (insert-or-replace, as the imports do).
void BM_BatchInsert100k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto b = std::make_unique<kebro::bench::BooksFile>(kEntries);  // timed below by a second batch
        BooksDatabase db(EncryptedConnection(kPassword, b->path()));
        auto entries = kebro::bench::asCompanions(b->ids(), kebro::bench::generateEntries(kEntries, 7));
        state.ResumeTiming();
        db.batch([&](BooksBatch& batch) {
            for (const TransactionsCompanion& e : entries) batch.insert(e, kebro::sql::InsertMode::orReplace);
        });
    }
}
BENCHMARK(BM_BatchInsert100k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
