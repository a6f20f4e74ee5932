// The category screens at scale: the search picker's flat list and one filter keystroke, the
// cascade's option lists and the manager's four tabs, over trees of 200 and 2,000 categories five
// levels deep; and deleting a 500-category subtree from books of 100,000 and 1,000,000 entries.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <cstdio>

#include "accounts/category_cascade_model.h"
#include "accounts/category_deletion.h"
#include "accounts/category_manager_model.h"
#include "bench/generated_books.h"
#include "accounts/category_search_picker_model.h"
#include "platform/async/task.h"
#include "store/data_bridge_repository.h"
#include "store/rows.h"

namespace {

using kebro::store::Category;

// `count` categories in five levels: every fifth one at the top, each other one under a category
// of the level above, names and types varied.
std::vector<Category> categoryTree(int count) {
    static const char* const kTypes[] = {"expense", "income", "transfer"};
    static const char* const kWords[] = {"Fuel", "Rent", "Salary", "Groceries", "Utilities", "Travel", "Gifts"};
    std::vector<Category> out;
    std::vector<std::vector<std::int64_t>> byDepth(5);
    for (int i = 0; i < count; ++i) {
        Category c;
        c.id = i + 1;
        c.name = std::string(kWords[i % 7]) + " " + std::to_string(i);
        c.type = kTypes[(i / 5) % 3];
        c.color = i % 11 == 0 ? "#bad" : "#6366f1";
        const int depth = i % 5;
        if (depth > 0) {
            const auto& parents = byDepth[std::size_t(depth - 1)];
            c.parentCategoryId = parents[std::size_t(i / 5) % parents.size()];
        }
        byDepth[std::size_t(depth)].push_back(c.id);
        out.push_back(std::move(c));
    }
    return out;
}

void BM_FlattenCategoryTree(benchmark::State& state) {
    const auto all = categoryTree(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kebro::accounts::flattenCategoryTree(all));
}
BENCHMARK(BM_FlattenCategoryTree)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state) {
    const auto all = categoryTree(int(state.range(0)));
    kebro::accounts::CategorySearchPickerState picker(all);
    bool flip = false;
    for (auto _ : state) {
        picker.setSearchText(flip ? "fu" : "fue");
        benchmark::DoNotOptimize(picker.createLineName());
        flip = !flip;
    }
}
BENCHMARK(BM_SearchKeystroke)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_CascadeOptionLists(benchmark::State& state) {
    const auto all = categoryTree(int(state.range(0)));
    kebro::accounts::CategoryCascadeState cascade;
    // A third-level category, so all three fields are drawn.
    cascade.update(all[2].id, all);
    for (auto _ : state) benchmark::DoNotOptimize(cascade.fields("Category"));
}
BENCHMARK(BM_CascadeOptionLists)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_CascadeUpdate(benchmark::State& state) {
    const auto all = categoryTree(int(state.range(0)));
    kebro::accounts::CategoryCascadeState cascade;
    for (auto _ : state) {
        cascade.update(all[2].id, all);
        benchmark::DoNotOptimize(cascade.fields("Category"));
    }
}
BENCHMARK(BM_CascadeUpdate)->Arg(2000)->Unit(benchmark::kMillisecond);

// One redraw of the manager: all four tabs, without a filter and with one.
void BM_ManagerRedraw(benchmark::State& state) {
    const auto all = categoryTree(int(state.range(0)));
    const std::string filter = state.range(1) ? "fu" : "";
    for (auto _ : state) {
        for (const auto& tab : kebro::accounts::managerTabs())
            benchmark::DoNotOptimize(kebro::accounts::buildCategoryTreeView(all, tab.type, filter));
    }
}
BENCHMARK(BM_ManagerRedraw)->Args({200, 0})->Args({2000, 0})->Args({2000, 1})->Unit(benchmark::kMillisecond);

// Deleting a generated top-level category with 500 categories added beneath it, five levels deep,
// on a fresh copy of the books each time; its own entries are uncategorised on the way.
void BM_DeleteSubtree(benchmark::State& state) {
    using kebro::store::BooksDatabase;
    using kebro::store::EncryptedConnection;
    kebro::bench::BooksFile file(std::size_t(state.range(0)));
    const std::string copy = file.folder() + "/copy.sqlite";
    const std::int64_t top = file.ids().categories.front();
    for (auto _ : state) {
        state.PauseTiming();
        kebro::bench::copyFile(file.path(), copy);
        {
            BooksDatabase db(EncryptedConnection(kebro::bench::kBenchPassword, copy));
            db.transaction([&] {
                std::vector<std::int64_t> level{top};
                for (int added = 0; added < 500;) {
                    std::vector<std::int64_t> next;
                    for (std::int64_t parent : level) {
                        for (int k = 0; k < 5 && added < 500; ++k, ++added) {
                            auto row = kebro::store::CategoriesCompanion::insert("Sub " + std::to_string(added));
                            row.parentCategoryId = parent;
                            next.push_back(db.insert(row));
                        }
                    }
                    level = std::move(next);
                }
            });
            kebro::store::TigerBeetleClient ledger;
            kebro::store::DataBridgeRepository repository(db, ledger);
            state.ResumeTiming();
            benchmark::DoNotOptimize(kebro::runSync(kebro::accounts::deleteCategoryWithDescendants(repository, top)));
            state.PauseTiming();
            db.closeDatabase();
        }
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((copy + suffix).c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteSubtree)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
