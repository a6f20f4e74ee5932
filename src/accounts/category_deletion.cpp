/*
 * Deletes a category with everything beneath it and takes its traces out of the entries and
 * accounts. The deletion set is read from the stored links first; entries booked on a category's
 * own account are then moved to an "Uncategorized" account, and the categories go last. All of
 * this happens in one transaction, and the order matters because the moves find their entries
 * through the category links that the deletion clears. The dialog part wraps this work in a task
 * that the confirmation runs.
 */
#include "accounts/category_deletion.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <utility>

#include "accounts/category_accounts.h"
#include "platform/text.h"

namespace kebro::accounts {

namespace {

// Calls `run` once per chunk of ids small enough to bind in one statement, with the chunk's
// "(?, ?, ...)" list and its values.
void forEachIdList(store::BooksDatabase& database, const std::vector<std::int64_t>& ids,
                   const std::function<void(const std::string& list, const std::vector<sql::Value>& args)>& run) {
    // The lower bound of 1 makes the loop advance whatever the database answers; the upper one
    // keeps statements to 900 values.
    const std::size_t limit = std::size_t(std::clamp<std::int64_t>(database.maxBoundValues(), 1, 900));
    for (std::size_t start = 0; start < ids.size(); start += limit) {
        // With 2000 ids and a limit of 900 the chunks cover 0 to 899, 900 to 1799 and 1800 to
        // 1999. An empty list runs nothing.
        const std::size_t end = std::min(ids.size(), start + limit);
        std::string marks;
        std::vector<sql::Value> args;
        for (std::size_t i = start; i < end; ++i) {
            marks += i == start ? "?" : ", ?";
            args.emplace_back(ids[i]);
        }
        run("(" + marks + ")", args);
    }
}

// Runs `before` + id list + `after` once per chunk of ids.
void forEachChunk(store::BooksDatabase& database, const std::vector<std::int64_t>& ids, const std::string& before,
                  const std::string& after, const std::set<std::string>& writes) {
    forEachIdList(database, ids, [&](const std::string& list, const std::vector<sql::Value>& args) {
        database.customStatement(before + list + after, args, writes);
    });
}

// The rows of `before` + id list + `after` over every chunk of ids.
std::vector<sql::ResultRow> selectChunks(store::BooksDatabase& database, const std::vector<std::int64_t>& ids,
                                         const std::string& before, const std::string& after) {
    // Chunks are appended one after another, so an ORDER BY in `after` sorts within a chunk and
    // not across the whole result.
    std::vector<sql::ResultRow> out;
    forEachIdList(database, ids, [&](const std::string& list, const std::vector<sql::Value>& args) {
        auto rows = database.customSelect(before + list + after, args);
        std::move(rows.begin(), rows.end(), std::back_inserter(out));
    });
    return out;
}

// `side` is the column prefix, "s" or "d". The category name must already be in lower case, since
// the account's name alone is lowered here.
bool isCategorysOwnAccount(const sql::ResultRow& row, const char* side, const std::string& categoryName) {
    const std::string prefix(side);
    const std::string type = row.text(prefix + "_type").value_or("");
    if (type != "income" && type != "expense") return false;
    // The Income and Expenses roots hold the whole tree, so a category that shares a root's name
    // does not claim it.
    if (row.integer(prefix + "_root").value_or(0) != 0) return false;
    return text::lowerCase(row.text(prefix + "_name").value_or("")) == categoryName;
}

}  // namespace

// Finds, for each entry in the set, the side that is booked on the account named like the entry's
// own category, which may be a subcategory of the one being deleted. Entries without such a side
// are left out and merely lose their category later. It has to run while category_id is still set.
std::vector<CategorySide> categoryAccountSides(store::BooksDatabase& database,
                                               const std::vector<std::int64_t>& deletionSet) {
    const auto rows = selectChunks(
        database, deletionSet,
        "SELECT t.id AS id, c.name AS category, "
        "s.id AS s_id, s.account_type AS s_type, s.name AS s_name, s.is_root AS s_root, s.currency AS s_currency, "
        "d.id AS d_id, d.account_type AS d_type, d.name AS d_name, d.is_root AS d_root, d.currency AS d_currency "
        "FROM transactions t JOIN categories c ON c.id = t.category_id "
        "JOIN accounts s ON s.id = t.source_account_id JOIN accounts d ON d.id = t.destination_account_id "
        "WHERE t.category_id IN ",
        " ORDER BY t.id");
    std::vector<CategorySide> out;
    for (const auto& row : rows) {
        const std::string category = text::lowerCase(row.text("category").value_or(""));
        // The debited side first, as a change of category picks it when both sides would do.
        const char* side = isCategorysOwnAccount(row, "d", category)   ? "d"
                           : isCategorysOwnAccount(row, "s", category) ? "s"
                                                                       : nullptr;
        if (!side) continue;
        const std::string prefix(side);
        const char* other = prefix == "d" ? "s" : "d";
        CategorySide found;
        found.entryId = row.integer("id").value_or(0);
        found.destination = prefix == "d";
        found.accountId = row.integer(prefix + "_id").value_or(0);
        // The type is kept, so an expense stays an expense: the side moves from "Groceries" to the
        // "Uncategorized" account of type expense.
        found.target = {row.text(prefix + "_type").value_or(""), kUncategorizedAccountName};
        found.currency = row.text(prefix + "_currency").value_or("USD");
        // An entry whose other side already is that "Uncategorized" account stays as it is.
        const std::string otherPrefix(other);
        // Moving this side too would put both sides of the entry on the same account.
        if (row.text(otherPrefix + "_type").value_or("") == found.target.type &&
            text::lowerCase(row.text(otherPrefix + "_name").value_or("")) == text::lowerCase(found.target.name))
            continue;
        out.push_back(std::move(found));
    }
    return out;
}

std::string deleteCategoryTitle(const std::string& name) { return "Delete Category \"" + name + "\"?"; }

std::string deleteCategoryText(const std::string& name) {
    return "Are you sure you want to delete \"" + name +
           "\"? Any subcategories under it will also be deleted, and assigned transactions will be set to "
           "uncategorized.";
}

std::string categoryRemovedText(const std::string& name) { return "Category \"" + name + "\" removed successfully."; }

// Walks down from the category through the stored parent links. An id that is not stored gives an
// empty set, and the steps that follow then do nothing.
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
    // Moves the category to the front and keeps the order of the rest: 3, 5, 8 with 5 as the
    // category becomes 5, 3, 8.
    if (self != out.end()) std::rotate(out.begin(), self, self + 1);
    return out;
}

