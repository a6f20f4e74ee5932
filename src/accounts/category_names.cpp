/*
 * Reads the names stored under one parent and compares them in memory with the wanted one, giving
 * back a refusal at the first match.
 */
#include "accounts/category_names.h"

#include "platform/text.h"

namespace kebro::accounts {

std::optional<std::string> siblingNameClash(store::BooksDatabase& database, const std::string& name,
                                            std::optional<std::int64_t> parentId,
                                            std::optional<std::int64_t> exceptId) {
    // SQL's LOWER folds ASCII only, so the siblings are compared here.
    const std::string wanted = text::lowerCase(text::trimWhitespace(name));
    // In SQL `= NULL` matches no row, so the top level needs IS NULL and a query of its own.
    const std::vector<sql::ResultRow> siblings =
        parentId ? database.customSelect("SELECT id, name FROM categories WHERE parent_category_id = ?", {*parentId})
                 : database.customSelect("SELECT id, name FROM categories WHERE parent_category_id IS NULL");
    for (const sql::ResultRow& row : siblings) {
        // Skipped by id, so that renaming "fuel" to "Fuel" does not clash with itself.
        if (exceptId && row.integer("id") == *exceptId) continue;
        const std::string sibling = row.text("name").value_or("");
        if (text::lowerCase(text::trimWhitespace(sibling)) != wanted) continue;
        std::string where = "at the top level";
        if (parentId) {
            const auto parentRows = database.customSelect("SELECT name FROM categories WHERE id = ?", {*parentId});
            if (!parentRows.empty()) where = "under \"" + parentRows.front().text("name").value_or("") + "\"";
        }
        // Quotes the sibling as stored: typing "FUEL" against a stored "Fuel" names "Fuel".
        return "A category named \"" + sibling + "\" already exists " + where + ".";
    }
    return std::nullopt;
}

}  // namespace kebro::accounts
