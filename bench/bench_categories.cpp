// The category pickers at scale: the search picker's flat list and one filter keystroke, and the
// cascade's option lists, over trees of 200 and 2,000 categories five levels deep.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "accounts/category_cascade_model.h"
#include "accounts/category_search_picker_model.h"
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

}  // namespace

BENCHMARK_MAIN();