// Whatever refers to the categories is dealt with before the rows go. Entries are kept and lose
// their category, while payee rules are deleted. The caller provides the transaction around the
// four steps.
void deleteCategoryCascade(store::BooksDatabase& database, const std::vector<std::int64_t>& deletionSet) {
    forEachChunk(database, deletionSet, "UPDATE transactions SET category_id = NULL WHERE category_id IN ", "",
                 {"transactions"});
    forEachChunk(database, deletionSet, "DELETE FROM payee_rules WHERE category_id IN ", "", {"payee_rules"});
    // Links inside the set are cut first, because the deletion runs in chunks and a parent may be
    // deleted in an earlier chunk than its child.
    forEachChunk(database, deletionSet, "UPDATE categories SET parent_category_id = NULL WHERE id IN ", "",
                 {"categories"});
    forEachChunk(database, deletionSet, "DELETE FROM categories WHERE id IN ", "", {"categories"});
}

namespace {

// Moves each side to its "Uncategorized" account, found among the stored accounts or made in the
// caller's transaction (so a deletion that fails leaves none behind), then deletes the category
// accounts the moves emptied.
void moveSidesToUncategorized(store::DataBridgeRepository& repository, const std::vector<CategorySide>& sides) {
    store::BooksDatabase& database = repository.database();
    // Remembers the account found or made for each target, so the accounts are searched once per
    // target and not once per entry.
    std::vector<std::pair<CategoryAccount, std::int64_t>> targets;
    // Groups the entries by column and new account, so each group needs one update per chunk.
    // Entries 4 and 9 that both move their debited side to account 12 share the key (true, 12).
    std::map<std::pair<bool, std::int64_t>, std::vector<std::int64_t>> moves;
    std::vector<std::int64_t> emptied;
    for (const auto& side : sides) {
        auto known = std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return t.first == side.target; });
        if (known == targets.end()) {
            std::optional<std::int64_t> id = findCategoryAccount(accountsInStoredOrder(database), side.target);
            if (!id) {
                store::CreateAccountOptions options;
                // A new account takes the currency of the first side that needs it; later sides
                // with the same target join that account.
                options.currency = side.currency;
                id = repository.insertAccount(side.target.type, side.target.name, categoryAccountRoot(side.target), options);
            }
            known = targets.insert(targets.end(), {side.target, *id});
        }
        // Happens when the deleted category is itself called "Uncategorized": its account is the
        // target already. Skipping it also keeps that account off the list of emptied ones.
        if (known->second == side.accountId) continue;
        moves[{side.destination, known->second}].push_back(side.entryId);
        if (std::find(emptied.begin(), emptied.end(), side.accountId) == emptied.end()) emptied.push_back(side.accountId);
    }
    for (const auto& [key, ids] : moves) {
        // A column name cannot be bound as a value, so it is part of the statement text. The new
        // account's id is written there too, which leaves the placeholders to the entry ids.
        const std::string column = key.first ? "destination_account_id" : "source_account_id";
        forEachChunk(database, ids, "UPDATE transactions SET " + column + " = " + std::to_string(key.second) + " WHERE id IN ",
                     "", {"transactions"});
    }
    // A category account with nothing left on it would stay in the tree at $0.00 for a category
    // that no longer exists.
    for (const std::int64_t id : emptied) {
        // Runs after all moves, so the check sees the final bookings. An account stays if an entry
        // still names it as source, destination or statement account, or a property uses it, for
        // example because entries of another category are booked on it.
        database.customStatement(
            "DELETE FROM accounts WHERE id = ?1 AND is_root = 0 "
            "AND NOT EXISTS (SELECT 1 FROM transactions WHERE source_account_id = ?1 OR destination_account_id = ?1 "
            "OR statement_account_id = ?1) "
            "AND NOT EXISTS (SELECT 1 FROM properties WHERE operating_account_id = ?1 OR trust_account_id = ?1)",
            {sql::Value(id)}, {"accounts"});
    }
}

