#pragma once
// Deleting a category with everything beneath it: the confirmation, one books transaction, and the
// short success message.
//
// The set of categories to delete is read from the stored rows inside the transaction (a recursive
// query over the parent links), never from a stream's list, which can lag a write: a child stored
// after the last delivery would otherwise keep a reference to a deleted parent, fail the foreign key
// and roll the whole deletion back. Entries of the deleted categories stay, uncategorised: their
// counter side moves from the category's account to "Uncategorized" of the same type, so the account
// tree, the register and the reports agree on where the money is. Their payee rules go.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accounts/category_accounts.h"
#include "platform/async/task.h"
#include "store/books_database.h"
#include "store/rows.h"
#include "widgets/colour.h"

namespace kebro::accounts {

// The confirmation's texts for a category named `name`.
std::string deleteCategoryTitle(const std::string& name);
std::string deleteCategoryText(const std::string& name);
// "Category \"Pets\" removed successfully."
std::string categoryRemovedText(const std::string& name);

// The ids of `categoryId` and every category beneath it, as stored now: the category first, then the
// rest in the order the walk finds them, each once.
std::vector<std::int64_t> storedDeletionSet(store::BooksDatabase& database, std::int64_t categoryId);

// The body of the transaction over a deletion set: entries uncategorised and payee rules deleted,
// then parent links cleared, then the rows deleted; each pass one statement per chunk of ids that
// fits the bound-value limit. Throws on a failure (the caller's transaction then rolls back).
void deleteCategoryCascade(store::BooksDatabase& database, const std::vector<std::int64_t>& deletionSet);

// The side of an entry of a deleted category that is the category's own account (an income or
// expense account named like it), and the "Uncategorized" account of the same type it moves to.
struct CategorySide {
    std::int64_t entryId = 0;
    bool destination = true;
    std::int64_t accountId = 0;
    CategoryAccount target;
    std::string currency;
};

// The sides of the entries of `deletionSet` that move; an entry whose counter side is one of the
// user's own accounts, or whose other side already is the target, has none.
std::vector<CategorySide> categoryAccountSides(store::BooksDatabase& database,
                                               const std::vector<std::int64_t>& deletionSet);

// The whole deletion, in one transaction: the entries' sides move to the "Uncategorized" accounts
// they need (found, or made in that transaction), the category accounts emptied by it are deleted
// and the cascade runs. Answers the ids deleted; a failure leaves the books as they were.
Task<std::vector<std::int64_t>> deleteCategoryWithDescendants(store::DataBridgeRepository& repository,
                                                              std::int64_t categoryId);

// What deleteCategory needs from its screen.
struct CategoryDeletionUi {
    // Shows the confirmation (title, text). "Delete" runs `remove` while it stays shown: it closes
    // with true once that succeeds, and otherwise stays with the failure's text (see
    // categoryNotDeletedText) for another try or "Cancel". "Cancel" or a tap outside: false.
    std::function<Task<bool>(std::string title, std::string text, std::function<Task<void>()> remove)> confirm;
    // The books' repository; throws while they are locked.
    std::function<store::DataBridgeRepository&()> repository;
    // A transient message, while the manager is still open.
    std::function<void(const std::string& text, widgets::Rgb colour, int durationMs)> showMessage;
    // Whether the manager is still open.
    std::function<bool()> stillShown;
};

// Confirmation, the cascade, and the green message for 2 s. A refused confirmation changes
// nothing; a failed transaction changes nothing and is told in the confirmation, which stays.
Task<void> deleteCategory(store::Category category, CategoryDeletionUi ui);

// What the confirmation says when the deletion failed: "The category was not deleted: " + failure.
std::string categoryNotDeletedText(const std::string& failure);

}  // namespace kebro::accounts
