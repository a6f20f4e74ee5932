#pragma once
// Deleting a category with everything beneath it: the confirmation, one books transaction, and the
// short success message.
//
// The set of categories to delete is read from the stored rows inside the transaction (a recursive
// query over the parent links), never from a stream's list, which can lag a write: a child stored
// after the last delivery would otherwise keep a reference to a deleted parent, fail the foreign key
// and roll the whole deletion back. Entries of the deleted categories stay, uncategorised; their
// payee rules go.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The whole deletion in one transaction: answers the ids deleted.
std::vector<std::int64_t> deleteCategoryWithDescendants(store::BooksDatabase& database, std::int64_t categoryId);

// What deleteCategory needs from its screen.
struct CategoryDeletionUi {
    // Shows the confirmation (title, text); true only for "Delete".
    std::function<Task<bool>(std::string title, std::string text)> confirm;
    // The books; throws while they are locked.
    std::function<store::BooksDatabase&()> database;
    // A transient message, while the manager is still open.
    std::function<void(const std::string& text, widgets::Rgb colour, int durationMs)> showMessage;
    // Whether the manager is still open.
    std::function<bool()> stillShown;
};

// Confirmation, the cascade, and the green message for 2 s. A refused confirmation changes
// nothing; a failed transaction changes nothing and shows nothing (the caller's guard logs it).
Task<void> deleteCategory(store::Category category, CategoryDeletionUi ui);

}  // namespace kebro::accounts
