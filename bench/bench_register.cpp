// The journal register at scale: generated books of 1,000,000 entries over 200 accounts, the
// busiest of which holds more than 100,000. The first page and "Load All" through the account
// query, then the rows computed from the loaded entries and a search keystroke over them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/generated_books.h"
#include "register/journal_register_model.h"
#include "store/books_database.h"

namespace {

using kebro::journal::EntryList;
using kebro::journal::JournalRegisterPageState;
using kebro::journal::RegisterSources;
using kebro::store::BooksDatabase;
using kebro::store::EncryptedConnection;

// The generated books put a fifth of their entries and more on the first account.
kebro::bench::BooksFile& books() {
    static kebro::bench::BooksFile file(1'000'000);
    return file;
}

struct OpenBooks {
    BooksDatabase db{EncryptedConnection(kebro::bench::kBenchPassword, books().path())};
    OpenBooks() { db.visibleAccounts(); }
};

OpenBooks& openBooks() {
    static OpenBooks o;
    return o;
}

kebro::store::Account busyAccount() { return *openBooks().db.getAccountById(books().busiestAccount()); }

// The first page: the newest 500 entries and the one that tells more exist.
void BM_FirstPage(benchmark::State& state) {
    auto& db = openBooks().db;
    for (auto _ : state) {
        auto rows = db.accountTransactions(books().busiestAccount(), 501);
        if (rows.size() != 501) state.SkipWithError("wrong number of entries");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond);

// "Load All": up to 100,001 entries of the account.
void BM_LoadAll(benchmark::State& state) {
    auto& db = openBooks().db;
    for (auto _ : state) {
        auto rows = db.accountTransactions(books().busiestAccount(), 100'001);
        if (rows.size() != 100'001) state.SkipWithError("the account should hold more than 100,000 entries");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_LoadAll)->Unit(benchmark::kMillisecond)->Iterations(5);

RegisterSources loadedSources() {
    auto& db = openBooks().db;
    RegisterSources s;
    s.entries = std::make_shared<const EntryList>(db.accountTransactions(books().busiestAccount(), 100'000));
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
