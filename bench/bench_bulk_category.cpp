// Re-categorising by payee at scale: generated books of 1,000,000 entries plus 10,000 entries of one
// payee. The query for the payee's other entries (what the prompt counts) and "Update All" over them.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/generated_books.h"
#include "register/bulk_category_update.h"
#include "store/books_database.h"

namespace {

using kebro::journal::BulkOthers;
using kebro::journal::CategoryNames;
using kebro::store::BooksDatabase;
using kebro::store::EncryptedConnection;

constexpr const char* kPayee = "Corner Grocery Bulk";
constexpr std::size_t kPayeeEntries = 10'000;

struct PayeeBooks {
    kebro::bench::BooksFile file{1'000'000};
    BooksDatabase db{EncryptedConnection(kebro::bench::kBenchPassword, file.path())};
    CategoryNames names;
    std::int64_t editedRow = 0;

    PayeeBooks() {
        auto entries = kebro::bench::generateEntries(kPayeeEntries, 7);
        for (auto& entry : entries) entry.payee = kPayee;
        kebro::bench::addEntries(db, file.ids(), entries);
        for (const auto& category : db.allCategories()) names[category.id] = category.name;
        const auto& t = db.transactions();
        editedRow = db.select(t, kebro::sql::equals(t.col("payee"), std::string(kPayee))).front().id;
    }
};

PayeeBooks& books() {
    static PayeeBooks b;
    return b;
}

// The others of the edited entry's payee, sorted into uncategorised and categorised.
void BM_PayeeOthers10kOf1M(benchmark::State& state) {
    auto& b = books();
    for (auto _ : state) {
        BulkOthers others = kebro::journal::findBulkOthers(b.db, kPayee, b.editedRow, b.names);
        if (others.n() != kPayeeEntries - 1) state.SkipWithError("wrong number of other entries");
        benchmark::DoNotOptimize(others);
    }
}
BENCHMARK(BM_PayeeOthers10kOf1M)->Unit(benchmark::kMillisecond);

// "Update All": every entry of the payee gets the new category, in one write. Two categories take
// turns so that every round changes every row.
void BM_UpdateAll10k(benchmark::State& state) {
    auto& b = books();
    const BulkOthers others = kebro::journal::findBulkOthers(b.db, kPayee, b.editedRow, b.names);
    const auto categories = b.db.allCategories();
    std::size_t turn = 0;
    for (auto _ : state) {
        const std::int64_t category = categories[turn++ % 2].id;
        const auto count = kebro::journal::applyBulkCategoryChoice(b.db, kebro::journal::kUpdateAll, kPayee,
                                                                   b.editedRow, category, std::nullopt, others);
        if (!count || *count != kPayeeEntries) state.SkipWithError("not every entry of the payee was chosen");
    }
}
BENCHMARK(BM_UpdateAll10k)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