// The deletion of `categoryId`, for a confirmation that runs it while it is shown.
Task<void> removeCategory(std::function<store::DataBridgeRepository&()> repository, std::int64_t categoryId) {
    // The repository is asked for when the confirmed deletion starts, not when the dialog opens.
    // Both arguments are taken by value, so they last as long as the task.
    co_await deleteCategoryWithDescendants(repository(), categoryId);
}

}  // namespace

Task<std::vector<std::int64_t>> deleteCategoryWithDescendants(store::DataBridgeRepository& repository,
                                                              std::int64_t categoryId) {
    store::BooksDatabase& database = repository.database();
    std::vector<std::int64_t> deleted;
    // The set is read inside the transaction as well, so it matches the rows that are changed. If
    // a step throws, the moves and any new account are undone together with the deletion.
    database.transaction([&] {
        deleted = storedDeletionSet(database, categoryId);
        moveSidesToUncategorized(repository, categoryAccountSides(database, deleted));
        deleteCategoryCascade(database, deleted);
    });
    co_return deleted;
}

Task<void> deleteCategory(store::Category category, CategoryDeletionUi ui) {
    std::string title = deleteCategoryTitle(category.name);
    std::string text = deleteCategoryText(category.name);
    // Captures copies of the function and the id, so the task the dialog starts does not depend on
    // this coroutine's variables.
    std::function<Task<void>()> remove = [repository = ui.repository, id = category.id] {
        return removeCategory(repository, id);
    };
    Task<bool> confirmation = ui.confirm(std::move(title), std::move(text), std::move(remove));
    const bool removed = co_await std::move(confirmation);
    // A false answer means that nothing was removed, so no message appears.
    if (!removed) co_return;
    // The page that asked may have gone while the dialog was open, so it is asked again before a
    // message is shown on it. Either function may be left unset, and then the deletion ends
    // silently.
    if (ui.stillShown && ui.stillShown() && ui.showMessage)
        ui.showMessage(categoryRemovedText(category.name), widgets::colours::green, 2000);
}

std::string categoryNotDeletedText(const std::string& failure) { return "The category was not deleted: " + failure; }

}  // namespace kebro::accounts
