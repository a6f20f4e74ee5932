// The journal repository at scale, on generated keyed books with 200 accounts: the balances query behind
// accountsWithBalancesProvider at 100,000 and 1,000,000 entries, and recordTransactionBatch of
// 10,000 and 100,000 entries (ledger postings and the one insert-or-replace transaction).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/generated_books.h"
#include "platform/async/task.h"
#include "store/books_database.h"
#include "store/data_bridge_repository.h"

namespace {

using kebro::runSync;
using kebro::store::BooksDatabase;
using kebro::store::DataBridgeRepository;
using kebro::store::EncryptedConnection;
using kebro::store::TigerBeetleClient;
using kebro::store::TransactionsCompanion;

constexpr const char* kPassword = kebro::bench::kBenchPassword;

// One file per size, made once and kept for the process.
kebro::bench::BooksFile& booksWith(int entries) {
    static std::map<int, std::unique_ptr<kebro::bench::BooksFile>> made;
    auto& slot = made[entries];
    if (!slot) slot = std::make_unique<kebro::bench::BooksFile>(static_cast<std::size_t>(entries));
    return *slot;
}

void printPlanOnce(BooksDatabase& db) {
    static bool printed = false;
    if (printed) return;
    printed = true;
    std::fprintf(stderr, "EXPLAIN QUERY PLAN of the balances query:\n");
    const std::string sql = std::string("EXPLAIN QUERY PLAN ") + kebro::store::kAccountsWithBalancesSql;
    for (const auto& row : db.customSelect(sql, {kebro::sql::Value{std::string("kebro")}}))
        std::fprintf(stderr, "  %s\n", row.text("detail").value_or("").c_str());
}

// The balances query as each delivery of the stream runs it, on an open file. The counters give the
// engine's peak heap during one delivery and the rows delivered, which stay the same whatever the
// number of entries.
void BM_AccountsWithBalances(benchmark::State& state) {
    kebro::bench::BooksFile& books = booksWith(static_cast<int>(state.range(0)));
    BooksDatabase db(EncryptedConnection(kPassword, books.path()));
    TigerBeetleClient ledger;
    DataBridgeRepository repo(db, ledger);
    printPlanOnce(db);
    std::size_t rows = repo.accountsWithBalances().size();  // opens the file, warms the cache

    sqlite3_int64 current = 0, peak = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &peak, 1);
    const sqlite3_int64 before = current;
    for (auto _ : state) {
        auto list = repo.accountsWithBalances();
        rows = list.size();
        benchmark::DoNotOptimize(list);
    }
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &peak, 0);
    state.counters["accounts"] = static_cast<double>(rows);
    state.counters["sqlite_peak_extra_KiB"] = static_cast<double>(peak - before) / 1024.0;
}
BENCHMARK(BM_AccountsWithBalances)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Drops the two covering indexes of the balances query on an open file, for the comparisons below;
// the next opening makes them again.
void dropCoveringIndexes(BooksDatabase& db) {
    db.customStatement("DROP INDEX idx_tx_voided_dest_id", {}, {});
    db.customStatement("DROP INDEX idx_tx_voided_source_id", {}, {});
}

// For comparison only, on a copy of the same books: the same query without the two covering
// indexes, where the engine reads every non-voided entry through idx_tx_voided and sorts it for
// each GROUP BY.
void BM_AccountsWithBalancesWithoutCoveringIndexes(benchmark::State& state) {
    kebro::bench::BooksFile& base = booksWith(static_cast<int>(state.range(0)));
    const std::string copy = base.folder() + "/copy.sqlite";
    kebro::bench::copyFile(base.path(), copy);
    BooksDatabase db(EncryptedConnection(kPassword, copy));
    dropCoveringIndexes(db);
    TigerBeetleClient ledger;
    DataBridgeRepository repo(db, ledger);
    repo.accountsWithBalances();

    sqlite3_int64 current = 0, peak = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &peak, 1);
    const sqlite3_int64 before = current;
    for (auto _ : state) benchmark::DoNotOptimize(repo.accountsWithBalances());
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &peak, 0);
    state.counters["sqlite_peak_extra_KiB"] = static_cast<double>(peak - before) / 1024.0;
    db.closeDatabase();
    for (const char* suffix : {"", "-wal", "-shm"}) g_remove((copy + suffix).c_str());
}
BENCHMARK(BM_AccountsWithBalancesWithoutCoveringIndexes)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// recordTransactionBatch of n entries on fresh books with 200 accounts: accounts read once, the
// ledger posted in chunks of 100, then all rows in one insert-or-replace transaction. For comparison
// only, `cacheKiB` other than 0 sets the page cache (2048 is the engine's default, with which the
// inserts into the entry indexes miss the cache and decrypt pages again), and `covering` 0 drops the
// balances query's two covering indexes, which every insert also maintains.
void BM_RecordTransactionBatch(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::int64_t cacheKiB = state.range(1);
    const bool covering = state.range(2) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto books = std::make_unique<kebro::bench::BooksFile>(0);
        auto db = std::make_unique<BooksDatabase>(EncryptedConnection(kPassword, books->path()));
        if (cacheKiB > 0) db->customStatement("PRAGMA cache_size = -" + std::to_string(cacheKiB), {}, {});
        if (!covering) dropCoveringIndexes(*db);
        TigerBeetleClient ledger;
        DataBridgeRepository repo(*db, ledger);
        std::vector<TransactionsCompanion> entries =
            kebro::bench::asCompanions(books->ids(), kebro::bench::generateEntries(static_cast<std::size_t>(n), 7));
        state.ResumeTiming();

        runSync(repo.recordTransactionBatch(std::move(entries)));

        state.PauseTiming();
        db->closeDatabase();
        db.reset();
        books.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RecordTransactionBatch)
    ->ArgNames({"entries", "cacheKiB", "covering"})
    ->Args({10'000, 0, 1})
    ->Args({100'000, 0, 1})
    ->Args({100'000, 0, 0})
    ->Args({100'000, 2'048, 1})
    ->Args({100'000, 2'048, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// recordTransactionBatch of `entries` new entries into books that already hold `existing` ones (a
// fresh copy of the same generated file each time): the indexes are as large as the books, and only
// the page cache keeps the inserts from reading and decrypting them again and again.
void BM_BatchIntoExistingBooks(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    kebro::bench::BooksFile& base = booksWith(static_cast<int>(state.range(1)));
    const std::string copy = base.folder() + "/batch.sqlite";
    for (auto _ : state) {
        state.PauseTiming();
        kebro::bench::copyFile(base.path(), copy);
        auto db = std::make_unique<BooksDatabase>(EncryptedConnection(kPassword, copy));
        db->getAllAccounts();  // the opening is not what is measured
        TigerBeetleClient ledger;
        DataBridgeRepository repo(*db, ledger);
        std::vector<TransactionsCompanion> entries =
            kebro::bench::asCompanions(base.ids(), kebro::bench::generateEntries(n, 7));
        state.ResumeTiming();

        runSync(repo.recordTransactionBatch(std::move(entries)));

        state.PauseTiming();
        db->closeDatabase();
        db.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) g_remove((copy + suffix).c_str());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_BatchIntoExistingBooks)
    ->ArgNames({"entries", "existing"})
    ->Args({100'000, 100'000})
    ->Args({100'000, 1'000'000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
