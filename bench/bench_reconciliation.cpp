// Reconciliation at scale: books where one account holds 10,000 or 100,000 unreconciled entries
// (among a tenth as many entries of other accounts). The candidate query of the page's stream, the
// classification of the delivered entries, the cleared totals with every listed entry ticked, and
// Finish of 10,000 ticked entries (the plan and the one marking transaction).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "bench/generated_books.h"
#include "register/reconciliation_checklist.h"
#include "register/reconciliation_model.h"
#include "store/books_database.h"

namespace {

using kebro::journal::EntryList;
using kebro::store::BooksDatabase;
using kebro::store::EncryptedConnection;

// Far beyond every generated date, so every entry of the account is a candidate.
constexpr std::int64_t kDayEnd = 1'900'000'000;

struct ReconciliationBooks {
    explicit ReconciliationBooks(std::size_t accountEntries) : file(0) {
        db = std::make_unique<BooksDatabase>(EncryptedConnection(kebro::bench::kBenchPassword, file.path()));
        auto entries = kebro::bench::generateEntries(accountEntries + accountEntries / 10);
        // The first entries all touch the first account, on one side or the other; the rest stay
        // between other accounts.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto& e = entries[i];
            e.reconciled = false;
            e.voided = false;
            if (i < accountEntries) {
                if (i % 3 == 0) e.destination = 0;
                else e.source = 0;
                if (e.source == e.destination) e.destination = 1;
            } else {
                if (e.source == 0) e.source = 2;
                if (e.destination == 0) e.destination = 3;
            }
        }
        kebro::bench::addEntries(*db, file.ids(), entries);
        account = file.ids().accounts.front();
        categories = db->allCategories();
    }
    kebro::bench::BooksFile file;
    std::unique_ptr<BooksDatabase> db;
    std::int64_t account = 0;
    kebro::journal::CategoryList categories;
};

ReconciliationBooks& books(std::size_t accountEntries) {
    static std::map<std::size_t, std::unique_ptr<ReconciliationBooks>> made;
    auto& b = made[accountEntries];
    if (!b) b = std::make_unique<ReconciliationBooks>(accountEntries);
    return *b;
}

// Every candidate of the account listed and ticked, as "Select All" leaves the page.
struct TickedPage {
    explicit TickedPage(ReconciliationBooks& b)
        : entries(kebro::journal::reconciliationTransactions(*b.db, b.account, kDayEnd)),
          page(*b.db->getAccountById(b.account), kebro::sql::nowInSeconds()),
          names(b.categories),
          buckets(kebro::journal::classifyEntries(entries, b.account, names)),
          listed(kebro::journal::listedEntries(entries, buckets, page)) {
        kebro::journal::selectAllListed(page, listed);
    }
    EntryList entries;
    kebro::journal::ReconciliationPageState page;
    kebro::journal::ReconciliationCategories names;
    kebro::journal::EntryBuckets buckets;
    kebro::journal::ListedEntries listed;
};

void BM_ReconciliationQuery(benchmark::State& state) {
    auto& b = books(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto rows = kebro::journal::reconciliationTransactions(*b.db, b.account, kDayEnd);
        if (rows.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("wrong number of entries");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ReconciliationQuery)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Each delivered entry put in its statement bucket, as the page does once per delivery.
void BM_ClassifyEntries(benchmark::State& state) {
    auto& b = books(static_cast<std::size_t>(state.range(0)));
    const TickedPage t(b);
    for (auto _ : state) benchmark::DoNotOptimize(kebro::journal::classifyEntries(t.entries, b.account, t.names));
}
BENCHMARK(BM_ClassifyEntries)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Every listed entry ticked and summed into its bucket, as each tick and keystroke does.
void BM_ComputeClearedTotals(benchmark::State& state) {
    auto& b = books(static_cast<std::size_t>(state.range(0)));
    const TickedPage t(b);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kebro::journal::computeClearedTotals(t.listed, t.page.clearedIds, "1,234.56", "987.65"));
    }
}
BENCHMARK(BM_ComputeClearedTotals)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Finish of 10,000 ticked entries: the plan (totals recomputed, the ids to mark) and the marking.
void BM_Finish10k(benchmark::State& state) {
    auto& b = books(10'000);
    const TickedPage t(b);
    for (auto _ : state) {
        const auto plan = kebro::journal::planFinishReconciliation(t.page, t.listed);
        kebro::journal::markEntriesReconciled(*b.db, plan.idsToMark);
        state.PauseTiming();
        kebro::journal::clearReconciledMarks(*b.db, b.account);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Finish10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
