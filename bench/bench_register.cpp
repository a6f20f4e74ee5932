// The journal register at scale: books of 1,000,000 entries over 200 accounts, one of which holds
// 100,000 of them. The first page and "Load All" through the account query, then the rows computed
// from the loaded entries and a search keystroke over them.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <memory>
#include <string>

#include "register/journal_register_model.h"
#include "store/books_database.h"

namespace {

using kebro::journal::EntryList;
using kebro::journal::JournalRegisterPageState;
using kebro::journal::RegisterSources;
using kebro::store::AccountsCompanion;
using kebro::store::BooksBatch;
using kebro::store::BooksDatabase;
using kebro::store::EncryptedConnection;
using kebro::store::TransactionsCompanion;

constexpr int kEntries = 1'000'000;
constexpr int kAccounts = 200;
constexpr const char* kPassword = "bench password";

struct Books {
    std::string dir;
    std::string path;
    std::int64_t busy = 0;

    Books() {
        gchar* made = g_dir_make_tmp("kebro-bench-register-XXXXXX", nullptr);
        dir = made;
        g_free(made);
        path = dir + "/sorvane_kebro.sqlite";
        BooksDatabase db(EncryptedConnection(kPassword, path));
        std::vector<std::int64_t> accounts;
        for (int i = 0; i < kAccounts; ++i) {
            accounts.push_back(db.insert(AccountsCompanion::insert(1000 + i, "Account " + std::to_string(i),
                                                                   i % 4 == 0 ? "expense" : "asset")));
        }
        busy = accounts[0];
        auto categories = db.allCategories();
        const std::int64_t start = 1'500'000'000;
        constexpr int kChunk = 100'000;
        for (int from = 0; from < kEntries; from += kChunk) {
            db.batch([&](BooksBatch& b) {
                for (int i = from; i < from + kChunk; ++i) {
                    // Every tenth entry is the busy account's, on either side; the rest spread over
                    // the other 199.
                    std::int64_t source = accounts[1 + static_cast<std::size_t>(i % (kAccounts - 1))];
                    std::int64_t destination = accounts[1 + static_cast<std::size_t>((i * 7 + 3) % (kAccounts - 1))];
                    if (i % 10 == 0) (i % 20 == 0 ? source : destination) = busy;
                    b.insert(TransactionsCompanion::insert(
                        i + 1, source, destination, 100 + (i * 37) % 100'000,
                        kebro::sql::fromUnixSeconds(start + (i / 3) * 600L), "Payee " + std::to_string(i % 500),
                        {.categoryId = categories[static_cast<std::size_t>(i) % categories.size()].id,
                         .memo = "memo " + std::to_string(i % 97),
                         .voided = i % 50 == 0}));
                }
            });
        }
        db.closeDatabase();
    }
    ~Books() {
        for (const char* suffix : {"", "-wal", "-shm"}) g_remove((path + suffix).c_str());
        g_rmdir(dir.c_str());
    }
};

Books& books() {
    static Books b;
    return b;
}

struct OpenBooks {
    BooksDatabase db{EncryptedConnection(kPassword, books().path)};
    OpenBooks() { db.visibleAccounts(); }
};

OpenBooks& openBooks() {
    static OpenBooks o;
    return o;
}

kebro::store::Account busyAccount() { return *openBooks().db.getAccountById(books().busy); }

// The first page: the newest 500 entries and the one that tells more exist.
void BM_FirstPage(benchmark::State& state) {
    auto& db = openBooks().db;
    for (auto _ : state) {
        auto rows = db.accountTransactions(books().busy, 501);
        if (rows.size() != 501) state.SkipWithError("wrong number of entries");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond);

// "Load All": up to 100,001 entries of the account.
void BM_LoadAll(benchmark::State& state) {
    auto& db = openBooks().db;
    for (auto _ : state) {
        auto rows = db.accountTransactions(books().busy, 100'001);
        if (rows.size() != 100'000) state.SkipWithError("wrong number of entries");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_LoadAll)->Unit(benchmark::kMillisecond)->Iterations(5);

RegisterSources loadedSources() {
    auto& db = openBooks().db;
    RegisterSources s;
    s.entries = std::make_shared<const EntryList>(db.accountTransactions(books().busy, 100'000));
    s.categories = std::make_shared<const kebro::journal::CategoryList>(db.allCategories());
    s.accounts = std::make_shared<const kebro::journal::AccountList>();
    s.currentBalance = 123'456;
    return s;
}

// The rows of 100,000 loaded entries, from nothing cached: balances, search index, sort.
void BM_ComputeRows100k(benchmark::State& state) {
    const RegisterSources sources = loadedSources();
    const auto account = busyAccount();
    for (auto _ : state) {
        JournalRegisterPageState page;
        if (state.range(0) == 1) page.toggleRegisterSort("payee");
        benchmark::DoNotOptimize(page.computeRegisterRows(sources, account).size());
    }
}
BENCHMARK(BM_ComputeRows100k)->ArgName("date0_payee1")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// One keystroke in the search field over 100,000 loaded entries.
void BM_SearchKeystroke100k(benchmark::State& state) {
    const RegisterSources sources = loadedSources();
    const auto account = busyAccount();
    JournalRegisterPageState page;
    page.computeRegisterRows(sources, account);
    // Two texts in turn, so every keystroke misses the row cache as typing does.
    const char* typed[] = {"payee 1", "payee 12"};
    std::size_t next = 0;
    for (auto _ : state) {
        page.setRegisterSearchText(typed[next++ % 2]);
        benchmark::DoNotOptimize(page.computeRegisterRows(sources, account).size());
    }
}
BENCHMARK(BM_SearchKeystroke100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
