// The journal repository at scale, on generated keyed books with 200 accounts: the balances query behind
// accountsWithBalancesProvider at 100,000 and 1,000,000 entries, and recordTransactionBatch of
// 10,000 and 100,000 entries (ledger postings and the one insert transaction), and such a
// batch into books of 100,000 and 1,000,000 entries against the engine's own plain INSERT ... SELECT.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/generated_books.h"
#include "platform/async/task.h"
#include "store/books_database.h"
#include "store/data_bridge_repository.h"
#include "store/flow_sums.h"
#include "platform/format.h"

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

// The balances as the stream's first delivery reads them (`counted` 0: the sums the books keep),
// and, for comparison, the balances query counting every entry (`counted` 1), on an open file. The
// counters give the engine's peak heap during one run and the rows delivered, which stay the same
// whatever the number of entries.
void BM_AccountsWithBalances(benchmark::State& state) {
    kebro::bench::BooksFile& books = booksWith(static_cast<int>(state.range(0)));
    const bool counted = state.range(1) != 0;
    BooksDatabase db(EncryptedConnection(kPassword, books.path()));
    printPlanOnce(db);
    const std::string ns = kebro::store::kProgramNamespace;
    auto read = [&] {
        return counted ? kebro::store::countAccountsWithBalances(db, ns) : kebro::store::queryAccountsWithBalances(db, ns);
    };
    std::size_t rows = read().size();  // opens the file, warms the cache

    sqlite3_int64 current = 0, peak = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &peak, 1);
    const sqlite3_int64 before = current;
    for (auto _ : state) {
        auto list = read();
        rows = list.size();
        benchmark::DoNotOptimize(list);
    }
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &peak, 0);
    state.counters["accounts"] = static_cast<double>(rows);
    state.counters["sqlite_peak_extra_KiB"] = static_cast<double>(peak - before) / 1024.0;
}
BENCHMARK(BM_AccountsWithBalances)
    ->ArgNames({"entries", "counted"})
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The stream's first delivery after the unlock: a repository made on open books, its triggers set
// and the stored sums read once.
void BM_FirstDelivery(benchmark::State& state) {
    kebro::bench::BooksFile& books = booksWith(static_cast<int>(state.range(0)));
    BooksDatabase db(EncryptedConnection(kPassword, books.path()));
    kebro::store::queryAccountsWithBalances(db, kebro::store::kProgramNamespace);  // opens the file, warms the cache
    TigerBeetleClient ledger;
    for (auto _ : state) {
        DataBridgeRepository repo(db, ledger);
        benchmark::DoNotOptimize(repo.accountsWithBalances());
    }
}
BENCHMARK(BM_FirstDelivery)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The stream's delivery after one new entry (recorded through the repository, not timed): the kept
// figures moved by the entry, no query over the books.
void BM_DeliveryAfterOneNewEntry(benchmark::State& state) {
    kebro::bench::BooksFile& books = booksWith(static_cast<int>(state.range(0)));
    BooksDatabase db(EncryptedConnection(kPassword, books.path()));
    TigerBeetleClient ledger;
    DataBridgeRepository repo(db, ledger);
    repo.accountsWithBalances();
    const auto& accounts = books.ids().accounts;
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++n;
        runSync(repo.recordTransaction(1'234 + n, kebro::sql::fromUnixSeconds(1'700'000'000), accounts[n % 7],
                                       std::nullopt, "One more", accounts[n % 11 + 7]));
        state.ResumeTiming();
        auto list = repo.accountsWithBalances();
        benchmark::DoNotOptimize(list);
    }
    if (repo.keptBalances().lastDeliveryQueried()) state.SkipWithError("the delivery ran the query");
}
BENCHMARK(BM_DeliveryAfterOneNewEntry)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The reconciliation page's two figures and the register's balance of an account outside the
// namespace, each for the busiest account (a fifth of the entries and more) and for a typical one,
// as the program runs them and, for comparison only (`old` 1), as they read before they were split
// by side: their planner walked the voided flag's index over every entry.
void BM_OneAccountQueries(benchmark::State& state) {
    kebro::bench::BooksFile& books = booksWith(static_cast<int>(state.range(0)));
    static const std::vector<std::pair<const char*, const char*>> queries{
        {kebro::store::kLastReconciledDateSql,
         "SELECT MAX(date) AS max_date FROM transactions WHERE reconciled = 1 AND voided = 0 AND (source_account_id = ?1 "
         "OR destination_account_id = ?1)"},
        {kebro::store::kReconciledSidesSql,
         "SELECT COALESCE(SUM(CASE WHEN destination_account_id = ?1 THEN amount ELSE -amount END), 0) AS total_cents "
         "FROM transactions WHERE reconciled = 1 AND voided = 0 AND (source_account_id = ?1 OR "
         "destination_account_id = ?1)"},
        {kebro::store::kAccountSumsSql,
         "SELECT COALESCE(SUM(CASE WHEN destination_account_id = ?1 THEN amount ELSE 0 END), 0) AS debits, "
         "COALESCE(SUM(CASE WHEN source_account_id = ?1 THEN amount ELSE 0 END), 0) AS credits FROM transactions "
         "WHERE voided = 0 AND (source_account_id = ?1 OR destination_account_id = ?1)"},
    };
    const auto& [now, before] = queries.at(static_cast<std::size_t>(state.range(1)));
    const std::int64_t account = state.range(2) == 0 ? books.busiestAccount() : books.ids().accounts.at(100);
    BooksDatabase db(EncryptedConnection(kPassword, books.path()));
    const std::string sql = state.range(3) == 0 ? now : before;
    db.customSelect(sql, {kebro::sql::Value{account}});
    for (auto _ : state) benchmark::DoNotOptimize(db.customSelect(sql, {kebro::sql::Value{account}}));
}
BENCHMARK(BM_OneAccountQueries)
    ->ArgNames({"entries", "lastDate0_reconciled1_sums2", "busiest0_typical1", "old"})
    ->ArgsProduct({{1'000'000}, {0, 1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The last reconciled date of the busiest account after every one of its entries lost its reconciled
// mark (on a copy of the books): as the program reads it, and, for comparison only (`old` 1), as it
// read before the reconciled indexes held the date, walking the account's every entry newest first.
void BM_LastReconciledDateWithoutReconciledEntry(benchmark::State& state) {
    kebro::bench::BooksFile& base = booksWith(static_cast<int>(state.range(0)));
    const std::string copy = base.folder() + "/unreconciled.sqlite";
    kebro::bench::copyFile(base.path(), copy);
    const std::int64_t account = base.busiestAccount();
    {
        BooksDatabase db(EncryptedConnection(kPassword, copy));
        db.customStatement("UPDATE transactions SET reconciled = 0 WHERE source_account_id = ?1 OR "
                           "destination_account_id = ?1",
                           {kebro::sql::Value{account}}, {});
        db.closeDatabase();
    }
    const std::string sql =
        state.range(1) == 0 ? std::string(kebro::store::kLastReconciledDateSql)
                            : "SELECT MAX(d) AS max_date FROM (SELECT (SELECT date FROM transactions WHERE "
                              "source_account_id = ?1 AND +reconciled = 1 AND +voided = 0 ORDER BY date DESC LIMIT 1) "
                              "AS d UNION ALL SELECT (SELECT date FROM transactions WHERE destination_account_id = ?1 "
                              "AND +reconciled = 1 AND +voided = 0 ORDER BY date DESC LIMIT 1))";
    {
        BooksDatabase db(EncryptedConnection(kPassword, copy));
        db.customSelect(sql, {kebro::sql::Value{account}});
        for (auto _ : state) benchmark::DoNotOptimize(db.customSelect(sql, {kebro::sql::Value{account}}));
        db.closeDatabase();
    }
    for (const char* suffix : {"", "-wal", "-shm"}) g_remove((copy + suffix).c_str());
}
BENCHMARK(BM_LastReconciledDateWithoutReconciledEntry)
    ->ArgNames({"entries", "old"})
    ->ArgsProduct({{1'000'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A period's figures from the books' own sums: revenue and expenses by category for a month (`span`
// 0) and a year (1), the list of years (2) and the month's newest 500 entries (3), on the 1M books.
void BM_PeriodSums(benchmark::State& state) {
    kebro::bench::BooksFile& books = booksWith(static_cast<int>(state.range(0)));
    BooksDatabase db(EncryptedConnection(kPassword, books.path()));
    const kebro::store::DateSpan month{kebro::format::localUnixSeconds(2024, 6, 1),
                                       kebro::format::localUnixSeconds(2024, 6, 30, 23, 59, 59)};
    const kebro::store::DateSpan year{kebro::format::localUnixSeconds(2024, 1, 1),
                                      kebro::format::localUnixSeconds(2024, 12, 31, 23, 59, 59)};
    const std::string ns = kebro::store::kProgramNamespace;
    const auto run = [&] {
        switch (state.range(1)) {
            case 0: benchmark::DoNotOptimize(kebro::store::flowSumsByCategory(db, ns, month)); break;
            case 1: benchmark::DoNotOptimize(kebro::store::flowSumsByCategory(db, ns, year)); break;
            case 2: benchmark::DoNotOptimize(kebro::store::entryYears(db)); break;
            default: benchmark::DoNotOptimize(kebro::store::entriesInSpan(db, month, 500)); break;
        }
    };
    run();
    for (auto _ : state) run();
}
BENCHMARK(BM_PeriodSums)
    ->ArgNames({"entries", "month0_year1_years2_entries3"})
    ->ArgsProduct({{1'000'000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

// Drops the two covering indexes of the balances query on an open file, for the comparisons below;
// the next opening makes them again.
void dropCoveringIndexes(BooksDatabase& db) {
    db.customStatement("DROP INDEX idx_tx_voided_dest_id", {}, {});
    db.customStatement("DROP INDEX idx_tx_voided_source_id", {}, {});
}

// For comparison only, on a copy of the same books: the balances query counting every entry
// without the two covering indexes, where the engine reads every non-voided entry through idx_tx_voided and sorts it for
// each GROUP BY.
void BM_AccountsWithBalancesWithoutCoveringIndexes(benchmark::State& state) {
    kebro::bench::BooksFile& base = booksWith(static_cast<int>(state.range(0)));
    const std::string copy = base.folder() + "/copy.sqlite";
    kebro::bench::copyFile(base.path(), copy);
    BooksDatabase db(EncryptedConnection(kPassword, copy));
    dropCoveringIndexes(db);
    const std::string ns = kebro::store::kProgramNamespace;
    kebro::store::countAccountsWithBalances(db, ns);

    sqlite3_int64 current = 0, peak = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &peak, 1);
    const sqlite3_int64 before = current;
    for (auto _ : state) benchmark::DoNotOptimize(kebro::store::countAccountsWithBalances(db, ns));
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &peak, 0);
    state.counters["sqlite_peak_extra_KiB"] = static_cast<double>(peak - before) / 1024.0;
    db.closeDatabase();
    for (const char* suffix : {"", "-wal", "-shm"}) g_remove((copy + suffix).c_str());
}
BENCHMARK(BM_AccountsWithBalancesWithoutCoveringIndexes)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// recordTransactionBatch of n entries on fresh books with 200 accounts: accounts read once, the
// ledger posted in chunks of 100, then all rows in one insert transaction. For comparison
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

// The same rows as the program's batch, put aside in a temporary table of the same columns, so that
// the engine's own cost of writing them can be timed alone. Answers the columns the program's
// statements carry (the engine fills the others with their defaults, as it does for the program).
std::string stageRows(BooksDatabase& db, const std::vector<TransactionsCompanion>& entries) {
    db.customStatement("CREATE TEMP TABLE staged AS SELECT * FROM main.transactions WHERE 0", {}, {});
    const std::string target = kebro::sql::quoteIdentifier("transactions");
    std::string columns;
    db.transaction([&] {
        for (const TransactionsCompanion& e : entries) {
            kebro::sql::BuiltStatement insert = kebro::sql::buildInsert(TransactionsCompanion::definition(), e.toColumns());
            if (columns.empty()) {
                const std::size_t open = insert.sql.find('(');
                columns = insert.sql.substr(open + 1, insert.sql.find(')') - open - 1);
            }
            insert.sql.replace(insert.sql.find(target), target.size(), "temp.staged");
            db.customStatement(insert.sql, insert.args, {});
        }
    });
    return columns;
}

// The processor time this thread has used: on a machine others load, the wall clock also counts
// the time spent waiting for a processor.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The staged rows written by one plain INSERT ... SELECT into the books, with the page cache the
// batch borrows: what the engine takes for the table and its indexes, the program's floor. Adds
// the processor time it took to `cpu`.
double rawInsertSeconds(BooksDatabase& db, std::size_t rows, const std::string& columns, double& cpu) {
    const double cpuStart = threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    db.withLargerPageCache(static_cast<std::int64_t>(rows) * 2, [&] {
        db.transaction([&] {
            db.customStatement("INSERT INTO main.transactions (" + columns + ") SELECT " + columns + " FROM temp.staged",
                               {}, {});
        });
    });
    cpu += threadCpuSeconds() - cpuStart;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// recordTransactionBatch of `entries` new entries into books that already hold `existing` ones (a
// fresh copy of the same generated file each time), with the new dates spread over the books' five
// years (`after` 0) or all after the existing entries (`after` 1, as a new statement lands). Each
// iteration also writes the same rows by one plain INSERT ... SELECT into another fresh copy: the
// counters give both times and the program's ratio to the engine's, by the wall clock and by the
// processor time the thread used; one untimed round of both comes first.
void BM_BatchIntoExistingBooks(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    kebro::bench::BooksFile& base = booksWith(static_cast<int>(state.range(1)));
    const bool after = state.range(2) != 0;
    const std::string copy = base.folder() + "/batch.sqlite";
    auto removeCopy = [&] {
        for (const char* suffix : {"", "-wal", "-shm"}) g_remove((copy + suffix).c_str());
    };
    auto newEntries = [&] {
        auto generated = after ? kebro::bench::generateEntries(n, 7, kebro::bench::Spread{30})
                               : kebro::bench::generateEntries(n, 7);
        // A year on from the last days of the books: after every existing entry.
        if (after)
            for (auto& e : generated) e.date += 366 * 86'400;
        return kebro::bench::asCompanions(base.ids(), generated);
    };
    // One program batch and one raw insert, each on a fresh copy; adds the processor time each took.
    auto runOnce = [&](double& programCpu, double& rawCpu) -> std::pair<double, double> {
        kebro::bench::copyFile(base.path(), copy);
        double program = 0;
        {
            BooksDatabase db(EncryptedConnection(kPassword, copy));
            db.getAllAccounts();  // the opening is not what is measured
            TigerBeetleClient ledger;
            DataBridgeRepository repo(db, ledger);
            // As in the program, whose balances stream has run since the unlock.
            repo.accountsWithBalances();
            std::vector<TransactionsCompanion> entries = newEntries();
            const double cpuStart = threadCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            runSync(repo.recordTransactionBatch(std::move(entries)));
            program = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            programCpu += threadCpuSeconds() - cpuStart;
            db.closeDatabase();
        }
        removeCopy();
        kebro::bench::copyFile(base.path(), copy);
        double raw = 0;
        {
            BooksDatabase db(EncryptedConnection(kPassword, copy));
            kebro::store::queryAccountsWithBalances(db, kebro::store::kProgramNamespace);  // the same pages read
            const std::string columns = stageRows(db, newEntries());
            raw = rawInsertSeconds(db, n, columns, rawCpu);
            db.closeDatabase();
        }
        removeCopy();
        return {program, raw};
    };
    // Untimed, so that the memory the borrowed page cache first takes from the system is not
    // charged to the side that happens to run first (the program's).
    {
        double ignored = 0;
        runOnce(ignored, ignored);
    }
    double programTotal = 0;
    double rawTotal = 0;
    double programCpu = 0;
    double rawCpu = 0;
    for (auto _ : state) {
        const auto [program, raw] = runOnce(programCpu, rawCpu);
        programTotal += program;
        rawTotal += raw;
        state.SetIterationTime(program);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["program_ms"] = programTotal / iterations * 1000;
    state.counters["raw_ms"] = rawTotal / iterations * 1000;
    state.counters["ratio"] = rawTotal > 0 ? programTotal / rawTotal : 0;
    state.counters["cpu_ratio"] = rawCpu > 0 ? programCpu / rawCpu : 0;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_BatchIntoExistingBooks)
    ->ArgNames({"entries", "existing", "after"})
    ->Args({100'000, 100'000, 0})
    ->Args({100'000, 100'000, 1})
    ->Args({100'000, 1'000'000, 0})
    ->Args({100'000, 1'000'000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
