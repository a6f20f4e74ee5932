#include "accounts/category_deletion.h"

#include <algorithm>
#include <utility>

namespace kebro::accounts {

namespace {

// Runs `sqlTemplate` (with "(?)" standing for the id list) once per chunk of ids.
void forEachChunk(store::BooksDatabase& database, const std::vector<std::int64_t>& ids, const std::string& before,
                  const std::string& after, const std::set<std::string>& writes) {
    const std::size_t limit = std::size_t(std::clamp<std::int64_t>(database.maxBoundValues(), 1, 900));
    for (std::size_t start = 0; start < ids.size(); start += limit) {
        const std::size_t end = std::min(ids.size(), start + limit);
        std::string marks;
        std::vector<sql::Value> args;
        for (std::size_t i = start; i < end; ++i) {
            marks += i == start ? "?" : ", ?";
            args.emplace_back(ids[i]);
        }
        database.customStatement(before + "(" + marks + ")" + after, args, writes);
    }
}

}  // namespace

std::string deleteCategoryTitle(const std::string& name) { return "Delete Category \"" + name + "\"?"; }

std::string deleteCategoryText(const std::string& name) {
    return "Are you sure you want to delete \"" + name +
           "\"? Any subcategories under it will also be deleted, and assigned transactions will be set to "
           "uncategorized.";
}

std::string categoryRemovedText(const std::string& name) { return "Category \"" + name + "\" removed successfully."; }

std::vector<std::int64_t> storedDeletionSet(store::BooksDatabase& database, std::int64_t categoryId) {
    // UNION (not UNION ALL) keeps each id once, so a loop in the stored links ends the walk.
    const auto rows = database.customSelect(
        "WITH RECURSIVE beneath(id) AS (SELECT id FROM categories WHERE id = ? "
        "UNION SELECT c.id FROM categories c JOIN beneath b ON c.parent_category_id = b.id) "
        "SELECT id FROM beneath",
        {categoryId});
    std::vector<std::int64_t> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        if (auto id = row.integer("id")) out.push_back(*id);
    // The category itself first.
    const auto self = std::find(out.begin(), out.end(), categoryId);
    if (self != out.end()) std::rotate(out.begin(), self, self + 1);
    return out;
}

void deleteCategoryCascade(store::BooksDatabase& database, const std::vector<std::int64_t>& deletionSet) {
    forEachChunk(database, deletionSet, "UPDATE transactions SET category_id = NULL WHERE category_id IN ", "",
                 {"transactions"});
    forEachChunk(database, deletionSet, "DELETE FROM payee_rules WHERE category_id IN ", "", {"payee_rules"});
    forEachChunk(database, deletionSet, "UPDATE categories SET parent_category_id = NULL WHERE id IN ", "",
                 {"categories"});
    forEachChunk(database, deletionSet, "DELETE FROM categories WHERE id IN ", "", {"categories"});
}

std::vector<std::int64_t> deleteCategoryWithDescendants(store::BooksDatabase& database, std::int64_t categoryId) {
    std::vector<std::int64_t> deleted;
    database.transaction([&] {
        deleted = storedDeletionSet(database, categoryId);
        deleteCategoryCascade(database, deleted);
    });
    return deleted;
}

Task<void> deleteCategory(store::Category category, CategoryDeletionUi ui) {
    std::string title = deleteCategoryTitle(category.name);
    std::string text = deleteCategoryText(category.name);
    Task<bool> confirmation = ui.confirm(std::move(title), std::move(text));
    const bool confirmed = co_await std::move(confirmation);
    if (!confirmed) co_return;
    deleteCategoryWithDescendants(ui.database(), category.id);
    if (ui.stillShown && ui.stillShown() && ui.showMessage)
        ui.showMessage(categoryRemovedText(category.name), widgets::colours::green, 2000);
}

}  // namespace kebro::accounts
